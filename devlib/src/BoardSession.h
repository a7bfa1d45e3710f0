// One open board: its serial port, the receive thread that drains the port into the
// FrameParser, and the send-and-wait through which every request goes.
//
// Two threads share a session: the caller's (requests, recovery, close) and the
// receive thread (reading, parsing, notification). The response registration and
// the request/response counters are guarded by one mutex; the response flag is an
// atomic the requester waits on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "Config.h"
#include "FrameBuilder.h"
#include "FrameParser.h"
#include "FrameTrace.h"
#include "SerialPort.h"
#include "Waiting.h"

namespace pyl71 {
inline namespace PYL71_NS {

class BoardSession final : public RequestLink {
 public:
  static constexpr size_t kPathCapacity = 256;
  // Open() codes besides SerialPort's.
  static constexpr int kNoPath = 16;
  static constexpr int kStopSignalFailed = 32;
  static constexpr int kDefaultTimeoutMs = 1000;
  static constexpr int kFailedLinkTimeoutMs = 2000;
  static constexpr int kCloseWaitMs = 2000;
  static constexpr uint16_t kRecoveryAddress = 0x0366;

  BoardSession();
  ~BoardSession();
  BoardSession(const BoardSession&) = delete;
  BoardSession& operator=(const BoardSession&) = delete;

  // Opens and configures the port and starts the receive thread. 0 on success.
  int Open(const char* path);
  // Stops the receive thread and frees the session. When the thread does not end
  // within kCloseWaitMs it is left to free the session itself when it ends.
  static void Close(BoardSession* session);

  bool SendAndWait(const uint8_t* frame, size_t length) override;
  // Receive thread, from the parser: a response's command code, or 0xA0 for a snapshot.
  void Notify(uint8_t code);
  // After a time-out: clears the chip's SCR register, and stops a running automatic
  // transfer. True when that worked.
  bool Recover();

  // Registers `slot` (reset to status 2) and `destination`, runs `build` and
  // withdraws the registration again, so nothing reaches the caller's storage later.
  template <class Builder>
  uint8_t Request(ResponseSlot& slot, void* destination, uint16_t capacity, uint8_t command,
                  Builder&& build) {
    slot = ResponseSlot{};
    {
      std::lock_guard<std::mutex> guard(registration_);
      parser_.Register(&slot, destination, capacity, command);
    }
    const uint8_t result = build(parser_, static_cast<RequestLink&>(*this));
    std::lock_guard<std::mutex> guard(registration_);
    parser_.Withdraw();
    return result;
  }

  const SnapshotStore& Snapshots() const { return parser_.Snapshots(); }
  const char* Path() const { return path_; }
  bool ReceiveThreadRunning() const { return running_.load(std::memory_order_acquire) != 0; }

  // Settings and state read by both threads.
  std::atomic<uint32_t> waitTimeMs{1};
  std::atomic<uint32_t> waitCount{5000};
  std::atomic<int32_t> timeoutMs{kDefaultTimeoutMs};
  std::atomic<bool> linkFailed{false};
  std::atomic<uint16_t> autoInterval{0};

  // Test seam: the receive thread stalls this long after its next delivery.
  std::atomic<uint32_t> stallNextDeliveryMs{0};
  // Chunks the receive thread has read from the port.
  std::atomic<uint64_t> reads{0};

 private:
  struct ThreadExit {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool orphaned = false;
  };

  static void NotifyThunk(void* context, uint8_t code) {
    static_cast<BoardSession*>(context)->Notify(code);
  }
  void ReceiveLoop();
  void EventLoop();
  void BusyPollLoop();
  void Deliver(size_t count);
  // After a delivered chunk: sleeps the wait time after each run of wait-count
  // reads. True when the stop signal came meanwhile.
  bool Throttle(unsigned& runReads);
  bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }

  FrameParser parser_;
  FrameTrace trace_;
  SerialPort port_;
  WakeSignal stop_;
  std::thread thread_;
  std::shared_ptr<ThreadExit> exit_;
  char path_[kPathCapacity] = {};
  uint8_t chunk_[FrameParser::kMaxChunk] = {};

  std::mutex registration_;        // parser registration, Feed, counters below
  uint32_t outstanding_ = 0;       // responses the board still owes
  bool timeoutPending_ = false;    // a wait timed out; the next response only clears this
  bool answerDue_ = false;         // Feed found the awaited answer; Deliver raises the flag
  std::atomic<uint32_t> responseFlag_{0};
  std::atomic<uint32_t> requesterWaiting_{0};
  std::atomic<uint32_t> owed_{0};  // a request is waiting: the receive thread keeps reading
  std::atomic<uint64_t> owedSinceNs_{0};
  std::atomic<uint32_t> running_{0};
  std::atomic<bool> stopRequested_{false};
};

}  // namespace PYL71_NS
}  // namespace pyl71
