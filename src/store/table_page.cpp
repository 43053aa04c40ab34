#include "store/table_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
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

// What one shown row sorts by. A figure is one number that puts the order's direction and the
// unknown values (last in either direction) in itself, so the sort compares two numbers.
struct NumberKey {
    double value = 0.0;
    std::uint32_t row = 0;
};

struct TextKey {
    std::string_view text;
    std::uint32_t row = 0;
    bool known = false;
};

bool numericColumn(TableColumn c) {
    return c == TableColumn::Altitude || c == TableColumn::Speed || c == TableColumn::VerticalRate ||
           c == TableColumn::Track || c == TableColumn::Seen;
}

double unknownIfNone(const std::optional<double>& v) {
    return v ? *v : std::numeric_limits<double>::quiet_NaN();
}

std::optional<double> noneIfUnknown(double v) {
    return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

// The figures are finite, so infinity is past every known one.
NumberKey numberKeyOf(const TableRows& rows, std::uint32_t i, TableColumn column, bool descending,
                      double now) {
    const TableKey& key = rows.keys[i];
    double v = 0.0;
    switch (column) {
        case TableColumn::Altitude:
            v = key.altitude;
            break;
        case TableColumn::Speed:
            v = key.speed;
            break;
        case TableColumn::VerticalRate:
            v = key.verticalRate;
            break;
        case TableColumn::Track:
            v = key.track;
            break;
        default:
            v = std::max(0.0, now - key.heard);
            break;
    }
    if (std::isnan(v)) return {std::numeric_limits<double>::infinity(), i};
    return {descending ? -v : v, i};
}

// Text columns read the row's texts; the system's label is in its key.
TextKey textKeyOf(const TableRows& rows, std::uint32_t i, TableColumn column) {
    const TableTexts& t = rows.texts[i];
    const std::string_view lower = t.lower;
    switch (column) {
        case TableColumn::System:
            return {rows.keys[i].system, i, true};
        case TableColumn::UniqueId:
            return {lower.substr(0, t.idEnd), i, true};
        case TableColumn::Name:
            return {lower.substr(t.idEnd + 1, t.nameEnd - t.idEnd - 1), i, t.name.has_value()};
        case TableColumn::Sources:
            return {lower.substr(t.nameEnd + 1, t.sourceEnd - t.nameEnd - 1), i, !t.sources.empty()};
        default:
            if (t.squawk) return {*t.squawk, i, true};
            return {{}, i, false};
    }
}

// The icons a query hides: told apart by their hashes first, by their names when a hash matches.
class HiddenIcons {
  public:
    explicit HiddenIcons(const std::vector<std::string>& icons) : names_(icons.begin(), icons.end()) {
        for (const auto& icon : icons) hashes_.push_back(iconHash(icon));
    }
    bool any() const { return !names_.empty(); }
    bool hides(const TableRows& rows, std::size_t i) const {
        if (std::find(hashes_.begin(), hashes_.end(), rows.keys[i].iconHash) == hashes_.end()) return false;
        return names_.contains(rows.texts[i].icon);
    }

  private:
    std::unordered_set<std::string_view> names_;
    std::vector<std::uint32_t> hashes_;
};

}  // namespace

std::optional<TableColumn> tableColumnNamed(std::string_view member) {
    for (const auto& [name, column] : kColumnNames)
        if (name == member) return column;
    return std::nullopt;
}

std::uint32_t iconHash(std::string_view icon) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(icon));
}

void setKeyFigures(TableKey& key, const std::optional<double>& altitude, const std::optional<double>& speed,
                   const std::optional<double>& verticalRate, const std::optional<double>& track) {
    key.altitude = unknownIfNone(altitude);
    key.speed = unknownIfNone(speed);
    key.verticalRate = unknownIfNone(verticalRate);
    key.track = unknownIfNone(track);
}

