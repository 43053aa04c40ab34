#pragma once
// JSON text of the store's answers, written straight into a string: the aircraft list is the hot
// path of every page (twice a second per open page), so no intermediate document is built.
// Numbers keep their kind (a whole number stays whole, a double is written in its shortest
// round-trip form with a fraction or exponent). A value JSON cannot carry (NaN, infinity) throws
// EncodeError, so that the request fails instead of sending invalid JSON.

#include <stdexcept>
#include <string>
#include <vector>

#include "parse/record.h"
#include "store/aircraft_database.h"
#include "store/traffic_service.h"
#include "support/errors.h"

namespace tarvelo {

// The UTF-8 unit at s[i]: its length, and whether it is valid. An invalid unit is the longest
// prefix of a valid sequence (at least one byte), to be replaced by one U+FFFD.
std::size_t utf8Step(std::string_view s, std::size_t i, bool* valid);
// Appends the unit at s[i] to `out`, an invalid one as U+FFFD; gives its length.
std::size_t appendUtf8Unit(std::string& out, std::string_view s, std::size_t i);

// A JSON string literal, quotes included. Invalid UTF-8 sequences become U+FFFD.
void appendJsonString(std::string& out, std::string_view text);
void appendJsonDouble(std::string& out, double d);
void appendJsonValue(std::string& out, const Value& v);

// With an aircraft database, an object it knows gains "registration", "type_code", "model" and
// "operated_by" (each only when known): the table's rows, and in the map's listing the entries
// whose popup was asked for.
//
// {"aircraft": [...]}
std::string aircraftJson(const std::vector<AircraftEntry>& entries,
                         const AircraftDatabase* aircraft = nullptr);
// {"objects": [...]}: the traffic table's rows
std::string objectsJson(const std::vector<ObjectRow>& rows, const AircraftDatabase* aircraft = nullptr);
// {"objects": [...], "offset": n, "shown": n, "not_shown": n, "total": n, "positions": [...]}: the
// rows in view of a sorted and filtered table, and what the page sizes its list by
std::string objectPageJson(const TablePage& page, const AircraftDatabase* aircraft = nullptr);
// The popups among `entries` end with who the aircraft is, where the database knows it:
// "Registration", "Type", "Model" and "Operator" lines as the popups write theirs.
void addIdentityToPopups(std::vector<AircraftEntry>& entries, const AircraftDatabase* aircraft);
// Who the object with this key is, by the database: ADS-B objects by their address, UAT ones by
// the address after "uat".
std::optional<AircraftIdentity> identityOf(const AircraftDatabase* aircraft, std::string_view key);
// {"ids": [...]}
std::string idsJson(const std::vector<std::string>& ids);
// {"points": [[lat, lon, alt], ...], "last": .., "max": .., "unit": .., "scale": ..}
std::string trackJson(const TrackAnswer& track);
// {"connections": [...], "refusedObjects": n}
std::string connectionsJson(const std::vector<ConnectionStatus>& connections, std::uint64_t refusedObjects);

}  // namespace tarvelo
