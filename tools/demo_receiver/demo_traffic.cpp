/*
 * Simulates aircraft, drones and ground stations and returns the lines they would send while
 * simulated time advances. The constructor fills the object list and then queues one event for
 * each slot; advance takes the due events in time order, moves the object, reports it and queues
 * its next event. Events and station lists refer to objects by index, so the list keeps its size
 * and order after populate, and an expired object is replaced in its own slot. Every random choice
 * comes from one seeded generator, so an added or removed draw changes everything after it.
 */
#include "demo_traffic.h"

#include "demo_reports.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <queue>

namespace tarvelo::demo {

namespace {

// Each digit is a draw of its own, so leading zeros occur and the result has exactly the requested
// length.
std::string hex(Rng& rng, int digits) {
    std::string s;
    for (int i = 0; i < digits; ++i) s += "0123456789ABCDEF"[rng.below(16)];
    return s;
}

// Six pairs of digits with a colon before each pair but the first, 17 characters in all.
std::string macAddress(Rng& rng) {
    std::string s;
    for (int i = 0; i < 6; ++i) {
        if (i) s += ':';
        s += hex(rng, 2);
    }
    return s;
}

// fmod keeps the sign of its input, so negative angles need the extra turn: 370 gives 10, and -30
// gives 330.
double wrap360(double deg) {
    deg = std::fmod(deg, 360.0);
    return deg < 0 ? deg + 360.0 : deg;
}

// Great-circle distance by the haversine formula. One degree of latitude comes out as about 111195
// m.
double distanceM(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = lat1 * std::numbers::pi / 180, p2 = lat2 * std::numbers::pi / 180;
    const double dp = p2 - p1, dl = (lon2 - lon1) * std::numbers::pi / 180;
    const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    // Rounding can push the term slightly above 1, for which asin would return NaN; the min
    // prevents that.
    return 2 * kEarthRadiusM * std::asin(std::sqrt(std::min(1.0, a)));
}

// Initial course from the first point to the second, clockwise from north. atan2 takes the east
// part first and returns -180 to 180, so due west arrives as -90 and wrap360 makes it 270.
double bearingDeg(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = lat1 * std::numbers::pi / 180, p2 = lat2 * std::numbers::pi / 180;
    const double dl = (lon2 - lon1) * std::numbers::pi / 180;
    const double y = std::sin(dl) * std::cos(p2);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    return wrap360(std::atan2(y, x) * 180 / std::numbers::pi);
}

constexpr std::array<const char*, 10> kAirlines = {"DLH", "EWG", "RYR", "KLM", "AFR",
                                                   "BAW", "SAS", "CFG", "TUI", "AUA"};
// Repeated entries act as weights, because pick chooses each position equally often: 3 fills three
// of twelve places and so comes up in a quarter of the draws.
constexpr std::array<int, 12> kAdsbCategories = {1, 2, 3, 3, 3, 4, 5, 6, 7, 9, 10, 12};
constexpr std::array<int, 8> kUatCategories = {1, 1, 2, 7, 9, 12, 14, 10};
constexpr std::array<const char*, 6> kSelfIds = {"Roof inspection", "Survey flight",   "Agriculture",
                                                 "Film shoot",      "Powerline check", "Training"};
// Indexed by frames % 4, so there must be four entries. The first one also matters by position:
// report sends the frame at index 0 without an ID.
constexpr std::array<const char*, 4> kRidPrefixes = {"B4", "B5", "WN", "WB"};
// The length of this list also caps the number of stations when none is requested.
constexpr std::array<const char*, 3> kStationNames = {"GS-North", "GS-Harbour", "GS-Airfield"};

}  // namespace

struct DemoTraffic::Impl {
    DemoOptions opt;
    Rng rng;
    // Simulated seconds since the start, independent of the wall clock.
    double now = 0;
    std::vector<DemoObject> objects;
    // Indexes into objects, not pointers, because objects still grows while populate fills this
    // list.
    std::vector<std::size_t> stationSlots;
    // Counts forwarded reports, so that viaStation can share them out among the stations in turn.
    std::size_t viaTurn = 0;
    // Counts the objects built by make, of whatever kind, replacements included. The drone
    // variants that test it therefore depend on the overall creation order, not on a count of
    // drones.
    int serial = 0;

