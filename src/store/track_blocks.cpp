#include "store/track_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "store/unaligned_bytes.h"

namespace tarvelo::trackblocks {

namespace {

// [length: 2][form: 1], then for the packed form: the first time, the span to the last time, the
// first latitude and longitude, which points carry an altitude and the first of them, one byte of
// prediction and code order for each of the four values, and the bits of the misses, value by value.
constexpr std::size_t kHead = 3;
enum Form : std::uint8_t { kRaw = 0, kPacked = 1 };
enum AltitudeForm : std::uint8_t { kNone = 0, kAll = 1, kSome = 2 };

// How a value is guessed from the ones before it.
enum Prediction : std::uint8_t {
    kSame = 0,       // the last value
    kSameStep = 1,   // the last value plus the last change
    kSameSpeed = 2,  // the last change stretched to the time that passed since
};

// A guess takes a step of at most this much, stretched at most 256 times: the misses stay within
// 64 bits however far apart two points are.
constexpr std::int64_t kLargestGuess = std::int64_t{1} << 34;
constexpr unsigned kLargestOrder = 60;

std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

std::int64_t unzigzag(std::uint64_t u) {
    return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

std::size_t putVarint(std::uint8_t* out, std::uint64_t v) {
    std::size_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(v);
    return n;
}

std::uint64_t getVarint(const std::uint8_t*& p) {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        const std::uint8_t b = *p++;
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// Bits written from the lowest of each byte up.
class BitWriter {
  public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    // At most 56 bits at a time.
    void put(std::uint64_t v, unsigned bits) {
        if (bits == 0) return;
        acc_ |= (v & ((std::uint64_t{1} << bits) - 1)) << n_;
        n_ += bits;
        while (n_ >= 8) {
            out_[pos_++] = static_cast<std::uint8_t>(acc_);
            acc_ >>= 8;
            n_ -= 8;
        }
    }
    void zeros(unsigned count) {
        for (; count > 48; count -= 48) put(0, 48);
        put(0, count);
    }
    // Flushes the last bits; returns the bytes written.
    std::size_t finish() {
        if (n_) out_[pos_++] = static_cast<std::uint8_t>(acc_);
        acc_ = 0;
        n_ = 0;
        return pos_;
    }

  private:
    std::uint8_t* out_;
    std::size_t pos_ = 0;
    std::uint64_t acc_ = 0;
    unsigned n_ = 0;
};

class BitReader {
  public:
    explicit BitReader(const std::uint8_t* in) : in_(in) {}
    // At most 56 bits at a time.
    std::uint64_t get(unsigned bits) {
        if (bits == 0) return 0;
        while (n_ < bits) {
            acc_ |= static_cast<std::uint64_t>(*in_++) << n_;
            n_ += 8;
        }
        const std::uint64_t v = acc_ & ((std::uint64_t{1} << bits) - 1);
        acc_ >>= bits;
        n_ -= bits;
        return v;
    }
    // The zeros before the next one bit, that bit taken too.
    unsigned zerosThenOne() {
        unsigned z = 0;
        for (;;) {
            if (n_ == 0) {
                acc_ = *in_++;
                n_ = 8;
            }
            if (acc_ == 0) {
                z += n_;
                n_ = 0;
                continue;
            }
            const auto t = static_cast<unsigned>(std::countr_zero(acc_));
            z += t;
            acc_ >>= t + 1;
            n_ -= t + 1;
            return z;
        }
    }

  private:
    const std::uint8_t* in_;
    std::uint64_t acc_ = 0;
    unsigned n_ = 0;
};

// Exp-Golomb code of order k: u + 2^k in binary, behind as many zeros as it has bits beyond k + 1.
// Here the zeros, a one, then the bits below the top one, lowest first.
unsigned codeBits(std::uint64_t u, unsigned k) {
    const auto width = static_cast<unsigned>(std::bit_width(u + (std::uint64_t{1} << k)));
    return 2 * width - k - 1;
}

void putCode(BitWriter& w, std::uint64_t u, unsigned k) {
    const std::uint64_t v = u + (std::uint64_t{1} << k);
    const auto width = static_cast<unsigned>(std::bit_width(v));
    w.zeros(width - k - 1);
    w.put(1, 1);
    const unsigned low = width - 1;
    if (low > 48) {
        w.put(v, 48);
        w.put(v >> 48, low - 48);
    } else {
        w.put(v, low);
    }
}

std::uint64_t getCode(BitReader& r, unsigned k) {
    const unsigned width = r.zerosThenOne() + k + 1;
    const unsigned low = width - 1;
    std::uint64_t v;
    if (low > 48) {
        v = r.get(48);
        v |= r.get(low - 48) << 48;
    } else {
        v = r.get(low);
    }
    v |= std::uint64_t{1} << low;
    return v - (std::uint64_t{1} << k);
}

// How much longer the time since the last point is than the time between the two before it, in
// 1/65,536: once per point for all values, so that guesses take no division. At most 256 times.
constexpr std::int64_t kUnstretched = 65536;
constexpr std::int64_t kMostStretch = 256 * kUnstretched;

void stretches(const std::int64_t* t, std::size_t n, std::int64_t* out) {
    for (std::size_t i = 2; i < n; ++i) {
        // Times rise strictly, so no interval is empty.
        const std::int64_t interval = t[i] - t[i - 1], before = t[i - 1] - t[i - 2];
        if (interval == before)
            out[i] = kUnstretched;
        else if (interval / 256 >= before)
            out[i] = kMostStretch;
        else if (interval < (std::int64_t{1} << 46))
            out[i] = (interval << 16) / before;
        else
            out[i] = static_cast<std::int64_t>((static_cast<__int128>(interval) << 16) / before);
    }
}

std::int64_t guess(const std::int64_t* x, const std::int64_t* stretch, std::size_t i, Prediction p) {
    if (i < 2 || p == kSame) return x[i - 1];
    const std::int64_t step = std::clamp(x[i - 1] - x[i - 2], -kLargestGuess, kLargestGuess);
    if (p == kSameStep) return x[i - 1] + step;
    return x[i - 1] + ((step * stretch[i]) >> 16);
}

struct Choice {
    Prediction prediction = kSame;
    unsigned order = 0;
    std::size_t bits = std::numeric_limits<std::size_t>::max();
    std::uint64_t misses[kBlockPoints];  // of the values from the second on, as written
};

// The order that takes the fewest bits for these misses, and those bits. A code of order k takes
// 2 * max(w, k + 1) - k - 1 bits for a miss of w bits, give or take the one that adding 2^k may
// carry: counted by width, every order is weighed at once.
std::pair<unsigned, std::size_t> bestOrder(const std::uint64_t* misses, std::size_t count) {
    std::uint8_t atWidth[65] = {};  // a block has fewer than 256 misses
    std::uint64_t all = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ++atWidth[std::bit_width(misses[i])];
        all |= misses[i];
    }
    const auto widest = static_cast<unsigned>(std::bit_width(all));
    // For each k: the misses of at most k + 1 bits take k + 1, the wider ones 2w - k - 1.
    std::size_t narrow = 0, wide = count, wideBits = 0;
    for (unsigned w = 0; w <= widest; ++w) wideBits += atWidth[w] * w;
    unsigned bestK = 0;
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (unsigned k = 0; k <= std::min(widest, kLargestOrder); ++k) {
        // Move the misses of k + 1 bits, and at k = 0 those of none, to the narrow side.
        for (unsigned w = k == 0 ? 0 : k + 1; w <= k + 1 && w <= widest; ++w) {
            narrow += atWidth[w];
            wide -= atWidth[w];
            wideBits -= atWidth[w] * w;
        }
        const std::size_t bits = narrow * (k + 1) + 2 * wideBits - wide * (k + 1);
        // Each miss's bits fall by one an order up to its width and rise by one beyond: the sum
        // falls, then rises, so the first rise ends the search.
        if (bits > fewest) break;
        if (bits < fewest) {
            fewest = bits;
            bestK = k;
        }
    }
    std::size_t exact = 0;
    for (std::size_t i = 0; i < count; ++i) exact += codeBits(misses[i], bestK);
    return {bestK, exact};
}

// The prediction and code order that take the fewest bits for values x[1..n).
void choose(const std::int64_t* x, const std::int64_t* stretch, std::size_t n, Prediction lastTried,
            Choice& best) {
    if (n < 2) {
        best.bits = 0;
        return;
    }
    std::uint64_t misses[kBlockPoints];
    for (int p = kSame; p <= lastTried; ++p) {
        const auto prediction = static_cast<Prediction>(p);
        for (std::size_t i = 1; i < n; ++i) misses[i] = zigzag(x[i] - guess(x, stretch, i, prediction));
        const auto [order, bits] = bestOrder(misses + 1, n - 1);
        if (bits < best.bits) {
            best.prediction = prediction;
            best.order = order;
            best.bits = bits;
            std::copy(misses + 1, misses + n, best.misses + 1);
        }
    }
}

void putMisses(BitWriter& w, std::size_t n, const Choice& c) {
    for (std::size_t i = 1; i < n; ++i) putCode(w, c.misses[i], c.order);
}

void getValues(BitReader& r, std::int64_t* x, const std::int64_t* stretch, std::size_t n,
               std::uint8_t param) {
    const auto prediction = static_cast<Prediction>(param >> 6);
    const unsigned order = param & 0x3F;
    for (std::size_t i = 1; i < n; ++i) x[i] = guess(x, stretch, i, prediction) + unzigzag(getCode(r, order));
}

std::uint8_t paramOf(const Choice& c) {
    return static_cast<std::uint8_t>((c.prediction << 6) | c.order);
}

std::size_t writeRaw(const RawPoint* points, std::uint8_t* out) {
    for (std::size_t i = 0; i < kBlockPoints; ++i) storeRaw(out + kHead + i * kRawPointBytes, points[i]);
    return kHead + kBlockPoints * kRawPointBytes;
}

}  // namespace

std::size_t encodeBlock(const RawPoint* points, std::uint8_t* out) {
    constexpr std::size_t n = kBlockPoints;
    std::int64_t t[n], lat[n], lon[n], alt[n], altT[n];
    std::size_t heights = 0;
    std::uint32_t present = 0;
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = points[i].ms;
        lat[i] = points[i].lat;
        lon[i] = points[i].lon;
        if (points[i].alt != kNoAltitude) {
            present |= std::uint32_t{1} << i;
            altT[heights] = t[i];
            alt[heights++] = points[i].alt;
        }
    }
    std::int64_t stretch[n], altStretch[n];
    stretches(t, n, stretch);
    stretches(altT, heights, altStretch);
    // The same speed guesses what the same step does while the points come at even intervals.
    bool even = true;
    for (std::size_t i = 2; i < n && even; ++i) even = stretch[i] == kUnstretched;
    const Prediction moving = even ? kSameStep : kSameSpeed;
    Choice time, latitude, longitude, altitude;
    choose(t, stretch, n, kSameStep, time);
    choose(lat, stretch, n, moving, latitude);
    choose(lon, stretch, n, moving, longitude);
    choose(alt, altStretch, heights, moving, altitude);

