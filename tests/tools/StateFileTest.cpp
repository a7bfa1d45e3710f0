// Memory image files and the chip's state: writing and reading Intel HEX,
// S-record and binary, the refusals, the order of a restore and the diff.
#include "ImageFile.h"
#include "StateFile.h"

#include <pyl71chip.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pyl71cli;

namespace {

// Bytes at 0x00-0x12 (odd end), at 0x3FF (one byte) and the whole of BCR.
MemoryImage sample() {
    // A fresh MemoryImage holds no bytes, so only the addresses set here are present; the tests
    // can then check that absent bytes stay absent through a write and a read.
    MemoryImage image;
    // Each byte is its address times 3 plus 1, so 0x00 holds 0x01 and 0x12 holds 0x37; 0x13 is the
    // first gap.
    for (uint32_t a = 0; a <= 0x12; ++a) image.set(a, static_cast<uint8_t>(a * 3 + 1));
    image.set(0x3FF, 0xA5);
    // Both bytes of BCR are set, the lower address first; the diff test reads them back as the
    // value 0x01C5.
    image.set(PYL71_BCR, 0xC5);
    image.set(PYL71_BCR + 1, 0x01);
    return image;
}

// Two images match only when the same addresses are present and each present byte is equal; the
// loop covers 0x000-0x7FF, so bytes above that are not compared.
bool sameBytes(const MemoryImage& a, const MemoryImage& b) {
    for (uint32_t i = 0; i < 0x800; ++i) {
        if (a.has(i) != b.has(i) || (a.has(i) && a.at(i) != b.at(i))) return false;
    }
    return true;
}

}  // namespace

// Bytes beyond 0xFFFF (the protection blocks' area): an extended linear address
// record before them in Intel HEX, S2 records in an S-record file; read back alike.
TEST(ImageFile, BytesAboveSixtyFourKilobytesReadBack) {
    // The image is given stateBytes as its extent, so that addresses from protectBase up can be
    // set and read back against that same limit.
    MemoryImage image(stateBytes);
    image.set(0x7FF, 0x11);
    // Each byte holds the low 8 bits of its address, so a shifted or dropped record shows up as a
    // wrong value.
    for (uint32_t a = protectBase; a < protectBase + 20; ++a) image.set(a, static_cast<uint8_t>(a));
    for (const auto format : {ImageFormat::intelHex, ImageFormat::srecord}) {
        const std::string text = writeImage(image, format, "");
        std::string error;
        const auto back = readImage(text, format, stateBytes, error);
        ASSERT_TRUE(back) << error << text;
        // Presence is compared at every address up to stateBytes, so a reader that invents bytes
        // in a gap fails here, as does one that loses them.
        for (uint32_t a = 0; a < stateBytes; ++a) {
            ASSERT_EQ(back->has(a), image.has(a)) << a << text;
            if (image.has(a)) {
                ASSERT_EQ(back->at(a), image.at(a)) << a << text;
            }
        }
    }
    // The extended linear address record sets the upper 16 address bits to 0x0001, so the full
    // 16-byte data record after it, at offset 0, lands at 0x10000.
    EXPECT_NE(writeImage(image, ImageFormat::intelHex, "").find(":020000040001F9\n:10000000"),
              std::string::npos);
    // An S2 record carries a 3-byte address, here 0x010000, which the 2-byte address of an S1
    // record could not reach.
    EXPECT_NE(writeImage(image, ImageFormat::srecord, "").find("\nS214010000"), std::string::npos);
}

