// Export of the traffic and of one track as GeoJSON, KML and CSV: the files other programs open,
// with names that strangers' transmitters choose written so that no program misreads them.
#include <nlohmann/json.hpp>

#include "web/export_formats.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds a table row whose figures are the same in each case, so an expectation depends on the id
// and name alone. The altitude is in metres and has a fraction, 1000.5, which the GeoJSON test
// finds again as the third coordinate.
ObjectRow row(std::string id, std::optional<std::string> name) {
    ObjectRow r;
    r.uniqueId = std::move(id);
    r.system = "ADS-B";
    r.name = std::move(name);
    r.altitude = 1000.5;
    r.speed = 200.0;
    r.track = 90.0;
    r.seen = 1.5;
    return r;
}

// The join runs over the ids of both lists. A has a row but no map entry, C has an entry whose lat
// and lon were left unset, and B has both, so one object remains.
TEST(ExportFormats, ObjectsJoinTheMapsPositionsAndSkipThoseWithout) {
    std::vector<AircraftEntry> aircraft(2);
    aircraft[0].uniqueId = "B";
    aircraft[0].lat = 47.5;
    // A position value can hold an integer as well as a double. The whole number 8 must be taken
    // as a position too and come out as 8.0.
    aircraft[0].lon = std::int64_t{8};
    aircraft[1].uniqueId = "C";  // no position
    const auto objects =
        exportObjectsOf(aircraft, {row("A", "NOTONMAP"), row("B", "ONMAP"), row("C", "NOPOS")});
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].row.uniqueId, "B");
    EXPECT_EQ(objects[0].lat, 47.5);
    EXPECT_EQ(objects[0].lon, 8.0);
}

TEST(ExportFormats, GeoJsonIsValidWithLongitudeFirst) {
    // The quote, the backslash and the control byte must be escaped inside a JSON string.
    // json::parse throws on a raw control byte, so reading the name back unchanged proves the
    // escaping.
    const std::vector<ExportObject> objects{{row("3C6586", "DLH\"4\\XY\x01"), 52.1, 13.4},
                                            {row("X", std::nullopt), -33.9, 151.2}};
    const json j = json::parse(exportObjects(objects, ExportFormat::GeoJson));
    EXPECT_EQ(j["type"], "FeatureCollection");
    ASSERT_EQ(j["features"].size(), 2u);
    // GeoJSON puts longitude before latitude, the reverse of the order in ExportObject. The row's
    // altitude follows as the third number.
    EXPECT_EQ(j["features"][0]["geometry"]["coordinates"], json::parse("[13.4,52.1,1000.5]"));
    EXPECT_EQ(j["features"][0]["properties"]["name"], "DLH\"4\\XY\x01");
    // On a const json, operator[] needs the key to exist, so an unknown name must be written as
    // null and not left out.
    EXPECT_TRUE(j["features"][1]["properties"]["name"].is_null());
    EXPECT_EQ(j["features"][1]["properties"]["speed"], 200.0);

    // Track altitudes come in the unit the answer names and are exported in metres: 1000 ft *
    // 0.3048 = 304.8. The second point has no altitude, so its coordinates stop after two numbers
    // instead of carrying a null or a zero.
    TrackAnswer feet;
    feet.unit = "ft";
    feet.points = {{47.0, 8.0, 1000.0}, {47.1, 8.1, std::nullopt}};
    const json t = json::parse(exportTrack("3C6586", feet, ExportFormat::GeoJson));
    EXPECT_EQ(t["geometry"]["type"], "LineString");
    EXPECT_NEAR(t["geometry"]["coordinates"][0][2].get<double>(), 304.8, 1e-9);
    EXPECT_EQ(t["geometry"]["coordinates"][1].size(), 2u);
    EXPECT_EQ(t["properties"]["unique_id"], "3C6586");
}

// One name with its expected form in both text formats, because CSV quoting and XML escaping
// change different characters.
struct TextCase {
    const char* what;
    std::string name;
    std::string csvCell;  // as the CSV row must hold it
    std::string kmlName;  // as the KML must hold it
};

class ExportTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExportTexts, AreWrittenSoThatNoProgramMisreadsThem) {
    const TextCase& c = GetParam();
    const std::vector<ExportObject> objects{{row("ID1", c.name), 1.5, 2.5}};
    const std::string csv = exportObjects(objects, ExportFormat::Csv);
    // Skips the header row, which ends at the first CRLF.
    const std::string line = csv.substr(csv.find("\r\n") + 2);
    // The cell is cut at the known position that follows it, not at the next comma, since the name
    // may hold commas itself. If the position were missing, the whole line would be compared and
    // the check would fail.
    EXPECT_EQ(line.substr(0, line.find(",1.5,2.5,")), "ID1,ADS-B," + c.csvCell) << csv;
    const std::string kml = exportObjects(objects, ExportFormat::Kml);
    EXPECT_NE(kml.find("<Placemark><name>" + c.kmlName + "</name>"), std::string::npos) << kml;
}

