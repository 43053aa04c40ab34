#include "parse/csv_fields.h"

#include "parse/numbers.h"

namespace tarvelo {

void splitCsvFields(std::string_view line, std::size_t prefixLen, std::span<std::string_view> out) {
    std::string_view rest = line.size() > prefixLen ? trim(line.substr(prefixLen)) : std::string_view{};
    std::size_t n = 0;
    std::size_t start = 0;
    // An empty rest is still one empty field, as splitting "" at commas gives [""].
    while (n < out.size()) {
        std::size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos) {
            out[n++] = rest.substr(start);
            break;
        }
        out[n++] = rest.substr(start, comma - start);
        start = comma + 1;
    }
    for (; n < out.size(); ++n) out[n] = std::string_view{};
}

std::vector<std::string_view> splitCsvFields(std::string_view line, std::size_t prefixLen,
                                             std::size_t fieldCount) {
    std::vector<std::string_view> fields(fieldCount);
    splitCsvFields(line, prefixLen, std::span<std::string_view>(fields));
    return fields;
}

}  // namespace tarvelo
