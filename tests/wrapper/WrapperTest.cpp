// The wrapper loaded as the editor loads it: by dlopen from the program folder,
// where it finds the earlier revision of the device access library beside
// itself; the whole stack talks to a simulated board through the fake host
// device tree.
#include <pyl71boards.h>
#include <pyl71usbqrs.h>
#include <pyl71sim/SimBoard.h>

#include "LateAnswers.h"
#include "support/ChildProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr uint8_t readWordCommand = 0x01;
constexpr uint8_t writeWordCommand = 0x11;
constexpr uint8_t readProtectCommand = 0x02;
constexpr uint8_t readDataCommand = 0x21;
constexpr uint8_t writeDataCommand = 0x22;
constexpr int answerMs = 5000;

const char* const exportNames[] = {
    "PylGetVersion", "PylGetLastError", "PylCountDevice",  "PylStartAutoTrans", "PylStopAutoTrans",
    "PylOpenHandle", "PylCloseHandle",  "PylReadWord",     "PylReadByte",       "PylWriteWord",
    "PylWriteByte",  "PylReadProtect",  "PylWriteProtect", "PylReadGM",         "PylReadMFR",
    "PylReadData",   "PylWriteData",    "PylLinkEvent",
};

// The wrapper's functions, found by name as a loading program finds them.
struct Wrapper {
    void* module = nullptr;
    decltype(&PylGetVersion) getVersion = nullptr;
    decltype(&PylGetLastError) getLastError = nullptr;
    decltype(&PylCountDevice) countDevice = nullptr;
    decltype(&PylStartAutoTrans) startAutoTrans = nullptr;
    decltype(&PylStopAutoTrans) stopAutoTrans = nullptr;
    decltype(&PylOpenHandle) openHandle = nullptr;
    decltype(&PylCloseHandle) closeHandle = nullptr;
    decltype(&PylReadWord) readWord = nullptr;
    decltype(&PylReadByte) readByte = nullptr;
    decltype(&PylWriteWord) writeWord = nullptr;
    decltype(&PylWriteByte) writeByte = nullptr;
    decltype(&PylReadProtect) readProtect = nullptr;
    decltype(&PylWriteProtect) writeProtect = nullptr;
    decltype(&PylReadGM) readGM = nullptr;
    decltype(&PylReadMFR) readMFR = nullptr;
    decltype(&PylReadData) readData = nullptr;
    decltype(&PylWriteData) writeData = nullptr;
    decltype(&PylLinkEvent) linkEvent = nullptr;

    template <typename F>
    bool find(F& slot, const char* name) {
        slot = reinterpret_cast<F>(dlsym(module, name));
        return slot != nullptr;
    }

    bool load(const std::string& path) {
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            return false;
        }
        return find(getVersion, "PylGetVersion") && find(getLastError, "PylGetLastError") &&
               find(countDevice, "PylCountDevice") && find(startAutoTrans, "PylStartAutoTrans") &&
               find(stopAutoTrans, "PylStopAutoTrans") && find(openHandle, "PylOpenHandle") &&
               find(closeHandle, "PylCloseHandle") && find(readWord, "PylReadWord") &&
               find(readByte, "PylReadByte") && find(writeWord, "PylWriteWord") &&
               find(writeByte, "PylWriteByte") && find(readProtect, "PylReadProtect") &&
               find(writeProtect, "PylWriteProtect") && find(readGM, "PylReadGM") &&
               find(readMFR, "PylReadMFR") && find(readData, "PylReadData") &&
               find(writeData, "PylWriteData") && find(linkEvent, "PylLinkEvent");
    }
};

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

std::array<uint8_t, 2048> patternImage() {
    std::array<uint8_t, 2048> image{};
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + 1);
    }
    return image;
}

uint16_t wordOf(const std::array<uint8_t, 2048>& image, size_t address) {
    return static_cast<uint16_t>(image[address] | (image[address + 1] << 8));
}

class WrapperOnSimulatedBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wrapper.load(USB_HZP71_PATH)) << dlerror();
        handle = wrapper.openHandle(0);
        ASSERT_NE(handle, PYL_INVALID_HANDLE) << "last error " << wrapper.getLastError();
        // One request that leaves the copy alone, so that each test starts with a
        // receive thread that has run (on a loaded machine its first turn can come
        // after the earlier revision's 20 ms), then nothing said so far counts.
        std::array<uint8_t, 8> block{};
        ASSERT_EQ(Patiently([&] { return wrapper.readProtect(handle, 0, block.data()); }), 1);
        board.clearRequests();
        repeated_.clear();
    }

    void TearDown() override {
        if (wrapper.module == nullptr) {
            return;
        }
        if (handle != PYL_INVALID_HANDLE) {
            EXPECT_EQ(wrapper.closeHandle(handle), 1);
        }
        dlclose(wrapper.module);
        // Each test starts with a fresh wrapper and so with a zero cache.
        EXPECT_EQ(dlopen(USB_HZP71_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the wrapper did not unload";
    }

    // A failure that the earlier revision's answer window can explain: the board's
    // answer missing (LateAnswers.h decides whether it came too late).
    bool failedOnAnswer(int32_t result) {
        return result != 1 && wrapper.getLastError() == PYL_ERR_RESPONSE;
    }

    // A call meant to succeed, repeated only when the earlier revision's window ran
    // out before that call's own answer came (LateAnswers.h); printed. The requests
    // of the attempts that were repeated are left out of requestsAfter() and
    // countRequests().
    template <class Call>
    int32_t Patiently(Call&& call) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string what =
            test ? std::string(test->test_suite_name()) + "." + test->name() : "a wrapper call";
        for (int attempt = 1;; ++attempt) {
            const size_t before = board.requestCount();
            pyl71test::LateWatch watch({&board, std::nullopt, {}});
            const int32_t result = call();
            if (attempt == pyl71test::kLateAttempts || !failedOnAnswer(result) || !watch.Late())
                return result;
            for (size_t i = before; i < board.requestCount(); ++i) repeated_.insert(i);
            pyl71test::NoteRetry(what + " (attempt " + std::to_string(attempt) +
                                 "): " + watch.Why());
        }
    }

    // The requests the board has received, after waiting for `count` of them
    // (attempts that were repeated left out).
    std::vector<pyl71sim::Request> requestsAfter(size_t count) {
        EXPECT_TRUE(board.waitForRequests(count + repeated_.size(), answerMs));
        std::vector<pyl71sim::Request> kept;
        const auto all = board.requests();
        for (size_t i = 0; i < all.size(); ++i)
            if (!repeated_.count(i)) kept.push_back(all[i]);
        return kept;
    }
    size_t countRequests(uint8_t command) {
        size_t n = 0;
        for (const auto& r : requestsAfter(0)) n += r.command == command;
        return n;
    }
    void clearRequests() {
        board.clearRequests();
        repeated_.clear();
    }

    pyl71sim::HostedBoard sim{pyl71sim::SimOptions{.identity = 1, .earlierGeneration = true}};
    pyl71sim::SimBoard& board = sim.board;
    std::set<size_t> repeated_;  // numbers (since the last clear) of requests repeated
    pyl71sim::FakeHost& host = sim.host;
    Wrapper wrapper;
    PylHandle handle = PYL_INVALID_HANDLE;
};

TEST_F(WrapperOnSimulatedBoard, BindsTheEarlierRevisionBesideIt) {
    EXPECT_EQ(wrapper.getVersion(), 0x0100);
    EXPECT_EQ(wrapper.getLastError(), PYL_ERR_OK);
    EXPECT_EQ(wrapper.countDevice(), 1);
}

TEST_F(WrapperOnSimulatedBoard, ReadBeforeAnyRefillAnswersFromTheEmptyCopyAndSendsNothing) {
    board.setWord(2, 0xBEEF);
    uint16_t word = 0xFFFF;
    EXPECT_EQ(wrapper.readWord(handle, 2, &word), 1);
    EXPECT_EQ(word, 0);

    // The refill is the first thing the board hears.
    ASSERT_EQ(Patiently([&] { return wrapper.readWord(handle, 0, &word); }), 1);
    const auto requests = requestsAfter(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, readDataCommand);
}

