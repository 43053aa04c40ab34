/*
 * Reads the program-wide settings out of a parsed configuration file. One settings object is
 * filled mapping by mapping, each value is checked as it is taken, and the first one that cannot
 * stand ends the reading with a ConfigError. The megabyte range check is shared with the command
 * line, which calls it with its own number.
 */
#include "config/program_settings.h"

#include <fmt/format.h>

#include "config/value_text.h"
#include "config/whole_number.h"

namespace tarvelo {

namespace {

// A quoted "128" resolves to text and counts like a plain 128; null, true and 128.0 give nullopt.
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

// A setting that names a place: any text but an empty one. `what` says what it may name.
std::string placeOf(const YAML::Node& v, const char* key, const char* what) {
    if (v.IsScalar()) {
        const ScalarValue s = resolveScalar(v);
        // A plain 2024 resolves to an integer and is refused, while a quoted '2024' is text and
        // passes.
        if (s.kind == ScalarValue::Kind::Text && !s.text.empty()) return s.text;
    }
    throw ConfigError(fmt::format("'{}' must be {}, got {}", key, what, shortened(valueText(v, true))));
}

}  // namespace

std::optional<std::uint64_t> storeMemoryBytesOf(long long megabytes) {
    if (megabytes < kStoreMemoryMinMb || megabytes > kStoreMemoryMaxMb) return std::nullopt;
    // The range check keeps the product small: 128 gives 134217728, and the largest budget is
    // 2^40.
    return static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
}

// A key with a null value is defined too, so an empty "tiles:" gets as far as placeOf and is
// refused there.
bool holdsProgramSetting(const YAML::Node& mapping) {
    return mapping.IsMap() &&
           (mapping[kStoreMemoryKey].IsDefined() || mapping[kTilesKey].IsDefined() ||
            mapping[kAircraftDatabaseKey].IsDefined() || mapping[kStateDirKey].IsDefined());
}

ProgramSettings readProgramSettings(const YAML::Node& top) {
    ProgramSettings settings;
    auto take = [&](const YAML::Node& mapping) {
        if (!holdsProgramSetting(mapping)) return;
        if (mapping[kStoreMemoryKey].IsDefined()) {
            // A value already set comes from an earlier mapping of the list, since each mapping is
            // taken once.
            if (settings.storeMemoryBytes)
                throw ConfigError(fmt::format("'{}' is given more than once", kStoreMemoryKey));
            settings.storeMemoryBytes = storeMemoryOf(mapping[kStoreMemoryKey]);
        }
        auto place = [&](const char* key, std::optional<std::string>& setting, const char* what) {
            if (!mapping[key].IsDefined()) return;
            if (setting) throw ConfigError(fmt::format("'{}' is given more than once", key));
            setting = placeOf(mapping[key], key, what);
        };
        place(kTilesKey, settings.tiles, "a tile URL template, a folder or an MBTiles file");
        place(kAircraftDatabaseKey, settings.aircraftDatabase, "the name of a CSV file of aircraft");
        place(kStateDirKey, settings.stateDir, "a folder");
    };
    if (top.IsMap()) take(top);
    if (top.IsSequence())
        for (const auto& entry : top) take(entry);
    return settings;
}

}  // namespace tarvelo
