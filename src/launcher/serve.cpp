// The web service and the launcher window are wired in here as they land.
#include "launcher/serve.h"

#include <cstdio>

namespace tarvelo {

int serve(const std::vector<SourceConfiguration>& sources, int port) {
    std::printf("The web service is not built yet: %zu source(s), port %d.\n", sources.size(), port);
    return 0;
}

int runGui(int port) {
    std::printf("The launcher window is not built yet (port %d).\n", port);
    return 0;
}

}  // namespace tarvelo
