// How a command of pyl71 reports: its results go to the output sink, each
// error as one line "pyl71: ..." to the error sink, and every error returns
// the exit status it stands for. One Report serves one run of the program.
#ifndef PYL71_TOOLS_REPORT_H
#define PYL71_TOOLS_REPORT_H

#include "CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace pyl71cli {

class Report {
public:
    Report(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Before anything else (on the process's standard output and error): keeps
    // a closed one from being taken by a board's port, and turns a closed pipe
    // into a failed write.
    void prepare();

    void print(const std::string& text);
    // "pyl71: WHAT" on the error sink; returns `status`.
    int error(const std::string& what, int status = exitDeviceError);
    int usageError(const std::string& what) { return error(what, exitUsage); }
    // A line of progress or state on the error sink, as it is.
    void note(const std::string& text) { std::fputs(text.c_str(), err_); }
    // A failed board request: the message names the library's last error (and
    // after a time-out, what the recovery did).
    int deviceError(const std::string& what);

    // False once a write to the output has failed, or (with `readerCheck`)
    // once its reader has gone.
    bool usable(bool readerCheck);
    // A reader that went away (a pipe into head) is no failure: the command
    // ends quietly.
    bool readerGone() const { return writeError_ == EPIPE; }
    // Says that writing the output failed; returns exit status 1.
    int outputFailed();
    // A write to the output that failed elsewhere (a recording to -).
    void noteWriteError(int errorNumber) {
        writeError_ = writeError_ != 0 ? writeError_ : errorNumber;
    }
    void markReported() { reported_ = true; }
    bool reported() const { return reported_; }

    // The response time-out of this command, for the messages after a time-out.
    void setTimeoutMs(int32_t ms) { timeoutMs_ = ms; }
    // The open board whose lost link (closed or reset connection, unplug) a failed
    // request is told by, instead of as a board that did not answer.
    void setLink(intptr_t handle) { link_ = handle; }

    // At the end: a write to the output that failed turns `status` into 1 with
    // a message.
    int finish(int status);

private:
    std::FILE* out_;
    std::FILE* err_;
    bool closedAtStart_ = false;  // fd 1 was not open: /dev/null stands in for it
    bool wrote_ = false;
    int writeError_ = 0;  // errno of the failed write
    bool reported_ = false;
    int32_t timeoutMs_ = libraryTimeoutMs;
    intptr_t link_ = -1;
};

}  // namespace pyl71cli

#endif
