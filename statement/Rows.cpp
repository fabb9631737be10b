#include "statement/Rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "statement/Errors.h"
#include "statement/NumberText.h"

namespace statement {

void TextsOfRecord(const TStatementRecord& record, RowTexts& out, AmountText amount) {
    char* p = out.room;
    auto put = [&p](char* end) {
        const std::string_view text(p, static_cast<std::size_t>(end - p));
        p = end;
        return text;
    };
    out.cells = {};
    out.cells[0] = put(std::to_chars(p, p + 16, record.Number).ptr);
    const std::size_t nameLength = std::min<std::size_t>(record.NameLength, TStatementRecord::kNameSize);
    std::memcpy(p, record.Name, nameLength);
    out.cells[1] = put(p + nameLength);
    out.cells[2] = put(std::to_chars(p, p + 16, record.Grade).ptr);
    if (IsSignallingNaN(record.Coefficient)) throw InvalidOperationError();
    out.cells[3] = put(RealToFixedText(record.Coefficient, 1, p));
    if (IsSignallingNaN(record.Accrued)) throw InvalidOperationError();
    if (amount == AmountText::kMake) out.cells[4] = put(RealToFixedText(record.Accrued, 0, p));
}

void AmountTextOfRecord(const TStatementRecord& record, RowTexts& out) {
    char* p = out.room + (out.cells[3].data() + out.cells[3].size() - out.room);
    out.cells[4] = std::string_view(p, static_cast<std::size_t>(RealToFixedText(record.Accrued, 0, p) - p));
}

Accrual AccrualOf(std::string_view grade, std::string_view coefficient, double base, double threshold) {
    const std::int32_t g = TextToInteger(grade);
    const double c = RoundToDouble(TextToReal(coefficient));
    const double accrued =
        RoundToDouble(static_cast<long double>(g) * static_cast<long double>(base) * static_cast<long double>(c));
    Accrual out;
    out.length = static_cast<std::uint8_t>(RealToFixedText(accrued, 0, out.text) - out.text);
    out.selected = accrued >= threshold;
    return out;
}

TStatementRecord RecordOfTexts(const StatementTable::Row& cells) {
    TStatementRecord record;
    record.Number = TextToInteger(cells[0]);
    record.NameLength = static_cast<std::uint8_t>(std::min<std::size_t>(cells[1].size(), TStatementRecord::kNameSize));
    std::copy_n(cells[1].data(), record.NameLength, record.Name);
    record.Grade = TextToInteger(cells[2]);
    record.Coefficient = RoundToDouble(TextToReal(cells[3]));
    record.Accrued = RoundToDouble(TextToReal(cells[4]));
    return record;
}

}  // namespace statement
