#include "support/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace tarvelo {

namespace fs = std::filesystem;

fs::path appDir() {
    std::error_code ec;
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        // Without /proc there is no trustworthy way to find the executable; the files are then
        // looked up relative to where the program runs, which is the best left.
        return fs::path(".");
    }
    return exe.parent_path();
}

fs::path resourcePath(const std::string& relative) {
    // This build keeps no separate data directory: the application directory is the only place.
    const std::vector<fs::path> candidates{appDir() / relative};
    std::error_code ec;
    for (const auto& c : candidates)
        if (fs::exists(c, ec)) return c;
    return candidates.front();
}

fs::path homeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir);
    return fs::path("/");
}

fs::path logPathIn(const fs::path& dir, const std::string& filename) {
    // The permission of the directory decides, not that of the file: a new file must be creatable.
    if (::access(dir.c_str(), W_OK) == 0) return dir / filename;
    return homeDir() / filename;
}

namespace {
std::mutex g_logDirMutex;
std::optional<fs::path> g_logDir;
}  // namespace

void setLogDir(std::optional<fs::path> dir) {
    std::lock_guard lk(g_logDirMutex);
    g_logDir = std::move(dir);
}

fs::path logPath(const std::string& filename) {
    std::optional<fs::path> dir;
    {
        std::lock_guard lk(g_logDirMutex);
        dir = g_logDir;
    }
    return logPathIn(dir ? *dir : appDir(), filename);
}

fs::path defaultStateDir() {
    // systemd gives one folder per StateDirectory entry, separated by colons: the first is ours.
    if (const char* dir = std::getenv("STATE_DIRECTORY"); dir && *dir) {
        std::string first(dir);
        first = first.substr(0, first.find(':'));
        if (!first.empty()) return fs::path(first);
    }
    return logPath("state");
}

}  // namespace tarvelo
