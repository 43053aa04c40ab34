/*
 * Chooses a popup builder from the text of a record's icon, and pairs that choice with the line
 * parser as the store's default hooks.
 */
#include "store/print_popup.h"

#include "parse/decoders.h"
#include "store/traffic_store.h"

namespace tarvelo {

std::string printPopup(const Record& r, const PlaneStatistics* stats) {
    static const std::string kNone;
    // Without icon text the empty string stands in; it matches no case below, so the record gets
    // the ADS-B popup.
    const std::string* p = r.text("icon"_k);
    const std::string& icon = p ? *p : kNone;
    if (icon == "doperator") return buildPopupRemoteIdOperator(r);
    if (icon == "drone") return buildPopupRemoteIdDrone(r, stats);
    if (icon.starts_with("uat")) return buildPopupUat(r);
    if (icon.starts_with("flarm")) return buildPopupFlarm(r);
    if (icon == "groundstation") return buildPopupGroundstation(r);
    if (icon.starts_with("adsl")) return buildPopupAdsl(r);
    return buildPopupAdsb(r);
}

const StoreHooks& defaultStoreHooks() {
    static const StoreHooks hooks{
        [](std::string_view line, std::int64_t now) { return parseLine(line, now); },
        [](const Record& r, const PlaneStatistics* s) { return printPopup(r, s); }};
    return hooks;
}

}  // namespace tarvelo
