// A simulated board on a pty, found through a fake host tree, opened by index 0.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "Config.h"
#include "pyl71sim/SimBoard.h"
#include "pyl71usbqrs.h"

namespace devlibtest {

inline pyl71sim::SimOptions BoardOptions(pyl71sim::SimOptions options = {}) {
  options.earlierGeneration = pyl71::kRevision.snapshotLength == 2048;
  return options;
}

struct OpenBoard {
  pyl71sim::SimBoard board;
  pyl71sim::FakeHost host;
  PylHandle handle = PYL_INVALID_HANDLE;

  explicit OpenBoard(pyl71sim::SimOptions options = {}) : board(BoardOptions(options)) {
    host.addBoard(board);
    host.setEnvironment();
    handle = PylOpenHandle(0);
  }
  ~OpenBoard() {
    if (handle != PYL_INVALID_HANDLE) PylCloseHandle(handle);
  }
  // Closes now; true when the close succeeded.
  bool Close() {
    const bool closed = PylCloseHandle(handle) == 1;
    if (closed) handle = PYL_INVALID_HANDLE;
    return closed;
  }
};

// The earlier revision gives up on an answer after a fixed 20 ms, which a loaded
// machine (or a sanitizer build) can exceed now and then. Calls that are meant to
// succeed are repeated once the late answer has passed.
template <class Call>
int32_t Patiently(Call&& call) {
  int32_t result = call();
  for (int i = 0; i < 5 && result == 0 && pyl71::kRevision.fixedWaitMs > 0 &&
                  PylGetLastError() == PYL_ERR_RESPONSE;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    result = call();
  }
  return result;
}

class Stopwatch {
 public:
  double Ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace devlibtest
