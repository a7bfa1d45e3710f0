/*
 * Plays a parsed Recording into boards. The constructor applies the changes stamped 0 on the
 * calling thread, then a thread waits for each later time stamp and applies that group to every
 * board. Waits are measured from the thread's start and divided by speed_. Each loop pass starts
 * from the planned end of the one before, not from the clock, so passes do not drift by the time
 * spent applying. The destructor sets stop_ under the mutex and wakes the thread out of whichever
 * wait it is in.
 */
#include "Replay.h"

#include <algorithm>
#include <chrono>

#include "NetworkModel.h"

namespace pyl71sim {

ReplayPlayer::ReplayPlayer(Recording recording, std::vector<SimBoard*> boards, double speed,
                           bool loop)
    : recording_(std::move(recording)),
      boards_(std::move(boards)),
      speed_(speed),
      loop_(loop && recording_.endUs > 0) {
    // The initial values are in place before anyone is told the boards are ready.
    size_t initial = 0;
    // Changes are in time order, so those of time 0 form a prefix; Run skips that prefix on the
    // first pass only.
    while (initial < recording_.changes.size() && recording_.changes[initial].timeUs == 0)
        ++initial;
    Apply(0, initial);
    thread_ = std::thread([this, initial] { Run(initial); });
}

ReplayPlayer::~ReplayPlayer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// The changes of one time stamp land together, as they came in one snapshot.
void ReplayPlayer::Apply(size_t begin, size_t end) {
    if (begin == end) return;
    for (SimBoard* board : boards_) {
        auto memory = board->memory();
        for (size_t i = begin; i < end; ++i) {
            const ReplayChange& c = recording_.changes[i];
            if (c.target == Recording::kMfrTarget) {
                for (unsigned b = 0; b < PYL71_MFR_BYTES; ++b)
                    memory[PYL71_MFR + b] = static_cast<uint8_t>(c.value >> (8 * b));
            } else {
                storeWord(memory, static_cast<uint16_t>(c.target), static_cast<uint16_t>(c.value));
            }
        }
        board->setMemory(memory);
    }
}

void ReplayPlayer::Run(size_t firstBegin) {
    using Clock = std::chrono::steady_clock;
    const auto& changes = recording_.changes;
    std::unique_lock lock(mutex_);
    const auto start = Clock::now();
    // Past a century the wait is as good as forever, and stays inside the clock's range.
    constexpr double kForeverUs = 100 * 365.25 * 24 * 3600 * 1e6;
    const auto at = [&](Clock::time_point from, uint64_t timeUs) {
        // Example: a change at 2000000 us with speed 2 falls due 1 s after from.
        const double us = std::min(static_cast<double>(timeUs) / speed_, kForeverUs);
        return from + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double, std::micro>(us));
    };
    // Later passes start at index 0, so the time-0 values are put back at the start of each loop.
    for (auto from = start;; from = at(from, recording_.endUs), firstBegin = 0) {
        for (size_t begin = firstBegin; begin < changes.size();) {
            size_t end = begin;
            while (end < changes.size() && changes[end].timeUs == changes[begin].timeUs) ++end;
            if (wake_.wait_until(lock, at(from, changes[begin].timeUs), [&] { return stop_; }))
                return;
            // Boards are changed without the lock held, so the destructor can set stop_ meanwhile;
            // the thread sees it at its next wait.
            lock.unlock();
            Apply(begin, end);
            lock.lock();
            begin = end;
        }
        if (!loop_) return;
        if (wake_.wait_until(lock, at(from, recording_.endUs), [&] { return stop_; })) return;
    }
}

}  // namespace pyl71sim