// A leading =, + or @ gets an apostrophe in CSV so that a spreadsheet shows text instead of
// computing it; the apostrophe goes in before the quoting, hence "'=HYPERLINK. The byte ff becomes
// U+FFFD in both formats, while the control byte 01 stays in CSV and is replaced in KML, because
// XML 1.0 does not allow it. Cases are named by index, since test names may not hold spaces.
INSTANTIATE_TEST_SUITE_P(
    Names, ExportTexts,
    ::testing::Values(TextCase{"plain", "DLH4XY", "DLH4XY", "DLH4XY"},
                      TextCase{"a comma and quotes", "A,\"B\"", "\"A,\"\"B\"\"\"", "A,&quot;B&quot;"},
                      TextCase{"a formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"",
                               "=HYPERLINK(&quot;x&quot;)"},
                      TextCase{"a plus, an at", "+1", "'+1", "+1"}, TextCase{"at", "@SUM", "'@SUM", "@SUM"},
                      TextCase{"markup", "<b>&amp;", "<b>&amp;", "&lt;b&gt;&amp;amp;"},
                      TextCase{"bytes that are not UTF-8, a control character", "A\xff\x01Z",
                               "A\xEF\xBF\xBD\x01Z", "A\xEF\xBF\xBD\xEF\xBF\xBDZ"},
                      TextCase{"a line break", "A\nB", "\"A\nB\"", "A\nB"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ExportFormats, TheDownloadNameKeepsOnlySafeCharacters) {
    EXPECT_EQ(exportDisposition("track-3C6586", ExportFormat::Kml),
              "attachment; filename=\"track-3C6586.kml\"");
    // Dots, slash, quote, line break, colon and space drop out, which leaves track-Xy. A line
    // break that got through would start a new header line in the answer.
    EXPECT_EQ(exportDisposition("track-../\"\r\nX: y", ExportFormat::Csv),
              "attachment; filename=\"track-Xy.csv\"");
    // When no character is left, the name falls back to export.
    EXPECT_EQ(exportDisposition("\"", ExportFormat::GeoJson), "attachment; filename=\"export.geojson\"");
}

class ExportRoute : public RealStoreTest {
  protected:
    void SetUp() override {
        RealStoreTest::SetUp();
        feed = appDir / "feed.txt";
        writeFile(feed,
                  "#A:3c6586,0,DLH4XY,1000,52.1,13.4,30000,270,450,0,,,,,30000,3,00\n"
                  "#A:3c6587,0,=1+2,2000,51.5,-0.25,12000,90,300,0,,,,,12100,3,00\n"
                  "#A:3c6586,0,DLH4XY,1000,52.2,13.5,35000,270,450,0,,,,,35000,3,00\n");
        useSources({PipeConfiguration{feed.string()}});
        // The feed is read in the background, so this waits up to 400 * 50 ms = 20 s for both
        // positions of 3C6586 and both objects on the map. After that it goes on regardless, and
        // the tests' own checks fail.
        for (int i = 0; i < 400; ++i) {
            auto t = json::parse(httpGet(port, "/api/track?id=3C6586").text());
            auto a = json::parse(httpGet(port, "/api/aircraft").text());
            if (t["points"].size() == 2 && a["aircraft"].size() == 2) break;
            std::this_thread::sleep_for(50ms);
        }
    }
    fs::path feed;
};

TEST_F(ExportRoute, AnswersEachFormatForTheTrafficAndForOneTrack) {
    // Open to every computer, like the map.
    const auto geo = httpGet(port, "/api/export?format=geojson", "127.0.0.2");
    ASSERT_EQ(geo.status, 200) << geo.body;
    const json j = json::parse(geo.body);
    ASSERT_EQ(j["features"].size(), 2u) << geo.body;
    EXPECT_EQ(j["features"][0]["properties"]["unique_id"], "3C6586");
    // The traffic export holds the newest position: longitude 13.5 from the third feed line, not
    // 13.4 from the first.
    EXPECT_EQ(j["features"][0]["geometry"]["coordinates"][0], 13.5);

    const auto csv = httpGet(port, "/api/export?format=csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_NE(csv.body.find("\r\n3C6587,ADS-B,'=1+2,51.5,-0.25,"), std::string::npos) << csv.body;

    const auto kml = httpGet(port, "/api/export?format=kml&id=3C6586");
    ASSERT_EQ(kml.status, 200);
    // With an id, the answer is that object's track, oldest point first and longitude first. The
    // feed's 30000 and 35000 ft become 9144.0 and 10668.0 m.
    EXPECT_NE(kml.body.find("<coordinates>13.4,52.1,9144.0 13.5,52.2,10668.0 </coordinates>"),
              std::string::npos)
        << kml.body;

    const auto track = httpGet(port, "/api/export?format=csv&id=3C6586");
    EXPECT_EQ(track.body,
              "unique_id,lat,lon,altitude_m\r\n3C6586,52.1,13.4,9144.0\r\n3C6586,52.2,13.5,10668.0\r\n");
}

TEST_F(ExportRoute, RefusesWhatItCannotAnswer) {
    // A missing format is 422, like other absent parameters, whereas a format that is present but
    // unknown is 400.
    EXPECT_EQ(httpGet(port, "/api/export").status, 422);
    const auto bad = httpGet(port, "/api/export?format=shp");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(json::parse(bad.body)["detail"], "format must be geojson, kml or csv");
    EXPECT_EQ(httpGet(port, "/api/export?format=kml&id=NOSUCH").status, 404);
}

}  // namespace
}  // namespace tarvelo::test
