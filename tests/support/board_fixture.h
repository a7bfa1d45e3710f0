// A simulated board on a pty, found through a fake host tree, opened by index 0.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Config.h"
#include "LateAnswers.h"
#include "TestSupport.h"
#include "pyl71sim/SimBoard.h"
#include "pyl71usbqrs.h"

namespace devlibtest {

inline pyl71sim::SimOptions BoardOptions(pyl71sim::SimOptions options = {}) {
    options.earlierGeneration = pyl71::kRevision.snapshotLength == 2048;
    return options;
}

struct OpenBoard : pyl71sim::HostedBoard {
    PylHandle handle = PYL_INVALID_HANDLE;

    explicit OpenBoard(pyl71sim::SimOptions options = {}) : HostedBoard(BoardOptions(options)) {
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

// A call meant to succeed: repeated only when the earlier revision's fixed answer
// window ran out while the machine was loaded: the board answered late, or this
// process waited for a processor (LateAnswers.h).
template <class Call>
int32_t Patiently(Call&& call) {
    return pyl71test::RepeatWhileLate(call, [](int32_t result) {
        return result == 0 && pyl71::kRevision.fixedWaitMs > 0 &&
               PylGetLastError() == PYL_ERR_RESPONSE;
    });
}

// Another process holds a device open with its lock, as a second program would,
// until this object ends.
class HeldByOtherProcess {
public:
    explicit HeldByOtherProcess(const std::string& device) {
        int ready[2], release[2];
        if (pipe(ready) != 0) return;
        if (pipe(release) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char ok = 0;
        held_ = child_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
    }
    ~HeldByOtherProcess() {
        if (release_ >= 0) close(release_);
        if (child_ > 0) waitpid(child_, nullptr, 0);
    }
    HeldByOtherProcess(const HeldByOtherProcess&) = delete;
    HeldByOtherProcess& operator=(const HeldByOtherProcess&) = delete;
    bool held() const { return held_; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool held_ = false;
};

class Stopwatch {
public:
    double Ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Sets the board's whole chip image every `period`, one value in every byte at a
// time, until it goes: a snapshot or a block read that holds two values is torn.
class UniformImages {
public:
    UniformImages(pyl71sim::SimBoard& board, std::chrono::microseconds period)
        : thread_([this, &board, period] {
              std::array<uint8_t, 2048> image;
              for (uint8_t k = 0; !stop_; ++k) {
                  image.fill(k);
                  board.setMemory(image);
                  std::this_thread::sleep_for(period);
              }
          }) {}
    ~UniformImages() {
        stop_ = true;
        thread_.join();
    }
    UniformImages(const UniformImages&) = delete;
    UniformImages& operator=(const UniformImages&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace devlibtest