TEST_F(WrapperOnSimulatedBoard, ReadOfAddressZeroFetchesTheFirst2048BytesInOneRequest) {
    const auto image = patternImage();
    board.setMemory(image);

    uint16_t word = 0;
    ASSERT_EQ(Patiently([&] { return wrapper.readWord(handle, 0, &word); }), 1);
    EXPECT_EQ(word, wordOf(image, 0));

    struct Case {
        uint32_t address;
        uint16_t expected;
    };
    const Case cases[] = {
        {0x0002, wordOf(image, 2)},
        {0x0356, wordOf(image, 0x356)},
        {0x07FE, wordOf(image, 0x7FE)},
        // An odd address takes the bytes at and after it, as the copy holds them.
        {0x0101, wordOf(image, 0x101)},
    };
    for (const auto& c : cases) {
        word = 0;
        EXPECT_EQ(wrapper.readWord(handle, c.address, &word), 1) << std::hex << c.address;
        EXPECT_EQ(word, c.expected) << std::hex << c.address;
    }

    const auto requests = requestsAfter(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, readDataCommand);
    EXPECT_EQ(requests[0].payload, bytes({0x00, 0x00, 0x08, 0x00}));
}

TEST_F(WrapperOnSimulatedBoard, WritesAreSeenOnlyAfterTheNextRefill) {
    board.setWord(0x10, 0x1111);
    uint16_t word = 0;
    ASSERT_EQ(Patiently([&] { return wrapper.readWord(handle, 0, &word); }), 1);

    EXPECT_EQ(Patiently([&] { return wrapper.writeWord(handle, 0x10, 0x1234); }), 1);
    EXPECT_EQ(board.word(0x10), 0x1234);
    ASSERT_EQ(wrapper.readWord(handle, 0x10, &word), 1);
    EXPECT_EQ(word, 0x1111);

    ASSERT_EQ(Patiently([&] { return wrapper.readWord(handle, 0, &word); }), 1);
    ASSERT_EQ(wrapper.readWord(handle, 0x10, &word), 1);
    EXPECT_EQ(word, 0x1234);

    // Only the low 16 bits of the word go to the board.
    EXPECT_EQ(Patiently([&] { return wrapper.writeWord(handle, 0x12, 0xABCD5678u); }), 1);
    EXPECT_EQ(board.word(0x12), 0x5678);
}

TEST_F(WrapperOnSimulatedBoard, FailedRefillKeepsTheWholeEarlierCopy) {
    board.setWord(0, 0x0A0A);
    board.setWord(0x20, 0x2020);
    uint16_t word = 0;
    ASSERT_EQ(Patiently([&] { return wrapper.readWord(handle, 0, &word); }), 1);

    board.setWord(0, 0x0B0B);
    board.setWord(0x20, 0x3030);
    board.setSilent(true);
    word = 0;
    EXPECT_EQ(wrapper.readWord(handle, 0, &word), 0);
    // The caller still gets the last good copy, as the wrapper documents it (with
    // no library at all nothing is stored: WrapperWithoutLibrary).
    EXPECT_EQ(word, 0x0A0A);
    ASSERT_EQ(wrapper.readWord(handle, 0x20, &word), 1);
    EXPECT_EQ(word, 0x2020);
    board.setSilent(false);
}

TEST_F(WrapperOnSimulatedBoard, ByteReadsComeFromTheCopyAndAddressesZeroAndOneRefill) {
    board.setWord(0, 0xA55A);
    board.setWord(2, 0x3344);
    uint8_t byte = 0;
    ASSERT_EQ(Patiently([&] { return wrapper.readByte(handle, 1, &byte); }), 1);
    EXPECT_EQ(byte, 0xA5);
    ASSERT_EQ(wrapper.readByte(handle, 2, &byte), 1);
    EXPECT_EQ(byte, 0x44);
    ASSERT_EQ(wrapper.readByte(handle, 3, &byte), 1);
    EXPECT_EQ(byte, 0x33);
    EXPECT_TRUE(board.waitForRequests(1, answerMs));
    EXPECT_EQ(countRequests(readDataCommand), 1u);

    board.setWord(0, 0x5AA5);
    ASSERT_EQ(Patiently([&] { return wrapper.readByte(handle, 0, &byte); }), 1);
    EXPECT_EQ(byte, 0xA5);
    const auto requests = requestsAfter(2);
    EXPECT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.command, readDataCommand);
    }
}

