#include "replay_timeline.h"

#include <algorithm>

namespace tarvelo::demo {

ReplayTimeline::ReplayTimeline(std::vector<ReplayLine> lines, double speed, Hold hold)
    : lines_(std::move(lines)), speed_(speed), hold_(hold) {}

double ReplayTimeline::span() const {
    return lines_.empty() ? 0.0 : lines_.back().offset / speed_;
}

std::size_t ReplayTimeline::dueAt(double elapsed) const {
    const double recorded = elapsed * speed_;
    const auto it = std::upper_bound(lines_.begin(), lines_.end(), recorded,
                                     [](double t, const ReplayLine& l) { return t < l.offset; });
    return static_cast<std::size_t>(it - lines_.begin());
}

std::size_t ReplayTimeline::join(double elapsed) {
    const std::size_t due = dueAt(elapsed);
    if (clients_++ > 0) return due;
    // What nobody has been handed yet, but only the recent part and no more than the limit.
    // (Lines are handed out only once due, so delivered_ <= due.)
    std::size_t from = std::max(delivered_, dueAt(elapsed - hold_.seconds));
    if (due - from > hold_.lines) from = due - hold_.lines;
    letGo_ += from - delivered_;
    delivered_ = from;
    return from;
}

void ReplayTimeline::leave() {
    if (clients_ > 0) --clients_;
}

void ReplayTimeline::delivered(std::size_t upTo) {
    delivered_ = std::max(delivered_, std::min(upTo, lines_.size()));
}

}  // namespace tarvelo::demo
