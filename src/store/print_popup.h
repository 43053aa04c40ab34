#pragma once
// The popup of an object or station view, by the builder that its icon names.

#include <string>

#include "parse/record.h"

namespace tarvelo {

class PlaneStatistics;

std::string printPopup(const Record& r, const PlaneStatistics* stats);

}  // namespace tarvelo
