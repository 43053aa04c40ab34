/*
 * Turns a CSV file, plain or gzip, into an index that answers look-ups by 24-bit address. Blocks
 * of decompressed bytes flow from CompressedFile into CsvRows, which calls back once per non-blank
 * row; the first such row fixes the columns, and later ones go to AircraftDatabaseBuilder. The
 * builder appends entries in file order, so look-ups work only after its finish() has sorted them
 * and dropped repeats. Entries hold offsets into one shared string pool, and the views that find()
 * returns point into that pool. AircraftDatabaseLoader runs the load on its own thread and
 * publishes the result in one atomic step.
 */
#include "store/aircraft_database.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "support/errors.h"
#include "support/log.h"

namespace tarvelo {
namespace {

// A column's name as a header writes it, compared without case, spaces or quotes.
std::string nameKey(std::string_view s) {
    std::string out;
    // "ICAO 24", "'icao24'" and "icao_24" all come out as "icao24".
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(c));
    return out;
}

int columnOf(const std::vector<std::string>& keys, std::initializer_list<std::string_view> names) {
    // The order of the names decides, not that of the columns: with "typecode" listed before
    // "type", a header "type,typecode" yields column 1.
    for (std::string_view n : names) {
        const auto it = std::find(keys.begin(), keys.end(), n);
        if (it != keys.end()) return static_cast<int>(it - keys.begin());
    }
    return -1;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::uint32_t> addressOf(std::string_view s) {
    s = trimmed(s);
    // Shorter addresses are refused rather than padded, and six hex digits keep the value within
    // 24 bits.
    if (s.size() != 6) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
        if (d < 0) return std::nullopt;
        // Each digit moves the earlier ones up four bits: "3C65A1" runs through 0x3, 0x3C, 0x3C6
        // and so on to 0x3C65A1.
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
}

// A file read in blocks through zlib, which passes a file that is not gzip through as it stands.
class CompressedFile {
  public:
    explicit CompressedFile(const std::string& path) : file_(gzopen(path.c_str(), "rb")), path_(path) {
        // Throwing from the constructor means the destructor never runs, so gzclose is not called
        // on a null handle.
        if (!file_)
            throw ConfigError(fmt::format("cannot read the aircraft database {}: {}", path,
                                          errno ? std::strerror(errno) : "out of memory"));
        // zlib takes a buffer size only before the first read, so this has to stay in the
        // constructor.
        gzbuffer(file_, 1 << 17);
    }
    ~CompressedFile() { gzclose(file_); }
    CompressedFile(const CompressedFile&) = delete;
    CompressedFile& operator=(const CompressedFile&) = delete;

    // The next block; empty at the end. A damaged gzip stream ends the file where it breaks.
    std::string_view next() {
        // The returned view points into buffer_, which the next call overwrites; a caller must use
        // up or copy a block before asking for another.
        const int n = gzread(file_, buffer_.data(), static_cast<unsigned>(buffer_.size()));
        if (n <= 0) return {};
        return {buffer_.data(), static_cast<std::size_t>(n)};
    }

  private:
    gzFile file_;
    std::string path_;
    std::vector<char> buffer_ = std::vector<char>(1 << 18);
};

// Comma-separated rows with fields quoted by `quote` (the open databases use " or '), a doubled
// quote standing for one, rows that may span blocks. A field longer than kMaxField marks its row
// as unreadable rather than growing without end (an unclosed quote would take the rest of the file).
class CsvRows {
  public:
    static constexpr std::size_t kMaxField = 4096;
    static constexpr std::size_t kMaxFields = 512;
    using RowFn = std::function<void(const std::vector<std::string>& fields, bool readable)>;

    explicit CsvRows(RowFn onRow) : onRow_(std::move(onRow)) {}

    void feed(std::string_view block) {
        for (char c : block) {
            // The very first character of the input picks the quote for the whole file: an
            // apostrophe selects single quotes, anything else leaves the double quote.
            if (first_) {
                first_ = false;
                if (c == '\'') quote_ = '\'';
            }
            // A quote met inside a quoted field is undecided until the next character. For "a""b"
            // the second inner quote is added as text and the field goes on, giving a"b; anything
            // else means the field was closed. Keeping this as a state lets the pair straddle two
            // blocks.
            if (state_ == State::QuoteInQuoted) {
                if (c == quote_) {
                    add(c);
                    state_ = State::Quoted;
                    continue;
                }
                // The quote closed the field, and the current character still has to be handled
                // below, as it is usually the comma or line end.
                state_ = State::Plain;
            }
            if (state_ == State::Quoted) {
                if (c == quote_)
                    state_ = State::QuoteInQuoted;
                else
                    add(c);
                continue;
            }
            // A quote opens a field only at its start; in the middle of unquoted text it is kept
            // as a plain character.
            if (c == quote_ && field_.empty()) {
                state_ = State::Quoted;
            } else if (c == ',') {
                endField();
            } else if (c == '\n') {
                endRow();
            } else if (c != '\r') {
                add(c);
            }
        }
    }
    void finish() {
        // Delivers a last row that has no line end. After a complete row both tests are false, so
        // no extra row appears.
        if (!field_.empty() || count_ > 0) endRow();
    }

  private:
    enum class State { Plain, Quoted, QuoteInQuoted };
    void add(char c) {
        if (field_.size() < kMaxField)
            field_ += c;
        else
            tooLong_ = true;
    }
    void endField() {
        if (count_ < kMaxFields) {
            // count_, not fields_.size(), tells how many fields the current row has. The strings
            // stay from row to row, and the swap hands an old one's storage to field_ for reuse.
            if (fields_.size() <= count_) fields_.emplace_back();
            fields_[count_++].swap(field_);
        } else {
            tooLong_ = true;
        }
        field_.clear();
    }
    void endRow() {
        endField();
        state_ = State::Plain;
        // An empty line yields one empty field; it is passed over without a callback, so it does
        // not count as a skipped row.
        const bool blank = count_ == 1 && trimmed(fields_[0]).empty();
        if (!blank) {
            // Cuts off what a wider earlier row left behind. The callback gets a reference to this
            // reused vector, so it must copy what it wants to keep.
            fields_.resize(count_);
            onRow_(fields_, !tooLong_);
        }
        count_ = 0;
        tooLong_ = false;
    }

    RowFn onRow_;
    std::vector<std::string> fields_;
    std::size_t count_ = 0;
    std::string field_;
    State state_ = State::Plain;
    char quote_ = '"';
    bool first_ = true;
    bool tooLong_ = false;
};

std::vector<std::string> headerOf(const std::string& path) {
    CompressedFile file(path);
    std::vector<std::string> header;
    bool done = false;
    CsvRows rows([&](const std::vector<std::string>& fields, bool) {
        // The block that completes the first row usually holds more rows, and feed() reports those
        // too; the flag keeps them from replacing the header.
        if (!done) header = fields;
        done = true;
    });
    for (std::string_view block; !done && !(block = file.next()).empty();) rows.feed(block);
    if (!done) rows.finish();
    return header;
}

}  // namespace

AircraftColumns aircraftColumnsOf(const std::vector<std::string>& header, const std::string& file) {
    std::vector<std::string> keys;
    keys.reserve(header.size());
    for (const std::string& h : header) keys.push_back(nameKey(h));
    AircraftColumns c;
    c.address =
        columnOf(keys, {"icao24", "icao", "hex", "icaoaddress", "icaohex", "modes", "modescode", "address"});
    c.registration = columnOf(keys, {"registration", "reg", "regid", "tailnumber", "tail"});
    c.typeCode = columnOf(keys, {"typecode", "icaotypecode", "icaotype", "type"});
    c.model = columnOf(keys, {"model", "aircraftmodel", "description"});
    // The order of these groups becomes the order in which load() tries the columns. A missing one
    // is left out, so the list may be empty.
    for (auto names : {std::initializer_list<std::string_view>{"operator", "operatorname", "airline"},
                       std::initializer_list<std::string_view>{"owner", "ownername"}})
        if (const int i = columnOf(keys, names); i >= 0) c.operatedBy.push_back(i);
    if (c.address < 0)
        throw ConfigError(fmt::format(
            "the aircraft database {} has no column of ICAO addresses (such as \"icao24\") in its first row",
            file));
    return c;
}

// Builds the index row by row: texts interned once in the pool, entries sorted at the end.
class AircraftDatabaseBuilder {
  public:
    // The leading zero is the length byte of an empty text, so offset 0 reads as "" and intern()
    // can return it for absent values.
    explicit AircraftDatabaseBuilder(AircraftDatabase& db) : db_(db) { db_.pool_.push_back('\0'); }

