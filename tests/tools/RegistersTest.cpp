// The register description as the tool uses it: its agreement with the chip's
// header, decoding, field changes, names and the write rules. No board.
#include "CommandLine.h"
#include "Registers.h"

#include <pyl71chip.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace pyl71cli;

namespace {

// On a failed lookup, the failure is recorded and the first register in the description is
// returned. Callers can then keep dereferencing, while the test still fails.
const Register& reg(const char* name) {
    const Register* found = findRegister(name);
    EXPECT_NE(found, nullptr) << name;
    return found != nullptr ? *found : pyl71regs::registers[0];
}

uint64_t maskOf(const char* regName, const char* fieldName) {
    const Field* field = findField(reg(regName), fieldName);
    EXPECT_NE(field, nullptr) << regName << "." << fieldName;
    return field != nullptr ? field->mask() : 0;
}

}  // namespace

// The address of each named register must equal the chip header's constant. Several field masks
// and shifts must also match the header.
TEST(RegisterDescription, AgreesWithTheChipHeader) {
    struct Case {
        const char* name;
        unsigned address;
    };
    const Case addresses[] = {{"MFR", PYL71_MFR},     {"MSLR", PYL71_MSLR},   {"MESR", PYL71_MESR},
                              {"MR0CR", PYL71_MR0CR}, {"MR1CR", PYL71_MR1CR}, {"CCTR", PYL71_CCTR},
                              {"BCR", PYL71_BCR},     {"SCR", PYL71_SCR}};
    for (const auto& c : addresses) {
        EXPECT_EQ(reg(c.name).address, c.address) << c.name;
    }
    // MFR's size in bytes must equal the header's byte count.
    EXPECT_EQ(reg("MFR").bytes(), unsigned{PYL71_MFR_BYTES});
    EXPECT_EQ(maskOf("BCR", "SA"), uint64_t{PYL71_BCR_STATION_MASK});
    EXPECT_EQ(maskOf("BCR", "BPS"), uint64_t{PYL71_BCR_SPEED_MASK});
    EXPECT_EQ(findField(reg("BCR"), "BPS")->lo, PYL71_BCR_SPEED_SHIFT);
    EXPECT_EQ(maskOf("BCR", "OWN"), uint64_t{PYL71_BCR_WIDTH_MASK});
    EXPECT_EQ(findField(reg("BCR"), "OWN")->lo, PYL71_BCR_WIDTH_SHIFT);
    EXPECT_EQ(maskOf("SCR", "START"), uint64_t{PYL71_SCR_START});
    EXPECT_EQ(maskOf("SCR", "GMM"), uint64_t{PYL71_SCR_GMM});
    // In MR0CR, ST7 and ST6 together make the "all arrived" mask. In MR1CR, ST7 alone makes the
    // "arrived" mask.
    EXPECT_EQ(maskOf("MR0CR", "ST7") | maskOf("MR0CR", "ST6"), uint64_t{PYL71_MRCR_ARRIVED_ALL});
    EXPECT_EQ(maskOf("MR1CR", "ST7"), uint64_t{PYL71_MRCR_ARRIVED});

    struct AreaCase {
        const char* name;
        unsigned first, last;
    };
    const AreaCase areas[] = {
        {"global memory", PYL71_GM_FIRST, PYL71_GM_LAST},
        {"mail send buffer", PYL71_MAIL_SEND_FIRST, PYL71_MAIL_SEND_LAST},
        {"64-bit registers", PYL71_REG64_FIRST, PYL71_REG64_LAST},
        {"16-bit registers", PYL71_REG16_FIRST, PYL71_REG16_LAST},
        {"hazard protection buffer", PYL71_HPB_FIRST, PYL71_HPB_LAST},
        {"mail receive buffer 0", PYL71_MAIL_RECV0_FIRST, PYL71_MAIL_RECV0_LAST},
        {"mail receive buffer 1", PYL71_MAIL_RECV1_FIRST, PYL71_MAIL_RECV1_LAST},
    };
    // This is an ASSERT because the loop below indexes both arrays. It stops the test if their
    // counts differ. The areas are compared in order, by name and by bounds.
    ASSERT_EQ(std::size(pyl71regs::areas), std::size(areas));
    for (size_t i = 0; i < std::size(areas); ++i) {
        EXPECT_STREQ(pyl71regs::areas[i].name, areas[i].name);
        EXPECT_EQ(pyl71regs::areas[i].first, areas[i].first) << areas[i].name;
        EXPECT_EQ(pyl71regs::areas[i].last, areas[i].last) << areas[i].name;
    }
}

