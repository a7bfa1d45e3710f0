/*
 * Reads and writes the chip's named registers through the board library and prints them.
 * readRegisterValue and writeRegisterValue move one whole register of up to eight bytes;
 * runNamedRead and runNamedWrite build on them. runRegs instead fetches the span covering every
 * register in one block and decodes each register from it. Failed board requests end as device
 * errors, and a write that writeRefusal turns down ends as a usage error before anything is sent.
 */
#include "RegisterCommands.h"

#include "Format.h"

#include <array>
#include <cstdio>
#include <vector>

namespace pyl71cli {

// A 16-bit register takes one PylReadWord; a wider one comes as a block of bytes() / 2 words into
// an eight-byte buffer, which registerValue assembles into the value.
bool readRegisterValue(PylHandle handle, const Register& reg, uint64_t& value) {
    if (reg.width == 16) {
        uint16_t word = 0;
        if (PylReadWord(handle, reg.address, &word) != 1) {
            return false;
        }
        value = word;
        return true;
    }
    std::array<uint8_t, 8> bytes{};
    if (PylReadData(handle, reg.address, reg.bytes() / 2, bytes.data()) != 1) {
        return false;
    }
    value = registerValue(reg, bytes);
    return true;
}

// A 16-bit register gets the value's low 16 bits in one word write; a wider one goes out as a
// block.
bool writeRegisterValue(PylHandle handle, const Register& reg, uint64_t value) {
    if (reg.width == 16) {
        return PylWriteWord(handle, reg.address, static_cast<uint16_t>(value)) == 1;
    }
    std::array<uint8_t, 8> bytes{};
    // Low byte first: 0x12345678 in a four-byte register goes out as 78 56 34 12, and bits above
    // the register's width are dropped.
    for (size_t i = 0; i < reg.bytes(); ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return PylWriteData(handle, reg.address, reg.bytes() / 2, bytes.data()) == 1;
}

namespace {

// The register's name, with ".FIELD" added only for a reference to a field.
std::string refName(const RegisterRef& ref) {
    return std::string(ref.reg->name) +
           (ref.field != nullptr ? std::string(".") + std::string(ref.field->name) : "");
}

}  // namespace

int runRegs(PylHandle handle, const RegsCommand& regs, bool json, Report& out) {
    // Every register lies in one stretch of the image: one block read.
    unsigned first = 0xFFFF, end = 0;
    for (const Register& reg : pyl71regs::registers) {
        first = std::min<unsigned>(first, reg.address);
        end = std::max<unsigned>(end, reg.address + reg.bytes());
    }
    // The buffer runs from the lowest register address to the end of the highest, so each
    // register's bytes sit at its address minus first.
    std::vector<uint8_t> bytes(end - first);
    if (PylReadData(handle, static_cast<uint16_t>(first), (end - first) / 2, bytes.data()) != 1) {
        return out.deviceError("reading the registers at " + hexAddress(first) + " failed");
    }
    std::vector<const Register*> chosen = regs.registers;
    // When no register is named, all of them are shown, in table order.
    if (chosen.empty()) {
        for (const Register& reg : pyl71regs::registers) {
            chosen.push_back(&reg);
        }
    }
    // JSON output is one array with commas between its entries; text output joins the entries with
    // newlines.
    std::string text = json ? "[" : "";
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Register& reg = *chosen[i];
        const uint64_t value =
            registerValue(reg, std::span(bytes).subspan(reg.address - first, reg.bytes()));
        if (json) {
            text += std::string(i == 0 ? "" : ",") + jsonDecoded(reg, value);
        } else {
            text += std::string(i == 0 ? "" : "\n") + formatDecoded(reg, value);
        }
    }
    out.print(json ? text + "]\n" : text);
    return exitOk;
}

int runNamedRead(PylHandle handle, const NamedReadCommand& read, bool json, Report& out) {
    const Register& reg = *read.ref.reg;
    uint64_t value = 0;
    if (!readRegisterValue(handle, reg, value)) {
        return out.deviceError(std::string("reading ") + std::string(reg.name) + " at " +
                               hexAddress(reg.address) + " failed");
    }
    // A whole register prints decoded; a field is cut by fieldValue from the full register value
    // just read.
    if (read.ref.field == nullptr) {
        out.print(json ? jsonDecoded(reg, value) + "\n"
                       : formatRegisterValue(read.ref, value) + "\n");
        return exitOk;
    }
    const uint64_t field = fieldValue(*read.ref.field, value);
    out.print(json ? Json()
                         .beginObject()
                         .field("name", refName(read.ref))
                         .field("value", field)
                         .endObject()
                         .text()
                   : formatRegisterValue(read.ref, field) + "\n");
    return exitOk;
}

int runNamedWrite(PylHandle handle, const NamedWriteCommand& write, Report& out) {
    const Register& reg = *write.ref.reg;
    // With --force there is no check. Otherwise only gmmOnly registers cost an extra SCR read, and
    // writeRefusal decides using the current state of the GMM bit.
    if (!write.force && reg.rule == pyl71regs::Rule::gmmOnly) {
        uint16_t scr = 0;
        if (PylReadWord(handle, PYL71_SCR, &scr) != 1) {
            return out.deviceError("reading SCR at " + hexAddress(PYL71_SCR) + " failed");
        }
        if (auto refusal = writeRefusal(write.ref, (scr & PYL71_SCR_GMM) != 0); !refusal.empty()) {
            return out.usageError(refusal);
        }
    }
    uint64_t value = write.value;
    // A field write is read-modify-write: the register's current value is read, and withField puts
    // the new field into it, so the register's other bits keep their values.
    if (write.ref.field != nullptr) {
        uint64_t now = 0;
        if (!readRegisterValue(handle, reg, now)) {
            return out.deviceError(std::string("reading ") + std::string(reg.name) + " at " +
                                   hexAddress(reg.address) + " failed");
        }
        value = withField(*write.ref.field, now, write.value);
    }
    if (!writeRegisterValue(handle, reg, value)) {
        return out.deviceError(std::string("writing ") + std::string(reg.name) + " at " +
                               hexAddress(reg.address) + " failed");
    }
    return exitOk;
}

}  // namespace pyl71cli
