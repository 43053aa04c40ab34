/*
 * Turns the query string of an /api/objects request into a TableQuery, or into nothing when no
 * table parameter is there. Every value is checked before the query is handed back, and one that
 * cannot be read ends in a RequestError that quotes it.
 */
#include "web/table_request.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "support/errors.h"

namespace tarvelo {

namespace {

// `source` is not among these: alone it yields no TableQuery, though readTableQuery takes it over
// once one of these is present.
constexpr std::array<std::string_view, 7> kTableParams{"sort",   "order", "filter", "hide",
                                                       "offset", "count", "locate"};

// Plain decimal digits only: no sign, no spaces, no fraction.
std::size_t readWhole(const std::string& text, std::string_view name, std::size_t max) {
    std::size_t n = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars stops at the first character it cannot use, so "12a" gives 12 with ptr before the
    // "a"; the comparison with last rejects it.
    auto [ptr, ec] = std::from_chars(first, last, n);
    if (text.empty() || text.front() == '+' || text.front() == '-' || ec != std::errc() || ptr != last ||
        n > max)
        throw RequestError(std::string(name) + ": '" + text + "' is not a whole number from 0 to " +
                           std::to_string(max));
    return n;
}

}  // namespace

std::optional<TableQuery> readTableQuery(const QueryParams& query) {
    bool asked = false;
    for (const auto& [name, value] : query)
        for (std::string_view p : kTableParams) asked = asked || name == p;
    if (!asked) return std::nullopt;

    TableQuery q;
    q.source = firstParam(query, "source").value_or("");
    if (auto sort = firstParam(query, "sort"); sort && !sort->empty()) {
        q.sortBy = tableColumnNamed(*sort);
        if (!q.sortBy)
            throw RequestError("sort: '" + *sort +
                               "' is not a column (system, unique_id, name, altitude, speed, "
                               "vertical_rate, track, squawk, sources, seen)");
    }
    if (auto order = firstParam(query, "order")) {
        if (*order != "asc" && *order != "desc")
            throw RequestError("order: '" + *order + "' is neither asc nor desc");
        q.descending = *order == "desc";
    }
    q.text = firstParam(query, "filter").value_or("");
    for (const auto& list : allParams(query, "hide")) {
        std::string_view rest = list;
        // Empty parts are dropped: "a,,b" hides a and b. Without a further comma, substr takes all
        // that is left and rest becomes empty, which ends the loop.
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view icon = rest.substr(0, comma);
            if (!icon.empty()) q.hiddenIcons.emplace_back(icon);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    // The bound is that of 32 bits, 4294967295, whatever the width of size_t.
    if (auto offset = firstParam(query, "offset"))
        q.offset = readWhole(*offset, "offset", std::numeric_limits<std::uint32_t>::max());
    if (auto count = firstParam(query, "count")) q.count = readWhole(*count, "count", kMaxTableRows);
    q.locate = allParams(query, "locate");
    return q;
}

}  // namespace tarvelo
