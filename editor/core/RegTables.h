// The chip register map as the editor knows it: the rows of the 16-bit and the
// 64-bit register windows, with each register's name (padded as shown), address,
// group, hint page and the warning given before a write. The rows are taken
// from the register description (pyl71registers.h), which holds every fact.
#pragma once
#include "pyl71chip.h"

#include <pyl71registers.h>

#include <array>
#include <cstdint>

enum class WriteRule : uint8_t {
    None,      // written without a notice
    ReadOnly,  // notice "このレジスタは、リード専用です", then written
    GmmOnly,  // notice "ＧＭＭ中以外はライトプロテクト" while GmmNow is false, then written
};

struct Reg16Row {
    const char* name;  // padded with spaces to six characters, e.g. "SCR   "
    uint16_t address;
    uint8_t group;    // 1-5; the window leaves an empty line between groups
    uint8_t hintTab;  // page of the register hint window
    WriteRule rule;
    bool refreshesHpb;  // RHCR0-WHCR1: after a write the hazard protection buffer window is
                        // refreshed
};

struct Reg64Row {
    const char* name;  // padded with spaces to five characters, e.g. "RFR  "
    uint16_t base;     // byte 0 (least significant) at the base; four words
    uint8_t group;     // 1-2
    uint8_t hintTab;
    WriteRule rule;
};

extern const std::array<Reg16Row, 24> Reg16Table;
extern const std::array<Reg64Row, 7> Reg64Table;

// Captions of the 18 pages of the register hint window.
extern const std::array<const char*, 18> HintTabCaption;

// The notice shown before a write under the rule (UTF-8, "" for none), as the
// register description words it; marked for translation in context
// "RegisterDescription".
const char* RuleNotice(WriteRule rule);
const char* RuleNotice(pyl71regs::Rule rule);

// Chip address ranges and the registers the editor names, from the chip's header.
namespace ChipMap {
inline constexpr uint16_t GmFirst = PYL71_GM_FIRST, GmLast = PYL71_GM_LAST;
inline constexpr uint16_t MailSendFirst = PYL71_MAIL_SEND_FIRST,
                          MailSendLast = PYL71_MAIL_SEND_LAST;
inline constexpr uint16_t Reg64First = PYL71_REG64_FIRST, Reg64Last = PYL71_REG64_LAST;
inline constexpr uint16_t Reg16First = PYL71_REG16_FIRST, Reg16Last = PYL71_REG16_LAST;
inline constexpr uint16_t HpbFirst = PYL71_HPB_FIRST, HpbLast = PYL71_HPB_LAST;
inline constexpr uint16_t MailRecv0First = PYL71_MAIL_RECV0_FIRST,
                          MailRecv0Last = PYL71_MAIL_RECV0_LAST;
inline constexpr uint16_t MailRecv1First = PYL71_MAIL_RECV1_FIRST,
                          MailRecv1Last = PYL71_MAIL_RECV1_LAST;
inline constexpr uint16_t SCR = PYL71_SCR, BCR = PYL71_BCR, MSLR = PYL71_MSLR, MESR = PYL71_MESR,
                          CCTR = PYL71_CCTR, MFR = PYL71_MFR;
}  // namespace ChipMap
