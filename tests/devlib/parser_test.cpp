// Frame parser and builders: tables of chunk sequences run through one parser.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FrameBuilder.h"
#include "FrameParser.h"

using namespace pyl71;

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer is the payload plus 5 bytes, which kReadWord1234 shows as a start byte 0x02, a code,
// a length high byte then low byte, and an end byte 0x03.
Bytes Frame(uint8_t code, const Bytes& payload) {
    Bytes out(payload.size() + 5);
    BuildFrame(out.data(), code, payload.data(), static_cast<uint16_t>(payload.size()));
    return out;
}

// Joins the parts in the given order, so several frames, or junk and a frame, arrive in one chunk.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Splits `bytes` into pieces of `size` bytes.
std::vector<Bytes> Pieces(const Bytes& bytes, size_t size) {
    std::vector<Bytes> out;
    // The last piece keeps the remainder: 8 bytes at size 3 give pieces of 3, 3 and 2. An empty
    // input gives no pieces, and size must be nonzero since the loop advances by it.
    for (size_t at = 0; at < bytes.size(); at += size)
        out.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size));
    return out;
}

// Payload byte i is seed + 7 * i truncated to 8 bits, so seeds 0, 10 and 20 give different
// contents. The length comes from kRevision, so the parser takes it as a snapshot.
Bytes Snapshot(uint8_t seed) {
    Bytes payload(kRevision.snapshotLength);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(seed + i * 7);
    return Frame(Command::kSnapshot, payload);
}