    explicit Impl(const DemoOptions& o) : opt(o), rng(o.seed) {}

    // Used only when no overall rate is set: drones report twice a second, everything else once.
    double naturalInterval(Kind k) const {
        switch (k) {
            case Kind::Flarm:
                return 1.0;
            case Kind::Drone:
                return 0.5;
            case Kind::Station:
                return 1.0;
            default:
                return 1.0;
        }
    }

    // Picks a random point in a circle around the centre, and a random heading.
    void placeNear(Motion& m, double maxKm) {
        // The square root spreads points evenly over the area; a plain uniform radius would crowd
        // them near the centre. With maxKm 40 and a draw of 0.25 the distance is 20 km, and that
        // inner circle is indeed a quarter of the area.
        const double r = maxKm * 1000 * std::sqrt(rng.uniform());
        const double b = rng.range(0, 360);
        m.lat = opt.centreLat +
                (r * std::cos(b * std::numbers::pi / 180)) / kEarthRadiusM * 180 / std::numbers::pi;
        // A degree of longitude shrinks with the cosine of the latitude, so the eastward offset is
        // divided by it; at 60 degrees north the same distance takes twice as many degrees.
        m.lon = opt.centreLon + (r * std::sin(b * std::numbers::pi / 180)) / kEarthRadiusM * 180 /
                                    std::numbers::pi / std::cos(opt.centreLat * std::numbers::pi / 180);
        m.heading = rng.range(0, 360);
    }

