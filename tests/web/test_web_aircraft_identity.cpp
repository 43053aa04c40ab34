// Who each aircraft is, from the aircraft database: the table's rows, the popup data and the
// search gain registration, type and operator where the database knows the object.
#include <nlohmann/json.hpp>

#include "store/aircraft_database.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks what a loaded aircraft database adds to live traffic, asked for over HTTP. The fixture
// writes a small database and a feed of two aircraft, puts a WebApp holding the database in place
// of the base fixture's, and polls until both aircraft are in the table. The test then reads the
// table, the map listing and the search from that one state; the aircraft that the database lacks
// serves as the control.
class AircraftIdentity : public RealStoreTest {
  protected:
    void SetUp() override {
        RealStoreTest::SetUp();
        // Only 3c6586 is both here and in the feed. The row for ffffff has no live object, so a
        // search that found it would be answering from the database instead of the traffic.
        writeFile(appDir / "aircraft.csv",
                  "icao24,registration,typecode,model,operator\n"
                  "3c6586,D-AIPA,A320,A320-214,Lufthansa\n"
                  "ffffff,N-NONE,C172,,\n");
        auto loader = std::make_shared<AircraftDatabaseLoader>((appDir / "aircraft.csv").string());
        // Without this wait the requests could race the load and find no identity.
        loader->wait();
        // The server stops first, so that no request runs in the app being replaced.
        stopServer();
        WebAppOptions o{appDir, {}, "Ann, Bo"};
        o.aircraftDatabase = loader;
        app = std::make_unique<WebApp>(o, window);
        const fs::path feed = appDir / "feed.txt";
        writeFile(feed,
                  "#A:3c6586,0,DLH4XY,1000,52.1,13.4,30000,270,450,0,,,,,30000,3,00\n"
                  "#A:3c6587,0,BAW12,2000,51.5,-0.25,12000,90,300,0,,,,,12100,3,00\n");
        useSources({PipeConfiguration{feed.string()}});
        // At most 400 tries 50 ms apart, about 20 seconds. Running out fails nothing here; the row
        // count asserted in the test does.
        for (int i = 0; i < 400; ++i) {
            if (json::parse(httpGet(port, "/api/objects").text())["objects"].size() == 2) break;
            std::this_thread::sleep_for(50ms);
        }
    }
};

TEST_F(AircraftIdentity, TheTablePopupDataAndSearchSayWhoAnAircraftIs) {
    const json rows = json::parse(httpGet(port, "/api/objects").text())["objects"];
    ASSERT_EQ(rows.size(), 2u) << rows;
    // The unsorted table's order is not relied on: whichever row is not 3C6586 is taken as the
    // unknown one.
    const json& known = rows[0]["unique_id"] == "3C6586" ? rows[0] : rows[1];
    const json& unknown = rows[0]["unique_id"] == "3C6586" ? rows[1] : rows[0];
    EXPECT_EQ(known["registration"], "D-AIPA");
    EXPECT_EQ(known["type_code"], "A320");
    EXPECT_EQ(known["model"], "A320-214");
    EXPECT_EQ(known["operated_by"], "Lufthansa");
    EXPECT_EQ(known["name"], "DLH4XY");  // every member as before
    for (const char* member : {"registration", "type_code", "model", "operated_by"})
        EXPECT_FALSE(unknown.contains(member)) << unknown;

    const json page = json::parse(httpGet(port, "/api/objects?sort=name&count=10").text());
    ASSERT_EQ(page["objects"].size(), 2u);
    EXPECT_EQ(page["objects"][1]["registration"], "D-AIPA");  // BAW12, then DLH4XY

    const json listing = json::parse(httpGet(port, "/api/aircraft?popups=3C6586").text())["aircraft"];
    for (const json& e : listing) {
        if (e["unique_id"] == "3C6586") {
            EXPECT_EQ(e["registration"], "D-AIPA");
            // The popup says it too, after what it always said.
            const std::string popup = e["popup"];
            EXPECT_NE(popup.find("DLH4XY"), std::string::npos) << popup;
            EXPECT_NE(
                popup.find("<b>Registration: </b>D-AIPA<br><b>Type: </b>A320<br><b>Model: </b>A320-214<br>"
                           "<b>Operator: </b>Lufthansa<br>"),
                std::string::npos)
                << popup;
        } else {
            EXPECT_FALSE(e.contains("registration")) << e;
        }
    }
    // The map's listing without popups is what it always was.
    EXPECT_EQ(httpGet(port, "/api/aircraft").text().find("registration"), std::string::npos);

    // The database spells both values with capitals, so a hit on lower-case text shows that case
    // is ignored.
    EXPECT_EQ(json::parse(httpGet(port, "/api/search?q=d-aipa").text())["ids"], json::parse(R"(["3C6586"])"));
    EXPECT_EQ(json::parse(httpGet(port, "/api/search?q=lufthansa").text())["ids"],
              json::parse(R"(["3C6586"])"));
    EXPECT_EQ(json::parse(httpGet(port, "/api/search?q=n-none").text())["ids"], json::parse("[]"));
}

}  // namespace
}  // namespace tarvelo::test
