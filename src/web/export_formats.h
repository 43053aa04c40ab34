#pragma once
// The current objects, or one object's track, as files that other programs open: GeoJSON, KML
// (Google Earth, most GIS tools) and CSV (spreadsheets). Pure functions over the store's answers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/traffic_answers.h"

namespace tarvelo {

enum class ExportFormat { GeoJson, Kml, Csv };

// "geojson", "kml" or "csv"; none for any other text.
std::optional<ExportFormat> exportFormatNamed(std::string_view name);
std::string_view exportContentType(ExportFormat f);
// A Content-Disposition value that saves the answer as `stem` with the format's extension; of the
// stem (an object's id comes from a transmitter) only letters, digits, '-' and '_' are kept.
std::string exportDisposition(std::string_view stem, ExportFormat f);

// One object with a position, as the map shows it: the table's figures beside the map's place.
struct ExportObject {
    ObjectRow row;
    double lat = 0.0;
    double lon = 0.0;
};

// The objects with a position among `rows`, joined to `aircraft` by id, in the table's order.
std::vector<ExportObject> exportObjectsOf(const std::vector<AircraftEntry>& aircraft,
                                          const std::vector<ObjectRow>& rows);

std::string exportObjects(const std::vector<ExportObject>& objects, ExportFormat f);
// Track altitudes are written in metres whatever unit the object's system uses.
std::string exportTrack(std::string_view id, const TrackAnswer& track, ExportFormat f);

}  // namespace tarvelo
