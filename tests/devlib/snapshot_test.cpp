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
  std::thread writer([&] {
    std::vector<uint8_t> payload(SnapshotStore::kBytes);
    for (unsigned k = 1; k <= 20000; ++k) {
      std::memset(payload.data(), static_cast<int>(k & 0xFF), payload.size());
      store.Store(payload.data(), payload.size());
    }
    done = true;
  });
  unsigned reads = 0;
  uint8_t out[512];
  while (!done) {
    if (!store.Read(0, sizeof out, out)) continue;
    ++reads;
    for (uint8_t b : out) ASSERT_EQ(b, out[0]);
  }
  writer.join();
  ASSERT_TRUE(store.Read(0, sizeof out, out));
  EXPECT_EQ(out[0], 20000 & 0xFF);
  EXPECT_GT(reads, 0u);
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
