// The frame trace: when the environment variable PYL71_TRACE names a file ("-"
// for standard error), every frame that a session sends or receives becomes one
// line of that file:
//
//   (SECONDS.MICROSECONDS) DIR CMD LEN PAYLOAD
//
// SECONDS.MICROSECONDS is CLOCK_MONOTONIC with six decimals; DIR is tx (host to
// board) or rx (board to host); CMD the command byte as two upper-case hex digits;
// LEN the payload length in decimal; PAYLOAD the payload bytes as upper-case hex
// without spaces, or "-" when empty. A snapshot frame's payload is written as
// seq=N, N counting the snapshot frames that the session received from 1, unless
// PYL71_TRACE_SNAPSHOTS=1. Example: (1234.567890) tx 21 4 0F020000
//
// The file is opened for appending (all sessions of a process that name it share
// it), and its first line is a '#' comment that names the format. Lines are
// buffered and written by a thread of their own at least once a second, when the
// session closes and when the process ends; the parsing thread only formats its
// line into a fixed buffer and appends it under a short lock. Should the file not
// keep up, lines are dropped and a '#' line says how many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Config.h"

namespace pyl71 {
inline namespace PYL71_NS {

class TraceSink;

class FrameTrace {
public:
    // Reads PYL71_TRACE and PYL71_TRACE_SNAPSHOTS (secure_getenv); off when unset.
    FrameTrace();
    ~FrameTrace();  // writes out what this session traced
    FrameTrace(const FrameTrace&) = delete;
    FrameTrace& operator=(const FrameTrace&) = delete;

    bool On() const { return sink_ != nullptr; }
    // A whole request frame (start byte to end byte); the requester's thread.
    void Sent(const uint8_t* frame, size_t length) {
        if (On()) TraceSent(frame, length);
    }
    // The frame parser's tap: a complete frame's command and payload, which may
    // come in two pieces; the thread that parses (under the session's registration
    // mutex).
    static void Received(void* context, uint8_t code, const uint8_t* first, size_t firstLength,
                         const uint8_t* second, size_t secondLength);

private:
    void TraceSent(const uint8_t* frame, size_t length);
    void Line(char* line, bool received, uint8_t code, const uint8_t* first, size_t firstLength,
              const uint8_t* second, size_t secondLength);

    std::shared_ptr<TraceSink> sink_;
    bool fullSnapshots_ = false;
    uint64_t snapshots_ = 0;            // Received() only
    std::unique_ptr<char[]> sentLine_;  // one line buffer per thread
    std::unique_ptr<char[]> receivedLine_;
};

}  // namespace PYL71_NS
}  // namespace pyl71
