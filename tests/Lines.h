#pragma once
// Rows, statement files and amounts as the tests state them, for the
// GoogleTest and the Qt tests alike. A row gives a text for every column of
// the schema or does not compile; a file's bytes are sized by the schema's
// record; an amount comes from the core's own rule, never from arithmetic
// done by hand, so that a new rule changes the rule's table and nothing else.

#include <array>
#include <concepts>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Processing.h"
#include "statement/Rows.h"
#include "statement/Schema.h"
#include "statement/StatementRecord.h"
#include "statement/StatementTable.h"

namespace statement::support {

// One row of the tables, its texts in column order: Line{"1", "A", "2",
// "1,5", ""}. A row of more or fewer texts than kColumnCount does not
// compile, so a new column is stated wherever a test writes or expects rows.
class Line {
public:
    template <class... Texts>
    requires(sizeof...(Texts) == kColumnCount && (std::convertible_to<const Texts&, std::string_view> && ...))
        Line(const Texts&... texts)
        : texts_{std::string(std::string_view(texts))...} {}

    // The texts of a table's row, as RowCells gives them.
    explicit Line(const StatementTable::Row& cells) {
        for (int c = 0; c < kColumnCount; ++c) texts_[c] = cells[c];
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
        for (int c = 0; c < kColumnCount; ++c) out << (c == 0 ? "{\"" : ", \"") << line.texts_[c] << '"';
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

}  // namespace statement::support
