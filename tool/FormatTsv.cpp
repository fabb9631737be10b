#include <array>
#include <cstdint>
#include <cstring>

#include "statement/Cp1251.h"
#include "statement/NumberText.h"
#include "tool/Format.h"

namespace statement::tool {

namespace {

constexpr int kColumns = StatementTable::kColumnCount;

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

// The letter after the backslash for each byte that a name cannot hold as
// it is (the cell and line ends, and the backslash itself); 0 for the rest.
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> escapes{};
    escapes['\t'] = 't';
    escapes['\n'] = 'n';
    escapes['\r'] = 'r';
    escapes['\\'] = '\\';
    return escapes;
}();

// Whether a name may hold a byte to escape, eight bytes at a time (names
// are short and hardly ever hold one): true for any byte below 0x0E or a
// backslash, so false only where there is none.
inline bool MayNeedEscape(std::string_view name) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const auto any = [](std::uint64_t x) {
        const std::uint64_t backslash = x ^ (kOnes * '\\');
        return ((((x - kOnes * 0x0E) & ~x) | ((backslash - kOnes) & ~backslash)) & kHigh) != 0;
    };
    const char* p = name.data();
    const std::size_t n = name.size();
    std::uint64_t word = kOnes * ' ';
    if (n < 8) {
        if (n != 0) std::memcpy(&word, p, n);
        return any(word);
    }
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::memcpy(&word, p + i, 8);
        if (any(word)) return true;
    }
    std::memcpy(&word, p + n - 8, 8);
    return any(word);
}

// A name as UTF-8, escaped; at most three bytes per input byte.
char* WriteName(std::string_view name, char* out) {
    if (!MayNeedEscape(name)) return cp1251::WriteUtf8(name, out);
    for (std::size_t i = 0; i < name.size();) {
        std::size_t end = i;
        while (end < name.size() && kEscapes[static_cast<unsigned char>(name[end])] == 0) ++end;
        out = cp1251::WriteUtf8(name.substr(i, end - i), out);
        if (end == name.size()) break;
        *out++ = '\\';
        *out++ = kEscapes[static_cast<unsigned char>(name[end])];
        i = end + 1;
    }
    return out;
}

class Tsv final : public Format {
public:
    Tsv(Output& out, bool footer)
        : out_(out), footer_(footer), asciiNumbers_(static_cast<unsigned char>(DecimalSeparator()) < 0x80) {}

    void Header(Table, const StatementTable::Row& header) override {
        if (tables_++ > 0) out_.Append("\n");
        std::string line;
        for (int c = 0; c < kColumns; ++c) {
            cp1251::AppendUtf8(header[c], line);
            line += c + 1 < kColumns ? '\t' : '\n';
        }
        out_.Append(line);
    }

    // The numbers' texts made with an ASCII separator are their own UTF-8,
    // so they are copied as they are.
    void Row(const StatementTable::Row& cells, Text& text) const override {
        std::size_t most = kColumns + 1;
        for (const auto& cell : cells) most += 3 * cell.size();
        char* p = text.Room(most);
        for (int c = 0; c < kColumns; ++c) {
            if (c == kNameColumn) {
                p = WriteName(cells[c], p);
            } else if (asciiNumbers_) {
                p = CopyText(cells[c], p);
            } else {
                p = cp1251::WriteUtf8(cells[c], p);
            }
            *p++ = c + 1 < kColumns ? '\t' : '\n';
        }
        text.Advance(p);
    }

    void Lines(std::string_view lines) override { out_.Append(lines); }
    void EmptySelection() override { out_.Append("1\t\t\t\t\n"); }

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

}  // namespace statement::tool
