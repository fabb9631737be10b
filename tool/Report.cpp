/*
 * Builds the one-line messages for standard error. ReportLine puts the file name through
 * QuotedName and the text through AppendEscaped, which QuotedName also uses, so control bytes are
 * escaped in both.
 */
#include "tool/Report.h"

#include <algorithm>

namespace tool {
namespace {

bool IsControl(char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as below 0x20
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Appends `c` escaped as in C; `quote` also escapes a backslash and a
// single quote, for text that is read back.
void AppendEscaped(std::string& out, char c, bool quote) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\\':
        case '\'':
            if (quote) out += '\\';
            out += c;
            return;
        default:
            if (!IsControl(c)) {
                out += c;
                return;
            }
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            // High half first, always two digits: 0x1B gives \x1b and 0x07 gives \x07.
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
    }
}

}  // namespace

std::string QuotedName(std::string_view name) {
    // A quote or backslash alone does not bring on quoting: it's stays as it is.
    if (std::none_of(name.begin(), name.end(), IsControl)) return std::string(name);
    std::string quoted = "$'";
    for (const char c : name) AppendEscaped(quoted, c, true);
    quoted += '\'';
    return quoted;
}

std::string ReportLine(std::string_view text, std::string_view file, std::optional<long long> row) {
    std::string line = "statement-tool: ";
    if (!file.empty()) {
        line += QuotedName(file);
        line += ": ";
    }
    if (row) {
        line += "row ";
        line += std::to_string(*row);
        line += ": ";
    }
    for (const char c : text) AppendEscaped(line, c, false);
    line += '\n';
    return line;
}

}  // namespace tool
