// Logs N traffic lines to the console and returns from main at once: the exit flush decides what
// reaches standard error. Arguments: N [padding].
#include <cstdlib>
#include <string>

#include "support/log.h"

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::string padding = argc > 2 ? argv[2] : "";
    tarvelo::enableConsoleTraffic();
    for (int i = 0; i < n; ++i) tarvelo::trafficLog().info("probe frame %d%s", i, padding);
    return 0;
}