void indexTableTexts(TableTexts& t) {
    t.lower.clear();
    appendLowerText(t.lower, t.uniqueId);
    t.idEnd = static_cast<std::uint32_t>(t.lower.size());
    t.lower.push_back('\n');
    if (t.name) appendLowerText(t.lower, *t.name);
    t.nameEnd = static_cast<std::uint32_t>(t.lower.size());
    t.lower.push_back('\n');
    for (std::size_t s = 0; s < t.sources.size(); ++s) {
        if (s) t.lower.push_back('\n');
        appendLowerText(t.lower, t.sources[s]);
        if (s == 0) t.sourceEnd = static_cast<std::uint32_t>(t.lower.size());
    }
    if (t.sources.empty()) t.sourceEnd = static_cast<std::uint32_t>(t.lower.size());
}

void TableRows::append(ObjectRow&& row, double heard) {
    TableKey& key = keys.emplace_back();
    key.listed = true;
    key.heard = heard;
    key.system = row.system;
    key.iconHash = iconHash(row.icon);
    setKeyFigures(key, row.altitude, row.speed, row.verticalRate, row.track);
    TableTexts& t = texts.emplace_back();
    t.uniqueId = std::move(row.uniqueId);
    t.icon = std::move(row.icon);
    t.name = std::move(row.name);
    t.squawk = std::move(row.squawk);
    t.sources = std::move(row.sources);
    indexTableTexts(t);
}

void TableRows::copyRow(std::size_t i, double now, ObjectRow& r) const {
    const TableKey& key = keys[i];
    const TableTexts& t = texts[i];
    r.uniqueId = t.uniqueId;
    r.system = key.system;
    r.icon = t.icon;
    r.name = t.name;
    r.altitude = noneIfUnknown(key.altitude);
    r.speed = noneIfUnknown(key.speed);
    r.verticalRate = noneIfUnknown(key.verticalRate);
    r.track = noneIfUnknown(key.track);
    r.squawk = t.squawk;
    r.sources = t.sources;
    r.seen = std::max(0.0, now - key.heard);
}

namespace {

// The shown rows' keys, in the rows' order; counts the page's rows on the way.
template <typename SortKey, typename MakeKey>
std::vector<SortKey> shownKeys(const TableRows& rows, const TableQuery& q, TablePage& page, MakeKey makeKey) {
    const std::string needle = normaliseFilter(q.text);
    const HiddenIcons hidden(q.hiddenIcons);
    std::vector<SortKey> keys;
    keys.reserve(rows.size());
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        if (!rows.keys[i].listed) continue;
        ++page.total;
        if (hidden.any() && hidden.hides(rows, i)) continue;
        if (!needle.empty() && rows.texts[i].lower.find(needle) == std::string::npos) continue;
        keys.push_back(makeKey(i));
    }
    page.shown = keys.size();
    return keys;
}

// The located rows' places among the shown rows. A page may locate a thousand ids among tens of
// thousands of rows, under the store's lock: the ids are found in one pass over the rows, and a
// located row's place in the sort's order (the number of shown rows before it, no full sort needed)
// comes from one more pass that looks up each row among the located rows, sorted.
template <typename SortKey, typename Less>
void locateRows(TablePage& page, const std::vector<SortKey>& keys, bool sorted, Less less,
                const TableRows& rows, const TableQuery& q) {
    if (q.locate.empty()) return;
    std::unordered_map<std::string_view, std::size_t> found;  // id -> its place in `keys`
    found.reserve(q.locate.size());
    for (const auto& id : q.locate) found.emplace(id, keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        auto it = found.find(rows.texts[keys[k].row].uniqueId);
        if (it != found.end() && it->second == keys.size()) it->second = k;
    }
    std::unordered_map<std::size_t, std::size_t> placeOf;  // place in `keys` -> place in the order
    if (sorted) {
        std::vector<std::size_t> located;
        for (const auto& [id, k] : found)
            if (k != keys.size()) located.push_back(k);
        auto keyLess = [&](std::size_t a, std::size_t b) { return less(keys[a], keys[b]); };
        std::sort(located.begin(), located.end(), keyLess);
        // before[j]: shown rows that sort before located[j] but not before located[j - 1].
        std::vector<std::size_t> before(located.size() + 1, 0);
        for (const SortKey& key : keys) {
            auto j = std::upper_bound(located.begin(), located.end(), key,
                                      [&](const SortKey& v, std::size_t l) { return less(v, keys[l]); });
            ++before[static_cast<std::size_t>(j - located.begin())];
        }
        std::size_t count = 0;
        for (std::size_t j = 0; j < located.size(); ++j) {
            count += before[j];
            placeOf.emplace(located[j], count);
        }
    }
    for (const auto& id : q.locate) {
        const std::size_t k = found.at(id);
        if (k == keys.size()) continue;
        page.positions.push_back({id, sorted ? placeOf.at(k) : k});
    }
}

