#pragma once
// What start-up hands over to once the command line is read.

#include <vector>

#include "config/source_config.h"

namespace tarvelo {

// Serves the map with these sources on `port`, bound to all IPv4 interfaces, until the process is
// interrupted. Gives the exit status.
int serve(const std::vector<SourceConfiguration>& sources, int port);

// Opens the launcher window, which serves on `port` when started. Gives the exit status.
int runGui(int port);

}  // namespace tarvelo
