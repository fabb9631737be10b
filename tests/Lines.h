#pragma once
// Rows, statement files, text tables and amounts as the tests state them,
// for the GoogleTest and the Qt tests alike. A row names the columns it
// gives (Line{{kGrade, "2"}, ...}); every other column is as an import of a
// table without it stores it, so a new column is stated only by the tests
// that expect something of it. A file's bytes are sized by the schema's
// record; an amount comes from the core's own rule, never from arithmetic
// done by hand, so that a new rule changes the rule's table and nothing else.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Cp1251.h"
#include "statement/NumberText.h"
#include "statement/Processing.h"
#include "statement/Rows.h"
#include "statement/Schema.h"
#include "statement/StatementRecord.h"
#include "statement/StatementTable.h"

namespace statement::support {

// One text of a row and its column.
struct Cell {
    Column column;
    std::string_view text;
};

// The text a table without `column` gives it: what an import stores for
// it, as a load shows that (0 for a column that is 0 when absent, an empty
// name). A column that has no such text, the number or one an import
// requires, must be given; a Line without it throws std::invalid_argument.
inline std::string AbsentText(Column column) {
    const ColumnInfo& info = kColumns[column];
    if (info.kind == TextKind::kName) return {};
    if (info.absent != WhenAbsent::kZero)
        throw std::invalid_argument("a Line needs a text for column " + std::string(info.key));
    return info.kind == TextKind::kReal ? RealToFixedText(0.0, info.decimals) : IntegerToText(0);
}

// One row of the tables: Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "2"},
// {kCoefficient, "1,5"}, {kAccrued, ""}}, in any order, each column at
// most once.
class Line {
public:
    Line(std::initializer_list<Cell> cells) {
        std::array<bool, kColumnCount> given{};
        for (const Cell& cell : cells) {
            if (given[cell.column])
                throw std::invalid_argument("a Line gives column " + std::string(kColumns[cell.column].key) + " twice");
            given[cell.column] = true;
            texts_[cell.column] = cell.text;
        }
        for (int c = 0; c < kColumnCount; ++c)
            if (!given[c]) texts_[c] = AbsentText(static_cast<Column>(c));
    }

    // The texts of a table's row, as RowCells gives them.
    explicit Line(const StatementTable::Row& cells) {
        for (int c = 0; c < kColumnCount; ++c) texts_[c] = cells[c];
    }

    // A row whose texts are all empty but the number: a data row as the
    // start and the clear command leave it, the selection with no rows.
    static Line Blank(std::string_view number = {}) {
        StatementTable::Row cells{};
        cells[kNumber] = number;
        return Line(cells);
    }

    // The same row with `column`'s text replaced.
    Line With(Column column, std::string_view text) const {
        Line line = *this;
        line.texts_[column] = text;
        return line;
    }

    // The row to hand to a table; its views last as long as this line.
    operator StatementTable::Row() const {
        StatementTable::Row cells;
        for (int c = 0; c < kColumnCount; ++c) cells[c] = texts_[c];
        return cells;
    }

    const std::string& operator[](Column column) const { return texts_[column]; }
    bool operator==(const Line&) const = default;

    friend std::ostream& operator<<(std::ostream& out, const Line& line) {
        for (int c = 0; c < kColumnCount; ++c)
            out << (c == 0 ? "{" : ", ") << kColumns[c].key << " \"" << line.texts_[c] << '"';
        return out << '}';
    }

private:
    std::array<std::string, kColumnCount> texts_;
};

// The bytes of a statement file of `count` records, record i being
// recordOf(i), each encoded into room of the schema's record size. Bytes is
// std::string or a vector of bytes.
template <class Bytes = std::string, class RecordOf>
Bytes EncodedRecords(std::size_t count, const RecordOf& recordOf) {
    Bytes bytes(count * kRecordSize, typename Bytes::value_type{});
    for (std::size_t i = 0; i < count; ++i)
        EncodeRecord(recordOf(i), reinterpret_cast<unsigned char*>(bytes.data()) + i * kRecordSize);
    return bytes;
}

template <class Bytes = std::string>
Bytes Encoded(const std::vector<TStatementRecord>& records) {
    return EncodedRecords<Bytes>(records.size(), [&records](std::size_t i) { return records[i]; });
}

// A record of `fields` with `utf8` for its name, in Windows-1251 and cut to
// the Name field as a save cuts it: Named("Иванов", {.Number = 1, .Grade =
// 2, .Coefficient = 1.5}). The fields not named are 0, as an import stores
// a column its table does not have.
inline TStatementRecord Named(std::string_view utf8, TStatementRecord fields) {
    const std::string name = cp1251::FromUtf8(utf8);
    fields.NameLength = static_cast<std::uint8_t>(std::min(name.size(), TStatementRecord::kNameSize));
    name.copy(fields.Name, fields.NameLength);
    return fields;
}

// The records of a statement file's bytes, each a string of the record's
// size; a trailing fragment is left out, as a load leaves it.
inline std::vector<std::string> RecordsOf(std::string_view bytes) {
    std::vector<std::string> records;
    for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize)
        records.emplace_back(bytes.substr(at, kRecordSize));
    return records;
}

