// JSON envelopes through the dispatch, with the traffic log off (its default).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "parse/decoders.h"
#include "parse/json_envelope.h"

namespace {

std::string adsbEnvelope(int objects) {
    std::string s = R"({"ver":1,"src":"GS7","adsb":[)";
    for (int i = 0; i < objects; ++i) {
        if (i) s += ",";
        s +=
            R"({"icao":"4b18)" + std::to_string(10 + i) +
            R"(","ident":"SWR12","squawk":"7000","lat":47.51234,"lon":8.51234,"baroAlt":35000,"geoAlt":35100,)"
            R"("track":270.5,"velH":450,"velV":-64,"ecat":3})";
    }
    return s + "]}";
}

void BM_JsonEnvelope10Adsb(benchmark::State& state) {
    const std::string line = adsbEnvelope(10);
    for (auto _ : state) benchmark::DoNotOptimize(tarvelo::parseLine(line, 1'700'000'000));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = envelopes");
}
BENCHMARK(BM_JsonEnvelope10Adsb);

// The same envelope through the full decoder (nlohmann/json's document), which the fast way
// leaves unusual lines to.
void BM_JsonEnvelope10AdsbFullDecoder(benchmark::State& state) {
    const std::string line = adsbEnvelope(10);
    for (auto _ : state) benchmark::DoNotOptimize(tarvelo::parseLineJsonFull(line, 1'700'000'000));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonEnvelope10AdsbFullDecoder);

// The JSON library's share of an envelope: parsing the same text into its document, nothing else.
void BM_JsonEnvelope10AdsbParseOnly(benchmark::State& state) {
    const std::string line = adsbEnvelope(10);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(line, nullptr, false));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonEnvelope10AdsbParseOnly);

void BM_JsonRemoteIdWithOperator(benchmark::State& state) {
    const std::string line =
        R"({"ver":1,"src":"GS7","remoteid":{"mac":"60:60:1F:AA:BB:CC","idType":1,"aircraftID":"1581F5FJC23",)"
        R"("uasType":2,"lat":52.5,"lon":13.25,"height":50,"baroAlt":100.5,"geoAlt":110,"track":90,"hVelo":5.5,)"
        R"("vVelo":-1,"selfIdType":0,"selfId":"Survey","frameType":15,"framePrefix":"B5",)"
        R"("operator":{"lat":52.51,"lon":13.26,"id":"OP1","idType":0,"locType":1}}})";
    for (auto _ : state) benchmark::DoNotOptimize(tarvelo::parseLine(line, 1'700'000'000));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonRemoteIdWithOperator);

}  // namespace