TEST(RegisterDescription, RegistersFillTheirAreasWithoutGapsOrOverlaps) {
    // Each byte of the two register areas belongs to exactly one register.
    std::vector<int> owner(PYL71_REG16_LAST + 1, 0);
    for (const Register& r : pyl71regs::registers) {
        // 16-bit registers sit on even addresses. All others sit on multiples of 8.
        EXPECT_EQ(r.address % (r.width == 16 ? 2 : 8), 0) << r.name;
        for (unsigned b = 0; b < r.bytes(); ++b) {
            ++owner.at(r.address + b);
        }
        // 16-bit registers must lie at or above the 16-bit area's first address. All others must
        // lie below it.
        EXPECT_EQ(r.width == 16 ? r.address >= PYL71_REG16_FIRST : r.address < PYL71_REG16_FIRST,
                  true)
            << r.name;
    }
    for (unsigned a = PYL71_REG64_FIRST; a <= PYL71_REG16_LAST; ++a) {
        // A count of 0 marks a gap, and 2 or more marks an overlap.
        EXPECT_EQ(owner[a], 1) << "byte " << a;
    }
}

TEST(RegisterDecoding, FieldsComeOutAndGoBackWithoutTouchingTheRest) {
    struct Case {
        const char* reg;
        const char* field;
        uint64_t value, fieldValue, replacement, result;
    };
    // Worked example for BCR.BPS: 0x01C5 has bits 7:6 = 11, so the field value is 3. Putting 1
    // there gives bits 01, which makes 0xC5 into 0x45, so the result is 0x0145. For BCR.OWN, bits
    // 13:8 of 0x20C0 give 0x20, and putting 0x01 there gives 0x01C0. MFR.M covers all 64 bits, so
    // the replacement is the whole result.
    const Case cases[] = {
        {"BCR", "SA", 0x01C5, 0x05, 0x3F, 0x01FF},
        {"BCR", "BPS", 0x01C5, 3, 1, 0x0145},
        {"BCR", "OWN", 0x20C0, 0x20, 0x01, 0x01C0},
        {"SCR", "START", 0x8100, 1, 0, 0x8000},
        {"SCR", "GMM", 0x8100, 1, 0, 0x0100},
        {"MFR", "M", 0x8000000000000001, 0x8000000000000001, 0x10, 0x10},
    };
    for (const auto& c : cases) {
        const Field* field = findField(reg(c.reg), c.field);
        ASSERT_NE(field, nullptr) << c.reg << "." << c.field;
        EXPECT_EQ(fieldValue(*field, c.value), c.fieldValue) << c.reg << "." << c.field;
        EXPECT_EQ(withField(*field, c.value, c.replacement), c.result) << c.reg << "." << c.field;
    }
    // Bytes in chip order, the least significant at the lowest address.
    const uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // A 64-bit register reads all eight bytes, with the first one lowest. A 16-bit register uses
    // only the first two, giving 0x2301.
    EXPECT_EQ(registerValue(reg("MFR"), bytes), 0xEFCDAB8967452301u);
    EXPECT_EQ(registerValue(reg("SCR"), bytes), 0x2301u);
    // The digit count follows the register's width: 16 for 64-bit and 4 for 16-bit. The null field
    // pointer means the whole register is meant.
    EXPECT_EQ(formatRegisterValue({&reg("MFR"), nullptr}, 0x10), "0x0000000000000010");
    EXPECT_EQ(formatRegisterValue({&reg("SCR"), nullptr}, 0x10), "0x0010");
}

