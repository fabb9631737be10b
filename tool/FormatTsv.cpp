#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "statement/Cp1251.h"
#include "statement/NumberText.h"
#include "tool/Format.h"

namespace tool {

using namespace statement;

namespace {

// Copies a text as memcpy would; the short ones (number texts, mostly)
// with two overlapping word moves in place of a call.
inline char* CopyText(std::string_view text, char* out) {
    const char* in = text.data();
    const std::size_t n = text.size();
    if (n >= 8 && n <= 16) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else if (n > 0 && n < 4) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    } else if (n != 0) {
        std::memcpy(out, in, n);
    }
    return out + n;
}

// Each byte of a name as TSV writes it: its UTF-8 form (from the one
// codec's mapping), or for the cell and line ends and the backslash an escape.
struct NameBytes {
    char bytes[256][4];
    std::uint8_t size[256];
};
constexpr NameBytes kNameBytes = [] {
    NameBytes table{};
    for (int b = 0; b < 256; ++b) {
        const char32_t code = cp1251::CodeOf(static_cast<unsigned char>(b));
        char* out = table.bytes[b];
        if (code < 0x80) {
            out[0] = static_cast<char>(code);
            table.size[b] = 1;
        } else if (code < 0x800) {
            out[0] = static_cast<char>(0xC0 | (code >> 6));
            out[1] = static_cast<char>(0x80 | (code & 0x3F));
            table.size[b] = 2;
        } else {
            out[0] = static_cast<char>(0xE0 | (code >> 12));
            out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (code & 0x3F));
            table.size[b] = 3;
        }
    }
    for (const auto& [byte, letter] : {std::pair{'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}, {'\\', '\\'}}) {
        table.bytes[static_cast<unsigned char>(byte)][0] = '\\';
        table.bytes[static_cast<unsigned char>(byte)][1] = letter;
        table.size[static_cast<unsigned char>(byte)] = 2;
    }
    return table;
}();

// Whether eight ASCII bytes hold one to escape: a byte below 0x0E (which
// takes in the tab, LF and CR) or a backslash.
inline bool MayNeedEscape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    return ((((word - kOnes * 0x0E) & ~word) | ((backslash - kOnes) & ~backslash)) & (kOnes * 0x80)) != 0;
}

// A name as UTF-8, escaped, in one pass; at most three bytes per input byte
// and room for one more.
inline char* WriteName(std::string_view name, char* out) {
    const char* in = name.data();
    const char* const end = in + name.size();
    while (in != end) {
        if (end - in >= 8) {  // eight plain ASCII bytes at a time where there are eight
            std::uint64_t word;
            std::memcpy(&word, in, 8);
            if ((word & 0x8080808080808080ull) == 0 && !MayNeedEscape(word)) {
                std::memcpy(out, in, 8);
                in += 8;
                out += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(*in++);
        std::memcpy(out, kNameBytes.bytes[b], 4);
        out += kNameBytes.size[b];
    }
    return out;
}

// A name that starts with a quote, as a quoted field with its quotes
// doubled, so that neither import nor a spreadsheet takes the quote for the
// start of a field running on into the next cells; escaped as WriteName does.
inline char* WriteQuotedName(std::string_view name, char* out) {
    *out++ = '"';
    for (const char c : name) {
        if (c == '"') {
            *out++ = '"';
            *out++ = '"';
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        std::memcpy(out, kNameBytes.bytes[b], 4);
        out += kNameBytes.size[b];
    }
    *out++ = '"';
    return out;
}

class Tsv final : public Format {
public:
    Tsv(Output& out, bool footer)
        : out_(out), footer_(footer), asciiNumbers_(static_cast<unsigned char>(DecimalSeparator()) < 0x80) {}

    void Header(Table, const StatementTable::Row& header) override {
        if (tables_++ > 0) out_.Append("\n");
        std::string line;
        for (int c = 0; c < kColumnCount; ++c) {
            cp1251::AppendUtf8(header[c], line);
            line += c + 1 < kColumnCount ? '\t' : '\n';
        }
        out_.Append(line);
    }

    // The numbers' texts made with an ASCII separator are their own UTF-8,
    // so they are copied as they are.
    void Row(const StatementTable::Row& cells, Text& text) const override {
        std::size_t most = kColumnCount + 1 + 2;  // the quotes of a quoted name
        for (const auto& cell : cells) most += 3 * cell.size();
        char* p = text.Room(most);
        for (int c = 0; c < kColumnCount; ++c) {
            if (kColumns[c].kind == TextKind::kName) {
                p = cells[c].starts_with('"') ? WriteQuotedName(cells[c], p) : WriteName(cells[c], p);
            } else if (asciiNumbers_) {
                p = CopyText(cells[c], p);
            } else {
                p = cp1251::WriteUtf8(cells[c], p);
            }
            *p++ = c + 1 < kColumnCount ? '\t' : '\n';
        }
        text.Advance(p);
    }

    void Lines(std::string_view lines) override { out_.Append(lines); }
    void EmptySelection() override {
        std::string line(1, '1');
        line.append(kColumnCount - 1, '\t');
        out_.Append(line + '\n');
    }

    void Footer(std::optional<std::uint64_t> count) override {
        if (!footer_) return;
        out_.Append("Количество записей в выборке: ");
        out_.Append(count ? std::to_string(*count) : "...");
        out_.Append("\n");
    }
    void Finish() override {}

private:
    Output& out_;
    bool footer_;
    bool asciiNumbers_;
    int tables_ = 0;
};

}  // namespace

std::unique_ptr<Format> MakeTsv(Output& out, bool footer) {
    return std::make_unique<Tsv>(out, footer);
}

}  // namespace tool
