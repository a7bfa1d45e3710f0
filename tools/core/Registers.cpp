/*
 * Looks up the chip's registers and fields by name in the pyl71regs tables, ignoring case, and
 * turns register values into text. It extracts and inserts fields by mask, decodes a value as text
 * or JSON, and gives the reason a write should be refused. When a name is not found,
 * parseRegisterRef builds an error that suggests similar names, chosen by prefix or by edit
 * distance.
 */
#include "Registers.h"

#include "Format.h"
#include "Hex.h"
#include "Json.h"

#include <pyl71chip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pyl71cli {

namespace {

// Lengths must match first, then letters are compared after toupper, so "scr" matches "SCR" but
// "SC" does not.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Letters to change, add, remove or swap with their neighbour to turn one name
// into the other.
size_t distance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i letters of a and the first j letters of b; the
    // borders are the cost of building one from nothing.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Swapping two neighbouring letters counts as one step, so "SRC" is 1 away from "SCR"
            // rather than 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

bool near(std::string_view wanted, std::string_view candidate) {
    const std::string w = upper(wanted);
    const std::string c = upper(candidate);
    // A candidate is near when it starts with at least two wanted letters, or lies within 1 edit
    // for candidates of up to 3 letters and 2 edits otherwise; so "SC" suggests every name that
    // begins with SC.
    return (w.size() >= 2 && c.starts_with(w)) || distance(w, c) <= (c.size() <= 3 ? 1u : 2u);
}

std::string bitsText(const Field& field) {
    return field.hi == field.lo ? std::to_string(field.hi)
                                : std::to_string(field.hi) + ":" + std::to_string(field.lo);
}

const char* valueName(const Field& field, uint64_t value) {
    for (const auto& v : field.values) {
        if (v.value == value) {
            return v.name;
        }
    }
    return nullptr;
}

std::string fieldText(const Field& field, uint64_t value) {
    // One-bit fields and named values read best in decimal; wider fields in hex.
    return field.bits() == 1 ? std::to_string(value)
                             : formatRegisterValue({nullptr, &field}, value);
}

}  // namespace

const Register* findRegister(std::string_view name) {
    // The first match in table order wins.
    for (const Register& reg : pyl71regs::registers) {
        if (sameName(reg.name, name)) {
            return &reg;
        }
    }
    return nullptr;
}

const Field* findField(const Register& reg, std::string_view name) {
    for (const Field& field : reg.fields) {
        if (sameName(field.name, name)) {
            return &field;
        }
    }
    return nullptr;
}

std::optional<RegisterPlace> registerPlace(std::string_view name) {
    const Register* reg = findRegister(name);
    if (reg == nullptr) {
        return std::nullopt;
    }
    return RegisterPlace{reg->address, reg->width};
}

std::optional<uint16_t> LookupRegister(std::string_view name) {
    if (const auto place = registerPlace(name)) {
        return place->address;
    }
    // The board's identification word is not one of the chip's registers.
    if (sameName("IDR", name)) {
        return PYL71_IDR;
    }
    return std::nullopt;
}

std::vector<std::string> nearNames(std::string_view name) {
    std::vector<std::string> found;
    const auto dot = name.find('.');
    // For "REG.FIELD" with a known REG, only its placed fields are offered; otherwise the text
    // before the dot is matched against register names.
    if (dot != std::string_view::npos) {
        const Register* reg = findRegister(name.substr(0, dot));
        if (reg != nullptr) {
            for (const Field& field : reg->fields) {
                if (field.placed() && near(name.substr(dot + 1), field.name)) {
                    found.push_back(std::string(reg->name) + "." + field.name);
                }
            }
            return found;
        }
        name = name.substr(0, dot);
    }
    for (const Register& reg : pyl71regs::registers) {
        if (near(name, reg.name)) {
            found.emplace_back(reg.name);
        }
    }
    return found;
}

std::optional<RegisterRef> parseRegisterRef(std::string_view text, std::string& error) {
    const auto dot = text.find('.');
    // With no dot, find returns npos and substr takes the whole text as the register name.
    const std::string_view regName = text.substr(0, dot);
    RegisterRef ref;
    ref.reg = findRegister(regName);
    const auto unknown = [&](std::string_view what) -> std::optional<RegisterRef> {
        error = std::string(what) + std::string(" \"") + std::string(text) + "\"";
        // Suggestions come from the whole text, so a typo in a field name offers that register's
        // fields.
        const auto close = nearNames(text);
        if (!close.empty()) {
            error += "; near names:";
            for (const auto& n : close) {
                error += " " + n;
            }
        } else {
            error += " (pyl71 regs lists the registers)";
        }
        return std::nullopt;
    };
    if (ref.reg == nullptr) {
        return unknown("unknown register");
    }
    if (dot != std::string_view::npos) {
        ref.field = findField(*ref.reg, text.substr(dot + 1));
        if (ref.field == nullptr) {
            return unknown("unknown field");
        }
        // A field whose bits are unknown can be named but not read or written, so it is refused
        // with its own message.
        if (!ref.field->placed()) {
            error = std::string(ref.reg->name) + "." + ref.field->name +
                    ": the bits of this field are not known";
            return std::nullopt;
        }
    }
    return ref;
}

uint64_t fieldValue(const Field& field, uint64_t value) {
    return (value & field.mask()) >> field.lo;
}

