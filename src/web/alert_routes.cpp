#include "web/alert_routes.h"

#include <nlohmann/json.hpp>

#include "alerts/alert_rules_file.h"
#include "support/log.h"
#include "web/http_util.h"
#include "web/web_app.h"

namespace tarvelo {

using nlohmann::json;

namespace {

json alertJson(const AlertRecord& a) {
    return {{"id", a.id},
            {"rule", a.rule},
            {"object", a.object},
            {"system", a.system},
            {"lat", a.position.lat},
            {"lon", a.position.lon},
            {"alt", a.altitude ? json(*a.altitude) : json(nullptr)},
            {"started", a.started},
            {"ended", a.ended ? json(*a.ended) : json(nullptr)},
            {"active", !a.ended}};
}

HttpResponse detail(int status, const std::string& text) {
    return jsonResponse(status, json{{"detail", text}}.dump());
}

}  // namespace

AlertRoutes::AlertRoutes(std::filesystem::path rulesFile, std::shared_ptr<AlertEngine> engine)
    : rulesFile_(std::move(rulesFile)), engine_(std::move(engine)) {
    engine_->setRules(
        readRulesFile(rulesFile_, [](const std::string& line) { eventLog().error("%s", line); }));
}

std::optional<HttpResponse> AlertRoutes::handle(const HttpRequest& req, bool local) {
    if (req.path == "/api/alerts") {
        if (req.method != "GET") return jsonResponse(405, R"({"detail":"Method Not Allowed"})");
        json list = json::array();
        for (const AlertRecord& a : engine_->alerts()) list.push_back(alertJson(a));
        return jsonResponse(200, json{{"alerts", list}}.dump());
    }
    if (req.path != "/api/alert-rules") return std::nullopt;
    if (req.method == "GET") return jsonResponse(200, rulesToJson(engine_->rules()));
    if (req.method != "POST") return jsonResponse(405, R"({"detail":"Method Not Allowed"})");
    if (!local) return detail(403, "Only available from the machine running the app.");
    // A form on another site can post text/plain without asking the browser's permission; only a
    // JSON request proves that a script of the same origin sent it.
    if (!isJsonContentType(req.contentType)) return detail(415, "Content-Type must be application/json");
    std::vector<AlertRule> rules;
    try {
        rules = rulesFromJson(req.body);
    } catch (const RuleError& e) {
        return detail(422, e.what());
    }
    std::lock_guard lk(writeMutex_);
    try {
        writeRulesFile(rulesFile_, rules);
    } catch (const std::exception& e) {
        eventLog().error("Alert rules not saved: %s", e.what());
        return detail(500, std::string("Alert rules not saved: ") + e.what());
    }
    engine_->setRules(rules);
    return jsonResponse(200, rulesToJson(rules));
}

}  // namespace tarvelo
