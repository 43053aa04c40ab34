#pragma once
// The controller's backend over the real web service: its server, its source list and store slot.

#include "launcher_gui/server_backend.h"

namespace tarvelo {

class WebApp;

class WebServerBackend : public ServerBackend {
  public:
    // `app` is the web application served; the process's own when null.
    explicit WebServerBackend(WebApp* app = nullptr) : app_(app) {}

    std::unique_ptr<ServerRunner> makeServer(const std::string& host, int port) override;
    void setSources(const std::vector<SourceConfiguration>& configs) override;
    std::function<void()> storeStopper() override;

  private:
    WebApp* app_;
};

}  // namespace tarvelo
