#pragma once
// How deep a received JSON text nests, found without parsing it. Receivers send three or four
// levels; a line nested thousands deep is an attack on the stack of whatever walks the document,
// so it is refused before any parser sees it.

#include <cstddef>
#include <string_view>

namespace tarvelo {

// The deepest nesting of arrays and objects a received JSON line may have (the line's own object
// is the first level).
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when no array or object in `text` is nested more than `limit` levels deep. Brackets inside
// strings do not count. A single pass with a counter: no recursion, whatever the input.
bool jsonDepthWithin(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace tarvelo
