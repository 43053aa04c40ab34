#pragma once
// The web service's HTTP application: every route of the map server as a function from a request
// to a response, with no sockets involved. WebServer (web_server.h) carries requests to it.
//
// The launcher makes one for the program's run (OnDemandWebApp) and every server run serves it, so
// that the version text is read once and the two cached pages live as long as the process, across
// Stop and Start in the launcher.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/aircraft_database.h"
#include "store/history_reader.h"
#include "web/alert_routes.h"
#include "web/http_util.h"
#include "web/metrics_text.h"
#include "web/route_table.h"
#include "web/tile_source.h"
#include "web/window_hook.h"

namespace tarvelo {

constexpr int kPollInterval = 500;  // ms: the live stream's cadence and the page's fallback poll
constexpr std::size_t kGzipMinSize = 1000;

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query as sent, for the access log
    std::string path;    // decoded path
    QueryParams query;
    std::string host;  // Host header
    std::string contentType;
    std::string body;
    std::string peer;  // peer address as text ("127.0.0.1", "::1", ...)
};

class EncodedAnswer;

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;                                          // empty when `shared` carries it
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    // The body as an answer shared by many requests, written from its own bytes and gzipped once
    // for all of them (none: the body is this answer's own).
    std::shared_ptr<const EncodedAnswer> shared = nullptr;
};

struct WebAppOptions {
    // Holds static/, page/ and version.txt.
    std::filesystem::path appDir;
    // Where a log file of the given name lies (debug.log, traffic.log); logPath() when empty.
    std::function<std::filesystem::path(const std::string&)> logPath;
    // The contributor names the About box shows after "Created by:".
    std::string contributors = "Quorvane Team";
    // The recording of received lines and how many full files beside it are kept, which the history
    // route reads; none when the program records nothing.
    std::optional<std::filesystem::path> recording{};
    int recordingsKept = 1;
    HistoryLimits historyLimits{};
    // The user's own tiles (tile_source.h), opened before the server runs; none for the usual ones.
    std::shared_ptr<const TileSource> tiles{};
    // Who each aircraft is (registration, type, operator), loading in the background; none without
    // --aircraft-db.
    std::shared_ptr<AircraftDatabaseLoader> aircraftDatabase{};
};

class WebApp {
  public:
    // Reads the version once; throws FileError when the static directory is missing,
    // since the service cannot start without it.
    // `window` is the launcher's, which POST /api/show-gui asks to come to the front; none when null.
    explicit WebApp(WebAppOptions options, std::shared_ptr<const WindowHook> window = nullptr);

    // Answers one request from this traffic. Never throws: a failing handler is a 500 answer.
    HttpResponse handle(const HttpRequest& req, LazyTrafficService& traffic);

    // The map page for a local or remote browser, built once per flag.
    std::string indexPage(bool local);

    const std::string& appVersion() const { return appVersion_; }
    // The alert rules' evaluation, which the store that serves this app reports its objects to.
    const std::shared_ptr<AlertEngine>& alerts() const { return alertRoutes_->engine(); }
    const std::filesystem::path& staticDir() const { return staticDir_; }
    // The aircraft database once loaded; null before, and without one.
    std::shared_ptr<const AircraftDatabase> aircraftDatabase() const;
    // The live stream's figures, counted by every server that runs this application.
    StreamCounters& streamCounters() { return streamCounters_; }
    // The user's own tiles, which the page takes as its base layer (and /tiles/ serves from a
    // folder or an MBTiles file); null for none. Set before the server runs.
    void setTileSource(std::shared_ptr<const TileSource> tiles);

  private:
    HttpResponse route(const HttpRequest& req, LazyTrafficService& traffic);
    void addRoutes();
    std::shared_ptr<const TileSource> tileSource();

    WebAppOptions options_;
    std::shared_ptr<const WindowHook> window_;
    std::filesystem::path staticDir_;
    std::filesystem::path pageDir_;  // the page's modules, served at /page/
    std::string appVersion_;
    std::mutex indexMutex_;
    std::map<bool, std::string> indexCache_;  // by whether the page is for this machine
    bool missingEntryReported_ = false;       // guarded by indexMutex_
    std::mutex logSwitchMutex_;               // one switch change at a time
    StreamCounters streamCounters_;
    std::unique_ptr<AlertRoutes> alertRoutes_;
    std::mutex tilesMutex_;
    std::shared_ptr<const TileSource> tiles_;
    RouteTable routes_;
};

// The web application of one program run, made on first use. A use that cannot make it (the
// static directory is missing) throws, and the next use tries again: a server start says why it
// failed, and the launcher's next Start may succeed once the files are back.
class OnDemandWebApp {
  public:
    explicit OnDemandWebApp(WebAppOptions options, std::shared_ptr<const WindowHook> window = nullptr)
        : options_(std::move(options)), window_(std::move(window)) {}
    // Throws what WebApp's constructor throws.
    WebApp& get();
    // The alert rules, which every traffic service of the run reports its objects to; null when the
    // application cannot be made (the server says why when it starts).
    std::shared_ptr<ObjectObserver> alertObserver();

  private:
    std::mutex mutex_;
    WebAppOptions options_;
    std::shared_ptr<const WindowHook> window_;
    std::unique_ptr<WebApp> app_;
};

// Whether a request's cost grows with the number of objects: such requests of one peer wait for
// each other (heavy_requests.h).
bool isHeavyRequest(const HttpRequest& req);

// Whether a request target appears in the access log (trace polling is left out).
bool accessLogShows(std::string_view target);

// Standard answers.
HttpResponse jsonResponse(int status, std::string body);
HttpResponse notFound();

}  // namespace tarvelo
