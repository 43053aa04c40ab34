#include "alerts/alert_rules_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "support/errors.h"

namespace tarvelo {

namespace fs = std::filesystem;

namespace {

// Closes the file it holds.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Why the file is not taken as a rules file, or empty when it is: only a regular file of at most
// kMaxRulesFileBytes. Anything else (a named pipe, which would wait for a writer for ever; a link to
// a device such as /dev/zero, which never ends; a file of any size) is never read.
std::string refusal(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_size > static_cast<off_t>(kMaxRulesFileBytes))
        return fmt::format("it is larger than {} MB ({} bytes)", kMaxRulesFileBytes >> 20, st.st_size);
    return {};
}

}  // namespace

std::vector<AlertRule> readRulesFile(const fs::path& file,
                                     const std::function<void(const std::string&)>& report) {
    auto ignored = [&](const std::string& why) {
        report(fmt::format("Alert rules file {} ignored: {}", file.string(), why));
        return std::vector<AlertRule>{};
    };
    // Asked before it is opened: opening some devices has effects of its own.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};  // no file (or a link to none): no rules
        return ignored(fmt::format("it cannot be read: {}", std::strerror(errno)));
    }
    if (std::string why = refusal(st); !why.empty()) return ignored(why);
    // Not blocking, and asked again once open, in case the name was given to something else between.
    FileDescriptor f{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (f.fd < 0) return ignored(fmt::format("it cannot be read: {}", std::strerror(errno)));
    if (::fstat(f.fd, &st) != 0) return ignored(fmt::format("it cannot be read: {}", std::strerror(errno)));
    if (std::string why = refusal(st); !why.empty()) return ignored(why);
    // A file that grows while it is read is read no further than the limit, and refused.
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char chunk[65536];
    while (text.size() <= kMaxRulesFileBytes) {
        const ssize_t n = ::read(f.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ignored(fmt::format("it cannot be read: {}", std::strerror(errno)));
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    if (text.size() > kMaxRulesFileBytes)
        return ignored(fmt::format("it is larger than {} MB", kMaxRulesFileBytes >> 20));
    try {
        return rulesFromJson(text);
    } catch (const RuleError& e) {
        return ignored(e.what());
    }
}

void writeRulesFile(const fs::path& file, const std::vector<AlertRule>& rules) {
    const fs::path temporary = fs::path(file).concat(".new");
    std::error_code ec;
    // Whatever lies there is replaced, not written through: a named pipe would wait for a reader.
    fs::remove(temporary, ec);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw FileError(fmt::format("cannot write {}: {}", temporary.string(), std::strerror(errno)));
        out << rulesToJson(rules) << '\n';
        out.flush();
        if (!out) throw FileError(fmt::format("cannot write {}", temporary.string()));
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        throw FileError(fmt::format("cannot replace {}: {}", file.string(), ec.message()));
    }
}

}  // namespace tarvelo
