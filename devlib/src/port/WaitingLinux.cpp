/*
 * Supplies the Linux side of the waits. The clock is CLOCK_MONOTONIC, and a wake signal is a
 * nonblocking eventfd that stays readable until Clear reads its counter back. Port waits are one
 * poll() over the wake signal, an optional yield signal and the port, with the wake checked first
 * so it wins. The deadline wait uses ppoll with a nanosecond timeout, and word waits are private
 * futex waits and wakes, which can return early, so callers re-check the word.
 */
#include "Waiting.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace pyl71 {
inline namespace PYL71_NS {

uint64_t NowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 3 s and 250 ns gives 3000000250.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

WakeSignal::~WakeSignal() {
    if (fd_ >= 0) ::close(fd_);
}

bool WakeSignal::Create() {
    // EFD_NONBLOCK lets Clear return at once with EAGAIN when nothing is set, instead of blocking.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0;
}

void WakeSignal::Signal() {
    // Each Signal adds 1 to the eventfd counter, so several signals add up, but one Clear still
    // takes them all back.
    const uint64_t one = 1;
    // Stays readable until cleared (the stop signal never is: its thread is about to end).
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeSignal::Clear() {
    uint64_t count = 0;
    // Reading resets the counter to zero, so the descriptor stops polling readable.
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

namespace {
WaitResult PortState(const pollfd& port) {
    // Error and invalid-descriptor events count as a hang-up even when POLLIN is set too.
    if (port.revents & (POLLHUP | POLLERR | POLLNVAL)) return WaitResult::kHangUp;
    return WaitResult::kReadable;
}

// One poll() over the wake signal, the yield signal (if any) and the port (if any).
WaitResult PollSignalsAndPort(int portFd, const WakeSignal& wake, const WakeSignal* yield,
                              int timeoutMs) {
    pollfd fds[3];
    nfds_t count = 0;
    // The wake signal always sits at index 0, which is what lets the checks below give it
    // priority.
    fds[count++] = {wake.Descriptor(), POLLIN, 0};
    const pollfd* yieldEntry = nullptr;
    if (yield) {
        fds[count] = {yield->Descriptor(), POLLIN, 0};
        yieldEntry = &fds[count++];
    }
    const pollfd* portEntry = nullptr;
    if (portFd >= 0) {
        fds[count] = {portFd, POLLIN, 0};
        portEntry = &fds[count++];
    }
    // A signal that interrupts the wait does not restart it: it goes on with the time
    // that is left.
    const uint64_t deadline =
        timeoutMs < 0 ? 0 : NowNs() + static_cast<uint64_t>(timeoutMs) * 1000000u;
    for (;;) {
        // A timeout of 0 or -1 goes to poll unchanged. A positive one is recomputed from the
        // deadline after each interruption and rounded up, so 1.2 ms left becomes 2.
        int waitMs = timeoutMs;
        if (timeoutMs > 0) {
            const uint64_t now = NowNs();
            waitMs = now >= deadline ? 0 : static_cast<int>((deadline - now + 999999u) / 1000000u);
        }
        const int n = ::poll(fds, count, waitMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WaitResult::kFailed;
        }
        if (n == 0) return WaitResult::kTimedOut;
        if (fds[0].revents & POLLIN) return WaitResult::kWoken;
        // Any event on the wake signal other than POLLIN means the descriptor failed.
        if (fds[0].revents) return WaitResult::kFailed;
        // The yield entry counts only with POLLIN alone; error bits on it mean failure.
        if (yieldEntry && yieldEntry->revents)
            return (yieldEntry->revents & ~POLLIN) ? WaitResult::kFailed : WaitResult::kYielded;
        // Here n > 0 and neither signal fired, so the port must have an event. With no port in the
        // set this is unexpected and reported as a failure.
        return portEntry ? PortState(*portEntry) : WaitResult::kFailed;
    }
}
}  // namespace

WaitResult WaitPortOrWake(int portFd, const WakeSignal& wake, int timeoutMs) {
    return PollSignalsAndPort(portFd, wake, nullptr, timeoutMs);
}

WaitResult WaitPortYieldOrWake(int portFd, const WakeSignal& wake, const WakeSignal& yield,
                               int timeoutMs) {
    return PollSignalsAndPort(portFd, wake, &yield, timeoutMs);
}

WaitResult WaitPortUntil(int portFd, uint64_t deadlineNs) {
    pollfd port{portFd, POLLIN, 0};
    for (;;) {
        const uint64_t now = NowNs();
        // Once the deadline has passed, a zero timespec makes ppoll only check readiness without
        // sleeping.
        const uint64_t left = deadlineNs > now ? deadlineNs - now : 0;
        const timespec ts{static_cast<time_t>(left / 1000000000u),
                          static_cast<long>(left % 1000000000u)};
        const int n = ::ppoll(&port, 1, &ts, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WaitResult::kFailed;
        }
        if (n == 0) return WaitResult::kTimedOut;
        return PortState(port);
    }
}

void WaitWordUntil(std::atomic<uint32_t>& word, uint32_t expected, uint64_t deadlineNs) {
    const uint64_t now = NowNs();
    // A deadline already reached returns without looking at the word.
    if (now >= deadlineNs) return;
    const uint64_t left = deadlineNs - now;
    timespec ts{static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
    // The kernel sleeps only while the word equals `expected`, with `ts` as a relative timeout.
    // Its result is ignored, which is why callers re-check the word.
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &ts,
              nullptr, 0);
}

// INT_MAX wakes every thread waiting on the word.
void WakeWordWaiters(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
              nullptr, 0);
}

}  // namespace PYL71_NS
}  // namespace pyl71
