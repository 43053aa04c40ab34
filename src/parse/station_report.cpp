/*
 * Turns a ground station's JSON report about itself into at most one record, and such a record
 * into popup text. Each parse function settles the station's name first and returns nothing when
 * there is none; then selfGnss or selfSensors checks its block and builds the record through
 * stationRecord. A full station report takes one of these two paths and adds the power, humidity
 * and pressure readings only to a GNSS record. JSON of the wrong kind raises DecodeError, while
 * missing readings merely leave the record out or a key unset.
 */
#include "parse/station_report.h"

#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "parse/json_envelope_values.h"
#include "parse/numbers.h"
#include "parse/popup_builder.h"
#include "support/log.h"

namespace tarvelo {

namespace {

// Absent and null are the same here; zero, false and empty text count as present, so a temperature
// of 0 is kept.
bool present(const nlohmann::json& obj, std::string_view key) {
    const nlohmann::json* m = jsonMember(obj, key);
    return m && !m->is_null();
}

// The station's name, or nullopt when the report names none (absent, null, empty text).
// A name of another kind cannot key an object: the whole text is abandoned.
std::optional<std::string> stationName(const nlohmann::json* station) {
    if (!station || station->is_null()) return std::nullopt;
    if (!station->is_string()) throw DecodeError("station report: \"src\" must be text");
    const auto& name = station->get_ref<const std::string&>();
    if (name.empty()) return std::nullopt;
    return name;
}

// Called for its check; `what` names the offending member in the error text.
const nlohmann::json& requireObject(const nlohmann::json& v, const char* what) {
    if (!v.is_object()) throw DecodeError(fmt::format("station report: \"{}\" must be a JSON object", what));
    return v;
}

// A station's report about itself: its identity, the values reported, when and its icon.
Record stationRecord(const std::string& name, std::initializer_list<std::pair<Key, Value>> values,
                     std::int64_t now) {
    Record r;
    r.setSystem(TrafficSystem::Station);
    // Room for the six keys a report sets here and the six addStationParameters may add.
    r.reserve(12);
    // The prefix is part of the object key only: a station "Roof" is keyed "gsRoof" and shown by
    // its self_id, "Roof".
    r.set("unique_id"_k, "gs" + name);
    r.set("self_id"_k, name);
    for (const auto& [key, value] : values) r.set(key, value);
    r.set("updated"_k, now);
    r.set("icon"_k, std::string("groundstation"));
    return r;
}

Records selfGnss(const std::string& name, const nlohmann::json& gnss, std::int64_t now) {
    requireObject(gnss, "gnss");
    // Without a fix the coordinates in the report are not looked at; the station is still
    // recorded, at 0,0. A missing "fix" is treated the same way.
    if (!jsonEqualsOne(jsonMember(gnss, "fix"))) {
        Record r = stationRecord(name, {{"lat"_k, 0.0}, {"lon"_k, 0.0}}, now);
        trafficLog().info("Decoded groundstation: src=%s, no GNSS fix, Lat/Lon forced to 0,0", name);
        return {std::move(r)};
    }
    // With a fix but no usable position nothing is recorded, unlike the case above.
    if (!isPosition(jsonToValue(jsonMember(gnss, "lat")), jsonToValue(jsonMember(gnss, "lon")))) return {};
    Record r = stationRecord(
        name,
        {{"lat"_k, jsonToValue(jsonMember(gnss, "lat"))}, {"lon"_k, jsonToValue(jsonMember(gnss, "lon"))}},
        now);
    // The finds below may be dereferenced because both keys were set just above.
    if (trafficLog().isEnabledFor(LogLevel::Info))
        trafficLog().info("Decoded groundstation: src=%s, Lat=%s, Lon=%s", name,
                          displayText(*r.find("lat"_k)), displayText(*r.find("lon"_k)));
    return {std::move(r)};
}

Records selfSensors(const std::string& name, const nlohmann::json& sensor, std::int64_t now) {
    requireObject(sensor, "sensor");
    // Both readings are needed; a block with only one gives no record. No position is set on this
    // path.
    if (!present(sensor, "temp") || !present(sensor, "humidity")) return {};
    Record r = stationRecord(name,
                             {{"TemperatureHum"_k, jsonToValue(jsonMember(sensor, "temp"))},
                              {"Humidity"_k, jsonToValue(jsonMember(sensor, "humidity"))}},
                             now);
    if (trafficLog().isEnabledFor(LogLevel::Info))
        trafficLog().info("Decoded groundstation: src=%s, Humidity=%s, Temperature=%s", name,
                          displayText(*r.find("Humidity"_k)), displayText(*r.find("TemperatureHum"_k)));
    return {std::move(r)};
}

// A sensor block that is missing or empty counts as an empty object.
const nlohmann::json* sensorBlock(const nlohmann::json& params, const char* key) {
    const nlohmann::json* m = jsonMember(params, key);
    // Tested before `m` is dereferenced, as the member may be absent. Callers get either a real
    // object or nullptr and simply skip the sensor.
    if (jsonIsEmpty(m)) return nullptr;
    if (!m->is_object()) throw DecodeError(fmt::format("StationParams: \"{}\" must be a JSON object", key));
    return m;
}

}  // namespace

Records parseLineJsonSelfGnss(const nlohmann::json* station, const nlohmann::json& gnss, std::int64_t now) {
    auto name = stationName(station);
    // A nameless report ends here before its body is checked, so a malformed "gnss" raises an
    // error only when the station has a name.
    if (!name) return {};
    return selfGnss(*name, gnss, now);
}

Records parseLineJsonSelfSensors(const nlohmann::json* station, const nlohmann::json& sensor,
                                 std::int64_t now) {
    auto name = stationName(station);
    if (!name) return {};
    return selfSensors(*name, sensor, now);
}

Records parseLineJsonStation(const nlohmann::json* station, const nlohmann::json& params, std::int64_t now) {
    auto name = stationName(station);
    if (!name) return {};
    requireObject(params, "StationParams");
    // A "sensor" member wins over "gnss": when it is there the function returns its result, even
    // an empty one, and the position is not read.
    if (const nlohmann::json* sensor = jsonMember(params, "sensor"); sensor && !sensor->is_null())
        return selfSensors(*name, *sensor, now);
    if (const nlohmann::json* gnss = jsonMember(params, "gnss"); gnss && !gnss->is_null()) {
        Records out = selfGnss(*name, *gnss, now);
        // selfGnss gives one record or none; without one there is nothing to add the readings to.
        // This includes the 0,0 record of a station without a fix.
        if (out.size() == 1) addStationParameters(params, out.front());
        return out;
    }
    return {};
}

// Each reading is optional and sets its key only when present, which lets the popup leave out
// lines for sensors a station lacks.
void addStationParameters(const nlohmann::json& params, Record& r) {
    if (const nlohmann::json* power = sensorBlock(params, "PowerSensor")) {
        if (const nlohmann::json* watts = jsonMember(*power, "Power"); watts && !watts->is_null()) {
            if (!watts->is_number()) throw DecodeError("StationParams: \"Power\" must be a number");
            // Divided by 1000 and stored as text with two decimals, so 12500 becomes "12.50". The
            // other readings keep their JSON kind.
            r.set("Power"_k, fmt::format("{:.2f}", watts->get<double>() / 1000));
        }
        if (present(*power, "BusVoltage"))
            r.set("BusVoltage"_k, jsonToValue(jsonMember(*power, "BusVoltage")));
    }
    // Two sensors report a "Temperature"; this one goes to TemperatureHum and the pressure
    // sensor's to TemperaturePre, so neither overwrites the other.
    if (const nlohmann::json* hum = sensorBlock(params, "HumiditySensor")) {
        if (present(*hum, "Temperature"))
            r.set("TemperatureHum"_k, jsonToValue(jsonMember(*hum, "Temperature")));
        if (present(*hum, "Humidity")) r.set("Humidity"_k, jsonToValue(jsonMember(*hum, "Humidity")));
    }
    if (const nlohmann::json* pre = sensorBlock(params, "PressureSensor")) {
        if (present(*pre, "Temperature"))
            r.set("TemperaturePre"_k, jsonToValue(jsonMember(*pre, "Temperature")));
        if (present(*pre, "Pressure")) r.set("Pressure"_k, jsonToValue(jsonMember(*pre, "Pressure")));
    }
}

std::string buildPopupStation(const Record& r) {
    PopupBuilder p(r);
    p.addValue("ID", "self_id"_k);
    p.addValue("Lat", "lat"_k);
    p.addValue("Lon", "lon"_k);
    // The order here is the order of the lines in the popup. Name and position are always asked
    // for; these only when the record has the key.
    static constexpr std::pair<const char*, Key> optional[] = {
        {"Voltage [V]", "BusVoltage"_k},
        {"Power [W]", "Power"_k},
        {"Humidity [%]", "Humidity"_k},
        {"Pressure [hPa]", "Pressure"_k},
        {"Temperature (humidity sensor) [C]", "TemperatureHum"_k},
        {"Temperature (pressure sensor) [C]", "TemperaturePre"_k}};
    for (const auto& [label, key] : optional)
        if (r.contains(key)) p.addValue(label, key);
    return p.text();
}

}  // namespace tarvelo
