#pragma once
// The alert routes: the rules (listed for every page, replaced only from this machine) and the
// alerts raised, which the pages poll.
//
//   GET  /api/alert-rules   {"rules": [...]}
//   POST /api/alert-rules   {"rules": [...]}, local only, JSON; replaces the whole set. Refused
//                           with {"detail": why}: 400 for a number out of its range, 422 otherwise
//   GET  /api/alerts        {"alerts": [{"id", "rule", "object", "system", "lat", "lon", "alt",
//                            "started", "ended", "active"}, ...], oldest first: the newest
//                            `count` listed ones (default 500, at most 1000) older than the alert
//                            `before` when given;
//                            "total", "shown", "not_shown": listed alerts in all, in this answer
//                            and left out; "active": active alerts, listed or counted; "counted":
//                            those counted beyond their rule's listed maximum; "rules": [{"rule",
//                            "active", "counted"}] for each rule with active alerts}

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "alerts/alert_engine.h"

namespace tarvelo {

// Alerts in one answer of /api/alerts: about 200 bytes each.
inline constexpr std::size_t kDefaultAlertsListed = 500;
inline constexpr std::size_t kMaxAlertsListed = 1000;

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
