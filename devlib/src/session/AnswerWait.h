// How a request waits for its answer, and how the receive thread shares the port
// with it: one design per build, each in its own file with its own state
//   WaitRequesterReads.cpp  the requester reads its own answer (Linux)
//   WaitHandOver.cpp        the receive thread hands the answer over (Windows)
//   WaitBusyPoll.cpp        the receive thread polls without blocking (the
//                           benchmark's reference build)
// The session calls these hooks at fixed points of a request and of its receive
// thread; a design that has nothing to do at a point does nothing there.
#pragma once

#include <cstdint>
#include <memory>

#include "Config.h"
#include "Waiting.h"

namespace pyl71 {
inline namespace PYL71_NS {

class BoardSession;

class AnswerWait {
public:
    explicit AnswerWait(BoardSession& session);
    ~AnswerWait();
    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;

    // At open: the design's own signals. False when one cannot be made.
    bool CreateSignals();
    // The receive thread's loop.
    void RunReceiveLoop();

    // ---- a request ----
    // Its frame goes out (registration mutex held), and then it has been handed to
    // the port's write.
    void RequestGoesOut();
    void RequestSent();
    // Waits for the answer until the deadline (or the port died).
    void AwaitAnswer(uint64_t startNs, uint64_t deadlineNs);
    // After the wait, before the registration mutex is taken: true when the answer
    // is known to have come (the designs where another thread reads it).
    bool AnsweredBeforeLock();
    // After the wait, under the registration mutex: the request's lead ends.
    void LeadEnds();

    // ---- the receive thread, between the reads of the session's event loop ----
    // Under the registration mutex: a requester reads the port now, so the receive
    // thread leaves it alone.
    bool RequesterReads() const;
    // An answer was raised: whether the requester sleeps on the response word and
    // must be woken.
    bool RequesterSleeps() const;
    // Before the receive thread looks at the port: waits off it while a request
    // leads or led within the linger time. True when the stop signal came.
    bool StepOffPort();
    // Waits for the port's bytes, the stop signal or `waitMs` (kYielded: a request
    // leads now, and Yielded() takes the signal back).
    WaitResult WaitOnPort(bool portUsable, int waitMs);
    void Yielded();
    // A request waits and the read at once may pick its answer up without a
    // poll()'s wake-up.
    bool ReadNowForRequest() const;
    // While true, the throttle makes no pause (a request waits for its answer).
    bool ReadsOnForRequest() const;
    // The throttle's pause of `ms`; true when the stop signal came.
    bool ThrottlePause(int ms);

private:
    struct State;  // each design's own, in its file
    BoardSession& session_;
    std::unique_ptr<State> state_;
};

}  // namespace PYL71_NS
}  // namespace pyl71
