/*
 * Turns one statement row from its binary record into column texts and back, and computes its
 * accrued amount from those texts. The functions keep no state between calls. Numbers travel as
 * text, so a coefficient loaded by TextsOfRecord reaches the accrual and the saved record with one
 * decimal only.
 */
#include "statement/Rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "statement/Errors.h"
#include "statement/NumberText.h"

namespace statement {
namespace {

constexpr int kCoefficientDecimals = kColumns[kCoefficient].decimals;
constexpr int kAccruedDecimals = kColumns[kAccrued].decimals;
// The functions below fix each column's conversion by hand, so a kind changed in Schema.h has to
// stop the build here.
static_assert(kColumns[kNumber].kind == TextKind::kInteger && kColumns[kGrade].kind == TextKind::kInteger);
static_assert(kColumns[kName].kind == TextKind::kName);
static_assert(kColumns[kCoefficient].kind == TextKind::kReal && kColumns[kAccrued].kind == TextKind::kReal);

}  // namespace

void TextsOfRecord(const TStatementRecord& record, RowTexts& out, AmountText amount) {
    char* p = out.room;
    // Texts lie end to end in out.room and the cells are views into it, so a copied RowTexts would
    // still point at the first one's room.
    auto put = [&p](char* end) {
        const std::string_view text(p, static_cast<std::size_t>(end - p));
        p = end;
        return text;
    };
    out.cells = {};
    out.cells[kNumber] = put(std::to_chars(p, p + 16, record.Number).ptr);
    // A length byte of 200 is cut to 20, keeping the copy inside the Name field.
    const std::size_t nameLength = std::min<std::size_t>(record.NameLength, kNameField.size);
    std::memcpy(p, record.Name, nameLength);
    out.cells[kName] = put(p + nameLength);
    out.cells[kGrade] = put(std::to_chars(p, p + 16, record.Grade).ptr);
    if (IsSignallingNaN(record.Coefficient)) throw InvalidOperationError();
    out.cells[kCoefficient] = put(RealToFixedText(record.Coefficient, kCoefficientDecimals, p));
    if (IsSignallingNaN(record.Accrued)) throw InvalidOperationError();
    if (amount == AmountText::kMake) out.cells[kAccrued] = put(RealToFixedText(record.Accrued, kAccruedDecimals, p));
}

Accrual AccrualOf(const StatementTable::Row& cells, double base, double threshold) {
    const std::int32_t g = TextToInteger(cells[kGrade]);
    const double c = RoundToDouble(TextToReal(cells[kCoefficient]));
    const double accrued =
        RoundToDouble(static_cast<long double>(g) * static_cast<long double>(base) * static_cast<long double>(c));
    Accrual out;
    out.length = static_cast<std::uint8_t>(RealToFixedText(accrued, 0, out.text) - out.text);
    // Compares the amount, not its text: 99.6 is written as 100 yet misses a threshold of 100.
    out.selected = accrued >= threshold;
    return out;
}

TStatementRecord RecordOfTexts(const StatementTable::Row& cells) {
    TStatementRecord record;
    record.Number = TextToInteger(cells[kNumber]);
    // Cut before the cast, or a 260-byte name would wrap to length 4.
    record.NameLength = static_cast<std::uint8_t>(std::min<std::size_t>(cells[kName].size(), kNameField.size));
    std::copy_n(cells[kName].data(), record.NameLength, record.Name);
    record.Grade = TextToInteger(cells[kGrade]);
    record.Coefficient = RoundToDouble(TextToReal(cells[kCoefficient]));
    record.Accrued = RoundToDouble(TextToReal(cells[kAccrued]));
    return record;
}

}  // namespace statement
