// Where start-up hands over: the web service on the command-line path, the window otherwise.
#include "launcher/serve.h"

#include "sources/line_recorder.h"
#include "store/aircraft_database.h"
#include "store/traffic_service.h"
#include "support/paths.h"
#include "web/lazy_traffic_service.h"
#include "web/tile_source.h"
#include "web/web_app.h"
#include "web/web_server.h"
#ifdef TARVELO_WITH_GUI
#include "launcher_gui/run_gui.h"
#endif

#include <cstdio>

namespace tarvelo {

int serve(const std::vector<SourceConfiguration>& sources, int port, const ServeOptions& options) {
    std::shared_ptr<LineRecorder> recorder;
    if (options.recordPath)
        recorder =
            std::make_shared<LineRecorder>(*options.recordPath, options.recordMaxBytes, options.recordKeep);
    StoreLimits limits;
    if (options.storeMemoryBytes) limits.memoryBytes = static_cast<std::size_t>(*options.storeMemoryBytes);
    WebAppOptions appOptions;
    appOptions.appDir = appDir();
    appOptions.recording = options.recordPath;
    appOptions.recordingsKept = options.recordKeep;
    if (options.tiles) appOptions.tiles = TileSource::open(*options.tiles);
    if (options.aircraftDatabase)
        appOptions.aircraftDatabase = std::make_shared<AircraftDatabaseLoader>(*options.aircraftDatabase);
    OnDemandWebApp app(appOptions);
    // The store is built from this list on the first request that needs traffic, or now.
    const std::filesystem::path stateDir = options.stateDir ? *options.stateDir : defaultStateDir();
    auto traffic = std::make_shared<LazyTrafficService>(sources, std::move(recorder), app.alertObserver(),
                                                        limits, stateDir);
    if (options.startSources) traffic->get();
    const int status = serveForever(static_cast<std::uint16_t>(port), traffic, app);
    // Sources stopped and joined before the recorder, which the service holds, writes its last
    // lines and closes.
    if (auto store = traffic->current()) store->stop();
    return status;
}

void checkTiles(const std::string& tiles) {
    TileSource::open(tiles);
}

int runWindow([[maybe_unused]] int port) {
#ifdef TARVELO_WITH_GUI
    return runLauncherWindow(port);
#else
    std::fprintf(stderr, "This build has no launcher window; name a source on the command line.\n");
    return 2;
#endif
}

}  // namespace tarvelo
