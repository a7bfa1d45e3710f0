/*
 * Turns memory images of the chip's state into a restore plan, a list of differences and the text
 * and JSON that print them. registerAt and described look addresses up in the register description
 * (pyl71regs::registers and pyl71regs::areas), and the planning, diffing and formatting functions
 * all build on them. planRestore first refuses images that hold part of a register or protection
 * block. It then emits memory steps, then protection steps, then register steps with SCR last, and
 * describePlan renders each step as one line. diffImages gathers changed byte ranges, changed
 * registers and one-sided ranges, which formatDiff and jsonDiff print.
 */
#include "StateFile.h"

#include "Format.h"
#include "Hex.h"
#include "Json.h"

#include <pyl71chip.h>

#include <algorithm>

#include <cstdio>

namespace pyl71cli {

namespace {

// Two hex digits per byte, separated by single spaces; an empty vector gives "".
std::string bytesText(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += std::string(i == 0 ? "" : " ") + hexDigits(bytes[i], 2);
    }
    return out;
}

// Addresses in the protection area are also named by block number. The block of an address is
// (address - protectBase) / PYL71_PROTECT_BLOCK_BYTES, so with 8-byte blocks, protectBase + 16 to
// protectBase + 23 reads "protection block 2 (...)". Only `first` is tested against the area.
std::string rangeText(uint32_t first, uint32_t last) {
    const std::string addresses =
        first == last ? hexAddress(first) : hexAddress(first) + "-" + hexAddress(last);
    if (!inProtectArea(first)) return addresses;
    // The protection blocks by their numbers, with the file's addresses.
    const uint32_t a = (first - protectBase) / PYL71_PROTECT_BLOCK_BYTES;
    const uint32_t b = (last - protectBase) / PYL71_PROTECT_BLOCK_BYTES;
    return (a == b ? "protection block " + std::to_string(a)
                   : "protection blocks " + std::to_string(a) + "-" + std::to_string(b)) +
           " (" + addresses + ")";
}

// True only when every byte of the register is held; valueIn and the register steps rely on this
// check first.
bool wholeIn(const MemoryImage& image, const Register& reg) {
    for (unsigned i = 0; i < reg.bytes(); ++i) {
        if (!image.has(reg.address + i)) return false;
    }
    return true;
}

// Walks from the highest byte down, shifting left each time, so the lowest address ends least
// significant: 0x34 at the address and 0x12 after it give 0x1234.
uint64_t valueIn(const MemoryImage& image, const Register& reg) {
    uint64_t value = 0;
    for (unsigned i = reg.bytes(); i-- > 0;) {
        value = value << 8 | image.at(reg.address + i);
    }
    return value;
}

// Each range becomes a two-number array [first, last] under `name`.
void jsonRanges(Json& json, std::string_view name,
                const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    json.key(name).beginArray();
    for (const auto& [first, last] : ranges) {
        json.beginArray().value(first).value(last).endArray();
    }
    json.endArray();
}

}  // namespace

// Linear scan in description order; matches any byte inside a register's span, not just its start,
// so the second byte of a 16-bit register finds it too.
const Register* registerAt(uint32_t address) {
    for (const Register& reg : pyl71regs::registers) {
        if (address >= reg.address && address < reg.address + reg.bytes()) return &reg;
    }
    return nullptr;
}

// The protection area always counts, areas include their `last` address, and registers are checked
// last.
bool described(uint32_t address) {
    if (inProtectArea(address)) return true;
    for (const auto& area : pyl71regs::areas) {
        if (address >= area.first && address <= area.last) return true;
    }
    return registerAt(address) != nullptr;
}

// Keeps the size and header; only bytes that are both held and described are copied, the rest stay
// unheld.
MemoryImage describedPart(const MemoryImage& image) {
    MemoryImage part(image.size());
    part.header = image.header;
    for (uint32_t a = 0; a < image.size(); ++a) {
        if (image.has(a) && described(a)) part.set(a, image.at(a));
    }
    return part;
}

std::optional<std::vector<bool>> areaSelection(std::string_view list, uint32_t imageBytes,
                                               std::string& error) {
    std::vector<bool> chosen(imageBytes, false);
    // An empty list selects the chip's memory, clipped to the image length; the protection area is
    // not included.
    if (list.empty()) std::fill_n(chosen.begin(), std::min(imageBytes, chipBytes), true);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view key = list.substr(0, comma);
        // Without a comma the whole remaining text is the last key, and the loop ends.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        bool known = false;
        if (key == "protect") {
            known = true;
            // Addresses past `imageBytes` are never marked, here or for the areas below; naming an
            // area twice just marks it again.
            for (uint32_t a = protectBase; a < stateBytes && a < imageBytes; ++a) chosen[a] = true;
        }
        for (const auto& area : pyl71regs::areas) {
            if (key == area.key) {
                known = true;
                for (uint32_t a = area.first; a <= area.last && a < imageBytes; ++a)
                    chosen[a] = true;
            }
        }
        if (!known) {
            error = "--areas takes gm, mail, hpb, regs and protect separated by commas, not \"" +
                    std::string(key) + "\"";
            return std::nullopt;
        }
    }
    return chosen;
}

