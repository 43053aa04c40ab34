#include "web/alert_routes.h"

#include <malloc.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "alerts/alert_rules_file.h"
#include "support/log.h"
#include "web/http_util.h"
#include "web/route_table.h"
#include "web/web_app.h"

namespace tarvelo {

using nlohmann::json;

namespace {

json alertJson(const Alert& a) {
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

// The message may quote what was sent, which need not be UTF-8.
HttpResponse detail(int status, const std::string& text) {
    return jsonResponse(status, json{{"detail", text}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A query value of plain decimal digits from 1 to `max` into `value`, left as it is when the
// parameter is not given; false when it is given otherwise.
bool readWhole(const QueryParams& query, std::string_view name, std::uint64_t max,
               std::optional<std::uint64_t>& value) {
    const std::optional<std::string> text = firstParam(query, name);
    if (!text) return true;
    std::uint64_t n = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, n);
    if (text->empty() || ec != std::errc() || ptr != end || n < 1 || n > max) return false;
    value = n;
    return true;
}

HttpResponse alertList(const AlertEngine& engine, const QueryParams& query) {
    std::optional<std::uint64_t> count = kDefaultAlertsListed, before;
    if (!readWhole(query, "count", kMaxAlertsListed, count))
        return detail(400, "count: '" + *firstParam(query, "count") + "' is not a whole number from 1 to " +
                               std::to_string(kMaxAlertsListed));
    if (!readWhole(query, "before", std::numeric_limits<std::uint64_t>::max(), before))
        return detail(400, "before: '" + *firstParam(query, "before") + "' is not an alert id");
    const AlertPage page = engine.alertPage(static_cast<std::size_t>(*count), before);
    json list = json::array();
    for (const Alert& a : page.alerts) list.push_back(alertJson(a));
    json rules = json::array();
    for (const RuleAlertCount& r : page.rules)
        rules.push_back({{"rule", r.rule}, {"active", r.listed + r.counted}, {"counted", r.counted}});
    return jsonResponse(200, json{{"alerts", list},
                                  {"total", page.total},
                                  {"shown", page.alerts.size()},
                                  {"not_shown", page.total - page.alerts.size()},
                                  {"active", page.active},
                                  {"counted", page.counted},
                                  {"rules", rules}}
                                 .dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

AlertRoutes::AlertRoutes(std::filesystem::path rulesFile, std::shared_ptr<AlertEngine> engine)
    : rulesFile_(std::move(rulesFile)), engine_(std::move(engine)) {
    engine_->setRules(
        readRulesFile(rulesFile_, [](const std::string& line) { eventLog().warning("%s", line); }));
}

void AlertRoutes::addRoutes(RouteTable& routes) {
    routes.add({"GET", "/api/alerts", RouteAccess::Open, false,
                [this](const RouteCall& c) { return alertList(*engine_, c.request.query); }});
    routes.add({"GET", "/api/alert-rules", RouteAccess::Open, false,
                [this](const RouteCall&) { return jsonResponse(200, rulesToJson(engine_->rules())); }});
    routes.add({"POST", "/api/alert-rules", RouteAccess::LocalJson, false,
                [this](const RouteCall& c) { return replaceRules(c.request.body); }});
}

HttpResponse AlertRoutes::replaceRules(const std::string& body) {
    std::vector<AlertRule> rules;
    try {
        rules = rulesFromJson(body);
    } catch (const RuleRangeError& e) {
        return detail(400, e.what());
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
    // The cells of the rules that went and what the engine kept for them are free now, but the
    // allocator keeps the pages: measured with 64 polygons of 1,000 points over 10,000 objects,
    // removing them gave back nothing (223 MiB resident after, 220 before) and 26 MiB with this
    // (197 MiB, against 191 MiB for a program that never had them). A replacement is rare.
    malloc_trim(0);
    return jsonResponse(200, rulesToJson(rules));
}

}  // namespace tarvelo
