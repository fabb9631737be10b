/*
 * Prints tables as CSV records through one routine, Record, which header and rows share. Rows are
 * formatted into buffers of the caller's and reach the output only through Lines, so Row can run
 * on several threads; the header and footer go straight to the output.
 */
#include <algorithm>

#include "sheet/DelimitedFields.h"
#include "tool/Format.h"

namespace tool {

using namespace statement;

namespace {

class Csv final : public Format {
public:
    Csv(Output& out, CsvOptions options) : out_(out), options_(options) {}

    void Header(Table, const StatementTable::Row& header) override {
        if (tables_++ == 0) {
            out_.Append("\xEF\xBB\xBF");
        } else {
            // A blank line parts this table from the one before.
            out_.Append("\r\n");
        }
        StatementTable::Row names = header;
        // A name of blanks only makes the search give npos; the minimum turns that into the name's
        // size and leaves it empty.
        for (auto& name : names) name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
        Text line;
        Record(names, line, false);
        out_.Append(line.View());
    }

    void Row(const StatementTable::Row& cells, Text& lines) const override { Record(cells, lines, options_.safeText); }
    void Lines(std::string_view lines) override { out_.Append(lines); }

    void EmptySelection() override {
        std::string line(1, '1');
        line.append(kColumnCount - 1, options_.delimiter);
        out_.Append(line + "\r\n");
    }

    void Footer(std::optional<std::uint64_t> count) override {
        if (!options_.footer) return;
        out_.Append("Количество записей в выборке:");
        out_.Append(std::string_view(&options_.delimiter, 1));
        out_.Append(count ? std::to_string(*count) : "...");
        out_.Append("\r\n");
    }
    void Finish() override {}

private:
    // One record: every field as UTF-8, quoted where RFC 4180 needs it or a
    // spreadsheet would split or trim it.
    void Record(const StatementTable::Row& cells, Text& lines, bool safeText) const {
        // Two bytes on top of the fields' own room, for the line end.
        std::size_t most = 2;
        for (const auto& cell : cells) most += sheet::FieldRoom(cell.size());
        char* p = lines.Room(most);
        for (int c = 0; c < kColumnCount; ++c) {
            p = sheet::WriteCsvField(cells[c], options_.delimiter, safeText && kColumns[c].kind == TextKind::kName, p);
            *p++ = options_.delimiter;
        }
        // Every field is followed by a delimiter; the last one is overwritten by the CR.
        p[-1] = '\r';
        *p++ = '\n';
        lines.Advance(p);
    }

    Output& out_;
    CsvOptions options_;
    int tables_ = 0;
};

}  // namespace

char DefaultCsvDelimiter(char decimalSeparator) {
    return decimalSeparator == ',' ? ';' : ',';
}

std::unique_ptr<Format> MakeCsv(Output& out, CsvOptions options) {
    return std::make_unique<Csv>(out, options);
}

}  // namespace tool
