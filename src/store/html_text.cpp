/*
 * Turns popup markup and typed text into one comparable form of plain text. popupPlainText blanks
 * out the tags, then passes the result through decodeHtmlReferences, lowerText and
 * collapseWhiteSpace; searchNeedle runs the last two of these steps, so a needle and a popup meet
 * in the same form. Decoding, lowering and collapsing step through UTF-8 with nextCodePoint, which
 * also settles what counts as a malformed byte. The two included tables are constants and no other
 * state is shared, so the result of a call depends on its arguments alone.
 */
#include "store/html_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace tarvelo {

namespace {

struct NamedReference {
    std::string_view name;
    std::string_view text;
};
// findNamed searches this by halves, so the entries must be sorted by name in byte order; one out
// of place may not be found.
constexpr NamedReference kNamed[] = {
#include "store/html_entities.inc"
};

struct CodeFixup {
    std::uint32_t code;
    std::uint32_t replacement;
};
constexpr CodeFixup kFixups[] = {
#include "store/html_charref_fixups.inc"
};

const std::string_view* findNamed(std::string_view name) {
    // The match is exact: case counts, and a ';' is part of the name. The pointer leads into the
    // constant table, so it does not go stale.
    auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), name,
                               [](const NamedReference& r, std::string_view n) { return r.name < n; });
    if (it != std::end(kNamed) && it->name == name) return &it->text;
    return nullptr;
}

// Writes one to four bytes by the size of the code: U+00E9 takes the second branch, where 0xC0 | 3
// and 0x80 | 0x29 give C3 A9. The range is not checked, so callers must keep kBadByte and numbers
// above 0x10FFFF away.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr std::uint32_t kBadByte = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at `i`; a malformed byte is kBadByte, one byte long.
std::uint32_t nextCodePoint(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    // The lead byte tells how many continuation bytes follow. A stray continuation byte, or 0xF8
    // and up, gives 0 and is malformed, as is a sequence cut off by the end of the text.
    std::size_t need = b >= 0xF8 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (need == 0 || i + need >= s.size()) return kBadByte;
    // Keeps the payload bits of the lead byte: need 1, 2 and 3 give the masks 0x1F, 0x0F and 0x07.
    std::uint32_t cp = b & (0x3Fu >> need);
    for (std::size_t k = 1; k <= need; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return kBadByte;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Set only once all continuation bytes have passed, so after a bad lead byte the caller
    // resumes at the very next byte.
    len = need + 1;
    return cp;
}

// Control characters and Unicode noncharacters, which appendNumeric drops without output. Tab,
// line feed, form feed and carriage return are not among them.
bool invalidCodePoint(std::uint32_t n) {
    if ((n >= 0x1 && n <= 0x8) || n == 0xB || (n >= 0xE && n <= 0x1F) || (n >= 0x7F && n <= 0x9F))
        return true;
    if (n >= 0xFDD0 && n <= 0xFDEF) return true;
    // The last two codes of each plane: 0x1FFFE and 0x1FFFF both give 0xFFFE under the mask.
    return (n & 0xFFFE) == 0xFFFE && n <= 0x10FFFF;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Numeric reference body (digits only, no '#', 'x' or ';') -> replacement text.
void appendNumeric(std::string& out, std::string_view digits, int base) {
    std::uint64_t n = 0;
    bool huge = false;
    for (char c : digits) {
        int d = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Past the Unicode range the value is held at 0x110000, so a long row of digits cannot
        // overflow n.
        if (n > 0x10FFFF) huge = true, n = 0x110000;
    }
    if (huge) n = 0x110000;
    // The table goes first: a code listed there is replaced even if the checks below would drop
    // it.
    for (const auto& f : kFixups)
        if (f.code == n) return appendUtf8(out, f.replacement);
    if ((n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF) return appendUtf8(out, 0xFFFD);
    if (invalidCodePoint(static_cast<std::uint32_t>(n))) return;
    appendUtf8(out, static_cast<std::uint32_t>(n));
}

bool isWhiteSpace(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Where capitals and small letters alternate, the capitals are either even, and c | 1 gives the
// small letter (0x100 to 0x101), or odd, and c + 1 does (0x139 to 0x13A). Small letters and
// everything outside the listed ranges come back unchanged. 0x130 is left out because
// appendLowerText turns it into two code points.
std::uint32_t lowerCodePoint(std::uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;  // Latin-1
    if (c >= 0x100 && c <= 0x137 && c != 0x130) return c | 1;  // Latin Ext-A
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return c | 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x410 && c <= 0x42F) return c + 32;  // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x460 && c <= 0x481) return c | 1;
    if (c >= 0x48A && c <= 0x4BF) return c | 1;
    if (c >= 0x4D0 && c <= 0x52F) return c | 1;
    return c;
}

}  // namespace

std::string decodeHtmlReferences(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        std::size_t j = amp + 1;
        if (j < s.size() && s[j] == '#') {
            std::size_t k = j + 1;
            int base = 10;
            // The 'x' counts only when a hex digit follows. In "&#xg" the base stays 10, no digit
            // is found, and the '&' is kept as text.
            if (k < s.size() && (s[k] == 'x' || s[k] == 'X') && k + 1 < s.size() && isHex(s[k + 1])) {
                base = 16;
                ++k;
            }
            std::size_t d = k;
            while (d < s.size() && (base == 16 ? isHex(s[d]) : isDigit(s[d]))) ++d;
            if (d == k) {  // "&#" with no digits: not a reference
                out.push_back('&');
                i = j;
                continue;
            }
            appendNumeric(out, s.substr(k, d - k), base);
            // The ';' is optional and swallowed when present: "&#65;b" and "&#65b" both give "Ab".
            i = (d < s.size() && s[d] == ';') ? d + 1 : d;
            continue;
        }
        // A name: up to 32 characters that are none of tab, line feed, form feed, space, '<', '&',
        // '#' and ';', then an optional ';'.
        std::size_t k = j;
        int chars = 0;
        while (k < s.size() && chars < 32) {
            char c = s[k];
            if (c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' ||
                c == ';')
                break;
            std::size_t len = 1;
            // Only len is used: it moves k by whole characters, so the limit of 32 counts
            // characters and not bytes.
            nextCodePoint(s, k, len);
            k += len;
            ++chars;
        }
        if (chars == 0) {
            out.push_back('&');
            i = j;
            continue;
        }
        if (k < s.size() && s[k] == ';') ++k;
        std::string_view name = s.substr(j, k - j);
        if (const std::string_view* text = findNamed(name)) {
            out.append(*text);
        } else {
            // The longest known prefix of at least two characters; the rest stays as written.
            bool found = false;
            // If the table has "amp" but no longer prefix of "ampere", "&ampere" becomes '&'
            // followed by "ere". The name holds at least one byte here, so size() - 1 cannot wrap.
            for (std::size_t x = name.size() - 1; x > 1; --x) {
                if (const std::string_view* text = findNamed(name.substr(0, x))) {
                    out.append(*text);
                    out.append(name.substr(x));
                    found = true;
                    break;
                }
            }
            if (!found) {
                out.push_back('&');
                out.append(name);
            }
        }
        // Goes on behind the name, so replacement text is not decoded a second time.
        i = k;
    }
    return out;
}

std::string lowerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendLowerText(out, text);
    return out;
}

