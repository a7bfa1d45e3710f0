// Frame parser fuzzer. The same byte stream is fed twice: in the largest chunks the
// receive thread ever passes, and in chunks the input chooses (1-byte chunks, random
// sizes) starting at a ring position the input chooses, so frames straddle the end
// of the ring. Frame boundaries depend only on the stream, so up to the first time
// either run empties its ring both runs must classify the same frames, and when
// neither run emptied it the two runs must agree on every frame.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FrameParser.h"

using namespace pyl71;

namespace {

struct Frame {
    uint8_t code;
    int frameClass;
    uint16_t length;
    uint32_t hash;
    bool operator==(const Frame&) const = default;
};

struct Run {
    FrameParser parser;
    std::vector<Frame> frames;
    size_t framesBeforeFlush = SIZE_MAX;
    uint16_t word = 0;
    uint8_t data[2048] = {};
    ResponseSlot slot;
    size_t notifications = 0;
};

void Observe(void* context, uint8_t code, int frameClass, uint16_t length, uint32_t hash) {
    auto* run = static_cast<Run*>(context);
    run->frames.push_back({code, frameClass, length, hash});
}

void Notify(void* context, uint8_t) {
    auto* run = static_cast<Run*>(context);
    ++run->notifications;
    // A fresh registration after every notification keeps the copy paths busy.
    run->parser.Register(&run->slot, run->data, sizeof run->data, 0x21);
}

void Check(bool condition) {
    if (!condition) std::abort();
}

void FeedChecked(Run& run, const uint8_t* bytes, size_t count) {
    const uint32_t flushes = run.parser.Flushes();
    run.parser.Feed(bytes, count);
    Check(run.parser.ReadPosition() < FrameParser::kRingSize);
    Check(run.parser.WritePosition() < FrameParser::kRingSize);
    if (run.parser.Flushes() != flushes && run.framesBeforeFlush == SIZE_MAX)
        run.framesBeforeFlush = run.frames.size();
}

// Frames left waiting after a snapshot or a dropped frame are parsed by later
// chunks; empty chunks let them through.
void Drain(Run& run) {
    for (int i = 0; i < 4096; ++i) {
        const size_t before = run.frames.size();
        FeedChecked(run, nullptr, 0);
        if (run.frames.size() == before) break;
    }
}

void Setup(Run& run, uint16_t position) {
    run.parser.ResetAt(position);
    run.parser.SetObserver(&Observe, &run);
    run.parser.SetNotify(&Notify, &run);
    run.parser.Register(&run.slot, &run.word, sizeof run.word, 0x01);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t mode = data[0];
    const uint16_t position =
        static_cast<uint16_t>((data[1] << 8 | data[2]) & FrameParser::kRingMask);
    uint32_t seed = data[3] | 1u;
    data += 4;
    size -= 4;

    static Run* whole = nullptr;
    static Run* chunked = nullptr;
    delete whole;
    delete chunked;
    whole = new Run();
    chunked = new Run();
    Setup(*whole, 0);
    Setup(*chunked, position);

    for (size_t at = 0; at < size; at += FrameParser::kMaxChunk)
        FeedChecked(*whole, data + at, std::min(FrameParser::kMaxChunk, size - at));
    for (size_t at = 0; at < size;) {
        size_t piece = 1;
        if (mode & 1) {
            seed = seed * 1103515245u + 12345u;
            piece = 1 + (seed >> 16) % ((mode >> 1) + 1);
        }
        piece = std::min(piece, size - at);
        FeedChecked(*chunked, data + at, piece);
        at += piece;
    }
    Drain(*whole);
    Drain(*chunked);

    const size_t agreed = std::min<size_t>({whole->framesBeforeFlush, chunked->framesBeforeFlush,
                                            whole->frames.size(), chunked->frames.size()});
    for (size_t i = 0; i < agreed; ++i) Check(whole->frames[i] == chunked->frames[i]);
    if (whole->framesBeforeFlush == SIZE_MAX && chunked->framesBeforeFlush == SIZE_MAX)
        Check(whole->frames == chunked->frames);
    return 0;
}
