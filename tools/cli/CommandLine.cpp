/*
 * Turns the tool's argument list into one Invocation. scanOptions splits options from operands,
 * and board options and --timeout are taken here. The remaining options fill CommandArgs through
 * takeCommandOption, and the command's table entry then builds its Command through one of the
 * builders below. Builders check operand counts, parse numbers with parseNumber or numberIn, and
 * test addresses against the chip image and the register rules. Every failure leaves a one-line
 * message in `error` and an empty result. When exporter or serve is the first argument, all of
 * this is skipped and the command gets its raw arguments.
 */
#include "CommandLine.h"

#include "CommandBuilders.h"
#include "Format.h"
#include "Hex.h"
#include "StateFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pyl71cli {

// Bounds parseNumber64's result by `max`. With max 0xFFFF, "0x10000" and "70000" both give
// nullopt, while "0xFFFF" gives 65535.
std::optional<uint32_t> parseNumber(std::string_view text, uint32_t max) {
    const auto value = parseNumber64(text);
    if (!value || *value > max) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(*value);
}

// Reads decimal, or hex after a 0x/0X prefix, and requires from_chars to use every character. So
// "0x1F" gives 31, and "12ab" stops at 'a' and gives nullopt. A value beyond uint64_t's range
// makes from_chars report an error, which also gives nullopt.
std::optional<uint64_t> parseNumber64(std::string_view text) {
    int base = 10;
    // The size must exceed 2, so a bare "0x" stays decimal. from_chars then reads only the "0",
    // and the leftover 'x' fails the whole-text check.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // A sign is refused outright, so "-1" and "0x+5" never reach from_chars.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

namespace {

// An even address from 0 to `highest`.
std::optional<uint16_t> wordAddress(std::string_view what, std::string_view text, uint16_t highest,
                                    std::string& error) {
    // The value is parsed into 32 bits so that a value above 0xFFFF is compared with `highest`
    // whole instead of being cut to 16 bits. A failed parse and an out-of-range value share one
    // message.
    const auto address = parseNumber(text, 0xFFFFFFFFu);
    if (!address || *address > highest) {
        error = std::string(what) + " must be an even address from 0x0000 to " + hex0x(highest) +
                ", not \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    // Parity is checked only after the range, so an odd address inside the range gets the
    // even-address message.
    if (*address & 1) {
        error = std::string(what) + " must be even: words live at even addresses";
        return std::nullopt;
    }
    return static_cast<uint16_t>(*address);
}

// A block of `count` words from `address` must lie in the chip image.
bool blockFits(uint16_t address, size_t count, std::string& error) {
    // The sum is computed in size_t, not uint16_t, so it cannot wrap. For example, address 0x10
    // with count 4 ends at byte 0x18, which must not exceed chipImageBytes.
    if (address + 2 * count > chipImageBytes) {
        error = std::to_string(count) + " words from " + hex0x(address) + " go past the chip's " +
                std::to_string(chipImageBytes) + " bytes (" + hex0x(chipImageBytes - 2) +
                " is the last word a block reaches)";
        return false;
    }
    return true;
}

// "FIRST-LAST", two even global memory addresses.
std::optional<std::pair<uint16_t, uint16_t>> wordRange(std::string_view text, std::string& error) {
    // Only the first '-' splits the text, so "0x100-0x13E" gives "0x100" and "0x13E". A second
    // dash stays in LAST and fails its parse.
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) {
        error = "--words takes FIRST-LAST, e.g. 0x100-0x13E, not \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    // Both ends are limited to globalMemoryBytes - 2, the last even address of global memory, not
    // of the whole chip image.
    const auto first =
        wordAddress("--words FIRST", text.substr(0, dash), globalMemoryBytes - 2, error);
    if (!first) {
        return std::nullopt;
    }
    const auto last =
        wordAddress("--words LAST", text.substr(dash + 1), globalMemoryBytes - 2, error);
    if (!last) {
        return std::nullopt;
    }
    // FIRST equal to LAST is allowed and names one word.
    if (*last < *first) {
        error = "--words: LAST must not be below FIRST";
        return std::nullopt;
    }
    return std::make_pair(*first, *last);
}

std::optional<double> seconds(std::string_view text, std::string& error) {
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod must consume all the text and give a finite value in (0, 1e7]. So "1e3" is accepted,
    // while "5s", "" and "0" are refused.
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0 ||
        value > 1e7) {
        error = "--duration must be a number of seconds above 0, not \"" + copy + "\"";
        return std::nullopt;
    }
    return value;
}

// An operand that starts with a letter names a register (SCR, BCR.SA, scr.start=0).
bool isRegisterOperand(std::string_view text) {
    // Only the first character decides. "0x100" (digit first) is an address, and "SCR.start=0" is
    // a register operand even though it holds '='.
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) != 0;
}

// ADDR of read and write: an even address, or the name of a register (its address).
std::optional<uint16_t> addressOperand(const std::string& text, std::string& error) {
    if (isRegisterOperand(text)) {
        // A name unknown to findRegister but known to LookupRegister is the board's own word. Its
        // address comes straight from LookupRegister, without parseRegisterRef.
        if (findRegister(text) == nullptr) {
            if (const auto board = LookupRegister(text)) return board;
        }
        // Otherwise parseRegisterRef decides. For REG.FIELD only the register's address is kept.
        const auto ref = parseRegisterRef(text, error);
        if (!ref) {
            return std::nullopt;
        }
        return ref->reg->address;
    }
    // A numeric operand may be any even address up to highestWordAddress; requestAddress then asks
    // refusedAddress about what lies there.
    return wordAddress("ADDR", text, highestWordAddress, error);
}

// ADDR of a word request: an address, or a register's name, that the board
// takes for a read or (`write`) a write.
std::optional<uint16_t> requestAddress(const std::string& text, bool write, std::string& error) {
    const auto address = addressOperand(text, error);
    if (!address) {
        return std::nullopt;
    }
    // An empty string from refusedAddress means the address is accepted for this direction.
    if (const auto why = refusedAddress(*address, write); !why.empty()) {
        error = why;
        return std::nullopt;
    }
    return address;
}

// write REG VALUE, write REG.FIELD VALUE or write REG.FIELD=VALUE. A register
// that is read-only is refused here, before the board is touched.
std::optional<Command> namedWrite(const std::vector<std::string>& ops, bool force,
                                  std::string& error) {
    // ops[0] is the command name, so ops[1] is the target. `write` calls this only when ops[1]
    // starts with a letter, so ops[1] exists.
    std::string target = ops[1];
    std::optional<std::string> valueText;
    // REG.FIELD=VALUE carries its value in the same operand, so exactly two operands are allowed.
    // For example, "SCR.start=1" gives target "SCR.start" and valueText "1".
    if (const auto equals = target.find('='); equals != std::string::npos) {
        valueText = target.substr(equals + 1);
        target.resize(equals);
        if (ops.size() != 2) {
            error = "usage: pyl71 write REG.FIELD=VALUE";
            return std::nullopt;
        }
    } else if (ops.size() == 3) {
        valueText = ops[2];
    } else {
        error = "usage: pyl71 write REG VALUE | REG.FIELD=VALUE (one value for a named register)";
        return std::nullopt;
    }
    const auto ref = parseRegisterRef(target, error);
    if (!ref) {
        return std::nullopt;
    }
    // The value is checked against maxValue(*ref). The message prints that bound through
    // formatRegisterValue so it reads in the register's own notation.
    const auto value = parseNumber64(*valueText);
    if (!value || *value > maxValue(*ref)) {
        error = "the value of " + target + " must be a number from 0 to " +
                formatRegisterValue(*ref, maxValue(*ref)) + " (decimal, or hex with 0x), not \"" +
                *valueText + "\"";
        return std::nullopt;
    }
    NamedWriteCommand write{*ref, *value, force};
    // With --force, or for a register whose rule is gmmOnly, writeRefusal is not consulted and the
    // command is returned as built.
    if (!force && ref->reg->rule != pyl71regs::Rule::gmmOnly) {
        if (auto refusal = writeRefusal(*ref, false); !refusal.empty()) {
            error = refusal;
            return std::nullopt;
        }
    }
    return write;
}

bool hasExtension(const std::string& path, std::string_view extension) {
    // The path must be longer than the extension, so ".csv" alone is not a CSV file name.
    return path.size() > extension.size() && path.ends_with(extension);
}

std::string usage(std::string_view form) { return "usage: pyl71 " + std::string(form); }

// The values of the options that only some commands take.
bool takeCommandOption(const GivenOption& given, CommandArgs& args, std::string& error) {
    const std::string& name = given.spelled;
    // When the option carried no value, `text` is its spelled name, so the checks below see that
    // name.
    const std::string& text = given.value ? *given.value : name;
    switch (given.id) {
        case Opt::timestamp:
            if (text == "a") {
                args.timestamps = Timestamps::absolute;
            } else if (text == "d") {
                args.timestamps = Timestamps::delta;
            } else if (text == "z") {
                args.timestamps = Timestamps::zero;
            } else {
                error = name + " takes a (absolute), d (delta) or z (since the start), not \"" +
                        text + "\"";
                return false;
            }
            return true;
        case Opt::format:
            // The union of record's and save's formats passes here; each builder then narrows it
            // to its own.
            if (text != "vcd" && text != "csv" && text != "hex" && text != "srec" &&
                text != "bin") {
                error = "--format takes vcd or csv (record), hex, srec or bin (save), not \"" +
                        text + "\"";
                return false;
            }
            args.format = text;
            return true;
        // --trace is only checked here; parseCommandLine reads its value again from the scanned
        // options.
        case Opt::trace:
            if (text.empty()) {
                error = "--trace takes a file name, or - for standard error";
                return false;
            }
            return true;
        case Opt::interval:
            // numberIn keeps the value within minInterval..maxInterval and fills `error`
            // otherwise, leaving `interval` empty.
            args.interval = numberIn(name, text, minInterval, maxInterval, error);
            return args.interval.has_value();
        case Opt::output: args.output = text; return true;
        case Opt::duration:
            args.durationS = seconds(text, error);
            return args.durationS.has_value();
        case Opt::words: args.words = wordRange(text, error); return args.words.has_value();
        case Opt::areas: args.areas = text; return true;
        // Other options, such as the flags that builders test with args.has, need nothing stored
        // here.
        default: return true;
    }
}

}  // namespace

