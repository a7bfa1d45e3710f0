/*
 * Tests that FakeHost builds a temporary sysfs-like tree and a dev folder in which each added
 * board appears as ttyACM<n>. Each ttyACM<n> links, through relative symlinks, to a USB interface
 * directory that carries a driver link and vendor and product files. The tests also check that
 * setEnvironment exports both roots, and that unplug and plug remove and restore a board's
 * entries. On destruction the host removes a folder it created itself, but from a folder it was
 * given it removes only the sys and dev subfolders it built.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pyl71sim/SimBoard.h"

namespace fs = std::filesystem;
using pyl71sim::FakeHost;
using pyl71sim::SimBoard;

namespace {

// Reads only the first line; a missing file yields an empty string, so a wrong path fails the
// comparison instead of throwing.
std::string firstLine(const fs::path& p) {
    std::ifstream f(p);
    std::string s;
    std::getline(f, s);
    return s;
}

TEST(FakeHost, BuildsTheTreeThatDiscoveryReads) {
    SimBoard a, b;
    std::string dir;
    {
        FakeHost host;
        dir = host.dir();
        // addBoard returns the index n, which names both ttyACM<n> and the USB device 1-<n+1>.
        EXPECT_EQ(host.addBoard(a), 0u);
        EXPECT_EQ(host.addBoard(b), 1u);
        const fs::path sys = host.sysRoot();
        for (unsigned n = 0; n < 2; ++n) {
            // For n = 1 this is class/tty/ttyACM1, whose device link must resolve to
            // devices/usb1/1-2/1-2:1.0.
            const fs::path tty = sys / "class/tty" / ("ttyACM" + std::to_string(n));
            ASSERT_TRUE(fs::is_symlink(tty / "device"));
            // A relative link keeps the tree resolvable wherever the temporary folder is placed.
            EXPECT_TRUE(fs::path(fs::read_symlink(tty / "device")).is_relative());
            const fs::path interface = fs::canonical(tty / "device");
            EXPECT_EQ(interface,
                      fs::canonical(sys / "devices/usb1" / ("1-" + std::to_string(n + 1)) /
                                    ("1-" + std::to_string(n + 1) + ":1.0")));
            EXPECT_EQ(fs::canonical(interface / "driver").filename(), "cdc_acm");
            // The vendor and product files sit in the USB device directory, the parent of the
            // interface the tty links to.
            EXPECT_EQ(firstLine(interface.parent_path() / "idVendor"), "203c");
            EXPECT_EQ(firstLine(interface.parent_path() / "idProduct"), "4302");
        }
        EXPECT_EQ(fs::read_symlink(fs::path(host.devRoot()) / "ttyACM0"), a.path());
        EXPECT_EQ(fs::read_symlink(fs::path(host.devRoot()) / "ttyACM1"), b.path());

        host.setEnvironment();
        EXPECT_EQ(std::string(std::getenv("PYL71_SYSFS_ROOT")), host.sysRoot());
        EXPECT_EQ(std::string(std::getenv("PYL71_DEV_ROOT")), host.devRoot());

        // Adds a device at an explicit index with its own driver name and target, which the driver
        // link must then carry.
        host.addDevice(2, "203c", "4302", "usb-serial", "/dev/null");
        EXPECT_EQ(fs::canonical(sys / "class/tty/ttyACM2/device/driver").filename(), "usb-serial");

        host.unplug(0);
        EXPECT_FALSE(fs::exists(sys / "class/tty/ttyACM0"));
        EXPECT_FALSE(fs::exists(fs::path(host.devRoot()) / "ttyACM0"));
        EXPECT_FALSE(fs::exists(sys / "devices/usb1/1-1"));
        // The board is replugged before plug, so ttyACM0 must link to the path the board serves
        // after the replug.
        a.replug();
        host.plug(0, a);
        EXPECT_EQ(fs::read_symlink(fs::path(host.devRoot()) / "ttyACM0"), a.path());
    }
    // The folder name is taken before the host's scope ends, because the host is gone by this
    // check.
    EXPECT_FALSE(fs::exists(dir)) << "a temporary tree is removed";
}

TEST(FakeHost, LeavesAGivenFolderButRemovesWhatItBuilt) {
    // The process id in the name keeps concurrent test runs from sharing a folder.
    const fs::path dir =
        fs::temp_directory_path() / ("pyl71-host-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        SimBoard a;
        FakeHost host(dir.string());
        host.addBoard(a);
        EXPECT_TRUE(fs::is_symlink(dir / "dev/ttyACM0"));
    }
    // The given folder survives, but the sys and dev folders the host built inside it do not.
    EXPECT_TRUE(fs::exists(dir));
    EXPECT_FALSE(fs::exists(dir / "sys"));
    EXPECT_FALSE(fs::exists(dir / "dev"));
    fs::remove_all(dir);
}

}  // namespace
