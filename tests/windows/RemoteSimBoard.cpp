// The simulator's classes for test programs running under Wine. A SimBoard here
// is a stand-in for one that pyl71-sim-server runs on the Linux side (reached
// over loopback TCP, address in PYL71_SIM_SERVER=host:port); its path() is the
// COM port the server links to the board's pty. A FakeHost registers boards
// with the Windows device list (SetupAPI), as the USB serial driver would.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "DeviceRegistry.h"
#include "HexText.h"
#include "pyl71sim/SimBoard.h"

namespace pyl71sim {

namespace {

using hextext::Bytes;
using hextext::Hex;

// One connection per process; requests from several threads take turns.
class Server {
public:
    static Server& Get() {
        static Server server;
        return server;
    }

    // The answer after "ok" (without the leading space); throws on "err".
    std::string Ask(const std::string& request) {
        std::lock_guard<std::mutex> guard(mutex_);
        const std::string line = request + "\n";
        for (size_t done = 0; done < line.size();) {
            const int n =
                ::send(socket_, line.data() + done, static_cast<int>(line.size() - done), 0);
            if (n <= 0) throw std::runtime_error("simulator server: send failed");
            done += static_cast<size_t>(n);
        }
        size_t eol;
        while ((eol = pending_.find('\n')) == std::string::npos) {
            char chunk[65536];
            const int n = ::recv(socket_, chunk, sizeof chunk, 0);
            if (n <= 0) throw std::runtime_error("simulator server: connection lost");
            pending_.append(chunk, static_cast<size_t>(n));
        }
        std::string answer = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        if (answer.rfind("ok", 0) != 0)
            throw std::runtime_error("simulator server: " + answer + " (" + request + ")");
        answer.erase(0, 2);
        if (!answer.empty() && answer[0] == ' ') answer.erase(0, 1);
        return answer;
    }

    unsigned Number(const std::string& request) {
        return static_cast<unsigned>(std::stoul(Ask(request)));
    }

private:
    Server() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        const char* where = std::getenv("PYL71_SIM_SERVER");
        const std::string address = where ? where : "127.0.0.1:0";
        const size_t colon = address.rfind(':');
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<u_short>(std::stoul(address.substr(colon + 1))));
        inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket_ == INVALID_SOCKET ||
            ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::fprintf(stderr, "cannot reach the simulator server at %s (PYL71_SIM_SERVER)\n",
                         address.c_str());
            std::exit(3);
        }
        BOOL one = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                   sizeof one);
        // Boards a crashed earlier run left in the device list would be counted.
        windowstest::RemoveDevicesWithSerialPrefix("PYL71SIM");
    }

    std::mutex mutex_;
    SOCKET socket_ = INVALID_SOCKET;
    std::string pending_;
};

// " text" (built by appending: GCC 12 warns falsely about " " + std::string).
std::string Arg(const std::string& text) {
    std::string out(1, ' ');
    out += text;
    return out;
}
std::string Id(int id) { return Arg(std::to_string(id)); }

// The two machines' steady clocks differ: a time point travels as its age in
// microseconds, which the server takes back from its own clock.
std::string Age(std::chrono::steady_clock::time_point since) {
    const auto age = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - since);
    return Arg(std::to_string(std::max<long long>(0, age.count())));
}

}  // namespace

struct SimBoard::Impl {
    int id = 0;
    unsigned port = 0;
    std::string path;
    std::string Ask(const std::string& verb, const std::string& rest = "") const {
        return Server::Get().Ask(verb + Id(id) + rest);
    }
    unsigned Number(const std::string& verb, const std::string& rest = "") const {
        return static_cast<unsigned>(std::stoul(Ask(verb, rest)));
    }
};

SimBoard::SimBoard(SimOptions o) : impl_(std::make_unique<Impl>()) {
    std::istringstream answer(
        Server::Get().Ask("new " + std::to_string(o.identity) + " " +
                          (o.earlierGeneration ? "1 " : "0 ") + std::to_string(o.snapshotUnitUs) +
                          " " + scenarioName(o.scenario) + (o.logRequests ? " 1" : " 0")));
    answer >> impl_->id >> impl_->port;
    impl_->path = "\\\\.\\COM" + std::to_string(impl_->port);
}

SimBoard::~SimBoard() {
    try {
        Server::Get().Ask("del" + Id(impl_->id));
    } catch (const std::exception&) {
    }
}

