/*
 * Packs values into one byte block and reads them back bit for bit. A block is a head with the
 * used and reserved byte counts, then entries laid end to end, each a 16-bit key id, a kind byte
 * and a payload whose size follows from the kind. packingOf picks the encoding for both sizing and
 * writing; reading walks the entries from the start, since nothing indexes them. Changes go
 * through resize, which moves the tail and calls reserve for a bigger block when needed, and write
 * then fills the gap. Positions are kept as offsets from the first entry, so they outlast a new
 * block.
 */
#include "store/packed_values.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "store/unaligned_bytes.h"

namespace tarvelo {

// The number of a kind is the third byte of each entry. A new kind needs a case in packingOf,
// entryAt, decode and write alike, because a wrong size in entryAt would put every later entry out
// of step.
enum class PackedValues::Kind : std::uint8_t {
    Null,
    False,
    True,
    Int32,  // a whole number of 32 bits
    Int64,
    WholeDouble,  // a double that is a whole number of 32 bits
    Degrees,      // a double that is a whole number of 1e-7 (a coordinate of up to 7 decimals)
    Double,
    Text,  // 4-byte length, then the characters
    List,  // 4-byte count, then each text as above
};

namespace {

// A block's head holds its used bytes and capacity: two 16-bit counts for a block of up to
// kSmallLimit bytes (every view's block in practice: each byte of head counts twenty times an
// object), else the mark kLargeMark, two bytes of padding and two 32-bit counts.
constexpr std::size_t kSmallHead = 4;
constexpr std::size_t kLargeHead = 12;
constexpr std::uint16_t kLargeMark = 0xFFFF;
// One below the mark, so the used count of a small block can't be read as kLargeMark.
constexpr std::size_t kSmallLimit = kLargeMark - 1;
constexpr std::size_t kEntryHead = 3;  // key and kind
constexpr double kDegreeScale = 1e7;

// A plain == would take -0.0 for 0.0 and a NaN for unequal to itself, and either would break the
// exact round trip.
bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool fitsInt32(std::int64_t i) {
    return i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max();
}

// The 32-bit whole number a double is, when it gives the same bits back.
std::optional<std::int32_t> wholeOf(double d) {
    // The range is tested before the cast, because converting a double outside the target's range
    // is undefined.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::nullopt;  // NaN too
    const auto i = static_cast<std::int32_t>(d);
    if (!sameBits(static_cast<double>(i), d)) return std::nullopt;  // a fraction, or -0.0
    return i;
}

// Divides by 1e7, which a double holds exactly, rather than multiplying by 1e-7, which it can't;
// so the result is the double nearest to the decimal figure.
double fromDegrees(std::int32_t q) {
    return static_cast<double>(q) / kDegreeScale;
}

// The whole number of 1e-7 a double is, when dividing it back gives the same bits: what a
// decimal text of up to 7 decimals parses to.
std::optional<std::int32_t> degreesOf(double d) {
    // The product may land a hair beside the whole number, hence the rounding; the comparison
    // below then turns down what was not one. 52.1234567 gives 521234567 and is kept in 4 bytes,
    // while a figure with more decimals fails the way back. The 32 bits reach to about 214.7
    // either way, enough for any longitude.
    const double scaled = std::round(d * kDegreeScale);
    if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0)) return std::nullopt;
    const auto q = static_cast<std::int32_t>(scaled);
    if (!sameBits(fromDegrees(q), d)) return std::nullopt;
    return q;
}

using Kind = PackedValues::Kind;

// The payload size leaves out the kEntryHead bytes before it.
struct Packing {
    Kind kind;
    std::size_t payload;
};

// Kind and payload size of a value; the one place that chooses an encoding.
Packing packingOf(const Value& v) {
    switch (v.index()) {
        case 0:
            return {Kind::Null, 0};
        case 1:
            return {Kind::Text, 4 + std::get<std::string>(v).size()};
        case 2: {
            const std::int64_t i = std::get<std::int64_t>(v);
            return fitsInt32(i) ? Packing{Kind::Int32, 4} : Packing{Kind::Int64, 8};
        }
        case 3: {
            const double d = std::get<double>(v);
            // Tested before degrees: 5.0 would pass both tests, but only this one takes whole
            // numbers beyond 214, such as an altitude of 35000.0.
            if (wholeOf(d)) return {Kind::WholeDouble, 4};
            if (degreesOf(d)) return {Kind::Degrees, 4};
            return {Kind::Double, 8};
        }
        case 4:
            return {std::get<bool>(v) ? Kind::True : Kind::False, 0};
        default: {
            // The count, then a length and the characters for each text: "ab" and "c" make 4 + 6 +
            // 5 = 15 bytes.
            std::size_t n = 4;
            for (const auto& s : std::get<TextList>(v)) n += 4 + s.size();
            return {Kind::List, n};
        }
    }
}

}  // namespace

std::size_t PackedValues::packedSize(const Value& value) {
    return kEntryHead + packingOf(value).payload;
}

// Reads the block, so there must be one; used and capacity test for null before they ask.
bool PackedValues::large() const {
    return loadUnaligned<std::uint16_t>(block_.get()) == kLargeMark;
}