// The row a load shows of a record's bytes, the name in UTF-8, for messages.
inline Line ShownRecord(std::string_view bytes) {
    RowTexts texts;
    TextsOfRecord(DecodeRecord(reinterpret_cast<const unsigned char*>(bytes.data())), texts);
    Line line(texts.cells);
    return line.With(kName, cp1251::ToUtf8(line[kName]));
}

// Text tables as the tool reads and prints them, in UTF-8: cells split by
// tabs, each line ended by "\n". The texts are taken as they are, so these
// are for texts without tabs, line ends or backslashes.

// A line's texts.
inline std::string TabbedLine(const Line& line) {
    std::string text;
    for (int c = 0; c < kColumnCount; ++c) text += line[static_cast<Column>(c)] + (c + 1 < kColumnCount ? "\t" : "\n");
    return text;
}

// The header the tool prints above a table: the columns' header texts.
inline std::string ShownHeader() {
    std::string text;
    for (int c = 0; c < kColumnCount; ++c)
        text += cp1251::ToUtf8(kColumns[c].header) + (c + 1 < kColumnCount ? "\t" : "\n");
    return text;
}

// What show prints of a statement of `lines`.
inline std::string Shown(const std::vector<Line>& lines) {
    std::string text = ShownHeader();
    for (const Line& line : lines) text += TabbedLine(line);
    return text;
}

// A table for import of `lines`, under a header of the columns' keys.
inline std::string KeyedTable(const std::vector<Line>& lines) {
    std::string text;
    for (int c = 0; c < kColumnCount; ++c) text += std::string(kColumns[c].key) + (c + 1 < kColumnCount ? "\t" : "\n");
    for (const Line& line : lines) text += TabbedLine(line);
    return text;
}

// What the core's rule makes of a row of `grade` and `coefficient` (cell
// texts) with the boxes' `base` and `threshold`, all read with the decimal
// separator in force: the amount's text and whether the row is selected.
// Throws what processing would throw for them.
inline Accrual RuleOf(std::string_view grade, std::string_view coefficient, std::string_view base,
                      std::string_view threshold) {
    StatementTable::Row cells{};
    cells[kGrade] = grade;
    cells[kCoefficient] = coefficient;
    const Rates rates = RatesOf(base, threshold);
    return AccrualOf(cells, rates.base, rates.threshold);
}

// The accrued amount's text the rule gives such a row.
inline std::string AmountOf(std::string_view grade, std::string_view coefficient, std::string_view base) {
    return std::string(RuleOf(grade, coefficient, base, "0").Text());
}

// The decimal separator the texts of a scope are read and written with
// (RuleOf, AmountOf, AbsentText); the one before is back at its end.
class SeparatorScope {
public:
    explicit SeparatorScope(char separator) : before_(DecimalSeparator()) { SetDecimalSeparator(separator); }
    ~SeparatorScope() { SetDecimalSeparator(before_); }
    SeparatorScope(const SeparatorScope&) = delete;
    SeparatorScope& operator=(const SeparatorScope&) = delete;

private:
    char before_;
};

// A statement as processing leaves it when every row converts: each row
// with the rule's amount, and the rows the rule selects.
struct Processed {
    std::vector<Line> statement;
    std::vector<Line> selection;
};

// `lines` processed with `base` and `threshold` by the rule, the texts read
// with `separator`.
inline Processed ProcessedBy(const std::vector<Line>& lines, std::string_view base, std::string_view threshold,
                             char separator) {
    const SeparatorScope scope(separator);
    Processed processed;
    for (const Line& line : lines) {
        const Accrual accrual = RuleOf(line[kGrade], line[kCoefficient], base, threshold);
        processed.statement.push_back(line.With(kAccrued, accrual.Text()));
        if (accrual.selected) processed.selection.push_back(processed.statement.back());
    }
    return processed;
}

// What process prints of a statement and its selection: the statement, a
// blank line, the selection under its own header (one row numbered 1 when
// it has none), and the count, "..." where processing did not finish.
inline std::string ProcessOutput(const std::vector<Line>& statement, const std::vector<Line>& selection,
                                 const std::string& count) {
    return Shown(statement) + "\n" + Shown(selection.empty() ? std::vector<Line>{Line::Blank("1")} : selection) +
           "Количество записей в выборке: " + count + "\n";
}

inline std::string ProcessOutput(const Processed& processed) {
    return ProcessOutput(processed.statement, processed.selection, std::to_string(processed.selection.size()));
}

}  // namespace statement::support
