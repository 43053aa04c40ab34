#include "store/station_view.h"

#include "store/stored_object.h"
#include "store/track.h"

namespace tarvelo {

StationView& mergeStationView(StoredObject& obj, std::uint32_t station, Record&& rec, bool skipIcon, double now) {
    obj.hasStationMap = true;
    StationView* view = obj.view(station);
    if (!view) {
        obj.views.push_back(StationView{});
        view = &obj.views.back();
        view->station = station;
    }
    mergeRecord(view->rec, std::move(rec), skipIcon);
    if (!view->rec.contains("icon"_k)) {
        if (const Value* objIcon = obj.rec.find("icon"_k)) view->rec.set("icon"_k, *objIcon);
    }
    view->heard = now;
    view->cache.reset();
    return *view;
}

Record viewRecord(const StoredObject&, const StationView& view) {
    return view.rec;
}

std::optional<double> viewAltitude(const StoredObject&, const StationView& view) {
    return altitudeOf(view.rec).first;
}

Picked pickView(const StoredObject&, const StationView& view) {
    return pick(view.rec);
}

}  // namespace tarvelo