std::uint32_t PackedValues::used() const {
    if (!block_) return 0;
    return large() ? loadUnaligned<std::uint32_t>(block_.get() + 4)
                   : loadUnaligned<std::uint16_t>(block_.get());
}

// Counts the reserved bytes and not the used ones, so the figure stays the same when entries are
// erased.
std::size_t PackedValues::heapBytes() const {
    if (!block_) return 0;
    return (large() ? kLargeHead : kSmallHead) + capacity();
}

std::uint32_t PackedValues::capacity() const {
    if (!block_) return 0;
    return large() ? loadUnaligned<std::uint32_t>(block_.get() + 8)
                   : loadUnaligned<std::uint16_t>(block_.get() + 2);
}

// The head keeps the form reserve gave it. The new count must not exceed the capacity, which is
// also what keeps it within 16 bits in a small block.
void PackedValues::setUsed(std::size_t n) {
    if (large())
        storeUnaligned<std::uint32_t>(block_.get() + 4, static_cast<std::uint32_t>(n));
    else
        storeUnaligned<std::uint16_t>(block_.get(), static_cast<std::uint16_t>(n));
}

// The pointer is good only until reserve puts another block in place; take it again after any call
// that may grow.
std::uint8_t* PackedValues::entries() const {
    return block_.get() + (large() ? kLargeHead : kSmallHead);
}

// The offset must be the start of an entry below used(): nothing here checks it, and any other
// place would read payload bytes as a key and a kind.
PackedValues::Entry PackedValues::entryAt(std::size_t at) const {
    const std::uint8_t* p = entries() + at;
    const Key key = Key::fromId(loadUnaligned<std::uint16_t>(p));
    const auto kind = static_cast<Kind>(p[2]);
    const std::uint8_t* payload = p + kEntryHead;
    std::size_t size = kEntryHead;
    switch (kind) {
        case Kind::Null:
        case Kind::False:
        case Kind::True:
            break;
        case Kind::Int32:
        case Kind::WholeDouble:
        case Kind::Degrees:
            size += 4;
            break;
        case Kind::Int64:
        case Kind::Double:
            size += 8;
            break;
        case Kind::Text:
            size += 4 + loadUnaligned<std::uint32_t>(payload);
            break;
        case Kind::List: {
            const std::uint32_t count = loadUnaligned<std::uint32_t>(payload);
            std::size_t n = 4;
            // The size of a list isn't stored, so it is found by stepping from one length to the
            // next.
            for (std::uint32_t i = 0; i < count; ++i) n += 4 + loadUnaligned<std::uint32_t>(payload + n);
            size += n;
            break;
        }
    }
    return Entry{key, kind, at, size};
}

// A scan from the first entry, its cost growing with the number of entries. It ends at the used
// count, as the bytes after that are left over or were never set.
std::optional<PackedValues::Entry> PackedValues::locate(Key key) const {
    const std::size_t n = used();
    std::size_t at = 0;
    while (at < n) {
        const std::uint8_t* p = entries() + at;
        const Entry e = entryAt(at);
        if (loadUnaligned<std::uint16_t>(p) == key.id()) return e;
        at += e.size;
    }
    return std::nullopt;
}

Value PackedValues::decode(const Entry& e) const {
    const std::uint8_t* p = entries() + e.offset + kEntryHead;
    switch (e.kind) {
        case Kind::Null:
            return Value{};
        case Kind::False:
            return Value{false};
        case Kind::True:
            return Value{true};
        case Kind::Int32:
            return Value{std::int64_t{loadUnaligned<std::int32_t>(p)}};
        case Kind::Int64:
            return Value{loadUnaligned<std::int64_t>(p)};
        case Kind::WholeDouble:
            return Value{static_cast<double>(loadUnaligned<std::int32_t>(p))};
        case Kind::Degrees:
            return Value{fromDegrees(loadUnaligned<std::int32_t>(p))};
        case Kind::Double:
            return Value{loadUnaligned<double>(p)};
        case Kind::Text:
            return Value{std::string(reinterpret_cast<const char*>(p + 4), loadUnaligned<std::uint32_t>(p))};
        case Kind::List: {
            TextList list(loadUnaligned<std::uint32_t>(p));
            std::size_t at = 4;
            for (auto& s : list) {
                const std::uint32_t len = loadUnaligned<std::uint32_t>(p + at);
                s.assign(reinterpret_cast<const char*>(p + at + 4), len);
                at += 4 + len;
            }
            return Value{std::move(list)};
        }
    }
    return Value{};
}

std::optional<Value> PackedValues::find(Key key) const {
    const std::optional<Entry> e = locate(key);
    if (!e) return std::nullopt;
    return decode(*e);
}

// Compares the decoded value, so the type counts as well: a held 5.0 is not the whole number 5.
bool PackedValues::holds(Key key, const Value& value) const {
    const std::optional<Entry> e = locate(key);
    return e && sameValue(decode(*e), value);
}

