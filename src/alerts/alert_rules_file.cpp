/*
 * Loads alert rules from a JSON file and saves them back, with failures handled differently on
 * each side. Reading reports an unreadable or invalid file and carries on with an empty list,
 * while writing throws and leaves the old file in place until a complete new one is ready.
 */
#include "alerts/alert_rules_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace tarvelo {

namespace fs = std::filesystem;

std::vector<AlertRule> readRulesFile(const fs::path& file,
                                     const std::function<void(const std::string&)>& report) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // An empty file sets the failure flag on `text`, not on `in`, so it goes on to rulesFromJson
    // as an empty string.
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        report(fmt::format("Alert rules file {} ignored: it cannot be read", file.string()));
        return {};
    }
    try {
        return rulesFromJson(text.str());
    } catch (const RuleError& e) {
        report(fmt::format("Alert rules file {} ignored: {}", file.string(), e.what()));
        return {};
    }
}

void writeRulesFile(const fs::path& file, const std::vector<AlertRule>& rules) {
    const fs::path temporary = fs::path(file).concat(".new");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error(
                fmt::format("cannot write {}: {}", temporary.string(), std::strerror(errno)));
        out << rulesToJson(rules) << '\n';
        // Buffered output may fail first when flushed, so the check comes after it.
        out.flush();
        if (!out) throw std::runtime_error(fmt::format("cannot write {}", temporary.string()));
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        throw std::runtime_error(fmt::format("cannot replace {}: {}", file.string(), ec.message()));
    }
}

}  // namespace tarvelo
