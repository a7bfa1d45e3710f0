#include "SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "PortName.h"

namespace pyl71 {
inline namespace PYL71_NS {

int32_t PortHolder(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) return 0;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    int32_t holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF"; waiters carry "->".
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::strstr(line, "->") == nullptr &&
            std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid,
                        &devMajor, &devMinor, &inode) == 7 &&
            devMajor == major(info.st_dev) && devMinor == minor(info.st_dev) &&
            inode == info.st_ino && pid > 0)
            holder = static_cast<int32_t>(pid);
    }
    std::fclose(locks);
    return holder;
}

std::string HolderText(int32_t pid) {
    std::string text = "process " + std::to_string(pid);
    std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
    if (comm == nullptr) return text;
    char name[64] = "";
    if (std::fgets(name, sizeof name, comm) != nullptr) {
        name[std::strcspn(name, "\n")] = '\0';
        if (name[0] != '\0') text += std::string(", ") + name;
    }
    std::fclose(comm);
    return text;
}

namespace {
// The port's second, blocking descriptor, of the same terminal as `fd` (by device
// number), or -1: the port then goes without it. Opened non-blocking, so that the
// open itself neither waits for carrier nor raises the modem lines again.
int OpenSliceDescriptor(const char* path, int fd) {
    const int sliceFd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (sliceFd < 0) return -1;
    struct stat a {};
    struct stat b {};
    const bool same = ::fstat(fd, &a) == 0 && ::fstat(sliceFd, &b) == 0 && S_ISCHR(a.st_mode) &&
                      a.st_rdev == b.st_rdev;
    if (!same || ::fcntl(sliceFd, F_SETFL, ::fcntl(sliceFd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(sliceFd);
        return -1;
    }
    return sliceFd;
}

// Closes whatever of the two descriptors is open, and gives `code` back.
int Refuse(int fd, int sliceFd, int code) {
    if (sliceFd >= 0) ::close(sliceFd);
    if (fd >= 0) ::close(fd);
    return code;
}
}  // namespace

int SerialPort::Open(const char* path) {
    Close();
    events_.Clear();
    if (IsNetworkPortName(path)) return OpenNetwork(path);
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENODEV || error == ENXIO;
        events_.Note(missing          ? kLinkMissing
                     : error == EBUSY ? kLinkBusy
                                      : kLinkUnreachable,
                     std::string(path) + ": " + std::strerror(error));
        return kOpenFailed;
    }
    // The blocking descriptor is opened now, before TIOCEXCL would refuse it and
    // before the modem lines are lowered: a second open after the lowering could
    // raise them again.
    const int sliceFd = OpenSliceDescriptor(path, fd);
    // Exclusive: TIOCEXCL keeps other openers out (except root), the lock is what
    // other serial programs check, and a port someone else holds fails here.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        const int32_t holder = PortHolder(path);
        events_.Note(kLinkBusy, std::string(path) + ": held by another program" +
                                    (holder > 0 ? " (" + HolderText(holder) + ")" : ""));
        return Refuse(fd, sliceFd, kOpenFailed);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return Refuse(fd, sliceFd, kSettingsFailed);
    ::cfmakeraw(&tio);
    tio.c_iflag &=
        ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
    tio.c_iflag |= IGNPAR;
    tio.c_oflag &= ~OPOST;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    // VMIN 0 with VTIME 1: a blocking read returns at the first byte, or with 0
    // after a tenth of a second (the read slice). A non-blocking read of an empty
    // port still fails with EAGAIN, and one that returns 0 means the port hung up.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = kReadSliceMs / 100;
    if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0)
        return Refuse(fd, sliceFd, kSettingsFailed);
    // The kernel raises DTR and RTS at open; the board wants them off. A port without
    // modem lines (a pseudo-terminal) refuses this, which is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lines);
    // Whatever an earlier user of the port left unread is not ours.
    (void)::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    sliceFd_ = sliceFd;
    return 0;
}

void SerialPort::Close() {
    if (net_) {
        CloseNetwork();
    } else if (fd_ >= 0) {
        if (sliceFd_ >= 0) ::close(sliceFd_);
        sliceFd_ = -1;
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
        return HungUp();  // 0 = hung up, or EIO and the like
    }
}

long SerialPort::HungUp() {
    events_.Note(kLinkHangUp, "the board was unplugged (its port hung up)");
    return -1;
}

long SerialPort::ReadSlice(uint8_t* buffer, size_t capacity) {
    if (sliceFd_ < 0) return -1;
    const ssize_t n = ::read(sliceFd_, buffer, capacity);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) return 0;
    if (n < 0) return HungUp();  // EIO and the like: the port failed or hung up
    // Nothing within the slice, or a hang-up (a hung-up terminal reads 0 at once):
    // the port itself tells which.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return errno == EINTR ? 0 : -1;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? HungUp() : 0;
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
