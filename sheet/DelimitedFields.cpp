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
// form's bytes first, then a last byte with the form's length (1 to 3) and
// tags saying which fields the byte makes quoted. A field's forms are
// written in one pass that ORs their tags; only a field whose tags ask for
// quotes is written again, quoted.
struct ByteForms {
    std::uint32_t form[256];
};

constexpr unsigned kLengthBits = 0x03;
constexpr unsigned kQuotedInCsv = 0x04;             // tab, ",", ";", quote, CR, LF
constexpr unsigned kQuotedInSpreadsheetTsv = 0x08;  // tab, CR, LF

constexpr unsigned LastByte(std::uint32_t form) {
    return std::endian::native == std::endian::little ? form >> 24 : form & 0xFF;
}

constexpr std::uint32_t Pack(const unsigned char (&bytes)[3], unsigned last) {
    if constexpr (std::endian::native == std::endian::little)
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | last << 24;
    return static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | last;
}

// From the one codec's mapping of bytes to code points; with `same`, each
// byte as itself (a text that is UTF-8 already).
constexpr ByteForms MakeForms(bool escapes, bool same = false) {
    ByteForms forms{};
    for (unsigned b = 0; b < 256; ++b) {
        const char32_t code = statement::cp1251::CodeOf(static_cast<unsigned char>(b));
        unsigned char bytes[3] = {};
        unsigned length = 0;
        if (same) {
            bytes[0] = static_cast<unsigned char>(b);
            length = 1;
        } else if (code < 0x80) {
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
        const std::string_view csv = "\t,;\"\r\n", tsv = "\t\r\n";
        const unsigned tags = (csv.find(static_cast<char>(b)) != csv.npos ? kQuotedInCsv : 0) |
                              (tsv.find(static_cast<char>(b)) != tsv.npos ? kQuotedInSpreadsheetTsv : 0);
        forms.form[b] = Pack(bytes, length | tags);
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
constexpr ByteForms kSameForms = MakeForms(false, true);

// `text` byte by byte through `forms`: one load and one store a byte, no
// branch; `tags` gets the tags of every byte. Names are short and mostly not
// ASCII, so a word-at-a-time path for ASCII would cost more than it saves.
inline char* WriteForms(std::string_view text, const ByteForms& forms, char* out, unsigned& tags) {
    std::uint32_t all = 0;
    for (const char c : text) {
        const std::uint32_t form = forms.form[static_cast<unsigned char>(c)];
        std::memcpy(out, &form, 4);
        out += LastByte(form) & kLengthBits;
        all |= form;
    }
    tags = LastByte(all);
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
        out += LastByte(form) & kLengthBits;
    }
    *out++ = '"';
    return out;
}

// What a spreadsheet would take a text starting with for a formula, or trim.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// The clipboard's TSV, its bytes through `forms`.
char* WriteSpreadsheetTsv(std::string_view text, const ByteForms& forms, char* out) {
    unsigned tags;
    char* const end = WriteForms(text, forms, out, tags);
    if (!text.starts_with('"') && (tags & kQuotedInSpreadsheetTsv) == 0) return end;
    return WriteQuoted(text, forms, out);
}

}  // namespace

char* WriteTsvField(std::string_view text, char* out) {
    if (text.starts_with('"')) return WriteQuoted(text, kTsvForms, out);
    unsigned tags;
    return WriteForms(text, kTsvForms, out, tags);
}

char* WriteSpreadsheetTsvField(std::string_view text, char* out) {
    return WriteSpreadsheetTsv(text, kUtf8Forms, out);
}

char* WriteSpreadsheetTsvUtf8Field(std::string_view utf8, char* out) {
    return WriteSpreadsheetTsv(utf8, kSameForms, out);
}

char* WriteCsvField(std::string_view text, char delimiter, bool safeText, char* out) {
    const char prefix =
        safeText && !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos ? '\'' : 0;
    char* const start = out;
    if (prefix != 0) *out++ = prefix;
    unsigned tags;
    char* const end = WriteForms(text, kUtf8Forms, out, tags);
    const bool quoted = (tags & kQuotedInCsv) != 0 || (prefix == 0 && text.starts_with(' ')) || text.ends_with(' ') ||
                        text.find(delimiter) != std::string_view::npos;
    return quoted ? WriteQuoted(text, kUtf8Forms, start, prefix) : end;
}

}  // namespace sheet
