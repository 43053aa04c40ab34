#pragma once
// The alert routes: the rules (listed for every page, replaced only from this machine) and the
// alerts raised, which the pages poll.
//
//   GET  /api/alert-rules   {"rules": [...]}
//   POST /api/alert-rules   {"rules": [...]}, local only, JSON; replaces the whole set
//   GET  /api/alerts        {"alerts": [{"id", "rule", "object", "system", "lat", "lon", "alt",
//                            "started", "ended", "active"}, ...]}, oldest first

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "alerts/alert_engine.h"

namespace tarvelo {

class RouteTable;
struct HttpResponse;

class AlertRoutes {
  public:
    // Reads the rules file into the engine; a bad file is reported in the event log and ignored.
    AlertRoutes(std::filesystem::path rulesFile, std::shared_ptr<AlertEngine> engine);

    // Adds the alert routes to the server's table.
    void addRoutes(RouteTable& routes);

    const std::shared_ptr<AlertEngine>& engine() const { return engine_; }

  private:
    // Replaces the whole set, file and engine together.
    HttpResponse replaceRules(const std::string& body);

    std::filesystem::path rulesFile_;
    std::shared_ptr<AlertEngine> engine_;
    std::mutex writeMutex_;  // one replacement at a time, file and engine together
};

}  // namespace tarvelo