    // Builds a fresh object for the start population and again whenever a slot is refilled. Its
    // lifetime of 120 to 600 seconds counts from the current simulated time. The Station case sets
    // up nothing, since populate fills in stations itself.
    DemoObject make(Kind kind) {
        DemoObject o;
        o.kind = kind;
        ++serial;
        o.endsAt = now + rng.range(120, 600);
        switch (kind) {
            case Kind::Adsb:
            case Kind::Uat: {
                // Both forms give six hex digits: "3C" plus four, or "A" plus five.
                o.id =
                    kind == Kind::Adsb ? fmt::format("3C{}", hex(rng, 4)) : fmt::format("A{}", hex(rng, 5));
                o.category = kind == Kind::Adsb ? rng.pick(kAdsbCategories) : rng.pick(kUatCategories);
                // Categories 2 to 6 get an airline code and a number from 10 to 999, half of them
                // with a trailing "A"; the rest get "D" and four hex digits.
                if (kind == Kind::Adsb && o.category >= 2 && o.category <= 6)
                    o.callsign = fmt::format("{}{}{}", rng.pick(kAirlines), 10 + rng.below(990),
                                             rng.chance(0.5) ? "A" : "");
                else
                    o.callsign = fmt::format("D{}", hex(rng, 4));
                // Squawk digits are octal, hence below(8) for each.
                o.squawk = fmt::format("{}{}{}{}", rng.below(8), rng.below(8), rng.below(8), rng.below(8));
                placeNear(o.m, opt.radiusKm);
                const bool big = o.category >= 2 && o.category <= 6;
                o.m.minAlt = big ? 900 : 300;
                o.m.maxAlt = big ? 11500 : 3000;
                o.m.altM = rng.range(o.m.minAlt, o.m.maxAlt);
                o.m.speedMs =
                    big ? rng.range(120, 240) : (o.category == 7 ? rng.range(35, 70) : rng.range(30, 70));
                break;
            }
            case Kind::Flarm: {
                o.id = hex(rng, 6);
                constexpr std::array<int, 8> types = {1, 1, 1, 2, 7, 6, 8, 3};
                o.category = rng.pick(types);
                placeNear(o.m, opt.radiusKm * 0.6);
                o.m.minAlt = 150;
                o.m.maxAlt = 2200;
                // The starting altitude lies inside the allowed band, so the clamp in move does
                // not act on the first step.
                o.m.altM = rng.range(400, 1800);
                o.m.speedMs = o.category == 7 || o.category == 6 ? rng.range(9, 14) : rng.range(22, 45);
                break;
            }
            case Kind::Adsl: {
                o.id = hex(rng, 6);
                constexpr std::array<int, 7> cats = {1, 4, 6, 7, 3, 9, 5};
                o.category = rng.pick(cats);
                placeNear(o.m, opt.radiusKm * 0.6);
                o.m.minAlt = 100;
                o.m.maxAlt = 2500;
                o.m.altM = rng.range(300, 1500);
                o.m.speedMs = rng.range(10, 50);
                break;
            }
            case Kind::Drone: {
                // An object whose serial is a multiple of five gets type 2, and the ID has to
                // follow the type because its prefix differs.
                o.idType = serial % 5 == 0 ? 2 : 1;
                o.id =
                    o.idType == 1 ? fmt::format("1581F{}", hex(rng, 8)) : fmt::format("DEU{}", hex(rng, 9));
                o.category = 2;  // helicopter or multirotor
                o.callsign = rng.pick(kSelfIds);
                o.mac = macAddress(rng);
                o.operatorId = fmt::format("DEU{}", hex(rng, 12));
                placeNear(o.m, opt.radiusKm * 0.3);
                // The operator stands close to the starting point, within about 220 m north or
                // south, and stays there while the drone flies on.
                o.opLat = o.m.lat + rng.range(-0.002, 0.002);
                o.opLon = o.m.lon + rng.range(-0.003, 0.003);
                o.m.minAlt = 60;
                o.m.maxAlt = 180;
                o.m.altM = rng.range(70, 150);
                o.m.speedMs = rng.range(3, 15);
                // Every fourth drone changes its MAC address now and then, as some firmware does.
                o.nextMacChange = serial % 4 == 0 ? now + rng.range(40, 90) : 1e300;
                break;
            }
            case Kind::Station:
                break;
        }
        // The rate is the total for all objects, so each one gets its share: 35 objects at 70
        // lines per second report every 0.5 s. The lower bound keeps a huge rate from giving an
        // interval near zero, with which advance would hardly get forward in time.
        o.interval = opt.rate > 0 ? std::max(1e-6, objectTarget() / opt.rate) : naturalInterval(kind);
        // Staggered within one interval, as independent transmitters are.
        o.nextReport = now + rng.range(0, o.interval);
        return o;
    }

    // Zero or a negative count means the default of 35.
    int objectTarget() const { return opt.objects > 0 ? opt.objects : 35; }

    void populate() {
        // The default mix, scaled to the requested count.
        const std::array<std::pair<Kind, int>, 5> mix = {
            {{Kind::Adsb, 12}, {Kind::Uat, 4}, {Kind::Flarm, 8}, {Kind::Adsl, 4}, {Kind::Drone, 4}}};
        const int total = objectTarget();
        // With the default of 35 this gives 3 stations and 32 traffic objects, which is exactly
        // the sum of the weights above. A count of 5 gives one station and four others, so the
        // last kind in the mix is left out. A requested station count is taken as it is, even
        // above the total; traffic then drops to zero.
        const int stations =
            opt.stations > 0 ? opt.stations : std::min<int>(kStationNames.size(), std::max(1, total / 10));
        const int traffic = std::max(0, total - stations);
        // One of each system first, so even a small demo shows them all; then by weight.
        std::vector<Kind> order;
        std::array<int, mix.size()> assigned{};
        for (int i = 0; i < traffic; ++i) {
            std::size_t best = 0;
            if (i < static_cast<int>(mix.size())) {
                best = static_cast<std::size_t>(i);
            } else {
                // The next object goes to the kind that is furthest behind its weight. After one
                // of each, Adsb scores 2/12 and Flarm 2/8, so the sixth object is Adsb. The strict
                // comparison gives ties to the earlier entry.
                double bestScore = 1e300;
                for (std::size_t k = 0; k < mix.size(); ++k) {
                    const double score = (assigned[k] + 1.0) / mix[k].second;
                    if (score < bestScore) bestScore = score, best = k;
                }
            }
            ++assigned[best];
            order.push_back(mix[best].first);
        }
        for (Kind k : order) objects.push_back(make(k));
        for (int i = 0; i < stations; ++i) {
            DemoObject s;
            s.kind = Kind::Station;
            // The fixed names serve up to three stations; with more, all of them are numbered from
            // GS-01, so names stay unique.
            s.id = stations <= static_cast<int>(kStationNames.size())
                       ? std::string(kStationNames[static_cast<std::size_t>(i)])
                       : fmt::format("GS-{:02}", i + 1);
            placeNear(s.m, opt.radiusKm * 0.5);
            s.m.altM = rng.range(40, 120);
            s.fix = i != 2;  // the third station waits for a GNSS fix for a while
            // A station must not expire: its replacement from make would have neither name nor
            // position, and stationSlots counts on the slot.
            s.endsAt = 1e300;
            // Stations start 0.3 s apart, so that they do not all report at the same moment.
            s.nextReport = now + 0.3 * i;
            s.interval = opt.rate > 0 ? std::max(1e-6, objectTarget() / opt.rate) : 1.0;
            // Taken before the push, when the size equals the index that the station is about to
            // get.
            stationSlots.push_back(objects.size());
            objects.push_back(std::move(s));
        }
    }