const std::string& SimBoard::path() const { return impl_->path; }
uint16_t SimBoard::word(uint16_t a) const {
    return static_cast<uint16_t>(impl_->Number("word", Id(a)));
}
void SimBoard::setWord(uint16_t a, uint16_t v) { impl_->Ask("setword", Id(a) + Id(v)); }
uint8_t SimBoard::byte(uint16_t a) const {
    return static_cast<uint8_t>(impl_->Number("byte", Id(a)));
}
void SimBoard::setByte(uint16_t a, uint8_t v) { impl_->Ask("setbyte", Id(a) + Id(v)); }

std::array<uint8_t, 2048> SimBoard::memory() const {
    const auto bytes = Bytes(impl_->Ask("memory"));
    std::array<uint8_t, 2048> m{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), m.size()), m.begin());
    return m;
}
void SimBoard::setMemory(const std::array<uint8_t, 2048>& m) {
    impl_->Ask("setmemory", Arg(Hex(m.data(), m.size())));
}

std::array<uint8_t, 8> SimBoard::protect(unsigned block) const {
    const auto bytes = Bytes(impl_->Ask("protect", Id(static_cast<int>(block))));
    std::array<uint8_t, 8> p{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), p.size()), p.begin());
    return p;
}
void SimBoard::setProtect(unsigned block, const std::array<uint8_t, 8>& p) {
    impl_->Ask("setprotect", Id(static_cast<int>(block)) + " " + Hex(p.data(), p.size()));
}
void SimBoard::setIdentity(uint16_t v) { impl_->Ask("setidentity", Id(v)); }
uint16_t SimBoard::identity() const { return static_cast<uint16_t>(impl_->Number("identity")); }

std::vector<Request> SimBoard::requests() const {
    std::vector<Request> out;
    std::istringstream in(impl_->Ask("requests"));
    for (std::string item; in >> item;) {
        // COMMAND:PAYLOAD:ANSWERED (1 when an answer went out); the times are this
        // process's now, which only tells whether there was an answer.
        Request r;
        const size_t second = item.find(':', 3);
        r.command = Bytes(item.substr(0, 2)).at(0);
        r.payload =
            Bytes(item.substr(3, second == std::string::npos ? std::string::npos : second - 3));
        r.received = std::chrono::steady_clock::now();
        if (second != std::string::npos && item.substr(second + 1) == "1") r.answered = r.received;
        out.push_back(std::move(r));
    }
    return out;
}
void SimBoard::clearRequests() { impl_->Ask("clear"); }
size_t SimBoard::countRequests(uint8_t command) const {
    return impl_->Number("count", Id(command));
}
size_t SimBoard::requestCount() const { return impl_->Number("total"); }
bool SimBoard::waitForRequests(size_t count, int timeoutMs) const {
    return impl_->Number("wait", Id(static_cast<int>(count)) + Id(timeoutMs)) != 0;
}

void SimBoard::afterRequest(size_t, std::function<void()>) {
    // The action would have to run on the server's board thread.
    throw std::logic_error("SimBoard::afterRequest is not available on a remote board");
}
bool SimBoard::answeredLate(std::chrono::steady_clock::time_point since,
                            std::chrono::milliseconds window) const {
    return impl_->Number("late", Age(since) + Id(static_cast<int>(window.count()))) != 0;
}
bool SimBoard::anyAnsweredLate(std::chrono::steady_clock::time_point since,
                               std::chrono::milliseconds window) {
    return Server::Get().Number("anylate" + Age(since) + Id(static_cast<int>(window.count()))) != 0;
}

std::vector<std::vector<Request>> SimBoard::liveRequests(std::chrono::steady_clock::time_point) {
    return {};  // the server's clock is not this process's: no answer time can be compared
}

bool SimBoard::autoTransferRunning() const { return impl_->Number("autorunning") != 0; }
unsigned SimBoard::autoTransferInterval() const { return impl_->Number("autointerval"); }
void SimBoard::sendSnapshot() { impl_->Ask("snapshot"); }
uint64_t SimBoard::snapshotsSent() const { return std::stoull(impl_->Ask("snapshots")); }