uint64_t withField(const Field& field, uint64_t value, uint64_t fieldValue) {
    // Bits of fieldValue beyond the field's mask are dropped, not carried into neighbouring
    // fields.
    return (value & ~field.mask()) | ((fieldValue << field.lo) & field.mask());
}

uint64_t maxValue(const RegisterRef& ref) {
    const unsigned bits = ref.field != nullptr ? ref.field->bits() : ref.reg->width;
    // Shifting by 64 is undefined, so a 64-bit width is answered with all ones; a width of 12
    // gives 0xFFF.
    return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

uint64_t registerValue(const Register& reg, std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    // Counts i down from bytes()-1 to 0, so byte 0 ends in the lowest 8 bits: bytes 0x34,0x12 read
    // as 0x1234.
    for (size_t i = reg.bytes(); i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

std::string formatRegisterValue(const RegisterRef& ref, uint64_t value) {
    const unsigned bits = ref.field != nullptr ? ref.field->bits() : ref.reg->width;
    // (bits+3)/4 rounds up to whole hex digits: 10 bits give 3 digits and 16 bits give 4.
    return hex0x(value, static_cast<int>((bits + 3) / 4));
}

const char* ruleText(pyl71regs::Rule rule) {
    for (const auto& r : pyl71regs::rules) {
        if (r.rule == rule) {
            return r.text;
        }
    }
    // A rule with no entry in the table gets an empty text.
    return "";
}

// Returns an empty string when the write is allowed; otherwise the reason, checked in order: a
// read-only register, a GMM-only register while gmm is false, then a field whose access is "R".
std::string writeRefusal(const RegisterRef& ref, bool gmm) {
    const Register& reg = *ref.reg;
    const std::string force = "; --force writes it anyway";
    if (reg.rule == pyl71regs::Rule::readOnly) {
        return std::string(reg.name) + ": " + ruleText(reg.rule) + force;
    }
    if (reg.rule == pyl71regs::Rule::gmmOnly && !gmm) {
        return std::string(reg.name) + ": " + ruleText(reg.rule) + ", and SCR.GMM is 0 now" + force;
    }
    if (ref.field != nullptr && std::string_view(ref.field->access) == "R") {
        return std::string(reg.name) + "." + ref.field->name +
               " is a read-only field (the chip sets it)" + force;
    }
    return "";
}

std::string formatDecoded(const Register& reg, uint64_t value) {
    std::string out = std::string(reg.name) + " @ " + hexAddress(reg.address) + ": " +
                      formatRegisterValue({&reg, nullptr}, value) + "  (" +
                      std::to_string(reg.width) + " bit, " +
                      (reg.access == pyl71regs::Access::readOnly ? "read-only" : "read/write");
    // Only a reset of 0 or more is printed.
    if (reg.reset >= 0) {
        out += ", reset " + formatRegisterValue({&reg, nullptr}, static_cast<uint64_t>(reg.reset));
    }
    if (reg.rule == pyl71regs::Rule::gmmOnly) {
        out += ", written only in GMM";
    }
    out += ")\n";
    for (const Field& field : reg.fields) {
        // Fields with unknown bits are skipped here, in jsonDecoded and in registerNames, matching
        // parseRegisterRef's refusal of them.
        if (!field.placed()) {
            continue;
        }
        const uint64_t v = fieldValue(field, value);
        out += std::string("\t") + std::string(field.name) + "[" + bitsText(field) +
               "]=" + fieldText(field, v);
        // The value's name is added only when the field's table lists one for it.
        if (const char* name = valueName(field, v)) {
            out += std::string(" (") + std::string(name) + ")";
        }
        out += std::string(": ") + std::string(field.meaning) + "\n";
    }
    return out;
}

std::string jsonDecoded(const Register& reg, uint64_t value) {
    Json json;
    // Keys come out in the order of these calls; "bits" below is the pair [hi, lo].
    json.beginObject().field("name", reg.name).field("address", reg.address);
    json.field("width", reg.width);
    json.field("access", reg.access == pyl71regs::Access::readOnly ? "ro" : "rw");
    json.field("value", value).field("hex", formatRegisterValue({&reg, nullptr}, value));
    json.key("fields").beginArray();
    for (const Field& field : reg.fields) {
        if (!field.placed()) {
            continue;
        }
        const uint64_t v = fieldValue(field, value);
        json.beginObject().field("name", field.name).key("bits").beginArray();
        // Cast to uint32_t to select one of Json::value's integer overloads.
        json.value(static_cast<uint32_t>(field.hi))
            .value(static_cast<uint32_t>(field.lo))
            .endArray();
        json.field("value", v).field("meaning", field.meaning);
        if (const char* name = valueName(field, v)) {
            json.field("value_name", name);
        }
        json.endObject();
    }
    // text(false) leaves out the trailing newline.
    return json.endArray().endObject().text(false);
}

// One name per line: each register, then each of its placed fields as REG.FIELD, the same forms
// that parseRegisterRef accepts.
std::string registerNames() {
    std::string out;
    for (const Register& reg : pyl71regs::registers) {
        out += std::string(reg.name) + "\n";
        for (const Field& field : reg.fields) {
            if (field.placed()) {
                out += std::string(reg.name) + "." + field.name + "\n";
            }
        }
    }
    return out;
}

}  // namespace pyl71cli