void appendLowerText(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b));
            ++i;
            continue;
        }
        std::size_t len = 1;
        std::uint32_t cp = nextCodePoint(text, i, len);
        if (cp == kBadByte) {
            out.push_back(text[i]);
        } else if (cp == 0x130) {  // capital I with dot: "i" and a combining dot above
            out.push_back('i');
            appendUtf8(out, 0x307);
        } else {
            appendUtf8(out, lowerCodePoint(cp));
        }
        i += len;
    }
}

std::string collapseWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        std::uint32_t cp = nextCodePoint(text, i, len);
        if (cp != kBadByte && isWhiteSpace(cp)) {
            // The space is only noted here, and not while out is still empty; it is written once
            // more text follows. That trims both ends: "  a \t b " gives "a b".
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace) out.push_back(' ');
            pendingSpace = false;
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string popupPlainText(std::string_view html) {
    std::string untagged;
    untagged.reserve(html.size());
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            std::size_t close = html.find('>', i + 1);
            // A tag needs at least one character between the brackets.
            if (close != std::string_view::npos && close > i + 1) {
                // The space keeps apart words that only a tag divided: "one<br>two" must not
                // become "onetwo".
                untagged.push_back(' ');
                i = close + 1;
                continue;
            }
        }
        untagged.push_back(html[i]);
        ++i;
    }
    // The order matters. Tags go before decoding, so an escaped '<' stays text; names are looked
    // up before lowering, since their case counts; collapsing comes last to catch white space that
    // came out of references.
    return collapseWhiteSpace(lowerText(decodeHtmlReferences(untagged)));
}

std::string searchNeedle(std::string_view text) {
    // References are not decoded here: "&amp;" typed into the search means those five characters.
    return collapseWhiteSpace(lowerText(text));
}

std::string normaliseFilter(std::string_view filter) {
    // Tests single bytes, so wider Unicode spaces are not trimmed. White space inside the filter
    // stays: " AB  c " gives "ab  c".
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t b = 0, e = filter.size();
    while (b < e && isSpace(filter[b])) ++b;
    while (e > b && isSpace(filter[e - 1])) --e;
    return lowerText(filter.substr(b, e - b));
}

}  // namespace tarvelo
