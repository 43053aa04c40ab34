#pragma once
// The real web service for the launcher tests: its application over the program's run-time files,
// a store factory that notes on which thread the store was stopped, and a small HTTP client.

#include <boost/asio.hpp>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "launcher_gui/web_server_backend.h"
#include "store/traffic_service.h"
#include "support/paths.h"
#include "web/lazy_traffic_service.h"
#include "web/web_app.h"

namespace tarvelo::test {

// The window the test application's POST /api/show-gui asks to come to the front.
inline const std::shared_ptr<WindowHook>& testWindowHook() {
    static const auto hook = std::make_shared<WindowHook>();
    return hook;
}

// The program's web application over an application directory of its own: the routes the
// launcher needs want only the static directory and the version file.
inline WebApp& testWebApp() {
    static WebApp app(
        [] {
            char tmpl[] = "/tmp/tarvelo-launcher-app-XXXXXX";
            const std::filesystem::path dir = mkdtemp(tmpl);
            std::filesystem::create_directories(dir / "static");
            std::ofstream(dir / "version.txt") << "test\n";
            return WebAppOptions{dir, [](const std::string& f) { return logPath(f); }};
        }(),
        testWindowHook());
    return app;
}

// The real store, with a note of the thread that stopped it.
class RecordingStore : public TrafficQueries {
  public:
    explicit RecordingStore(std::shared_ptr<TrafficQueries> real) : real_(std::move(real)) {}
    void stop() override {
        {
            std::lock_guard lock(m_);
            stoppedOn_ = std::this_thread::get_id();
        }
        real_->stop();
    }
    std::optional<std::thread::id> stoppedOn() const {
        std::lock_guard lock(m_);
        return stoppedOn_;
    }
    std::vector<ConnectionStatus> connectionStatus() const override { return real_->connectionStatus(); }
    std::vector<AircraftEntry> aircraft(const std::string& s, const std::vector<std::string>& p) override {
        return real_->aircraft(s, p);
    }
    std::vector<std::string> search(const std::string& t, const std::string& s) override {
        return real_->search(t, s);
    }
    std::vector<ObjectRow> objects(const std::string& s) override { return real_->objects(s); }
    TrackAnswer track(const std::string& k, const std::string& s, double since) override {
        return real_->track(k, s, since);
    }

  private:
    std::shared_ptr<TrafficQueries> real_;
    mutable std::mutex m_;
    std::optional<std::thread::id> stoppedOn_;
};

// Builds the real stores with a note of each, for a backend of one test.
struct RecordingStores {
    WebServerBackend::StoreFactory factory() {
        return [this](const std::vector<SourceConfiguration>& configs) {
            auto store = std::make_shared<RecordingStore>(std::make_shared<TrafficService>(configs));
            std::lock_guard lock(m);
            last = store;
            return store;
        };
    }
    std::shared_ptr<RecordingStore> latest() {
        std::lock_guard lock(m);
        return last;
    }
    std::mutex m;
    std::shared_ptr<RecordingStore> last;
};

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// One request to 127.0.0.1:port as a browser on this machine sends it.
inline HttpAnswer httpRequest(int port, const std::string& method, const std::string& target) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n";
    if (method == "POST") req += "Content-Type: application/json\r\nContent-Length: 0\r\n";
    req += "\r\n";
    asio::write(socket, asio::buffer(req));
    std::string response;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(response), ec);
    HttpAnswer answer;
    if (response.size() > 12) answer.status = std::stoi(response.substr(9, 3));
    const auto split = response.find("\r\n\r\n");
    if (split != std::string::npos) answer.body = response.substr(split + 4);
    return answer;
}

}  // namespace tarvelo::test
