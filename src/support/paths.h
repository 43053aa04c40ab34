#pragma once
// Where the program's own files lie, where its log files go, and the address under which other
// computers of the network reach it. Computed afresh at every call; none of these fails.

#include <filesystem>
#include <optional>
#include <string>

namespace tarvelo {

// The directory of the executable, links and relative parts resolved. The working directory is
// never consulted, so the program finds its files wherever it is started from.
std::filesystem::path appDir();

// `relative` (with '/' as separator, e.g. "static/icon1.ico") under the application directory. The
// path is returned whether or not the resource exists; the caller meets a missing file on opening it.
std::filesystem::path resourcePath(const std::string& relative);

// Where log file `filename` is written and read: the application directory when the process may
// write there, otherwise the home directory.
std::filesystem::path logPath(const std::string& filename = "debug.log");

// The rule of logPath for a given directory (what logPath applies to appDir()).
std::filesystem::path logPathIn(const std::filesystem::path& dir, const std::string& filename);

// Points logPath at `dir` instead of the application directory (tests); nullopt restores the rule.
void setLogDir(std::optional<std::filesystem::path> dir);

// Where the program keeps its state across restarts when no folder is named: the service's own
// state folder ($STATE_DIRECTORY, which systemd sets from the unit's StateDirectory), else the
// "state" folder beside the log files (the application directory, or the home directory when the
// process may not write there).
std::filesystem::path defaultStateDir();

// The user's home directory: $HOME, else the password database's entry, else "/".
std::filesystem::path homeDir();

}  // namespace tarvelo
