// Frame parser alone: Feed() throughput over a stream of snapshot frames and over a
// stream of word answers, handed over in 64-byte chunks (a USB packet) and in
// 2048-byte chunks (the receive thread's largest read).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "FrameBuilder.h"
#include "FrameParser.h"

namespace {

using pyl71::FrameParser;

void AppendFrame(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& payload) {
    const size_t at = out.size();
    out.resize(at + payload.size() + 5);
    pyl71::BuildFrame(out.data() + at, code, payload.data(), static_cast<uint16_t>(payload.size()));
}

// About 256 KiB of back-to-back frames.
std::vector<uint8_t> Stream(bool snapshots) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> snapshot(pyl71::kRevision.snapshotLength);
    for (size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = static_cast<uint8_t>(i * 7);
    while (out.size() < (256u << 10)) {
        if (snapshots)
            AppendFrame(out, pyl71::Command::kSnapshot, snapshot);
        else
            AppendFrame(out, pyl71::Command::kReadWord, {1, 0x12, 0x34});
    }
    return out;
}

void Feed(benchmark::State& state, bool snapshots) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> stream = Stream(snapshots);
    auto parser = std::make_unique<FrameParser>();
    uint64_t notified = 0;
    parser->SetNotify([](void* count, uint8_t) { ++*static_cast<uint64_t*>(count); }, &notified);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += chunk) {
            parser->Feed(stream.data() + at, std::min(chunk, stream.size() - at));
            // As the receive thread does: what a snapshot left behind is parsed at once.
            for (uint16_t before = parser->ReadPosition(); parser->Used() > 0;
                 before = parser->ReadPosition()) {
                parser->Feed(nullptr, 0);
                if (parser->ReadPosition() == before) break;
            }
        }
    }
    benchmark::DoNotOptimize(notified);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK_CAPTURE(Feed, snapshots, true)->Arg(64)->Arg(2048);
BENCHMARK_CAPTURE(Feed, word_answers, false)->Arg(64)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
