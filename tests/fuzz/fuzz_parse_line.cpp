// libFuzzer target over the dispatch: any bytes as one line, with the traffic log open so that the
// messages are built too. Built by tests/fuzz/run_fuzz.sh.

#include <cstdio>
#include <cstdlib>

#include "parse_invariants.h"
#include "support/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No sink is attached: the messages are formatted and dropped.
    tarvelo::trafficLog().setThreshold(tarvelo::LogLevel::Info);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string fault = tarvelo::fuzzing::checkLine(line, 1'700'000'000);
    if (!fault.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