// Neither makes room nor changes the used count: the caller must have opened exactly
// packedSize(value) bytes at this offset, or the next entry is overwritten or a gap is left.
void PackedValues::write(std::size_t at, Key key, const Value& value) {
    const Packing packing = packingOf(value);
    std::uint8_t* p = entries() + at;
    storeUnaligned<std::uint16_t>(p, key.id());
    p[2] = static_cast<std::uint8_t>(packing.kind);
    p += kEntryHead;
    switch (packing.kind) {
        case Kind::Null:
        case Kind::False:
        case Kind::True:
            break;
        case Kind::Int32:
            storeUnaligned<std::int32_t>(p, static_cast<std::int32_t>(std::get<std::int64_t>(value)));
            break;
        case Kind::Int64:
            storeUnaligned<std::int64_t>(p, std::get<std::int64_t>(value));
            break;
        case Kind::WholeDouble:
            // Holds a number here, since packingOf chose this kind by the same test; the same goes
            // for degreesOf below.
            storeUnaligned<std::int32_t>(p, *wholeOf(std::get<double>(value)));
            break;
        case Kind::Degrees:
            storeUnaligned<std::int32_t>(p, *degreesOf(std::get<double>(value)));
            break;
        case Kind::Double:
            storeUnaligned<double>(p, std::get<double>(value));
            break;
        case Kind::Text: {
            const std::string& s = std::get<std::string>(value);
            storeUnaligned<std::uint32_t>(p, static_cast<std::uint32_t>(s.size()));
            if (!s.empty()) std::memcpy(p + 4, s.data(), s.size());
            break;
        }
        case Kind::List: {
            const TextList& list = std::get<TextList>(value);
            storeUnaligned<std::uint32_t>(p, static_cast<std::uint32_t>(list.size()));
            std::size_t off = 4;
            for (const auto& s : list) {
                storeUnaligned<std::uint32_t>(p + off, static_cast<std::uint32_t>(s.size()));
                if (!s.empty()) std::memcpy(p + off + 4, s.data(), s.size());
                off += 4 + s.size();
            }
            break;
        }
    }
}

// Grows to exactly what is asked, with no slack, so several appends without a reserve before them
// may each allocate and copy.
void PackedValues::reserve(std::size_t bytes) {
    const std::size_t want = used() + bytes;
    if (want <= capacity()) return;
    // The wanted capacity decides the form of the head, so a small block that outgrows kSmallLimit
    // turns into a large one here, its entries copied behind the longer head.
    const bool small = want <= kSmallLimit;
    const std::size_t head = small ? kSmallHead : kLargeHead;
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(head + want);
    const std::uint32_t n = used();
    if (n) std::memcpy(grown.get() + head, entries(), n);
    if (small) {
        storeUnaligned<std::uint16_t>(grown.get(), static_cast<std::uint16_t>(n));
        storeUnaligned<std::uint16_t>(grown.get() + 2, static_cast<std::uint16_t>(want));
    } else {
        storeUnaligned<std::uint16_t>(grown.get(), kLargeMark);
        storeUnaligned<std::uint16_t>(grown.get() + 2, 0);
        storeUnaligned<std::uint32_t>(grown.get() + 4, n);
        storeUnaligned<std::uint32_t>(grown.get() + 8, static_cast<std::uint32_t>(want));
    }
    block_ = std::move(grown);
}

void PackedValues::resize(std::size_t at, std::size_t size, std::size_t grow) {
    const std::size_t n = used();
    const std::size_t newUsed = n - size + grow;
    // Must come before the base pointer is taken, as it may replace the block.
    if (newUsed > capacity()) reserve(newUsed - n);
    if (!block_) return;  // nothing held, nothing to make
    std::uint8_t* base = entries();
    // The ranges may overlap, hence memmove. With 20 bytes used, an entry of 7 at offset 7 growing
    // to 11 moves the last 6 bytes from 14 to 18 and leaves 24 used.
    std::memmove(base + at + grow, base + at + size, n - at - size);
    setUsed(newUsed);
}

void PackedValues::set(Key key, const Value& value) {
    const std::optional<Entry> e = locate(key);
    if (!e) {
        append(key, value);
        return;
    }
    const std::size_t size = packedSize(value);
    // A value of the same size is overwritten where it stands, with nothing moved. Otherwise the
    // offset still holds after the resize, even in a new block.
    if (size != e->size) resize(e->offset, e->size, size);
    write(e->offset, key, value);
}

// Does not look for the key: were it held already, locate would go on finding the earlier entry
// and the new one would be dead weight.
void PackedValues::append(Key key, const Value& value) {
    const std::size_t at = used();
    resize(at, 0, packedSize(value));
    write(at, key, value);
}

void PackedValues::erase(Key key) {
    if (const std::optional<Entry> e = locate(key)) resize(e->offset, e->size, 0);
}

bool sameValue(const Value& a, const Value& b) {
    // A whole number and a double differ even when they are numerically equal.
    if (a.index() != b.index()) return false;
    if (const double* d = std::get_if<double>(&a)) return sameBits(*d, *std::get_if<double>(&b));
    if (const std::int64_t* i = std::get_if<std::int64_t>(&a)) return *i == *std::get_if<std::int64_t>(&b);
    return a == b;
}

}  // namespace tarvelo
