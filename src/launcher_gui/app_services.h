#pragma once
// The few program services the launcher window uses, in one place: the configuration file loader,
// the log folder, the LAN address and the window icon.

#include <optional>
#include <string>
#include <vector>

#include "config/source_config.h"

namespace tarvelo::gui {

// Reads `path` as UTF-8 YAML and turns it into source configurations. Absent when an entry matches no
// source kind; throws std::exception with the operating system's or the YAML reader's message when
// the file cannot be read or parsed.
std::optional<std::vector<SourceConfiguration>> loadConfigFile(const std::string& path);

// The folder that holds debug.log, in the platform's native form.
std::string logFolder();

// The machine's LAN address, absent without a network.
std::optional<std::string> lanAddress();

// The window icon file.
std::string windowIconPath();

}  // namespace tarvelo::gui