    // Moves an object over the time since its last report. Random draws happen only when a new leg
    // begins; between those the motion follows from the stored rates.
    void move(DemoObject& o, double dt) {
        Motion& m = o.m;
        if (o.kind == Kind::Station) return;
        // The remaining time starts at zero, so the first move with a positive dt begins a leg.
        // One call starts at most one leg, however long dt is.
        m.manoeuvreLeft -= dt;
        if (m.manoeuvreLeft <= 0) {
            // A new leg: straight, a turn or (for gliders) circling in a thermal; climb or descend.
            m.manoeuvreLeft = rng.range(15, 60);
            // One draw decides the turn. A circler below 0.5 circles at 12 degrees per second, a
            // full circle in 30 s; otherwise it flies straight, since its draw is then too high
            // for the 0.35 branch. Other objects turn gently in 35 percent of legs.
            const double r = rng.uniform();
            const bool circler =
                o.kind == Kind::Flarm && (o.category == 1 || o.category == 7 || o.category == 6);
            if (circler && r < 0.5)
                m.turnRate = rng.chance(0.5) ? 12 : -12;
            else if (r < 0.35)
                m.turnRate = rng.range(-3, 3);
            else
                m.turnRate = 0;
            // Circling always climbs, by 0.5 to 3 m/s. Other legs range from -8 to 8 m/s, scaled
            // down to 1.6 either way for drones.
            m.vrateMs = circler && m.turnRate != 0 ? rng.range(0.5, 3)
                                                   : rng.range(-8, 8) * (o.kind == Kind::Drone ? 0.2 : 1);
            // Far from the centre: head back.
            if (distanceM(m.lat, m.lon, opt.centreLat, opt.centreLon) > opt.radiusKm * 1000) {
                // Tested only at the start of a leg, so an object can fly past the radius for up
                // to a minute. The turn rate is cleared below, or the object would curve away from
                // the course just set.
                m.heading =
                    wrap360(bearingDeg(m.lat, m.lon, opt.centreLat, opt.centreLon) + rng.range(-20, 20));
                m.turnRate = 0;
            }
        }
        m.heading = wrap360(m.heading + m.turnRate * dt);
        // At either limit the climb rate is cleared, so reports do not show a climb at constant
        // altitude; the object stays level until its next leg.
        m.altM = std::clamp(m.altM + m.vrateMs * dt, m.minAlt, m.maxAlt);
        if (m.altM <= m.minAlt || m.altM >= m.maxAlt) m.vrateMs = 0;
        const double d = m.speedMs * dt;
        const double h = m.heading * std::numbers::pi / 180;
        // Heading 0 is north, so the cosine moves the latitude and the sine the longitude. At 50
        // m/s due north, one second adds about 0.00045 degrees.
        m.lat += d * std::cos(h) / kEarthRadiusM * 180 / std::numbers::pi;
        m.lon += d * std::sin(h) / kEarthRadiusM * 180 / std::numbers::pi /
                 std::cos(m.lat * std::numbers::pi / 180);
    }

