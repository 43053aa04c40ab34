#pragma once
// The controller's backend over the real web service: its server, and the traffic each start
// serves, built from that start's sources.

#include <filesystem>
#include <memory>
#include <optional>

#include "launcher_gui/server_backend.h"

namespace tarvelo {

class LazyTrafficService;
class OnDemandWebApp;
class TrafficQueries;
class WebApp;

class WebServerBackend : public ServerBackend {
  public:
    using StoreFactory =
        std::function<std::shared_ptr<TrafficQueries>(const std::vector<SourceConfiguration>&)>;

    // `app` is the web application served. `makeStore` builds each start's store from its sources;
    // empty: the real TrafficService, reporting to the alert rules.
    explicit WebServerBackend(WebApp& app, StoreFactory makeStore = {})
        : app_(&app), makeStore_(std::move(makeStore)) {}
    // Serves the run's application, made on the first start that needs it (a start that cannot
    // make it fails, and says why); each start's store keeps its state in `stateFolder` when given.
    explicit WebServerBackend(OnDemandWebApp& app,
                              std::optional<std::filesystem::path> stateFolder = std::nullopt)
        : onDemandApp_(&app), stateFolder_(std::move(stateFolder)) {}

    std::unique_ptr<ServerRunner> makeServer(const std::string& host, int port) override;
    void setSources(const std::vector<SourceConfiguration>& configs) override;
    std::function<void()> storeStopper() override;

    // The traffic of the last start (with its sources), or null before the first.
    const std::shared_ptr<LazyTrafficService>& traffic() const { return traffic_; }

  private:
    WebApp* app_ = nullptr;  // or, when null:
    OnDemandWebApp* onDemandApp_ = nullptr;
    StoreFactory makeStore_;
    std::optional<std::filesystem::path> stateFolder_;
    std::shared_ptr<LazyTrafficService> traffic_;
};

}  // namespace tarvelo
