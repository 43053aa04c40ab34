#include "store/table_page.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "store/html_text.h"
#include "store/traffic_queries.h"

namespace tarvelo {

namespace {

constexpr std::array<std::pair<std::string_view, TableColumn>, 10> kColumnNames{{
    {"system", TableColumn::System},
    {"unique_id", TableColumn::UniqueId},
    {"name", TableColumn::Name},
    {"altitude", TableColumn::Altitude},
    {"speed", TableColumn::Speed},
    {"vertical_rate", TableColumn::VerticalRate},
    {"track", TableColumn::Track},
    {"squawk", TableColumn::Squawk},
    {"sources", TableColumn::Sources},
    {"seen", TableColumn::Seen},
}};

// What one shown entry sorts by; an unknown value sorts last in either direction.
struct SortKey {
    const TableEntry* entry = nullptr;
    double number = 0.0;
    std::string_view text;
    bool known = false;
};

bool numericColumn(TableColumn c) {
    return c == TableColumn::Altitude || c == TableColumn::Speed || c == TableColumn::VerticalRate ||
           c == TableColumn::Track || c == TableColumn::Seen;
}

void setNumber(SortKey& k, const std::optional<double>& v) {
    k.known = v.has_value();
    if (v) k.number = *v;
}

void setText(SortKey& k, std::string_view text, bool known) {
    k.known = known;
    k.text = text;
}

SortKey sortKeyOf(const TableEntry& e, TableColumn column, double now) {
    SortKey k;
    k.entry = &e;
    const std::string_view lower = e.lower;
    switch (column) {
        case TableColumn::System:
            setText(k, e.row.system, true);
            break;
        case TableColumn::UniqueId:
            setText(k, lower.substr(0, e.idEnd), true);
            break;
        case TableColumn::Name:
            setText(k, lower.substr(e.idEnd + 1, e.nameEnd - e.idEnd - 1), e.row.name.has_value());
            break;
        case TableColumn::Sources:
            setText(k, lower.substr(e.nameEnd + 1, e.sourceEnd - e.nameEnd - 1), !e.row.sources.empty());
            break;
        case TableColumn::Squawk:
            if (e.row.squawk) setText(k, *e.row.squawk, true);
            break;
        case TableColumn::Altitude:
            setNumber(k, e.row.altitude);
            break;
        case TableColumn::Speed:
            setNumber(k, e.row.speed);
            break;
        case TableColumn::VerticalRate:
            setNumber(k, e.row.verticalRate);
            break;
        case TableColumn::Track:
            setNumber(k, e.row.track);
            break;
        case TableColumn::Seen:
            setNumber(k, std::max(0.0, now - e.heard));
            break;
    }
    return k;
}

}  // namespace

std::optional<TableColumn> tableColumnNamed(std::string_view member) {
    for (const auto& [name, column] : kColumnNames)
        if (name == member) return column;
    return std::nullopt;
}

void indexTableEntry(TableEntry& e) {
    e.lower.clear();
    appendLowerText(e.lower, e.row.uniqueId);
    e.idEnd = static_cast<std::uint32_t>(e.lower.size());
    e.lower.push_back('\n');
    if (e.row.name) appendLowerText(e.lower, *e.row.name);
    e.nameEnd = static_cast<std::uint32_t>(e.lower.size());
    e.lower.push_back('\n');
    for (std::size_t s = 0; s < e.row.sources.size(); ++s) {
        if (s) e.lower.push_back('\n');
        appendLowerText(e.lower, e.row.sources[s]);
        if (s == 0) e.sourceEnd = static_cast<std::uint32_t>(e.lower.size());
    }
    if (e.row.sources.empty()) e.sourceEnd = static_cast<std::uint32_t>(e.lower.size());
}

TablePage tablePage(const std::vector<TableEntry>& entries, const TableQuery& q, double now) {
    TablePage page;
    page.offset = q.offset;
    const std::string needle = normaliseFilter(q.text);
    const std::unordered_set<std::string_view> hidden(q.hiddenIcons.begin(), q.hiddenIcons.end());
    const bool sorted = q.sortBy.has_value();
    const TableColumn column = q.sortBy.value_or(TableColumn::UniqueId);

    std::vector<SortKey> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) {
        if (!e.listed) continue;
        ++page.total;
        if (!hidden.empty() && hidden.contains(e.row.icon)) continue;
        if (!needle.empty() && e.lower.find(needle) == std::string::npos) continue;
        if (sorted)
            keys.push_back(sortKeyOf(e, column, now));
        else
            keys.push_back(SortKey{&e, 0.0, {}, false});
    }
    page.shown = keys.size();

    const bool numeric = numericColumn(column);
    auto less = [&](const SortKey& a, const SortKey& b) {
        if (a.known != b.known) return a.known;
        if (a.known) {
            int c = 0;
            if (numeric)
                c = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
            else
                c = a.text.compare(b.text);
            if (c != 0) return q.descending ? c > 0 : c < 0;
        }
        return a.entry->row.uniqueId < b.entry->row.uniqueId;
    };

    // A located row's place is the number of shown rows before it: no full sort needed.
    for (const auto& id : q.locate) {
        auto it = std::find_if(keys.begin(), keys.end(),
                               [&](const SortKey& k) { return k.entry->row.uniqueId == id; });
        if (it == keys.end()) continue;
        std::size_t index = static_cast<std::size_t>(it - keys.begin());
        if (sorted)
            index = static_cast<std::size_t>(
                std::count_if(keys.begin(), keys.end(), [&](const SortKey& k) { return less(k, *it); }));
        page.positions.push_back({id, index});
    }

    // Only the rows in view are put in order: the ones before them are only put before them.
    const std::size_t begin = std::min(q.offset, keys.size());
    const std::size_t end = begin + std::min(q.count, keys.size() - begin);
    if (sorted && begin < end) {
        if (begin > 0)
            std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.end(),
                             less);
        std::partial_sort(keys.begin() + static_cast<std::ptrdiff_t>(begin),
                          keys.begin() + static_cast<std::ptrdiff_t>(end), keys.end(), less);
    }
    page.rows.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const TableEntry& e = *keys[i].entry;
        ObjectRow& row = page.rows.emplace_back(e.row);
        row.seen = std::max(0.0, now - e.heard);
    }
    return page;
}

TablePage TrafficQueries::getObjectPage(const TableQuery& query) {
    std::vector<TableEntry> entries;
    for (auto& row : getObjects(query.source)) {
        TableEntry& e = entries.emplace_back();
        e.heard = -row.seen;  // answered at "now" 0
        e.row = std::move(row);
        e.listed = true;
        indexTableEntry(e);
    }
    return tablePage(entries, query, 0.0);
}

}  // namespace tarvelo