namespace builders {

Result help(const CommandArgs& args, std::string&) {
    // An optional second operand names the command whose help is wanted; otherwise the name is
    // empty.
    return HelpCommand{args.operands.size() > 1 ? args.operands[1] : ""};
}

// Reached only when options stand before its name.
Result exporter(const CommandArgs&, std::string& error) {
    error = "the exporter takes its options after its name: pyl71 exporter [OPTIONS]";
    return std::nullopt;
}

// Reached only when options stand before its name.
Result serve(const CommandArgs&, std::string& error) {
    error = "serve takes its options after its name: pyl71 serve [OPTIONS]";
    return std::nullopt;
}

Result list(const CommandArgs& args, std::string& error) {
    // Operands include the command name, so size 1 means list was given none.
    if (args.operands.size() != 1) {
        error = usage("list [--count] [--json]");
        return std::nullopt;
    }
    return ListCommand{args.has(Opt::count)};
}

Result read(const CommandArgs& args, std::string& error) {
    const auto& ops = args.operands;
    const size_t operandCount = ops.size() - 1;
    if (operandCount < 1 || operandCount > 2) {
        error = usage("read ADDR|REG|REG.FIELD [WORDS]");
        return std::nullopt;
    }
    // IDR is the board's word, not a register of the chip: read by its address.
    const bool boardWord = findRegister(ops[1]) == nullptr && LookupRegister(ops[1]).has_value();
    // A lone REG or REG.FIELD becomes a named read. A register name followed by WORDS falls
    // through and reads raw words at the register's address.
    if (operandCount == 1 && isRegisterOperand(ops[1]) && !boardWord) {
        const auto ref = parseRegisterRef(ops[1], error);
        return ref ? Result(NamedReadCommand{*ref}) : std::nullopt;
    }
    ReadCommand read;
    const auto address = requestAddress(ops[1], false, error);
    if (!address) {
        return std::nullopt;
    }
    read.address = *address;
    if (operandCount == 2) {
        // WORDS runs from 1 to maxWordsPerRequest. With 1 the block check is skipped, because
        // requestAddress already vetted that single address.
        const auto words = numberIn("WORDS", ops[2], 1, maxWordsPerRequest, error);
        if (!words) {
            return std::nullopt;
        }
        read.words = static_cast<uint16_t>(*words);
        if (read.words > 1 && !blockFits(read.address, read.words, error)) {
            return std::nullopt;
        }
    }
    return read;
}

Result write(const CommandArgs& args, std::string& error) {
    const auto& ops = args.operands;
    const size_t operandCount = ops.size() - 1;
    if (operandCount >= 1 && isRegisterOperand(ops[1])) {
        return namedWrite(ops, args.has(Opt::force), error);
    }
    // ADDR is followed by 1 to maxWordsPerRequest words. For example, "write 0x100 1 2" has
    // operandCount 3.
    if (operandCount < 2 || operandCount > maxWordsPerRequest + 1) {
        error = usage("write ADDR WORD... (1 to " + std::to_string(maxWordsPerRequest) + " words)");
        return std::nullopt;
    }
    WriteCommand write;
    write.verify = args.has(Opt::verify);
    const auto address = requestAddress(ops[1], true, error);
    if (!address) {
        return std::nullopt;
    }
    write.address = *address;
    for (size_t i = 2; i < ops.size(); ++i) {
        const auto word = numberIn("WORD", ops[i], 0, 0xFFFF, error);
        if (!word) {
            return std::nullopt;
        }
        write.words.push_back(static_cast<uint16_t>(*word));
    }
    if (write.words.size() > 1 && !blockFits(write.address, write.words.size(), error)) {
        return std::nullopt;
    }
    // The words follow the write rules of the registers they cover, as by name.
    write.force = args.has(Opt::force);
    // `a` is 32 bits so address + 2 * count cannot wrap at 0xFFFF. The loop visits every covered
    // even address and stops at the first read-only register, unless --force is set.
    for (uint32_t a = write.address; !write.force && a < write.address + 2 * write.words.size();
         a += 2) {
        const Register* reg = registerAt(a);
        if (reg != nullptr && reg->rule == pyl71regs::Rule::readOnly) {
            // The refusal wording is reused from a named write of the bare register with no field.
            error = hexAddress(a) + " is " + writeRefusal({reg, nullptr}, false);
            return std::nullopt;
        }
    }
    return write;
}

Result regs(const CommandArgs& args, std::string& error) {
    RegsCommand regs;
    regs.namesOnly = args.has(Opt::names);
    // With no operands, `registers` stays empty.
    for (size_t i = 1; i < args.operands.size(); ++i) {
        const auto ref = parseRegisterRef(args.operands[i], error);
        if (!ref) {
            return std::nullopt;
        }
        if (ref->field != nullptr) {
            error = "regs takes register names, not fields: " + args.operands[i];
            return std::nullopt;
        }
        regs.registers.push_back(ref->reg);
    }
    return regs;
}

Result save(const CommandArgs& args, std::string& error) {
    // save takes no operands and requires -o.
    if (args.operands.size() != 1 || !args.output) {
        error = usage(
            "save -o FILE.hex|FILE.srec|FILE.s19|FILE.bin|- [--format hex|srec|bin] "
            "[--areas gm,mail,hpb,regs,protect]");
        return std::nullopt;
    }
    const std::optional<std::string> formatName = args.format;
    if (formatName && *formatName != "hex" && *formatName != "srec" && *formatName != "bin") {
        error = "save: --format takes hex, srec or bin, not \"" + *formatName + "\"";
        return std::nullopt;
    }
    std::optional<ImageFormat> format;
    // Standard output has no file name to carry the format, so --format is required. "-." plus the
    // format's name goes through imageFormatOf, so --format srec picks the same format as a file
    // named "-.srec".
    if (*args.output == "-") {
        if (!formatName) {
            error = "save -o - (standard output) needs --format hex, srec or bin";
            return std::nullopt;
        }
        format = imageFormatOf("-." + *formatName);
    } else {
        format = imageFormatOf(*args.output);
        if (!format) {
            error =
                "save: the file name must end in .hex, .srec, .s19 or .bin (it chooses the format)";
            return std::nullopt;
        }
        // A --format given alongside a file name must agree with the format the extension chose.
        if (formatName && imageFormatOf("-." + *formatName) != format) {
            error =
                "save: --format " + *formatName + " does not match the file name " + *args.output;
            return std::nullopt;
        }
    }
    // --areas is checked against chipImageBytes here. When it is absent, SaveCommand gets an empty
    // string.
    if (args.areas && !areaSelection(*args.areas, chipImageBytes, error)) {
        return std::nullopt;
    }
    return SaveCommand{*args.output, *format, args.areas.value_or("")};
}

Result restore(const CommandArgs& args, std::string& error) {
    const auto& ops = args.operands;
    if (ops.size() != 2) {
        error = usage("restore FILE [--dry-run]");
        return std::nullopt;
    }
    // The extension alone names the format; restore does not look at --format.
    const auto format = imageFormatOf(ops[1]);
    if (!format) {
        error =
            "restore: the file name must end in .hex, .srec, .s19 or .bin (it names the format)";
        return std::nullopt;
    }
    return RestoreCommand{ops[1], *format, args.has(Opt::dryRun)};
}

Result diff(const CommandArgs& args, std::string& error) {
    const auto& ops = args.operands;
    // One image is compared with the board, and two images are compared with each other. Every
    // name must carry an image extension.
    if (ops.size() < 2 || ops.size() > 3) {
        error = usage("diff A [B] (B absent: the board)");
        return std::nullopt;
    }
    for (size_t i = 1; i < ops.size(); ++i) {
        if (!imageFormatOf(ops[i])) {
            error = "diff: " + ops[i] + " must end in .hex, .srec, .s19 or .bin";
            return std::nullopt;
        }
    }
    return DiffCommand{ops[1], ops.size() == 3 ? std::optional<std::string>(ops[2]) : std::nullopt};
}

Result dump(const CommandArgs& args, std::string& error) {
    const auto& ops = args.operands;
    const size_t operandCount = ops.size() - 1;
    if (operandCount > 2) {
        error = usage("dump [ADDR [COUNT]] [--all] [-v] [--json]");
        return std::nullopt;
    }
    DumpCommand dump;
    // --all counts only with no ADDR, but it turns on everyLine either way.
    dump.all = args.has(Opt::all) && operandCount == 0;
    dump.everyLine = args.has(Opt::everyLine) || args.has(Opt::all);
    if (operandCount >= 1) {
        const auto address = parseNumber(ops[1], 0xFFFFFFFFu);
        // Any byte address up to highestWordAddress + 1 passes here, odd ones included, since dump
        // counts bytes.
        if (!address || *address > highestWordAddress + 1u) {
            error = "ADDR must be an address from 0x0000 to " + hex0x(chipImageBytes - 1) +
                    ", not \"" + ops[1] + "\"";
            return std::nullopt;
        }
        // An address past the chip image is explained by refusedAddress for the even address at or
        // below it.
        if (*address >= chipImageBytes) {
            error = refusedAddress(static_cast<uint16_t>(*address & ~1u), false);
            return std::nullopt;
        }
        dump.address = static_cast<uint16_t>(*address);
        // Without COUNT the dump runs to the chip's end. `left` is chipImageBytes - address, so an
        // address 0x10 below the end dumps 0x10 bytes.
        const uint32_t left = chipImageBytes - *address;
        dump.count = static_cast<uint16_t>(left);
        if (operandCount == 2) {
            // COUNT is first bounded by the whole image and then by what is left from ADDR.
            const auto count = numberIn("COUNT", ops[2], 1, chipImageBytes, error);
            if (!count) {
                return std::nullopt;
            }
            if (*count > left) {
                error = std::to_string(*count) + " bytes from " + hex0x(*address) +
                        " go past the chip's " + std::to_string(chipImageBytes) + " bytes (" +
                        std::to_string(left) + " are left)";
                return std::nullopt;
            }
            dump.count = static_cast<uint16_t>(*count);
        }
    }
    return dump;
}

Result protect(const CommandArgs& args, std::string& error) {
    const auto& ops = args.operands;
    const size_t operandCount = ops.size() - 1;
    // This is computed before the dump branch and used only once read or write has been confirmed.
    const bool read = operandCount >= 1 && ops[1] == "read";
    if (operandCount >= 1 && ops[1] == "dump") {
        if (operandCount != 1) {
            error = usage("protect dump [--json]");
            return std::nullopt;
        }
        return ProtectDumpCommand{};
    }
    if (operandCount < 2 || (ops[1] != "read" && ops[1] != "write")) {
        error = usage(
            "protect read BLOCK | protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7 | protect dump");
        return std::nullopt;
    }
    // BLOCK is parsed before read and write split, so both share the range 0 to protectBlocks - 1.
    const auto block = numberIn("BLOCK", ops[2], 0, protectBlocks - 1, error);
    if (!block) {
        return std::nullopt;
    }
    if (read) {
        if (operandCount != 2) {
            error = usage("protect read BLOCK");
            return std::nullopt;
        }
        return ProtectReadCommand{static_cast<uint8_t>(*block)};
    }
    // The verb, BLOCK and eight bytes make ten operands after the command name.
    if (operandCount != 2 + 8) {
        error = usage("protect write BLOCK B0 B1 B2 B3 B4 B5 B6 B7 (eight bytes)");
        return std::nullopt;
    }
    ProtectWriteCommand write;
    write.block = static_cast<uint8_t>(*block);
    for (size_t i = 0; i < 8; ++i) {
        // Each byte's message names it B0..B7, so the failing byte is identified.
        const auto byte = numberIn("B" + std::to_string(i), ops[3 + i], 0, 0xFF, error);
        if (!byte) {
            return std::nullopt;
        }
        write.bytes[i] = static_cast<uint8_t>(*byte);
    }
    return write;
}

Result watch(const CommandArgs& args, std::string& error) {
    if (args.operands.size() != 1) {
        error = usage("watch [--interval N] [--words FIRST-LAST] [--timestamp a|d|z] [--json]");
        return std::nullopt;
    }
    WatchCommand watch;
    // Without --interval, `watch.interval` keeps the value WatchCommand is constructed with.
    if (args.interval) {
        watch.interval = static_cast<uint16_t>(*args.interval);
    }
    if (args.words) {
        watch.firstWord = args.words->first;
        watch.lastWord = args.words->second;
    }
    if (args.timestamps && args.has(Opt::json)) {
        error = "--timestamp stamps text lines; each --json line carries its \"time\" already";
        return std::nullopt;
    }
    // Timestamps::none applies when --timestamp was not given.
    watch.timestamps = args.timestamps.value_or(Timestamps::none);
    return watch;
}

Result record(const CommandArgs& args, std::string& error) {
    if (args.operands.size() != 1 || !args.output) {
        error = usage(
            "record -o FILE.vcd|FILE.csv|- [--format vcd|csv] [--interval N] [--duration S] "
            "[--words FIRST-LAST]");
        return std::nullopt;
    }
    RecordCommand record;
    record.output = *args.output;
    // record accepts only vcd and csv from takeCommandOption's wider --format list.
    if (args.format && *args.format != "vcd" && *args.format != "csv") {
        error = "record: --format takes vcd or csv, not \"" + *args.format + "\"";
        return std::nullopt;
    }
    if (record.output == "-") {
        if (!args.format) {
            error = "record -o - (standard output) needs --format vcd or --format csv";
            return std::nullopt;
        }
        // With -o - the format comes only from --format.
        record.csv = *args.format == "csv";
    } else {
        // Otherwise the extension decides: "run.csv" sets csv and "run.vcd" leaves it false. An
        // explicit --format must agree with it.
        if (!hasExtension(record.output, ".vcd") && !hasExtension(record.output, ".csv")) {
            error = "record: the file name must end in .vcd or .csv (it chooses the format)";
            return std::nullopt;
        }
        record.csv = hasExtension(record.output, ".csv");
        if (args.format && (*args.format == "csv") != record.csv) {
            error = "record: --format " + *args.format + " does not match the file name " +
                    record.output;
            return std::nullopt;
        }
    }
    if (args.interval) {
        record.interval = static_cast<uint16_t>(*args.interval);
    }
    // durationS stays empty without --duration.
    record.durationS = args.durationS;
    if (args.words) {
        record.firstWord = args.words->first;
        record.lastWord = args.words->second;
    }
    return record;
}

}  // namespace builders

