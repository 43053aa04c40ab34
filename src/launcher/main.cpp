#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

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

// glibc gives each thread that allocates under contention an arena of its own and keeps what an
// arena once held: the threads that build the first answers left some 58 MB resident for good.
// The parse threads and the answers run as fast on a few shared arenas. MALLOC_ARENA_MAX, when
// set, still decides.
constexpr int kAllocatorArenas = 2;

void boundAllocatorArenas() {
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    boundAllocatorArenas();
    raiseOpenFileLimit();
    try {
        std::vector<std::string> args(argv, argv + argc);
        tarvelo::StartupActions actions;
        actions.serve = tarvelo::serve;
        actions.runWindow = tarvelo::runWindow;
        return tarvelo::runStartup(std::move(args), actions);
    } catch (const std::exception& e) {
        // Nothing may end the program with an unexplained abort.
        std::fflush(stdout);
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}