TEST(RegisterDecoding, DecodedTextAndJsonNameEveryKnownField) {
    // Fields are listed from the highest bit down. A one-bit field shows its value in decimal, and
    // a wider field shows it in hex. BPS also names its value: bits 7:6 of 0xC5 are 3, which is
    // "12 Mbps".
    EXPECT_EQ(formatDecoded(reg("BCR"), 0x01C5),
              "BCR @ 0x0356: 0x01C5  (16 bit, read/write, reset 0x01C0, written only in GMM)\n"
              "\tLONG[15]=0: long-frame select\n"
              "\tOWN[13:8]=0x01: own-area width in 8-byte blocks (MyOwn)\n"
              "\tBPS[7:6]=0x3 (12 Mbps): speed: 3 = 12 Mbps, 2 = 6 Mbps, 1 = 3 Mbps, 0 = EXC/4\n"
              "\tSA[5:0]=0x05: station address (MySA): block SA of the GM\n");
    // Fields whose bits are not known are left out; 64-bit values are whole.
    EXPECT_EQ(jsonDecoded(reg("SCR"), 0x0100),
              "{\"name\":\"SCR\",\"address\":870,\"width\":16,\"access\":\"rw\",\"value\":256,"
              "\"hex\":\"0x0100\",\"fields\":[{\"name\":\"GMM\",\"bits\":[15,15],\"value\":0,"
              "\"meaning\":\"global memory monitor; BCR is written only while it is set\","
              "\"value_name\":\"normal\"},{\"name\":\"START\",\"bits\":[8,8],\"value\":1,"
              "\"meaning\":\"1 starts the network, 0 stops it\",\"value_name\":\"started\"}]}");
    // Past 2^53 a reader of doubles (jq) would round the number: it is a hex string.
    EXPECT_NE(jsonDecoded(reg("MFR"), 0xFFFFFFFFFFFFFFFFu).find("\"value\":\"0xFFFFFFFFFFFFFFFF\""),
              std::string::npos);
}

