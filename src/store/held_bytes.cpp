#include "store/held_bytes.h"

#include <memory>
#include <string_view>
#include <vector>

#include "store/stored_object.h"
#include "store/table_page.h"

namespace tarvelo {

namespace {

std::size_t popupBytes(const PopupCache& c) {
    return textHeapBytes(c.popup) + (c.plain ? textHeapBytes(*c.plain) : 0);
}

// An entry of the drone index for each value of the object's drone lists: the node with the value
// as its key and the list of holders, with its one place.
std::size_t droneIndexBytes(const StoredObject& obj) {
    std::size_t n = 0;
    for (Key name : {"drone_ids"_k, "drone_macs"_k}) {
        const Value* v = obj.rec.find(name);
        const TextList* list = v ? std::get_if<TextList>(v) : nullptr;
        if (!list) continue;
        for (const std::string& value : *list)
            n += mapEntryBytes<std::string, std::vector<StoredObject*>>() + textHeapBytes(value) +
                 sizeof(StoredObject*);
    }
    return n;
}

}  // namespace

std::size_t valueHeapBytes(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return textHeapBytes(*s);
    if (const auto* l = std::get_if<TextList>(&v)) {
        std::size_t n = l->capacity() * sizeof(std::string);
        for (const std::string& s : *l) n += textHeapBytes(s);
        return n;
    }
    return 0;
}

std::size_t recordBytes(const Record& r) {
    std::size_t n = r.entries().capacity() * sizeof(Record::Entry);
    for (const auto& entry : r) n += valueHeapBytes(entry.second);
    return n;
}

std::size_t objectBytes(const StoredObject& obj) {
    // The object itself and its index entry: the node with a view of the key and the object's place.
    // Its pointer in the store's order is counted with the order's array.
    std::size_t n = sizeof(StoredObject) + mapEntryBytes<std::string_view, std::size_t>();
    n += textHeapBytes(obj.key);
    n += recordBytes(obj.rec);
    n += obj.views.capacity() * sizeof(StationView);
    for (const StationView& v : obj.views) n += v.own.heapBytes();
    if (obj.popups) {
        n += sizeof(PopupCaches);
        if (obj.popups->own) n += popupBytes(*obj.popups->own);
        n += obj.popups->views.capacity() * sizeof(decltype(obj.popups->views)::value_type);
        for (const auto& entry : obj.popups->views) n += popupBytes(entry.second);
    }
    // Made with its shared count beside it.
    if (obj.stats) n += sizeof(ObjectStatistics) + 2 * sizeof(long);
    if (obj.droneListed) n += droneIndexBytes(obj);
    return n;
}

std::size_t tableRowsBytes(const TableRows& rows) {
    std::size_t n = rows.keys.capacity() * sizeof(TableKey) + rows.texts.capacity() * sizeof(TableTexts);
    for (const TableTexts& t : rows.texts) {
        n += textHeapBytes(t.uniqueId) + textHeapBytes(t.icon) + textHeapBytes(t.lower);
        if (t.name) n += textHeapBytes(*t.name);
        if (t.squawk) n += textHeapBytes(*t.squawk);
        n += t.sources.capacity() * sizeof(std::string);
        for (const std::string& s : t.sources) n += textHeapBytes(s);
    }
    return n;
}

}  // namespace tarvelo
