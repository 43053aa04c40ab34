#pragma once
// A backend whose server is a real TCP listener: it binds, listens, accepts and closes connections,
// and exits with status 1 when it cannot bind, as the web server does. It records what the
// controller sets in the service module.

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_gui/server_backend.h"

namespace tarvelo::test {

class LoopbackServer : public ServerRunner {
  public:
    LoopbackServer(std::string host, int port) : host_(std::move(host)), port_(port) {}

    ServerRunResult run() override {
        namespace ip = boost::asio::ip;
        boost::asio::io_context io;
        ip::tcp::acceptor acceptor(io);
        boost::system::error_code ec;
        const ip::tcp::endpoint ep(ip::make_address(host_), static_cast<unsigned short>(port_));
        acceptor.open(ep.protocol(), ec);
        if (!ec) acceptor.set_option(ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(ep, ec);
        if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
        if (ec) return {ServerRunResult::Kind::ExitCode, 1, {}};
        started_ = true;
        std::function<void()> acceptNext = [&] {
            acceptor.async_accept([&](boost::system::error_code aec, ip::tcp::socket s) {
                if (!aec) s.close();
                if (acceptor.is_open()) acceptNext();
            });
        };
        acceptNext();
        while (!exit_.load()) io.run_for(std::chrono::milliseconds(20));
        acceptor.close();
        return {};
    }
    bool started() const override { return started_.load(); }
    void requestExit() override { exit_ = true; }

  private:
    std::string host_;
    int port_;
    std::atomic<bool> started_{false};
    std::atomic<bool> exit_{false};
};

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

class LoopbackBackend : public ServerBackend {
  public:
    std::function<std::unique_ptr<ServerRunner>(const std::string&, int)> make =
        [](const std::string& host, int port) { return std::make_unique<LoopbackServer>(host, port); };
    // Runs inside setSources, after the port check and before the server exists.
    std::function<void()> onSetSources;

    std::unique_ptr<ServerRunner> makeServer(const std::string& host, int port) override {
        std::lock_guard lock(m_);
        ++serversMade;
        return make(host, port);
    }
    void setSources(const std::vector<SourceConfiguration>& configs) override {
        {
            std::lock_guard lock(m_);
            sources = configs;
            storeExists = false;
            ++sourcesSet;
        }
        if (onSetSources) onSetSources();
    }
    std::function<void()> storeStopper() override {
        std::lock_guard lock(m_);
        if (!storeExists) return {};
        return [this] {
            std::lock_guard lock(m_);
            storeStoppedOn = std::this_thread::get_id();
        };
    }

    // The first request that needs the store would create it.
    void createStore() {
        std::lock_guard lock(m_);
        storeExists = true;
    }
    std::optional<std::thread::id> stopThread() {
        std::lock_guard lock(m_);
        return storeStoppedOn;
    }

    std::mutex m_;
    std::vector<SourceConfiguration> sources;
    bool storeExists = false;
    int sourcesSet = 0;
    int serversMade = 0;
    std::optional<std::thread::id> storeStoppedOn;
};

}  // namespace tarvelo::test
