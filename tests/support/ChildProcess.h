// Runs a program as a child process with its output captured, for tests that
// drive the tool or load the wrapper in a clean process. Every wait has a
// generous time-out after which the child is killed, so a hang fails a test
// instead of stopping the run. The child runs in its own process group, which
// the destructor kills whole, and it is killed when the test process dies
// (a test killed by its time-out leaves nothing running).
#ifndef PYL71_TESTS_CHILD_PROCESS_H
#define PYL71_TESTS_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace pyl71test {

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    int exitStatus = -1;  // -1 when it ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

class Child {
public:
    // `environment`: variables to set; a nullopt value removes the variable.
    Child(const std::vector<std::string>& argv,
          const std::map<std::string, std::optional<std::string>>& environment = {}) {
        int outPipe[2];
        int errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(errPipe, O_CLOEXEC) != 0) {
            close(outPipe[0]);
            close(outPipe[1]);
            return;
        }
        outFd_ = outPipe[0];
        errFd_ = errPipe[0];

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (environment.find(name) == environment.end()) {
                env.push_back(entry);
            }
        }
        for (const auto& [name, value] : environment) {
            if (value) {
                env.push_back(name + "=" + *value);
            }
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& a : args) {
            argp.push_back(a.data());
        }
        argp.push_back(nullptr);

        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec in a threaded program.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            setpgid(0, 0);
            const int null = open("/dev/null", O_RDONLY);
            if (null < 0 || dup2(null, 0) < 0 || dup2(outPipe[1], 1) < 0 ||
                dup2(errPipe[1], 2) < 0) {
                _exit(127);
            }
            execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
        started_ = pid_ > 0;
        if (started_) {
            setpgid(pid_, pid_);  // also here, so that no kill can come before the child's own call
        }
        close(outPipe[1]);
        close(errPipe[1]);
    }

    ~Child() {
        if (started_ && !reaped_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) {
            close(outFd_);
        }
        if (errFd_ >= 0) {
            close(errFd_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // Reads output until standard output contains `text`; false after `timeoutMs`
    // or when the child closed its output first.
    bool waitForOutput(const std::string& text, int timeoutMs) {
        return waitFor(out_, text, timeoutMs);
    }
    // The same for standard error.
    bool waitForError(const std::string& text, int timeoutMs) {
        return waitFor(err_, text, timeoutMs);
    }

    void sendSignal(int sig) {
        if (started_ && !reaped_) {
            kill(pid_, sig);
        }
    }

    // Reads the rest of the output and reaps the child; kills it after `timeoutMs`.
    ChildResult finish(int timeoutMs) {
        ChildResult result;
        result.started = started_;
        if (!started_) {
            return result;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (readSome(deadline)) {
        }
        if (outFd_ >= 0 || errFd_ >= 0) {
            result.timedOut = true;
            kill(-pid_, SIGKILL);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        if (WIFEXITED(status)) {
            result.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        result.out = out_;
        result.err = err_;
        return result;
    }

private:
    bool waitFor(const std::string& stream, const std::string& text, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (stream.find(text) == std::string::npos) {
            if (!readSome(deadline)) {
                return stream.find(text) != std::string::npos;
            }
        }
        return true;
    }

    // One round of reading; false when both pipes are closed or the deadline passed.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        if (outFd_ < 0 && errFd_ < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            return true;  // the deadline check above ends the loop
        }
        drain(fds[0], outFd_, out_);
        drain(fds[1], errFd_, err_);
        return true;
    }

    static void drain(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    bool started_ = false;
    bool reaped_ = false;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

inline ChildResult runChild(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& environment = {},
    int timeoutMs = 30000) {
    Child child(argv, environment);
    return child.finish(timeoutMs);
}

}  // namespace pyl71test

#endif
