/*
 * Builds popup HTML by appending labelled lines to one string. The two methods that look up a key
 * turn its value into escaped or purely numeric text and end in addFormattedDescriptionAndValue,
 * which escapes nothing itself. Escaping therefore has to happen before that call, and only once,
 * since a second pass would escape the ampersands written by the first.
 */
#include "parse/popup_builder.h"

#include <fmt/format.h>

#include <variant>

namespace tarvelo {

void appendHtmlEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendHtmlEscaped(out, text);
    return out;
}

std::string PopupBuilder::bold(std::string_view text) {
    std::string out = "<b>";
    out += text;
    out += "</b>";
    return out;
}

void PopupBuilder::addFormattedDescriptionAndValue(std::string_view description, std::string_view value) {
    out_ += "<b>";
    out_ += description;
    out_ += ": </b>";
    out_ += value;
    out_ += "<br>";
}

void PopupBuilder::addValue(std::string_view description, Key key) {
    const Value* v = record_.find(key);
    std::string value;
    // An absent key leaves the value empty, yet the line with its label is still written.
    if (v) appendHtmlEscaped(value, displayText(*v));
    addFormattedDescriptionAndValue(description, value);
}

void PopupBuilder::addValueFloat(std::string_view description, Key key, int precision) {
    const Value* v = record_.find(key);
    std::string value;
    if (v) {
        if (auto* d = std::get_if<double>(v)) {
            // fmt throws on a negative precision, so it is raised to 0 first; 51.5 with precision
            // 3 gives 51.500.
            value = fmt::format("{:.{}f}", *d, precision < 0 ? 0 : precision);
        } else if (auto* i = std::get_if<std::int64_t>(v)) {
            value = fmt::format("{:.{}f}", static_cast<double>(*i), precision < 0 ? 0 : precision);
        } else if (auto* b = std::get_if<bool>(v)) {
            value = fmt::format("{:.{}f}", *b ? 1.0 : 0.0, precision < 0 ? 0 : precision);
        } else {
            // Text, lists and null land here; text may hold markup characters, so this branch
            // escapes, which formatted numbers do not need.
            appendHtmlEscaped(value, displayText(*v));
        }
    }
    addFormattedDescriptionAndValue(description, value);
}

}  // namespace tarvelo
