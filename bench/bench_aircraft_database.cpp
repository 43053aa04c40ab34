// The aircraft database: load time and bytes per aircraft for a file of 600,000 rows in the shape
// the open aircraft databases publish (about twenty columns, most of them not read), plain and gzip.
// Run: cmake --build build --target bench_aircraft_database && ./build/bench/bench_aircraft_database
// (docs/performance.md, "Aircraft database", has the figures.)

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "store/aircraft_database.h"

namespace tarvelo {
namespace {

constexpr int kRows = 600'000;

// The text depends only on the row number, so each call gives the same rows, and the plain and
// gzip files hold the same data.
std::string fleetCsv() {
    static const char* kTypes[][3] = {
        {"A320", "A320-214", "Airbus"},        {"B738", "737-8AS", "Boeing"},
        {"C172", "172S Skyhawk SP", "Cessna"}, {"DV20", "DV-20 Katana", "Diamond"},
        {"E190", "ERJ 190-100 LR", "Embraer"}, {"GLID", "ASK 21", "Schleicher"}};
    std::string out =
        "'icao24','timestamp','acars','adsb','built','categoryDescription','country','engines','"
        "firstFlightDate',"
        "'firstSeen','icaoAircraftClass','lineNumber','manufacturerIcao','manufacturerName','model','modes',"
        "'nextReg','notes','operator','operatorCallsign','operatorIata','operatorIcao','owner','prevReg',"
        "'regUntil','registered','registration','selCal','serialNumber','status','typecode','vdl'\n";
    out.reserve(static_cast<std::size_t>(kRows) * 190);
    for (int i = 0; i < kRows; ++i) {
        const auto& t = kTypes[i % 6];
        // The values must stay in the header's column order. Addresses step by 7919 modulo
        // 0xFFFFFF, which scatters them: row 3 gets 23757, written 005ccd, and row 2119 is the
        // first to pass the modulus and gets 000c4a.
        out += fmt::format(
            "'{:06x}','2024-01-01 "
            "00:00:00','0','0','20{:02d}-01-01','','Testland','','','','L2J','{}','{}','{}',"
            "'{}','0','','','Operator {}','OP{}','','','Owner "
            "{}','','','','T-{:05d}','','SN{}','','{}','0'\n",
            (static_cast<unsigned>(i) * 7919u) % 0xFFFFFFu, i % 25, i % 900, t[2], t[2], t[1], i % 800, i % 800, i % 3000, i, i, t[0]);
    }
    return out;
}

// The static's initialiser writes the file on the first call, and later calls only return the
// path. The process id keeps runs at the same time apart.
const std::string& plainFile() {
    static const std::string path = [] {
        const std::string p = fmt::format("/tmp/tarvelo-bench-aircraft-{}.csv", getpid());
        // The temporary stream closes at the end of this statement, so the file is flushed before
        // its path is handed out.
        std::ofstream(p, std::ios::binary) << fleetCsv();
        return p;
    }();
    return path;
}

const std::string& gzipFile() {
    static const std::string path = [] {
        const std::string p = plainFile() + ".gz";
        const std::string text = fleetCsv();
        gzFile f = gzopen(p.c_str(), "wb6");
        gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
        gzclose(f);
        return p;
    }();
    return path;
}

// Callers pass a path whose file is already written, so generating it stays out of the timing. The
// counters show the last pass.
void load(benchmark::State& state, const std::string& path) {
    AircraftDatabase::Summary s;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto db = AircraftDatabase::load(path, &s);
        bytes = db->heldBytes();
        benchmark::DoNotOptimize(db);
    }
    state.counters["aircraft"] = static_cast<double>(s.aircraft);
    state.counters["bytes_per_aircraft"] = static_cast<double>(bytes) / static_cast<double>(s.aircraft);
    state.counters["skipped"] = static_cast<double>(s.skipped);
}

void BM_LoadPlain(benchmark::State& state) {
    load(state, plainFile());
}
void BM_LoadGzip(benchmark::State& state) {
    load(state, gzipFile());
}
void BM_Find(benchmark::State& state) {
    const auto db = AircraftDatabase::load(plainFile());
    std::uint32_t a = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->find(a));
        // The same step as the rows' addresses, so lookups start on addresses in the file; a long
        // run also asks for many that are not.
        a = (a + 7919) % 0xFFFFFF;
    }
}

BENCHMARK(BM_LoadPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadGzip)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Find);

// Removes both files at normal exit. The names are built again, and must match those above,
// because calling plainFile() or gzipFile() here could create the files or reach a static string
// already destroyed. Removing a file that was never made does nothing.
struct RemoveFiles {
    ~RemoveFiles() {
        std::remove(fmt::format("/tmp/tarvelo-bench-aircraft-{}.csv", getpid()).c_str());
        std::remove(fmt::format("/tmp/tarvelo-bench-aircraft-{}.csv.gz", getpid()).c_str());
    }
} removeFiles;

}  // namespace
}  // namespace tarvelo
