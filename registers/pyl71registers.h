/*
 * pyl71registers.h - the HZP71 chip's registers, bit fields, write rules and
 * memory areas, as constant data.
 *
 * Generated from registers/hzp71.json by registers/gen-registers.py: edit the
 * description and run the generator, not this file. Texts a person reads are
 * marked for the editor's translation; without Qt the mark is the text itself.
 */
// clang-format off
#ifndef PYL71REGISTERS_H
#define PYL71REGISTERS_H

#include <cstddef>
#include <cstdint>
#include <span>

#ifndef QT_TRANSLATE_NOOP
// Without Qt, the mark drops the scope and leaves the plain literal. The "RegisterDescription"
// scope must match the context that the windows pass to translate.
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace pyl71regs {

// Each readOnly entry in registers also has Rule::readOnly, and BCR is the one readWrite register
// with a rule other than none.
enum class Access : uint8_t { readWrite, readOnly };
// What holds before a write: nothing, the register is read-only, or it is
// written only while SCR.GMM is set; and for global memory words: none while
// GMM is set, none outside the own area while START is set.
enum class Rule : uint8_t { none, readOnly, gmmOnly, gmInGmm, gmOutsideOwnArea };

// The value is the field's own value, not shifted into place. BCR.BPS 3 sits in the register as 3
// << 6 = 0xC0.
struct Value {
    uint64_t value;
    const char* name;
};

// hi/lo < 0: a field known by name whose bits are not known.
struct Field {
    const char* name;
    // Both ends are inclusive bit numbers, with hi at or above lo.
    int hi, lo;
    const char* access;  // "W/R", "R", or "" where nothing is known
    const char* meaning;
    bool perBit;  // one flag per bit, named name + bit number
    std::span<const Value> values;
    // bits() of an unplaced field is 1 (-1 - -1 + 1), so check placed() before using bits() or
    // mask().
    constexpr bool placed() const { return hi >= 0; }
    constexpr unsigned bits() const { return static_cast<unsigned>(hi - lo + 1); }
    // A shift by 64 is undefined, so a 64-bit field takes all ones instead, as MFR.M (63..0) does.
    // OWN (13..8) gives 0x3F << 8 = 0x3F00.
    constexpr uint64_t mask() const {
        return (bits() >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits()) - 1) << lo;
    }
};

// row counts start again at 0 for each width: 16-bit rows run 0..23 and 64-bit rows 0..6.
struct Register {
    const char* name;
    const char* paddedName;  // as the register windows show it (6 or 5 characters)
    uint16_t address;        // a 64-bit register: four words, least significant first
    unsigned width;          // 16 or 64
    Access access;
    // BCR's 448 is 0x01C0, MSLR's 8191 is 0x1FFF and CCTR's 257 is 0x0101.
    int64_t reset;  // the value the chip initialisation leaves; -1: it sets none
    const char* longName;  // nullptr where not known
    Rule rule;
    // group numbers run 1..5 for 16-bit registers and 1..2 for 64-bit ones.
    uint8_t row;    // row in its register window
    uint8_t group;  // rows of one group stand together
    // An index into hintTabs, 0..17.
    uint8_t hintTab;  // page of the register hint window
    // Only RHCR0, RHCR1, WHCR0 and WHCR1 set this.
    bool refreshesHpb;  // a write re-reads the hazard protection buffer window
    std::span<const Field> fields;
    std::span<const char* const> notes;
    // 2 for a 16-bit register, 8 for a 64-bit one.
    constexpr unsigned bytes() const { return width / 8; }
};

// first and last are inclusive addresses. Keys repeat ("regs" and "mail"), so an area is found by
// its range, not its key.
struct Area {
    const char* key;  // gm, mail, regs, hpb
    const char* name;
    uint16_t first, last;
};

// One entry per rule except Rule::none, so a lookup for none finds nothing.
struct RuleText {
    Rule rule;
    const char* notice;  // what the editor shows before such a write
    const char* text;    // the rule in words
};

// A page's index in hintTabs is the hintTab of the registers shown on it.
struct HintTab {
    const char* caption;
    std::span<const char* const> notes;
};

