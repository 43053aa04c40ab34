#include <sys/resource.h>

#include <cstdio>
#include <exception>

#include "launcher/allocator_arenas.h"
#include "launcher/launcher.h"
#include "launcher/serve.h"

namespace {

// Every map, receiver and log file holds a descriptor; the common soft limit of 1,024 is reached by
// a few hundred idle browser connections. The hard limit is the system's real bound.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // nothing lost if refused: the old limit stays
}

}  // namespace

int main(int argc, char** argv) {
    tarvelo::boundAllocatorArenas();
    raiseOpenFileLimit();
    try {
        std::vector<std::string> args(argv, argv + argc);
        tarvelo::StartupActions actions;
        actions.serve = tarvelo::serve;
        actions.runWindow = tarvelo::runWindow;
        actions.useTiles = tarvelo::checkTiles;
        return tarvelo::runStartup(std::move(args), actions);
    } catch (const std::exception& e) {
        // Nothing may end the program with an unexplained abort.
        std::fflush(stdout);
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}
