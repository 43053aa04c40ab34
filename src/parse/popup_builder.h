#pragma once
// Writes the HTML of one popup: a run of "<b>label: </b>value<br>" lines, with every value taken
// from the record HTML-escaped. One builder writes one popup and is then dropped.

#include <string>
#include <string_view>

#include "parse/record.h"

namespace tarvelo {

// & < > " ' as character references, the same five that the page's search decodes again.
std::string htmlEscape(std::string_view text);
void appendHtmlEscaped(std::string& out, std::string_view text);

class PopupBuilder {
  public:
    explicit PopupBuilder(const Record& record) : record_(record) {}

    static std::string bold(std::string_view text);
    static std::string newline() { return "<br>"; }

    // The value goes in unchanged, so callers may pass markup (a bold emergency text).
    void addFormattedDescriptionAndValue(std::string_view description, std::string_view value);
    // The record's value under `key` in display text, escaped; empty when absent.
    void addValue(std::string_view description, Key key);
    // The value in fixed-point notation with `precision` digits after the point. A value that is
    // not a number (a JSON decoder passes positions through as sent) is shown as display text.
    void addValueFloat(std::string_view description, Key key, int precision);

    std::string text() const { return out_; }

  private:
    const Record& record_;
    std::string out_;
};

}  // namespace tarvelo
