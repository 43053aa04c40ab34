#include "web/web_app.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "support/log.h"
#include "support/paths.h"
#include "web/json_out.h"
#include "web/log_reader.h"
#include "web/page_assembly.h"
#include "web/provider_slot.h"

namespace tarvelo {
namespace fs = std::filesystem;
using nlohmann::json;
// Answers keep their members in the order written.
using nlohmann::ordered_json;

namespace {

std::mutex guiMutex;
std::shared_ptr<const std::function<void()>> guiController;

const char* const LOCAL_ONLY_DETAIL = "Only available from the machine running the app.";

// A request that cannot be read: answered before any handler runs.
struct Unprocessable {
    std::string where;  // "query" or "body"
    std::string name;
    std::string msg;
    std::string type;
};

HttpResponse unprocessable(const Unprocessable& u) {
    ordered_json loc = ordered_json::array({u.where});
    if (!u.name.empty()) loc.push_back(u.name);
    ordered_json problem;
    problem["loc"] = loc;
    problem["msg"] = u.msg;
    problem["type"] = u.type;
    return jsonResponse(422, ordered_json{{"detail", ordered_json::array({problem})}}.dump());
}

HttpResponse forbidden() {
    return jsonResponse(403, json{{"detail", LOCAL_ONLY_DETAIL}}.dump());
}

HttpResponse plainText(std::string body) {
    HttpResponse r;
    r.contentType = "text/plain; charset=utf-8";
    r.body = std::move(body);
    return r;
}

HttpResponse internalError() {
    HttpResponse r;
    r.status = 500;
    r.contentType = "text/plain; charset=utf-8";
    r.body = "Internal Server Error";
    return r;
}

std::string requireParam(const HttpRequest& req, const char* name) {
    auto v = firstParam(req.query, name);
    if (!v) throw Unprocessable{"query", name, "field required", "value_error.missing"};
    return *v;
}

double readSince(const HttpRequest& req) {
    auto v = firstParam(req.query, "since");
    if (!v) return 0.0;
    std::string text = *v;
    auto b = text.find_first_not_of(" \t\r\n");
    auto e = text.find_last_not_of(" \t\r\n");
    std::string trimmed = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    double d = 0.0;
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    if (!trimmed.empty() && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, d);
    // A cursor must be a finite number: "nan" or "inf" would only come back as an answer JSON
    // cannot carry.
    if (trimmed.empty() || ec != std::errc() || ptr != last || !std::isfinite(d))
        throw Unprocessable{"query", "since", "value is not a valid float", "type_error.float"};
    return d;
}

json readJsonObjectBody(const HttpRequest& req) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded())
        throw Unprocessable{"body", "", "Expecting value: body is not valid JSON", "value_error.jsondecode"};
    if (!body.is_object()) throw Unprocessable{"body", "", "value is not a valid dict", "type_error.dict"};
    return body;
}

// The switches in their fixed order, not the map's alphabetical one.
ordered_json logSettingsJson(const std::map<std::string, bool>& s) {
    ordered_json out = ordered_json::object();
    for (std::string_view name : LOG_SWITCH_NAMES) {
        auto it = s.find(std::string(name));
        out[std::string(name)] = it != s.end() && it->second;
    }
    return out;
}

}  // namespace

HttpResponse jsonResponse(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.contentType = "application/json";
    r.body = std::move(body);
    return r;
}

HttpResponse notFound() {
    return jsonResponse(404, R"({"detail":"Not Found"})");
}

void setGuiController(std::function<void()> showRequested) {
    std::lock_guard lk(guiMutex);
    guiController =
        showRequested ? std::make_shared<const std::function<void()>>(std::move(showRequested)) : nullptr;
}

bool accessLogShows(std::string_view target) {
    return target.rfind("/api/track", 0) != 0;
}

WebApp::WebApp(WebAppOptions options) : options_(std::move(options)) {
    staticDir_ = options_.appDir / "static";
    if (!fs::is_directory(staticDir_))
        throw std::runtime_error("Directory '" + staticDir_.string() + "' does not exist");
    if (!options_.logPath) options_.logPath = [](const std::string& name) { return logPath(name); };
    appVersion_ = readAppVersion(options_.appDir / "version.txt");
    alertRoutes_ =
        std::make_unique<AlertRoutes>(options_.logPath("alert_rules.json"), std::make_shared<AlertEngine>());
}

std::string WebApp::indexPage(bool local) {
    {
        std::lock_guard lk(indexMutex_);
        auto it = indexCache_.find(local);
        if (it != indexCache_.end()) return it->second;
    }
    // Built outside the lock; two first requests may both build it, and both texts are the same.
    std::string page = renderIndex(
        local, PageInputs{options_.appDir / "page", appVersion_, options_.contributors, POLL_INTERVAL});
    std::lock_guard lk(indexMutex_);
    indexCache_[local] = page;
    return page;
}

HttpResponse WebApp::handle(const HttpRequest& req) {
    try {
        return route(req);
    } catch (const Unprocessable& u) {
        return unprocessable(u);
    } catch (const std::exception& e) {
        eventLog().error("Request failed: %s %s: %s", req.method, req.path, e.what());
        return internalError();
    } catch (...) {
        eventLog().error("Request failed: %s %s", req.method, req.path);
        return internalError();
    }
}