    // Builds one envelope with the next payload kind in the station's turn. payloadTurn lives in
    // the object, so each station runs through the kinds on its own.
    std::string stationLine(DemoObject& s) {
        static constexpr std::array<const char*, 8> kPayloads = {
            "adsb", "flarm", "remoteid", "uat", "adslt", "gnss", "sensor", "StationParams"};
        json env = {{"ver", 1}, {"src", s.id}};
        if (opt.viaStations) {
            // The traffic already travels through the stations; they add only their own state.
            s.payloadTurn = std::max(s.payloadTurn, 5);
            // Indexes 5 to 7 are the station's own kinds, so the turn runs 5, 6, 7 and back to 5.
            // Reordering kPayloads means changing this number as well.
            if (s.payloadTurn >= static_cast<int>(kPayloads.size())) s.payloadTurn = 5;
        }
        // A traffic kind with nothing in range is passed over and the next one tried in the same
        // call, so a station with few neighbours still sends something. The turn advances with
        // each attempt, and the next call goes on after the kind that was sent.
        for (int attempt = 0; attempt < static_cast<int>(kPayloads.size()); ++attempt) {
            const std::string payload =
                kPayloads[static_cast<std::size_t>(s.payloadTurn++ % kPayloads.size())];
            if (payload == "gnss") {
                env["gnss"] = stationGnss(s);
                return env.dump();
            }
            if (payload == "sensor") {
                env["sensor"] = {{"temp", std::round(rng.range(14, 24) * 10) / 10},
                                 {"humidity", std::round(rng.range(35, 80) * 10) / 10}};
                return env.dump();
            }
            if (payload == "StationParams") {
                env["StationParams"] = {{"gnss", stationGnss(s)},
                                        {"PowerSensor",
                                         {{"Power", std::lround(rng.range(1800, 3200))},
                                          {"BusVoltage", std::round(rng.range(4.9, 5.2) * 100) / 100}}},
                                        {"HumiditySensor",
                                         {{"Temperature", std::round(rng.range(20, 35) * 10) / 10},
                                          {"Humidity", std::round(rng.range(20, 50) * 10) / 10}}},
                                        {"PressureSensor",
                                         {{"Temperature", std::round(rng.range(20, 35) * 10) / 10},
                                          {"Pressure", std::round(rng.range(995, 1030) * 10) / 10}}}};
                return env.dump();
            }
            // Traffic that this station hears: what lies within its range, at most six objects.
            json list = json::array();
            // Objects are taken in slot order, so the list holds the first six that match, not the
            // nearest six. Range is one and a half times the traffic radius. Silent objects remain
            // in their slots until replaced, hence the alive test.
            for (const DemoObject& o : objects) {
                if (list.size() >= 6) break;
                if (!o.alive) continue;
                if (distanceM(s.m.lat, s.m.lon, o.m.lat, o.m.lon) > opt.radiusKm * 1500) continue;
                if (payload == "adsb" && o.kind == Kind::Adsb) list.push_back(adsbObject(o));
                if (payload == "flarm" && o.kind == Kind::Flarm) list.push_back(flarmObject(o));
                if (payload == "remoteid" && o.kind == Kind::Drone)
                    list.push_back(ridObject(o, now, kRidPrefixes[static_cast<std::size_t>(o.frames % 4)]));
                if (payload == "uat" && o.kind == Kind::Uat) list.push_back(uatObject(o));
                if (payload == "adslt" && o.kind == Kind::Adsl) list.push_back(adslObject(o, now));
            }
            if (list.empty()) continue;
            // A lone Remote ID frame travels as one object, as some stations send it.
            env[payload] = payload == "remoteid" && list.size() == 1 ? list[0] : list;
            return env.dump();
        }
        env["gnss"] = stationGnss(s);
        return env.dump();
    }

