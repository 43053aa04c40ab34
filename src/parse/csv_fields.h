#pragma once
// How every CSV frame is cut into fields: drop the prefix, trim the rest, split at each comma
// (no quoting), pad with empty fields up to the size of the format's field table and ignore any
// extra ones. Fields are views into the line, so the line must outlive them.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tarvelo {

// Fills `out` (the format's table size) with the fields; the fast form for fixed-size tables.
void splitCsvFields(std::string_view line, std::size_t prefixLen, std::span<std::string_view> out);

std::vector<std::string_view> splitCsvFields(std::string_view line, std::size_t prefixLen,
                                             std::size_t fieldCount);

}  // namespace tarvelo