TEST_F(WrapperOnSimulatedBoard, ByteWriteReadsTheBoardWordThenWritesTheMergedWord) {
    board.setWord(0x20, 0x1122);
    EXPECT_EQ(Patiently([&] { return wrapper.writeByte(handle, 0x21, 0xAB); }), 1);
    EXPECT_EQ(board.word(0x20), 0xAB22);
    auto requests = requestsAfter(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, readWordCommand);
    EXPECT_EQ(requests[0].payload, bytes({0x00, 0x20}));
    EXPECT_EQ(requests[1].command, writeWordCommand);
    EXPECT_EQ(requests[1].payload, bytes({0x00, 0x20, 0xAB, 0x22}));

    // The board's word, not the copy: the copy was never filled.
    clearRequests();
    EXPECT_EQ(Patiently([&] { return wrapper.writeByte(handle, 0x20, 0x1CD); }),
              1);  // only the low 8 bits of the value
    EXPECT_EQ(board.word(0x20), 0xABCD);
    requests = requestsAfter(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].payload, bytes({0x00, 0x20, 0xAB, 0xCD}));
}

TEST_F(WrapperOnSimulatedBoard, ByteWriteWritesNothingWhenTheWordCannotBeRead) {
    board.setWord(0x20, 0x1122);
    board.setSilent(true);
    EXPECT_EQ(wrapper.writeByte(handle, 0x21, 0xAB), 0);
    board.setSilent(false);
    // Beyond the earlier revision's last address the library refuses the read.
    EXPECT_EQ(wrapper.writeByte(handle, 0x801, 0xAB), 0);
    EXPECT_EQ(wrapper.getLastError(), PYL_ERR_ARGUMENT);

    EXPECT_EQ(countRequests(writeWordCommand), 0u);
    EXPECT_EQ(board.word(0x20), 0x1122);
}

TEST_F(WrapperOnSimulatedBoard, ReadsOutsideTheCopyAreLeftToTheLibrary) {
    uint16_t word = 0;
    ASSERT_EQ(Patiently([&] { return wrapper.readWord(handle, 0, &word); }), 1);
    clearRequests();

    // The earlier revision refuses them all without a request; the copy is never read past its end.
    for (uint32_t address : {0x07FFu, 0x0800u, 0x0F02u, 0x10000u, 0xFFFFFFFEu}) {
        word = 0x5555;
        EXPECT_EQ(wrapper.readWord(handle, address, &word), 0) << std::hex << address;
        EXPECT_EQ(word, 0x5555) << std::hex << address;
        EXPECT_EQ(wrapper.getLastError(), PYL_ERR_ARGUMENT) << std::hex << address;
    }
    for (int32_t address : {0x0800, 0x0801, -1, -2}) {
        uint8_t byte = 0x55;
        EXPECT_EQ(wrapper.readByte(handle, address, &byte), 0) << address;
        EXPECT_EQ(byte, 0x55) << address;
    }
    EXPECT_EQ(wrapper.readWord(handle, 2, nullptr), 0);
    EXPECT_EQ(wrapper.readByte(handle, 2, nullptr), 0);
    EXPECT_TRUE(board.requests().empty());
}

TEST_F(WrapperOnSimulatedBoard, ForwardsWithSixteenBitArguments) {
    const auto image = patternImage();
    board.setMemory(image);

    std::array<uint8_t, 4> data{};
    ASSERT_EQ(Patiently([&] { return wrapper.readData(handle, 0x10010, 0x10002, data.data()); }),
              1);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 0x10));
    const std::array<uint8_t, 4> written{0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(
        Patiently([&] { return wrapper.writeData(handle, 0x10020, 0x10002, written.data()); }), 1);
    EXPECT_EQ(board.word(0x20), 0xADDE);
    EXPECT_EQ(board.word(0x22), 0xEFBE);

    const std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Patiently([&] { return wrapper.writeProtect(handle, 0x10005, block.data()); }), 1);
    EXPECT_EQ(board.protect(5), block);
    std::array<uint8_t, 8> readBack{};
    ASSERT_EQ(Patiently([&] { return wrapper.readProtect(handle, 0x10005, readBack.data()); }), 1);
    EXPECT_EQ(readBack, block);

    ASSERT_EQ(Patiently([&] { return wrapper.startAutoTrans(handle, 0x10000 + 100); }), 1);
    EXPECT_TRUE(board.autoTransferRunning());
    EXPECT_EQ(board.autoTransferInterval(), 100u);
    ASSERT_EQ(Patiently([&] { return wrapper.stopAutoTrans(handle); }), 1);
    EXPECT_FALSE(board.autoTransferRunning());

    const auto requests = requestsAfter(6);
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].payload, bytes({0x00, 0x10, 0x00, 0x04}));
    EXPECT_EQ(requests[1].command, writeDataCommand);
    EXPECT_EQ(requests[3].command, readProtectCommand);
    EXPECT_EQ(requests[3].payload, bytes({0x05}));
}

