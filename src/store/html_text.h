#pragma once
// Text helpers of the search: what a popup says once its markup is gone, and the needle's form.

#include <string>
#include <string_view>

namespace tarvelo {

// Decodes named and numeric character references the way an HTML5 parser does in text content
// (references without the closing ';' included where HTML5 allows them).
std::string decodeHtmlReferences(std::string_view html);

// Lower-cases UTF-8 text: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters.
std::string lowerText(std::string_view text);
// The same, appended to `out` (which keeps its room: no new text per call).
void appendLowerText(std::string& out, std::string_view text);

// Every run of white space (Unicode white space included) becomes one space; ends trimmed.
std::string collapseWhiteSpace(std::string_view text);

// Popup HTML -> searchable text: tags become spaces, references decoded, lower-cased, spaces collapsed.
std::string popupPlainText(std::string_view html);

// The search text as it is matched: lower-cased, white space collapsed and trimmed.
std::string searchNeedle(std::string_view text);

// Trimmed (ASCII white space) and lower-cased source filter.
std::string normaliseFilter(std::string_view filter);

}  // namespace tarvelo
