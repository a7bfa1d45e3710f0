/*
 * Builds the window tables at initialisation from the register description: each register of width
 * 16 or 64 is placed at its own row, its rule is narrowed to WriteRule, and the hint captions are
 * copied in tab order. RuleNotice looks up the description's wording for a rule.
 */
#include "RegTables.h"

#include <pyl71registers.h>

#include <algorithm>

namespace {

// Rules other than read-only and GMM-only carry no notice in the windows.
constexpr WriteRule RuleOf(pyl71regs::Rule rule) {
    switch (rule) {
        case pyl71regs::Rule::readOnly: return WriteRule::ReadOnly;
        case pyl71regs::Rule::gmmOnly: return WriteRule::GmmOnly;
        default: return WriteRule::None;
    }
}

// The window rows of one width, placed by the row the description gives them.
template <typename Row, std::size_t N, typename Make>
constexpr std::array<Row, N> RowsOf(unsigned width, Make make) {
    // Rows that no register names stay zeroed, with a null name; a register whose row is N or
    // beyond makes at() throw, and when two registers share a row the later one stays.
    std::array<Row, N> rows{};
    for (const pyl71regs::Register& r : pyl71regs::registers)
        if (r.width == width) rows.at(r.row) = make(r);
    return rows;
}

constexpr std::size_t CountOf(unsigned width) {
    return static_cast<std::size_t>(
        std::count_if(std::begin(pyl71regs::registers), std::end(pyl71regs::registers),
                      [width](const pyl71regs::Register& r) { return r.width == width; }));
}
// The counts fix how many registers of each width there are, not that their rows differ.
static_assert(CountOf(16) == 24 && CountOf(64) == 7,
              "the register windows have 24 and 7 rows: the description must fill them");

}  // namespace

const std::array<Reg16Row, 24> Reg16Table =
    RowsOf<Reg16Row, 24>(16, [](const pyl71regs::Register& r) {
        return Reg16Row{r.paddedName, r.address,      r.group,
                        r.hintTab,    RuleOf(r.rule), r.refreshesHpb};
    });

const std::array<Reg64Row, 7> Reg64Table =
    RowsOf<Reg64Row, 7>(64, [](const pyl71regs::Register& r) {
        return Reg64Row{r.paddedName, r.address, r.group, r.hintTab, RuleOf(r.rule)};
    });

const std::array<const char*, 18> HintTabCaption = [] {
    static_assert(std::size(pyl71regs::hintTabs) == 18, "the hint window has 18 pages");
    std::array<const char*, 18> captions{};
    for (std::size_t i = 0; i < captions.size(); ++i) captions[i] = pyl71regs::hintTabs[i].caption;
    return captions;
}();

// The first entry for the rule gives the notice; a rule without an entry gives "".
const char* RuleNotice(pyl71regs::Rule rule) {
    for (const pyl71regs::RuleText& r : pyl71regs::rules)
        if (r.rule == rule) return r.notice;
    return "";
}

const char* RuleNotice(WriteRule rule) {
    switch (rule) {
        case WriteRule::ReadOnly: return RuleNotice(pyl71regs::Rule::readOnly);
        case WriteRule::GmmOnly: return RuleNotice(pyl71regs::Rule::gmmOnly);
        case WriteRule::None: break;
    }
    return "";
}
