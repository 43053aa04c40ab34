/*
 * Turns a saved state into the bytes of a file and back, and keeps that file with one predecessor
 * on disk. Writer and Reader are mirror images: payloadOf puts down fields with no names or
 * offsets, so stateOf must read them in the very same order. encodeState compresses that payload
 * and sets a header with version, size and checksum before it; decodeState checks these before it
 * parses anything. Inside the parser damage travels as a Damaged exception, which decodeState
 * turns into a reason. StateFile writes to a temporary file and renames it into place, and on
 * loading falls back to the previous file.
 */
#include "store/state_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "support/errors.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "TVST";
// Magic, version, payload size before compression, and checksum of the compressed bytes;
// decodeState reads them at offsets 0, 4, 8 and 16.
constexpr std::size_t kHeaderBytes = 4 + 4 + 8 + 4;
// Far beyond the store's budget: a length above it is damage, not a state.
constexpr std::uint64_t kMaxPayload = 4ull << 30;
constexpr std::size_t kMaxKeyName = 128;
constexpr std::size_t kMaxText = 1 << 20;

class Writer {
  public:
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    // Seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
    // 0x02, and anything below 128 takes one byte.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            u8(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        u8(static_cast<std::uint8_t>(v));
    }
    // Copies the bits as they are, so every double comes back the same, NaN included.
    void f64(double d) {
        char b[8];
        std::memcpy(b, &d, 8);
        out_.append(b, 8);
    }
    void text(std::string_view s) {
        varint(s.size());
        out_.append(s);
    }
    void value(const Value& v) {
        // The index in the variant is the tag in the file, so the order of Value's alternatives is
        // part of the format and must agree with the cases in Reader::value. A null is the tag
        // alone.
        u8(static_cast<std::uint8_t>(v.index()));
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::string>) text(x);
                // Goes through the unsigned type without zigzag, so a negative number comes back
                // right but takes ten bytes.
                if constexpr (std::is_same_v<T, std::int64_t>) varint(static_cast<std::uint64_t>(x));
                if constexpr (std::is_same_v<T, double>) f64(x);
                if constexpr (std::is_same_v<T, bool>) u8(x ? 1 : 0);
                if constexpr (std::is_same_v<T, TextList>) {
                    varint(x.size());
                    for (const auto& s : x) text(s);
                }
            },
            v);
    }
    void record(const Record& r) {
        u8(static_cast<std::uint8_t>(r.system()));
        varint(r.size());
        for (const auto& [k, v] : r) {
            // Keys are written by name, not by id, so the file does not depend on how ids are
            // given out.
            text(k.name());
            value(v);
        }
    }
    std::string& bytes() { return out_; }

  private:
    std::string out_;
};

// Thrown by Reader and the functions using it, and caught in decodeState, which puts the reason
// into its message.
struct Damaged {
    std::string why;
};

