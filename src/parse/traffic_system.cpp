#include "parse/traffic_system.h"

namespace tarvelo {

namespace {

struct SystemWords {
    std::string_view name;
    std::string_view label;
};

// By figure index: an operator has the words of Remote ID.
constexpr SystemWords kSystemWords[kTrafficSystemCount] = {
    {"adsb", "ADS-B"},          {"uat", "UAT"},
    {"flarm", "FLARM"},         {"adsl", "ADS-L"},
    {"remote_id", "Remote ID"}, {"ground_station", "Station"}};

}  // namespace

std::string_view systemName(TrafficSystem system) {
    return kSystemWords[figureIndex(system)].name;
}

std::string_view systemLabel(TrafficSystem system) {
    return kSystemWords[figureIndex(system)].label;
}

}  // namespace tarvelo