    std::uint32_t intern(std::string_view s) {
        s = trimmed(s);
        if (s.empty()) return 0;
        // The length is stored in a single byte, so 255 is the longest text the pool can describe.
        if (s.size() > 255) {
            s = s.substr(0, 255);
            // Never cut a UTF-8 sequence in two.
            while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.remove_suffix(1);
            // The loop removed the continuation bytes at the end; their lead byte goes too,
            // leaving the cut on a character boundary.
            if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.remove_suffix(1);
        }
        auto [it, fresh] = seen_.try_emplace(std::string(s), 0);
        if (fresh) {
            // The offset is that of the length byte, so it must be read before the push. In a new
            // pool "A320" gets offset 1 and takes five bytes, and the next new text gets 6.
            it->second = static_cast<std::uint32_t>(db_.pool_.size());
            db_.pool_.push_back(static_cast<char>(s.size()));
            db_.pool_.append(s);
        }
        return it->second;
    }
    void add(AircraftDatabase::Entry e) { db_.entries_.push_back(e); }
    void finish() {
        auto& v = db_.entries_;
        // The sort must be stable: rows of one address have to stay in file order for the last to
        // be recognisable below.
        std::stable_sort(v.begin(), v.end(),
                         [](const auto& a, const auto& b) { return a.address < b.address; });
        // The last row of an address wins, as a later correction in the file would mean.
        std::vector<AircraftDatabase::Entry> kept;
        kept.reserve(v.size());
        // An entry is kept only when the next one has another address: rows A1, B, A2 sort to A1,
        // A2, B, and A2 and B remain.
        for (std::size_t i = 0; i < v.size(); ++i)
            if (i + 1 == v.size() || v[i + 1].address != v[i].address) kept.push_back(v[i]);
        v = std::move(kept);
        v.shrink_to_fit();
        db_.pool_.shrink_to_fit();
        // Only interning needs the map, so its copies of the texts are freed here. Rows must not
        // be added after this.
        seen_ = {};
    }

