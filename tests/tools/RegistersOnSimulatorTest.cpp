// Registers by name against a simulated board: pyl71 regs decodes what the
// board holds, named reads equal address reads, a field write changes that
// field only, and writes the rules refuse send nothing.
#include <pyl71registers.h>
#include <pyl71sim/SimBoard.h>

#include "support/ChildProcess.h"
#include "support/ReadOnlyRegisters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>

namespace {

// The two request codes that writes() adds up, so a check of "nothing sent" covers both word
// writes and data-block writes.
constexpr uint8_t kWriteWord = 0x11;
constexpr uint8_t kWriteData = 0x22;

// Puts the tool's path in front of the arguments, so callers pass only the subcommand and its
// operands. The child's exit status and its output and error text come back in the result.
pyl71test::ChildResult pyl71(std::vector<std::string> args) {
    args.insert(args.begin(), PYL71_PATH);
    return pyl71test::runChild(args);
}

// Gives "0x" followed by at least `digits` uppercase hex digits, padded with zeros; for example,
// hex(0x356, 4) gives "0x0356". A wider value is never cut short. Twenty-four characters leave
// room for "0x", sixteen digits and the terminator.
std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Each test gets a fresh simulated board attached to a fake host, with known bytes in the register
// areas, so every register's value can be worked out from held().
class RegistersOnSimulatedBoard : public ::testing::Test {
protected:
    void SetUp() override {
        host.addBoard(board);
        host.setEnvironment();
        // A different value in every byte of the register areas.
        for (unsigned a = PYL71_REG64_FIRST; a <= PYL71_REG16_LAST; ++a) {
            // Each byte is a*7+3 kept to its low eight bits. For example, address 0x320 gives
            // 5603, which becomes 0xE3. This makes the fields of different registers hold
            // different values, so a mix-up between registers shows.
            board.setByte(static_cast<uint16_t>(a), static_cast<uint8_t>(a * 7 + 3));
        }
    }

    // Assembles the register's value with the lowest address as the least significant byte. The
    // loop goes from the top byte down and shifts left by 8 before each new byte; for example,
    // 0x34 at the address and 0x12 after it give 0x1234. `i-- > 0` visits bytes()-1 down to 0
    // without the unsigned counter wrapping around.
    uint64_t held(const pyl71regs::Register& reg) const {
        uint64_t value = 0;
        for (unsigned i = reg.bytes(); i-- > 0;) {
            value = value << 8 | board.byte(static_cast<uint16_t>(reg.address + i));
        }
        return value;
    }

    // Counts requests since the last clearRequests(). A refused write must leave this at 0.
    size_t writes() const {
        return board.countRequests(kWriteWord) + board.countRequests(kWriteData);
    }

