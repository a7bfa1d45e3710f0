// save, restore and diff against a simulated board, with the memory image
// tools of another project (srec_cat, srec_cmp, srec_info, objcopy) as the
// judges of the files.
#include <pyl71registers.h>
#include <pyl71sim/SimBoard.h>

#include "support/ChildProcess.h"
#include "support/ReadOnlyRegisters.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// These are the command codes of the board's write requests; writes() counts both, and the restore
// test reads addresses only from requests with either code.
constexpr uint8_t kWriteWord = 0x11;
constexpr uint8_t kWriteData = 0x22;

// PYL71_PATH is put before the arguments, so the first argument given is the subcommand.
pyl71test::ChildResult pyl71(std::vector<std::string> args) {
    args.insert(args.begin(), PYL71_PATH);
    return pyl71test::runChild(args);
}

// The first argument names a program and is replaced by its full path under /usr/bin; the other
// arguments pass on unchanged.
pyl71test::ChildResult tool(std::vector<std::string> args) {
    args[0] = "/usr/bin/" + args[0];
    return pyl71test::runChild(args);
}

std::string readFile(const std::string& path) {
    // Binary mode keeps zero bytes and line ends exactly as they are stored.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class StateOnSimulatedBoard : public ::testing::Test {
protected:
    // The board is registered with the host, and the host's environment is set, before any pyl71
    // child is run.
    void SetUp() override {
        host.addBoard(board);
        host.setEnvironment();
        // Every byte its own value; SCR without START so that nothing moves.
        std::array<uint8_t, PYL71_CHIP_BYTES> image{};
        // a*13 plus the page number a>>8 makes each 256-byte page differ from the others, so a
        // byte written at a wrong address would show.
        for (size_t a = 0; a < image.size(); ++a)
            image[a] = static_cast<uint8_t>(a * 13 + (a >> 8));
        board.setMemory(image);
        // SCR is cleared after the memory is set, because the image also put a value in SCR's
        // bytes.
        board.setWord(PYL71_SCR, 0x0000);
        // The process id and the test name make the directory distinct for each run and each test,
        // and TearDown removes it.
        dir = std::filesystem::temp_directory_path() /
              ("pyl71-state-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // What pyl71 dump --all shows, as a raw binary for the other tools.
        reference = path("dump.bin");
        const auto bytes = board.memory();
        std::ofstream(reference, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Counts the requests of both write codes, whatever addresses they carry.
    size_t writes() const {
        return board.countRequests(kWriteWord) + board.countRequests(kWriteData);
    }

    pyl71sim::SimBoard board;
    pyl71sim::FakeHost host;
    std::filesystem::path dir;
    std::string reference;
};

TEST_F(StateOnSimulatedBoard, SavedFilesAreWhatTheOtherToolsReadAsTheDump) {
    // The dump the engineer sees is the reference.
    const auto dump = pyl71({"dump", "--all", "--json"});
    ASSERT_EQ(dump.exitStatus, 0) << dump.err;
    ASSERT_NE(dump.out.find("\"bytes\":[" + std::to_string(board.byte(0)) + ","),
              std::string::npos);
    struct Case {
        const char* name;
        const char* srecFormat;  // srec_cat's name of the format
    };
    const Case cases[] = {
        {"a.hex", "-intel"}, {"a.srec", "-motorola"}, {"a.s19", "-motorola"}, {"a.bin", "-binary"}};
    for (const auto& c : cases) {
        // No --format is given, so the format comes from the file name.
        const auto saved = pyl71({"save", "-o", path(c.name)});
        ASSERT_EQ(saved.exitStatus, 0) << c.name << ": " << saved.err;
        // The memory as the other tools dump it; a .hex or .srec file holds the
        // protection blocks beyond it too.
        const bool whole = std::string(c.srecFormat) != "-binary";
        const auto same = tool(
            {"srec_cmp", path(c.name), c.srecFormat, "-crop", "0", "0x800", reference, "-binary"});
        EXPECT_EQ(same.exitStatus, 0) << c.name << ": " << same.out << same.err;
        const auto info = tool({"srec_info", path(c.name), c.srecFormat});
        EXPECT_EQ(info.exitStatus, 0) << c.name << ": " << info.err;
        // A .hex or .srec file holds two ranges, the memory and the blocks at 0x010000-0x0101FF; a
        // binary holds only 0x0000-0x07FF.
        EXPECT_NE(info.out.find(whole ? "000000 - 0007FF\n        010000 - 0101FF" : "0000 - 07FF"),
                  std::string::npos)
            << c.name << ": " << info.out;
        if (std::string(c.srecFormat) == "-motorola") {
            // Only the S-record files carry a header, and srec_info prints it.
            EXPECT_NE(info.out.find("Header: \"pyl71 HZP71 library 0x0300 "), std::string::npos)
                << info.out;
        }
    }
    const auto converted =
        tool({"objcopy", "-I", "ihex", "-O", "binary", path("a.hex"), path("objcopy.bin")});
    ASSERT_EQ(converted.exitStatus, 0) << converted.err;
    const std::string flat = readFile(path("objcopy.bin"));
    EXPECT_EQ(flat.size(), 0x10200u);
    // The first 0x800 bytes of the flat file are the memory and must equal the reference.
    EXPECT_EQ(flat.substr(0, 0x800), readFile(reference));

    // To standard output, in the format --format names; a binary one whole,
    // zero bytes and all.
    const std::pair<const char*, std::string> piped[] = {{"hex", readFile(path("a.hex"))},
                                                         {"bin", readFile(reference)}};
    for (const auto& [format, expected] : piped) {
        const auto out = pyl71({"save", "-o", "-", "--format", format});
        EXPECT_EQ(out.exitStatus, 0) << format << ": " << out.err;
        EXPECT_TRUE(out.out == expected) << format << ": " << out.out.size() << " bytes";
    }
    // --areas works with standard output too, and the S-record output begins with its S0 header.
    const auto srec = pyl71({"save", "-o", "-", "--format", "srec", "--areas", "gm"});
    EXPECT_TRUE(srec.out.starts_with("S0")) << srec.out;
    // Each call must be a usage error with exit status 2 that names --format: standard output
    // without a format, an unknown format, a format that contradicts the .hex name, and --format
    // given to record.
    for (const auto& refused :
         std::vector<std::vector<std::string>>{{"save", "-o", "-"},
                                               {"save", "-o", "-", "--format", "csv"},
                                               {"save", "-o", path("x.hex"), "--format", "bin"},
                                               {"record", "-o", "-", "--format", "hex"}}) {
        const auto result = pyl71(refused);
        EXPECT_EQ(result.exitStatus, 2) << refused.back() << ": " << result.err;
        EXPECT_NE(result.err.find("--format"), std::string::npos) << result.err;
    }

    // Some areas only: the global memory and the hazard protection buffer.
    ASSERT_EQ(pyl71({"save", "-o", path("part.srec"), "--areas", "gm,hpb"}).exitStatus, 0);
    const auto info = tool({"srec_info", path("part.srec")});
    EXPECT_NE(info.out.find("0000 - 01FF"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("0370 - 038F"), std::string::npos) << info.out;
    // -crop with two ranges compares only 0x0-0x1FF and 0x370-0x38F with the reference.
    const auto cut = tool({"srec_cmp", path("part.srec"), reference, "-binary", "-crop", "0",
                           "0x200", "0x370", "0x390"});
    EXPECT_EQ(cut.exitStatus, 0) << cut.out << cut.err;
}

TEST_F(StateOnSimulatedBoard, DiffShowsTheChangesAndRestoreBringsEveryWritableByteBack) {
    ASSERT_EQ(pyl71({"save", "-o", path("before.hex")}).exitStatus, 0);
    // A diff against a file that was just saved must exit 0.
    EXPECT_EQ(pyl71({"diff", path("before.hex")}).exitStatus, 0);

    // Each change falls in a different kind of area, so diff must report memory bytes, a register
    // and its fields.
    board.setWord(0x0010, 0xBEEF);     // global memory
    board.setByte(0x0401, 0x00);       // mail receive buffer 0
    board.setWord(PYL71_BCR, 0x01C5);  // SA 5
    board.setWord(PYL71_SCR, 0x0100);  // START
    const auto diff = pyl71({"diff", path("before.hex")});
    // diff exits 1 when it finds differences.
    EXPECT_EQ(diff.exitStatus, 1) << diff.err;
    char expected[512];
    // Recomputes a byte's value from the fixture's formula, because the expected text needs the
    // old bytes.
    const auto was = [&](uint32_t a) {
        return static_cast<unsigned>(static_cast<uint8_t>(a * 13 + (a >> 8)));
    };
    // 0xBEEF is stored low byte first, so 0x10 becomes EF and 0x11 becomes BE; the two adjoin and
    // form one range.
    std::snprintf(expected, sizeof expected,
                  "0x0010-0x0011: %02X %02X -> EF BE\n0x0401: %02X -> 00\n", was(0x10), was(0x11),
                  was(0x401));
    EXPECT_TRUE(diff.out.starts_with(expected)) << diff.out;
    EXPECT_NE(diff.out.find("\tBCR.SA: "), std::string::npos) << diff.out;
    // SCR changed from 0 to 0x0100, and its START field is listed under it.
    EXPECT_NE(diff.out.find("SCR: 0x0000 -> 0x0100\n\tSCR.START: 0x0 -> 0x1"), std::string::npos)
        << diff.out;
    EXPECT_EQ(pyl71({"diff", "--json", path("before.hex")}).out.substr(0, 15), "{\"equal\":false,");

    // The request log: memory first, then registers, BCR with GMM set around
    // it, SCR last; the read-only registers are not written.
    board.clearRequests();
    const auto restored = pyl71({"restore", path("before.hex")});
    EXPECT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
    // Six registers are read-only, and those are only compared.
    EXPECT_NE(restored.out.find("6 read-only registers compared"), std::string::npos)
        << restored.out;
    std::vector<std::pair<uint8_t, uint16_t>> written;  // command, address
    for (const auto& r : board.requests()) {
        if (r.command == kWriteWord || r.command == kWriteData) {
            // The first two payload bytes give the address, high byte first.
            written.emplace_back(r.command,
                                 static_cast<uint16_t>(r.payload[0] << 8 | r.payload[1]));
        }
    }
    ASSERT_FALSE(written.empty());
    // The first write is a data write at 0x0000, so memory begins the restore.
    EXPECT_EQ(written.front(), std::make_pair(kWriteData, uint16_t{0x0000}));
    // SCR is the last address written.
    EXPECT_EQ(written.back().second, PYL71_SCR);
    size_t bcr = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        const uint16_t a = written[i].second;
        if (a == PYL71_BCR) bcr = i;
        // Finds the register whose byte range holds the address, or null when the address is
        // memory.
        const auto* reg = [&]() -> const pyl71regs::Register* {
            for (const auto& r : pyl71regs::registers)
                if (a >= r.address && a < r.address + r.bytes()) return &r;
            return nullptr;
        }();
        // No write may reach a read-only register, whether by the table's rule or by the test's
        // own list.
        EXPECT_TRUE(reg == nullptr || reg->rule != pyl71regs::Rule::readOnly) << a;
        EXPECT_TRUE(reg == nullptr || pyl71test::kReadOnlyRegisters.count(reg->name) == 0) << a;
        // Once a register has been written, every later write must go to a register address
        // between PYL71_REG64_FIRST and PYL71_REG16_LAST.
        if (reg != nullptr && i + 1 < written.size()) {
            const uint16_t next = written[i + 1].second;
            EXPECT_TRUE(next >= PYL71_REG64_FIRST && next <= PYL71_REG16_LAST)
                << "memory written after a register";
        }
    }
    // BCR must have an SCR write on each side of it: the one before sets GMM and the one after
    // puts SCR back.
    ASSERT_GE(bcr, 1u);
    ASSERT_LT(bcr + 1, written.size()) << "BCR written last: SCR not put back after it";
    EXPECT_EQ(written[bcr - 1].second, PYL71_SCR);  // GMM set
    EXPECT_EQ(written[bcr + 1].second, PYL71_SCR);  // and put back
    // reference was taken before the changes, so after the restore the board's memory must equal
    // it byte for byte.
    std::array<uint8_t, PYL71_CHIP_BYTES> saved{};
    const std::string savedBytes = readFile(reference);
    std::copy(savedBytes.begin(), savedBytes.end(), saved.begin());
    EXPECT_TRUE(board.memory() == saved);
    // A second diff finds nothing and prints nothing.
    const auto again = pyl71({"diff", path("before.hex")});
    EXPECT_EQ(again.exitStatus, 0) << again.out;
    EXPECT_EQ(again.out, "");

    // A read-only register that differs (the network sets it) is reported,
    // not written, and does not fail the restore.
    board.setWord(0x354, 0x1111);  // FSR
    board.clearRequests();
    const auto readOnly = pyl71({"restore", path("before.hex")});
    EXPECT_EQ(readOnly.exitStatus, 0) << readOnly.out << readOnly.err;
    EXPECT_NE(readOnly.out.find("read-only registers differ"), std::string::npos) << readOnly.out;
    EXPECT_NE(readOnly.out.find("FSR: "), std::string::npos) << readOnly.out;
    EXPECT_EQ(board.word(0x354), 0x1111);
}

TEST_F(StateOnSimulatedBoard, RefusedFilesAndDryRunsSendNothing) {
    ASSERT_EQ(pyl71({"save", "-o", path("good.hex")}).exitStatus, 0);
    const std::string good = readFile(path("good.hex"));
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    // The files: 2 bytes at 0x800, 1 byte at 0x366 (one of SCR's two), the good file cut at half
    // its length with its end record lost (whose "" message matches any error), and 0x900 zero
    // bytes.
    const Case cases[] = {
        {"outside.hex", ":02080000ABCD7E\n:00000001FF\n", "outside the board's image"},
        {"half.hex", ":01036600AAEC\n:00000001FF\n", "1 of the 2 bytes of SCR"},
        {"broken.hex", good.substr(0, good.size() / 2), ""},
        {"long.bin", std::string(0x900, '\0'), "larger than the board's image"},
    };
    for (const auto& c : cases) {
        std::ofstream(path(c.name), std::ios::binary) << c.content;
        board.clearRequests();
        const auto result = pyl71({"restore", path(c.name)});
        EXPECT_EQ(result.exitStatus, 2) << c.name;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
        // Each file must fail before anything is sent: the whole request count must be zero, not
        // only the writes.
        EXPECT_EQ(board.requestCount(), 0u) << c.name;
    }
    board.clearRequests();
    // --dry-run prints the plan, ending with SCR, but must send no write.
    const auto dry = pyl71({"restore", "--dry-run", path("good.hex")});
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    EXPECT_NE(dry.out.find("write BCR "), std::string::npos) << dry.out;
    EXPECT_TRUE(dry.out.ends_with("(last: START as the file has it)\n")) << dry.out;
    // Only write requests are counted here, unlike the refused files above, where every request
    // counts.
    EXPECT_EQ(writes(), 0u);
}

TEST_F(StateOnSimulatedBoard, RestoreLeavesTheUndescribedBytesAsTheChipHasThem) {
    ASSERT_EQ(pyl71({"save", "-o", path("whole.hex")}).exitStatus, 0);
    const auto image = board.memory();
    // Bytes no register or buffer describes: after SCR, after the hazard
    // protection buffer, after the mail receive buffers.
    for (const uint16_t a : {0x368, 0x390, 0x600, 0x7FF}) board.setByte(a, ~image[a] & 0xFF);
    const auto changed = board.memory();
    const auto dry = pyl71({"restore", "--dry-run", path("whole.hex")});
    // The dry run lists the undescribed ranges as skips: 0x368-0x36F after SCR and 0x600-0x7FF
    // after the mail buffers.
    EXPECT_NE(dry.out.find("skip 0x0368-0x036F (no register or buffer"), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("skip 0x0600-0x07FF"), std::string::npos) << dry.out;
    board.clearRequests();
    const auto restored = pyl71({"restore", path("whole.hex")});
    EXPECT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
    EXPECT_NE(restored.out.find("not written (no register or buffer is described there"),
              std::string::npos)
        << restored.out;
    EXPECT_NE(restored.out.find("0x0390-0x03FF"), std::string::npos) << restored.out;
    // The inverted bytes must stay as the board had them after the change, not as the file has
    // them.
    for (const uint16_t a : {0x368, 0x390, 0x600, 0x7FF}) EXPECT_EQ(board.byte(a), changed[a]) << a;
}

TEST_F(StateOnSimulatedBoard, FilesThatHoldNoImageAreRefusedWithoutBeingReadWhole) {
    // Each file lacks an image in its own way: a directory, an empty file, a file with only the
    // end record, endless zeros from /dev/zero under .bin and .hex names, and a sparse 2 GiB file
    // whose first line is no record.
    std::filesystem::create_directory(path("dir.bin"));
    std::ofstream(path("empty.bin"), std::ios::binary).flush();
    std::ofstream(path("end-only.hex")) << ":00000001FF\n";
    std::filesystem::create_symlink("/dev/zero", path("zero.bin"));
    std::filesystem::create_symlink("/dev/zero", path("zero.hex"));
    {
        // 2 GB, sparse: a first line that is no record, then nothing but zeros.
        std::ofstream(path("huge.hex")) << "this is no record\n";
        // 2 << 30 is 2 GiB; resize_file extends the file, and the added bytes read as zero.
        std::filesystem::resize_file(path("huge.hex"), uint64_t{2} << 30);
    }
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"dir.bin", "is a directory"},
        {"empty.bin", "holds no bytes"},
        {"end-only.hex", "holds no bytes"},
        {"zero.bin", "larger than the board's image"},
        {"zero.hex", "line 1"},
        {"huge.hex", "line 1"},
    };
    for (const auto& c : cases) {
        // Both commands must refuse each file alike.
        for (const char* command : {"restore", "diff"}) {
            board.clearRequests();
            // Far less memory than the files: they must not be read whole.
            const auto result = pyl71test::runChild(
                {"/usr/bin/prlimit", "--as=536870912", PYL71_PATH, command, path(c.name)});
            EXPECT_EQ(result.exitStatus, 2) << command << " " << c.name << ": " << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos)
                << command << " " << c.name << ": " << result.err;
            EXPECT_EQ(writes(), 0u) << command << " " << c.name;
        }
    }
}

