/*
 * Answers page requests about alerts from a shared engine and keeps that engine's rules in step
 * with a rules file. The constructor loads the file into the engine, so the routes start with the
 * stored rules. addRoutes then registers handlers that read from the engine or pass a request body
 * to replaceRules.
 */
#include "web/alert_routes.h"

#include <nlohmann/json.hpp>

#include "alerts/alert_rules_file.h"
#include "support/log.h"
#include "web/http_util.h"
#include "web/route_table.h"
#include "web/web_app.h"

namespace tarvelo {

using nlohmann::json;

namespace {

// An alert without an end counts as active: ended is null and active is true.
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

// The handlers capture this, so the object must outlive the table they are added to.
void AlertRoutes::addRoutes(RouteTable& routes) {
    routes.add({"GET", "/api/alerts", RouteAccess::Open, false, [this](const RouteCall&) {
                    json list = json::array();
                    for (const AlertRecord& a : engine_->alerts()) list.push_back(alertJson(a));
                    return jsonResponse(200, json{{"alerts", list}}.dump());
                }});
    routes.add({"GET", "/api/alert-rules", RouteAccess::Open, false,
                [this](const RouteCall&) { return jsonResponse(200, rulesToJson(engine_->rules())); }});
    routes.add({"POST", "/api/alert-rules", RouteAccess::LocalJson, false,
                [this](const RouteCall& c) { return replaceRules(c.request.body); }});
}

HttpResponse AlertRoutes::replaceRules(const std::string& body) {
    std::vector<AlertRule> rules;
    try {
        // Parsed before the lock is taken: a bad set answers 422 and leaves file and engine as
        // they were.
        rules = rulesFromJson(body);
    } catch (const RuleError& e) {
        return detail(422, e.what());
    }
    std::lock_guard lk(writeMutex_);
    try {
        // The file goes first: if writing throws, the engine keeps its old rules and still matches
        // what was stored before.
        writeRulesFile(rulesFile_, rules);
    } catch (const std::exception& e) {
        eventLog().error("Alert rules not saved: %s", e.what());
        return detail(500, std::string("Alert rules not saved: ") + e.what());
    }
    engine_->setRules(rules);
    return jsonResponse(200, rulesToJson(rules));
}

}  // namespace tarvelo