namespace detail {
inline constexpr Value SCR_GMM_values[] = {{0u, "normal"}, {1u, "monitor"}};
inline constexpr Value SCR_START_values[] = {{0u, "stopped"}, {1u, "started"}};
// GMM is bit 15 (0x8000) and START is bit 8 (0x0100), the two values the notes name. Fields with
// bits -1 are known only by name.
inline constexpr Field SCR_fields[] = {
    {"GMM", 15, 15, "W/R",
     QT_TRANSLATE_NOOP("RegisterDescription", "global memory monitor; BCR is written only while it is set"),
     false, SCR_GMM_values},
    {"START", 8, 8, "W/R",
     QT_TRANSLATE_NOOP("RegisterDescription", "1 starts the network, 0 stops it"),
     false, SCR_START_values},
    {"RUN", -1, -1, "",
     QT_TRANSLATE_NOOP("RegisterDescription", "phase bit"),
     false, std::span<const Value>{}},
    {"CALL", -1, -1, "",
     QT_TRANSLATE_NOOP("RegisterDescription", "phase bit"),
     false, std::span<const Value>{}},
    {"BRK", -1, -1, "",
     QT_TRANSLATE_NOOP("RegisterDescription", "phase bit"),
     false, std::span<const Value>{}},
    {"LF", -1, -1, "",
     QT_TRANSLATE_NOOP("RegisterDescription", "flag"),
     false, std::span<const Value>{}},
    {"SNF", -1, -1, "",
     QT_TRANSLATE_NOOP("RegisterDescription", "flag"),
     false, std::span<const Value>{}},
    {"OC", -1, -1, "",
     QT_TRANSLATE_NOOP("RegisterDescription", "flag"),
     false, std::span<const Value>{}},
    {"ST6-ST0", -1, -1, "",
     QT_TRANSLATE_NOOP("RegisterDescription", "time field"),
     false, std::span<const Value>{}},
};
inline constexpr const char* SCR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Initialize writes 0000h, 8000h, then 0000h again after BCR."),
    QT_TRANSLATE_NOOP("RegisterDescription", "The F1/F2 restart keys then write 8000h and 0100h (START)."),
    QT_TRANSLATE_NOOP("RegisterDescription", "The device library writes 0000h here when it recovers the link."),
};
inline constexpr Value BCR_BPS_values[] = {{0u, "EXC/4"}, {1u, "3 Mbps"}, {2u, "6 Mbps"}, {3u, "12 Mbps"}};
// BCR 01C0h decodes as OWN 1 << 8 = 0x0100, plus BPS 3 << 6 = 0xC0, plus SA 0. The same layout
// makes 20C0h OWN 0x20.
inline constexpr Field BCR_fields[] = {
    {"LONG", 15, 15, "W/R",
     QT_TRANSLATE_NOOP("RegisterDescription", "long-frame select"),
     false, std::span<const Value>{}},
    {"OWN", 13, 8, "W/R",
     QT_TRANSLATE_NOOP("RegisterDescription", "own-area width in 8-byte blocks (MyOwn)"),
     false, std::span<const Value>{}},
    {"BPS", 7, 6, "W/R",
     QT_TRANSLATE_NOOP("RegisterDescription", "speed: 3 = 12 Mbps, 2 = 6 Mbps, 1 = 3 Mbps, 0 = EXC/4"),
     false, BCR_BPS_values},
    {"SA", 5, 0, "W/R",
     QT_TRANSLATE_NOOP("RegisterDescription", "station address (MySA): block SA of the GM"),
     false, std::span<const Value>{}},
};
// With SA 4 and OWN 3, the own area is blocks 4 to 6, which is GM 0x20 to 0x37 at 8 bytes per
// block.
inline constexpr const char* BCR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Written only in GMM (SCR bit 15); the editor warns outside GMM."),
    QT_TRANSLATE_NOOP("RegisterDescription", "Initialize: 01C0h = SA 0, 12 Mbps, OWN 1; F2 restart key: 20C0h (OWN 20h)."),
    QT_TRANSLATE_NOOP("RegisterDescription", "Own area: blocks SA to SA + OWN - 1 (OWN 0: block SA), at most block 63."),
};
// FSR, RFR, LFR and DRFR each keep their own array with the same sentence.
inline constexpr const char* FSR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Read only: the editor warns before a write."),
};
// ST is bit 14, 0x4000 in the register.
inline constexpr Field MSCR_fields[] = {
    {"ST", 14, 14, "R",
     QT_TRANSLATE_NOOP("RegisterDescription", "send buffer status; a change redraws the Send window"),
     false, std::span<const Value>{}},
};
inline constexpr const char* MSCR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Mail send buffer MSB: 200h-2FFh."),
};
inline constexpr const char* MESR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Initialize writes 0000h seven times: once, then six times in a row."),
};
// 1FFFh is also MSLR's reset value, 8191.
inline constexpr const char* MSLR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Also set to 1FFFh by the memory clear."),
};
inline constexpr const char* MSRR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Read only: the editor warns before a write. Initialize leaves it."),
};
// ST7 is 0x80 and ST6 is 0x40. MR1CR uses the same layout for the other buffer.
inline constexpr Field MR0CR_fields[] = {
    {"ST7", 7, 7, "R",
     QT_TRANSLATE_NOOP("RegisterDescription", "MRB0 status; the Receive window beeps when it is set"),
     false, std::span<const Value>{}},
    {"ST6", 6, 6, "R",
     QT_TRANSLATE_NOOP("RegisterDescription", "MRB0 status; a change redraws its window"),
     false, std::span<const Value>{}},
};
inline constexpr const char* MR0CR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Mail receive buffer MRB0: 400h-4FFh."),
};
inline constexpr Field MR1CR_fields[] = {
    {"ST7", 7, 7, "R",
     QT_TRANSLATE_NOOP("RegisterDescription", "MRB1 status; the Receive window beeps when it is set"),
     false, std::span<const Value>{}},
    {"ST6", 6, 6, "R",
     QT_TRANSLATE_NOOP("RegisterDescription", "MRB1 status; a change redraws its window"),
     false, std::span<const Value>{}},
};
inline constexpr const char* MR1CR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Mail receive buffer MRB1: 500h-5FFh."),
};
inline constexpr const char* RFR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Read only: the editor warns before a write."),
};
inline constexpr const char* LFR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Read only: the editor warns before a write."),
};
// Flag n covers GM 8n to 8n + 7, so flag 5 covers 0x28 to 0x2F. There are 64 flags, one for each
// of the 64 blocks in the 512-byte GM.
inline constexpr Field MFR_fields[] = {
    {"M", 63, 0, "R",
     QT_TRANSLATE_NOOP("RegisterDescription", "1: the station of block n (GM 8n to 8n+7) is a member"),
     true, std::span<const Value>{}},
};
inline constexpr const char* MFR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Read only. The chip sets the flags of its own area while START is set."),
    QT_TRANSLATE_NOOP("RegisterDescription", "The MON lamp lights while a flag outside the own area is set."),
    QT_TRANSLATE_NOOP("RegisterDescription", "Snapshots carry MFR after the 512 bytes of the GM."),
};
inline constexpr const char* DRFR_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Read only: the editor warns before a write."),
};
// These notes belong to hint page 7, the hazard control page, not to one register.
inline constexpr const char* tab7_notes[] = {
    QT_TRANSLATE_NOOP("RegisterDescription", "Hazard protection buffer: RHPB0 370h, RHPB1 378h (shown only),"),
    QT_TRANSLATE_NOOP("RegisterDescription", "WHPB0 380h, WHPB1 388h (editable), 8 bytes each."),
    QT_TRANSLATE_NOOP("RegisterDescription", "A write of one of these registers re-reads the buffer window."),
};
}  // namespace detail

