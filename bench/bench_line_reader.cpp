// The line reader that every source's bytes go through: 64 KiB chunks of 80-byte ADS-B lines cut,
// checked (length, UTF-8, NUL) and handed to a sink that trims them, without a socket or a queue, so
// that its own cost per line shows apart from the TCP source's. Beside it the framer and the UTF-8
// check alone, as the TCP source used them before the shared reader.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sources/line_framer.h"
#include "sources/line_reader.h"
#include "sources/line_text.h"

namespace {

using namespace tarvelo;

std::string makeBlock() {
    std::string block;
    for (int i = 0; block.size() + 80 <= 64 * 1024; ++i) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "#A:%06X,AB1234,52.0%05d,4.5%05d,11000,450,270,0,1200,1,0,0,,,,,F00D",
                      i & 0xFFFFFF, i % 100000, (i * 7) % 100000);
        std::string line(buf);
        line.resize(79, 'x');
        block += line + "\n";
    }
    return block;
}

struct TrimmingSink final : LineReader::Sink {
    std::size_t bytes = 0;
    void goodLine(std::string_view line) override { bytes += trimLine(line).size(); }
    void badLine(LineFault, const std::string&) override {}
};

void BM_LineReader(benchmark::State& state) {
    const std::string block = makeBlock();
    TrimmingSink sink;
    LineReader reader(sink);
    for (auto _ : state) reader.feed(block.data(), block.size());
    benchmark::DoNotOptimize(sink.bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (block.size() / 80)));
}
BENCHMARK(BM_LineReader);

void BM_FramerAndUtf8CheckAlone(benchmark::State& state) {
    const std::string block = makeBlock();
    LineFramer framer(LineEnds::LfCrLfOrCr);
    std::size_t bytes = 0;
    for (auto _ : state)
        framer.feed(
            block.data(), block.size(),
            [&](std::string_view line) {
                if (!utf8Error(line)) bytes += trimLine(line).size();
            },
            [] {});
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (block.size() / 80)));
}
BENCHMARK(BM_FramerAndUtf8CheckAlone);

}  // namespace
