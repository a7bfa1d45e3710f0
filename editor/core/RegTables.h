// The chip register map as the editor knows it: the rows of the 16-bit and the
// 64-bit register windows, with each register's name (padded as shown), address,
// group, hint page and the warning given before a write.
#pragma once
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

// Chip address ranges.
namespace ChipMap {
inline constexpr uint16_t GmFirst = 0x000, GmLast = 0x1FF;
inline constexpr uint16_t MailSendFirst = 0x200, MailSendLast = 0x2FF;
inline constexpr uint16_t Reg64First = 0x300, Reg64Last = 0x337;
inline constexpr uint16_t Reg16First = 0x338, Reg16Last = 0x367;
inline constexpr uint16_t HpbFirst = 0x370, HpbLast = 0x38F;
inline constexpr uint16_t MailRecv0First = 0x400, MailRecv0Last = 0x4FF;
inline constexpr uint16_t MailRecv1First = 0x500, MailRecv1Last = 0x5FF;
inline constexpr uint16_t SCR = 0x366, BCR = 0x356, MSLR = 0x340, MESR = 0x344, CCTR = 0x34C,
                          MFR = 0x310;
}  // namespace ChipMap
