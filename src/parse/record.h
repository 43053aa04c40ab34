#pragma once
// The traffic record: what a decoder makes of one frame and what the store merges into its objects.
// A flat, insertion-ordered map; records are small (a few dozen keys), so a vector with a linear
// look-up beats any hashed map here and keeps the order in which keys first appeared. Keys are
// interned names (record_key.h): a look-up compares small integers. Beside its values a record
// carries the traffic system of the decoder that made it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "parse/record_key.h"
#include "parse/traffic_system.h"

namespace tarvelo {

using TextList = std::vector<std::string>;

// Null means "the frame did not carry it"; the store never lets a null overwrite a known value.
using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, TextList>;

inline bool isNull(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

// How a value is shown in popups and traffic-log messages ("True", "None", 1500.0, 1e-05, ...).
std::string displayText(const Value& v);
// Shortest round-trip text of a double in the same form ("nan", "inf", "-inf", "1.0", "1.5e+16").
std::string displayDouble(double d);

class Record {
  public:
    using Entry = std::pair<Key, Value>;

    Record() = default;
    Record(std::initializer_list<Entry> entries) {
        for (const auto& e : entries) set(e.first, e.second);
    }
    Record(TrafficSystem system, std::initializer_list<Entry> entries) : Record(entries) { system_ = system; }

    // ADS-B unless the decoder says otherwise: what no other decoder claims is shown as an aircraft.
    TrafficSystem system() const { return system_; }
    void setSystem(TrafficSystem system) { system_ = system; }

    const Value* find(Key key) const {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    Value* find(Key key) {
        for (auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    bool contains(Key key) const { return find(key) != nullptr; }
    // The value, or null when absent: for messages that show every field, present or not.
    const Value& valueOrNull(Key key) const {
        static const Value kNull;
        const Value* v = find(key);
        return v ? *v : kNull;
    }

    // Inserts at the end, or replaces in place so a key keeps its first position.
    void set(Key key, Value v) {
        if (Value* cur = find(key)) {
            *cur = std::move(v);
            return;
        }
        entries_.emplace_back(key, std::move(v));
    }
    // Appends without looking for the key first: for decoders, which fill a fresh record and
    // set each of its keys once. The value is built in place.
    template <typename T>
    void append(Key key, T&& v) {
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<T>(v)));
    }
    bool erase(Key key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->first == key) {
                entries_.erase(it);
                return true;
            }
        return false;
    }

    // Typed reads: nullptr / nullopt when absent or of another kind.
    const std::string* text(Key key) const {
        const Value* v = find(key);
        return v ? std::get_if<std::string>(v) : nullptr;
    }
    // Whole or floating-point number as a double.
    std::optional<double> number(Key key) const {
        const Value* v = find(key);
        if (!v) return std::nullopt;
        if (auto* d = std::get_if<double>(v)) return *d;
        if (auto* i = std::get_if<std::int64_t>(v)) return static_cast<double>(*i);
        return std::nullopt;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    bool operator==(const Record& other) const = default;

  private:
    std::vector<Entry> entries_;
    TrafficSystem system_ = TrafficSystem::Adsb;
};

}  // namespace tarvelo