TEST(ImageFile, EachFormatReadsBackWhatItWrote) {
    const MemoryImage image = sample();
    for (const auto format : {ImageFormat::intelHex, ImageFormat::srecord}) {
        const std::string text = writeImage(image, format, "pyl71 test");
        std::string error;
        const auto back = readImage(text, format, 0x800, error);
        ASSERT_TRUE(back) << error;
        EXPECT_TRUE(sameBytes(*back, image)) << text;
        if (format == ImageFormat::srecord) {
            // Only S-record keeps the header text, as Intel HEX has no header record, so the check
            // is made for srecord alone.
            EXPECT_EQ(back->header, "pyl71 test");
        }
    }
    // Intel HEX: 16 bytes a record, checksums, the end record; S-record alike
    // with the header, the count record and the end record.
    const std::string hex = writeImage(image, ImageFormat::intelHex, "");
    // The first record holds the 16 bytes from 0 (0x01, 0x04, 0x07 and so on, each a*3+1),
    // followed by its checksum.
    EXPECT_TRUE(hex.starts_with(":100000000104070A0D101316191C1F2225282B2E78\n")) << hex;
    // The lone byte at 0x3FF gets a one-byte record, and the end-of-file record closes the file.
    EXPECT_TRUE(hex.ends_with(":0103FF00A558\n:00000001FF\n")) << hex;
    const std::string srec = writeImage(image, ImageFormat::srecord, "HDR");
    EXPECT_TRUE(srec.starts_with("S0060000484452")) << srec;
    // The count record says 4: two records for the 19 bytes from 0 (16, then 3), one for BCR's
    // pair and one for 0x3FF; S9 then ends the file with start address 0.
    EXPECT_TRUE(srec.ends_with("S5030004F8\nS9030000FC\n")) << srec;
    // Binary: every byte from 0 to the last, the absent ones as 0.
    const std::string bin = writeImage(image, ImageFormat::binary, "");
    // The binary runs from 0 to the last present byte, 0x3FF, so it is 0x400 bytes long.
    ASSERT_EQ(bin.size(), 0x400u);
    // 0x12*3+1 = 55 = 0x37, the last byte of the first run.
    EXPECT_EQ(static_cast<uint8_t>(bin[0x12]), 0x37);
    // 0x13 was never set, so the binary gives it as a zero byte.
    EXPECT_EQ(bin[0x13], '\0');
    EXPECT_EQ(static_cast<uint8_t>(bin[0x3FF]), 0xA5);
}

TEST(ImageFile, ReadsWhatOtherToolsWrite) {
    // Lower case digits, CRLF, an extended linear address record of 0, a start
    // address record; S2/S3 records and an S7 end.
    std::string error;
    // The extended linear address of 0 keeps the data at its own 16-bit address 0x10; the type 05
    // start address record must be accepted along with it.
    const auto hex =
        readImage(":020000040000FA\r\n:02001000abCD76\r\n:0400000500000000F7\r\n:00000001FF\r\n",
                  ImageFormat::intelHex, 0x800, error);
    ASSERT_TRUE(hex) << error;
    EXPECT_EQ(hex->at(0x10), 0xAB);
    EXPECT_EQ(hex->at(0x11), 0xCD);
    // The S2 record puts 01 02 at 0x20 and the S3 record puts AA BB at 0x30, both with their
    // longer addresses; S7 is the end record that goes with S3.
    const auto srec = readImage("S2060000200102D6\nS30700000030AABB63\nS70500000000FA\n",
                                ImageFormat::srecord, 0x800, error);
    ASSERT_TRUE(srec) << error;
    EXPECT_EQ(srec->at(0x20), 0x01);
    EXPECT_EQ(srec->at(0x31), 0xBB);
    // Without a start address: the count record ends the file.
    const auto counted =
        readImage("S107000001020304EE\nS5030001FB\n", ImageFormat::srecord, 0x800, error);
    ASSERT_TRUE(counted) << error;
    EXPECT_EQ(counted->at(3), 0x04);
}

