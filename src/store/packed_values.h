#pragma once
// A few record values held in one block of bytes: what a station view keeps of its own. Twenty
// views of each object add up, and a record entry (a key and a 40-byte variant, plus the text on
// the heap) costs far more than the number it usually carries. Here a value takes a 3-byte head
// (key and kind) and the fewest bytes that give back the very same value: 4 for a whole number or
// for a coordinate that is a whole number of 1e-7 degree, 8 for any other number, 0 for a truth
// value, and the characters of a text. Decoding is exact, bit for bit (negative zero and NaN too).
//
// Entries keep the order they were set in; setting a key that is present replaces its value in
// place. The block keeps its size when entries go, so a view that takes and drops the same keys
// over and over allocates once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "parse/record.h"

namespace tarvelo {

class PackedValues {
  public:
    enum class Kind : std::uint8_t;  // how an entry's value is laid out

    bool empty() const { return used() == 0; }
    bool contains(Key key) const { return locate(key).has_value(); }
    std::optional<Value> find(Key key) const;
    // Whether the key is held with exactly this value (doubles compared bit for bit).
    bool holds(Key key, const Value& value) const;

    void set(Key key, const Value& value);
    // Appends a key that is not held; `reserve` first when appending several.
    void append(Key key, const Value& value);
    void erase(Key key);
    // Room for `bytes` more bytes of entries (see `packedSize`).
    void reserve(std::size_t bytes);

    // Calls fn(Key, Value) for each entry in order.
    template <typename Fn>
    void forEach(Fn&& fn) const {
        std::size_t at = 0;
        while (at < used()) {
            const Entry e = entryAt(at);
            fn(e.key, decode(e));
            at += e.size;
        }
    }

    // What an entry of this value takes.
    static std::size_t packedSize(const Value& value);
    // The block's bytes on the heap, its head included (for memory accounting).
    std::size_t heapBytes() const;

  private:
    struct Entry {
        Key key;
        Kind kind;
        std::size_t offset;  // of the entry's head
        std::size_t size;    // head included
    };

    bool large() const;  // the block's head is the 12-byte one
    std::uint32_t used() const;
    std::uint32_t capacity() const;
    void setUsed(std::size_t n);
    std::uint8_t* entries() const;
    Entry entryAt(std::size_t at) const;
    std::optional<Entry> locate(Key key) const;
    Value decode(const Entry& e) const;
    void write(std::size_t at, Key key, const Value& value);
    // Makes `size` bytes at `at` (an entry boundary or the end) into `size + grow` bytes.
    void resize(std::size_t at, std::size_t size, std::size_t grow);

    // [used bytes: 2][capacity: 2][entries...], or for a block beyond 64 KB
    // [0xFFFF: 2][0: 2][used bytes: 4][capacity: 4][entries...]; null while nothing was ever held.
    std::unique_ptr<std::uint8_t[]> block_;
};

// Same kind and same value; doubles the same bits (so -0.0 differs from 0.0, and a NaN equals
// itself): what a stored value must be to be answered in place of another.
bool sameValue(const Value& a, const Value& b);

}  // namespace tarvelo
