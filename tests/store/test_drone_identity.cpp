// Keying drone and operator records: frames without an ID, several IDs and several MACs.

#include <gtest/gtest.h>

#include "store/store_inspection.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

// Frames of one moment, 30 m above the take-off point.
Record droneFrame(std::optional<std::string> identity, std::optional<std::string> mac, double lat = 48.0,
                  const char* prefix = "B4") {
    return testing::droneFrame(std::move(identity), std::move(mac), lat, 1000, 30.0, prefix);
}

Record operatorFrame(const std::string& mac) {
    return testing::operatorFrame(mac, 48.1, 1000, 0);
}

class DroneIdentity : public ::testing::Test {
  protected:
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};

    TextList listOf(const std::string& key, const char* name) {
        auto r = inspect(store).objectRecord(key);
        if (!r) return {"<no object " + key + ">"};
        const Value* v = r->find(name);
        return v ? std::get<TextList>(*v) : TextList{"<no " + std::string(name) + ">"};
    }
};

TEST_F(DroneIdentity, WorkedSequence) {
    // Location from M1, no ID: a new object under the MAC.
    store.updateStore(droneFrame(std::nullopt, "M1"));
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"mac:M1"}));
    EXPECT_EQ(listOf("mac:M1", "drone_macs"), (TextList{"M1"}));
    EXPECT_EQ(listOf("mac:M1", "drone_ids"), TextList{});

    // Basic ID with serial S from M1: found by the MAC, keeps its key.
    store.updateStore(droneFrame("serial:S", "M1"));
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"mac:M1"}));
    EXPECT_EQ(listOf("mac:M1", "drone_ids"), (TextList{"serial:S"}));
    EXPECT_EQ(*inspect(store).objectRecord("mac:M1")->text("unique_id"), "mac:M1");

    // Another drone: serial T from M2.
    store.updateStore(droneFrame("serial:T", "M2"));
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"mac:M1", "T"}));
    EXPECT_EQ(listOf("T", "drone_ids"), (TextList{"serial:T"}));
    EXPECT_EQ(listOf("T", "drone_macs"), (TextList{"M2"}));

    // Location from M3, no ID: a temporary object.
    store.updateStore(droneFrame(std::nullopt, "M3"));
    EXPECT_EQ(listOf("mac:M3", "drone_macs"), (TextList{"M3"}));

    // Serial T from M3: T gains M3, mac:M3 loses it.
    store.updateStore(droneFrame("serial:T", "M3", 48.5));
    EXPECT_EQ(listOf("T", "drone_macs"), (TextList{"M2", "M3"}));
    EXPECT_EQ(listOf("mac:M3", "drone_macs"), TextList{});

    // Location from M3, no ID: now goes to T.
    store.updateStore(droneFrame(std::nullopt, "M3", 48.6));
    EXPECT_EQ(inspect(store).objectRecord("T")->number("lat"), 48.6);
    EXPECT_EQ(inspect(store).objectRecord("mac:M3")->number("lat"), 48.0);

    // Operator of M3: keyed by drone T; an operator object under the MAC goes at once.
    store.updateStore(Record(TrafficSystem::Operator, {{"unique_id", "operatorM9"},
                                                       {"operator_of", "M9"},
                                                       {"lat", 1.0},
                                                       {"lon", 1.0},
                                                       {"updated", std::int64_t{1000}},
                                                       {"icon", "doperator"}}));
    EXPECT_TRUE(inspect(store).objectRecord("operatorM9").has_value());  // no drone lists M9
    // Simulate an operator object that was stored under M3's MAC before T was known.
    store.updateStore(operatorFrame("M3"));
    EXPECT_TRUE(inspect(store).objectRecord("operatorT").has_value());
    EXPECT_EQ(*inspect(store).objectRecord("operatorT")->text("unique_id"), "operatorT");
    EXPECT_FALSE(inspect(store).objectRecord("operatorM3").has_value());

    // mac:M3 receives nothing more and expires with its last record.
    clock.setWall(1046.0);
    Record tAlive = droneFrame("serial:T", "M2", 48.7);
    tAlive.set("updated", std::int64_t{1046});
    store.updateStore(tAlive);
    store.expire();
    EXPECT_FALSE(inspect(store).objectRecord("mac:M3").has_value());
    EXPECT_TRUE(inspect(store).objectRecord("T").has_value());
}

