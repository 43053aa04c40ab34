// Where the program finds its files and writes its logs, and the LAN address lookup.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/lan_ip.h"
#include "support/paths.h"
#include "tests/support/subprocess.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::runProcess;
using testing::TempDir;

// Reads the probe's "name=value" lines. The split is at the first '=', so "a=b=c" gives "b=c" for
// "a"; lines without one are skipped and a repeated name keeps its last value.
std::map<std::string, std::string> probeValues(const std::string& out) {
    std::map<std::string, std::string> values;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// An installed copy of the probe with its files beside it, as the build lays out the program.
class InstalledProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(install);
        fs::create_directories(home);
        // A copy and not a link, because the program takes the directory of a link's target and
        // would then look in the build directory.
        fs::copy_file(PATHS_PROBE, install / "paths_probe");
        std::ofstream(install / "version.txt") << "2.0.0\n";
        fs::create_directory(install / "static");
    }
    // HOME is set for the child alone, so a log that falls back to the home directory lands in the
    // test's own folder.
    ProcessOptions probe(const fs::path& exe, const fs::path& cwd) {
        ProcessOptions o;
        o.argv = {exe.string(), "write"};
        o.cwd = cwd.string();
        o.env["HOME"] = home.string();
        return o;
    }

    // Must come before install and home, whose initial values are built from it.
    TempDir root;
    fs::path install = root / "install";
    fs::path home = root / "home";
};

TEST_F(InstalledProbe, FindsItsFilesBesideTheExecutableFromAnyWorkingDirectory) {
    for (const fs::path& cwd : {fs::path("/"), home, install}) {
        auto r = runProcess(probe(install / "paths_probe", cwd));
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        auto v = probeValues(r.out);
        // Compared in canonical form, since the temporary directory may itself be reached through
        // a symbolic link.
        EXPECT_EQ(v["app_dir"], fs::canonical(install).string()) << "from " << cwd;
        EXPECT_EQ(v["version"], (fs::canonical(install) / "version.txt").string());
        EXPECT_EQ(v["static"], (fs::canonical(install) / "static").string());
    }
}

TEST_F(InstalledProbe, ThroughASymbolicLinkTheDirectoryIsThatOfTheTarget) {
    fs::create_directory(root / "bin");
    // The link has another name and lies in a directory without version.txt, so using the link's
    // own place would be noticed.
    fs::create_symlink(install / "paths_probe", root / "bin" / "tarvelo");
    // Here the file name is right and a parent directory is the link, so resolving just the last
    // part of the path would not be enough.
    fs::create_directory_symlink(install, root / "linked-dir");
    for (const fs::path& exe : {root / "bin" / "tarvelo", root / "linked-dir" / "paths_probe"}) {
        auto r = runProcess(probe(exe, "/"));
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        auto v = probeValues(r.out);
        EXPECT_EQ(v["app_dir"], fs::canonical(install).string()) << exe;
        EXPECT_TRUE(fs::exists(v["version"])) << v["version"];
    }
}

TEST_F(InstalledProbe, AMissingResourceIsStillNamedUnderTheApplicationDirectory) {
    fs::remove(install / "version.txt");
    auto r = runProcess(probe(install / "paths_probe", "/"));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Only the directory is made canonical: fs::canonical fails for a path that does not exist,
    // and the file was removed above.
    EXPECT_EQ(probeValues(r.out)["version"], (fs::canonical(install) / "version.txt").string());
}

TEST_F(InstalledProbe, LogFilesGoBesideTheExecutableWhenItsDirectoryIsWritable) {
    auto r = runProcess(probe(install / "paths_probe", home));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    auto v = probeValues(r.out);
    EXPECT_EQ(v["traffic_log"], (fs::canonical(install) / "traffic.log").string());
    EXPECT_EQ(v["debug_log"], (fs::canonical(install) / "debug.log").string());
    EXPECT_EQ(v["written"], "yes");
    std::ifstream in(install / "traffic.log");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find(" - INFO - written by the probe"), std::string::npos);
    // home is both the working directory and HOME in this run, so one check rules out both as the
    // place for the log.
    EXPECT_FALSE(fs::exists(home / "traffic.log"));
}

// Root may write anywhere a permission bit forbids, so the directory sits on a read-only mount of a
// private mount namespace: the case of a read-only application bundle.
TEST_F(InstalledProbe, LogFilesGoToTheHomeDirectoryWhenTheApplicationDirectoryIsReadOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private read-only mount";
    // Used for its working directory and HOME; the command is replaced below.
    ProcessOptions o = probe("/usr/bin/unshare", "/");
    // After the script, sh takes the next argument as $0, the install directory, and the one after
    // it as $1. The directory is first bound onto itself, because only a mount point can be
    // remounted read-only. $1 is left unquoted so that an empty one vanishes and an emulator
    // command with options splits into words. exec hands the probe's own exit status back to the
    // test.
    o.argv = {
        "/usr/bin/unshare",
        "-m",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec $1 \"$0/paths_probe\" write",
        install.string(),
#ifdef TARVELO_TEST_EMULATOR
        TARVELO_TEST_EMULATOR
#else
        ""
#endif
    };
    auto r = runProcess(o);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    auto v = probeValues(r.out);
    EXPECT_EQ(v["app_dir"], fs::canonical(install).string());
    // Not canonical, unlike app_dir: the home directory is used as HOME spells it.
    EXPECT_EQ(v["traffic_log"], (home / "traffic.log").string());
    EXPECT_EQ(v["written"], "yes") << r.out;
    std::ifstream in(home / "traffic.log");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find("written by the probe"), std::string::npos);
    EXPECT_FALSE(fs::exists(install / "traffic.log"));
}