  private:
    AircraftDatabase& db_;
    std::unordered_map<std::string, std::uint32_t> seen_;
};

void AircraftDatabase::checkReadable(const std::string& path) {
    // The columns themselves are dropped; the call matters for the exceptions it and the opening
    // of the file raise.
    aircraftColumnsOf(headerOf(path), path);
}

std::shared_ptr<const AircraftDatabase> AircraftDatabase::load(const std::string& path, Summary* summary) {
    const auto start = std::chrono::steady_clock::now();
    auto db = std::make_shared<AircraftDatabase>();
    AircraftDatabaseBuilder builder(*db);
    CompressedFile file(path);
    std::optional<AircraftColumns> columns;
    Summary s;
    auto field = [](const std::vector<std::string>& f, int i) -> std::string_view {
        // A column the header lacks (-1) and a row too short to reach it both read as empty text.
        return i >= 0 && static_cast<std::size_t>(i) < f.size()
                   ? std::string_view(f[static_cast<std::size_t>(i)])
                   : std::string_view();
    };
    CsvRows rows([&](const std::vector<std::string>& f, bool readable) {
        if (!columns) {
            columns = aircraftColumnsOf(f, path);
            return;
        }
        // An overlong row is counted as skipped even when its address field is intact.
        const auto address = readable ? addressOf(field(f, columns->address)) : std::nullopt;
        if (!address) {
            ++s.skipped;
            return;
        }
        std::string_view operatedBy;
        for (int i : columns->operatedBy)
            if (!(operatedBy = trimmed(field(f, i))).empty()) break;
        // intern() copies each text into the pool, so nothing in the entry refers to the row's
        // reused strings.
        builder.add({*address, builder.intern(field(f, columns->registration)),
                     builder.intern(field(f, columns->typeCode)), builder.intern(field(f, columns->model)),
                     builder.intern(operatedBy)});
    });
    for (std::string_view block; !(block = file.next()).empty();) rows.feed(block);
    rows.finish();
    // No row arrived at all; the empty header makes this call throw, so an empty file fails like
    // one without an address column.
    if (!columns) aircraftColumnsOf({}, path);
    builder.finish();
    // Counted after finish(), so repeated addresses count once.
    s.aircraft = db->entries_.size();
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (summary) *summary = s;
    return db;
}

std::string_view AircraftDatabase::text(std::uint32_t offset) const {
    // Without the cast, lengths above 127 would be negative where char is signed.
    const auto n = static_cast<unsigned char>(pool_[offset]);
    return std::string_view(pool_).substr(offset + 1, n);
}

std::optional<AircraftIdentity> AircraftDatabase::find(std::uint32_t address) const {
    // The binary search relies on the order made by finish(). The views in the result stay valid
    // only while the database is alive, so a caller must hold its shared pointer meanwhile.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), address,
                                     [](const Entry& e, std::uint32_t a) { return e.address < a; });
    if (it == entries_.end() || it->address != address) return std::nullopt;
    return AircraftIdentity{text(it->registration), text(it->typeCode), text(it->model),
                            text(it->operatedBy)};
}

std::optional<AircraftIdentity> AircraftDatabase::find(std::string_view address) const {
    const auto a = addressOf(address);
    return a ? find(*a) : std::nullopt;
}

std::size_t AircraftDatabase::heldBytes() const {
    return sizeof *this + entries_.capacity() * sizeof(Entry) + pool_.capacity();
}

AircraftDatabaseLoader::AircraftDatabaseLoader(std::string path)
    : thread_([this, path = std::move(path)] {
          try {
              AircraftDatabase::Summary s;
              // Readers of database() see either null or a fully built index, since the pointer is
              // stored only after load() returns. The thread uses database_, which must therefore
              // stay declared before thread_.
              database_.store(AircraftDatabase::load(path, &s));
              eventLog().info(
                  "Aircraft database %s: %zu aircraft loaded in %.1f s; %zu rows could not be read", path,
                  s.aircraft, s.seconds, s.skipped);
          } catch (const std::exception& e) {
              eventLog().error("Aircraft database not loaded: %s", e.what());
          }
      }) {}

AircraftDatabaseLoader::~AircraftDatabaseLoader() {
    // The thread writes to this object, and destroying a joinable std::thread terminates the
    // program.
    wait();
}

void AircraftDatabaseLoader::wait() {
    // After the first join the thread is no longer joinable, so a later call, such as the
    // destructor's, returns at once.
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarvelo
