#pragma once
// The map server: HTTP/1.1 and the WebSocket stream /ws/aircraft on an event loop that a few
// threads run (the thread that calls run() among them), each connection on a strand of its own,
// with the routes' own work (store queries, files, compression) on a small pool of worker threads
// so that one slow answer never holds up the other connections.
//
// How the program runs it:
//   Command line:  return serveForever(port, traffic);   // blocks until Ctrl+C / SIGTERM
//   Launcher:      auto server = std::make_shared<WebServer>(ServerOptions{.port = port, .traffic = t});
//                  std::thread([server] { int code = server->run(); ... }).detach();
//                  server->started();      // poll from the window's thread
//                  server->requestExit();  // from any thread; run() then returns 0
// run() returns a non-zero status code when the server cannot start (the port cannot be bound,
// the static directory is missing); it prints the reason on the console first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvelo {

class LazyTrafficService;
class OnDemandWebApp;
class WebApp;

struct ServerOptions {
    std::string bindAddress = "0.0.0.0";
    std::uint16_t port = 8001;  // 0 picks a free port (see boundPort())
    // The application served; when null, the one `onDemandApp` makes (the run fails when that
    // cannot be made, or when neither is given).
    WebApp* app = nullptr;
    OnDemandWebApp* onDemandApp = nullptr;
    // The traffic the routes and the live stream answer from; a service without sources when null.
    std::shared_ptr<LazyTrafficService> traffic;
    // Threads for the routes' work; 0 chooses max(2, number of cores).
    unsigned workerThreads = 0;
    // Threads that run the event loop: the connections' reads and writes, the live stream's sends
    // to hundreds of pages above all. 0 chooses a quarter of the cores, 2 to 4.
    unsigned loopThreads = 0;
    // gzip level for answers of GZIP_MIN_SIZE bytes and more.
    // Level 2 by measurement: fastest on a 2,000-object answer, within 9 % of level 6's size.
    int gzipLevel = 2;
    // Receives one access line per request ("127.0.0.1:5000 - \"GET / HTTP/1.1\" 200"), trace
    // polling left out. Empty: the console.
    std::function<void(const std::string&)> accessLog;
    // The live stream's cadence; POLL_INTERVAL (500 ms) unless a test needs it slower.
    std::chrono::milliseconds streamInterval{500};
    // Ends the run on SIGINT and SIGTERM (the command-line path).
    bool handleSignals = false;
    // Connections one address may have open at once, the live stream's included; more are closed as
    // soon as they are accepted. Far above what a browser opens (six or so per page), far below the
    // descriptors the program has, so that one address cannot take them all from the others.
    std::size_t maxConnectionsPerPeer = 64;
    // Requests whose cost grows with the number of objects that one address has worked on at
    // once; its further ones wait for these (heavy_requests.h).
    std::size_t maxHeavyRequestsPerPeer = 2;
};

class WebServer {
  public:
    explicit WebServer(ServerOptions options = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens and serves until an exit request; occupies the calling thread. Returns 0 after an exit
    // request, or a non-zero status code when the server could not start. Call it once.
    int run();
    // True once the server listens; readable from any thread.
    bool started() const;
    // Stops accepting, closes every connection and makes run() return. Safe from any thread, also
    // before run() (run() then returns at once).
    void requestExit();
    // The port actually bound (useful with port 0); 0 before the server listens.
    std::uint16_t boundPort() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The command-line path: serves the program's web application with this traffic on 0.0.0.0:port
// until interrupted. Prints only the bind address on start. Returns the process exit status.
int serveForever(std::uint16_t port, std::shared_ptr<LazyTrafficService> traffic, OnDemandWebApp& app);

}  // namespace tarvelo