    // A station without a fix gets one on the first call after 30 simulated seconds and keeps it.
    // Until then the reply holds only the fix flag and no position.
    json stationGnss(DemoObject& s) {
        if (!s.fix && now > 30) s.fix = true;
        if (!s.fix) return {{"fix", 0}};
        return {
            {"fix", 1}, {"lat", std::round(s.m.lat * 1e6) / 1e6}, {"lon", std::round(s.m.lon * 1e6) / 1e6}};
    }

    // The object's report as the next station in turn forwards it: one object in an envelope.
    std::string viaStation(DemoObject& o) {
        // Stations take turns, whatever their distance from the object. stationSlots must not be
        // empty, or the remainder would divide by zero; report checks that before it calls.
        const DemoObject& s = objects[stationSlots[viaTurn++ % stationSlots.size()]];
        json env = {{"ver", 1}, {"src", s.id}};
        switch (o.kind) {
            case Kind::Adsb:
                env["adsb"] = json::array({adsbObject(o)});
                break;
            case Kind::Uat:
                env["uat"] = json::array({uatObject(o)});
                break;
            case Kind::Flarm:
                env["flarm"] = json::array({flarmObject(o)});
                break;
            case Kind::Adsl:
                env["adslt"] = json::array({adslObject(o, now)});
                break;
            case Kind::Drone:
                env["remoteid"] = ridObject(o, now, kRidPrefixes[static_cast<std::size_t>(o.frames % 4)]);
                break;
            case Kind::Station:
                break;
        }
        return env.dump();
    }

    // Emergencies are drawn on the first report and every 50th after it, with a 5 percent chance,
    // and the result holds for the reports between. UAT gets a code from 1 to 6, the others just
    // 1. This comes before any line is built, so the line already shows the new state.
    void report(DemoObject& o, std::vector<std::string>& out) {
        // Now and then something happens: an emergency, a FLARM alarm.
        if ((o.kind == Kind::Adsb || o.kind == Kind::Uat || o.kind == Kind::Adsl) && o.frames % 50 == 0)
            o.emergency = rng.chance(0.05) ? (o.kind == Kind::Uat ? 1 + rng.below(6) : 1) : 0;
        // Alarms are redrawn every ten reports: 15 percent get a level from 1 to 3, the rest go
        // back to 0.
        if (o.kind == Kind::Flarm && o.frames % 10 == 0) o.alarm = rng.chance(0.15) ? 1 + rng.below(3) : 0;
        if (opt.viaStations && o.kind != Kind::Station && !stationSlots.empty()) {
            // This path returns before the switch below, so the MAC change has to be handled here
            // too. For drones that keep their address the due time is 1e300 and is never reached.
            if (o.kind == Kind::Drone && now >= o.nextMacChange) {
                o.mac = macAddress(rng);
                o.nextMacChange = now + rng.range(40, 90);
            }
            out.push_back(viaStation(o));
            ++o.frames;
            return;
        }
        switch (o.kind) {
            case Kind::Adsb:
                out.push_back(adsbLine(o, rng));
                break;
            case Kind::Uat:
                out.push_back(uatLine(o, rng));
                break;
            case Kind::Flarm:
                out.push_back(flarmLine(o));
                break;
            case Kind::Adsl:
                out.push_back(adslLine(o, rng, now));
                break;
            case Kind::Drone: {
                if (now >= o.nextMacChange) {
                    o.mac = macAddress(rng);
                    o.nextMacChange = now + rng.range(40, 90);
                }
                // Bluetooth 4 splits the content: a location frame without ID (the store ties it to
                // the drone by MAC); the others send it packed, with the operator's position.
                const char* prefix = kRidPrefixes[static_cast<std::size_t>(o.frames % 4)];
                // Over four reports a drone sends B4 without ID, then B5, WN and WB with ID and
                // operator. A new drone therefore first shows up without an ID.
                const bool locationOnly = o.frames % 4 == 0;
                out.push_back(ridLine(o, rng, now, prefix, !locationOnly, !locationOnly));
                break;
            }
            case Kind::Station:
                out.push_back(stationLine(o));
                break;
        }
        // Counted after the line is built, because the count selects the prefix and the moments
        // for new emergencies and alarms.
        ++o.frames;
    }