// The 24 16-bit registers come first and the seven 64-bit ones follow; 16-bit addresses are not in
// row order. The 16-bit words fill 0x338 to 0x367 and the 64-bit registers fill 0x300 to 0x337,
// matching the "regs" areas.
inline constexpr Register registers[] = {
    {"SCR", "SCR   ", 0x366, 16,
     Access::readWrite, int64_t{0}, nullptr,
     Rule::none, 0, 1, 0, false,
     detail::SCR_fields, detail::SCR_notes},
    {"BCR", "BCR   ", 0x356, 16,
     Access::readWrite, int64_t{448}, nullptr,
     Rule::gmmOnly, 1, 1, 1, false,
     detail::BCR_fields, detail::BCR_notes},
    {"FSR", "FSR   ", 0x354, 16,
     Access::readOnly, int64_t{-1}, nullptr,
     Rule::readOnly, 2, 1, 2, false,
     std::span<const Field>{}, detail::FSR_notes},
    {"NFSR", "NFSR  ", 0x352, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 3, 1, 2, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"SSR", "SSR   ", 0x364, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 4, 1, 3, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"INT0CR", "INT0CR", 0x358, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 5, 2, 4, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"INT0SR", "INT0SR", 0x360, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 6, 2, 5, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"INT1CR", "INT1CR", 0x35A, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 7, 2, 4, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"INT1SR", "INT1SR", 0x362, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 8, 2, 5, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"IT0CR", "IT0CR ", 0x35C, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 9, 2, 6, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"IT1CR", "IT1CR ", 0x35E, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 10, 2, 6, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"RHCR0", "RHCR0 ", 0x338, 16,
     Access::readWrite, int64_t{0}, QT_TRANSLATE_NOOP("RegisterDescription", "hazard protection control"),
     Rule::none, 11, 3, 7, true,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"RHCR1", "RHCR1 ", 0x33A, 16,
     Access::readWrite, int64_t{0}, QT_TRANSLATE_NOOP("RegisterDescription", "hazard protection control"),
     Rule::none, 12, 3, 7, true,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"WHCR0", "WHCR0 ", 0x33C, 16,
     Access::readWrite, int64_t{0}, QT_TRANSLATE_NOOP("RegisterDescription", "hazard protection control"),
     Rule::none, 13, 3, 7, true,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"WHCR1", "WHCR1 ", 0x33E, 16,
     Access::readWrite, int64_t{0}, QT_TRANSLATE_NOOP("RegisterDescription", "hazard protection control"),
     Rule::none, 14, 3, 7, true,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"MSCR", "MSCR  ", 0x346, 16,
     Access::readWrite, int64_t{0}, QT_TRANSLATE_NOOP("RegisterDescription", "mail control"),
     Rule::none, 15, 4, 8, false,
     detail::MSCR_fields, detail::MSCR_notes},
    {"MESR", "MESR  ", 0x344, 16,
     Access::readWrite, int64_t{0}, nullptr,
     Rule::none, 16, 4, 9, false,
     std::span<const Field>{}, detail::MESR_notes},
    {"MSLR", "MSLR  ", 0x340, 16,
     Access::readWrite, int64_t{8191}, nullptr,
     Rule::none, 17, 4, 10, false,
     std::span<const Field>{}, detail::MSLR_notes},
    {"MSRR", "MSRR  ", 0x342, 16,
     Access::readOnly, int64_t{-1}, nullptr,
     Rule::readOnly, 18, 4, 10, false,
     std::span<const Field>{}, detail::MSRR_notes},
    {"MR0CR", "MR0CR ", 0x348, 16,
     Access::readWrite, int64_t{0}, QT_TRANSLATE_NOOP("RegisterDescription", "mail control"),
     Rule::none, 19, 4, 11, false,
     detail::MR0CR_fields, detail::MR0CR_notes},
    {"MR1CR", "MR1CR ", 0x34A, 16,
     Access::readWrite, int64_t{0}, QT_TRANSLATE_NOOP("RegisterDescription", "mail control"),
     Rule::none, 20, 4, 11, false,
     detail::MR1CR_fields, detail::MR1CR_notes},
    {"UTCR", "UTCR  ", 0x34E, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 21, 5, 12, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"QCR", "QCR   ", 0x350, 16,
     Access::readWrite, int64_t{-1}, nullptr,
     Rule::none, 22, 5, 13, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"CCTR", "CCTR  ", 0x34C, 16,
     Access::readWrite, int64_t{257}, nullptr,
     Rule::none, 23, 5, 14, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"RFR", "RFR  ", 0x300, 64,
     Access::readOnly, int64_t{-1}, nullptr,
     Rule::readOnly, 0, 1, 14, false,
     std::span<const Field>{}, detail::RFR_notes},
    {"LFR", "LFR  ", 0x308, 64,
     Access::readOnly, int64_t{-1}, nullptr,
     Rule::readOnly, 1, 1, 15, false,
     std::span<const Field>{}, detail::LFR_notes},
    {"LGR", "LGR  ", 0x320, 64,
     Access::readWrite, int64_t{0}, nullptr,
     Rule::none, 2, 1, 15, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"MFR", "MFR  ", 0x310, 64,
     Access::readOnly, int64_t{-1}, QT_TRANSLATE_NOOP("RegisterDescription", "member flags"),
     Rule::readOnly, 3, 2, 16, false,
     detail::MFR_fields, detail::MFR_notes},
    {"MGR", "MGR  ", 0x328, 64,
     Access::readWrite, int64_t{0}, nullptr,
     Rule::none, 4, 2, 16, false,
     std::span<const Field>{}, std::span<const char* const>{}},
    {"DRFR", "DRFR ", 0x318, 64,
     Access::readOnly, int64_t{-1}, nullptr,
     Rule::readOnly, 5, 2, 17, false,
     std::span<const Field>{}, detail::DRFR_notes},
    {"DRCR", "DRCR ", 0x330, 64,
     Access::readWrite, int64_t{0}, nullptr,
     Rule::none, 6, 2, 17, false,
     std::span<const Field>{}, std::span<const char* const>{}},
};

