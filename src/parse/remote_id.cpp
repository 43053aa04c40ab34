// Remote ID: "#B4:", "#B5:", "#WN:", "#WB:" CSV lines and the "remoteid" member of JSON lines.
// One frame gives the drone's record (when it carries a position) and its operator's (when it carries
// the operator's position and the drone's MAC). Which drone object a record belongs to is the store's
// decision; here a frame only says what it carried, null for the rest.

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "parse/csv_fields.h"
#include "parse/decoders.h"
#include "parse/json_envelope_values.h"
#include "parse/numbers.h"
#include "parse/object_statistics.h"
#include "parse/popup_builder.h"
#include "support/log.h"

namespace tarvelo {

namespace {

// A frame is kept for its identity even when its position cannot be read; a position the map
// cannot place is then not put in the record at all, neither coordinate of it. The traffic log
// still shows each coordinate as it was read, so that a frame with half a position says which half.
void setPlaceablePosition(Record& r, const Value& lat, const Value& lon) {
    // Both coordinates share one verdict: a readable latitude beside an unreadable longitude is
    // written as null too, so the record cannot hold half a position.
    const bool placeable = isPosition(lat, lon);
    r.set("lat"_k, placeable ? lat : Value{});
    r.set("lon"_k, placeable ? lon : Value{});
}

// Field positions of a Remote ID CSV line after its four-character prefix.
enum RidField : std::size_t {
    // The order is the wire order, since each name is used directly as an index into the split
    // line: UasId is 0, Lat is 3, Mac is 22. Inserting or moving a name shifts every field after
    // it.
    UasId,
    IdType,
    UasType,
    Lat,
    Lon,
    Height,
    AltBaro,
    AltGeo,
    Track,
    Velh,
    Velv,
    StatusFlag,
    OperatorId,
    OperatorIdType,
    OperatorLat,
    OperatorLon,
    OperatorLocType,
    Times,
    Rssi,
    SelfIdType,
    SelfId,
    FtypeType,
    Mac,
    Channel,
    Crc,
    // Stays last, so that it equals the number of fields, 25 with Channel and Crc, and can be
    // handed to splitCsvFields.
    RidFieldCount
};

// Indexed by the sent code, so the order is fixed: code 2 is "Helicopter or Multirotor", code 15
// is "Other". Entry 0 also serves codes that cannot be read or lie outside the table.
constexpr std::array<const char*, 16> kRidAircraftTypes = {"None",
                                                           "Aeroplane",
                                                           "Helicopter or Multirotor",
                                                           "Gyroplane",
                                                           "Hybrid Lift",
                                                           "Ornithopter",
                                                           "Glider",
                                                           "Kite",
                                                           "Free Balloon",
                                                           "Captive Balloon",
                                                           "Airship",
                                                           "Free Fall",
                                                           "Rocket",
                                                           "Tethered Powered Aircraft",
                                                           "Ground Obstacle",
                                                           "Other"};

constexpr std::array<const char*, 3> kRidSelfIdTypes = {"Text Description.", "Emergency Description",
                                                        "Extended Status Description"};

// The code is held as text because a CSV line delivers the type as text while a JSON frame may
// deliver a number; both are compared in display form.
struct IdTypeEntry {
    const char* code;
    Key key;
    const char* prefix;
};
constexpr std::array<IdTypeEntry, 4> kIdTypes = {{{"1", "drone_id_serial"_k, "serial"},
                                                  {"2", "drone_id_caa"_k, "caa"},
                                                  {"3", "drone_id_uuid"_k, "uuid"},
                                                  {"4", "drone_id_session"_k, "session"}}};

// The same ID in three roles: `key` says where it goes in the record, `value` is what the popup
// shows there, and `identity` carries the type as well, so equal IDs of different types stay
// distinct.
struct DroneId {
    Key key;               // drone_id_serial ... drone_id_other
    std::string value;     // the ID, or the drone_id_other label
    std::string identity;  // "serial:1581F5FJC23", "other:7:X", ...
};

// Trims both parts, then tries the listed types; any other type lands under drone_id_other. Type
// "1" with ID "1581F5FJC23" gives drone_id_serial and "serial:1581F5FJC23". A blank ID gives
// nullopt whatever the type says.
std::optional<DroneId> recognizeIdType(const Value& type, const Value& id) {
    std::string idText = trimmedDisplayText(id);
    if (idText.empty()) return std::nullopt;
    std::string typeText = trimmedDisplayText(type);
    for (const auto& t : kIdTypes)
        if (typeText == t.code) return DroneId{t.key, idText, std::string(t.prefix) + ":" + idText};
    // Type "7" with ID "X" reads "X of type 7"; with a blank type or "None" the label is just "X".
    std::string label = (typeText.empty() || typeText == "None") ? idText : idText + " of type " + typeText;
    // The identity keeps the type even where the label leaves it out: a blank type gives
    // "other::X", the type "None" gives "other:None:X".
    return DroneId{"drone_id_other"_k, std::move(label), "other:" + typeText + ":" + idText};
}

// A code the frame did not carry (absent or blank) stays null; only a sent code is looked up.
template <typename Lookup>
Value ifSent(const Value& v, Lookup lookup) {
    // Without this test a blank code would be labelled as if it had been sent: uasTypeLabel would
    // answer "None" and frameTypeLabel "other()".
    if (isNull(v) || trimmedDisplayText(v).empty()) return Value{};
    return lookup(v);
}

Value uasTypeLabel(const Value& v) {
    // The range is checked while the number is still signed; a negative code cast to size_t first
    // would become a huge index. Code 16, one past the table, gives "None".
    auto n = readWholeNumber(v);
    if (!n || *n < 0 || *n >= static_cast<std::int64_t>(kRidAircraftTypes.size()))
        return kRidAircraftTypes[0];
    return kRidAircraftTypes[static_cast<std::size_t>(*n)];
}

Value selfIdTypeLabel(const Value& v) {
    // Codes 0 to 2 come from the table, 3 to 200 become a numbered emergency (150 gives "emergency
    // 150"), and 201 to 255 a numbered label of their own. Anything unreadable or outside 0 to 255
    // gives empty text, not null.
    auto n = readWholeNumber(v);
    if (!n || *n < 0 || *n > 255) return std::string();
    if (*n <= 2) return kRidSelfIdTypes[static_cast<std::size_t>(*n)];
    if (*n <= 200) return "emergency " + std::to_string(*n);
    return "privat use " + std::to_string(*n);
}

Value frameTypeLabel(const Value& v) {
    // Compared as text, so a code with no label here is still shown as it was sent: "2" becomes
    // "other(2)".
    std::string text = displayText(v);
    if (text == "0") return "Basic ID";
    if (text == "1") return "Location";
    if (text == "3") return "Self ID";
    if (text == "4") return "System";
    if (text == "5") return "Operator ID";
    if (text == "15") return "Packed all in one";
    return "other(" + text + ")";
}

// What one frame says about the drone, from either form.
struct DroneFrame {
    // The CSV decoder leaves this unset, and the record then gets no src_station at all, which is
    // what the popup tests for.
    std::optional<std::string> station;  // JSON only
    Value idType, id, uasType, mac, lat, lon, height, altBaro, altGeo, track, velh, velv, statusFlag,
        timestamp, rssi, selfIdType, selfId, frameType, framePrefix;
};

// Shared by the CSV and JSON decoders, which differ only in how they fill the DroneFrame. Codes
// are turned into labels here, so both forms must pass them raw.
Record buildDroneRecord(const DroneFrame& f, std::int64_t now) {
    Record r;
    r.setSystem(TrafficSystem::RemoteId);
    // At most 23 keys are set below: 20 fixed ones counting src_station, the identity list, the ID
    // under its type's key, and unique_id.
    r.reserve(24);
    if (f.station) r.set("src_station"_k, *f.station);
    r.set("drone_type"_k, ifSent(f.uasType, uasTypeLabel));
    r.set("drone_mac"_k, f.mac);
    setPlaceablePosition(r, f.lat, f.lon);
    r.set("height"_k, f.height);
    r.set("alt_baro"_k, f.altBaro);
    r.set("alt_geo"_k, f.altGeo);
    r.set("track"_k, f.track);
    r.set("velh"_k, f.velh);
    r.set("velv"_k, f.velv);
    r.set("status_flag"_k, f.statusFlag);
    r.set("timestamp"_k, f.timestamp);
    r.set("rssi"_k, f.rssi);
    r.set("self_id_type"_k, ifSent(f.selfIdType, selfIdTypeLabel));
    r.set("self_id"_k, f.selfId);
    r.set("frame_type"_k, ifSent(f.frameType, frameTypeLabel));
    r.set("frame_prefix"_k, f.framePrefix);
    r.set("updated"_k, now);
    r.set("icon"_k, std::string("drone"));

    // The identity list, the ID under its type's key, and the serial as the object key.
    auto id = recognizeIdType(f.idType, f.id);
    // Set even without an ID, as an empty list, so a reader finds a list under this key for every
    // decoded drone.
    r.set("drone_identity"_k, id ? TextList{id->identity} : TextList{});
    if (id) {
        r.set(id->key, id->value);
        // Only a serial becomes the object key. With a CAA, UUID, session or other ID the record
        // leaves here without unique_id, and the drone can be told only by drone_identity and
        // drone_mac.
        if (id->key == "drone_id_serial"_k) r.set("unique_id"_k, id->value);
    }

    // The level is tested first so that the display texts are not built for a line nobody will
    // see. The coordinates come from the frame, not from the record, where they may have been
    // nulled.
    if (trafficLog().isEnabledFor(LogLevel::Info))
        trafficLog().info("Decoded drone: ID=%s, MAC=%s, Lat=%s, Lon=%s", id ? id->value : std::string("?"),
                          displayText(f.mac), displayText(f.lat), displayText(f.lon));
    return r;
}

// The MAC is plain text rather than a Value because the operator's object key is built from it;
// both decoders fill this only when they have a MAC.
struct OperatorFrame {
    std::optional<std::string> station;
    std::string mac;
    Value operatorId, operatorIdType, lat, lon, locType;
};

Record buildOperatorRecord(const OperatorFrame& f, std::int64_t now) {
    Record r;
    r.setSystem(TrafficSystem::Operator);
    // Exactly the keys set below when the station is known; a CSV line sets one fewer.
    r.reserve(11);
    if (f.station) r.set("src_station"_k, *f.station);
    // The operator is keyed by the drone's MAC, not by the operator ID, which may be blank: MAC
    // "AA11" gives "operatorAA11". Frames from one drone therefore name the same operator object.
    r.set("unique_id"_k, "operator" + f.mac);
    r.set("operator_of"_k, f.mac);
    r.set("operator_id"_k, f.operatorId);
    r.set("operator_id_type"_k, f.operatorIdType);
    setPlaceablePosition(r, f.lat, f.lon);
    r.set("loc_type"_k, f.locType);
    // A frame carries no heading for the operator, so a fixed zero is stored, typed as a whole
    // number.
    r.set("track"_k, std::int64_t{0});
    r.set("updated"_k, now);
    r.set("icon"_k, std::string("doperator"));
    if (trafficLog().isEnabledFor(LogLevel::Info))
        trafficLog().info("Decoded operator of drone MAC=%s operator: ID=%s, Lat=%s, Lon=%s", f.mac,
                          displayText(f.operatorId), displayText(f.lat), displayText(f.lon));
    return r;
}

// An empty or unreadable number becomes null instead of failing the line. A readable one is
// floating point even when written whole, so "120" is stored as 120.0.
Value csvFloat(std::string_view field) {
    auto d = safeFloat(field);
    return d ? Value{*d} : Value{};
}
// Keeps an empty field as empty text. For the type codes that is enough, because ifSent and
// recognizeIdType treat blank text as not sent.
Value csvText(std::string_view field) {
    return std::string(field);
}
// Only a field of no length becomes null; one holding just spaces stays text unless the caller
// trimmed it first, as is done for the MAC.
Value csvTextOrNull(std::string_view field) {
    return field.empty() ? Value{} : Value{std::string(field)};
}

}  // namespace

// Gives zero, one or two records, the drone's first. `line` must still have its prefix: the fields
// are split from offset 4, and the frame prefix is cut from the start.
DecodeResult parseLineCsvRemoteId(std::string_view line, std::int64_t now) {
    const auto f = splitCsvFields(line, 4, RidFieldCount);
    Records out;

    // Trimmed once for both records, so drone_mac and operator_of hold the same text, and a MAC of
    // spaces counts as none.
    std::string_view macField = trim(f[Mac]);
    Value mac = csvTextOrNull(macField);

    // Only tests that something was sent. A latitude of "abc" passes, is read as null, and the
    // drone is still recorded for its identity without a position.
    if (!f[Lat].empty() && !f[Lon].empty()) {
        DroneFrame d;
        d.idType = csvText(trim(f[IdType]));
        d.id = csvText(trim(f[UasId]));
        d.uasType = csvText(f[UasType]);
        d.mac = mac;
        d.lat = csvFloat(f[Lat]);
        d.lon = csvFloat(f[Lon]);
        d.height = csvFloat(f[Height]);
        d.altBaro = csvFloat(f[AltBaro]);
        d.altGeo = csvFloat(f[AltGeo]);
        d.track = csvFloat(f[Track]);
        d.velh = csvFloat(f[Velh]);
        d.velv = csvFloat(f[Velv]);
        d.statusFlag = csvTextOrNull(f[StatusFlag]);
        d.timestamp = csvText(f[Times]);
        d.rssi = csvFloat(f[Rssi]);
        d.selfIdType = csvText(f[SelfIdType]);
        d.selfId = csvTextOrNull(f[SelfId]);
        d.frameType = csvText(f[FtypeType]);
        // The two characters after the "#": a line starting "#B4:" gives "B4".
        d.framePrefix = std::string(line.substr(1, 2));
        out.push_back(buildDroneRecord(d, now));
    }

    // Independent of the drone block above: a line without the drone's position can still give its
    // operator.
    if (!macField.empty() && !f[OperatorLat].empty() && !f[OperatorLon].empty()) {
        OperatorFrame o;
        o.mac = std::string(macField);
        o.operatorId = csvText(f[OperatorId]);
        o.operatorIdType = csvText(f[OperatorIdType]);
        o.lat = csvFloat(f[OperatorLat]);
        o.lon = csvFloat(f[OperatorLon]);
        o.locType = csvText(f[OperatorLocType]);
        out.push_back(buildOperatorRecord(o, now));
    }
    return out;
}

// The JSON counterpart of parseLineCsvRemoteId, with the same two blocks in the same order. The
// station is known here and goes into both records.
Records parseLineJsonRemoteId(const nlohmann::json& obj, const std::string& station, std::int64_t now) {
    if (!obj.is_object()) throw DecodeError("remoteid: a Remote ID frame must be a JSON object");
    auto member = [&](std::string_view key) { return jsonMember(obj, key); };
    Records out;

    // The raw member is kept beside the value because the operator block must later know which
    // JSON kind the MAC had.
    const nlohmann::json* macJson = member("mac");
    Value mac = jsonToValueUnlessEmpty(macJson);

    // Null counts as missing here, though jsonMember reports it as found. Empty text does count as
    // present, unlike an empty CSV field, and then fails as a position in buildDroneRecord.
    auto present = [&](std::string_view key) {
        const nlohmann::json* m = member(key);
        return m && !m->is_null();
    };
    if (present("lat") && present("lon")) {
        DroneFrame d;
        d.station = station;
        d.idType = jsonToValue(member("idType"));
        d.id = jsonToValue(member("aircraftID"));
        d.uasType = jsonToValue(member("uasType"));
        d.mac = mac;
        d.lat = jsonToValue(member("lat"));
        d.lon = jsonToValue(member("lon"));
        d.height = jsonToValue(member("height"));
        d.altBaro = jsonToValue(member("baroAlt"));
        d.altGeo = jsonToValue(member("geoAlt"));
        d.track = jsonToValue(member("track"));
        d.velh = jsonToValue(member("hVelo"));
        d.velv = jsonToValue(member("vVelo"));
        d.statusFlag = jsonToValueUnlessEmpty(member("statusFlag"));
        d.timestamp = jsonToValue(member("times"));
        d.rssi = jsonToValue(member("rssi"));
        d.selfIdType = jsonToValue(member("selfIdType"));
        d.selfId = jsonToValueUnlessEmpty(member("selfId"));
        d.frameType = jsonToValue(member("frameType"));
        d.framePrefix = jsonToValue(member("framePrefix"));
        out.push_back(buildDroneRecord(d, now));
    }

    const nlohmann::json* op = member("operator");
    // The emptiness test must stay ahead of every use of `op`, which is nullptr when the frame has
    // no such member.
    if (!isNull(mac) && !jsonIsEmpty(op)) {
        // A throw abandons the whole frame, including a drone record already placed in `out`.
        if (!op->is_object()) throw DecodeError("remoteid: \"operator\" must be a JSON object");
        auto opPresent = [&](std::string_view key) {
            const nlohmann::json* m = jsonMember(*op, key);
            return m && !m->is_null();
        };
        if (opPresent("lat") && opPresent("lon")) {
            // Checked only once an operator is really to be built, since its key is joined from
            // text. A MAC of another kind does not stop a frame that has no operator position.
            if (!macJson->is_string()) throw DecodeError("remoteid: \"mac\" must be text");
            OperatorFrame o;
            o.station = station;
            o.mac = macJson->get<std::string>();
            o.operatorId = jsonToValue(jsonMember(*op, "id"));
            o.operatorIdType = jsonToValue(jsonMember(*op, "idType"));
            o.lat = jsonToValue(jsonMember(*op, "lat"));
            o.lon = jsonToValue(jsonMember(*op, "lon"));
            o.locType = jsonToValue(jsonMember(*op, "locType"));
            out.push_back(buildOperatorRecord(o, now));
        }
    }
    return out;
}

// `r` is the record as the store holds it, so it may carry more than one frame did, such as the
// list under drone_macs. `stats` may be null.
std::string buildPopupRemoteIdDrone(const Record& r, const ObjectStatistics* stats) {
    PopupBuilder p(r);
    if (r.contains("src_station"_k)) p.addValue("Source", "src_station"_k);
    static constexpr std::pair<const char*, Key> idLines[] = {{"ID", "drone_id_serial"_k},
                                                              {"ID CAA", "drone_id_caa"_k},
                                                              {"ID UTM", "drone_id_uuid"_k},
                                                              {"ID session", "drone_id_session"_k},
                                                              {"ID other", "drone_id_other"_k}};
    // Each ID type has its own key, so a drone that has sent several gets a line for each; types
    // never heard get none.
    for (const auto& [label, key] : idLines)
        if (r.contains(key)) p.addValue(label, key);

    const Value* macs = r.find("drone_macs"_k);
    // get_if gives nullptr when the value is of another kind, so a missing, null or empty list
    // falls through to the single drone_mac below.
    const TextList* macList = macs ? std::get_if<TextList>(macs) : nullptr;
    if (macList && !macList->empty()) {
        std::string joined;
        for (std::size_t i = 0; i < macList->size(); ++i) {
            if (i) joined += ", ";
            // Each address is escaped by itself before joining, since the result goes out through
            // the call for already formatted values.
            joined += htmlEscape((*macList)[i]);
        }
        p.addFormattedDescriptionAndValue("MAC", joined);
    } else {
        p.addValue("MAC", "drone_mac"_k);
    }

    p.addValue("Self ID", "self_id"_k);
    p.addValue("Self ID type", "self_id_type"_k);
    p.addValue("Lat", "lat"_k);
    p.addValue("Lon", "lon"_k);
    p.addValue("Height [m]", "height"_k);
    p.addValue("Alt geo [m]", "alt_geo"_k);
    p.addValue("Alt baro [m]", "alt_baro"_k);
    p.addValue("Track [deg]", "track"_k);
    p.addValue("Horizontal velocity [m/s]", "velh"_k);
    p.addValue("Vertical velocity [m/s]", "velv"_k);
    p.addValue("Status flag", "status_flag"_k);
    p.addValue("Frame type", "frame_type"_k);
    p.addValue("RSSI [dBm]", "rssi"_k);
    p.addValue("Timestamp", "timestamp"_k);
    // Without statistics the line is still added, with empty text.
    p.addFormattedDescriptionAndValue("Radio technology",
                                      stats ? stats->remoteIdFramePrefix.report() : std::string());
    return p.text();
}

// The source line appears only for operators heard through JSON frames; CSV ones carry no station.
std::string buildPopupRemoteIdOperator(const Record& r) {
    PopupBuilder p(r);
    if (r.contains("src_station"_k)) p.addValue("Source", "src_station"_k);
    p.addValue("Operator of", "operator_of"_k);
    p.addValue("Operator id", "operator_id"_k);
    p.addValue("Operator id type", "operator_id_type"_k);
    p.addValue("Lat", "lat"_k);
    p.addValue("Lon", "lon"_k);
    p.addValue("Location type", "loc_type"_k);
    return p.text();
}

}  // namespace tarvelo
