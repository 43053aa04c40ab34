#pragma once
// The bytes the store's own containers hold, as it counts them against its memory budget: what
// their capacities reserve and the heap their texts take, read from the containers themselves.
// What the allocator adds around each block and what the program holds outside the store are not
// counted.

#include <cstddef>
#include <string>
#include <utility>

#include "parse/record.h"

namespace tarvelo {

struct StoredObject;
struct TableRows;

// A text of up to this many characters lives inside the string itself: what a fresh one holds.
inline constexpr std::size_t kInlineTextChars = std::string().capacity();

inline std::size_t textHeapBytes(const std::string& s) {
    return s.capacity() > kInlineTextChars ? s.capacity() + 1 : 0;
}

// One entry of a node-based hash map: the node with its link, its key and value. The store's maps
// hash with StringHash, which is cheap and cannot throw, so the nodes keep no hash of their own.
// The map's bucket array comes on top (bucketBytes).
template <typename Key, typename Mapped>
constexpr std::size_t mapEntryBytes() {
    return sizeof(void*) + sizeof(std::pair<const Key, Mapped>);
}

// A hash map's bucket array, which keeps its size when entries go.
template <typename Map>
std::size_t bucketBytes(const Map& m) {
    return m.bucket_count() * sizeof(void*);
}

// The heap a value holds beyond its place in the record: a long text's characters, a list's
// array and its texts.
std::size_t valueHeapBytes(const Value& v);
// The record's array of entries (its capacity) and the heap of its values.
std::size_t recordBytes(const Record& r);

// Everything one object holds apart from its tracks: itself, its place in the store's order and
// index, its key, its record, its station views with their own values, its popups, its statistics
// and its entries in the drone index.
std::size_t objectBytes(const StoredObject& obj);

// The rows the traffic table keeps for one source filter: their arrays and their texts.
std::size_t tableRowsBytes(const TableRows& rows);

}  // namespace tarvelo
