#pragma once
// The traffic table's question and answer: the rows sorted by one column, narrowed by a text and
// by the icons the page hides, and cut to the rows in view, with the counts the page sizes its
// list by. Only the rows in view travel, so a table of ten thousand objects costs the answer
// what one of fifty does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/traffic_answers.h"

namespace tarvelo {

enum class TableColumn {
    System,
    UniqueId,
    Name,
    Altitude,
    Speed,
    VerticalRate,
    Track,
    Squawk,
    Sources,
    Seen
};

// The column an answer's member names ("unique_id", "vertical_rate", ...); none for any other text.
std::optional<TableColumn> tableColumnNamed(std::string_view member);

inline constexpr std::size_t kMaxTableRows = 1000;  // rows one answer carries at most
inline constexpr std::size_t kDefaultTableRows = 100;

struct TableQuery {
    std::string source;                 // the station filter, as the map's listing takes it
    std::optional<TableColumn> sortBy;  // none: the map's own order
    bool descending = false;
    std::string text;                      // found in the id, name or a source, in any case
    std::vector<std::string> hiddenIcons;  // rows showing one of these icons are not shown
    std::size_t offset = 0;
    std::size_t count = kDefaultTableRows;
    std::vector<std::string> locate;  // ids whose place among the shown rows is wanted
};

struct TablePosition {
    std::string uniqueId;
    std::size_t index = 0;
};

struct TablePage {
    std::vector<ObjectRow> rows;  // the shown rows from `offset` on, at most `count` of them
    std::size_t offset = 0;
    std::size_t shown = 0;                 // rows through every filter
    std::size_t total = 0;                 // rows through the source filter alone
    std::vector<TablePosition> positions;  // of the located ids that are shown
};

// What sorting and filtering read of one row, kept in a flat array of their own so that a pass
// over ten thousand rows reads little memory for each and no record.
struct TableKey {
    std::uint64_t revision = 0;  // the object's revision the row was made from; 0: none yet
    double heard = 0.0;          // `seen` is worked out from it when answering
    // Unknown is NaN: the figures are finite numbers otherwise.
    double altitude = 0.0;
    double speed = 0.0;
    double verticalRate = 0.0;
    double track = 0.0;
    std::string_view system;     // its label
    std::uint32_t iconHash = 0;  // of the icon's name: a hidden icon is told apart here mostly
    bool listed = false;         // on the map under the rows' source filter
};

// The texts of one row. `lower` is "id\nname\nsource\nsource..." lower-cased: the text filter's
// haystack, and the sort texts are parts of it. It is made again only when one of its texts
// changed.
struct TableTexts {
    std::string uniqueId;
    std::string icon;
    std::optional<std::string> name;
    std::optional<std::string> squawk;
    std::vector<std::string> sources;
    std::string lower;
    std::uint32_t idEnd = 0;            // the id is lower[0, idEnd)
    std::uint32_t nameEnd = 0;          // the name is lower[idEnd + 1, nameEnd)
    std::uint32_t sourceEnd = 0;        // the first source is lower[nameEnd + 1, sourceEnd)
    std::uint64_t sourcesRevision = 0;  // the object's views' revision the sources were read from
};

// Rows side by side: keys[i] and texts[i] are one row.
struct TableRows {
    std::vector<TableKey> keys;
    std::vector<TableTexts> texts;

    std::size_t size() const { return keys.size(); }
    void resize(std::size_t n) {
        keys.resize(n);
        texts.resize(n);
    }
    void clear() {
        keys.clear();
        texts.clear();
    }
    // Appends a listed row made elsewhere.
    void append(ObjectRow&& row, double heard);
    // Writes the row as the answer carries it, seen at `now`, into `out` (a row just made).
    void copyRow(std::size_t i, double now, ObjectRow& out) const;
};

std::uint32_t iconHash(std::string_view icon);
// Sets the key's figures (NaN for the unknown ones).
void setKeyFigures(TableKey& key, const std::optional<double>& altitude, const std::optional<double>& speed,
                   const std::optional<double>& verticalRate, const std::optional<double>& track);
// Makes `lower` and its marks from the texts.
void indexTableTexts(TableTexts& texts);

// The page of the listed rows that `query` asks for (its source filter was applied already).
// Ties keep the order of the ids, so rows never swap places between answers.
TablePage tablePage(const TableRows& rows, const TableQuery& query, double now);

}  // namespace tarvelo
