#pragma once
// Text for the XML (and HTML) this program writes: an attribute's value or
// an element's content.

#include <string>
#include <string_view>

namespace sheet {

// Appends `text` (UTF-8) to `out` with "&", "<", ">" and '"' as entities.
inline void AppendXmlEscaped(std::string_view text, std::string& out) {
    for (const char c : text) {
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
            default:
                out += c;
        }
    }
}

}  // namespace sheet
