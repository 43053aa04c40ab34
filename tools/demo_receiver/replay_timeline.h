#pragma once
// A recording replayed as a live receiver sends: one timeline for every client, running from the
// start of the demo receiver; a client that connects joins it where it stands, so a reconnecting
// client never gets the recording again from its first line.
//
// A live receiver's lines are lost while nobody listens, but the program drops a quiet connection
// and connects again a few seconds later, and a replay should not lose what fell due in between.
// So the lines that fall due while no client is connected are held for the next client that
// connects, if they are recent and not too many: the held lines are never copied, only counted
// off the recording, and what is older or more than that is let go (and counted).
//
// Times are wall-clock seconds after the start; the caller's clock, so that this holds no timer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording_replay.h"

namespace tarvelo::demo {

class ReplayTimeline {
  public:
    struct Hold {
        double seconds = 30;  // lines that fell due longer ago are let go
        std::size_t lines = 10'000;
    };

    // `lines` in time order (as loadRecording gives them); `speed` times faster than recorded.
    ReplayTimeline(std::vector<ReplayLine> lines, double speed, Hold hold);

    const std::vector<ReplayLine>& lines() const { return lines_; }
    const Hold& hold() const { return hold_; }
    // When the last line falls due.
    double span() const;
    // How many lines have fallen due by `elapsed`.
    std::size_t dueAt(double elapsed) const;

    // A client connects at `elapsed`; returns the first line to send it: the first line held for
    // it when no other client is connected, else the next line to fall due.
    std::size_t join(double elapsed);
    void leave();
    // Some client has been handed every line before `upTo`.
    void delivered(std::size_t upTo);

    std::size_t clients() const { return clients_; }
    // Lines that fell due while no client was connected and were not held.
    std::uint64_t letGo() const { return letGo_; }

  private:
    std::vector<ReplayLine> lines_;
    double speed_;
    Hold hold_;
    std::size_t delivered_ = 0;  // every line before it has been handed to a client, or let go
    std::size_t clients_ = 0;
    std::uint64_t letGo_ = 0;
};

}  // namespace tarvelo::demo
