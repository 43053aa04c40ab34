#pragma once
// Who each aircraft is: registration, type code, model and operator by ICAO 24-bit address, read
// from a CSV file of the kind the open aircraft databases publish (a header row; columns found by
// name; plain or gzip). Hundreds of thousands of rows are held in a sorted array of fixed entries
// and one pool of strings in which each type, model and operator stands once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvelo {

struct AircraftIdentity {
    std::string_view registration;
    std::string_view typeCode;
    std::string_view model;
    std::string_view operatedBy;
};

// Where each wanted column stands in a header row; -1: not there.
struct AircraftColumns {
    int address = -1;
    int registration = -1;
    int typeCode = -1;
    int model = -1;
    std::vector<int> operatedBy;  // first non-empty wins ("operator", then "owner")
};

// Finds the columns in a header row by name; throws Error naming the file when the address column
// is missing, since nothing could be looked up.
AircraftColumns aircraftColumnsOf(const std::vector<std::string>& header, const std::string& file);

class AircraftDatabase {
  public:
    struct Summary {
        std::size_t aircraft = 0;
        std::size_t skipped = 0;  // rows without a readable address
        double seconds = 0.0;
    };

    // Reads the whole file. Throws Error when it cannot be opened or its header has no address.
    static std::shared_ptr<const AircraftDatabase> load(const std::string& path, Summary* summary = nullptr);
    // Opens the file and reads its header only: what a start checks before loading in the background.
    static void checkReadable(const std::string& path);

    // By address as the store keys ADS-B objects ("3C65A1", upper or lower case).
    std::optional<AircraftIdentity> find(std::string_view address) const;
    std::optional<AircraftIdentity> find(std::uint32_t address) const;
    std::size_t size() const { return entries_.size(); }
    // What the index holds in memory.
    std::size_t heldBytes() const;

  private:
    friend class AircraftDatabaseBuilder;
    struct Entry {
        std::uint32_t address;
        std::uint32_t registration;  // offsets into pool_, each a length byte and the text
        std::uint32_t typeCode;
        std::uint32_t model;
        std::uint32_t operatedBy;
    };
    std::string_view text(std::uint32_t offset) const;

    std::vector<Entry> entries_;  // sorted by address, one per address (the last row wins)
    std::string pool_;
};

// Loads the database on a thread of its own so the map serves at once; until it is loaded (or when
// it could not be), look-ups find nothing.
class AircraftDatabaseLoader {
  public:
    explicit AircraftDatabaseLoader(std::string path);
    ~AircraftDatabaseLoader();
    AircraftDatabaseLoader(const AircraftDatabaseLoader&) = delete;
    AircraftDatabaseLoader& operator=(const AircraftDatabaseLoader&) = delete;

    std::shared_ptr<const AircraftDatabase> database() const { return database_.load(); }
    // Waits for the load to end (tests, and a clean stop).
    void wait();

  private:
    std::atomic<std::shared_ptr<const AircraftDatabase>> database_;
    std::thread thread_;
};

}  // namespace tarvelo
