#include "sheet/XlsxLine.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "statement/Cp1251.h"

namespace sheet {

using namespace xlsx;

namespace {

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline char* Put(char* out, std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());  // an empty view may have no data at all
    return out + text.size();
}

// The number `text` stands for, written at `out` as the file writes
// numbers; false for a text that is none of the core's number texts
// (IntegerToText's "-12", RealToFixedText's "2,50" and "1,5E10" with
// `separator`), INF and NAN among them. The value is the text's to the
// last digit; the form drops the fraction's trailing zeros ("2,50" gives
// "2.5", "1,0" gives "1") and writes an exponent below 16 out in digits
// ("1,5E10" gives "15000000000"), so that a reader that tells whole numbers
// by their form (no point, no exponent) finds them whole. Writes at most
// text.size() + 17 bytes.
bool NumberForm(std::string_view text, char separator, char* out, std::size_t& size) {
    const char* p = text.data();
    const char* const end = p + text.size();
    char* o = out;
    if (p < end && *p == '-') *o++ = *p++;
    const char* const whole = p;
    while (p < end && IsDigit(*p)) ++p;
    const std::size_t wholeDigits = static_cast<std::size_t>(p - whole);
    if (wholeDigits == 0) return false;
    std::string_view fraction;
    if (p < end && *p == separator) {
        const char* const first = ++p;
        while (p < end && IsDigit(*p)) ++p;
        fraction = {first, static_cast<std::size_t>(p - first)};
        if (fraction.empty()) return false;
    }
    std::string_view exponent;  // its sign included
    if (p < end && *p == 'E') {
        const char* const first = ++p;
        if (p < end && *p == '-') ++p;
        const char* const digits = p;
        while (p < end && IsDigit(*p)) ++p;
        if (p == digits) return false;
        exponent = {first, static_cast<std::size_t>(p - first)};
    }
    if (p != end) return false;
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);

    if (!exponent.empty() && exponent[0] != '-' && wholeDigits == 1 && exponent.size() <= 2) {
        const int power = exponent.size() == 1 ? exponent[0] - '0' : (exponent[0] - '0') * 10 + (exponent[1] - '0');
        if (power < 16) {
            const auto shift = static_cast<std::size_t>(power);
            *o++ = *whole;
            if (fraction.size() <= shift) {
                o = Put(o, fraction);
                o = std::fill_n(o, shift - fraction.size(), '0');
            } else {
                o = Put(o, fraction.substr(0, shift));
                *o++ = '.';
                o = Put(o, fraction.substr(shift));
            }
            size = static_cast<std::size_t>(o - out);
            return true;
        }
    }
    o = Put(o, {whole, wholeDigits});
    if (!fraction.empty()) {
        *o++ = '.';
        o = Put(o, fraction);
    }
    if (!exponent.empty()) {
        *o++ = 'E';
        o = Put(o, exponent);
    }
    size = static_cast<std::size_t>(o - out);
    return true;
}

