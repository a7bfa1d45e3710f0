// Another process holds a board's port open, as a second program using the
// library would, until the object ends; the destructor returns once that
// process has ended (and with it its hold on the port).
//   POSIX:   a forked child opens the device and takes its lock.
//   Windows: pyl71-hold-port.exe, beside the test program, opens the port as the
//            library opens a board's port (tests/windows/hold_port.cpp).
// Both tell the test through a pipe whether they hold the port, and hold it
// until the test closes the other pipe.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>

namespace devlibtest {

#ifdef _WIN32

class HeldByOtherProcess {
public:
    explicit HeldByOtherProcess(const std::string& port) {
        char self[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
        if (length == 0 || length == MAX_PATH) return;
        std::string program(self, length);
        program.erase(program.find_last_of("\\/") + 1);
        program += "pyl71-hold-port.exe";
        std::string command = "\"" + program + "\" \"" + port + "\"";
        // The child's standard output says whether it holds the port; its
        // standard input ends when the test lets it go.
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE readyRead = nullptr, readyWrite = nullptr, releaseRead = nullptr;
        if (!CreatePipe(&readyRead, &readyWrite, &inherited, 0)) return;
        if (!CreatePipe(&releaseRead, &release_, &inherited, 0)) {
            CloseHandle(readyRead);
            CloseHandle(readyWrite);
            release_ = nullptr;
            return;
        }
        SetHandleInformation(readyRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(release_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = releaseRead;
        startup.hStdOutput = readyWrite;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        const bool started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                            0, nullptr, nullptr, &startup, &info) != 0;
        // Only the child keeps its ends: the ready pipe ends when the child does.
        CloseHandle(readyWrite);
        CloseHandle(releaseRead);
        if (started) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            char ok = 0;
            DWORD got = 0;
            held_ = ReadFile(readyRead, &ok, 1, &got, nullptr) && got == 1 && ok == 1;
        }
        CloseHandle(readyRead);
    }
    ~HeldByOtherProcess() {
        if (release_ != nullptr) CloseHandle(release_);
        if (process_ != nullptr) {
            WaitForSingleObject(process_, 30000);
            CloseHandle(process_);
        }
    }
    HeldByOtherProcess(const HeldByOtherProcess&) = delete;
    HeldByOtherProcess& operator=(const HeldByOtherProcess&) = delete;
    bool held() const { return held_; }

private:
    HANDLE process_ = nullptr;
    HANDLE release_ = nullptr;
    bool held_ = false;
};

#else

class HeldByOtherProcess {
public:
    explicit HeldByOtherProcess(const std::string& device) {
        int ready[2], release[2];
        if (pipe(ready) != 0) return;
        if (pipe(release) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char ok = 0;
        held_ = child_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
    }
    ~HeldByOtherProcess() {
        if (release_ >= 0) close(release_);
        if (child_ > 0) waitpid(child_, nullptr, 0);
    }
    HeldByOtherProcess(const HeldByOtherProcess&) = delete;
    HeldByOtherProcess& operator=(const HeldByOtherProcess&) = delete;
    bool held() const { return held_; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool held_ = false;
};

#endif

}  // namespace devlibtest
