#include "SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "PortName.h"

namespace pyl71 {
inline namespace PYL71_NS {

int SerialPort::Open(const char* path) {
    Close();
    if (IsNetworkPortName(path)) return OpenNetwork(path);
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kOpenFailed;
    // Exclusive: TIOCEXCL keeps other openers out (except root), the lock is what
    // other serial programs check, and a port someone else holds fails here.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return kOpenFailed;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return kSettingsFailed;
    }
    ::cfmakeraw(&tio);
    tio.c_iflag &=
        ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
    tio.c_iflag |= IGNPAR;
    tio.c_oflag &= ~OPOST;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    // With VMIN 1 a non-blocking read of an empty port fails with EAGAIN, and a
    // read that returns 0 means the port hung up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        return kSettingsFailed;
    }
    // The kernel raises DTR and RTS at open; the board wants them off. A port without
    // modem lines (a pseudo-terminal) refuses this, which is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lines);
    // Whatever an earlier user of the port left unread is not ours.
    (void)::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    return 0;
}

void SerialPort::Close() {
    if (net_) {
        CloseNetwork();
    } else if (fd_ >= 0) {
        ::close(fd_);  // also drops the lock
        fd_ = -1;
    }
}

long SerialPort::Read(uint8_t* buffer, size_t capacity) {
    if (fd_ < 0) return -1;
    if (net_) return NetRead(*net_, buffer, capacity);
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;  // 0 = hung up, or EIO and the like
    }
}

bool SerialPort::Write(const uint8_t* data, size_t length, int timeoutMs) {
    if (fd_ < 0) return false;
    if (net_) return NetWrite(*net_, data, length, timeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return true;
}

}  // namespace PYL71_NS
}  // namespace pyl71
