#pragma once
// Helpers for the source tests: taking lines off a queue, and counts of the process's threads and
// descriptors for leak checks.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sources/line_queue.h"
#include "support/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/subprocess.h"
#include "tests/support/wait.h"

namespace tarvelo::testing {

using namespace std::chrono_literals;

inline std::vector<std::string> drain(LineQueue& q) {
    std::vector<std::string> out;
    std::string s;
    while (q.tryPop(s)) out.push_back(s);
    return out;
}

// The lines, one a line, for a failure message.
inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Collects lines from `q` into `got` until it holds `n` of them or the time is up.
inline bool waitForLines(LineQueue& q, std::vector<std::string>& got, std::size_t n,
                         std::chrono::milliseconds timeout = 20s) {
    return waitUntil(
        [&] {
            for (auto& l : drain(q)) got.push_back(l);
            return got.size() >= n;
        },
        timeout);
}

// Pops `n` lines from `q` as a consumer that keeps up would, or as many as came before the time is up.
inline std::vector<std::string> takeLines(LineQueue& q, std::size_t n,
                                          std::chrono::milliseconds timeout = 60s) {
    std::vector<std::string> got;
    std::string line;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
        if (q.tryPop(line))
            got.push_back(line);
        else
            std::this_thread::sleep_for(1ms);
    }
    return got;
}

inline int countDir(const char* path) {
    int n = 0;
    if (DIR* d = opendir(path)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
// The descriptor that reads the directory counts too, so compare counts, not absolute values.
inline int openFdCount() {
    return countDir("/proc/self/fd");
}
inline int threadCount() {
    return countDir("/proc/self/task");
}

// A fresh directory under the temporary directory, removed with everything in it.
// A helper program (socat, a broker) run by a test; ended with SIGTERM and reaped when it goes.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                 const std::vector<std::string>& extraEnv = {}) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
        for (auto& e : extraEnv) envStore.push_back(e);
        std::vector<char*> env;
        for (auto& e : envStore) env.push_back(e.data());
        env.push_back(nullptr);
        int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool alive() {
        if (pid_ <= 0) return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Ends the process and waits for it (SIGKILL after 10 s).
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarvelo::testing