    pyl71sim::SimBoard board;
    pyl71sim::FakeHost host;
};

TEST_F(RegistersOnSimulatedBoard, RegsAndNamedReadsShowWhatTheBoardHolds) {
    const auto json = pyl71({"regs", "--json"});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    const auto text = pyl71({"regs"});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    // The description's own read-only registers, collected here and compared with the test's list
    // at the end.
    std::set<std::string_view> readOnly;
    for (const auto& reg : pyl71regs::registers) {
        const uint64_t value = held(reg);
        const std::string name = reg.name;
        // The JSON "access" value is taken from the test's list rather than from reg.access. This
        // way the tool's output is checked against an independent source.
        const bool listedReadOnly = pyl71test::kReadOnlyRegisters.count(reg.name) != 0;
        if (reg.access == pyl71regs::Access::readOnly) readOnly.insert(reg.name);
        // The start of the register's JSON object, up to and including the value. The fields must
        // appear after it.
        const std::string head =
            "{\"name\":\"" + name + "\",\"address\":" + std::to_string(reg.address) +
            ",\"width\":" + std::to_string(reg.width) + ",\"access\":\"" +
            (listedReadOnly ? "ro" : "rw") + "\",\"value\":" + std::to_string(value) + ",";
        EXPECT_NE(json.out.find(head), std::string::npos) << head;
        for (const auto& field : reg.fields) {
            // Fields whose bits are not known are absent from the output, so there is nothing to
            // look for.
            if (!field.placed()) {
                continue;
            }
            // The field value is (value & mask) >> lo. For example, BCR holding 0x01C5 with BPS on
            // bits 7:6 (mask 0xC0) gives 0xC0 >> 6 = 3.
            const std::string decoded =
                "{\"name\":\"" + std::string(field.name) + "\",\"bits\":[" +
                std::to_string(field.hi) + "," + std::to_string(field.lo) +
                "],\"value\":" + std::to_string((value & field.mask()) >> field.lo);
            EXPECT_NE(json.out.find(head), std::string::npos) << name;
            // The search starts at this register's object, so a matching field printed by an
            // earlier register cannot satisfy the check.
            EXPECT_NE(json.out.find(decoded, json.out.find(head)), std::string::npos)
                << name << ": " << decoded;
        }
        // A 16-bit register gets 4 digits and a 64-bit one gets 16. The same string is the
        // expected output of a named read.
        const std::string digits = hex(value, static_cast<int>(reg.width / 4));
        EXPECT_NE(text.out.find(name + " @ " + hex(reg.address, 4) + ": " + digits),
                  std::string::npos)
            << name;

        // Named and address reads agree; names are case-insensitive.
        std::string lower = name;
        for (char& c : lower) {
            // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const auto named = pyl71({"read", lower});
        EXPECT_EQ(named.exitStatus, 0) << name << ": " << named.err;
        EXPECT_EQ(named.out, digits + "\n") << name;
        // 64-bit registers are checked only through their named read.
        if (reg.width == 16) {
            EXPECT_EQ(pyl71({"read", hex(reg.address, 4)}).out, named.out) << name;
        }
    }
    // Set equality: the registers the description marks read-only are exactly those in the test's
    // list, with none added and none missing.
    EXPECT_EQ(readOnly, pyl71test::kReadOnlyRegisters);
}

TEST_F(RegistersOnSimulatedBoard, AFieldWriteChangesThatFieldAndNothingElse) {
    // Every other SCR bit is 0 here. GMM is set so that BCR's fields accept writes.
    board.setWord(PYL71_SCR, PYL71_SCR_GMM);  // BCR is written only in GMM
    for (const auto& reg : pyl71regs::registers) {
        if (pyl71test::kReadOnlyRegisters.count(reg.name) != 0) {
            continue;
        }
        for (const auto& field : reg.fields) {
            // Read-only registers and fields are left out. SCR.GMM is left out too: flipping it
            // would clear GMM and cause a refusal for any BCR field tested after it.
            if (!field.placed() || std::string_view(field.access) == "R" ||
                (reg.address == PYL71_SCR && field.mask() == PYL71_SCR_GMM)) {
                continue;
            }
            // The whole memory is copied before the write, so that bytes outside the register can
            // be compared afterwards.
            const auto image = board.memory();
            const uint64_t before = held(reg);
            // The field's value turned over: every bit of it changes.
            const uint64_t wanted =
                ~((before & field.mask()) >> field.lo) & (field.mask() >> field.lo);
            const std::string target = std::string(reg.name) + "." + field.name;
            const auto result = pyl71({"write", target + "=" + std::to_string(wanted)});
            ASSERT_EQ(result.exitStatus, 0) << target << ": " << result.err;
            // The other bits of the register are kept, and the field is replaced by the wanted
            // value at its position.
            EXPECT_EQ(held(reg), (before & ~field.mask()) | (wanted << field.lo)) << target;
            // The register's own bytes are copied back from the earlier image, so the equality
            // below covers only the bytes outside it.
            auto after = board.memory();
            for (unsigned i = 0; i < reg.bytes(); ++i) {
                after[reg.address + i] = image[reg.address + i];
            }
            EXPECT_TRUE(after == image) << target << " changed bytes outside its register";
        }
    }
    // A whole 64-bit register at once.
    ASSERT_EQ(pyl71({"write", "LGR", "0x0123456789ABCDEF"}).exitStatus, 0);
    EXPECT_EQ(pyl71({"read", "LGR"}).out, "0x0123456789ABCDEF\n");
    // The least significant byte, 0xEF, is expected at the lowest address, 0x320.
    EXPECT_EQ(board.byte(0x320), 0xEF);
}

TEST_F(RegistersOnSimulatedBoard, RefusedWritesSendNothingUnlessForced) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // One case for each register whose write rule is readOnly, each expecting the read-only
    // message.
    std::vector<Case> cases;
    for (const auto& reg : pyl71regs::registers) {
        if (reg.rule == pyl71regs::Rule::readOnly) {
            cases.push_back({{"write", reg.name, "0"}, "a read-only register"});
        }
    }
    // Clearing SCR clears GMM, so both BCR writes below fall under the GMM rule.
    board.setWord(PYL71_SCR, 0);
    cases.push_back({{"write", "BCR", "0x01C0"}, "BCR is written only while SCR.GMM is set"});
    cases.push_back({{"write", "BCR.SA=3"}, "SCR.GMM is 0 now"});
    for (const auto& c : cases) {
        // For each case, the request counts are cleared and memory is copied before the tool runs.
        // A refusal must exit with 2, give the message, send no write request and leave every byte
        // unchanged.
        board.clearRequests();
        const auto image = board.memory();
        const auto result = pyl71(c.args);
        EXPECT_EQ(result.exitStatus, 2) << c.args[1];
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args[1] << ": " << result.err;
        EXPECT_EQ(writes(), 0u) << c.args[1];
        EXPECT_TRUE(board.memory() == image) << c.args[1];
    }
    // The counts are cleared so the forced write is counted alone: exactly one request, and BCR
    // holds the value.
    board.clearRequests();
    const auto forced = pyl71({"write", "BCR", "0x01C0", "--force"});
    EXPECT_EQ(forced.exitStatus, 0) << forced.err;
    EXPECT_EQ(board.word(PYL71_BCR), 0x01C0);
    EXPECT_EQ(writes(), 1u);
}

}  // namespace
