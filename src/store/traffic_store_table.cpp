// The traffic table's queries. Every object's row is kept per source filter and made again only
// when the object changed since: a poll of an unchanged store reads no record. A changed row is
// read in one pass over its record; its texts, and the lower-cased text the filter searches, are
// written only where they differ from the row's last ones.

#include <algorithm>

#include "store/held_bytes.h"
#include "store/html_text.h"
#include "store/object_row.h"
#include "store/record_merge.h"
#include "store/traffic_store.h"

namespace tarvelo {

namespace {

// Rows kept for this many source filters at once (pages with different filters polling in turn).
constexpr std::size_t kKeptTableFilters = 4;

// How far ahead of the row being made the records are asked for.
constexpr std::size_t kRowsAhead = 4;

void prefetchRecord(const Record& rec) {
    const auto* begin = reinterpret_cast<const char*>(rec.entries().data());
    const auto* end = begin + rec.size() * sizeof(Record::Entry);
    for (const char* p = begin; p < end; p += 64) __builtin_prefetch(p);
}

// Sets `dst` to `sources` unless it holds them already; true when it changed.
bool assignSources(std::vector<std::string>& dst, const std::vector<std::string_view>& sources) {
    if (std::equal(dst.begin(), dst.end(), sources.begin(), sources.end())) return false;
    dst.assign(sources.begin(), sources.end());
    return true;
}

}  // namespace

void TrafficStore::refreshTableRow(TableRows& rows, std::size_t i, StoredObject& obj,
                                   const std::string& filter, StationMatch& match, RowScratch& scratch) {
    TableKey& key = rows.keys[i];
    TableTexts& texts = rows.texts[i];
    // A row made for another object (a slot reused) keeps none of its texts.
    const bool fresh = key.revision == 0 || texts.uniqueId != obj.key;
    key.revision = obj.revision;
    key.listed = false;

    StationView* view = nullptr;
    std::optional<std::string_view> source;
    Record viewRec;  // under a station filter, the view the row shows
    RowValues values;
    if (!filter.empty() && obj.hasStationMap) {
        std::optional<Listed> listed = listedView(obj, filter, match, scratch.viewValues);
        if (!listed) return;
        view = listed->view;
        source = listed->source;
        viewRec = viewRecord(obj, *view, stationNames_[view->station]);
        values = findRowValues(viewRec);
    } else {
        // The map's listing of the object's own record, from the same pass as the figures.
        values = findRowValues(obj.rec);
        if (const std::string* own = ownSource(values.srcStation, values.selfId)) source = *own;
        if (!filter.empty() && (!source || lowerText(*source).find(filter) == std::string::npos)) return;
        if (!values.lat || !values.lon) return;
    }
    key.listed = true;
    key.heard = view ? view->heard : obj.updated;
    key.system = systemLabel(values.system);
    const RowFigures figures = rowFigures(values);
    setKeyFigures(key, figures.altitude, figures.speed, figures.verticalRate, figures.track);

    bool textChanged = fresh;
    if (fresh) {
        texts.uniqueId = obj.key;
        texts.sourcesRevision = 0;
    }
    const std::string_view icon = rowIcon(values);
    if (fresh || texts.icon != icon) {
        texts.icon.assign(icon);
        key.iconHash = iconHash(icon);
    }
    const std::optional<std::string_view> name = rowName(values);
    if (!name) {
        textChanged |= texts.name.has_value();
        texts.name.reset();
    } else if (!texts.name || *texts.name != *name) {
        texts.name.emplace(*name);
        textChanged = true;
    }
    assignSquawk(texts.squawk, values);

    // Unfiltered, the sources are every station that hears it, in first-heard order: they stay
    // while no view comes or goes, and the views, a read from memory of their own for every
    // object, are not touched.
    const bool allViews = !view && filter.empty() && !obj.views.empty();
    if (!allViews || texts.sourcesRevision != obj.viewsRevision) {
        texts.sourcesRevision = 0;
        std::vector<std::string_view>& sources = scratch.sources;
        sources.clear();
        // Every station that hears it, or under a filter every matching one (the shown view first).
        if (view) sources.push_back(stationNames_[view->station]);
        for (const auto& v : obj.views) {
            if (&v == view) continue;
            if (filter.empty() || match(v.station)) sources.push_back(stationNames_[v.station]);
        }
        if (sources.empty() && source) sources.push_back(*source);
        textChanged |= assignSources(texts.sources, sources);
        if (allViews) texts.sourcesRevision = obj.viewsRevision;
    }
    if (textChanged) indexTableTexts(texts);
}

const TableRows& TrafficStore::tableRowsLocked(const std::string& filter) {
    auto it = std::find_if(tableRows_.begin(), tableRows_.end(),
                           [&](const KeptTableRows& r) { return r.filter == filter; });
    if (it == tableRows_.end()) {
        if (tableRows_.size() < kKeptTableFilters) {
            it = tableRows_.emplace(tableRows_.end());
        } else {
            it = std::min_element(
                tableRows_.begin(), tableRows_.end(),
                [](const KeptTableRows& a, const KeptTableRows& b) { return a.lastUse < b.lastUse; });
            it->rows.clear();
        }
        it->filter = filter;
    }
    it->lastUse = ++tableUses_;
    TableRows& rows = it->rows;
    rows.resize(order_.size());
    StationMatch match(stationLower_, filter);
    RowScratch scratch;
    // First the rows whose objects changed, then those rows made again. The changed objects'
    // records are far apart in memory and mostly not in the cache: the ones a few rows ahead are
    // asked for while one is read, so their loads overlap.
    std::vector<std::uint32_t>& changed = scratch.changed;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        TableKey& key = rows.keys[i];
        const StoredObject* obj = order_[i].get();
        if (!obj) {
            key.listed = false;
            key.revision = 0;
        } else if (key.revision != obj->revision) {
            changed.push_back(static_cast<std::uint32_t>(i));
        }
    }
    const std::size_t n = changed.size();
    for (std::size_t c = 0; c < n; ++c) {
        if (c + 2 * kRowsAhead < n) __builtin_prefetch(&order_[changed[c + 2 * kRowsAhead]]->rec);
        if (c + kRowsAhead < n) prefetchRecord(order_[changed[c + kRowsAhead]]->rec);
        refreshTableRow(rows, changed[c], *order_[changed[c]], filter, match, scratch);
    }
    tableBytes_ -= it->bytes;
    it->bytes = tableRowsBytes(rows);
    tableBytes_ += it->bytes;
    return rows;
}

std::vector<ObjectRow> TrafficStore::objects(std::string_view sourceFilter) {
    const std::string filter = normaliseFilter(sourceFilter);
    std::vector<ObjectRow> out;
    std::lock_guard lk(lock_);
    const double now = clock_.wallNow();
    expireLocked(now);
    const TableRows& rows = tableRowsLocked(filter);
    out.reserve(objectCountLocked());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows.keys[i].listed) rows.copyRow(i, now, out.emplace_back());
    return out;
}

TablePage TrafficStore::objectPage(const TableQuery& query) {
    const std::string filter = normaliseFilter(query.source);
    std::lock_guard lk(lock_);
    const double now = clock_.wallNow();
    expireLocked(now);
    return tablePage(tableRowsLocked(filter), query, now);
}

}  // namespace tarvelo