std::optional<std::vector<RestoreStep>> planRestore(const MemoryImage& image,
                                                    const std::vector<uint8_t>* current,
                                                    std::string& error) {
    // Registers are written whole or not at all.
    for (const Register& reg : pyl71regs::registers) {
        unsigned held = 0;
        for (unsigned i = 0; i < reg.bytes(); ++i) held += image.has(reg.address + i) ? 1 : 0;
        if (held != 0 && held != reg.bytes()) {
            error = "the file holds " + std::to_string(held) + " of the " +
                    std::to_string(reg.bytes()) + " bytes of " + reg.name + " (" +
                    hexAddress(reg.address) + "): registers are restored whole";
            return std::nullopt;
        }
    }
    // Protection blocks too.
    for (uint32_t block = 0; block < PYL71_PROTECT_BLOCKS; ++block) {
        const uint32_t first = protectBase + block * PYL71_PROTECT_BLOCK_BYTES;
        unsigned held = 0;
        // Adds the bool directly, 1 per held byte.
        for (uint32_t i = 0; i < PYL71_PROTECT_BLOCK_BYTES; ++i) held += image.has(first + i);
        if (held != 0 && held != PYL71_PROTECT_BLOCK_BYTES) {
            error = "the file holds " + std::to_string(held) + " of the " +
                    std::to_string(PYL71_PROTECT_BLOCK_BYTES) + " bytes of protection block " +
                    std::to_string(block) + " (" + hexAddress(first) +
                    "): protection blocks are restored whole";
            return std::nullopt;
        }
    }
    std::vector<RestoreStep> plan;
    // Memory: runs of whole words outside the registers; a word the file gives
    // one byte of takes the other from the board.
    // Bytes that nothing describes are left as the chip has them.
    RestoreStep* open = nullptr;
    RestoreStep* skip = nullptr;
    // Even addresses only; a trailing odd byte at the limit is never visited.
    for (uint32_t word = 0; word + 1 < std::min(image.size(), chipBytes); word += 2) {
        const bool low = image.has(word), high = image.has(word + 1);
        // Undescribed words with any held byte extend the current skip step while they follow it
        // directly. Only its length matters, so the bytes are zeros.
        if ((low || high) && !described(word)) {
            if (skip == nullptr || skip->address + skip->bytes.size() != word) {
                plan.push_back({RestoreStep::skipped, static_cast<uint16_t>(word), {}, nullptr, 0});
                skip = &plan.back();
            }
            skip->bytes.insert(skip->bytes.end(), 2, 0);
            open = nullptr;
            continue;
        }
        skip = nullptr;
        // Register words wait for the register phase, and an empty word ends the run; both reset
        // `open`, so each memory step covers one contiguous span.
        if ((!low && !high) || registerAt(word) != nullptr) {
            open = nullptr;
            continue;
        }
        // A half-given word needs the board's image. `current` must then be at least word + 2
        // bytes long.
        if ((!low || !high) && current == nullptr) {
            error = "the file gives one byte of the word at " + hexAddress(word) +
                    ": the board's other byte is needed";
            return std::nullopt;
        }
        const uint8_t lo = low ? image.at(word) : (*current)[word];
        const uint8_t hi = high ? image.at(word + 1) : (*current)[word + 1];
        // A run is split once it reaches PYL71_MAX_BLOCK_WORDS words.
        if (open == nullptr || open->bytes.size() >= 2 * PYL71_MAX_BLOCK_WORDS) {
            plan.push_back({RestoreStep::memory, static_cast<uint16_t>(word), {}, nullptr, 0});
            open = &plan.back();
        }
        open->bytes.push_back(lo);
        open->bytes.push_back(hi);
    }
    // The protection blocks, after the memory and before the registers that
    // could start the network.
    for (uint32_t block = 0; block < PYL71_PROTECT_BLOCKS; ++block) {
        const uint32_t first = protectBase + block * PYL71_PROTECT_BLOCK_BYTES;
        // Testing the first byte is enough, since the check above made every block whole or
        // absent.
        if (!image.has(first)) continue;
        // `address` holds the block number here, not a byte address.
        RestoreStep step{RestoreStep::protect, static_cast<uint16_t>(block), {}, nullptr, 0};
        for (uint32_t i = 0; i < PYL71_PROTECT_BLOCK_BYTES; ++i)
            step.bytes.push_back(image.at(first + i));
        plan.push_back(std::move(step));
    }
    // Registers in the description's order; SCR last.
    const Register* scr = nullptr;
    // SCR is held back so the final write, which may set START, follows every other register.
    // readOnly registers become compare steps and gmmOnly registers become GMM-wrapped writes.
    for (const Register& reg : pyl71regs::registers) {
        if (!wholeIn(image, reg)) continue;
        if (reg.address == PYL71_SCR) {
            scr = &reg;
            continue;
        }
        RestoreStep::Kind kind = RestoreStep::reg;
        if (reg.rule == pyl71regs::Rule::readOnly) kind = RestoreStep::compareOnly;
        if (reg.rule == pyl71regs::Rule::gmmOnly) kind = RestoreStep::regUnderGmm;
        plan.push_back({kind, reg.address, {}, &reg, valueIn(image, reg)});
    }
    if (scr != nullptr) {
        // SCR is appended as a plain write whatever its rule.
        plan.push_back({RestoreStep::reg, scr->address, {}, scr, valueIn(image, *scr)});
    }
    return plan;
}

