#include "launcher_gui/app_services.h"

#include "config/config_loader.h"
#include "support/lan_ip.h"
#include "support/paths.h"

namespace tarvelo::gui {

std::optional<std::vector<SourceConfiguration>> loadConfigFile(const std::string& path) {
    // An unmatched entry is also reported on the console, as on the command line.
    return tarvelo::loadConfigFile(path);
}

std::string logFolder() {
    return logPath("debug.log").parent_path().string();
}

std::optional<std::string> lanAddress() {
    return lanIp();
}

std::string windowIconPath() {
    return resourcePath("static/icon1.ico").string();
}

}  // namespace tarvelo::gui
