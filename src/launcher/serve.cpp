// Where start-up hands over: the web service on the command-line path, the window otherwise.
#include "launcher/serve.h"

#include "sources/line_recorder.h"
#include "web/provider_slot.h"
#include "web/web_server.h"
#ifdef TARVELO_WITH_GUI
#include "launcher_gui/run_gui.h"
#endif

#include <cstdio>

namespace tarvelo {

int serve(const std::vector<SourceConfiguration>& sources, int port, const ServeOptions& options) {
    // The store is built from this list on the first request that needs traffic, or now.
    setSourceList(sources);
    if (options.recordPath)
        setLineRecorder(std::make_shared<LineRecorder>(*options.recordPath, options.recordMaxBytes));
    if (options.startSources) get_provider();
    const int status = serveForever(static_cast<std::uint16_t>(port));
    // Sources stopped and joined before the recorder writes its last lines and closes.
    if (auto store = currentProvider()) store->stop();
    clearProvider();
    setLineRecorder(nullptr);
    return status;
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