    // Events in time order: an object's next report, or a silent object's successor appearing.
    struct Event {
        double at;
        std::uint64_t seq;  // ties keep the order in which events were made
        std::size_t slot;
        bool reborn;
        // priority_queue puts the largest element on top; with std::greater and this operator that
        // becomes the earliest event. Of two events at 5.0, the one with the lower seq comes
        // first.
        bool operator>(const Event& o) const { return at != o.at ? at > o.at : seq > o.seq; }
    };
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
    std::uint64_t eventSeq = 0;

    // Meant to run once, after populate: each slot has exactly one pending event, and a second run
    // would double every object's reports. Setting lastMoved makes the first move cover only the
    // time from now to the first report.
    void scheduleAll() {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            objects[i].lastMoved = now;
            events.push({objects[i].nextReport, eventSeq++, i, false});
        }
    }

    // Each object moves only when it reports, so the cost follows the line rate, not the number
    // of objects times the number of reports.
    std::vector<std::string> advance(double dt) {
        std::vector<std::string> out;
        // The end is inclusive: an event due exactly then belongs to this call, not the next.
        const double end = now + dt;
        while (!events.empty() && events.top().at <= end) {
            // Copied, because pop destroys the element that top refers to.
            const Event e = events.top();
            events.pop();
            now = std::max(now, e.at);
            DemoObject& o = objects[e.slot];
            if (e.reborn) {
                // The whole object is replaced, so alive is true again and frames restarts at
                // zero; only the kind carries over.
                o = make(o.kind);
                o.lastMoved = now;
                events.push({o.nextReport, eventSeq++, e.slot, false});
                continue;
            }
            // Tested before moving and reporting, so an expired object sends no last line.
            if (o.endsAt <= now) {
                // Falls silent; a new object of its kind takes the slot a little later.
                o.alive = false;
                // The slot stays empty for 20 to 60 seconds, and this event takes the place of the
                // slot's next report.
                events.push({now + rng.range(20, 60), eventSeq++, e.slot, true});
                continue;
            }
            move(o, now - o.lastMoved);
            o.lastMoved = now;
            report(o, out);
            // The interval is added to the planned time, so the rate stays steady and does not
            // drift.
            o.nextReport = std::max(o.nextReport + o.interval, now);
            events.push({o.nextReport, eventSeq++, e.slot, false});
        }
        // Time reaches the end of the step even when no event was due, so the clock moves by dt on
        // each call.
        now = end;
        return out;
    }
};

std::string probeLine(unsigned seq, double lat, double lon) {
    // Moves a little with every line so that each one is a visible change.
    const double step = (seq % 1000) * 1e-4;
    // The full seq goes into the callsign, so lines still differ after the offset has started
    // over.
    return withCrc("#A:", fmt::format("C0FFEE,0,P{},1000,{:.5f},{:.5f},5000,90.0,250,0,-20.0,0.9,3,8,5100,3",
                                      seq, lat + step, lon + step));
}

// The order matters: scheduleAll queues events only for objects that exist by then.
DemoTraffic::DemoTraffic(const DemoOptions& options) : impl_(std::make_unique<Impl>(options)) {
    impl_->populate();
    impl_->scheduleAll();
}
// Defined here, where Impl is a complete type, since destroying the pointer needs its full
// definition.
DemoTraffic::~DemoTraffic() = default;
std::vector<std::string> DemoTraffic::advance(double dt) {
    return impl_->advance(dt);
}
double DemoTraffic::simTime() const {
    return impl_->now;
}
// Stations count as well. Slots waiting for a successor do not, so the number dips now and then.
int DemoTraffic::objectCount() const {
    return static_cast<int>(std::count_if(impl_->objects.begin(), impl_->objects.end(),
                                          [](const DemoObject& o) { return o.alive; }));
}

}  // namespace tarvelo::demo