// Reads from a view it does not own, so the payload must outlive it. Each read checks what is left
// before it moves on, and at_ never passes the end.
class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}
    std::uint8_t u8() {
        need(1);
        return static_cast<std::uint8_t>(in_[at_++]);
    }
    std::uint64_t varint() {
        std::uint64_t v = 0;
        // Ten bytes at most, the last at shift 63; a number that still continues after that is
        // damage.
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t b = u8();
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        throw Damaged{"a number runs on"};
    }
    // A count of items, each at least `least` bytes: more than the bytes left can hold is damage.
    std::size_t count(std::size_t least = 1) {
        const std::uint64_t n = varint();
        // Divides what is left rather than multiplying the count, which could overflow. With 100
        // bytes left and items of at least 12, a count above 8 is refused before anyone allocates
        // for it.
        if (n > (in_.size() - at_) / least) throw Damaged{"a count beyond the file"};
        return static_cast<std::size_t>(n);
    }
    double f64() {
        need(8);
        double d;
        std::memcpy(&d, in_.data() + at_, 8);
        at_ += 8;
        return d;
    }
    std::string text(std::size_t max = kMaxText) {
        // The count is in bytes, so passing its check also means that the whole text is there.
        const std::size_t n = count();
        if (n > max) throw Damaged{"a text too long"};
        std::string s(in_.substr(at_, n));
        at_ += n;
        return s;
    }
    Value value() {
        switch (u8()) {
            case 0:
                return Value{};
            case 1:
                return Value{text()};
            case 2:
                return Value{static_cast<std::int64_t>(varint())};
            case 3:
                return Value{f64()};
            case 4:
                return Value{u8() != 0};
            case 5: {
                TextList l(count());
                for (auto& s : l) s = text();
                return Value{std::move(l)};
            }
            default:
                throw Damaged{"a value of no known kind"};
        }
    }
    Record record() {
        Record r;
        const std::uint8_t system = u8();
        // Takes Operator for the highest system; the check comes before the cast so that no
        // unknown number becomes a system.
        if (system > static_cast<std::uint8_t>(TrafficSystem::Operator))
            throw Damaged{"a record of no known system"};
        r.setSystem(static_cast<TrafficSystem>(system));
        // Even the shortest value takes more than two bytes (name length, name, tag), so this
        // bound refuses no sound record.
        const std::size_t n = count(2);
        if (n > 512) throw Damaged{"a record with too many values"};
        r.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::string name = text(kMaxKeyName);
            if (name.empty()) throw Damaged{"a value without a name"};
            r.set(Key(name), value());
        }
        return r;
    }
    bool atEnd() const { return at_ == in_.size(); }

  private:
    void need(std::size_t n) const {
        // Subtracts on the side that can't wrap, as at_ is never beyond the size.
        if (in_.size() - at_ < n) throw Damaged{"cut short"};
    }
    std::string_view in_;
    std::size_t at_ = 0;
};

