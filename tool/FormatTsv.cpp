/*
 * Writes statement tables as tab-separated UTF-8 text. Row renders one record into a Text buffer
 * its caller supplies, and Lines appends such finished text to the output, so rendering a row
 * leaves the output untouched. Names go through the TSV field writer; numbers are copied or
 * converted according to the decimal separator, which is looked up once, in the constructor.
 * Header comes before the rows of its table and puts a blank line ahead of each table but the
 * first.
 */
#include <cstring>
#include <utility>

#include "sheet/DelimitedFields.h"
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
    // The two moves overlap unless n is 16: for n = 10 they cover bytes 0 to 7 and 2 to 9. Below 8
    // bytes such a move would reach outside the text.
    if (n >= 8 && n <= 16) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else if (n > 0 && n < 4) {
        // Three stores cover lengths 1 to 3: for n = 2 they hit bytes 0, 1 and 1.
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    } else if (n != 0) {
        std::memcpy(out, in, n);
    }
    return out + n;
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
    // so they are copied as they are. The columns are unrolled, each
    // written as its kind (Schema.h) asks.
    void Row(const StatementTable::Row& cells, Text& text) const override {
        std::size_t most = 0;
        // WriteCell is given no limit, so the room must be reserved here; the extra byte for each
        // cell is its tab or line end.
        for (const auto& cell : cells) most += sheet::FieldRoom(cell.size()) + 1;
        char* p = text.Room(most);
        [&]<std::size_t... C>(std::index_sequence<C...>) {
            ((p = WriteCell<C>(cells[C], p), *p++ = C + 1 < kColumnCount ? '\t' : '\n'), ...);
        }
        (std::make_index_sequence<kColumnCount>{});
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
    template <std::size_t C>
    char* WriteCell(std::string_view cell, char* p) const {
        if constexpr (kColumns[C].kind == TextKind::kName) {
            return sheet::WriteTsvField(cell, p);
        } else {
            return asciiNumbers_ ? CopyText(cell, p) : cp1251::WriteUtf8(cell, p);
        }
    }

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
