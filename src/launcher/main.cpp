#include <cstdio>
#include <exception>

#include "launcher/launcher.h"
#include "launcher/serve.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv, argv + argc);
        tarvelo::StartupActions actions;
        actions.serve = tarvelo::serve;
        actions.runGui = tarvelo::runGui;
        return tarvelo::runStartup(std::move(args), actions);
    } catch (const std::exception& e) {
        // Nothing may end the program with an unexplained abort.
        std::fflush(stdout);
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}
