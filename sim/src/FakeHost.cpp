/*
 * Builds the host device tree that discovery reads. The constructor makes the fixed sys and dev
 * folders, and addDevice lays out one board's USB device, interface, driver link and tty entry,
 * making the /dev link last. plug and addBoard call addDevice with a fixed vendor, product and
 * driver for a board's pty path. Every link goes through ReplaceLink, so a link that already
 * exists is swapped by one rename. unplug leaves next_ as it is, so addBoard never hands out a
 * number a second time.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "pyl71sim/SimBoard.h"

namespace fs = std::filesystem;

namespace pyl71sim {

namespace {

// The stream state is checked after writing, so a file that cannot be opened and a failed write
// both throw.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream f(p);
    f << text << '\n';
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

// Board n sits on USB port n+1, so board 0 is 1-1.
std::string usbName(unsigned n) { return "1-" + std::to_string(n + 1); }

}  // namespace

void ReplaceLink(const std::string& target, const std::string& where) {
    fs::path fresh = where;
    fresh += ".new";
    std::error_code ec;
    // A .new link left by an earlier call that threw would make create_symlink fail, so it is
    // removed first; ec absorbs the case where there is none.
    fs::remove(fresh, ec);
    fs::create_symlink(target, fresh);
    fs::rename(fresh, where);
}

// The environment names this host only after the board's entries are in place.
HostedBoard::HostedBoard(SimOptions options) : board(std::move(options)) {
    host.addBoard(board);
    host.setEnvironment();
}

FakeHost::FakeHost(std::string dir) : dir_(std::move(dir)) {
    if (dir_.empty()) {
        std::string pattern = (fs::temp_directory_path() / "pyl71-host.XXXXXX").string();
        // mkdtemp fills in the XXXXXX within the buffer, which then holds the new folder's name.
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        dir_ = pattern;
        ownDir_ = true;
    }
    fs::create_directories(sysRoot() + "/class/tty");
    fs::create_directories(sysRoot() + "/bus/usb/drivers/cdc_acm");
    fs::create_directories(sysRoot() + "/devices/usb1");
    fs::create_directories(devRoot());
}

FakeHost::~FakeHost() {
    std::error_code ec;
    if (ownDir_) {
        // A folder made here goes whole; a folder given by the caller keeps everything but sys and
        // dev.
        fs::remove_all(dir_, ec);
    } else {
        fs::remove_all(sysRoot(), ec);
        fs::remove_all(devRoot(), ec);
    }
}

const std::string& FakeHost::dir() const { return dir_; }
std::string FakeHost::sysRoot() const { return dir_ + "/sys"; }
std::string FakeHost::devRoot() const { return dir_ + "/dev"; }

void FakeHost::setEnvironment() const {
    ::setenv("PYL71_SYSFS_ROOT", sysRoot().c_str(), 1);
    ::setenv("PYL71_DEV_ROOT", devRoot().c_str(), 1);
}

unsigned FakeHost::addBoard(const SimBoard& board) {
    const unsigned n = next_;
    plug(n, board);
    return n;
}

void FakeHost::plug(unsigned n, const SimBoard& board) {
    addDevice(n, "203c", "4302", "cdc_acm", board.path());
}

void FakeHost::addDevice(unsigned n, std::string vendor, std::string product, std::string driver,
                         std::string target) {
    const fs::path sys = sysRoot();
    const std::string usb = usbName(n);
    const fs::path device = sys / "devices/usb1" / usb;
    const fs::path interface = device / (usb + ":1.0");
    fs::create_directories(interface);
    writeFile(device / "idVendor", vendor);
    writeFile(device / "idProduct", product);
    fs::create_directories(sys / "bus/usb/drivers" / driver);
    ReplaceLink(fs::path("../../../../bus/usb/drivers") / driver, interface / "driver");
    const fs::path tty = sys / "class/tty" / ("ttyACM" + std::to_string(n));
    fs::create_directories(tty);
    ReplaceLink(fs::path("../../../devices/usb1") / usb / (usb + ":1.0"), tty / "device");
    // The device node comes last: whoever waits for it finds the whole tree.
    ReplaceLink(target, fs::path(devRoot()) / ("ttyACM" + std::to_string(n)));
    // A number past next_ moves next_ beyond it; plugging an earlier number again leaves next_ as
    // it was.
    if (n >= next_) next_ = n + 1;
}

void FakeHost::setSerial(unsigned n, const std::string& serial) {
    writeFile(fs::path(sysRoot()) / "devices/usb1" / usbName(n) / "serial", serial);
}

void FakeHost::unplug(unsigned n) {
    std::error_code ec;
    const std::string usb = usbName(n);
    fs::remove(fs::path(devRoot()) / ("ttyACM" + std::to_string(n)), ec);
    fs::remove_all(fs::path(sysRoot()) / "class/tty" / ("ttyACM" + std::to_string(n)), ec);
    fs::remove_all(fs::path(sysRoot()) / "devices/usb1" / usb, ec);
}

}  // namespace pyl71sim
