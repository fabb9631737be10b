#pragma once
// What one row becomes: the rules of loading, processing and saving, each a
// plain function of one row, for the core's commands and the tool alike.

#include <cstdint>
#include <string_view>

#include "statement/StatementRecord.h"
#include "statement/StatementTable.h"

namespace statement {

// The texts of a row, with room for the ones made from numbers: the two
// integers, the name and the two reals.
struct RowTexts {
    StatementTable::Row cells{};
    char room[16 + kNameField.size + 16 + 32 + 32];
};

// Whether TextsOfRecord makes the accrued amount's text: a run that goes
// on to replace it can leave it out (and make the texts of a row whose
// processing fails again in full).
enum class AmountText { kMake, kLeaveOut };

// Loading: the texts of a record, each of its column's kind (Schema.h): the
// coefficient with one decimal, the accrued amount with none. Throws InvalidOperationError for a signalling
// NaN in Coefficient or Accrued (checked with kLeaveOut too); `out` then
// holds the columns before it and empty texts after.
void TextsOfRecord(const TStatementRecord& record, RowTexts& out, AmountText amount = AmountText::kMake);

// Processing: one row's accrued amount and whether it reaches the threshold.
struct Accrual {
    char text[32];
    std::uint8_t length = 0;
    bool selected = false;
    std::string_view Text() const noexcept { return {text, length}; }
};

// grade × base × coefficient from a row's grade (integer text) and
// coefficient (real text), both products in extended precision and one
// rounding to a double; the text with no decimals. Throws ConvertError or
// OverflowError.
Accrual AccrualOf(const StatementTable::Row& cells, double base, double threshold);

// Saving: the record of a row's texts; the name cut to 20 bytes. Throws
// ConvertError or OverflowError.
TStatementRecord RecordOfTexts(const StatementTable::Row& cells);

}  // namespace statement
