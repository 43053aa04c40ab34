/*
 * Backs the launcher's server controller with the real web server. setSources builds a new lazy
 * traffic service for a start, and makeServer copies the present traffic_ into the server's
 * options, so setSources has to run before makeServer. Otherwise the server would get null or the
 * previous start's traffic. storeStopper picks out the store in use at that moment for stopping
 * later.
 */
#include "launcher_gui/web_server_backend.h"

#include "web/lazy_traffic_service.h"
#include "web/web_app.h"
#include "web/web_server.h"

namespace tarvelo {

namespace {

class WebServerRunner : public ServerRunner {
  public:
    explicit WebServerRunner(ServerOptions options) : server_(std::move(options)) {}

    ServerRunResult run() override {
        // The server prints the reason of a failed start on the console itself.
        const int code = server_.run();
        if (code != 0) return {ServerRunResult::Kind::ExitCode, code, {}};
        return {};
    }
    bool started() const override { return server_.started(); }
    void requestExit() override { server_.requestExit(); }

  private:
    WebServer server_;
};

}  // namespace

std::unique_ptr<ServerRunner> WebServerBackend::makeServer(const std::string& host, int port) {
    ServerOptions options;
    options.bindAddress = host;
    options.port = static_cast<std::uint16_t>(port);
    options.app = app_;
    options.onDemandApp = onDemandApp_;
    options.traffic = traffic_;
    return std::make_unique<WebServerRunner>(std::move(options));
}

void WebServerBackend::setSources(const std::vector<SourceConfiguration>& configs) {
    if (makeStore_) {
        traffic_ = std::make_shared<LazyTrafficService>(configs, makeStore_);
        return;
    }
    // Each constructor sets just one of the two application pointers, so a null app_ means
    // onDemandApp_ is there.
    auto observer = app_ ? std::shared_ptr<ObjectObserver>(app_->alerts()) : onDemandApp_->alertObserver();
    traffic_ = std::make_shared<LazyTrafficService>(configs, nullptr, std::move(observer), StoreLimits{},
                                                    stateFolder_);
}

std::function<void()> WebServerBackend::storeStopper() {
    std::shared_ptr<TrafficQueries> store = traffic_ ? traffic_->current() : nullptr;
    if (!store) return {};
    // The closure co-owns the store, which therefore outlives a setSources call that replaces
    // traffic_.
    return [store] { store->stop(); };
}

}  // namespace tarvelo