// Register steps need registerPtr; memory, skip and protect steps leave it null and never read it.
std::string describePlan(const std::vector<RestoreStep>& plan) {
    std::string out;
    for (const RestoreStep& step : plan) {
        const RegisterRef ref{step.registerPtr, nullptr};
        switch (step.kind) {
            case RestoreStep::memory:
                // Memory steps always hold at least one whole word, so size - 1 cannot wrap; words
                // = bytes / 2.
                out += "write " + rangeText(step.address, step.address + step.bytes.size() - 1) +
                       " (" + std::to_string(step.bytes.size() / 2) + " words)\n";
                break;
            case RestoreStep::reg:
                out += std::string("write ") + std::string(step.registerPtr->name) + " " +
                       formatRegisterValue(ref, step.value) +
                       (step.registerPtr->address == PYL71_SCR ? " (last: START as the file has it)"
                                                               : "") +
                       "\n";
                break;
            case RestoreStep::regUnderGmm:
                out += std::string("write ") + std::string(step.registerPtr->name) + " " +
                       formatRegisterValue(ref, step.value) +
                       " (with SCR.GMM set around it, then SCR put back)\n";
                break;
            case RestoreStep::skipped:
                out += "skip " + rangeText(step.address, step.address + step.bytes.size() - 1) +
                       " (no register or buffer is described there: not written)\n";
                break;
            case RestoreStep::protect:
                // For protect steps, the address is printed as the block number.
                out += "write protection block " + std::to_string(step.address) + " " +
                       bytesText(step.bytes) + "\n";
                break;
            case RestoreStep::compareOnly:
                out += std::string("compare ") + std::string(step.registerPtr->name) + " " +
                       formatRegisterValue(ref, step.value) + " (read-only: not written)\n";
                break;
        }
    }
    return out;
}

// Walks every address up to the larger image. Bytes held by one side only merge into onlyBefore or
// onlyAfter, and register bytes are skipped here. Consecutive differing memory bytes held by both
// join one Range, and an equal byte ends it. Registers are then compared by value, but only when
// both sides hold them whole.
ImageDiff diffImages(const MemoryImage& before, const MemoryImage& after) {
    ImageDiff diff;
    const uint32_t size = std::max(before.size(), after.size());
    // Merges an address into the last range when it follows directly: with (5,6), adding 7 gives
    // (5,7), while 9 starts (9,9).
    const auto extend = [](std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t a) {
        if (!ranges.empty() && ranges.back().second + 1 == a) {
            ranges.back().second = a;
        } else {
            ranges.emplace_back(a, a);
        }
    };
    for (uint32_t a = 0; a < size; ++a) {
        const bool b = before.has(a), n = after.has(a);
        if (b && !n) extend(diff.onlyBefore, a);
        if (n && !b) extend(diff.onlyAfter, a);
        if (!b || !n || registerAt(a) != nullptr || before.at(a) == after.at(a)) continue;
        if (!diff.memory.empty() && diff.memory.back().last + 1 == a) {
            diff.memory.back().last = a;
        } else {
            diff.memory.push_back({a, a, {}, {}});
        }
        diff.memory.back().before.push_back(before.at(a));
        diff.memory.back().after.push_back(after.at(a));
    }
    for (const Register& reg : pyl71regs::registers) {
        if (!wholeIn(before, reg) || !wholeIn(after, reg)) continue;
        const uint64_t b = valueIn(before, reg), n = valueIn(after, reg);
        if (b != n) diff.registers.push_back({&reg, b, n});
    }
    return diff;
}