TEST_F(WrapperOnSimulatedBoard, OneCopyServesEveryHandleAndIsReplacedWhole) {
    pyl71sim::SimBoard other{pyl71sim::SimOptions{.identity = 2, .earlierGeneration = true}};
    host.addBoard(other);
    const PylHandle otherHandle = wrapper.openHandle(1);
    ASSERT_NE(otherHandle, PYL_INVALID_HANDLE) << "last error " << wrapper.getLastError();
    std::array<uint8_t, 2048> mine{};
    std::array<uint8_t, 2048> theirs{};
    mine.fill(0x11);
    theirs.fill(0x22);
    board.setMemory(mine);
    other.setMemory(theirs);

    // Each thread refills from its own board and reads the copy; whichever
    // refill came last, every word it sees is one board's whole word.
    std::atomic<int> mixed{0};
    std::atomic<int> failed{0};
    const auto reader = [&](PylHandle h, const pyl71sim::SimBoard* own) {
        for (int i = 0; i < 40; ++i) {
            uint16_t word = 0;
            failed += pyl71test::RepeatWhileLate(
                          "PylReadWord", [&] { return wrapper.readWord(h, 0, &word); },
                          [&](int32_t result) { return failedOnAnswer(result); },
                          {own, std::nullopt, {}}) != 1;
            for (uint32_t address = 2; address < 2048; address += 254) {
                wrapper.readWord(h, address, &word);
                mixed += word != 0x1111 && word != 0x2222;
            }
        }
    };
    std::thread first(reader, handle, &board);
    std::thread second(reader, otherHandle, &other);
    first.join();
    second.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mixed.load(), 0);

    // One copy for the process: the last refill decides what every handle reads.
    uint16_t word = 0;
    ASSERT_EQ(wrapper.readWord(otherHandle, 0, &word), 1);
    ASSERT_EQ(wrapper.readWord(handle, 0x100, &word), 1);
    EXPECT_EQ(word, 0x2222);
    EXPECT_EQ(wrapper.closeHandle(otherHandle), 1);
}

// What happened to a link reaches the caller through the wrapper: a board that
// hangs up, and an open refused because another program holds the port (the
// holder named), are told apart from a board that does not answer.
TEST_F(WrapperOnSimulatedBoard, PassesOnTheLinkEvent) {
    char text[256] = "";
    EXPECT_EQ(wrapper.linkEvent(handle, text, sizeof text), PYL_LINK_NONE);
    EXPECT_STREQ(text, "");

    // This process holds the port: a second open is refused, and says by whom.
    EXPECT_EQ(wrapper.openHandle(0), PYL_INVALID_HANDLE);
    EXPECT_EQ(wrapper.linkEvent(PYL_INVALID_HANDLE, text, sizeof text), PYL_LINK_BUSY);
#ifdef _WIN32
    // Windows names no holder of a port: the reason says that another program holds it.
    EXPECT_NE(std::strstr(text, "held by another program"), nullptr) << text;
#else
    EXPECT_NE(std::strstr(text, ("process " + std::to_string(getpid())).c_str()), nullptr) << text;
#endif

    board.setSilent(true);
    uint16_t word = 0;
    EXPECT_EQ(wrapper.readWord(handle, 0, &word), 0);
    EXPECT_EQ(wrapper.linkEvent(handle, text, sizeof text), PYL_LINK_NONE) << text;
    board.setSilent(false);

    board.hangUp();
    int32_t kind = PYL_LINK_NONE;
    for (int i = 0; i < 50 && kind == PYL_LINK_NONE; ++i) {
        wrapper.readWord(handle, 0, &word);
        kind = wrapper.linkEvent(handle, text, sizeof text);
    }
    EXPECT_EQ(kind, PYL_LINK_HANGUP) << text;
    // A handle the library does not know.
    EXPECT_EQ(wrapper.linkEvent(static_cast<PylHandle>(0x1234), text, sizeof text), -1);
}