    // The head, values and misses are written into the block; a block that would come out larger
    // than the raw points is written raw.
    std::size_t size = kHead;
    size += putVarint(out + size, zigzag(t[0]));
    size += putVarint(out + size, static_cast<std::uint64_t>(t[n - 1] - t[0]));
    size += putVarint(out + size, zigzag(lat[0]));
    size += putVarint(out + size, zigzag(lon[0]));
    const AltitudeForm form = heights == 0 ? kNone : heights == n ? kAll : kSome;
    out[size++] = form;
    if (form == kSome) {
        storeUnaligned(out + size, present);
        size += 4;
    }
    if (heights) size += putVarint(out + size, zigzag(alt[0]));
    const std::size_t bits = time.bits + latitude.bits + longitude.bits + altitude.bits;
    if (size + 4 + (bits + 7) / 8 >= kMaxBlockBytes) {
        const std::size_t raw = writeRaw(points, out);
        storeUnaligned(out, static_cast<std::uint16_t>(raw));
        out[2] = kRaw;
        return raw;
    }
    out[size++] = paramOf(time);
    out[size++] = paramOf(latitude);
    out[size++] = paramOf(longitude);
    out[size++] = paramOf(altitude);
    BitWriter w(out + size);
    putMisses(w, n, time);
    putMisses(w, n, latitude);
    putMisses(w, n, longitude);
    putMisses(w, heights, altitude);
    size += w.finish();
    storeUnaligned(out, static_cast<std::uint16_t>(size));
    out[2] = kPacked;
    return size;
}

std::size_t blockBytes(const std::uint8_t* block) {
    return loadUnaligned<std::uint16_t>(block);
}

std::int64_t blockLastMs(const std::uint8_t* block) {
    if (block[2] == kRaw) return loadRaw(block + kHead + (kBlockPoints - 1) * kRawPointBytes).ms;
    const std::uint8_t* p = block + kHead;
    const std::int64_t first = unzigzag(getVarint(p));
    return first + static_cast<std::int64_t>(getVarint(p));
}

void decodeBlock(const std::uint8_t* block, RawPoint* out) {
    constexpr std::size_t n = kBlockPoints;
    if (block[2] == kRaw) {
        for (std::size_t i = 0; i < n; ++i) out[i] = loadRaw(block + kHead + i * kRawPointBytes);
        return;
    }
    const std::uint8_t* p = block + kHead;
    std::int64_t t[n], lat[n], lon[n], alt[n], altT[n];
    t[0] = unzigzag(getVarint(p));
    getVarint(p);  // the span, for blockLastMs
    lat[0] = unzigzag(getVarint(p));
    lon[0] = unzigzag(getVarint(p));
    const auto form = static_cast<AltitudeForm>(*p++);
    std::uint32_t present = form == kAll ? ~std::uint32_t{0} : 0;
    if (form == kSome) {
        present = loadUnaligned<std::uint32_t>(p);
        p += 4;
    }
    const auto heights = static_cast<std::size_t>(std::popcount(present));
    if (heights) alt[0] = unzigzag(getVarint(p));
    const std::uint8_t* params = p;
    BitReader r(p + 4);
    getValues(r, t, nullptr, n, params[0]);  // times are guessed from their own steps alone
    std::int64_t stretch[n];
    stretches(t, n, stretch);
    getValues(r, lat, stretch, n, params[1]);
    getValues(r, lon, stretch, n, params[2]);
    std::size_t h = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (present >> i & 1) altT[h++] = t[i];
    stretches(altT, heights, stretch);
    getValues(r, alt, stretch, heights, params[3]);
    h = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool has = present >> i & 1;
        out[i] = RawPoint{t[i], static_cast<std::int32_t>(lat[i]), static_cast<std::int32_t>(lon[i]),
                          has ? static_cast<std::int32_t>(alt[h++]) : kNoAltitude};
    }
}

}  // namespace tarvelo::trackblocks