// Whether a byte is written as the file format's escape, which begins with
// an "_": a control character that XML cannot hold.
constexpr bool WrittenAsEscape(unsigned char byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

// Each Windows-1251 byte as the text of an inline string holds it: its
// UTF-8 form (from the one codec's mapping); "&", "<" and ">" as entities;
// CR, which an XML reader would take for LF, as a character reference; a
// control character XML cannot hold at all in the file format's escape
// "_xHHHH_". Tab and LF stay as they are.
struct XmlBytes {
    char bytes[256][8];
    std::uint8_t size[256];
};
constexpr XmlBytes kXmlBytes = [] {
    XmlBytes table{};
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        const char32_t code = statement::cp1251::CodeOf(static_cast<unsigned char>(b));
        char* out = table.bytes[b];
        std::size_t size = 0;
        auto put = [&](std::string_view text) {
            for (const char c : text) out[size++] = c;
        };
        if (b == '&') {
            put("&amp;");
        } else if (b == '<') {
            put("&lt;");
        } else if (b == '>') {
            put("&gt;");
        } else if (b == '\r') {
            put("&#13;");
        } else if (WrittenAsEscape(static_cast<unsigned char>(b))) {
            put("_x00");
            out[size++] = kHex[b >> 4];
            out[size++] = kHex[b & 0xF];
            out[size++] = '_';
        } else if (code < 0x80) {
            out[size++] = static_cast<char>(code);
        } else if (code < 0x800) {
            out[size++] = static_cast<char>(0xC0 | (code >> 6));
            out[size++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out[size++] = static_cast<char>(0xE0 | (code >> 12));
            out[size++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[size++] = static_cast<char>(0x80 | (code & 0x3F));
        }
        table.size[b] = static_cast<std::uint8_t>(size);
    }
    return table;
}();
constexpr std::size_t kMostXmlBytes = 7;

// Whether what is written for `text` from `i` on is what a reader may take
// for an escape: "_x" (or "_X", which some readers take too), four hex
// digits, then "_", either the text's own or the first of the escape the
// next byte is written as.
bool IsEscapeAt(std::string_view text, std::size_t i) {
    return i + 7 <= text.size() && text[i] == '_' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
           IsHexDigit(text[i + 2]) && IsHexDigit(text[i + 3]) && IsHexDigit(text[i + 4]) && IsHexDigit(text[i + 5]) &&
           (text[i + 6] == '_' || WrittenAsEscape(static_cast<unsigned char>(text[i + 6])));
}

// `text` as an inline string's XML holds it, written at `out` (at most
// kMostXmlBytes per byte); returns the end. The "_" of a literal "_xHHHH_"
// is written as its own escape, "_x005F_", so that a reader gives back the
// text rather than the character it would stand for.
char* EscapedText(std::string_view text, char* out) {
    const bool underscores = std::memchr(text.data(), '_', text.size()) != nullptr;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (underscores && IsEscapeAt(text, i)) {
            out = Put(out, "_x005F_");
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        std::memcpy(out, kXmlBytes.bytes[byte], 8);
        out += kXmlBytes.size[byte];
    }
    return out;
}

// Whether a text's blanks at its ends would be lost without xml:space.
bool Spaced(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return blank(text.front()) || blank(text.back());
}

constexpr std::array<XlsxColumn, statement::kColumnCount> kStatementColumns = [] {
    std::array<XlsxColumn, statement::kColumnCount> columns{};
    for (int c = 0; c < statement::kColumnCount; ++c) {
        columns[c] = {.number = statement::kColumns[c].kind != statement::TextKind::kName,
                      .decimals = statement::kColumns[c].decimals};
    }
    return columns;
}();

}  // namespace

std::span<const XlsxColumn> StatementColumns() {
    return kStatementColumns;
}

std::size_t XlsxLineRoom(std::span<const std::string_view> cells) {
    std::size_t room = kLineHead;
    for (const std::string_view cell : cells) room += kCellHead + kMostXmlBytes * cell.size() + 17;
    return room;
}

char* WriteXlsxLine(std::span<const std::string_view> cells, std::span<const XlsxColumn> columns, char separator,
                    char* out, bool widened) {
    return WriteLine(cells, columns, separator, kPlain, widened, out);
}

namespace xlsx {

char* WriteLine(std::span<const std::string_view> cells, std::span<const XlsxColumn> columns, char separator,
                Style textStyle, bool widened, char* out) {
    if (cells.size() > kColumns) throw std::invalid_argument("a row with more cells than a sheet's columns");
    char* const line = out;
    out += kLineHead;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string_view text = cells[c];
        if (text.empty()) {
            *out++ = static_cast<char>(kEmpty);
            continue;
        }
        char* const cell = out;
        out += kCellHead;
        std::size_t size = 0;
        std::uint8_t kind = kPresent;
        if (c < columns.size() && columns[c].number && NumberForm(text, separator, out, size)) {
            kind |= columns[c].decimals > 0 ? kTenths : kWhole;
        } else {
            size = static_cast<std::size_t>(EscapedText(text, out) - out);
            kind |= kText | textStyle | (Spaced(text) ? kSpaced : 0);
        }
        cell[0] = static_cast<char>(kind);
        cell[1] = static_cast<char>(widened ? std::min<std::size_t>(text.size(), 255) : 0);
        const auto length = static_cast<std::uint32_t>(size);
        std::memcpy(cell + 2, &length, sizeof length);
        out += size;
    }
    const auto size = static_cast<std::uint32_t>(out - line - kLineHead);
    std::memcpy(line, &size, sizeof size);
    return out;
}

std::size_t LineSize(const char* line) {
    std::uint32_t size;
    std::memcpy(&size, line, sizeof size);
    return kLineHead + size;
}

char* RowXml(std::string_view line, std::uint64_t row, char* out, Widths& widths) {
    char digits[kRowDigits + 1];
    const std::size_t count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, row).ptr - digits);
    const std::string_view number(digits, count);
    char* const start = out;
    out = Put(out, "<row r=\"");
    out = Put(out, number);
    out = Put(out, "\">");
    bool any = false;
    const char* p = line.data() + kLineHead;
    const char* const end = line.data() + line.size();
    for (std::size_t c = 0; p < end; ++c) {
        const auto kind = static_cast<std::uint8_t>(*p++);
        if (kind == kEmpty) continue;
        const auto width = static_cast<std::uint8_t>(p[0]);
        std::uint32_t length;
        std::memcpy(&length, p + 1, sizeof length);
        const std::string_view value(p + 5, length);
        p += 5 + length;
        any = true;
        widths[c] = std::max<std::size_t>(widths[c], width);
        out = Put(out, "<c r=\"");
        *out++ = static_cast<char>('A' + c);
        out = Put(out, number);
        *out++ = '"';
        if (const int style = kind & kStyleBits; style != kPlain) {
            out = Put(out, " s=\"");
            *out++ = static_cast<char>('0' + style);
            *out++ = '"';
        }
        if (kind & kText) {
            out = Put(
                out, (kind & kSpaced) ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>");
            out = Put(out, value);
            out = Put(out, "</t></is></c>");
        } else {
            out = Put(out, "><v>");
            out = Put(out, value);
            out = Put(out, "</v></c>");
        }
    }
    if (!any) return start;
    return Put(out, "</row>");
}

}  // namespace xlsx

}  // namespace sheet