TEST_F(DroneIdentity, OperatorMovesToTheDroneKeyAndItsMacObjectIsDeleted) {
    store.updateStore(operatorFrame("M1"));  // no drone lists M1 yet
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"operatorM1"}));
    store.updateStore(droneFrame("serial:S", "M1"));
    store.updateStore(operatorFrame("M1"));
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"S", "operatorS"}));
    EXPECT_EQ(store.aircraft().size(), 2u);
}

TEST_F(DroneIdentity, FrameWithNeitherIdNorMacIsDropped) {
    store.updateStore(droneFrame(std::nullopt, std::nullopt));
    EXPECT_EQ(inspect(store).objectCount(), 0u);
}

TEST_F(DroneIdentity, IdsAreTriedBeforeMacsAndTheIdOwnerTakesTheMac) {
    store.updateStore(droneFrame("serial:A", "MA"));  // drone A
    store.updateStore(droneFrame("serial:B", "MB"));  // drone B
    store.updateStore(droneFrame("serial:A", "MB", 49.0));
    EXPECT_EQ(inspect(store).objectRecord("A")->number("lat"), 49.0);
    EXPECT_EQ(listOf("A", "drone_macs"), (TextList{"MA", "MB"}));
    EXPECT_EQ(listOf("B", "drone_macs"), TextList{});
}

TEST_F(DroneIdentity, StrongerIdPrefixesAreTriedFirst) {
    store.updateStore(droneFrame("session:X", "M1"));
    store.updateStore(droneFrame("caa:Y", "M2"));
    // A frame naming both (not sent by decoders, but the order is the store's own): caa wins.
    Record both = droneFrame(std::nullopt, "M9", 47.0);
    both.set("drone_identity", TextList{"session:X", "caa:Y"});
    store.updateStore(both);
    EXPECT_EQ(inspect(store).objectRecord("caa:Y")->number("lat"), 47.0);
    EXPECT_EQ(inspect(store).objectRecord("session:X")->number("lat"), 48.0);
}

TEST_F(DroneIdentity, CaaFrameAndSerialFrameFromOneMacEndOnOneObject) {
    store.updateStore(droneFrame("caa:REG-1", "M1"));
    store.updateStore(droneFrame("serial:SN9", "M1", 48.2));
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"caa:REG-1"}));
    EXPECT_EQ(listOf("caa:REG-1", "drone_ids"), (TextList{"caa:REG-1", "serial:SN9"}));
    EXPECT_EQ(inspect(store).objectRecord("caa:REG-1")->number("lat"), 48.2);
}

TEST_F(DroneIdentity, NewKeysByPrefix) {
    store.updateStore(droneFrame("uuid:U1", std::nullopt));
    store.updateStore(droneFrame("other:4:O1", std::nullopt));
    store.updateStore(droneFrame("serial:SN", std::nullopt));
    EXPECT_EQ(inspect(store).keys(), (std::vector<std::string>{"uuid:U1", "other:4:O1", "SN"}));
}

TEST_F(DroneIdentity, KnownIdTakesTheMacFromTheDroneThatListedIt) {
    store.updateStore(droneFrame(std::nullopt, "M1"));
    store.updateStore(droneFrame(std::nullopt, "M2"));
    // The ID is first heard from M1; a later frame with the same ID from M2 finds mac:M1 by the
    // ID, which then takes M2 away from mac:M2.
    store.updateStore(droneFrame("session:Q", "M1"));
    store.updateStore(droneFrame("session:Q", "M2"));
    EXPECT_EQ(listOf("mac:M1", "drone_ids"), (TextList{"session:Q"}));
    EXPECT_EQ(listOf("mac:M1", "drone_macs"), (TextList{"M1", "M2"}));
    EXPECT_EQ(listOf("mac:M2", "drone_macs"), TextList{});
}

TEST_F(DroneIdentity, StoredDroneCarriesNoIdentityListAndCountsItsFrames) {
    store.updateStore(droneFrame("serial:S", "M1", 48.0, "B4"));
    store.updateStore(droneFrame(std::nullopt, "M1", 48.1, "WN"));
    store.updateStore(droneFrame(std::nullopt, "M1", 48.2, "B4"));
    store.updateStore(droneFrame(std::nullopt, "M1", 48.3, "B4"));
    auto r = inspect(store).objectRecord("S");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->contains("drone_identity"));
    EXPECT_EQ(inspect(store).statisticsOf("S")->remoteIdFramePrefix.report(),
              "B4: 75.0%, WN: 25.0%, Total: 4");
    // The drone's popup shows the statistics of the whole object.
    auto entries = store.aircraft("", {"S"});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].popup->find("B4: 75.0%, WN: 25.0%, Total: 4"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
