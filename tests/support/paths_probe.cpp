// Prints what the path lookups give in a real process, one "name=value" per line; with "write" it
// also switches the traffic log on and logs one line to it.
#include <cstdio>
#include <string>

#include "support/log.h"
#include "support/paths.h"

int main(int argc, char** argv) {
    std::printf("app_dir=%s\n", tarvelo::appDir().c_str());
    std::printf("version=%s\n", tarvelo::resourcePath("version.txt").c_str());
    std::printf("static=%s\n", tarvelo::resourcePath("static").c_str());
    std::printf("traffic_log=%s\n", tarvelo::logPath("traffic.log").c_str());
    std::printf("debug_log=%s\n", tarvelo::logPath().c_str());
    if (argc > 1 && std::string(argv[1]) == "write") {
        try {
            tarvelo::enableTrafficLog();
            tarvelo::trafficLog().info("written by the probe");
            std::printf("written=yes\n");
        } catch (const std::exception& e) {
            std::printf("written=no %s\n", e.what());
        }
    }
    return 0;
}