void putLe(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The caller must know that the bytes are there; decodeState checks the header's length first.
std::uint64_t getLe(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// Track points as steps from the point before: most figures are whole numbers of a small unit
// (milliseconds, 1e-7 degrees, centimetres), and a step of one takes a byte or two where a double
// takes eight. A figure that the unit cannot give back exactly is written whole, so nothing is
// rounded.
struct PointUnits {
    double time = 1e3, degrees = 1e7, metres = 1e2;
};

std::optional<std::int64_t> inUnits(double v, double perUnit) {
    // Up to 9e15, below 2 to the 53rd, a double holds every whole number exactly, so the test by
    // division below can be relied on. NaN and the infinities are left to be written whole.
    if (!std::isfinite(v) || std::fabs(v * perUnit) > 9e15) return std::nullopt;
    const auto q = static_cast<std::int64_t>(std::llround(v * perUnit));
    if (static_cast<double>(q) / perUnit != v) return std::nullopt;
    return q;
}

// Folds the sign into the lowest bit so that small steps either way stay short: 0, -1, 1, -2
// become 0, 1, 2, 3.
std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Each point is a flag byte, then time, latitude, longitude and, if there is one, altitude.
// Latitudes 52.1234567 and 52.1234667 are 521234567 and 521234667 units: the first takes five
// bytes as a step from zero, the second is a step of 100, zigzag 200, in two.
void writeTrack(Writer& w, const std::vector<SavedPoint>& track) {
    const PointUnits u;
    w.varint(track.size());
    std::int64_t last[4] = {0, 0, 0, 0};
    for (const SavedPoint& p : track) {
        const double figures[4] = {p.time, p.lat, p.lon, p.altitude.value_or(0.0)};
        const double units[4] = {u.time, u.degrees, u.degrees, u.metres};
        // Bit 0 says that there is an altitude; bits 1 to 4 mark time, latitude, longitude and
        // altitude as written whole.
        std::uint8_t flags = p.altitude ? 1 : 0;
        std::optional<std::int64_t> q[4];
        for (int i = 0; i < 4; ++i) {
            q[i] = inUnits(figures[i], units[i]);
            if (!q[i]) flags |= static_cast<std::uint8_t>(2 << i);  // written whole
        }
        w.u8(flags);
        for (int i = 0; i < 4; ++i) {
            if (i == 3 && !p.altitude) continue;
            if (q[i]) {
                w.varint(zigzag(*q[i] - last[i]));
                // Moves on only for figures written as steps. One written whole leaves it alone,
                // and readTrack does the same, so the next step starts from the same number on
                // both sides.
                last[i] = *q[i];
            } else {
                w.f64(figures[i]);
            }
        }
    }
}

std::vector<SavedPoint> readTrack(Reader& r) {
    const PointUnits u;
    std::vector<SavedPoint> track(r.count(2));
    std::int64_t last[4] = {0, 0, 0, 0};
    const double units[4] = {u.time, u.degrees, u.degrees, u.metres};
    for (SavedPoint& p : track) {
        const std::uint8_t flags = r.u8();
        // Five flag bits are in use, so 31 is the highest valid byte.
        if (flags > 31) throw Damaged{"a track point of no known form"};
        double figures[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            // Without an altitude nothing was written for it; reading on would take the next
            // point's flags for a figure.
            if (i == 3 && !(flags & 1)) continue;
            if (flags & (2 << i)) {
                figures[i] = r.f64();
            } else {
                // Wrapping, not overflowing, on steps that make no sense.
                last[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(last[i]) +
                                                    static_cast<std::uint64_t>(unzigzag(r.varint())));
                figures[i] = static_cast<double>(last[i]) / units[i];
            }
        }
        p.time = figures[0];
        p.lat = figures[1];
        p.lon = figures[2];
        if (flags & 1) p.altitude = figures[3];
    }
    return track;
}

// The order of the fields here is the format. A change needs the same change in stateOf and a new
// kStateVersion, since nothing in the payload tells an older layout from this one.
std::string payloadOf(const SavedState& s) {
    Writer w;
    w.f64(s.savedAt);
    w.varint(s.objects.size());
    for (const SavedObject& o : s.objects) {
        w.text(o.key);
        w.f64(o.heard);
        w.record(o.record);
        writeTrack(w, o.track);
        w.varint(o.views.size());
        for (const SavedView& v : o.views) {
            w.text(v.station);
            w.f64(v.heard);
            w.record(v.record);
        }
    }
    w.varint(s.coverage.size());
    for (const SavedCoverage& c : s.coverage) {
        w.text(c.station);
        w.text(c.coverage.serialized());
    }
    return std::move(w.bytes());
}

SavedState stateOf(std::string_view payload) {
    Reader r(payload);
    SavedState s;
    s.savedAt = r.f64();
    // The least an object can take: key length, eight bytes of time, and the counts of an empty
    // record, track and view list come to no less than 12. A view likewise needs 11.
    s.objects.resize(r.count(12));
    for (SavedObject& o : s.objects) {
        o.key = r.text();
        o.heard = r.f64();
        o.record = r.record();
        o.track = readTrack(r);
        o.views.resize(r.count(11));
        for (SavedView& v : o.views) {
            v.station = r.text();
            v.heard = r.f64();
            v.record = r.record();
        }
    }
    const std::size_t stations = r.count(2);
    for (std::size_t i = 0; i < stations; ++i) {
        std::string station = r.text();
        auto coverage = StationCoverage::fromSerialized(r.text());
        if (!coverage) throw Damaged{"a coverage out of range"};
        s.coverage.push_back({std::move(station), std::move(*coverage)});
    }
    // Bytes left over mean that reading and writing fell out of step somewhere, so the state is
    // refused even though every field could be read.
    if (!r.atEnd()) throw Damaged{"bytes after the state"};
    return s;
}

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes, flushes to the disk and closes; false with errno set when any of it fails.
bool writeDurably(const fs::path& p, std::string_view bytes) {
    // Readable and writable by the owner only, and emptied if an earlier attempt left one behind.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        // A signal that interrupts the write is no failure; the same part is tried again. A short
        // write just moves the position on.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Kept aside because close may change errno, from which save takes its message. A
            // write of nothing sets no errno, so it is reported as a full disk.
            const int e = n < 0 ? errno : ENOSPC;
            ::close(fd);
            errno = e;
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    return ::close(fd) == 0;
}

// A rename is an entry in the folder, so the folder must be flushed too before the new name is
// sure to survive a power cut. A failure is passed over: the state itself is already on the disk.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string encodeState(const SavedState& state) {
    const std::string payload = payloadOf(state);
    // The worst size the compression can reach; afterwards it holds the real one, to which the
    // buffer is cut.
    uLongf size = compressBound(static_cast<uLong>(payload.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                  reinterpret_cast<const Bytef*>(payload.data()), static_cast<uLong>(payload.size()),
                  1) != Z_OK)
        throw Error("the state could not be compressed");
    packed.resize(size);
    std::string out(kMagic);
    putLe(out, kStateVersion, 4);
    putLe(out, payload.size(), 8);
    // Taken over the compressed bytes, so decodeState can find damage before it uncompresses
    // anything.
    putLe(out, crc32(0, reinterpret_cast<const Bytef*>(packed.data()), static_cast<uInt>(packed.size())), 4);
    return out + packed;
}

std::optional<SavedState> decodeState(std::string_view bytes, std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<SavedState> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (bytes.size() < kHeaderBytes || bytes.substr(0, 4) != kMagic) return fail("not a state file");
    const auto version = static_cast<std::uint32_t>(getLe(bytes, 4, 4));
    // Looked at before the checksum, so a file of another version is reported as that and not as
    // damaged.
    if (version != kStateVersion)
        return fail(fmt::format("a state file of version {}, not {}", version, kStateVersion));
    const std::uint64_t size = getLe(bytes, 8, 8);
    const auto crc = static_cast<std::uint32_t>(getLe(bytes, 16, 4));
    const std::string_view packed = bytes.substr(kHeaderBytes);
    // The size comes from the header, which the checksum does not cover, so it is bounded before a
    // buffer of that size is made.
    if (size > kMaxPayload) return fail("damaged: a size beyond any state");
    if (crc32(0, reinterpret_cast<const Bytef*>(packed.data()), static_cast<uInt>(packed.size())) != crc)
        return fail("damaged: its checksum does not match (cut short or changed)");
    std::string payload(size, '\0');
    uLongf got = static_cast<uLongf>(size);
    if (uncompress(reinterpret_cast<Bytef*>(payload.data()), &got,
                   reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        got != size)
        return fail("damaged: it does not uncompress");
    try {
        return stateOf(payload);
    } catch (const Damaged& d) {
        return fail("damaged: " + d.why);
    }
}

StateFile::StateFile(fs::path folder)
    : folder_(std::move(folder)),
      path_(folder_ / "state.bin"),
      previous_(folder_ / "state.bin.previous"),
      temporary_(folder_ / "state.bin.new") {}

void StateFile::save(const SavedState& state) {
    std::error_code ec;
    // An error is not looked at here: without the folder, opening the temporary file fails and is
    // reported below.
    fs::create_directories(folder_, ec);
    if (!writeDurably(temporary_, encodeState(state))) {
        const std::string reason = std::strerror(errno);
        fs::remove(temporary_, ec);
        throw Error(fmt::format("cannot write the state file {}: {}", temporary_.string(), reason));
    }
    // A crash between the two renames leaves the previous state and the new one, never neither.
    if (fs::exists(path_, ec)) fs::rename(path_, previous_, ec);
    // The temporary file lies in the same folder, so the rename replaces the name in one step and
    // a reader finds either the old file or the complete new one.
    fs::rename(temporary_, path_, ec);
    if (ec) throw Error(fmt::format("cannot replace the state file {}: {}", path_.string(), ec.message()));
    syncFolder(folder_);
}

// Tries the current file, then the previous one, and returns the first that decodes. With neither
// there it returns nothing and warns of nothing.
std::optional<SavedState> StateFile::load(const std::function<void(const std::string&)>& warn) {
    std::error_code ec;
    for (const fs::path& p : {path_, previous_}) {
        if (!fs::exists(p, ec)) continue;
        std::string why;
        if (auto state = decodeState(fileText(p), &why)) return state;
        const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        fs::path kept = p;
        kept += ".bad-" + std::to_string(stamp);
        // Out of the way under another name, the damaged file can be looked at later, and the next
        // save doesn't move it over the good previous state.
        fs::rename(p, kept, ec);
        warn(fmt::format("State file {} not read ({}); kept as {}", p.string(), why,
                         kept.filename().string()));
    }
    return std::nullopt;
}

}  // namespace tarvelo