TEST_F(StateOnSimulatedBoard, AFileFromSrecCatRestoresAsOursDoes) {
    // srec_cat turns the reference binary into S-records, so the file holds the memory alone.
    const auto made =
        tool({"srec_cat", reference, "-binary", "-o", path("theirs.srec"), "-motorola"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    ASSERT_EQ(pyl71({"save", "-o", path("ours.srec")}).exitStatus, 0);
    // Their file is the memory alone, as our .bin is (ours.srec holds the protection blocks too).
    ASSERT_EQ(pyl71({"save", "-o", path("ours.bin")}).exitStatus, 0);
    // diff given two files compares them with each other and exits 0 when they hold the same
    // bytes.
    EXPECT_EQ(pyl71({"diff", path("theirs.srec"), path("ours.bin")}).exitStatus, 0);

    std::array<uint8_t, PYL71_CHIP_BYTES> changed = board.memory();
    // The first 0x300 bytes on the board are zeroed, so the restore has something to put back.
    for (size_t a = 0; a < 0x300; ++a) changed[a] = 0;
    board.setMemory(changed);
    const auto restored = pyl71({"restore", path("theirs.srec")});
    EXPECT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
    // After a restore from srec_cat's file, the board must match ours.srec, because the blocks
    // stayed as they were.
    EXPECT_EQ(pyl71({"diff", path("ours.srec")}).exitStatus, 0);
}

}  // namespace

namespace {

// The protection blocks as an area of a state file of their own, beyond the chip's
// memory (0x10000-0x101FF): saved, compared and restored; the other tools read the
// area at its addresses; a raw binary cannot hold it.
TEST_F(StateOnSimulatedBoard, ProtectionBlocksAreAnAreaOfTheirOwn) {
    // Block n holds n, then 1 to 6, then 0xFF-n, so every block differs from the others at its
    // first and last bytes.
    for (unsigned block = 0; block < PYL71_PROTECT_BLOCKS; ++block) {
        board.setProtect(block, {static_cast<uint8_t>(block), 1, 2, 3, 4, 5, 6,
                                 static_cast<uint8_t>(0xFF - block)});
    }
    for (const char* name : {"p.hex", "p.srec"}) {
        SCOPED_TRACE(name);
        const auto saved = pyl71({"save", "-o", path(name), "--areas", "gm,protect"});
        ASSERT_EQ(saved.exitStatus, 0) << saved.err;
        // name[2] is 'h' only for "p.hex".
        const auto info = tool({"srec_info", path(name), name[2] == 'h' ? "-intel" : "-motorola"});
        EXPECT_EQ(info.exitStatus, 0) << info.err;
        // Both formats must hold the blocks at 0x10000-0x101FF, which is 64 blocks of 8 bytes,
        // 0x200 in all.
        EXPECT_NE(info.out.find("010000 - 0101FF"), std::string::npos) << info.out;
    }
    // The two formats hold the same bytes at the same addresses, as the other tools see them.
    const auto same = tool({"srec_cmp", path("p.hex"), "-intel", path("p.srec"), "-motorola"});
    EXPECT_EQ(same.exitStatus, 0) << same.out << same.err;

    board.setProtect(5, {9, 9, 9, 9, 9, 9, 9, 9});
    const auto changed = pyl71({"diff", path("p.hex")});
    EXPECT_EQ(changed.exitStatus, 1) << changed.out << changed.err;
    // Block 5 starts at 0x10000 + 5*8 = 0x10028; its old bytes are 5, 1 to 6 and 0xFF-5 = 0xFA.
    EXPECT_NE(changed.out.find("protection block 5 (0x10028-0x1002F): 05 01 02 03 04 05 06 FA -> "
                               "09 09 09 09 09 09 09 09"),
              std::string::npos)
        << changed.out;

    const auto plan = pyl71({"restore", "--dry-run", path("p.srec")});
    // Block 63 holds 0x3F, 1 to 6, and 0xFF-63 = 0xC0.
    EXPECT_NE(plan.out.find("write protection block 63 3F 01 02 03 04 05 06 C0"), std::string::npos)
        << plan.out;
    const auto restored = pyl71({"restore", path("p.srec")});
    EXPECT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
    EXPECT_NE(restored.out.find("64 protection blocks"), std::string::npos) << restored.out;
    // The restore must put block 5 back to its saved bytes.
    EXPECT_EQ(board.protect(5), (std::array<uint8_t, 8>{5, 1, 2, 3, 4, 5, 6, 0xFA}));
    EXPECT_EQ(pyl71({"diff", path("p.hex")}).exitStatus, 0);

    // A save without --areas holds the blocks: a block written since is a difference.
    ASSERT_EQ(pyl71({"save", "-o", path("whole.hex")}).exitStatus, 0);
    board.setProtect(7, {7, 7, 7, 7, 7, 7, 7, 7});
    const auto whole = pyl71({"diff", path("whole.hex")});
    EXPECT_EQ(whole.exitStatus, 1) << whole.out << whole.err;
    EXPECT_NE(whole.out.find("protection block 7"), std::string::npos) << whole.out;

    // A file without the area (as every older one) leaves the blocks alone.
    ASSERT_EQ(pyl71({"save", "-o", path("gm.hex"), "--areas", "gm"}).exitStatus, 0);
    // gm.hex holds no block bytes, so restoring it leaves block 5's nines in place.
    board.setProtect(5, {9, 9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(pyl71({"restore", path("gm.hex")}).exitStatus, 0);
    EXPECT_EQ(board.protect(5), (std::array<uint8_t, 8>{9, 9, 9, 9, 9, 9, 9, 9}));

    // Refused: half a block, bytes between the memory and the area, the area in a .bin.
    const struct {
        const char* name;
        const char* text;
        const char* message;
    } refused[] = {
        {"half.hex", ":020000040001F9\n:0400000001020304F2\n:00000001FF\n", "protection block 0"},
        {"gap.hex", ":020000040000FA\n:01900000AAC5\n:00000001FF\n", "lies outside"},
    };
    // half.hex gives 4 bytes at 0x10000, half of block 0's 8; gap.hex puts one byte at 0x9000,
    // between 0x800 and 0x10000.
    for (const auto& r : refused) {
        std::ofstream(path(r.name)) << r.text;
        const auto result = pyl71({"restore", path(r.name)});
        EXPECT_EQ(result.exitStatus, 2) << r.name << ": " << result.err;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << r.name << ": " << result.err;
    }
    // A raw binary cannot place bytes at 0x10000, so a save of the blocks alone to a .bin is
    // refused.
    const auto bin = pyl71({"save", "-o", path("p.bin"), "--areas", "protect"});
    EXPECT_EQ(bin.exitStatus, 2) << bin.err;
    EXPECT_NE(bin.err.find(".hex or .srec"), std::string::npos) << bin.err;
    const auto memoryOnly = pyl71({"save", "-o", path("gm.bin"), "--areas", "gm,protect"});
    EXPECT_EQ(memoryOnly.exitStatus, 0) << memoryOnly.err;
    // Together with gm, the binary holds gm only, 0x000-0x1FF or 0x200 bytes, and the blocks are
    // left out without an error.
    EXPECT_EQ(readFile(path("gm.bin")).size(), 0x200u);
}

}  // namespace
