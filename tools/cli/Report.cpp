#include "Report.h"

#include "Format.h"

#include <pyl71boards.h>
#include <pyl71usbqrs.h>

#include <fcntl.h>
#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>

namespace pyl71cli {

void Report::prepare() {
#ifndef _WIN32
    // A closed standard output or error would be taken by the board's port when
    // it opens, and the output would go to the board: /dev/null stands in.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
            if (fd == STDOUT_FILENO && out_ == stdout) {
                closedAtStart_ = true;
            }
        }
    }
    // A closed pipe shows as a failed write, not as a kill that would leave the
    // board's transfer running.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void Report::print(const std::string& text) {
    wrote_ = wrote_ || !text.empty();
    errno = 0;
    // fwrite, not fputs: a binary image holds zero bytes.
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() && writeError_ == 0) {
        writeError_ = errno;
    }
}

bool Report::usable(bool readerCheck) {
    if (closedAtStart_ && wrote_) {
        return false;
    }
    errno = 0;
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
        writeError_ = writeError_ != 0 ? writeError_ : errno != 0 ? errno : EIO;
        return false;
    }
#ifndef _WIN32
    // A pipe whose reader has gone reports an error on its writing end before
    // anything is written: a quiet watch ends too.
    pollfd p{::fileno(out_), 0, 0};
    if (readerCheck && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLNVAL)) != 0) {
        writeError_ = EPIPE;
        return false;
    }
#else
    (void)readerCheck;
#endif
    return true;
}

int Report::error(const std::string& what, int status) {
    usable(false);  // the output first, then the message
    std::fprintf(err_, "pyl71: %s\n", what.c_str());
    return status;
}

int Report::deviceError(const std::string& what) {
    const int32_t lastError = PylGetLastError();
    usable(false);
    char link[512] = {};
    const bool lost = (lastError == PYL_ERR_TIMEOUT_RECOVERED ||
                       lastError == PYL_ERR_TIMEOUT_FAILED || lastError == PYL_ERR_LINK_FAILED) &&
                      link_ != -1 && PylLinkEvent(link_, link, sizeof link) > PYL_LINK_NONE;
    if (lost) {
        // The link went (the server closed or reset the connection, the board was
        // unplugged): no board that stopped answering, nor a recovery to tell of.
        std::fputs(deviceErrorLine(std::string(what) + ": " + link, lastError).c_str(), err_);
        return exitDeviceError;
    }
    std::fputs(deviceErrorLine(what, lastError, timeoutMs_).c_str(), err_);
    return exitDeviceError;
}

int Report::outputFailed() {
    reported_ = true;
    return error(
        std::string("writing to standard output failed: ") +
        (closedAtStart_ ? "it is closed" : std::strerror(writeError_ != 0 ? writeError_ : EIO)));
}

int Report::finish(int status) {
    if (!usable(false) || (errno = 0, std::fclose(out_) != 0)) {
        writeError_ = writeError_ != 0 ? writeError_ : errno;
        if (readerGone()) {
            return status;  // the reader went away: nothing to report
        }
        if (!reported_) {
            outputFailed();
        }
        return exitDeviceError;
    }
    return status;
}

}  // namespace pyl71cli