void SimBoard::dropResponses(unsigned n) { impl_->Ask("drop", Id(static_cast<int>(n))); }
void SimBoard::setResponseDelayMs(unsigned ms) { impl_->Ask("delay", Id(static_cast<int>(ms))); }
void SimBoard::wrongLengthResponses(unsigned n) {
    impl_->Ask("wronglength", Id(static_cast<int>(n)));
}
void SimBoard::wrongEndByteResponses(unsigned n) {
    impl_->Ask("wrongend", Id(static_cast<int>(n)));
}
void SimBoard::refuseRequests(unsigned n) { impl_->Ask("refuse", Id(static_cast<int>(n))); }
void SimBoard::sendRaw(const std::vector<uint8_t>& bytes) {
    impl_->Ask("raw", Arg(Hex(bytes.data(), bytes.size())));
}
void SimBoard::setSilent(bool silent) { impl_->Ask("silent", silent ? " 1" : " 0"); }
void SimBoard::hangUp() { impl_->Ask("hangup"); }
const std::string& SimBoard::replug() {
    impl_->Ask("replug");
    return impl_->path;
}
bool SimBoard::hungUp() const { return impl_->Number("hungup") != 0; }
bool SimBoard::hostOpen() const { return impl_->Number("hostopen") != 0; }

std::vector<uint8_t> SimBoard::frame(uint8_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(payload.size() + 5);
    f[0] = 0x02;
    f[1] = command;
    f[2] = static_cast<uint8_t>(payload.size() >> 8);
    f[3] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 4);
    f.back() = 0x03;
    return f;
}

// ---- FakeHost: the Windows device list
//
// On Linux each FakeHost is a device tree of its own, and setEnvironment() points
// the library at it. Windows has one device list, so the host whose
// setEnvironment() came last is the one whose devices are in it.

namespace {

struct Device {
    std::string vidPid, service, name;
};

std::mutex gHostsMutex;
std::map<const FakeHost*, std::map<unsigned, Device>> gHosts;
const FakeHost* gActive = nullptr;

// Device instance ids of this process: PYL71SIM<process>_<n>, so that the host
// lists them in the order of n.
std::string Serial(unsigned n) {
    char text[64];
    std::snprintf(text, sizeof text, "PYL71SIM%05lu_%03u", GetCurrentProcessId() % 100000, n);
    return text;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void Register(unsigned n, const Device& d) {
    windowstest::RemoveDevice(Serial(n));
    windowstest::AddDevice(d.vidPid, Serial(n), d.service, d.name);
}

}  // namespace

FakeHost::FakeHost(std::string dir) : dir_(std::move(dir)) {
    std::lock_guard<std::mutex> guard(gHostsMutex);
    gHosts[this];
}

FakeHost::~FakeHost() {
    std::lock_guard<std::mutex> guard(gHostsMutex);
    if (gActive == this) {
        for (const auto& [n, device] : gHosts[this]) windowstest::RemoveDevice(Serial(n));
        gActive = nullptr;
    }
    gHosts.erase(this);
}

const std::string& FakeHost::dir() const { return dir_; }
std::string FakeHost::sysRoot() const { return dir_; }
std::string FakeHost::devRoot() const { return dir_; }

void FakeHost::setEnvironment() const {
    std::lock_guard<std::mutex> guard(gHostsMutex);
    if (gActive == this) return;
    if (gActive != nullptr)
        for (const auto& [n, device] : gHosts[gActive]) windowstest::RemoveDevice(Serial(n));
    gActive = this;
    for (const auto& [n, device] : gHosts[this]) Register(n, device);
}

unsigned FakeHost::addBoard(const SimBoard& board) {
    const unsigned n = next_;
    plug(n, board);
    return n;
}

void FakeHost::plug(unsigned n, const SimBoard& board) {
    addDevice(n, "203c", "4302", "cdc_acm", board.path());
}

// The Linux names map to their Windows counterparts: the serial driver cdc_acm
// is usbser there; a target that is no COM port gets a port nobody has.
void FakeHost::addDevice(unsigned n, std::string vendor, std::string product, std::string driver,
                         std::string target) {
    const size_t com = target.rfind("COM");
    const Device device{"VID_" + Upper(vendor) + "&PID_" + Upper(product),
                        driver == "cdc_acm" ? "usbser" : driver,
                        "USB Serial Device (COM" +
                            (com == std::string::npos ? "99" : target.substr(com + 3)) + ")"};
    std::lock_guard<std::mutex> guard(gHostsMutex);
    gHosts[this][n] = device;
    if (gActive == this) Register(n, device);
    if (n >= next_) next_ = n + 1;
}

void FakeHost::unplug(unsigned n) {
    std::lock_guard<std::mutex> guard(gHostsMutex);
    gHosts[this].erase(n);
    if (gActive == this) windowstest::RemoveDevice(Serial(n));
}

HostedBoard::HostedBoard(SimOptions options) : board(std::move(options)) {
    host.addBoard(board);
    host.setEnvironment();
}

}  // namespace pyl71sim
