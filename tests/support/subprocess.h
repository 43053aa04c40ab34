#pragma once
// Runs a program as a real process for tests: its exit status, standard output and error.

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarvelo::testing {

struct ProcessOptions {
    std::vector<std::string> argv;                          // argv[0] is the program's path
    std::string cwd;                                        // empty: the test's own
    std::map<std::string, std::optional<std::string>> env;  // set, or with nullopt: unset
    bool readStderr = true;                                 // false: standard error is a pipe nobody reads
    std::chrono::milliseconds timeout{60000};
    // Once standard output holds this text the process is asked to end (SIGTERM): for programs
    // that would otherwise serve until interrupted.
    std::string stopWhenStdoutHas;
    // Called once the process runs, with its id: for tests that talk to it or signal it themselves
    // while runProcess reads its output.
    std::function<void(pid_t)> started;
    // While this points to true, standard error is left unread: a console that has stopped taking
    // lines, whose pipe fills.
    const std::atomic<bool>* holdStderr = nullptr;
};

struct ProcessResult {
    int exitStatus = -1;  // -1 when ended by a signal
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

#ifdef TARVELO_TEST_EMULATOR
// An ELF file for the same machine as this test program (under emulation /proc/self/exe is the
// emulated program).
inline bool isProgramOfThisArchitecture(const std::string& path) {
    auto machine = [](const char* file) -> int {
        const int fd = open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        unsigned char header[20] = {};
        const bool read = ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
        close(fd);
        if (!read || std::memcmp(header, ELFMAG, SELFMAG) != 0) return -1;
        return header[18] | header[19] << 8;  // e_machine, little-endian
    };
    const int mine = machine("/proc/self/exe");
    return mine >= 0 && machine(path.c_str()) == mine;
}
#endif

inline ProcessResult runProcess(const ProcessOptions& o) {
    // Everything the child needs is prepared before fork: after it only exec-safe calls run.
    std::map<std::string, std::string> envMap;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) envMap[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : o.env) {
        if (v)
            envMap[k] = *v;
        else
            envMap.erase(k);
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : envMap) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = o.argv;
#ifdef TARVELO_TEST_EMULATOR
    // A cross-built test runs under user-mode emulation, and so must the programs of its own
    // architecture that it starts, also when a host tool (prlimit) starts them.
    const auto program = std::find_if(args.begin(), args.end(), isProgramOfThisArchitecture);
    if (program != args.end()) args.insert(program, TARVELO_TEST_EMULATOR);
#endif
    std::vector<char*> argvp;
    for (auto& s : args) argvp.push_back(s.data());
    argvp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        execve(argvp[0], argvp.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (o.started) o.started(pid);

    ProcessResult r;
    bool outOpen = true, errOpen = o.readStderr, stopSent = false;
    const auto deadline = start + o.timeout;
    while (outOpen || errOpen) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen && !(o.holdStderr && *o.holdStderr)) fds[n++] = {errPipe[0], POLLIN, 0};
        int wait =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        if (poll(fds, n, std::min(wait, 100)) < 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            bool isOut = fds[i].fd == outPipe[0];
            if (got <= 0) {
                (isOut ? outOpen : errOpen) = false;
                continue;
            }
            (isOut ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
        }
        if (!stopSent && !o.stopWhenStdoutHas.empty() &&
            r.out.find(o.stopWhenStdoutHas) != std::string::npos) {
            stopSent = true;
            kill(pid, SIGTERM);
        }
        if (!o.readStderr && !outOpen) break;
    }
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    r.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    close(outPipe[0]);
    close(errPipe[0]);
    if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = "/tmp/tarvelo-test-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace tarvelo::testing
