/*
 * Runs a complete web server inside the test process and lets a test steer what lies behind it.
 * SetUp builds a directory of files, a FakeStore, a LazyTrafficService that hands out this store,
 * and the WebApp, then startServer runs the server on its own thread until stopServer joins it.
 * Requests reach the store on the server's threads while the test changes its answers, so the
 * store's lists are shared under its mutex and its switches are atomic. To change a server setting
 * a test stops the server, sets the field and starts it again. RealStoreTest swaps the fake for
 * the real service in the same way.
 */
#pragma once
// A real server on 127.0.0.1 with a free port, an application directory of the test's own and a
// store whose answers the test sets (the web layer is what is under test here).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/traffic_queries.h"
#include "support/log.h"
#include "support/paths.h"
#include "web/lazy_traffic_service.h"
#include "web/page_assembly.h"
#include "web/web_app.h"
#include "web/web_server.h"
#include "web_client.h"

namespace tarvelo::test {

namespace fs = std::filesystem;

// Makes missing parent directories and replaces an existing file. Binary mode keeps the bytes
// exact, and the stream closes on return, so the file can be read at once.
inline void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

// Answers like the traffic store: objects in insertion order, a source filter on `source`
// (trimmed, lower-cased), popup HTML only for the asked ids, tracks for known ids.
class FakeStore : public TrafficQueries {
  public:
    // One aircraft query as it arrived: source is the text passed in, before trimming and
    // lower-casing.
    struct Call {
        std::chrono::steady_clock::time_point at;
        std::string source;
        std::vector<std::string> popups;
    };

    void stop() override { stopped = true; }
    // One working and one failed source, so both the error text and its absence appear in the
    // answers. The last count is larger than 32 bits can hold.
    std::vector<ConnectionStatus> connectionStatus() const override {
        return {ConnectionStatus{"TCP", "10.0.0.1:2000", true, std::nullopt, 0.25, 0},
                ConnectionStatus{"Serial", "COM3 @ 115200", false, std::string("port busy"), std::nullopt,
                                 12345678901}};
    }
    std::vector<AircraftEntry> aircraft(const std::string& source,
                                        const std::vector<std::string>& popups) override {
        // Sleeps before taking the lock, so slow queries can overlap and the test can still reach
        // the store meanwhile.
        if (auto d = delay.load(); d.count() > 0) std::this_thread::sleep_for(d);
        std::lock_guard lk(m);
        // Recorded before the failure below, so queries that throw are counted too.
        calls.push_back({std::chrono::steady_clock::now(), source, popups});
        if (fail) throw std::runtime_error("store broke");
        std::string want = normalise(source);
        std::vector<AircraftEntry> out;
        // This query is already in calls, so the first answer is "answer-1". The extra object
        // comes whatever the source filter.
        if (numberAnswers)
            out.push_back(AircraftEntry{"answer-" + std::to_string(calls.size()), Value{}, Value{}, Value{},
                                        "plane", std::nullopt, std::nullopt});
        for (const auto& e : entries) {
            // Only the filter is normalised, not the entry's source, so tests must give sources in
            // lower case. An entry without a source matches no filter but the empty one.
            if (!want.empty() && e.source.value_or("") != want) continue;
            // Popup text goes into a copy; entries keeps none, so a later query that doesn't ask
            // for it gets none.
            AircraftEntry copy = e;
            for (const auto& id : popups)
                if (id == e.uniqueId) copy.popup = "<b>" + e.uniqueId + "</b> popup";
            out.push_back(std::move(copy));
        }
        return out;
    }
    // A case-sensitive search for part of an id, in which empty text finds everything. The source
    // is only noted in lastSearch and doesn't narrow the result.
    std::vector<std::string> search(const std::string& text, const std::string& source) override {
        std::lock_guard lk(m);
        lastSearch = {text, source};
        std::vector<std::string> ids;
        for (const auto& e : entries)
            if (e.uniqueId.find(text) != std::string::npos) ids.push_back(e.uniqueId);
        return ids;
    }
    // The rows set by the test, those of a station named like the filter when there is one.
    std::vector<ObjectRow> objects(const std::string& source) override {
        // These queries are not added to calls, and neither fail nor delay affects them.
        std::lock_guard lk(m);
        std::string want = normalise(source);
        std::vector<ObjectRow> out;
        for (const auto& r : rows)
            if (want.empty() || std::find(r.sources.begin(), r.sources.end(), want) != r.sources.end())
                out.push_back(r);
        return out;
    }
    // Mimics a page asking for news: "abc" from 0 gets two points and last = 101.5, and asking
    // again from 101.5 gets no points and the same last. It reads no member, so it takes no lock.
    TrackAnswer track(const std::string& key, const std::string& source, double since) override {
        TrackAnswer t;
        t.max = source.empty() ? 6000 : 1000;
        t.scale = "aircraft";
        t.last = since;
        if (key == "abc" && since < 100.0) {
            t.points = {{52.5, 13.25, 1200.0}, {52.6, 13.5, std::nullopt}};
            t.last = 101.5;
            t.unit = "ft";
        }
        // NaN cannot be written as JSON, so this key gives an answer that fails on encoding rather
        // than in the store.
        if (key == "broken") t.last = std::nan("");
        return t;
    }
    std::uint64_t refusedObjects() const override { return refused.load(); }
    std::atomic<std::uint64_t> refused{0};

