#include "config/program_settings.h"

#include <fmt/format.h>

#include "config/value_text.h"
#include "config/whole_number.h"

namespace tarvelo {

namespace {

std::optional<long long> wholeNumberOf(const YAML::Node& v) {
    if (!v.IsScalar()) return std::nullopt;
    const ScalarValue s = resolveScalar(v);
    if (s.kind == ScalarValue::Kind::Int) return parseWholeNumber(s.intDigits);
    if (s.kind == ScalarValue::Kind::Text) return parseWholeNumber(s.text);
    return std::nullopt;
}

std::uint64_t storeMemoryOf(const YAML::Node& v) {
    if (auto mb = wholeNumberOf(v))
        if (auto bytes = storeMemoryBytesOf(*mb)) return *bytes;
    throw ConfigError(fmt::format("'{}' must be a whole number of megabytes from {} to {}, got {}",
                                  kStoreMemoryKey, kStoreMemoryMinMb, kStoreMemoryMaxMb,
                                  shortened(valueText(v, true))));
}

std::string tilesOf(const YAML::Node& v) {
    if (v.IsScalar()) {
        const ScalarValue s = resolveScalar(v);
        if (s.kind == ScalarValue::Kind::Text && !s.text.empty()) return s.text;
    }
    throw ConfigError(fmt::format("'{}' must be a tile URL template, a folder or an MBTiles file, got {}",
                                  kTilesKey, shortened(valueText(v, true))));
}

std::string stateDirOf(const YAML::Node& v) {
    if (v.IsScalar()) {
        const ScalarValue s = resolveScalar(v);
        if (s.kind == ScalarValue::Kind::Text && !s.text.empty()) return s.text;
    }
    throw ConfigError(
        fmt::format("'{}' must be a folder, got {}", kStateDirKey, shortened(valueText(v, true))));
}

}  // namespace

std::optional<std::uint64_t> storeMemoryBytesOf(long long megabytes) {
    if (megabytes < kStoreMemoryMinMb || megabytes > kStoreMemoryMaxMb) return std::nullopt;
    return static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
}

bool holdsProgramSetting(const YAML::Node& mapping) {
    return mapping.IsMap() && (mapping[kStoreMemoryKey].IsDefined() || mapping[kTilesKey].IsDefined() ||
                               mapping[kStateDirKey].IsDefined());
}

ProgramSettings readProgramSettings(const YAML::Node& top) {
    ProgramSettings settings;
    auto take = [&](const YAML::Node& mapping) {
        if (!holdsProgramSetting(mapping)) return;
        if (mapping[kStoreMemoryKey].IsDefined()) {
            if (settings.storeMemoryBytes)
                throw ConfigError(fmt::format("'{}' is given more than once", kStoreMemoryKey));
            settings.storeMemoryBytes = storeMemoryOf(mapping[kStoreMemoryKey]);
        }
        if (mapping[kTilesKey].IsDefined()) {
            if (settings.tiles) throw ConfigError(fmt::format("'{}' is given more than once", kTilesKey));
            settings.tiles = tilesOf(mapping[kTilesKey]);
        }
        if (mapping[kStateDirKey].IsDefined()) {
            if (settings.stateDir)
                throw ConfigError(fmt::format("'{}' is given more than once", kStateDirKey));
            settings.stateDir = stateDirOf(mapping[kStateDirKey]);
        }
    };
    if (top.IsMap()) take(top);
    if (top.IsSequence())
        for (const auto& entry : top) take(entry);
    return settings;
}

}  // namespace tarvelo