// Sorted by first address. 0x368 to 0x36F and 0x390 to 0x3FF are in no area.
inline constexpr Area areas[] = {
    {"gm", "global memory", 0x000, 0x1FF},
    {"mail", "mail send buffer", 0x200, 0x2FF},
    {"regs", "64-bit registers", 0x300, 0x337},
    {"regs", "16-bit registers", 0x338, 0x367},
    {"hpb", "hazard protection buffer", 0x370, 0x38F},
    {"mail", "mail receive buffer 0", 0x400, 0x4FF},
    {"mail", "mail receive buffer 1", 0x500, 0x5FF},
};

// The notice is what the editor shows before such a write; text explains the rule.
inline constexpr RuleText rules[] = {
    {Rule::readOnly, QT_TRANSLATE_NOOP("RegisterDescription", "このレジスタは、リード専用です"),
     QT_TRANSLATE_NOOP("RegisterDescription", "a read-only register: the chip ignores writes")},
    {Rule::gmmOnly, QT_TRANSLATE_NOOP("RegisterDescription", "ＧＭＭ中以外はライトプロテクト"),
     QT_TRANSLATE_NOOP("RegisterDescription", "BCR is written only while SCR.GMM is set (the chip is in GMM)")},
    {Rule::gmInGmm, QT_TRANSLATE_NOOP("RegisterDescription", "ＧＭＭ中　ライトプロテクト"),
     QT_TRANSLATE_NOOP("RegisterDescription", "global memory is write-protected while SCR.GMM is set")},
    {Rule::gmOutsideOwnArea, QT_TRANSLATE_NOOP("RegisterDescription", "自己エリア外　ライトプロテクト"),
     QT_TRANSLATE_NOOP("RegisterDescription", "while SCR.START is set, global memory outside the own area (BCR.SA, BCR.OWN) is write-protected")},
};

