#pragma once
// What the traffic store tells an observer about its objects (the alert rules listen here).
// The store calls moved() and gone() while it holds its locks, one call at a time and each object's
// moves in their order; they must be quick and never call back into the store. settle() comes after the lock
// is released, once per merged batch of lines and once per expiry pass: the place for anything slow, such as
// writing to the log.

#include <optional>
#include <string_view>

#include "parse/record.h"
#include "support/clock.h"

namespace tarvelo {

struct ObjectMove {
    std::string_view key;
    // The object's merged record, only valid during the call: with the records of the same batch
    // that came after this move's already merged when they were merged beside other writers.
    const Record& record;
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> altitude;  // metres, as the track shows it
    double time = 0.0;               // wall clock, seconds
    double previousTime = 0.0;       // of the object's newest track point before this move; 0.0: none
};

class ObjectObserver {
  public:
    virtual ~ObjectObserver() = default;
    // After the merge of a record that carried a position.
    virtual void moved(const ObjectMove& move) = 0;
    // The object left the store: it expired or was folded into another.
    virtual void gone(std::string_view key, double time) = 0;
    // Reads the clock only when it has something to do: this follows every merged line.
    virtual void settle(const Clock& clock) = 0;
};

}  // namespace tarvelo
