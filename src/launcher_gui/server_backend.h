#pragma once
// What the launcher's controller needs of the web service: a server it can run on a thread of its
// own, watch and stop, and the traffic each start serves. Kept abstract so the window
// can be built and tested without dragging the whole service into every test.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/source_config.h"

namespace tarvelo {

// How one server run ended.
struct ServerRunResult {
    enum class Kind {
        Clean,     // shut down after an exit request
        ExitCode,  // the server gave up with a status code (for example a port it cannot bind)
        Failure,   // anything else, with a text
    };
    Kind kind = Kind::Clean;
    int code = 0;
    std::string text;
};

class ServerRunner {
  public:
    virtual ~ServerRunner() = default;
    // Occupies the calling thread until the server has shut down.
    virtual ServerRunResult run() = 0;
    // True once the server listens; read from another thread.
    virtual bool started() const = 0;
    // Settable from another thread; the run then stops accepting, closes its connections and returns.
    virtual void requestExit() = 0;
};

class ServerBackend {
  public:
    virtual ~ServerBackend() = default;
    // A new server for the web application on `host`:`port`, informational request log, WebSocket on.
    virtual std::unique_ptr<ServerRunner> makeServer(const std::string& host, int port) = 0;
    // The sources of the next start: its server builds a fresh store from them on the first request
    // that needs it.
    virtual void setSources(const std::vector<SourceConfiguration>& configs) = 0;
    // The stop of the last start's store (read under the store's creation lock), or an empty
    // function when no store has been created. The function keeps the store alive.
    virtual std::function<void()> storeStopper() = 0;
};

}  // namespace tarvelo