// The located rows' places, then the rows in view; unsorted, the rows keep their order.
template <typename SortKey, typename Less>
void cutPage(TablePage& page, std::vector<SortKey>& keys, bool sorted, Less less, const TableRows& rows,
             const TableQuery& q, double now) {
    locateRows(page, keys, sorted, less, rows, q);

    // Only the rows in view are put in order: the ones before them are only put before them, and
    // the ones after them after them. Selection takes the same time whatever order the rows come
    // in; a partial sort takes a row into its heap for every row that belongs before the ones
    // taken so far, which is every row when the store's order is the sort's (objects heard
    // in order of altitude, or of id).
    const std::size_t begin = std::min(q.offset, keys.size());
    const std::size_t end = begin + std::min(q.count, keys.size() - begin);
    if (sorted && begin < end) {
        const auto first = keys.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = keys.begin() + static_cast<std::ptrdiff_t>(end);
        if (begin > 0) std::nth_element(keys.begin(), first, keys.end(), less);
        if (last != keys.end()) std::nth_element(first, last, keys.end(), less);
        std::sort(first, last, less);
    }
    page.rows.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) rows.copyRow(keys[i].row, now, page.rows.emplace_back());
}

}  // namespace

TablePage tablePage(const TableRows& rows, const TableQuery& q, double now) {
    TablePage page;
    page.offset = q.offset;
    // Ties go by id, so pages agree with each other answer after answer.
    auto idLess = [&](std::uint32_t a, std::uint32_t b) {
        return rows.texts[a].uniqueId < rows.texts[b].uniqueId;
    };
    if (!q.sortBy) {
        auto keys = shownKeys<NumberKey>(rows, q, page, [](std::uint32_t i) { return NumberKey{0.0, i}; });
        auto inOrder = [](const NumberKey& a, const NumberKey& b) { return a.row < b.row; };
        cutPage(page, keys, false, inOrder, rows, q, now);
    } else if (const TableColumn column = *q.sortBy; numericColumn(column)) {
        auto keys = shownKeys<NumberKey>(
            rows, q, page, [&](std::uint32_t i) { return numberKeyOf(rows, i, column, q.descending, now); });
        auto less = [&](const NumberKey& a, const NumberKey& b) {
            if (a.value != b.value) return a.value < b.value;
            return idLess(a.row, b.row);
        };
        cutPage(page, keys, true, less, rows, q, now);
    } else {
        auto keys =
            shownKeys<TextKey>(rows, q, page, [&](std::uint32_t i) { return textKeyOf(rows, i, column); });
        auto less = [&](const TextKey& a, const TextKey& b) {
            if (a.known != b.known) return a.known;
            if (a.known) {
                const int c = a.text.compare(b.text);
                if (c != 0) return q.descending ? c > 0 : c < 0;
            }
            return idLess(a.row, b.row);
        };
        cutPage(page, keys, true, less, rows, q, now);
    }
    return page;
}

TablePage TrafficQueries::objectPage(const TableQuery& query) {
    TableRows rows;
    for (auto& row : objects(query.source)) {
        const double heard = -row.seen;  // answered at "now" 0
        rows.append(std::move(row), heard);
    }
    return tablePage(rows, query, 0.0);
}

}  // namespace tarvelo