// Status byte 1 followed by count data bytes, byte i being seed XOR i. The payload is count + 1
// bytes, so DataResponse(2048, seed) is a 2053-byte frame.
Bytes DataResponse(size_t count, uint8_t seed) {
    Bytes payload(count + 1);
    payload[0] = 1;
    for (size_t i = 1; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(seed ^ i);
    return Frame(Command::kReadData, payload);
}

// Read-word answer: code 0x01, length 3, status 1, then 0x12 and 0x34 high byte first, so a parsed
// word compares equal to 0x1234.
const Bytes kReadWord1234 = {0x02, 0x01, 0x00, 0x03, 0x01, 0x12, 0x34, 0x03};
const Bytes kWriteWordOk = {0x02, 0x11, 0x00, 0x01, 0x01, 0x03};

struct Harness {
    FrameParser parser;
    std::vector<uint8_t> notified;
    ResponseSlot slot;
    // Sentinel: while it still reads 0xBEEF, no answer was copied into the word.
    uint16_t word = 0xBEEF;
    uint8_t data[2048];

    Harness() {
        // Filling with 0xEE lets a case prove that no data byte was copied.
        std::memset(data, 0xEE, sizeof data);
        // The callback casts its context back to Harness, so the notification log belongs to this
        // object; the harness must stay at one address while it is fed.
        parser.SetNotify(
            [](void* c, uint8_t code) { static_cast<Harness*>(c)->notified.push_back(code); },
            this);
    }
    // Runs before each case's setup, so a setup that registers again replaces this registration,
    // as the read-data cases show by ending with a 0x21 slot.
    void RegisterWord() { parser.Register(&slot, &word, 2, Command::kReadWord); }
    // A request without data: only an answer with its command code fills the slot.
    void Register(uint8_t command) { parser.Register(&slot, nullptr, 0, command); }
    // The default capacity is the whole data buffer; a smaller value checks that a longer answer
    // is not copied.
    void RegisterData(uint16_t capacity = 2048) {
        parser.Register(&slot, data, capacity, Command::kReadData);
    }
    // Feeds each chunk in a separate call, so a frame can arrive split at any byte.
    void Feed(const std::vector<Bytes>& chunks) {
        for (const Bytes& c : chunks) parser.Feed(c.data(), c.size());
    }
};

struct Expect {
    // The flat list of codes handed to the notify callback, compared as a whole, so the count and
    // the order both matter.
    std::vector<uint8_t> notifiedCurrent;  // in notification order
    // Compared instead of notifiedCurrent when kRevision.notifyInOrder is set; the two lists
    // differ only where a revision defers an answer to the next chunk.
    std::vector<uint8_t> notifiedEarlier;
    std::optional<ResponseSlot> slot;  // nullopt: the slot stays untouched and registered
    // The expected harness word; 0xBEEF means no answer was copied into it.
    std::optional<uint16_t> word;
    // The bytes the parser still holds after all chunks; 0 means every byte was consumed, while
    // junk without a start byte stays counted.
    std::optional<uint16_t> used;
    // False skips every slot check, for cases whose slot result only shows after a further feed
    // inside check.
    bool slotChecked = true;
};

// One table row: the word registration comes first, then setup, then the chunks in order, then
// expect, and last the optional check.
struct ParserCase {
    std::string name;
    std::function<void(Harness&)> setup;
    std::vector<Bytes> chunks;
    Expect expect;
    std::function<void(Harness&)> check;  // further checks, may be empty
};

// gtest prints a parameter through this overload, so a failure shows the case name rather than the
// raw bytes.
void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

class ParserTable : public ::testing::TestWithParam<ParserCase> {};

TEST_P(ParserTable, Chunks) {
    const ParserCase& c = GetParam();
    Harness h;
    h.RegisterWord();
    if (c.setup) c.setup(h);
    h.Feed(c.chunks);
    EXPECT_EQ(h.notified,
              kRevision.notifyInOrder ? c.expect.notifiedEarlier : c.expect.notifiedCurrent);
    // The empty branch is the skip that slotChecked = false asks for.
    if (!c.expect.slotChecked) {
    } else if (c.expect.slot) {
        // A filled slot must also be released: after a matching answer the parser holds no
        // registration.
        EXPECT_EQ(h.slot.command, c.expect.slot->command);
        EXPECT_EQ(h.slot.status, c.expect.slot->status);
        EXPECT_EQ(h.slot.length, c.expect.slot->length);
        EXPECT_FALSE(h.parser.SlotRegistered());
    } else {
        // The test takes status 2 to mean that no answer filled the slot.
        EXPECT_EQ(h.slot.status, 2) << "slot filled";
    }
    if (c.expect.word) {
        EXPECT_EQ(h.word, *c.expect.word);
    }
    if (c.expect.used) {
        EXPECT_EQ(h.parser.Used(), *c.expect.used);
    }
    if (c.check) c.check(h);
}

// A snapshot and a read-word answer in one chunk; under the current revision the answer waits for
// the next feed.
const auto kSnapshotThenWord = Concat({Snapshot(5), kReadWord1234});

// The last argument names each test after its case, so names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, ParserTable,
    ::testing::Values(
        ParserCase{"ReadWordResponse",
                   {},
                   {kReadWord1234},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   {}},
        ParserCase{"OneByteChunks",
                   {},
                   Pieces(kReadWord1234, 1),
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   {}},
        ParserCase{"SplitInHeaderAndPayload",
                   {},
                   {{0x02, 0x01}, {0x00, 0x03, 0x01}, {0x12, 0x34, 0x03}},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   {}},
        ParserCase{"WrapsPastRingEnd",
                   [](Harness& h) { h.parser.ResetAt(FrameParser::kRingSize - 3); },
                   {kReadWord1234},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   [](Harness& h) { EXPECT_EQ(h.parser.ReadPosition(), 5); }},
        ParserCase{"DataBlockAcrossRingEnd",
                   [](Harness& h) {
                       // Starting 1000 bytes before the ring end makes the 2053-byte frame, fed as
                       // pieces of 1500 and 553 bytes, wrap around in the middle of its payload.
                       h.parser.ResetAt(FrameParser::kRingSize - 1000);
                       // Replaces the word registration with the 2048-byte data destination.
                       h.RegisterData();
                   },
                   Pieces(DataResponse(2048, 0x5A), 1500),
                   {{0x21}, {0x21}, ResponseSlot{0x21, 1, 2048}, std::nullopt, 0},
                   [](Harness& h) {
                       const Bytes f = DataResponse(2048, 0x5A);
                       // Offset 5 skips the start byte, the code, both length bytes and the status
                       // byte.
                       EXPECT_EQ(0, std::memcmp(h.data, f.data() + 5, 2048));
                   }},
        ParserCase{"BytesBeforeStartLeaveWithFrame",
                   {},
                   {Concat({{0xFF, 0x00, 0x55}, kReadWord1234})},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   {}},
        ParserCase{"JunkWithoutStartStays",
                   {},
                   {{0xFF, 0x00, 0x55}},
                   {{}, {}, std::nullopt, 0xBEEF, 3},
                   {}},
        // A wrong end byte costs only its start byte: what was held after it stays.
        ParserCase{"WrongEndByteDropsOnlyItsStartByte",
                   {},
                   {{0x02, 0x01, 0x00, 0x03, 0x01, 0x12, 0x34, 0x04}, kReadWord1234},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   [](Harness& h) {
                       // No chunk was discarded whole; the one refused start is the bad frame's
                       // 0x02, and the search goes on from the byte after it.
                       EXPECT_EQ(h.parser.Flushes(), 0u);
                       EXPECT_EQ(h.parser.RefusedStarts(), 1u);
                   }},
        ParserCase{"WrongEndByteThenAnswerInOneChunk",
                   {},
                   {Concat({{0x02, 0x11, 0x00, 0x01, 0x01, 0x04}, kReadWord1234})},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   {}},
        // Impossible headers are refused at once, and the hunt goes on behind them.
        ParserCase{"UnknownCodeRefusedAtOnce",
                   {},
                   {Concat({{0x02, 0x7E, 0x00, 0x01, 0xAA, 0x03}, kReadWord1234})},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   [](Harness& h) { EXPECT_EQ(h.parser.RefusedStarts(), 1u); }},
        ParserCase{"LengthAboveLargestFrameRefusedAtOnce",
                   {},
                   {{0x02, 0x21, 0x09, 0x00}, kReadWord1234},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   [](Harness& h) { EXPECT_EQ(h.parser.RefusedStarts(), 1u); }},
        // A stray start byte just before a snapshot makes a header of an impossible
        // length; the snapshot and the answer behind it are found.
        ParserCase{"StrayStartBeforeSnapshot",
                   {},
                   {Concat({{0x02}, Snapshot(9), kReadWord1234})},
                   {{0xA0}, {0xA0, 0x01}, std::nullopt, std::nullopt, std::nullopt, false},
                   [](Harness& h) {
                       // An empty feed makes the parser scan the bytes it already holds, which
                       // completes the answer that the current revision left waiting.
                       h.parser.Feed(nullptr, 0);
                       EXPECT_EQ(h.word, 0x1234);
                       EXPECT_EQ(h.parser.Used(), 0);
                       EXPECT_EQ(h.parser.Flushes(), 0u);
                       // The first snapshot lands in buffer 1, as SnapshotThenResponse also shows
                       // through Latest.
                       EXPECT_TRUE(h.parser.Snapshots().Valid(1));
                   }},
        // A stray start byte just before an answer makes a plausible header: the frame
        // waits until the session gives it up as stalled, and the answer is found.
        ParserCase{"StrayStartBeforeAnswerWaitsForTheStall",
                   {},
                   {Concat({{0x02}, kReadWord1234})},
                   {{}, {}, std::nullopt, 0xBEEF, std::nullopt},
                   [](Harness& h) {
                       // The stray 0x02 and the answer's own start byte form a header with length
                       // bytes 0x01 0x00, 256 bytes, while only five bytes follow, so the parser
                       // waits mid-frame.
                       EXPECT_TRUE(h.parser.MidFrame());
                       // Dropping the stalled start byte makes the parser search the held bytes
                       // again, and the real answer completes at once.
                       h.parser.DropStalledStart();
                       EXPECT_EQ(h.word, 0x1234);
                       EXPECT_EQ(h.parser.Used(), 0);
                   }},
        ParserCase{"ChunkWithoutRoomIsDropped",
                   {},
                   {Bytes(2048, 0xFF), Bytes(2048, 0xFF), Bytes(2048, 0xFF),
                    Concat({kReadWord1234, Bytes(2040, 0)}), kReadWord1234},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   [](Harness& h) { EXPECT_EQ(h.parser.Flushes(), 1u); }},
        // Both revisions notify the answers of one chunk in arrival order; the slot
        // of a read word takes only the read word answer.
        ParserCase{"TwoResponsesInOneChunk",
                   {},
                   {Concat({kWriteWordOk, kReadWord1234})},
                   {{0x11, 0x01}, {0x11, 0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   {}},
        ParserCase{"SnapshotThenResponse",
                   {},
                   {kSnapshotThenWord},
                   {{0xA0}, {0xA0, 0x01}, std::nullopt, std::nullopt, std::nullopt, false},
                   [](Harness& h) {
                       // The first snapshot goes to buffer 1.
                       EXPECT_EQ(h.parser.Snapshots().Latest(), 1);
                       EXPECT_TRUE(h.parser.Snapshots().Valid(1));
                       // The response waits for the next chunk (current revision).
                       h.notified.clear();
                       h.parser.Feed(nullptr, 0);
                       // With notifyInOrder the answer was already notified during the first feed,
                       // so only the current revision expects it now.
                       if (!kRevision.notifyInOrder) {
                           EXPECT_EQ(h.notified, Bytes{0x01});
                       }
                       EXPECT_EQ(h.word, 0x1234);
                       EXPECT_EQ(h.parser.Used(), 0);
                       EXPECT_EQ(h.slot.command, 0x01);
                       EXPECT_EQ(h.slot.status, 1);
                   }},
        ParserCase{"RefusalIsAResponse",
                   [](Harness& h) { h.Register(Command::kWriteWord); },
                   {{0x02, 0x11, 0x00, 0x01, 0x00, 0x03}},
                   {{0x11}, {0x11}, ResponseSlot{0x11, 0, 0}, 0xBEEF, 0},
                   {}},
        ParserCase{"RefusalWithDataIsMalformed",
                   {},
                   {{0x02, 0x01, 0x00, 0x02, 0x00, 0x07, 0x03}},
                   {{}, {}, ResponseSlot{0x01, 0, 1}, 0xBEEF, 0},
                   {}},
        ParserCase{"ReadWordWrongLengthIsMalformed",
                   {},
                   {{0x02, 0x01, 0x00, 0x04, 0x01, 0x12, 0x34, 0x56, 0x03}},
                   {{}, {}, ResponseSlot{0x01, 1, 3}, 0xBEEF, 0},
                   {}},
        ParserCase{"ReadDataWithoutDataIsMalformed",
                   [](Harness& h) { h.Register(Command::kReadData); },
                   {{0x02, 0x21, 0x00, 0x01, 0x01, 0x03}},
                   {{}, {}, ResponseSlot{0x21, 1, 0}, 0xBEEF, 0},
                   {}},
        ParserCase{"EmptyPayloadPutsEndByteInStatus",
                   [](Harness& h) { h.Register(Command::kWriteWord); },
                   {{0x02, 0x11, 0x00, 0x00, 0x03}},
                   {{}, {}, ResponseSlot{0x11, 0x03, 0xFFFF}, 0xBEEF, 0},
                   {}},
        ParserCase{"UnknownCommandDroppedSlotStays",
                   {},
                   {{0x02, 0x55, 0x00, 0x01, 0x01, 0x03}},
                   {{}, {}, std::nullopt, 0xBEEF, std::nullopt},
                   [](Harness& h) {
                       // The unknown code 0x55 is refused as a start, so no answer reaches the
                       // slot and the registration stays in place.
                       EXPECT_TRUE(h.parser.SlotRegistered());
                       EXPECT_EQ(h.parser.RefusedStarts(), 1u);
                   }},
        ParserCase{"SnapshotOfWrongLengthIgnored",
                   {},
                   {Frame(Command::kSnapshot, Bytes(100, 1))},
                   {{}, {}, std::nullopt, 0xBEEF, std::nullopt},
                   [](Harness& h) {
                       EXPECT_EQ(h.parser.RefusedStarts(), 1u);
                       // A 100-byte snapshot has the wrong length, so it fills neither buffer.
                       EXPECT_FALSE(h.parser.Snapshots().Valid(0) || h.parser.Snapshots().Valid(1));
                   }},
        ParserCase{"StartStopResponseClearsValidFlags",
                   [](Harness& h) { h.Register(Command::kStopAuto); },
                   {Snapshot(1), Snapshot(2), {0x02, 0xC0, 0x00, 0x01, 0x01, 0x03}},
                   {{0xA0, 0xA0, 0xC0}, {0xA0, 0xA0, 0xC0}, ResponseSlot{0xC0, 1, 0}, 0xBEEF, 0},
                   [](Harness& h) {
                       // The stop-auto answer 0xC0 arrives after two snapshots had filled both
                       // buffers, and it clears both valid flags.
                       EXPECT_FALSE(h.parser.Snapshots().Valid(0));
                       EXPECT_FALSE(h.parser.Snapshots().Valid(1));
                       uint8_t out[8];
                       // Read fails while no buffer is valid.
                       EXPECT_FALSE(h.parser.Snapshots().Read(0, 8, out));
                   }},
        ParserCase{"AlternatingSnapshotBuffers",
                   {},
                   {},
                   {{}, {}, std::nullopt, 0xBEEF, 0},
                   [](Harness& h) {
                       // Each new snapshot goes to the other buffer, so Latest reads 1, 0, 1.
                       const uint8_t expectedLatest[] = {1, 0, 1};
                       for (uint8_t i = 0; i < 3; ++i) {
                           // Pieces of 300 bytes spread each snapshot over several chunks; the
                           // seeds are 0, 10 and 20.
                           h.Feed(Pieces(Snapshot(static_cast<uint8_t>(10 * i)), 300));
                           EXPECT_EQ(h.parser.Snapshots().Latest(), expectedLatest[i]);
                       }
                       // Seed 20 rebuilds the third snapshot, the latest one, for comparison.
                       const Bytes s3 = Snapshot(20);
                       uint8_t gm[512];
                       ASSERT_TRUE(h.parser.Snapshots().Read(0, 512, gm));
                       // Snapshot offsets count from the payload, which starts 4 bytes into the
                       // frame, after the start byte, the code and the two length bytes.
                       EXPECT_EQ(0, std::memcmp(gm, s3.data() + 4, 512));
                       uint8_t mfr[8];
                       ASSERT_TRUE(h.parser.Snapshots().Read(kRevision.mfrOffset, 8, mfr));
                       EXPECT_EQ(0, std::memcmp(mfr, s3.data() + 4 + kRevision.mfrOffset, 8));
                       h.notified.clear();
                   }},
        // A response for another command is never taken for the registered request:
        // neither its slot nor its destination, which stay for its own answer.
        ParserCase{"DataForAnotherCommandNotCopied",
                   {},
                   {DataResponse(2048, 1), kReadWord1234},
                   {{0x21, 0x01}, {0x21, 0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   {}},
        ParserCase{"DataLongerThanDestinationNotCopied",
                   [](Harness& h) { h.RegisterData(16); },
                   {DataResponse(32, 1)},
                   {{0x21}, {0x21}, ResponseSlot{0x21, 1, 32}, std::nullopt, 0},
                   [](Harness& h) { EXPECT_EQ(h.data[0], 0xEE); }},
        // Lengths near 0xFFFF can never fit the ring: no frame, the room rule ends it.
        ParserCase{"HugeLengthNeverCompletes",
                   {},
                   {{0x02, 0x01, 0xFF, 0xFD, 0x03, 0x03, 0x03, 0x03},
                    Bytes(2048, 0x03),
                    Bytes(2048, 0x03),
                    Bytes(2048, 0x03),
                    Bytes(2048, 0x03),
                    kReadWord1234},
                   {{0x01}, {0x01}, ResponseSlot{0x01, 1, 2}, 0x1234, 0},
                   {}},
        ParserCase{"WithdrawnRegistrationUntouched",
                   [](Harness& h) { h.parser.Withdraw(); },
                   {kReadWord1234},
                   {{0x01}, {0x01}, std::nullopt, 0xBEEF, 0},
                   [](Harness& h) { EXPECT_FALSE(h.parser.SlotRegistered()); }}),
    [](const ::testing::TestParamInfo<ParserCase>& info) { return info.param.name; });

// ---- builders ----

struct RecordingLink final : RequestLink {
    // Holds only the last frame sent; each call overwrites it.
    Bytes sent;
    // Returned by every SendAndWait; false reports that no answer came.
    bool answer = true;
    int calls = 0;
    bool SendAndWait(const uint8_t* frame, size_t length) override {
        ++calls;
        sent.assign(frame, frame + length);
        return answer;
    }
};

// Multi-byte fields go high byte first: 0x0366 is sent as 0x03 0x66, and StartAuto(800) as 0x03
// 0x20 because 800 is 0x0320; WriteProtect sends the block number and then its 8 bytes, a length
// of 9.
TEST(FrameBuilder, BuildsRequestsHighByteFirst) {
    FrameParser parser;
    RecordingLink link;
    EXPECT_EQ(Build::ReadWord(parser, link, 0x0366), kSent);
    EXPECT_EQ(link.sent, (Bytes{0x02, 0x01, 0x00, 0x02, 0x03, 0x66, 0x03}));
    EXPECT_EQ(Build::StopAuto(parser, link), kSent);
    EXPECT_EQ(link.sent, (Bytes{0x02, 0xC0, 0x00, 0x00, 0x03}));
    EXPECT_EQ(Build::WriteWord(parser, link, 0x0010, 0xABCD), kSent);
    EXPECT_EQ(link.sent, (Bytes{0x02, 0x11, 0x00, 0x04, 0x00, 0x10, 0xAB, 0xCD, 0x03}));
    const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Build::WriteProtect(parser, link, 63, block), kSent);
    EXPECT_EQ(link.sent, (Bytes{0x02, 0x12, 0x00, 0x09, 63, 1, 2, 3, 4, 5, 6, 7, 8, 0x03}));
    EXPECT_EQ(Build::StartAuto(parser, link, 800), kSent);
    EXPECT_EQ(link.sent, (Bytes{0x02, 0xB0, 0x00, 0x02, 0x03, 0x20, 0x03}));
    EXPECT_EQ(Build::ReadData(parser, link, 0x0100, 0x0400), kSent);
    EXPECT_EQ(link.sent, (Bytes{0x02, 0x21, 0x00, 0x04, 0x01, 0x00, 0x04, 0x00, 0x03}));
}

TEST(FrameBuilder, RefusesOutOfBoundsWithoutSending) {
    FrameParser parser;
    RecordingLink link;
    const uint8_t bytes[2048] = {};
    // The bound itself is a valid word address, while bound + 2 is refused.
    const uint16_t bound = kRevision.addressBound;
    struct Row {
        const char* what;
        std::function<uint8_t()> build;
        uint8_t expected;
    };
    // Accepted limits: block 63, a count from 1, 0x07FE + 2 = 0x0800 (2048) but not 0x07FE + 4, up
    // to 2048 bytes to write, and intervals from 8 to 800.
    const Row rows[] = {
        {"word at bound", [&] { return Build::ReadWord(parser, link, bound); }, kSent},
        {"word odd", [&] { return Build::ReadWord(parser, link, 0x0011); }, kRefused},
        {"word above bound", [&] { return Build::WriteWord(parser, link, bound + 2, 0); },
         kRefused},
        {"block 63", [&] { return Build::ReadProtect(parser, link, 63); }, kSent},
        {"block 64", [&] { return Build::ReadProtect(parser, link, 64); }, kRefused},
        {"data count 0", [&] { return Build::ReadData(parser, link, 0, 0); }, kRefused},
        {"data to chip end", [&] { return Build::ReadData(parser, link, 0x07FE, 2); }, kSent},
        {"data past chip end", [&] { return Build::ReadData(parser, link, 0x07FE, 4); }, kRefused},
        {"data 2048", [&] { return Build::WriteData(parser, link, 0, 2048, bytes); }, kSent},
        {"data 2049", [&] { return Build::WriteData(parser, link, 0, 2049, bytes); }, kRefused},
        {"write data odd", [&] { return Build::WriteData(parser, link, 1, 2, bytes); }, kRefused},
        {"interval 7", [&] { return Build::StartAuto(parser, link, 7); }, kRefused},
        {"interval 8", [&] { return Build::StartAuto(parser, link, 8); }, kSent},
        {"interval 801", [&] { return Build::StartAuto(parser, link, 801); }, kRefused},
    };
    // A refused request must never reach the link: the call count grows by exactly one for kSent
    // and by zero for kRefused.
    for (const Row& row : rows) {
        const int before = link.calls;
        EXPECT_EQ(row.build(), row.expected) << row.what;
        EXPECT_EQ(link.calls - before, row.expected == kSent ? 1 : 0) << row.what;
    }
}

// When the link reports no answer, the current revision returns kTimedOut, while the other
// revision still returns kSent.
TEST(FrameBuilder, MissingResponseIsATimeOutOnlyInTheCurrentRevision) {
    FrameParser parser;
    RecordingLink link;
    link.answer = false;
    EXPECT_EQ(Build::ReadWord(parser, link, 0), kRevision.linkFailure ? kTimedOut : kSent);
}

}  // namespace
