#include "parse/json_fast.h"

#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "parse/adsb_json.h"

namespace tarvelo {

namespace {

namespace dom = simdjson::dom;
using Type = dom::element_type;

// Longer texts (an MQTT message of many lines is split before this) are rare enough to leave
// to the full decoder rather than grow the per-thread buffers for them.
constexpr std::size_t kMaxFastLine = 64 * 1024;

// The parser keeps its buffers from line to line; one per thread, since decoders for different
// sources run at the same time. It carries nothing from one line to the next but capacity.
struct FastParser {
    dom::parser parser;
    std::string padded;
};

FastParser& fastParser() {
    thread_local FastParser p;
    return p;
}

// A scalar member as the full decoder reads it (record_json.cpp). Arrays and objects are not
// taken here: returns false so the line goes to the full decoder.
template <bool Convert>
bool readScalar(dom::element e, JsonMember& out) {
    switch (e.type()) {
        case Type::NULL_VALUE:
            out.kind = JsonMember::Kind::null;
            out.falsy = true;
            return true;
        case Type::STRING: {
            std::string_view s = e.get_string().value_unsafe();
            out.kind = JsonMember::Kind::text;
            out.falsy = s.empty();
            if constexpr (Convert) out.value = Value{std::string(s)};
            return true;
        }
        case Type::BOOL: {
            bool b = e.get_bool().value_unsafe();
            out.kind = JsonMember::Kind::other;
            out.falsy = !b;
            if constexpr (Convert) out.value = Value{b};
            return true;
        }
        case Type::INT64: {
            std::int64_t i = e.get_int64().value_unsafe();
            out.kind = JsonMember::Kind::other;
            out.falsy = i == 0;
            if constexpr (Convert) out.value = Value{i};
            return true;
        }
        case Type::UINT64: {
            // Only integers beyond the signed range come as unsigned.
            std::uint64_t u = e.get_uint64().value_unsafe();
            out.kind = JsonMember::Kind::other;
            out.falsy = u == 0;
            if constexpr (Convert) {
                if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    out.value = Value{static_cast<std::int64_t>(u)};
                else
                    out.value = Value{static_cast<double>(u)};
            }
            return true;
        }
        case Type::DOUBLE: {
            double d = e.get_double().value_unsafe();
            out.kind = JsonMember::Kind::other;
            out.falsy = d == 0.0;
            if constexpr (Convert) out.value = std::isfinite(d) ? Value{d} : Value{};
            return true;
        }
        default:
            return false;
    }
}

// The members an ADS-B object names. A name given twice is left to the full decoder, whose
// document keeps the last one.
template <bool Convert>
bool readAdsbObject(dom::object obj, AdsbJsonMembers& m) {
    for (dom::key_value_pair field : obj) {
        std::size_t i = 0;
        while (i < adsb_json::count && adsb_json::kNames[i] != field.key) ++i;
        if (i == adsb_json::count) continue;
        if (m[i].kind != JsonMember::Kind::absent) return false;
        if (!readScalar<Convert>(field.value, m[i])) return false;
    }
    // An address of another kind abandons the line; the full decoder says so in its words.
    return m[adsb_json::icao].kind != JsonMember::Kind::other;
}

enum EnvelopeMember : std::size_t {
    ver,
    src,
    adsb,
    flarm,
    remoteid,
    uat,
    adslt,
    gnss,
    sensor,
    stationParams,
    count
};
constexpr std::string_view kEnvelopeNames[count] = {"ver", "src",   "adsb", "flarm",  "remoteid",
                                                    "uat", "adslt", "gnss", "sensor", "StationParams"};

// ver compared with 1 as a number: 1, 1.0 and true count.
bool equalsOne(dom::element e) {
    switch (e.type()) {
        case Type::BOOL:
            return e.get_bool().value_unsafe();
        case Type::INT64:
            return e.get_int64().value_unsafe() == 1;
        case Type::UINT64:
            return e.get_uint64().value_unsafe() == 1;
        case Type::DOUBLE:
            return e.get_double().value_unsafe() == 1.0;
        default:
            return false;
    }
}

}  // namespace

std::optional<DecodeResult> parseLineJsonFast(std::string_view line, std::int64_t now) {
    if (line.size() > kMaxFastLine) return std::nullopt;
    FastParser& fp = fastParser();
    fp.padded.assign(line);
    fp.padded.append(simdjson::SIMDJSON_PADDING, '\0');
    dom::element root;
    // Not valid JSON here may still be read by the full decoder (a byte-order mark, an integer
    // beyond 64 bits); it decides.
    if (fp.parser.parse(fp.padded.data(), line.size(), false).get(root)) return std::nullopt;
    dom::object env;
    if (root.get(env)) return std::nullopt;

    dom::element members[count];
    bool present[count] = {};
    for (dom::key_value_pair field : env) {
        std::size_t i = 0;
        while (i < count && kEnvelopeNames[i] != field.key) ++i;
        if (i == count) continue;
        if (present[i]) return std::nullopt;
        present[i] = true;
        members[i] = field.value;
    }
    if (!present[ver] || !equalsOne(members[ver])) return DecodeResult{std::nullopt};
    // The first payload member present decides; only ADS-B arrays are taken here.
    std::size_t payload = adsb;
    while (payload < count && !present[payload]) ++payload;
    if (payload != adsb) return std::nullopt;
    dom::array objects;
    if (members[adsb].get(objects)) return std::nullopt;

    std::string station;
    if (present[src]) {
        const Type t = members[src].type();
        if (t == Type::STRING)
            station = std::string(members[src].get_string().value_unsafe());
        else if (t != Type::NULL_VALUE)
            return std::nullopt;
    }

    // Every object is checked before any is decoded: the full decoder must not find half of
    // the line's traffic messages already written.
    for (dom::element e : objects) {
        dom::object obj;
        if (e.get(obj)) return std::nullopt;
        AdsbJsonMembers m;
        if (!readAdsbObject<false>(obj, m)) return std::nullopt;
    }
    Records out;
    out.reserve(objects.size());
    for (dom::element e : objects) {
        AdsbJsonMembers m;
        readAdsbObject<true>(e.get_object().value_unsafe(), m);
        for (Record& r : buildAdsbJsonRecord(m, station, now)) out.push_back(std::move(r));
    }
    return DecodeResult{std::move(out)};
}

}  // namespace tarvelo