TEST(WrapperExports, AreExactlyTheBoardFunctions) {
    FILE* pipe =
        popen(("nm -D --defined-only --format=just-symbols '" + std::string(USB_HZP71_PATH) + "'")
                  .c_str(),
              "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string name = line;
        name.erase(name.find_last_not_of(" \n") + 1);
        exported.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(exported, std::set<std::string>(std::begin(exportNames), std::end(exportNames)));
}

// ---- a process whose device access library is missing, or short of names

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// The wrapper copied alone (or with `companion` as libpyl71usbqrs.so) into a
// fresh folder, loaded in a child process that has no library search path.
// With `onSearchPath`, the companion is put in a second folder that is the
// child's library search path instead.
pyl71test::ChildResult probeWrapperAlone(const char* companion, bool onSearchPath = false) {
    char folderTemplate[] = "/tmp/pyl71-wrapper-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr) {
        return {};
    }
    const fs::path dir = folder;
    fs::copy_file(USB_HZP71_PATH, dir / "libUSB_HZP71.so");
    std::optional<std::string> searchPath;
    if (companion != nullptr) {
        const fs::path companionDir = onSearchPath ? dir / "lib" : dir;
        fs::create_directories(companionDir);
        fs::copy_file(companion, companionDir / "libpyl71usbqrs.so");
        if (onSearchPath) {
            searchPath = companionDir.string();
        }
    }
    std::vector<std::string> args{selfPath(), "--probe-wrapper",
                                  (dir / "libUSB_HZP71.so").string()};
    if (onSearchPath) {
        args.push_back("--search-path-expected");
    }
    auto result = pyl71test::runChild(args, {{"LD_LIBRARY_PATH", searchPath}});
    fs::remove_all(dir);
    return result;
}

// A library installed on the machine (our own -dev package, say) is hidden from
// the child, so that the wrapper surely finds none.
TEST(WrapperWithoutLibrary, LoadsAndEveryCallFailsWithoutCallingThrough) {
    const auto result = probeWrapperAlone(nullptr);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.out,
              "version -1\nlastError -1\ncount -1\nopen -1\n"
              "readWord 0 untouched\nreadWord0 0 untouched\nreadByte 0 untouched\nwriteWord "
              "0\nwriteByte 0\n"
              "readProtect 0 untouched\nwriteProtect 0\nreadGM 0 untouched\nreadMFR 0 untouched\n"
              "readData 0 untouched\nwriteData 0\nstart 0\nstop 0\nclose 0\n"
              "linkEvent 0 untouched\n");
}

TEST(WrapperWithoutLibrary, MissingNamesLeaveOnlyTheirSlotsEmpty) {
    // Beside the wrapper, and when not there, on the search path.
    for (bool onSearchPath : {false, true}) {
        SCOPED_TRACE(onSearchPath ? "on the search path" : "beside the wrapper");
        const auto result = probeWrapperAlone(SHORT_LIBRARY_PATH, onSearchPath);
        ASSERT_TRUE(result.started);
        ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
        // The short library has the version and last-error functions only.
        EXPECT_EQ(
            result.out,
            "version 256\nlastError 42\ncount -1\nopen -1\n"
            "readWord 0 untouched\nreadWord0 0 untouched\nreadByte 0 untouched\nwriteWord "
            "0\nwriteByte 0\n"
            "readProtect 0 untouched\nwriteProtect 0\nreadGM 0 untouched\nreadMFR 0 untouched\n"
            "readData 0 untouched\nwriteData 0\nstart 0\nstop 0\nclose 0\n"
            "linkEvent 0 untouched\n");
    }
}

