#pragma once
// Runs the map's HTTP server inside the launcher's process on a thread of its own, finds out when
// it listens, stops it, and tells the window through signals. Lives on the window's thread.

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/source_config.h"
#include "launcher_gui/server_backend.h"

namespace tarvelo {

inline constexpr int kServerPort = 8001;
// How long the controller waits for a new server to listen, in seconds.
inline constexpr double kServerStartTimeout = 10.0;

// Binds an IPv4 TCP socket with address reuse to `host`:`port` and closes it again. Empty when the
// port is free, otherwise "[Errno N] message" from the operating system.
std::string checkPortFree(const std::string& host, int port);

class ServerController : public QObject {
    Q_OBJECT

  public:
    // `host` is where the server binds: all IPv4 interfaces for the program, loopback in tests.
    explicit ServerController(ServerBackend& backend, QObject* parent = nullptr,
                              std::string host = "0.0.0.0");
    // Asks a run that is still going to exit and waits for it, and for the store stops, so no
    // thread of ours outlives the objects it uses.
    ~ServerController() override;

    // Returns at once; the outcome comes as signals.
    void start(const std::vector<SourceConfiguration>& configs, int port = kServerPort);
    // Returns at once; the end comes as `serverStopped`.
    void stop();

    // Safe from any thread: hands the request to the controller's thread, where `showRequested` is
    // emitted. This is what a local map page's "show the window" request calls.
    void requestShow();

  signals:
    void serverStarted();
    void serverError(const QString& message);
    void serverStopped();
    void showRequested();

  private:
    // One run's shared state; the server thread and the polls hold it.
    struct Run {
        std::unique_ptr<ServerRunner> server;
        std::atomic<bool> ended{false};
    };

    void pollStarted(std::shared_ptr<Run> run, double elapsed);
    void runServer(std::shared_ptr<Run> run);

    ServerBackend& backend_;
    std::string host_;
    std::shared_ptr<Run> server_;          // the current or last run; absent before the first start
    std::thread thread_;                   // the thread of that run
    std::vector<std::thread> oldThreads_;  // ended runs' threads, joined when next convenient
    std::vector<std::thread> storeStops_;
};

}  // namespace tarvelo
