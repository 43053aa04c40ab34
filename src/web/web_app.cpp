/*
 * Answers HTTP requests from a route table that WebApp's constructor fills. handle() passes a
 * request to route(), which decides whether the caller is local and lets the table find the
 * handler; what a handler throws becomes a 422 or 500 answer here. Handlers take their data either
 * from the store itself, through traffic.get(), or from the published snapshot, which spares the
 * store. Index pages are cached until the tile source changes, and mutexes guard that cache, the
 * tile source and the log switches. OnDemandWebApp puts off building the WebApp until it is first
 * needed.
 */
#include "web/web_app.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/errors.h"
#include "support/log.h"
#include "support/paths.h"
#include "web/coverage_routes.h"
#include "web/export_formats.h"
#include "web/history_routes.h"
#include "web/json_out.h"
#include "web/lazy_traffic_service.h"
#include "web/log_reader.h"
#include "web/page_assembly.h"
#include "web/published_traffic.h"
#include "web/table_request.h"

namespace tarvelo {
namespace fs = std::filesystem;
using nlohmann::json;
// Answers keep their members in the order written.
using nlohmann::ordered_json;

namespace {

// A missing `q` gives {"detail":[{"loc":["query","q"],"msg":"field
// required","type":"value_error.missing"}]}. The explicit array() calls keep a list of one element
// a list, which bare braces do not guarantee.
HttpResponse unprocessable(const UnreadableRequest& u) {
    ordered_json loc = ordered_json::array({u.where()});
    if (!u.name().empty()) loc.push_back(u.name());
    ordered_json problem;
    problem["loc"] = loc;
    problem["msg"] = u.what();
    problem["type"] = u.type();
    return jsonResponse(422, ordered_json{{"detail", ordered_json::array({problem})}}.dump());
}

HttpResponse plainText(std::string body) {
    HttpResponse r;
    r.contentType = "text/plain; charset=utf-8";
    r.body = std::move(body);
    return r;
}

// The body says nothing of the cause; handle() writes that to the event log before it calls this.
HttpResponse internalError() {
    HttpResponse r;
    r.status = 500;
    r.contentType = "text/plain; charset=utf-8";
    r.body = "Internal Server Error";
    return r;
}

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// Only an absent parameter is refused; an empty value is returned as it is, and callers that mind
// must test for it.
std::string requireParam(const HttpRequest& req, const char* name) {
    auto v = firstParam(req.query, name);
    if (!v) throw UnreadableRequest("query", name, "field required", "value_error.missing");
    return *v;
}

// Absent means 0.0, but a value that is present and blank is an error. " +1.5 " is trimmed to
// "+1.5" and read as 1.5.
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
    // from_chars accepts no leading plus, so it is skipped here.
    if (!trimmed.empty() && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, d);
    // A cursor must be a finite number: "nan" or "inf" would only come back as an answer JSON
    // cannot carry.
    if (trimmed.empty() || ec != std::errc() || ptr != last || !std::isfinite(d))
        throw UnreadableRequest("query", "since", "value is not a valid float", "type_error.float");
    return d;
}

// The switches in their fixed order, not the map's alphabetical one.
ordered_json logSettingsJson(const std::map<std::string, bool>& s) {
    // A switch missing from the map is reported as false, and a map entry that is not in
    // kLogSwitchNames is left out of the answer.
    ordered_json out = ordered_json::object();
    for (std::string_view name : kLogSwitchNames) {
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

namespace {

// A file under one of the served directories, or 404 where the path led to none.
HttpResponse fileResponse(const std::optional<fs::path>& file) {
    if (!file) return notFound();
    std::ifstream in(*file, std::ios::binary);
    // The path did resolve to a file, so failing to open it is no 404: the exception becomes a 500
    // in handle().
    if (!in) throw FileError("cannot open " + file->string());
    std::ostringstream ss;
    // An empty file sets the fail bit on ss, which does no harm: str() is still empty and the body
    // with it.
    ss << in.rdbuf();
    HttpResponse r;
    r.contentType = contentTypeFor(*file);
    r.body = ss.str();
    return r;
}

}  // namespace

// Paths are compared whole, so a path below one of these does not count as heavy. For
// /api/aircraft the test must agree with the route's handler, which goes to the store only when
// popups are asked for.
bool isHeavyRequest(const HttpRequest& req) {
    if (req.path == "/api/objects" || req.path == "/api/search" || req.path == "/api/export" ||
        req.path == "/api/history")
        return true;
    // The listing without popups comes encoded from the published snapshot; popups are made by
    // the store for each request.
    return req.path == "/api/aircraft" && firstParam(req.query, "popups").has_value();
}

bool accessLogShows(std::string_view target) {
    // rfind from position 0 can match only at the very start, so this tests a prefix:
    // "/api/track?id=x" is hidden too.
    return target.rfind("/api/track", 0) != 0;
}

WebApp::WebApp(WebAppOptions options, std::shared_ptr<const WindowHook> window)
    : options_(std::move(options)), window_(std::move(window)) {
    // The parameter has been moved from; from here on only options_ holds the settings.
    staticDir_ = options_.appDir / "static";
    pageDir_ = options_.appDir / "page";
    if (!fs::is_directory(staticDir_))
        throw FileError("Directory '" + staticDir_.string() + "' does not exist");
    // The default must be in place before the alert rules' path is asked for below, and the log
    // routes call it later on.
    if (!options_.logPath) options_.logPath = [](const std::string& name) { return logPath(name); };
    appVersion_ = readAppVersion(options_.appDir / "version.txt");
    alertRoutes_ =
        std::make_unique<AlertRoutes>(options_.logPath("alert_rules.json"), std::make_shared<AlertEngine>());
    tiles_ = options_.tiles;
    // Comes last: addRoutes uses alertRoutes_, and its handlers capture this, so the WebApp must
    // stay at its address while routes_ is in use.
    addRoutes();
}

std::string WebApp::indexPage(bool local) {
    {
        std::lock_guard lk(indexMutex_);
        // At most two entries, one for local readers and one for the others, since the page is
        // rendered differently for them.
        auto it = indexCache_.find(local);
        if (it != indexCache_.end()) return it->second;
        // Reported once, not on every page build.
        if (!missingEntryReported_) missingEntryReported_ = reportMissingEntry(pageDir_);
    }
    // Built outside the lock; two first requests may both build it, and both texts are the same.
    PageInputs inputs;
    inputs.pageDir = pageDir_;
    inputs.appVersion = appVersion_;
    inputs.contributors = options_.contributors;
    inputs.pollIntervalMs = kPollInterval;
    // The local shared_ptr keeps this source alive through the block, even if setTileSource swaps
    // in another one meanwhile. Without a source the tile inputs keep their defaults.
    if (auto tiles = tileSource()) {
        inputs.tileUrl = tiles->pageUrl();
        inputs.tileAttribution = tiles->attribution();
        // 0 tells renderIndex that the source names no deepest zoom.
        inputs.tileMaxZoom = tiles->maxZoom().value_or(0);
    }
    std::string page = renderIndex(local, inputs);
    std::lock_guard lk(indexMutex_);
    indexCache_[local] = page;
    return page;
}

// The new source is stored before the cache is cleared; the other way round, a page built in
// between would be cached with the old tiles. The two locks are taken one after the other, never
// together.
void WebApp::setTileSource(std::shared_ptr<const TileSource> tiles) {
    {
        std::lock_guard lk(tilesMutex_);
        tiles_ = std::move(tiles);
    }
    // The pages name the tiles: built anew.
    std::lock_guard lk(indexMutex_);
    indexCache_.clear();
}

// Null when no database is configured, and the callers pass that null on. They hold the shared_ptr
// in a local variable while the answer is written, so the database cannot go away under them.
std::shared_ptr<const AircraftDatabase> WebApp::aircraftDatabase() const {
    return options_.aircraftDatabase ? options_.aircraftDatabase->database() : nullptr;
}

// Returns a copy made under the lock, so a caller can go on using its source after another has
// been set.
std::shared_ptr<const TileSource> WebApp::tileSource() {
    std::lock_guard lk(tilesMutex_);
    return tiles_;
}

// No exception leaves this function, whatever its type. Catch clauses are tried in order, so the
// one for unreadable requests stands before the general one.
HttpResponse WebApp::handle(const HttpRequest& req, LazyTrafficService& traffic) {
    try {
        return route(req, traffic);
    } catch (const UnreadableRequest& u) {
        return unprocessable(u);
    } catch (const std::exception& e) {
        eventLog().error("Request failed: %s %s: %s", req.method, req.path, e.what());
        return internalError();
    } catch (...) {
        eventLog().error("Request failed: %s %s", req.method, req.path);
        return internalError();
    }
}

HttpResponse WebApp::route(const HttpRequest& req, LazyTrafficService& traffic) {
    // Both must hold: the connection comes from this computer, and the Host it asked for is a
    // loopback name. A browser on this computer that came by another host name is therefore not
    // local.
    const bool local = isLocalPeer(req.peer) && isLoopbackHost(req.host);
    if (auto answer = routes_.dispatch(req, traffic, local)) return *answer;
    return notFound();
}

// The fourth value of a route is true on the two whose handlers here read c.body. A path that ends
// in a slash stands for everything below it, and its handler cuts that prefix off by length.
void WebApp::addRoutes() {
    using enum RouteAccess;
    routes_.add({"GET", "/", Open, false, [this](const RouteCall& c) {
                     HttpResponse r;
                     r.contentType = "text/html; charset=utf-8";
                     r.body = indexPage(isLocalPeer(c.request.peer));
                     return r;
                 }});
    auto staticFile = [this](const RouteCall& c) {
        const std::string& p = c.request.path;
        // "/static/" has 8 characters, so "/static/app.js" becomes "app.js". The favicon has a
        // fixed path outside that prefix and is mapped to its file in the same directory.
        std::string rel = p == "/favicon.ico" ? std::string("icon1.ico") : p.substr(8);
        return fileResponse(resolveStaticFile(staticDir_, rel));
    };
    routes_.add({"GET", "/favicon.ico", Open, false, staticFile});
    routes_.add({"GET", "/static/", Open, false, staticFile});
    // The page's modules and workers; only scripts, the notes beside them stay unserved.
    routes_.add({"GET", "/page/", Open, false, [this](const RouteCall& c) {
                     // "/page/" is 6 characters long. A file with another extension gets the same
                     // 404 as one that does not exist.
                     auto file = resolveStaticFile(pageDir_, std::string_view(c.request.path).substr(6));
                     if (file && file->extension() != ".js") return notFound();
                     return fileResponse(file);
                 }});
    // The user's own tiles, open to every computer like the page.
    routes_.add({"GET", "/tiles/", Open, false, [this](const RouteCall& c) {
                     auto tiles = tileSource();
                     // "/tiles/" is 7 characters long, which leaves "9/267/178" for the parser.
                     // Addresses outside the grid end in the 404 below, and so do all tiles while
                     // the source is a URL template.
                     auto address = parseTileAddress(std::string_view(c.request.path).substr(7));
                     if (!tiles || !address) return notFound();
                     auto tile = tiles->tile(address->z, address->x, address->y);
                     if (!tile) return notFound();
                     HttpResponse r;
                     r.contentType = std::move(tile->contentType);
                     r.body = std::move(tile->bytes);
                     // Browsers may reuse a tile for 3600 seconds, one hour, without asking again.
                     r.headers.emplace_back("Cache-Control", "max-age=3600");
                     return r;
                 }});
    routes_.add({"GET", "/api/aircraft", Open, false, [this](const RouteCall& c) {
                     std::string source = firstParam(c.request.query, "source").value_or("");
                     auto popups = allParams(c.request.query, "popups");
                     // Popups need the store itself. The identity is added to the entries in
                     // place, so this must happen before they are encoded.
                     if (!popups.empty()) {
                         const auto aircraft = aircraftDatabase();
                         auto entries = c.traffic.get()->aircraft(source, popups);
                         addIdentityToPopups(entries, aircraft.get());
                         return jsonResponse(200, aircraftJson(entries, aircraft.get()));
                     }
                     HttpResponse r = jsonResponse(200, "");
                     // The snapshot's text is already encoded; the response shares it and leaves
                     // its own body empty.
                     r.shared = c.traffic.snapshot()->aircraft(source);
                     return r;
                 }});
    routes_.add(
        {"GET", "/api/objects", Open, false, [this](const RouteCall& c) {
             // Stays empty when only `source` or nothing is asked, and the request then gets the
             // whole list further down.
             std::optional<TableQuery> table;
             try {
                 table = readTableQuery(c.request.query);
             } catch (const RequestError& e) {
                 // The message quotes what was sent, which need not be UTF-8.
                 return jsonResponse(
                     400, json{{"detail", e.what()}}.dump(-1, ' ', false, json::error_handler_t::replace));
             }
             // From the published snapshot: sorting and cutting ten thousand rows for one
             // client holds up neither the store nor the other clients.
             const auto aircraft = aircraftDatabase();
             if (table)
                 return jsonResponse(
                     200, objectPageJson(c.traffic.snapshot()->objectPage(*table), aircraft.get()));
             std::string source = firstParam(c.request.query, "source").value_or("");
             return jsonResponse(200, objectsJson(c.traffic.snapshot()->objects(source), aircraft.get()));
         }});
    routes_.add({"GET", "/metrics", Open, false, [this](const RouteCall& c) {
                     // A scrape reports on the store that runs and never builds one.
                     auto service = c.traffic.current();
                     HttpResponse r;
                     r.contentType = kMetricsContentType;
                     r.body = metricsText(service ? service->metrics() : StoreMetrics{}, streamCounters_,
                                          residentBytes());
                     return r;
                 }});
    routes_.add({"GET", "/api/search", Open, false, [this](const RouteCall& c) {
                     // Read before the store is touched, so a request without `q` fails without
                     // it.
                     std::string q = requireParam(c.request, "q");
                     std::string source = firstParam(c.request.query, "source").value_or("");
                     std::vector<std::string> ids = c.traffic.get()->search(q, source);
                     // Registrations, types and operators are found too, where the database knows them.
                     if (const auto aircraft = aircraftDatabase(); aircraft && !q.empty()) {
                         // The ids the store has found already, so that a row matching both ways
                         // is not listed twice. Matches from the database come after them.
                         const std::set<std::string> found(ids.begin(), ids.end());
                         const std::string wanted = lowerAscii(q);
                         const std::vector<ObjectRow> rows = c.traffic.snapshot()->objects(source);
                         for (const ObjectRow& row : rows) {
                             const auto who = identityOf(aircraft.get(), row.uniqueId);
                             if (!who || found.count(row.uniqueId)) continue;
                             // With `q` "b73", a row whose type is "B738" matches, since both
                             // sides are lowered. The break adds a row once even if its operator
                             // matches as well.
                             for (std::string_view text : {who->registration, who->typeCode, who->operatedBy})
                                 if (lowerAscii(text).find(wanted) != std::string::npos) {
                                     ids.push_back(row.uniqueId);
                                     break;
                                 }
                         }
                     }
                     return jsonResponse(200, idsJson(ids));
                 }});
    routes_.add({"GET", "/api/track", Open, false, [](const RouteCall& c) {
                     std::string id = requireParam(c.request, "id");
                     std::string source = firstParam(c.request.query, "source").value_or("");
                     // Parsed before the store is asked, so a bad cursor costs no lookup.
                     double since = readSince(c.request);
                     return jsonResponse(200, trackJson(c.traffic.get()->track(id, source, since)));
                 }});
    routes_.add(
        {"GET", "/api/export", Open, false, [](const RouteCall& c) {
             const std::string name = requireParam(c.request, "format");
             const auto format = exportFormatNamed(name);
             // An unknown format is refused before the store is asked for anything.
             if (!format) return jsonResponse(400, R"({"detail":"format must be geojson, kml or csv"})");
             const std::string source = firstParam(c.request.query, "source").value_or("");
             const auto traffic = c.traffic.get();
             HttpResponse r;
             r.contentType = std::string(exportContentType(*format));
             // With an id the file holds that one object's track, without it all objects of the
             // source.
             if (const auto id = firstParam(c.request.query, "id")) {
                 // 0.0 is also what readSince gives for an absent cursor, so this asks for the
                 // same track as /api/track without `since`.
                 const TrackAnswer track = traffic->track(*id, source, 0.0);
                 // An unknown id and an object without points look alike here; both get a 404 and
                 // not an empty file.
                 if (track.points.empty())
                     return jsonResponse(404, R"({"detail":"no object with a track has that id"})");
                 r.body = exportTrack(*id, track, *format);
                 r.headers.emplace_back("Content-Disposition", exportDisposition("track-" + *id, *format));
             } else {
                 // The empty list asks for no popups. Aircraft and objects are two separate
                 // answers of the store, which exportObjectsOf joins.
                 r.body = exportObjects(
                     exportObjectsOf(traffic->aircraft(source, {}), traffic->objects(source)), *format);
                 r.headers.emplace_back("Content-Disposition", exportDisposition("traffic", *format));
             }
             return r;
         }});
    routes_.add({"GET", "/api/connections", LocalOnly, false, [](const RouteCall& c) {
                     const auto service = c.traffic.get();
                     return jsonResponse(
                         200, connectionsJson(service->connectionStatus(), service->refusedObjects()));
                 }});
    // Raising the window wants a JSON request like the other local POSTs: a page of another site
    // could otherwise raise it with a simple request.
    routes_.add({"POST", "/api/show-gui", LocalJson, false, [this](const RouteCall&) {
                     // Hands the request to the launcher's window thread; never waits for the window.
                     const bool shown = window_ && window_->requestShow();
                     return jsonResponse(200, shown ? R"({"ok":true})" : R"({"ok":false})");
                 }});
    routes_.add({"POST", "/api/save-log", LocalJson, true, [this](const RouteCall& c) {
                     // A missing key counts as off. contains() has to come first, because [] on a
                     // const JSON object requires the key to exist.
                     bool enabled = c.body.contains("enabledLog") && truthy(c.body["enabledLog"]);
                     // The same mutex as in the log-settings route below, so that two requests
                     // cannot change the switches at the same time.
                     std::lock_guard lk(logSwitchMutex_);
                     if (enabled)
                         enableDebugLog();
                     else
                         disableDebugLog();
                     return jsonResponse(200, json{{"enabledLog", enabled}}.dump());
                 }});
    routes_.add({"GET", "/api/log-settings", LocalOnly, false,
                 [](const RouteCall&) { return jsonResponse(200, logSettingsJson(logSettings()).dump()); }});
    routes_.add({"POST", "/api/log-settings", LocalJson, true, [this](const RouteCall& c) {
                     std::map<std::string, bool> wanted;
                     for (auto it = c.body.begin(); it != c.body.end(); ++it)
                         wanted[it.key()] = truthy(it.value());
                     std::lock_guard lk(logSwitchMutex_);
                     // The answer shows the settings applyLogSettings returns, not those sent, so
                     // a caller sees what is in force.
                     return jsonResponse(200, logSettingsJson(applyLogSettings(wanted)).dump());
                 }});
    alertRoutes_->addRoutes(routes_);
    addCoverageRoutes(routes_);
    addHistoryRoutes(routes_, {options_.recording, options_.recordingsKept, options_.historyLimits});
    routes_.add({"GET", "/api/debug-log", LocalOnly, false, [this](const RouteCall&) {
                     // Asks for no tail limit, unlike the traffic log below, which is cut to
                     // kTrafficLogTailLimit.
                     return plainText(readLog(options_.logPath("debug.log"), "debug.log", std::nullopt));
                 }});
    routes_.add({"GET", "/api/traffic-log", LocalOnly, false, [this](const RouteCall&) {
                     return plainText(
                         readLog(options_.logPath("traffic.log"), "traffic.log", kTrafficLogTailLimit));
                 }});
}

// The lock is held while the WebApp is built, so callers that arrive together wait and get the
// same one. If the constructor throws, app_ stays null and the next call tries again; options_ and
// window_ are passed as copies and remain intact for that.
WebApp& OnDemandWebApp::get() {
    std::lock_guard lk(mutex_);
    if (!app_) app_ = std::make_unique<WebApp>(options_, window_);
    return *app_;
}

// Builds the WebApp if there is none yet. When that fails, the caller gets null, which
// makeStoreProvider also has as its default, so the store can run without alerts.
std::shared_ptr<ObjectObserver> OnDemandWebApp::alertObserver() {
    try {
        return get().alerts();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace tarvelo
