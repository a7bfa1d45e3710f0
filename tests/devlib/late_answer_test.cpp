// The earlier revision gives up on an answer after a fixed 20 ms and goes on at
// once; a board that answers late still sends that answer. A scripted board
// shows that such an answer never reaches the request after it: that request
// goes out only once the owed answer came (or could no longer be expected), and
// gets its own answer, whatever the late one carries.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "BoardSession.h"
#include "ScriptedBoard.h"
#include "pyl71usbqrs.h"

using namespace pyl71test;

namespace {

struct LateCase {
    const char* name;
    // What the board sends for the request it answered late: nothing (lost), or an
    // answer (sent once the library has given up on it).
    std::optional<Bytes> late;
    friend void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }
};

class LateAnswer : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswer, NeverReachesTheNextRequest) {
    const LateCase& c = GetParam();
    ScriptedBoard board(PYL71_CHIP_BYTES);
    ASSERT_TRUE(board.ok());
    const PylHandle h = PylOpenHandle(0);
    ASSERT_NE(h, PYL_INVALID_HANDLE);

    // The first read's answer is held back: the call gives up (6).
    uint16_t first = 0;
    auto firstCall = std::async(std::launch::async, [&] { return PylReadWord(h, 0x0100, &first); });
    ASSERT_TRUE(board.Request().has_value());
    ASSERT_EQ(firstCall.get(), 0);
    EXPECT_EQ(PylGetLastError(), 6);
    const auto gaveUp = std::chrono::steady_clock::now();

    uint16_t second = 0;
    auto secondCall =
        std::async(std::launch::async, [&] { return PylReadWord(h, 0x0140, &second); });
    if (c.late) {
        // The next request waits for the owed answer; only a wait that ran out (a
        // machine that held this thread up that long) lets it go first.
        if (board.RequestPending(100)) {
            EXPECT_GE(std::chrono::steady_clock::now() - gaveUp,
                      std::chrono::milliseconds(pyl71::BoardSession::kOwedAnswerWaitMs))
                << "the next request went out while an answer was still owed";
        } else {
            board.Write(*c.late);
        }
    }
    // This thread answers at once; where a loaded machine held it up past the
    // window, the read is made again (its own late answer is owed then, and must
    // not reach the next try either).
    int32_t result = 0;
    for (int attempt = 1; attempt <= 5 && result != 1; ++attempt) {
        if (attempt > 1)
            secondCall =
                std::async(std::launch::async, [&] { return PylReadWord(h, 0x0140, &second); });
        const auto request = board.Request();
        ASSERT_TRUE(request.has_value()) << "the next request was never sent";
        EXPECT_EQ(ScriptedBoard::Address(*request), 0x0140);
        board.Write(ScriptedBoard::WordAnswer(0xB00B));
        result = secondCall.get();
        if (result != 1) {
            EXPECT_EQ(PylGetLastError(), 6);
        }
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(second, 0xB00B);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(PylCloseHandle(h), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Earlier, LateAnswer,
    ::testing::Values(LateCase{"Lost", std::nullopt},
                      LateCase{"OfTheSameCommand", ScriptedBoard::WordAnswer(0xAAAA)},
                      // a read word answer with one data byte too many
                      LateCase{"OfTheWrongLength",
                               Bytes{0x02, 0x01, 0x00, 0x04, 0x01, 0xAA, 0xAA, 0x00, 0x03}}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
