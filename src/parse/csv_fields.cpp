/*
 * Cuts one comma-separated line into a fixed number of fields without copying. The prefix is
 * skipped by length alone and the rest is trimmed, then each comma closes a field until the slots
 * are full. The results point into the line's text, so they are only good while it lives.
 */
#include "parse/csv_fields.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parse/numbers.h"

namespace tarvelo {

void splitCsvFields(std::string_view line, std::size_t prefixLen, std::span<std::string_view> out) {
    const std::size_t count = out.size();
    if (count == 0) return;
    std::string_view rest = line.size() > prefixLen ? trim(line.substr(prefixLen)) : std::string_view{};
    // One pass over the line; an empty rest is still one empty field, as splitting "" gives [""].
    const char* base = rest.data();
    const std::size_t len = rest.size();
    std::size_t pos = 0;
    std::size_t fieldStart = 0;
    std::size_t n = 0;
    auto cut = [&](std::size_t comma) {
        out[n++] = std::string_view(base + fieldStart, comma - fieldStart);
        fieldStart = comma + 1;
        return n == count;
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time: one compare gives the exact positions of every comma in them.
    const __m128i commas = _mm_set1_epi8(',');
    // The bound keeps each load inside the text; the loop below takes the last bytes, or the whole
    // line without SSE2.
    for (; pos + 16 <= len; pos += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, commas)));
        while (mask) {
            if (cut(pos + static_cast<std::size_t>(std::countr_zero(mask)))) return;
            // Clears the lowest set bit, so commas are cut from left to right, which fieldStart
            // relies on.
            mask &= mask - 1;
        }
    }
#endif
    for (; pos < len; ++pos)
        if (base[pos] == ',' && cut(pos)) return;
    out[n++] = std::string_view(base + fieldStart, len - fieldStart);
    // "a,b" with four slots ends as "a", "b" and two empty fields.
    for (; n < count; ++n) out[n] = std::string_view{};
}

std::vector<std::string_view> splitCsvFields(std::string_view line, std::size_t prefixLen,
                                             std::size_t fieldCount) {
    std::vector<std::string_view> fields(fieldCount);
    splitCsvFields(line, prefixLen, std::span<std::string_view>(fields));
    return fields;
}

}  // namespace tarvelo