    static std::string normalise(std::string s) {
        auto b = s.find_first_not_of(" \t");
        if (b == std::string::npos) return "";
        // For " GS1 " the first kept position is 1 and the last 3, so 3 - 1 + 1 = 3 characters
        // remain, "GS1".
        s = s.substr(b, s.find_last_not_of(" \t") - b + 1);
        // tolower is undefined for negative values, which a plain char above 127 may be.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Compares the source as it was recorded, so "GS1" and "gs1" are different here. Returns
    // copies that stay valid while more queries come in.
    std::vector<Call> callsFor(const std::string& source) {
        std::lock_guard lk(m);
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.source == source) out.push_back(c);
        return out;
    }

    // Guards entries, rows, calls and lastSearch. A test that touches them while the server runs
    // must hold it, but must not call callsFor meanwhile, as that locks it again.
    std::mutex m;
    std::vector<AircraftEntry> entries;
    std::vector<ObjectRow> rows;
    std::atomic<bool> fail{false};
    // Every answer starts with an object "answer-N", N the number of the query: which query a
    // snapshot came from.
    std::atomic<bool> numberAnswers{false};
    // How long every aircraft query takes, as a big store's would.
    std::atomic<std::chrono::milliseconds> delay{std::chrono::milliseconds(0)};
    std::atomic<bool> stopped{false};
    std::vector<Call> calls;
    std::pair<std::string, std::string> lastSearch;
};

// Builds an entry without a popup; the store adds one when its id is asked for.
inline AircraftEntry entry(std::string id, Value lat, Value lon, Value track, std::string icon,
                           std::optional<std::string> source = std::nullopt) {
    return AircraftEntry{std::move(id),   std::move(lat),    std::move(lon), std::move(track),
                         std::move(icon), std::move(source), std::nullopt};
}

// Captures what a logger writes.
class CaptureSink : public LogSink {
  public:
    // Log lines may come from the server's threads while the test searches them, hence the lock
    // here and in the readers.
    void write(const LogEntry& r) override {
        std::lock_guard lk(m);
        lines.push_back(r.message);
    }
    bool contains(const std::string& text) {
        std::lock_guard lk(m);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    std::size_t count(const std::string& text) {
        std::lock_guard lk(m);
        std::size_t n = 0;
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

class WebServerTest : public ::testing::Test {
  protected:
    static fs::path makeAppDir() {
        // Separates the directories of tests in one process; the process id separates those of
        // several processes.
        static std::atomic<int> counter{0};
        fs::path dir = fs::temp_directory_path() /
                       ("tarvelo-web-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir);
        fs::create_directories(dir / "static" / "sub");
        fs::create_directories(dir / "logs");
        // The length, 4 + 10 = 14, must be given: the first byte is zero, so the text would
        // otherwise end up empty.
        writeFile(dir / "static" / "icon1.ico", std::string("\0\0\1\0icon-bytes", 14));
        writeFile(dir / "static" / "plane.png", "\x89PNG fake image");
        writeFile(dir / "static" / "sub" / "x.js", "console.log('x');");
        writeFile(dir / "secret.txt", "TOP-SECRET");
        // This link leads out of static to the secret file, while the next one stays inside, so
        // tests can tell the two apart.
        fs::create_symlink(dir / "secret.txt", dir / "static" / "link-out");
        fs::create_symlink(dir / "static" / "plane.png", dir / "static" / "link-in.png");
        // Quotes and a tag in the version show whether the page escapes it.
        writeFile(dir / "version.txt", "1.2 <b>\"x\"</b>\n");
        // The page's modules, served as they are; the notes beside them are not served.
        writeFile(dir / "page" / "main.js", "/*MAIN*/ import './sub/Nested.js';");
        writeFile(dir / "page" / "sub" / "Nested.js", "/*NESTED*/ export const n = 1;");
        writeFile(dir / "page" / "README.md", "notes");
        fs::create_symlink(dir / "secret.txt", dir / "page" / "link-out.js");
        return dir;
    }

    void SetUp() override {
        appDir = makeAppDir();
        store = std::make_shared<FakeStore>();
        // The factory ignores the configuration and returns this same store, so what a test sets
        // in it is what the server answers from.
        traffic = std::make_shared<LazyTrafficService>(
            std::vector<SourceConfiguration>{},
            [s = store](const std::vector<SourceConfiguration>&) { return s; });
        // The event log and the log directory belong to the whole process, so TearDown has to undo
        // both or they would leak into the next test.
        eventLog().attach(events);
        setLogDir(appDir / "logs");
        app = std::make_unique<WebApp>(WebAppOptions{appDir, {}, "Ann, Bo"}, window);
        startServer();
    }

    void startServer(std::chrono::milliseconds streamInterval = std::chrono::milliseconds(500)) {
        ServerOptions o;
        o.bindAddress = "127.0.0.1";
        // Port 0 lets the system choose a free one; the real number is read only once the server
        // has started.
        o.port = 0;
        o.app = app.get();
        o.traffic = traffic;
        o.workerThreads = workerThreads;
        o.streamInterval = streamInterval;
        o.maxConnectionsPerPeer = maxConnectionsPerPeer;
        // Called from the server while the test may be reading, so lines are added under the
        // mutex. The callback uses this fixture, which must therefore outlive the server.
        o.accessLog = [this](const std::string& line) {
            std::lock_guard lk(accessMutex);
            accessLines.push_back(line);
        };
        server = std::make_unique<WebServer>(o);
        // run() blocks until an exit is requested, so it gets a thread of its own.
        runThread = std::thread([this] { runResult = server->run(); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server->started() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(server->started());
        port = server->boundPort();
    }

    void stopServer() {
        // Makes a second call harmless, as happens when a test or a derived TearDown has already
        // stopped the server.
        if (!server) return;
        server->requestExit();
        // The thread is still inside run(), so it is joined before the server is destroyed.
        if (runThread.joinable()) runThread.join();
        server.reset();
    }

    void TearDown() override {
        // First of all, since the running server still uses the application, the log and the files
        // removed below.
        stopServer();
        eventLog().detach(events);
        setLogDir(std::nullopt);
        std::error_code ec;
        fs::remove_all(appDir, ec);
    }

    std::vector<std::string> access() {
        std::lock_guard lk(accessMutex);
        return accessLines;
    }

    ClientResponse post(const std::string& target, const std::string& body,
                        const std::string& from = "127.0.0.1",
                        const std::string& contentType = "application/json") {
        RequestSpec s;
        s.method = "POST";
        s.target = target;
        s.body = body;
        s.from = from;
        // An empty content type sends no such header at all.
        if (!contentType.empty()) s.headers.push_back({"Content-Type", contentType});
        return httpRequest(port, s);
    }

    fs::path appDir;
    std::shared_ptr<FakeStore> store;
    std::shared_ptr<LazyTrafficService> traffic;
    std::shared_ptr<CaptureSink> events = std::make_shared<CaptureSink>();
    // The launcher's window as the application reaches it; no window is connected unless a test does.
    std::shared_ptr<WindowHook> window = std::make_shared<WindowHook>();
    std::unique_ptr<WebApp> app;
    std::unique_ptr<WebServer> server;
    std::size_t maxConnectionsPerPeer = ServerOptions{}.maxConnectionsPerPeer;  // for the next start
    unsigned workerThreads = 2;                                                 // for the next start
    std::thread runThread;
    // Stays -1 until run() returns; read it after stopServer, which waits for that.
    std::atomic<int> runResult{-1};
    std::uint16_t port = 0;
    std::mutex accessMutex;
    std::vector<std::string> accessLines;
};

// The real traffic store behind the server, built from the sources a test names.
class RealStoreTest : public WebServerTest {
  protected:
    // Serves again, with the real TrafficService built from these sources.
    void useSources(std::vector<SourceConfiguration> sources) {
        // The running server holds the old service, so it is stopped before another is put in
        // place.
        stopServer();
        traffic = std::make_shared<LazyTrafficService>(std::move(sources), nullptr, nullptr);
        startServer();
    }
    void TearDown() override {
        // The service is built lazily, so there may be none to stop. After this the server goes,
        // and the base's own stopServer then returns at once.
        if (auto p = traffic->current()) p->stop();
        stopServer();
        WebServerTest::TearDown();
    }
};

}  // namespace tarvelo::test