// Eighteen pages, as many as HintTabControl::kTabs. A page may join registers of both widths: CCTR
// and RFR share page 14.
inline constexpr HintTab hintTabs[] = {
    {"SCR", std::span<const char* const>{}},
    {"BCR", std::span<const char* const>{}},
    {"FSR/NFSR", std::span<const char* const>{}},
    {"SSR", std::span<const char* const>{}},
    {"INT0CR/INT1CR", std::span<const char* const>{}},
    {"INT0SR/INT1SR", std::span<const char* const>{}},
    {"IT0CR/IT1CR", std::span<const char* const>{}},
    {"RHCR0,1 / WHCR0,1", detail::tab7_notes},
    {"MSCR", std::span<const char* const>{}},
    {"MESR", std::span<const char* const>{}},
    {"MSLR/MSRR", std::span<const char* const>{}},
    {"MR0CR/MR1CR", std::span<const char* const>{}},
    {"UTCR", std::span<const char* const>{}},
    {"QCR", std::span<const char* const>{}},
    {"CCTR/RFR", std::span<const char* const>{}},
    {"LFR/LGR", std::span<const char* const>{}},
    {"MFR/MGR", std::span<const char* const>{}},
    {"DRFR/DRCR", std::span<const char* const>{}},
};

}  // namespace pyl71regs

#endif /* PYL71REGISTERS_H */
// clang-format on
