#pragma once
// The demo receiver as a child process: started with its arguments, its standard output and error
// read line by line, stopped with SIGTERM at the end.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvelo::test {

class DemoProcess {
  public:
    explicit DemoProcess(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
#ifdef TARVELO_TEST_EMULATOR
            // A cross-built test runs under user-mode emulation, and so must the receiver.
            argv.push_back(const_cast<char*>(TARVELO_TEST_EMULATOR));
#endif
            argv.push_back(const_cast<char*>(DEMO_RECEIVER_BINARY));
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~DemoProcess() {
        stop();
        if (out_) fclose(out_);
    }
    DemoProcess(const DemoProcess&) = delete;
    DemoProcess& operator=(const DemoProcess&) = delete;

    // The next line it printed, or "" once it has ended.
    std::string readLine() {
        char buf[512];
        if (!fgets(buf, sizeof buf, out_)) return {};
        std::string s = buf;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    // Reads up to the line that matches `pattern` and returns it, or "" when it ended first.
    std::string readUntil(const std::regex& pattern) {
        for (;;) {
            std::string line = readLine();
            if (line.empty() || std::regex_search(line, pattern)) return line;
        }
    }
    // The port of its "listening on" line, read up to it; -1 when it ended first.
    int listeningPort(std::string* line = nullptr) {
        const std::string l = readUntil(std::regex("listening on"));
        if (line) *line = l;
        std::smatch m;
        if (!std::regex_search(l, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) return -1;
        return std::stoi(m[1]);
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

}  // namespace tarvelo::test
