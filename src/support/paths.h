#pragma once
// Where the program's own files lie, where its log files go, and the address under which other
// computers of the network reach it. Computed afresh at every call; none of these fails.

#include <filesystem>
#include <optional>
#include <string>

namespace tarvelo {

// The directory of the executable, links and relative parts resolved. The working directory is
// never consulted, so the program finds its files wherever it is started from.
std::filesystem::path app_dir();

// `relative` (with '/' as separator, e.g. "static/icon1.ico") under the application directory. The
// path is returned whether or not the resource exists; the caller meets a missing file on opening it.
std::filesystem::path resource_path(const std::string& relative);

// Where log file `filename` is written and read: the application directory when the process may
// write there, otherwise the home directory.
std::filesystem::path log_path(const std::string& filename = "debug.log");

// The rule of log_path for a given directory (what log_path applies to app_dir()).
std::filesystem::path log_path_in(const std::filesystem::path& dir, const std::string& filename);

// Points log_path at `dir` instead of the application directory (tests); nullopt restores the rule.
void set_log_dir(std::optional<std::filesystem::path> dir);

// The user's home directory: $HOME, else the password database's entry, else "/".
std::filesystem::path home_dir();

}  // namespace tarvelo
