// Windows waits: an event for the stop signal, the performance counter for the
// clock, and WaitOnAddress for the requester's wait on its response flag.
#include <windows.h>

#include <synchapi.h>

#include "Waiting.h"

namespace pyl71 {
inline namespace PYL71_NS {

uint64_t NowNs() {
    // The frequency is read once, on the first call, and kept in a static.
    static const uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    const uint64_t count = static_cast<uint64_t>(c.QuadPart);
    // Splitting the count into whole seconds and a remainder keeps the multiply by 1e9 from
    // overflowing. At 10000000 Hz, a count of 25000003 gives 2 s plus 5000003 * 1e9 / 1e7, or
    // 2500000300 ns.
    return count / frequency * 1000000000u + count % frequency * 1000000000u / frequency;
}

WakeSignal::~WakeSignal() {
    if (event_) CloseHandle(static_cast<HANDLE>(event_));
}

bool WakeSignal::Create() {
    // Calling Create again closes the earlier event first, so its handle is not kept open.
    if (event_) CloseHandle(static_cast<HANDLE>(event_));
    // Manual reset: stays set once set; the thread it wakes is about to end.
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event_ != nullptr;
}

void WakeSignal::Signal() {
    if (event_) SetEvent(static_cast<HANDLE>(event_));
}

void WakeSignal::Clear() {
    if (event_) ResetEvent(static_cast<HANDLE>(event_));
}

WaitResult WaitWakeOrSignal(const WakeSignal& wake, const WakeSignal& other, int timeoutMs) {
    const HANDLE handles[2] = {static_cast<HANDLE>(wake.Handle()),
                               static_cast<HANDLE>(other.Handle())};
    // When both handles are set, the lower index is reported, so the wake signal at index 0 wins.
    switch (WaitForMultipleObjects(2, handles, FALSE,
                                   timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs))) {
        case WAIT_OBJECT_0: return WaitResult::kWoken;
        case WAIT_OBJECT_0 + 1: return WaitResult::kYielded;
        case WAIT_TIMEOUT: return WaitResult::kTimedOut;
        default: return WaitResult::kFailed;
    }
}

void WaitWordUntil(std::atomic<uint32_t>& word, uint32_t expected, uint64_t deadlineNs) {
    const uint64_t now = NowNs();
    if (now >= deadlineNs) return;
    // The time left is rounded up to whole milliseconds, so 1.5 ms waits 2.
    const uint64_t ms = (deadlineNs - now + 999999u) / 1000000u;
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    // WaitOnAddress returns at once if the word differs from `expected`, and it may wake early.
    // The result is ignored, and the wait is capped just below INFINITE so a far deadline still
    // ends.
    WaitOnAddress(reinterpret_cast<volatile VOID*>(&word), &expected, sizeof expected,
                  ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms));
}

void WakeWordWaiters(std::atomic<uint32_t>& word) {
    // Wakes every thread waiting on the word's address.
    WakeByAddressAll(reinterpret_cast<PVOID>(&word));
}

}  // namespace PYL71_NS
}  // namespace pyl71
