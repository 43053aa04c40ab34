#pragma once
// What start-up hands over to once the command line is read.

#include <vector>

#include "config/source_config.h"
#include "launcher/launcher.h"

namespace tarvelo {

// Serves the map with these sources on `port`, bound to all IPv4 interfaces, until the process is
// interrupted. Gives the exit status. Throws when the recording file cannot be opened or, with
// startSources, when the store cannot be built.
int serve(const std::vector<SourceConfiguration>& sources, int port, const ServeOptions& options);

// Opens the map's own tiles (tile_source.h) to see that they can be used, before anything is
// served; serve() opens them again for its web application. Throws TileSourceError for a folder
// that does not exist or a file that is not an MBTiles file.
void checkTiles(const std::string& tiles);

// Opens the launcher window, which serves on `port` when started. Gives the exit status.
int runWindow(int port);

}  // namespace tarvelo
