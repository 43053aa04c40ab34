/*
 * Sorts records into traffic systems by their icon text and gives each system its two fixed names,
 * one an identifier and one for display. A record's icon is read first and then matched against
 * the known names and prefixes; whatever matches none counts as ADS-B. The functions keep no
 * state.
 */
#include "store/traffic_system.h"

namespace tarvelo {

std::string_view systemName(TrafficSystem system) {
    switch (system) {
        case TrafficSystem::adsb:
            return "adsb";
        case TrafficSystem::uat:
            return "uat";
        case TrafficSystem::flarm:
            return "flarm";
        case TrafficSystem::adsl:
            return "adsl";
        case TrafficSystem::remote_id:
            return "remote_id";
        case TrafficSystem::ground_station:
            return "ground_station";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator lacks a case.
    return "adsb";
}

std::string_view systemLabel(TrafficSystem system) {
    switch (system) {
        case TrafficSystem::adsb:
            return "ADS-B";
        case TrafficSystem::uat:
            return "UAT";
        case TrafficSystem::flarm:
            return "FLARM";
        case TrafficSystem::adsl:
            return "ADS-L";
        case TrafficSystem::remote_id:
            return "Remote ID";
        case TrafficSystem::ground_station:
            return "Station";
    }
    return "ADS-B";
}

// Some icons must match whole and others by prefix: "uat" with any ending is UAT, while "drone"
// with an ending falls through to ADS-B.
TrafficSystem systemOfIcon(std::string_view icon) {
    if (icon == "drone" || icon == "doperator") return TrafficSystem::remote_id;
    if (icon.starts_with("uat")) return TrafficSystem::uat;
    if (icon.starts_with("flarm")) return TrafficSystem::flarm;
    if (icon == "groundstation") return TrafficSystem::ground_station;
    if (icon.starts_with("adsl")) return TrafficSystem::adsl;
    // What no other decoder claims is shown as an ADS-B aircraft.
    return TrafficSystem::adsb;
}

TrafficSystem systemOf(const Record& record) {
    const std::string* icon = record.text("icon"_k);
    // A record without an icon text ends up as ADS-B.
    return systemOfIcon(icon ? std::string_view(*icon) : std::string_view());
}

}  // namespace tarvelo
