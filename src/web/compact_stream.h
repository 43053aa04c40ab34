#pragma once
// The live stream's compact encoding, for pages that ask for it: binary frames that carry only
// what the page draws (id, position, track, icon, source, popup text) and, after a page's first
// frame, only what changed since the snapshot before.
//
// A frame (integers are LEB128 varints, signed ones zigzag-coded first):
//   kind (one byte: 1 keyframe, 2 change frame), stream, sequence number, and how many objects
//            the view lists before its bounds cut them (so that a page can tell when bounds pay)
//   strings: index of the first, count, then each as length and UTF-8 bytes (icons and sources,
//            numbered once per stream; a keyframe carries them all from 0)
//   removed: count, then the slots as gaps (first slot, then the difference to the one before - 1)
//   objects: count, then for each: slot as a gap, flags, and the fields the flags name
// Flags: 1 new object (its id as a string, and every field as a value, not a difference),
// 2 position (latitude and longitude in steps of 1e-7 degrees), 4 track (steps of 1/100 degree),
// 8 icon (string index), 16 source (string index + 1, 0 for none), 32 popup text (a string; sent
// in every frame while the popup is open).
// A figure (latitude, longitude, track) is written as 2 * (steps - the slot's last steps), plus 1
// where the steps do not give the figure back exactly; the figure's 8 bytes (IEEE double, little
// endian) follow then. So the page draws the very numbers the JSON stream would carry.
// A keyframe lists every object as new; a change frame of sequence n applies to the state after
// frame n - 1 of the same stream only. A page that missed a frame gets the next keyframe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/traffic_answers.h"

namespace tarvelo {

// One snapshot of a view in both forms; shared by every compact page of the view.
struct CompactFrames {
    std::uint64_t stream = 0;
    std::uint64_t sequence = 0;
    std::string keyframe;
    std::string change;  // against sequence - 1; empty for a stream's first snapshot
};

enum CompactFlag : std::uint8_t {
    kCompactNew = 1,
    kCompactPosition = 2,
    kCompactTrack = 4,
    kCompactIcon = 8,
    kCompactSource = 16,
    kCompactPopup = 32,
};
enum CompactKind : std::uint8_t { kCompactKeyframe = 1, kCompactChange = 2 };

// The state of one view's stream: the objects of its last snapshot by slot. Snapshots are
// encoded one at a time, from any thread.
class CompactEncoder {
  public:
    CompactEncoder();

    // Encodes the next snapshot of the view (the store's entries, in order) and keeps it as the
    // latest.
    std::shared_ptr<const CompactFrames> encode(const std::vector<AircraftEntry>& entries,
                                                std::size_t listed);
    // The last snapshot encoded, or null before the first.
    std::shared_ptr<const CompactFrames> latest() const;

  private:
  public:
    // A number as the frames carry it: whole steps, and the number itself where they miss it.
    struct Figure {
        double value = 0;
        std::int64_t steps = 0;
        bool exact = true;
    };

  private:
    struct Slot {
        std::string id;
        Figure lat, lon, track;
        std::uint32_t icon = 0, source = 0;
        bool present = false;
    };
    struct Next {  // an object's values in the snapshot being encoded
        Figure lat, lon, track;
        std::uint32_t icon, source;
        const std::string* popup;
    };

    std::uint32_t stringIndex(const std::string& s);
    std::string keyframe(std::uint64_t sequence, std::size_t listed,
                         const std::vector<const std::string*>& popups) const;

    mutable std::mutex latestMutex_;
    std::shared_ptr<const CompactFrames> latest_;

    std::mutex encodeMutex_;  // held for a whole snapshot; guards all below
    const std::uint64_t stream_;
    std::uint64_t sequence_ = 0;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::unordered_map<std::string, std::uint32_t> slotOf_;
    std::vector<std::string> strings_;
    std::unordered_map<std::string, std::uint32_t> stringOf_;
    std::size_t stringsSent_ = 0;
    // Scratch of one snapshot, by slot.
    std::vector<std::optional<Next>> next_;
};

}  // namespace tarvelo
