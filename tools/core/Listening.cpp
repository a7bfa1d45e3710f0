/*
 * Sets up the two descriptors a Linux server polls: a listening TCP socket and a signalfd.
 * listenOn resolves the host, tries each returned address in turn until one binds and listens, and
 * reports the address actually bound. SignalDescriptor blocks its signals for the calling thread
 * while it lives and reads them back as records from the descriptor.
 */
#include "Listening.h"

#ifndef _WIN32
#include <netdb.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#endif

namespace pyl71cli {

#ifndef _WIN32
void Fd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Fd listenOn(const std::string& host, uint16_t port, int backlog, std::string& where,
            std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE makes a null host mean every local address; AI_NUMERICSERV keeps the port from
    // being looked up as a service name.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return Fd();
    }
    // Frees the address list on every return below, the successful one included.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       ai->ai_protocol));
        if (!fd.valid()) {
            error = std::strerror(errno);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 ||
            ::listen(fd.get(), backlog) != 0) {
            // Only the last address's error is kept; it becomes the reason in the message after
            // the loop.
            error = std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        char name[NI_MAXHOST];
        char number[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, name, sizeof name, number,
                          sizeof number, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            where = bound.ss_family == AF_INET6 ? "[" + std::string(name) + "]:" + number
                                                : std::string(name) + ":" + number;
        }
        return fd;
    }
    error = "cannot listen on " + host + ":" + service + ": " + error;
    return Fd();
}

SignalDescriptor::SignalDescriptor(std::initializer_list<int> numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : numbers) sigaddset(&set, number);
    // The old mask is kept so the destructor can restore it exactly.
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    fd_ = Fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

SignalDescriptor::~SignalDescriptor() {
    // Pending signals would otherwise take their default action once unblocked.
    if (fd_.valid()) take();
    fd_.reset();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

std::vector<int> SignalDescriptor::take() const {
    std::vector<int> came;
    signalfd_siginfo info;
    // Stops at the first short or failed read, which on this non-blocking descriptor includes
    // having no signal pending.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        came.push_back(static_cast<int>(info.ssi_signo));
    }
    return came;
}
#endif

}  // namespace pyl71cli
