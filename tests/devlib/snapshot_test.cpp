// Snapshots are read whole while the receive side keeps storing new ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "SnapshotStore.h"

using namespace pyl71;

namespace {

// Every byte of snapshot k is k: a read that mixes two snapshots shows two values.
TEST(SnapshotStore, ReaderNeverSeesAMixOfTwoSnapshots) {
    SnapshotStore store;
    std::atomic<bool> done{false};
    std::atomic<unsigned> reads{0};
    unsigned last = 0;
    // The writer goes on until the reader has made enough whole reads while it was
    // writing, so the two overlap however the threads are scheduled (bounded, so
    // that a reader that can never read still ends the test).
    std::thread writer([&] {
        std::vector<uint8_t> payload(SnapshotStore::kBytes);
        unsigned k = 0;
        while ((k < 20000 || reads.load() < 1000) && k < 2000000) {
            ++k;
            std::memset(payload.data(), static_cast<int>(k & 0xFF), payload.size());
            store.Store(payload.data(), payload.size());
        }
        last = k;
        done = true;
    });
    uint8_t out[512];
    while (!done) {
        if (!store.Read(0, sizeof out, out)) continue;
        reads.fetch_add(1);
        for (uint8_t b : out) ASSERT_EQ(b, out[0]);
    }
    writer.join();
    ASSERT_TRUE(store.Read(0, sizeof out, out));
    EXPECT_EQ(out[0], last & 0xFF);
    EXPECT_GT(reads.load(), 0u);
}

TEST(SnapshotStore, ClearedFlagsRefuseReads) {
    SnapshotStore store;
    uint8_t out[8];
    EXPECT_FALSE(store.Read(0, 8, out));
    const uint8_t payload[520] = {1};
    store.Store(payload, sizeof payload);
    EXPECT_TRUE(store.Read(0, 8, out));
    store.ClearValid();
    EXPECT_FALSE(store.Read(0, 8, out));
}

}  // namespace