namespace {}  // namespace

std::string refusedAddress(uint16_t address, bool write) {
    // Addresses from the end of the chip image up to, but not including, highestWordAddress hold
    // no memory. highestWordAddress itself is refused only for a write. Any other address gives
    // "", meaning it is accepted.
    if (address >= chipImageBytes && address < highestWordAddress) {
        return "no memory at " + hex0x(address) + " on this chip (its memory ends at " +
               hex0x(chipImageBytes - 1) + "; " + hex0x(highestWordAddress) +
               " is the identification register)";
    }
    if (write && address == highestWordAddress) {
        return hex0x(address) + " is read-only (the board's identification register)";
    }
    return {};
}

// The outcome's invocation is set only on success. Every early return leaves it empty with `error`
// filled, because `made` is moved in only at the end.
ParseOutcome parseCommandLine(std::span<const std::string> args) {
    ParseOutcome outcome;
    std::string& error = outcome.error;
    // When exporter or serve is the first argument, every later argument is handed to the command
    // unscanned, so options after that name never meet this parser.
    if (!args.empty() && args[0] == "exporter") {
        // The exporter reads its own options (with the same grammar).
        outcome.invocation.emplace();
        outcome.invocation->command = ExporterCommand{{args.begin() + 1, args.end()}};
        return outcome;
    }
    if (!args.empty() && args[0] == "serve") {
        outcome.invocation.emplace();
        outcome.invocation->command = ServeCommand{{args.begin() + 1, args.end()}};
        return outcome;
    }
    CommandArgs parsed;
    if (!scanOptions(args, parsed.scanned, error)) {
        return outcome;
    }
    parsed.operands = parsed.scanned.operands;
    Invocation made;
    for (const auto& given : parsed.scanned.options) {
        bool taken = false;
        // takeBoardOption fills parsed.boards and sets `taken` when the option is one of its own.
        // Other options go to --timeout handling or to takeCommandOption.
        if (!takeBoardOption(given, parsed.boards, taken, error)) {
            return outcome;
        }
        if (given.id == Opt::timeout) {
            // --timeout belongs to the Invocation, not to CommandArgs.
            made.timeoutMs = timeoutValue(given, error);
            if (!made.timeoutMs) {
                return outcome;
            }
        } else if (!taken && !takeCommandOption(given, parsed, error)) {
            return outcome;
        }
    }
    const BoardChoice& boards = parsed.boards;
    // Each way of naming a board counts once however often it repeats. Two --board options count
    // 1, while --board plus --serial counts 2 and is refused.
    const int named = (boards.boards.empty() ? 0 : 1) + (boards.ports.empty() ? 0 : 1) +
                      (boards.serial ? 1 : 0) + (boards.usbPath ? 1 : 0);
    if (named > 1) {
        error = !boards.boards.empty() && !boards.ports.empty()
                    ? "--board and --port name the board twice: give one of them"
                    : "--board, --port, --serial and --usb-path each name the board: give one of "
                      "them";
        return outcome;
    }
    made.boards = boards.boards;
    if (!boards.boards.empty()) {
        // Repeated --board keeps the whole list in `boards`, and `board` is the first of them.
        made.board = boards.boards.front();
    }
    if (!boards.ports.empty()) {
        // When several --port options are given, the last one wins.
        made.port = boards.ports.back();
    }
    made.serial = boards.serial;
    made.usbPath = boards.usbPath;
    // A later --trace replaces an earlier one.
    for (const auto& given : parsed.scanned.options) {
        if (given.id == Opt::trace) {
            made.trace = given.value;
        }
    }
    made.json = parsed.has(Opt::json);
    const CommandSpec* entry = findCommand(parsed.operands);
    // --help takes precedence over --version and over any operand error. For example, "pyl71
    // --help read 5 6 7" gives help for read without checking its operands.
    if (parsed.has(Opt::help)) {
        made.command = HelpCommand{entry != nullptr ? entry->name : ""};
    } else if (parsed.has(Opt::version)) {
        made.command = VersionCommand{};
    } else if (parsed.operands.empty()) {
        error = "no command given";
        return outcome;
    } else if (entry == nullptr) {
        error = "unknown command \"" + parsed.operands[0] + "\"";
        return outcome;
    } else if (!entry->ownOptions && !refuseOptions(parsed, *entry, error)) {
        return outcome;
    } else if (auto command = entry->build(parsed, error)) {
        made.command = std::move(*command);
    } else {
        return outcome;
    }
    outcome.invocation = std::move(made);
    return outcome;
}

}  // namespace pyl71cli

namespace pyl71cli {

// PYL71_VERSION is joined to the surrounding literals at compile time, so it must expand to a
// string literal.
std::string versionText() { return "pyl71 " PYL71_VERSION "\n"; }

}  // namespace pyl71cli