TEST(ImageFile, RefusesWhatIsNotAWellFormedImageOfTheBoard) {
    struct Case {
        const char* name;
        ImageFormat format;
        std::string text;
        const char* error;
    };
    // Each case differs from a good file in one way: "length" declares 3 data bytes but carries 2,
    // "outside" puts 2 bytes at 0x800 just past the limit, "high base" moves a byte to 0x10000,
    // and "srec count" counts 2 records where 1 was given.
    const Case cases[] = {
        {"checksum", ImageFormat::intelHex, ":02001000ABCD77\n:00000001FF\n", "line 1: checksum"},
        {"length", ImageFormat::intelHex, ":03001000ABCD76\n:00000001FF\n", "not a well-formed"},
        {"outside", ImageFormat::intelHex, ":02080000ABCD7E\n:00000001FF\n", "0x800 lies outside"},
        {"high base", ImageFormat::intelHex, ":020000040001F9\n:01000000AA55\n:00000001FF\n",
         "outside"},
        {"given twice", ImageFormat::intelHex, ":0100100001EE\n:0100100002ED\n:00000001FF\n",
         "given twice"},
        {"no end", ImageFormat::intelHex, ":0100100001EE\n", "cut short"},
        {"after end", ImageFormat::intelHex, ":00000001FF\n:0100100001EE\n", "after the end"},
        {"no colon", ImageFormat::intelHex, "0100100001EE\n", "starts with ':'"},
        {"bad digit", ImageFormat::intelHex, ":01001000G1EE\n:00000001FF\n", "well-formed"},
        {"srec checksum", ImageFormat::srecord, "S107000001020304EF\nS9030000FC\n", "checksum"},
        {"srec outside", ImageFormat::srecord, "S1050800AA55F3\nS9030000FC\n", "outside"},
        {"srec type 4", ImageFormat::srecord, "S4030000FC\nS9030000FC\n", "well-formed"},
        {"srec no end", ImageFormat::srecord, "S107000001020304EE\n", "cut short"},
        {"srec count", ImageFormat::srecord, "S107000001020304EE\nS5030002FA\n", "counts 2"},
        {"binary too long", ImageFormat::binary, std::string(0x801, 'x'), "larger than"},
    };
    for (const auto& c : cases) {
        std::string error;
        // A refused read returns an empty optional and leaves its reason in error.
        EXPECT_FALSE(readImage(c.text, c.format, 0x800, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(StateFile, AreasAndFormatsByName) {
    std::string error;
    // Names are comma-separated and their ranges are joined: gm covers 0x000-0x1FF and hpb covers
    // 0x370-0x38F, so 0x200, 0x366 and 0x390 stay out.
    const auto gm = areaSelection("gm,hpb", 0x800, error);
    ASSERT_TRUE(gm) << error;
    EXPECT_TRUE((*gm)[0x000] && (*gm)[0x1FF] && (*gm)[0x370] && (*gm)[0x38F]);
    EXPECT_FALSE((*gm)[0x200] || (*gm)[0x366] || (*gm)[0x390]);
    const auto mail = areaSelection("mail", 0x800, error);
    // mail reaches from 0x200 to 0x5FF but leaves 0x300 out.
    EXPECT_TRUE((*mail)[0x200] && (*mail)[0x4FF] && (*mail)[0x5FF] && !(*mail)[0x300]);
    // An empty list selects every byte up to the limit, 0x7FF included.
    EXPECT_TRUE((*areaSelection("", 0x800, error))[0x7FF]);
    // One unknown name fails the whole list, and the error quotes that name.
    EXPECT_FALSE(areaSelection("gm,stack", 0x800, error));
    EXPECT_NE(error.find("\"stack\""), std::string::npos);
    // The extension is matched without regard to case, and an unknown extension gives no format.
    EXPECT_EQ(imageFormatOf("a.HEX"), ImageFormat::intelHex);
    EXPECT_EQ(imageFormatOf("a.s19"), ImageFormat::srecord);
    EXPECT_EQ(imageFormatOf("a.bin"), ImageFormat::binary);
    EXPECT_FALSE(imageFormatOf("a.txt"));
}

TEST(StateFile, RestoreWritesMemoryThenRegistersUnderTheirRulesAndScrLast) {
    MemoryImage image;
    // Every byte holds the low 8 bits of its address, so each register's value in the plan shows
    // its own address bytes.
    for (uint32_t a = 0; a < 0x800; ++a) image.set(a, static_cast<uint8_t>(a));
    std::vector<uint8_t> current(0x800, 0);
    std::string error;
    // current stands for the chip's memory as it reads now; planRestore is handed it so that it
    // can fill any half of a word the file lacks.
    const auto plan = planRestore(image, &current, error);
    ASSERT_TRUE(plan) << error;
    size_t lastMemory = 0, firstRegister = plan->size();
    std::vector<std::string> order;
    for (size_t i = 0; i < plan->size(); ++i) {
        const auto& step = (*plan)[i];
        // Skipped and memory steps both count as memory, so lastMemory ends at the last of either
        // kind.
        if (step.kind == RestoreStep::skipped) {
            // Bytes nothing describes are left out, among the memory steps.
            lastMemory = i;
            for (size_t b = 0; b < step.bytes.size(); ++b) {
                EXPECT_FALSE(described(step.address + static_cast<uint32_t>(b)));
            }
        } else if (step.kind == RestoreStep::memory) {
            lastMemory = i;
            // Memory is written in whole words, so every memory step has an even byte count.
            EXPECT_EQ(step.bytes.size() % 2, 0u);
            for (size_t b = 0; b < step.bytes.size(); ++b) {
                EXPECT_EQ(registerAt(step.address + static_cast<uint32_t>(b)), nullptr);
                EXPECT_TRUE(described(step.address + static_cast<uint32_t>(b)));
            }
        } else {
            firstRegister = std::min(firstRegister, i);
            order.push_back(step.registerPtr->name);
            // A read-only register is compared and never written, so a step is compareOnly exactly
            // when the register's rule is readOnly.
            const bool readOnly = step.registerPtr->rule == pyl71regs::Rule::readOnly;
            EXPECT_EQ(step.kind == RestoreStep::compareOnly, readOnly) << step.registerPtr->name;
            // Only BCR is written under SCR.GMM.
            EXPECT_EQ(step.kind == RestoreStep::regUnderGmm,
                      step.registerPtr->address == PYL71_BCR);
        }
    }
    // Every memory step must come before the first register step.
    EXPECT_LT(lastMemory, firstRegister);
    // The plan holds as many register steps as the register table has entries.
    ASSERT_EQ(order.size(), std::size(pyl71regs::registers));
    EXPECT_EQ(order.back(), "SCR");
    // SCR's bytes sit at addresses ending in 0x66 and 0x67, so the last step writes 0x6766, with
    // the byte at the higher address as the high one.
    EXPECT_EQ(plan->back().value, 0x6766u);

    const std::string text = describePlan(*plan);
    // 0x0000-0x02FF is 0x300 bytes, which is 384 words of 2 bytes.
    EXPECT_NE(text.find("write 0x0000-0x02FF (384 words)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("skip 0x0390-0x03FF (no register or buffer"), std::string::npos) << text;
    EXPECT_NE(text.find("write BCR 0x5756 (with SCR.GMM set around it"), std::string::npos);
    // MFR's 8 bytes read 0x10 to 0x17 and are given as one 64-bit value, with the byte at the
    // highest address first.
    EXPECT_NE(text.find("compare MFR 0x1716151413121110 (read-only: not written)"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("write SCR 0x6766 (last: START as the file has it)\n"));
}

TEST(StateFile, RestoreRefusesPartOfARegisterAndFillsHalfAMemoryWord) {
    struct Case {
        uint32_t address;   // the only byte of the file
        const char* error;  // "" when accepted
    };
    // A lone byte of SCR or MFR is refused, because a register is written only whole; a lone
    // memory byte at 0x11 is accepted.
    const Case cases[] = {
        {PYL71_SCR + 1, "1 of the 2 bytes of SCR"},
        {PYL71_MFR + 2, "1 of the 8 bytes of MFR"},
        {0x0011, ""},
    };
    // Every byte of the chip reads 0x77, so any half of a word filled from the chip shows as 0x77.
    std::vector<uint8_t> current(0x800, 0x77);
    for (const auto& c : cases) {
        MemoryImage image;
        image.set(c.address, 0x42);
        std::string error;
        const auto plan = planRestore(image, &current, error);
        if (*c.error != '\0') {
            EXPECT_FALSE(plan) << c.address;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(plan) << error;
        ASSERT_EQ(plan->size(), 1u);
        EXPECT_EQ((*plan)[0].address, 0x10);
        // The odd byte 0x11 is widened to the word at 0x10: its even half comes from current
        // (0x77) and the file's 0x42 follows it.
        EXPECT_EQ((*plan)[0].bytes, (std::vector<uint8_t>{0x77, 0x42}));
    }
}

TEST(StateFile, DiffGivesMemoryRangesAndRegistersByField) {
    MemoryImage before = sample(), after = sample();
    // 0x02 and 0x03 sit side by side and change together, so they make one range; 0x10 forms a
    // range of its own.
    after.set(0x02, 0xEE);
    after.set(0x03, 0xFF);
    after.set(0x10, 0x00);
    after.set(PYL71_BCR, 0xC7);  // SA 5 -> 7
    // 0x500 is absent from before, so it is listed as present only in the second file rather than
    // as a changed byte.
    after.set(0x500, 0x01);      // only in the second
    const ImageDiff diff = diffImages(before, after);
    EXPECT_FALSE(diff.equal());
    // The names given to formatDiff label the only-in lines; the old bytes 7, 10 and 49 (0x31) are
    // 2, 3 and 16 times 3 plus 1, from sample().
    EXPECT_EQ(formatDiff(diff, "a.hex", "b.hex"),
              "0x0002-0x0003: 07 0A -> EE FF\n"
              "0x0010: 31 -> 00\n"
              "BCR: 0x01C5 -> 0x01C7\n"
              "\tBCR.SA: 0x05 -> 0x07\n"
              "0x0500: only in b.hex\n");
    // The JSON gives the same changes in decimal: BCR 0x01C5 is 453, 0x01C7 is 455, and 0x500 is
    // 1280, given as a first-last pair.
    EXPECT_EQ(
        jsonDiff(diff),
        "{\"equal\":false,\"memory\":[{\"first\":2,\"last\":3,\"old\":[7,10],\"new\":[238,255]},"
        "{\"first\":16,\"last\":16,\"old\":[49],\"new\":[0]}],\"registers\":[{\"name\":\"BCR\","
        "\"old\":453,\"new\":455,\"fields\":[{\"name\":\"SA\",\"old\":5,\"new\":7}]}],"
        "\"only_old\":[],\"only_new\":[[1280,1280]]}\n");
    // Two samples built alike compare equal.
    EXPECT_TRUE(diffImages(before, sample()).equal());
}

TEST(StateFile, DiffShowsALongRangeAsHexdumpLinesAndAWholeRegisterFieldNotAgain) {
    MemoryImage before = sample(), after = sample();
    // The 17 differing bytes, 0x405 to 0x415, are too many for one line and are shown as hexdump
    // lines instead.
    for (uint32_t a = 0x405; a <= 0x415; ++a) {
        before.set(a, 0xA5);
        after.set(a, 0x5A);
    }
    // MFR is present in both images, with only its first byte changed.
    for (uint32_t a = PYL71_MFR; a < PYL71_MFR + PYL71_MFR_BYTES; ++a) {
        before.set(a, 0x00);
        after.set(a, a == PYL71_MFR ? 0x01 : 0x00);
    }
    const std::string text = formatDiff(diffImages(before, after), "a", "b");
    // Dump lines start at a 16-byte boundary: the five bytes before 0x405 are left blank, an extra
    // space falls after the eighth byte, and 0x410-0x415 fill six bytes of the next line.
    EXPECT_TRUE(
        text.starts_with("0x0405-0x0415: 17 bytes differ (- old, + new)\n"
                         "- 0400:                A5 A5 A5  A5 A5 A5 A5 A5 A5 A5 A5\n"
                         "+ 0400:                5A 5A 5A  5A 5A 5A 5A 5A 5A 5A 5A\n"
                         "- 0410: A5 A5 A5 A5 A5 A5\n"
                         "+ 0410: 5A 5A 5A 5A 5A 5A\n"))
        << text;
    // MFR once: its one field is the whole register.
    EXPECT_NE(text.find("\nMFR: "), std::string::npos) << text;
    // A field that spans the whole register would repeat the register's own line, so no MFR.M line
    // appears.
    EXPECT_EQ(text.find("MFR.M"), std::string::npos) << text;
}