TEST(LogPath, FollowsTheDirectoryItIsPointedAt) {
    TempDir dir;
    EXPECT_EQ(logPathIn(dir.path(), "traffic.log"), dir / "traffic.log");
    // The setting holds for the whole process, so it is cleared again below; a later test would
    // otherwise log into a deleted directory.
    setLogDir(dir.path());
    EXPECT_EQ(logPath(), dir / "debug.log");
    EXPECT_EQ(logPath("traffic.log"), dir / "traffic.log");
    setLogDir(std::nullopt);
    EXPECT_EQ(logPath("traffic.log"), appDir() / "traffic.log");
}

TEST(LogPath, HomeComesFromTheEnvironmentOrElseThePasswordDatabase) {
    const char* saved = std::getenv("HOME");
    // A copy, because setenv may make the pointer from getenv invalid. saved itself is later used
    // just to tell whether the variable was set.
    std::string savedHome = saved ? saved : "";
    setenv("HOME", "/some/home", 1);
    EXPECT_EQ(homeDir(), fs::path("/some/home"));
    unsetenv("HOME");
    passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(homeDir(), fs::path(pw->pw_dir));
    // If HOME was not set at the start, the unsetenv above has already restored that.
    if (saved) setenv("HOME", savedHome.c_str(), 1);
}

// Run as the service, the state goes to the folder systemd made for it (the first of several);
// otherwise beside the log files.
TEST(StateDir, IsTheServicesStateFolderOrElseBesideTheLogFiles) {
    const char* saved = std::getenv("STATE_DIRECTORY");
    const std::string savedDir = saved ? saved : "";
    setenv("STATE_DIRECTORY", "/var/lib/tarvelo", 1);
    EXPECT_EQ(defaultStateDir(), fs::path("/var/lib/tarvelo"));
    // Several directories are separated by colons, and the first one is taken.
    setenv("STATE_DIRECTORY", "/var/lib/tarvelo:/var/lib/other", 1);
    EXPECT_EQ(defaultStateDir(), fs::path("/var/lib/tarvelo"));
    unsetenv("STATE_DIRECTORY");
    TempDir dir;
    // Pointing the logs at a fresh directory shows that the fallback follows the log directory and
    // is not a fixed path.
    setLogDir(dir.path());
    EXPECT_EQ(defaultStateDir(), dir / "state");
    setLogDir(std::nullopt);
    if (saved) setenv("STATE_DIRECTORY", savedDir.c_str(), 1);
}

TEST(AppDir, IsTheDirectoryOfTheRunningExecutable) {
    // On Linux this link leads to the running program's file, whatever the working directory or
    // the name it was started with.
    EXPECT_EQ(appDir(), fs::canonical("/proc/self/exe").parent_path());
    EXPECT_TRUE(appDir().is_absolute());
}

// The iterator's own descriptor is counted as well. It adds the same one to each call, so the
// results are good for comparing, not as exact numbers.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(LanIp, GivesTheLocalAddressOfTheRouteWithoutSendingAnything) {
    EXPECT_EQ(lanIpVia("127.0.0.1", 9), "127.0.0.1");
    // The address asked for differs from the answer, so the function cannot simply be handing its
    // argument back.
    EXPECT_EQ(lanIpVia("127.0.0.2", 80), "127.0.0.1");
}

TEST(LanIp, ErrorsGiveNoAddressAndLeaveNoSocketOpen) {
    const std::size_t before = openDescriptors();
    // Repeated so that a descriptor left open by either path adds up to a clear difference.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(lanIpVia("not an address", 80), std::nullopt);
        EXPECT_EQ(lanIpVia("127.0.0.1", 9), "127.0.0.1");
    }
    EXPECT_EQ(openDescriptors(), before);

    // No descriptor left to open a socket with: the lookup's own system call fails.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, so all numbers below it are in use. With 0 to 4 open it
    // gives 5, and a limit of 5 then leaves no number for a new descriptor.
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit tight = saved;
    // Just the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    tight.rlim_cur = static_cast<rlim_t>(probe);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Kept in a variable and checked after the limit is restored, because the test's own reporting
    // and openDescriptors() may need a descriptor.
    auto result = lanIpVia("127.0.0.1", 9);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace tarvelo
