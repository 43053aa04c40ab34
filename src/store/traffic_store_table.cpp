// The traffic table's queries. Every object's row is kept per source filter and made again only
// when the object changed since: a poll of an unchanged store reads no record.

#include <algorithm>

#include "store/html_text.h"
#include "store/object_row.h"
#include "store/traffic_store.h"

namespace tarvelo {

namespace {

// Rows kept for this many source filters at once (pages with different filters polling in turn).
constexpr std::size_t kKeptTableFilters = 4;

}  // namespace

void TrafficStore::makeTableEntry(TableEntry& entry, StoredObject& obj, const std::string& filter,
                                  StationMatch& match) {
    entry.revision = obj.revision;
    std::vector<Value> scratch;
    std::optional<Listed> listed = listedView(obj, filter, match, scratch);
    entry.listed = listed.has_value();
    if (!listed) return;
    StationView* view = listed->view;
    // Filled in place: the row's texts keep their room from the last time.
    ObjectRow& row = entry.row;
    row.uniqueId = obj.key;
    row.name.reset();
    row.altitude.reset();
    row.speed.reset();
    row.verticalRate.reset();
    row.squawk.reset();
    readObjectFigures(view ? viewRecord(obj, *view, stationNames_[view->station]) : obj.rec, row);
    // Unfiltered, the sources are every station that hears it, in first-heard order: they stay
    // while no view comes or goes, and the views, a read from memory of their own for every
    // object, are not touched.
    const bool allViews = !view && filter.empty() && !obj.views.empty();
    if (!allViews || entry.sourcesRevision != obj.viewsRevision) {
        entry.sourcesRevision = 0;
        row.sources.clear();
        // Every station that hears it, or under a filter every matching one (the shown view first).
        if (view) row.sources.push_back(stationNames_[view->station]);
        for (const auto& v : obj.views) {
            if (&v == view) continue;
            if (filter.empty() || match(v.station)) row.sources.push_back(stationNames_[v.station]);
        }
        if (row.sources.empty() && listed->source) row.sources.emplace_back(*listed->source);
        if (allViews) entry.sourcesRevision = obj.viewsRevision;
    }
    entry.heard = view ? view->heard : obj.updated;
    indexTableEntry(entry);
}

const std::vector<TableEntry>& TrafficStore::tableEntriesLocked(const std::string& filter) {
    auto it = std::find_if(tableRows_.begin(), tableRows_.end(),
                           [&](const TableRows& r) { return r.filter == filter; });
    if (it == tableRows_.end()) {
        if (tableRows_.size() < kKeptTableFilters) {
            it = tableRows_.emplace(tableRows_.end());
        } else {
            it = std::min_element(
                tableRows_.begin(), tableRows_.end(),
                [](const TableRows& a, const TableRows& b) { return a.lastUse < b.lastUse; });
            it->entries.clear();
        }
        it->filter = filter;
    }
    it->lastUse = ++tableUses_;
    std::vector<TableEntry>& entries = it->entries;
    entries.resize(order_.size());
    StationMatch match(stationLower_, filter);
    for (std::size_t i = 0; i < order_.size(); ++i) {
        TableEntry& e = entries[i];
        StoredObject* obj = order_[i].get();
        if (!obj) {
            e.listed = false;
            e.revision = 0;
        } else if (e.revision != obj->revision) {
            makeTableEntry(e, *obj, filter, match);
        }
    }
    return entries;
}

std::vector<ObjectRow> TrafficStore::getObjects(std::string_view sourceFilter) {
    const std::string filter = normaliseFilter(sourceFilter);
    std::vector<ObjectRow> out;
    std::lock_guard lk(lock_);
    const double now = clock_.wallNow();
    expireLocked(now);
    const auto& entries = tableEntriesLocked(filter);
    out.reserve(index_.size());
    for (const auto& e : entries) {
        if (!e.listed) continue;
        ObjectRow& row = out.emplace_back(e.row);
        row.seen = std::max(0.0, now - e.heard);
    }
    return out;
}

TablePage TrafficStore::getObjectPage(const TableQuery& query) {
    const std::string filter = normaliseFilter(query.source);
    std::lock_guard lk(lock_);
    const double now = clock_.wallNow();
    expireLocked(now);
    return tablePage(tableEntriesLocked(filter), query, now);
}

}  // namespace tarvelo
