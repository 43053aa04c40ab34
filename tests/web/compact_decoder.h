/*
 * Rebuilds a set of objects from binary frames applied in order, and throws where a frame does not
 * fit. apply() points the cursor at the frame, and the small readers each move it on, so the order
 * of their calls is the layout of the frame. Slots and strings carry over between frames: kind 1
 * starts them afresh and kind 2 changes what is there. objects() then looks up the string indexes
 * and gives the state by id. A throw from apply() does not undo what the frame has already
 * changed.
 */
#pragma once
// A reader of the compact stream's frames written from the format's description alone (see
// web/compact_stream.h), so that the encoder is checked against the format, not against itself.

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvelo::test {

class CompactDecoder {
  public:
    // Equality compares the doubles exactly, with no tolerance, so a decoded figure has to match
    // to the last bit of its value.
    struct Object {
        double lat = 0, lon = 0, track = 0;
        std::string icon;
        std::optional<std::string> source;
        std::optional<std::string> popup;  // sent with this frame
        bool operator==(const Object&) const = default;
    };

    // Applies one frame; throws std::runtime_error where it does not follow on from the last.
    void apply(const std::string& frame) {
        // Borrowed for this call; the readers that use it are called from apply() alone.
        data_ = &frame;
        at_ = 0;
        const int kind = byte();
        const std::uint64_t stream = varint(), sequence = varint();
        listed_ = varint();
        // A change frame builds on the one just before it, so the first frame must be of kind 1,
        // and a gap, a repeat or another stream is refused.
        if (kind == 2 && (!started_ || stream != stream_ || sequence != sequence_ + 1))
            throw std::runtime_error("change frame out of order");
        if (kind != 1 && kind != 2) throw std::runtime_error("unknown kind");
        if (kind == 1) {
            slots_.clear();
            strings_.clear();
        }
        started_ = true;
        stream_ = stream;
        sequence_ = sequence;
        // The frame states how many strings it expects to be known already, which is 0 after kind
        // 1. New ones go at the end, so earlier indexes stay valid.
        if (varint() != strings_.size()) throw std::runtime_error("string table out of order");
        for (auto n = varint(); n > 0; --n) strings_.push_back(string());
        std::int64_t slot = -1;
        for (auto n = varint(); n > 0; --n) {
            // Slots are sent as gaps: 2, 0, 3 gives slots 2, 3 and 7. Starting from -1 lets a gap
            // of 0 mean slot 0.
            slot += static_cast<std::int64_t>(varint()) + 1;
            if (!slots_.erase(slot)) throw std::runtime_error("removed an empty slot");
        }
        // A popup belongs to the frame that brought it, so it is cleared even in slots that this
        // frame does not mention.
        for (auto& [s, st] : slots_) st.popup.reset();
        slot = -1;
        for (auto n = varint(); n > 0; --n) {
            slot += static_cast<std::int64_t>(varint()) + 1;
            const int flags = byte();
            // A whole object, with its figures counted from 0. Removals come earlier in the frame,
            // so a slot freed there can be filled again here.
            if (flags & 1) {
                Slot st;
                st.id = string();
                st.lat = figure(0, 1e7);
                st.lon = figure(0, 1e7);
                st.track = figure(0, 100);
                st.icon = varint();
                st.source = varint();
                slots_[slot] = st;
            } else {
                auto it = slots_.find(slot);
                if (it == slots_.end()) throw std::runtime_error("changed an empty slot");
                Slot& st = it->second;
                // The fields without a flag keep their values and take no bytes in the frame.
                if (flags & 2) {
                    st.lat = figure(st.lat.steps, 1e7);
                    st.lon = figure(st.lon.steps, 1e7);
                }
                if (flags & 4) st.track = figure(st.track.steps, 100);
                if (flags & 8) st.icon = varint();
                if (flags & 16) st.source = varint();
            }
            // Read last and for both cases, new or changed, since the popup follows the other
            // fields.
            if (flags & 32) slots_[slot].popup = string();
        }
        if (at_ != frame.size()) throw std::runtime_error("bytes after the objects");
    }

    // By id, the objects now present.
    std::map<std::string, Object> objects() const {
        std::map<std::string, Object> out;
        for (const auto& [slot, st] : slots_) {
            Object o{st.lat.value,         st.lon.value, st.track.value,
                     strings_.at(st.icon), std::nullopt, st.popup};
            // Stored one higher than the index, so that 0 can mean no source: 3 stands for the
            // string at index 2.
            if (st.source) o.source = strings_.at(st.source - 1);
            if (!out.emplace(st.id, o).second) throw std::runtime_error("an id in two slots");
        }
        return out;
    }
    std::size_t slotCount() const { return slots_.size(); }
    // How many objects the view listed before its bounds cut them.
    std::uint64_t listed() const { return listed_; }

  private:
    struct Figure {
        // Kept beside the value because the next difference is added to the steps, even when the
        // value came as a raw double.
        std::int64_t steps = 0;
        double value = 0;
    };
    struct Slot {
        std::string id;
        Figure lat, lon, track;
        std::uint64_t icon = 0, source = 0;
        std::optional<std::string> popup;
    };

    int byte() {
        if (at_ >= data_->size()) throw std::runtime_error("frame cut short");
        // Without the cast, bytes from 0x80 up could turn negative and upset the tests in
        // varint().
        return static_cast<unsigned char>((*data_)[at_++]);
    }
    // Seven bits to a byte, lowest first, with the top bit set while more follow: 0xAC 0x02 is 44
    // + 2 * 128 = 300.
    std::uint64_t varint() {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const int b = byte();
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (b < 0x80) return v;
        }
    }
    // Puts the sign in the lowest bit, so small negative numbers stay short: 0, 1, 2, 3 become 0,
    // -1, 1, -2.
    std::int64_t zigzag() {
        const std::uint64_t z = varint();
        return static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
    }
    std::string string() {
        const std::uint64_t n = varint();
        if (at_ + n > data_->size()) throw std::runtime_error("frame cut short");
        std::string s = data_->substr(at_, n);
        at_ += n;
        return s;
    }
    // The lowest bit of the difference says whether a raw double follows, and the rest is the
    // change in steps. From 10 steps, 6 gives 13 and value 13 / perUnit; 7 also gives 13 but takes
    // the value from the next eight bytes. Taking the marker off first keeps the halving exact for
    // negative numbers: -5 gives -3.
    Figure figure(std::int64_t lastSteps, double perUnit) {
        const std::int64_t d = zigzag();
        const bool raw = (d & 1) != 0;
        Figure f{lastSteps + (d - (raw ? 1 : 0)) / 2, 0};
        if (!raw) {
            f.value = static_cast<double>(f.steps) / perUnit;
            return f;
        }
        std::uint64_t bits = 0;
        // Put together lowest byte first, so the result does not depend on the byte order of the
        // machine.
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
        f.value = std::bit_cast<double>(bits);
        return f;
    }

    const std::string* data_ = nullptr;
    std::size_t at_ = 0;
    std::map<std::int64_t, Slot> slots_;
    std::vector<std::string> strings_;
    std::uint64_t stream_ = 0, sequence_ = 0, listed_ = 0;
    bool started_ = false;
};

}  // namespace tarvelo::test