HttpResponse WebApp::route(const HttpRequest& req) {
    const std::string& p = req.path;
    const bool get = req.method == "GET";
    const bool post = req.method == "POST";
    // The guard of the routes that only this machine may use: the peer must be local, and the
    // Host must name a loopback host, so that a page loaded from elsewhere cannot reach them
    // through a DNS name rebound to 127.0.0.1.
    auto local = [&] { return isLocalPeer(req.peer) && isLoopbackHost(req.host); };
    auto methodNotAllowed = [] { return jsonResponse(405, R"({"detail":"Method Not Allowed"})"); };

    if (p == "/") {
        if (!get) return methodNotAllowed();
        HttpResponse r;
        r.contentType = "text/html; charset=utf-8";
        r.body = indexPage(isLocalPeer(req.peer));
        return r;
    }
    if (p == "/favicon.ico" || p.rfind("/static/", 0) == 0) {
        if (!get) return methodNotAllowed();
        std::string rel = p == "/favicon.ico" ? std::string("icon1.ico") : p.substr(8);
        auto file = resolveStaticFile(staticDir_, rel);
        if (!file) return notFound();
        std::ifstream in(*file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + file->string());
        std::ostringstream ss;
        ss << in.rdbuf();
        HttpResponse r;
        r.contentType = contentTypeFor(*file);
        r.body = ss.str();
        return r;
    }
    if (p == "/api/aircraft") {
        if (!get) return methodNotAllowed();
        std::string source = firstParam(req.query, "source").value_or("");
        auto popups = allParams(req.query, "popups");
        return jsonResponse(200, aircraftJson(get_provider()->getAircraft(source, popups)));
    }
    if (p == "/api/objects") {
        if (!get) return methodNotAllowed();
        std::string source = firstParam(req.query, "source").value_or("");
        return jsonResponse(200, objectsJson(get_provider()->getObjects(source)));
    }
    if (p == "/metrics") {
        if (!get) return methodNotAllowed();
        // A scrape reports on the store that runs and never builds one.
        auto provider = currentProvider();
        HttpResponse r;
        r.contentType = METRICS_CONTENT_TYPE;
        r.body = metricsText(provider ? provider->getMetrics() : StoreMetrics{}, streamCounters_,
                             residentBytes());
        return r;
    }
    if (p == "/api/search") {
        if (!get) return methodNotAllowed();
        std::string q = requireParam(req, "q");
        std::string source = firstParam(req.query, "source").value_or("");
        return jsonResponse(200, idsJson(get_provider()->search(q, source)));
    }
    if (p == "/api/track") {
        if (!get) return methodNotAllowed();
        std::string id = requireParam(req, "id");
        std::string source = firstParam(req.query, "source").value_or("");
        double since = readSince(req);
        return jsonResponse(200, trackJson(get_provider()->getTrack(id, source, since)));
    }
    if (p == "/api/connections") {
        if (!get) return methodNotAllowed();
        if (!local()) return forbidden();
        const auto provider = get_provider();
        return jsonResponse(200,
                            connectionsJson(provider->getConnectionStatus(), provider->refusedObjects()));
    }
    if (p == "/api/show-gui") {
        if (!post) return methodNotAllowed();
        if (!local()) return forbidden();
        // The same rule as the other local POSTs: a page of another site could otherwise raise
        // the window with a simple request.
        if (!isJsonContentType(req.contentType))
            return jsonResponse(415, R"({"detail":"Content-Type must be application/json"})");
        std::shared_ptr<const std::function<void()>> controller;
        {
            std::lock_guard lk(guiMutex);
            controller = guiController;
        }
        if (!controller) return jsonResponse(200, R"({"ok":false})");
        // Hands the request to the launcher's window thread; never waits for the window.
        (*controller)();
        return jsonResponse(200, R"({"ok":true})");
    }
    if (p == "/api/save-log") {
        if (!post) return methodNotAllowed();
        json body = readJsonObjectBody(req);
        if (!local()) return forbidden();
        // A form on another site can post text/plain or form data without asking the browser's
        // permission; only a JSON request proves that a script of the same origin sent it.
        if (!isJsonContentType(req.contentType))
            return jsonResponse(415, R"({"detail":"Content-Type must be application/json"})");
        bool enabled = body.contains("enabledLog") && truthy(body["enabledLog"]);
        std::lock_guard lk(logSwitchMutex_);
        if (enabled)
            enableDebugLog();
        else
            disableDebugLog();
        return jsonResponse(200, json{{"enabledLog", enabled}}.dump());
    }
    if (p == "/api/log-settings") {
        if (get) {
            if (!local()) return forbidden();
            return jsonResponse(200, logSettingsJson(logSettings()).dump());
        }
        if (!post) return methodNotAllowed();
        json body = readJsonObjectBody(req);
        if (!local()) return forbidden();
        if (!isJsonContentType(req.contentType))
            return jsonResponse(415, R"({"detail":"Content-Type must be application/json"})");
        std::map<std::string, bool> wanted;
        for (auto it = body.begin(); it != body.end(); ++it) wanted[it.key()] = truthy(it.value());
        std::lock_guard lk(logSwitchMutex_);
        return jsonResponse(200, logSettingsJson(applyLogSettings(wanted)).dump());
    }
    if (auto answer = alertRoutes_->handle(req, local())) return *answer;
    if (p == "/api/debug-log") {
        if (!get) return methodNotAllowed();
        if (!local()) return forbidden();
        return plainText(readLog(options_.logPath("debug.log"), "debug.log", std::nullopt));
    }
    if (p == "/api/traffic-log") {
        if (!get) return methodNotAllowed();
        if (!local()) return forbidden();
        return plainText(readLog(options_.logPath("traffic.log"), "traffic.log", TRAFFIC_LOG_TAIL_LIMIT));
    }
    return notFound();
}

WebApp& webApp() {
    static WebApp& app = []() -> WebApp& {
        static WebApp made(WebAppOptions{appDir(), {}, "Quorvane Team"});
        // Every store the process builds from here on reports its objects to the alert rules.
        setStoreObserver(made.alerts());
        return made;
    }();
    return app;
}

}  // namespace tarvelo