TEST(RegisterNames, AreFoundWhateverTheCaseAndUnknownOnesGetNearNames) {
    struct Case {
        const char* text;
        const char* reg;    // nullptr: refused
        const char* field;  // nullptr: the whole register
        const char* error;  // part of the message when refused
    };
    // A mistyped name is refused with suggestions of near names. A prefix shared by two registers
    // lists both. A name with no near name points to the regs list. A field that is named but has
    // unknown bits is refused as well.
    const Case cases[] = {
        {"SCR", "SCR", nullptr, ""},
        {"scr.start", "SCR", "START", ""},
        {"Bcr.Sa", "BCR", "SA", ""},
        {"SRC", nullptr, nullptr, "unknown register \"SRC\"; near names: SCR"},
        {"SCR.STRAT", nullptr, nullptr, "unknown field \"SCR.STRAT\"; near names: SCR.START"},
        {"INT0", nullptr, nullptr, "near names: INT0CR INT0SR"},
        {"XYZZY", nullptr, nullptr, "pyl71 regs lists the registers"},
        {"SCR.RUN", nullptr, nullptr, "the bits of this field are not known"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto ref = parseRegisterRef(c.text, error);
        if (c.reg == nullptr) {
            EXPECT_FALSE(ref) << c.text;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
            continue;
        }
        ASSERT_TRUE(ref) << c.text << ": " << error;
        EXPECT_STREQ(ref->reg->name, c.reg);
        // EXPECT_STREQ treats two null pointers as equal. So a whole-register case passes only
        // when no field was returned.
        EXPECT_STREQ(ref->field != nullptr ? ref->field->name : nullptr, c.field);
    }
    // The lookup ignores case and gives the register's address and width. An unknown name gives an
    // empty result.
    EXPECT_EQ(registerPlace("mfr")->address, PYL71_MFR);
    EXPECT_EQ(registerPlace("mfr")->width, 64u);
    EXPECT_FALSE(registerPlace("nope"));
}

TEST(RegisterCommandLine, NamesStandForAddressesAndWritesFollowTheRules) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // "" when accepted
    };
    // --force lets a read-only register be written. Without it, the refusal mentions --force, and
    // this holds for names and raw addresses alike. Range limits follow the width: a one-bit field
    // accepts up to 0x1, and a 16-bit register up to 0xFFFF. "NAME.FIELD=V" and "NAME.FIELD V" are
    // both accepted. regs takes only register names.
    const Case cases[] = {
        {{"read", "MFR"}, ""},
        {{"read", "scr.gmm"}, ""},
        {{"write", "BCR", "0x01C0"}, ""},
        {{"write", "SCR.START=0"}, ""},
        {{"write", "SCR.START", "1"}, ""},
        {{"write", "LGR", "0xFFFFFFFFFFFFFFFF"}, ""},
        {{"write", "MFR", "0", "--force"}, ""},
        {{"regs", "scr", "MFR", "--json"}, ""},
        {{"write", "MFR", "0"}, "MFR: a read-only register"},
        {{"write", "FSR", "1"}, "--force writes it anyway"},
        {{"write", "MR0CR.ST7=1"}, "read-only field"},
        {{"write", "SCR.START=2"}, "must be a number from 0 to 0x1"},
        {{"write", "SCR", "0x10000"}, "from 0 to 0xFFFF"},
        {{"write", "SCR", "1", "2"}, "one value for a named register"},
        {{"write", "0x366", "1", "--force"}, ""},
        {{"write", "0x354", "1"}, "--force writes it anyway"},
        {{"regs", "SCR.START"}, "register names, not fields"},
        {{"regs", "SRC"}, "near names: SCR"},
    };
    for (const auto& c : cases) {
        const auto outcome = parseCommandLine(c.args);
        // An empty expected message means the command line must be accepted.
        if (*c.error == '\0') {
            EXPECT_TRUE(outcome.invocation)
                << c.args[0] << " " << c.args[1] << ": " << outcome.error;
        } else {
            EXPECT_FALSE(outcome.invocation) << c.args[0] << " " << c.args[1];
            EXPECT_NE(outcome.error.find(c.error), std::string::npos)
                << c.args[0] << " " << c.args[1] << ": " << outcome.error;
        }
    }
    // A register name as ADDR of a block read: its address.
    const auto outcome = parseCommandLine(std::vector<std::string>{"read", "RHCR0", "4"});
    ASSERT_TRUE(outcome.invocation) << outcome.error;
    EXPECT_EQ(std::get<ReadCommand>(outcome.invocation->command).address, 0x338);
    // The name ignores case, and the value after '=' becomes the write's value.
    const auto field = parseCommandLine(std::vector<std::string>{"write", "bcr.bps=2"});
    ASSERT_TRUE(field.invocation) << field.error;
    const auto& write = std::get<NamedWriteCommand>(field.invocation->command);
    EXPECT_STREQ(write.ref.field->name, "BPS");
    EXPECT_EQ(write.value, 2u);
}

TEST(RegisterNames, CompletionListHasEveryRegisterAndPlacedField) {
    const std::string names = registerNames();
    std::set<std::string> lines;
    // Splits the list at each newline. Text after the last newline is not taken.
    for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.insert(names.substr(at, end - at));
    }
    for (const Register& r : pyl71regs::registers) {
        EXPECT_TRUE(lines.count(r.name)) << r.name;
    }
    EXPECT_TRUE(lines.count("BCR.SA"));
    // A field whose bits are not known is left out of the completion list.
    EXPECT_FALSE(lines.count("SCR.RUN"));
}