// Hides every libpyl71usbqrs.so that the loader finds (one installed on the
// machine) behind an empty file, in a mount namespace of this process alone;
// false when one stays in sight. Call while the process has one thread.
bool hideInstalledLibraries() {
#ifdef _WIN32
    // No namespaces to hide a copy in: only a search path without one will do.
    void* found = dlopen("libpyl71usbqrs.so", RTLD_NOW | RTLD_LOCAL);
    if (found != nullptr) dlclose(found);
    return found == nullptr;
#else
    for (int hidden = 0; hidden < 8; ++hidden) {
        void* found = dlopen("libpyl71usbqrs.so", RTLD_NOW | RTLD_LOCAL);
        if (found == nullptr) return true;
        link_map* map = nullptr;
        const std::string where =
            dlinfo(found, RTLD_DI_LINKMAP, &map) == 0 && map ? map->l_name : "";
        dlclose(found);
        if (where.empty()) return false;
        if (hidden == 0) {
            const uid_t uid = getuid();
            const gid_t gid = getgid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
                std::printf("cannot hide %s: no namespace of our own\n", where.c_str());
                return false;
            }
            const auto put = [](const char* file, const std::string& text) {
                const int fd = open(file, O_WRONLY);
                const bool ok = fd >= 0 && write(fd, text.data(), text.size()) ==
                                               static_cast<ssize_t>(text.size());
                if (fd >= 0) close(fd);
                return ok;
            };
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        }
        if (mount("/dev/null", where.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            std::printf("cannot hide %s\n", where.c_str());
            return false;
        }
    }
    return false;
#endif
}

// The child's side: loads the wrapper and calls every export with a handle that
// no library call may be made with, reporting each result and whether the
// caller's storage stayed as it was.
int probeWrapper(const char* path, bool searchPathExpected) {
    if (!searchPathExpected && !hideInstalledLibraries()) return 1;
    void* plain = dlopen("libpyl71usbqrs.so", RTLD_NOW | RTLD_LOCAL);
    if (searchPathExpected != (plain != nullptr)) {
        std::printf(plain == nullptr ? "the search path holds no libpyl71usbqrs.so\n"
                                     : "a libpyl71usbqrs.so is in sight\n");
        if (plain != nullptr) dlclose(plain);
        return 1;
    }
    if (plain != nullptr) {
        dlclose(plain);
    }
    Wrapper w;
    if (!w.load(path)) {
        std::printf("load failed: %s\n", dlerror());
        return 1;
    }
    const PylHandle handle = 0x1234;  // never dereferenced when nothing is bound
    std::ostringstream out;
    std::array<uint8_t, 2048> buffer;
    const auto untouched = [&] {
        return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; })
                   ? " untouched"
                   : " written";
    };
    const auto reset = [&] { buffer.fill(0xA5); };
    out << "version " << w.getVersion() << "\n";
    out << "lastError " << w.getLastError() << "\n";
    out << "count " << w.countDevice() << "\n";
    out << "open " << w.openHandle(0) << "\n";
    reset();
    out << "readWord " << w.readWord(handle, 2, reinterpret_cast<uint16_t*>(buffer.data()))
        << untouched() << "\n";
    reset();
    out << "readWord0 " << w.readWord(handle, 0, reinterpret_cast<uint16_t*>(buffer.data()))
        << untouched() << "\n";
    reset();
    out << "readByte " << w.readByte(handle, 3, buffer.data()) << untouched() << "\n";
    out << "writeWord " << w.writeWord(handle, 2, 0x1234) << "\n";
    out << "writeByte " << w.writeByte(handle, 3, 0x12) << "\n";
    reset();
    out << "readProtect " << w.readProtect(handle, 1, buffer.data()) << untouched() << "\n";
    out << "writeProtect " << w.writeProtect(handle, 1, buffer.data()) << "\n";
    reset();
    out << "readGM " << w.readGM(handle, buffer.data()) << untouched() << "\n";
    reset();
    out << "readMFR " << w.readMFR(handle, buffer.data()) << untouched() << "\n";
    reset();
    out << "readData " << w.readData(handle, 0, 4, buffer.data()) << untouched() << "\n";
    out << "writeData " << w.writeData(handle, 0, 4, buffer.data()) << "\n";
    out << "start " << w.startAutoTrans(handle, 100) << "\n";
    out << "stop " << w.stopAutoTrans(handle) << "\n";
    out << "close " << w.closeHandle(handle) << "\n";
    reset();
    out << "linkEvent " << w.linkEvent(handle, reinterpret_cast<char*>(buffer.data()), 64)
        << untouched() << "\n";
    std::fputs(out.str().c_str(), stdout);
    dlclose(w.module);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--probe-wrapper") == 0) {
        return probeWrapper(argv[2],
                            argc == 4 && std::strcmp(argv[3], "--search-path-expected") == 0);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
