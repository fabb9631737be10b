#include "sheet/DelimitedFields.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "statement/Cp1251.h"

namespace sheet {
namespace {

// The UTF-8 form of each Windows-1251 byte (for TSV: its escape), packed
// into 32 bits in the machine's order so that one store writes it: the
// form's bytes first, then its length (1 to 3) in the last byte.
struct ByteForms {
    std::uint32_t form[256];
};

constexpr std::uint32_t Pack(const unsigned char (&bytes)[3], unsigned length) {
    if constexpr (std::endian::native == std::endian::little)
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | length << 24;
    return static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | length;
}

constexpr unsigned LengthOf(std::uint32_t form) {
    return std::endian::native == std::endian::little ? form >> 24 : form & 0xFF;
}

// From the one codec's mapping of bytes to code points.
constexpr ByteForms MakeForms(bool escapes) {
    ByteForms forms{};
    for (unsigned b = 0; b < 256; ++b) {
        const char32_t code = statement::cp1251::CodeOf(static_cast<unsigned char>(b));
        unsigned char bytes[3] = {};
        unsigned length = 0;
        if (code < 0x80) {
            bytes[0] = static_cast<unsigned char>(code);
            length = 1;
        } else if (code < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            length = 2;
        } else {
            bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            length = 3;
        }
        forms.form[b] = Pack(bytes, length);
    }
    if (escapes) {
        for (const auto& [byte, letter] : {std::pair{'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}, {'\\', '\\'}}) {
            const unsigned char escape[3] = {'\\', static_cast<unsigned char>(letter), 0};
            forms.form[static_cast<unsigned char>(byte)] = Pack(escape, 2);
        }
    }
    return forms;
}

constexpr ByteForms kUtf8Forms = MakeForms(false);
constexpr ByteForms kTsvForms = MakeForms(true);

// `text` byte by byte through `forms`: one load and one store a byte, no
// branch. Names are short and mostly not ASCII, so a word-at-a-time path for
// ASCII costs more than it saves.
inline char* WriteForms(std::string_view text, const ByteForms& forms, char* out) {
    for (const char c : text) {
        const std::uint32_t form = forms.form[static_cast<unsigned char>(c)];
        std::memcpy(out, &form, 4);
        out += LengthOf(form);
    }
    return out;
}

// The same between quotes, each quote doubled; `prefix` (if not 0) first
// inside them.
char* WriteQuoted(std::string_view text, const ByteForms& forms, char* out, char prefix = 0) {
    *out++ = '"';
    if (prefix != 0) *out++ = prefix;
    for (const char c : text) {
        if (c == '"') *out++ = '"';
        const std::uint32_t form = forms.form[static_cast<unsigned char>(c)];
        std::memcpy(out, &form, 4);
        out += LengthOf(form);
    }
    *out++ = '"';
    return out;
}

// What a spreadsheet would take a text starting with for a formula, or trim.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

bool Holds(std::string_view text, std::string_view bytes) {
    return text.find_first_of(bytes) != std::string_view::npos;
}

}  // namespace

char* WriteTsvField(std::string_view text, char* out) {
    if (text.starts_with('"')) return WriteQuoted(text, kTsvForms, out);
    return WriteForms(text, kTsvForms, out);
}

char* WriteSpreadsheetTsvField(std::string_view text, char* out) {
    if (text.starts_with('"') || Holds(text, "\t\r\n")) return WriteQuoted(text, kUtf8Forms, out);
    return WriteForms(text, kUtf8Forms, out);
}

char* WriteCsvField(std::string_view text, char delimiter, bool safeText, char* out) {
    const char prefix =
        safeText && !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos ? '\'' : 0;
    const bool quoted = (prefix == 0 && text.starts_with(' ')) || text.ends_with(' ') || Holds(text, "\t,;\"\r\n") ||
                        text.find(delimiter) != std::string_view::npos;
    if (quoted) return WriteQuoted(text, kUtf8Forms, out, prefix);
    if (prefix != 0) *out++ = prefix;
    return WriteForms(text, kUtf8Forms, out);
}

}  // namespace sheet
