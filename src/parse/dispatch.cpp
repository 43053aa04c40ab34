// The dispatch by prefix: every line a source delivers comes here first. The prefixes are tested in
// a fixed order, case-sensitively; a line that begins with none of them is not traffic and gives
// nothing, silently. Sources have trimmed the line already. Popups go the other way, by the system
// a decoder tagged the record with.
//
// No receiver sends a NUL byte, so a traffic line that holds one is corrupt and refused whole: left
// in, it would end the line early for any reader that stops there (the JSON parser does), and the
// record would be made from less than was received.

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "parse/decoders.h"

namespace tarvelo {

namespace {

using LineDecoder = DecodeResult (*)(std::string_view, std::int64_t);

DecodeResult decodeJson(std::string_view line, std::int64_t now) {
    return parseLinesJson(line, now);
}

struct Route {
    std::string_view prefix;
    LineDecoder decode;
};

// "#ALRM:" and "#ADSLT:" do not begin with "#A:", so the order never sends a line to the wrong decoder.
constexpr std::array<Route, 9> kParseLineRoutes = {{{"{", &decodeJson},
                                                    {"#A:", &parseLineCsvAdsb},
                                                    {"#B4:", &parseLineCsvRemoteId},
                                                    {"#B5:", &parseLineCsvRemoteId},
                                                    {"#WN:", &parseLineCsvRemoteId},
                                                    {"#WB:", &parseLineCsvRemoteId},
                                                    {"#U:", &parseLineCsvUat},
                                                    {"#ALRM:", &parseLineCsvFlarm},
                                                    {"#ADSLT:", &parseLineCsvAdslTraffic}}};

}  // namespace

DecodeResult parseLine(std::string_view line, std::int64_t now) {
    for (const auto& route : kParseLineRoutes)
        if (line.starts_with(route.prefix)) {
            if (line.find('\0') != std::string_view::npos)
                throw DecodeError(fmt::format("line beginning \"{}\" holds a NUL byte", route.prefix));
            return route.decode(line, now);
        }
    return std::nullopt;
}

std::string buildPopup(const Record& r, const PlaneStatistics* stats) {
    switch (r.system()) {
        case TrafficSystem::Adsb:
            return buildPopupAdsb(r);
        case TrafficSystem::Uat:
            return buildPopupUat(r);
        case TrafficSystem::Flarm:
            return buildPopupFlarm(r);
        case TrafficSystem::Adsl:
            return buildPopupAdsl(r);
        case TrafficSystem::RemoteId:
            return buildPopupRemoteIdDrone(r, stats);
        case TrafficSystem::Operator:
            return buildPopupRemoteIdOperator(r);
        case TrafficSystem::GroundStation:
            return buildPopupGroundstation(r);
    }
    return buildPopupAdsb(r);
}

}  // namespace tarvelo
