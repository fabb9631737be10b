#pragma once
// The statement's row, stated once: the five columns of both tables and the
// fields of the statement file's 48-byte record. The record codec, the
// tables, the rules of Rows.h and the formats read it from here.
//
//   column          header           text                  record field  offset size
//   0 kNumber       "  №"            integer               Number        0      4   int32
//   1 kName         "  ФИО"          name (20 bytes kept)  NameLength    4      1   uint8, 0 to 20
//                                                          Name          5      20  Windows-1251; bytes past
//                                                                                   NameLength: no meaning, zeros
//                                                          (gap)         25     3   no meaning, written as zeros
//   2 kGrade        " Разряд"        integer               Grade         28     4   int32
//   3 kCoefficient  " Коэф. ставки"  real, 1 decimal       Coefficient   32     8   IEEE 754 double
//   4 kAccrued      " Начислено"     real, 0 decimals      Accrued       40     8   IEEE 754 double
//
// Import matches a table's header names against each column's header text,
// its machine key (number, name, grade, coefficient, accrued) and its
// aliases, and knows from `absent` what a missing column stores.
//
// Every number is little-endian (Coding.h). A new column needs a line in
// each table below; the static_asserts catch a record that no longer tiles.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "statement/Text1251.h"

namespace statement {

// Column indices of both tables, in display order; a row's cells are indexed
// by them (cells[kGrade]).
enum Column : int { kNumber, kName, kGrade, kCoefficient, kAccrued, kColumnCount };

// kAccrued is the column that may grow in place: processing rewrites it in
// every row, and only the last text of a stored row has the row's slack
// behind it (StatementTable.cpp).
static_assert(kAccrued == kColumnCount - 1, "only the last text of a stored row can grow in place");

// How a column's text is written and read (the number texts of NumberText.h).
enum class TextKind {
    kInteger,  // IntegerToText / TextToInteger
    kName,     // free text, taken as it is
    kReal,     // RealToFixedText with `decimals` / TextToReal
};

// What a table read into the statement (import) stores for a column it
// does not have.
enum class WhenAbsent {
    kRequired,   // nothing: the table is refused
    kRowNumber,  // the data row's number, 1, 2, 3...
    kZero,       // 0
};

struct ColumnInfo {
    std::string_view header;  // the header row's text (Windows-1251), blanks included
    TextKind kind;
    int decimals;  // for kReal: the decimals a loaded value is shown with
    // The column's machine name, for tables written by programs ("grade").
    std::string_view key;
    // Other header names a table may give the column (Windows-1251, lower
    // case, without blanks), besides its header text and its key.
    std::span<const std::string_view> aliases;
    WhenAbsent absent;
};

namespace detail {
inline constexpr Text1251 kNumberHeader{"  №"};
inline constexpr Text1251 kNameHeader{"  ФИО"};
inline constexpr Text1251 kGradeHeader{" Разряд"};
inline constexpr Text1251 kCoefficientHeader{" Коэф. ставки"};
inline constexpr Text1251 kAccruedHeader{" Начислено"};
inline constexpr Text1251 kShortCoefficient{"коэф."};
inline constexpr Text1251 kLongCoefficient{"коэффициент"};
inline constexpr std::string_view kCoefficientAliases[] = {kShortCoefficient, kLongCoefficient};
}  // namespace detail

inline constexpr std::array<ColumnInfo, kColumnCount> kColumns{{
    {detail::kNumberHeader, TextKind::kInteger, 0, "number", {}, WhenAbsent::kRowNumber},
    {detail::kNameHeader, TextKind::kName, 0, "name", {}, WhenAbsent::kRequired},
    {detail::kGradeHeader, TextKind::kInteger, 0, "grade", {}, WhenAbsent::kRequired},
    {detail::kCoefficientHeader, TextKind::kReal, 1, "coefficient", detail::kCoefficientAliases, WhenAbsent::kRequired},
    {detail::kAccruedHeader, TextKind::kReal, 0, "accrued", {}, WhenAbsent::kZero},
}};

// The header row of both tables.
constexpr std::array<std::string_view, kColumnCount> HeaderTexts() {
    std::array<std::string_view, kColumnCount> texts{};
    for (int c = 0; c < kColumnCount; ++c) texts[c] = kColumns[c].header;
    return texts;
}

// One field of the record: which column it carries, and where.
struct RecordField {
    Column column;
    std::size_t offset;
    std::size_t size;
    constexpr std::size_t end() const { return offset + size; }
};

inline constexpr std::size_t kRecordSize = 48;

inline constexpr RecordField kNumberField{kNumber, 0, 4};
inline constexpr RecordField kNameLengthField{kName, 4, 1};
inline constexpr RecordField kNameField{kName, 5, 20};
inline constexpr RecordField kGradeField{kGrade, 28, 4};
inline constexpr RecordField kCoefficientField{kCoefficient, 32, 8};
inline constexpr RecordField kAccruedField{kAccrued, 40, 8};

inline constexpr std::array<RecordField, 6> kRecordFields{
    kNumberField, kNameLengthField, kNameField, kGradeField, kCoefficientField, kAccruedField,
};

// The bytes between Name and Grade that an aligned record of the original
// program had, and its files still have.
inline constexpr std::size_t kGapOffset = 25;
inline constexpr std::size_t kGapSize = 3;

namespace detail {

// Whether the fields follow each other in column order, each starting where
// the one before ends, but for the gap, and fill the record to its end.
consteval bool FieldsTileTheRecord() {
    std::size_t at = 0;
    int column = 0;
    for (const RecordField& field : kRecordFields) {
        if (at == kGapOffset) at += kGapSize;
        if (field.offset != at || field.size == 0) return false;
        if (field.column < column || field.column > column + 1) return false;
        at = field.end();
        column = field.column;
    }
    return at == kRecordSize && column == kColumnCount - 1;
}

}  // namespace detail

static_assert(detail::FieldsTileTheRecord(), "record fields out of order, overlapping, or not filling the record");
static_assert(kNameField.offset + kNameField.size == kGapOffset && kGapOffset + kGapSize == kGradeField.offset,
              "the 3-byte gap lies between Name and Grade");
static_assert(kNumberField.size == 4 && kGradeField.size == 4, "the integers are 32-bit");
static_assert(kCoefficientField.size == 8 && kAccruedField.size == 8, "the reals are doubles");
static_assert(kNameLengthField.size == 1 && kNameLengthField.end() == kNameField.offset,
              "the name's length is one byte just before it");

}  // namespace statement