// A range longer than one line: hexdump lines of 16 bytes at 16-byte
// addresses, the old bytes ("-") above the new ("+"); bytes outside the range
// left blank.
std::string hexdumpRange(const ImageDiff::Range& r) {
    // Lines start at `first` rounded down to 16: for 0x105-0x123 they are 0x100, 0x110 and 0x120,
    // each printed twice.
    std::string out = rangeText(r.first, r.last) + ": " + std::to_string(r.last - r.first + 1) +
                      " bytes differ (- old, + new)\n";
    for (uint32_t line = r.first & ~0xFu; line <= r.last; line += 16) {
        for (const auto& [sign, bytes] : {std::pair{'-', &r.before}, std::pair{'+', &r.after}}) {
            std::string text = std::string(1, sign) + " " + hexDigits(line, 4) + ":";
            for (uint32_t a = line; a < line + 16; ++a) {
                // An extra space splits each line after eight bytes; addresses outside the range
                // print as blanks, then trailing spaces are trimmed.
                text += a == line + 8 ? "  " : " ";
                text += a >= r.first && a <= r.last ? hexDigits((*bytes)[a - r.first], 2) : "  ";
            }
            while (text.ends_with(' ')) text.pop_back();
            out += text + "\n";
        }
    }
    return out;
}

std::string formatDiff(const ImageDiff& diff, const std::string& beforeName,
                       const std::string& afterName) {
    std::string out;
    for (const auto& r : diff.memory) {
        // last - first < 16 means at most 16 bytes fit one line: 0x10-0x1F does, and 0x10-0x20
        // goes to the hexdump.
        out += r.last - r.first < 16 ? rangeText(r.first, r.last) + ": " + bytesText(r.before) +
                                           " -> " + bytesText(r.after) + "\n"
                                     : hexdumpRange(r);
    }
    for (const auto& c : diff.registers) {
        const RegisterRef ref{c.reg, nullptr};
        out += std::string(c.reg->name) + ": " + formatRegisterValue(ref, c.before) + " -> " +
               formatRegisterValue(ref, c.after) + "\n";
        for (const Field& field : c.reg->fields) {
            // A field of the whole register (MFR.M) says nothing the line above did not.
            if (!field.placed() || field.bits() == c.reg->width) continue;
            const uint64_t b = fieldValue(field, c.before), n = fieldValue(field, c.after);
            if (b != n) {
                const RegisterRef f{c.reg, &field};
                out += std::string("\t") + std::string(c.reg->name) + "." + field.name + ": " +
                       formatRegisterValue(f, b) + " -> " + formatRegisterValue(f, n) + "\n";
            }
        }
    }
    for (const auto& [first, last] : diff.onlyBefore) {
        out += rangeText(first, last) + ": only in " + beforeName + "\n";
    }
    for (const auto& [first, last] : diff.onlyAfter) {
        out += rangeText(first, last) + ": only in " + afterName + "\n";
    }
    return out;
}

// Unlike the text form, fields as wide as the register are listed too; only_old and only_new hold
// [first, last] pairs.
std::string jsonDiff(const ImageDiff& diff) {
    Json json;
    json.beginObject().field("equal", diff.equal()).key("memory").beginArray();
    for (const auto& r : diff.memory) {
        json.beginObject().field("first", r.first).field("last", r.last);
        json.key("old").numbers(std::span<const uint8_t>(r.before));
        json.key("new").numbers(std::span<const uint8_t>(r.after));
        json.endObject();
    }
    json.endArray().key("registers").beginArray();
    for (const auto& c : diff.registers) {
        json.beginObject().field("name", c.reg->name).field("old", c.before);
        json.field("new", c.after).key("fields").beginArray();
        for (const Field& field : c.reg->fields) {
            if (!field.placed()) continue;
            const uint64_t b = fieldValue(field, c.before), n = fieldValue(field, c.after);
            if (b == n) continue;
            json.beginObject().field("name", field.name).field("old", b).field("new", n);
            json.endObject();
        }
        json.endArray().endObject();
    }
    json.endArray();
    jsonRanges(json, "only_old", diff.onlyBefore);
    jsonRanges(json, "only_new", diff.onlyAfter);
    return json.endObject().text();
}

}  // namespace pyl71cli
