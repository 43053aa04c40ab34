/*
 * Binds the store's hooks to parseLine and buildPopup, in one constant set built on first use and
 * shared afterwards.
 */
#include "parse/decoders.h"
#include "store/traffic_store.h"

namespace tarvelo {

const StoreHooks& defaultStoreHooks() {
    static const StoreHooks hooks{
        [](std::string_view line, std::int64_t now) { return parseLine(line, now); },
        [](const Record& r, const ObjectStatistics* s) { return buildPopup(r, s); }};
    return hooks;
}

}  // namespace tarvelo
