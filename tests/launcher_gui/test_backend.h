#pragma once
// The backend of the launcher tests: the real web service, counting what the controller asks of
// it, with a way to put a server in its place that the real one cannot stand for (one that never
// listens, one whose run fails).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "real_server.h"

namespace tarvelo::test {

// A server that never gets to listen until it is asked to exit.
class NeverListening : public ServerRunner {
  public:
    ServerRunResult run() override {
        while (!exit_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return {};
    }
    bool started() const override { return false; }
    void requestExit() override { exit_ = true; }

  private:
    std::atomic<bool> exit_{false};
};

class TestBackend : public WebServerBackend {
  public:
    TestBackend() : WebServerBackend(testWebApp()) {}

    // When set, makes the servers in place of the real one.
    std::function<std::unique_ptr<ServerRunner>(const std::string&, int)> make;

    std::unique_ptr<ServerRunner> makeServer(const std::string& host, int port) override {
        ++serversMade;
        return make ? make(host, port) : WebServerBackend::makeServer(host, port);
    }
    void setSources(const std::vector<SourceConfiguration>& configs) override {
        ++sourcesSet;
        WebServerBackend::setSources(configs);
    }

    std::atomic<int> serversMade{0};
    std::atomic<int> sourcesSet{0};
};

}  // namespace tarvelo::test
