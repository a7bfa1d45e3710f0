// The chip's registers by name: look-up, decoding into fields, the write rules
// and the text and JSON that `pyl71 regs`, `read NAME` and `write NAME` print.
// Plain functions over the register description, tested directly.
#ifndef PYL71_TOOLS_REGISTERS_H
#define PYL71_TOOLS_REGISTERS_H

#include <pyl71registers.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pyl71cli {

using pyl71regs::Field;
using pyl71regs::Register;

// Where a register lives, for callers that only need that (name -> address, width).
struct RegisterPlace {
    uint16_t address;
    unsigned width;  // 16 or 64
};
// The register of that name (case-insensitive), or nullopt.
std::optional<RegisterPlace> registerPlace(std::string_view name);

// A word the tool reads by name: a register of the chip, or the board's
// identification word IDR (case-insensitive); its address, or nullopt.
std::optional<uint16_t> LookupRegister(std::string_view name);

const Register* findRegister(std::string_view name);
const Field* findField(const Register& reg, std::string_view name);

// Register or field names of the description that are close to `name` (same
// start, or at most two letters apart), in the description's order.
std::vector<std::string> nearNames(std::string_view name);

// "REG" or "REG.FIELD". With `error` set (naming near names) when unknown.
struct RegisterRef {
    const Register* reg = nullptr;
    const Field* field = nullptr;  // null: the whole register
};
std::optional<RegisterRef> parseRegisterRef(std::string_view text, std::string& error);

// A field's value out of a register value, and the register value with the
// field replaced.
uint64_t fieldValue(const Field& field, uint64_t value);
uint64_t withField(const Field& field, uint64_t value, uint64_t fieldValue);
// The largest value the field or register holds.
uint64_t maxValue(const RegisterRef& ref);

// A register's value from its bytes in chip order (least significant first).
uint64_t registerValue(const Register& reg, std::span<const uint8_t> bytes);

// "0x1234" for 16 bits, "0x" and 16 digits for 64 bits; a field in as many
// hex digits as its width needs.
std::string formatRegisterValue(const RegisterRef& ref, uint64_t value);

// The message that refuses a write, or "" when the rules allow it. `gmm` is
// SCR.GMM as the board holds it (only asked for BCR).
std::string writeRefusal(const RegisterRef& ref, bool gmm);
// The rule's wording, from the description.
const char* ruleText(pyl71regs::Rule rule);

// One register with its value, decoded as `pyl71 regs` prints it: a head line,
// then one indented line per field whose bits are known.
std::string formatDecoded(const Register& reg, uint64_t value);
// {"name":..,"address":..,"width":..,"access":..,"value":..,"fields":[...]}
std::string jsonDecoded(const Register& reg, uint64_t value);

// Every register name and every REG.FIELD name, one a line: what the shell
// completion offers.
std::string registerNames();

}  // namespace pyl71cli

#endif
