#include "parse/record_key.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <unordered_map>

namespace tarvelo {

namespace {

// Names made at run time that are not in the known list. Only the program's own code makes
// keys (no key name comes from a frame), so the table stays small; its slots never move, so a
// name can be read without the lock once its number has been handed out.
constexpr std::size_t kMaxInterned = 4096;

struct Names {
    std::string known[record_keys::kKnownCount];
    std::unordered_map<std::string_view, Key::Id> byName;

    std::mutex internLock;
    std::atomic<const std::string*> interned[kMaxInterned] = {};
    std::size_t internedCount = 0;                            // guarded by internLock
    std::unordered_map<std::string, Key::Id> internedByName;  // guarded by internLock

    Names() {
        byName.reserve(record_keys::kKnownCount * 2);
        for (std::size_t i = 0; i < record_keys::kKnownCount; ++i) {
            known[i] = std::string(record_keys::kKnownNames[i]);
            byName.emplace(record_keys::kKnownNames[i], static_cast<Key::Id>(i));
        }
    }
};

// Never destroyed: threads that outlive main (the log writer) may still show a key.
Names& names() {
    static Names& n = *new Names;
    return n;
}

}  // namespace

Key::Id Key::lookup(std::string_view name) {
    Names& n = names();
    if (auto it = n.byName.find(name); it != n.byName.end()) return it->second;
    std::lock_guard lk(n.internLock);
    if (auto it = n.internedByName.find(std::string(name)); it != n.internedByName.end()) return it->second;
    if (n.internedCount == kMaxInterned) throw std::length_error("too many distinct record keys");
    auto id = static_cast<Id>(record_keys::kKnownCount + n.internedCount);
    auto text = std::make_unique<std::string>(name);
    n.internedByName.emplace(*text, id);
    n.interned[n.internedCount++].store(text.release(), std::memory_order_release);
    return id;
}

const std::string& Key::name() const {
    Names& n = names();
    if (id_ < record_keys::kKnownCount) return n.known[id_];
    return *n.interned[id_ - record_keys::kKnownCount].load(std::memory_order_acquire);
}

std::ostream& operator<<(std::ostream& os, Key k) {
    return os << k.name();
}

}  // namespace tarvelo
