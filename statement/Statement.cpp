#include "statement/Statement.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "statement/Errors.h"
#include "statement/NumberText.h"

namespace statement {
namespace {

constexpr Text1251 kHeader0{"  №"};
constexpr Text1251 kHeader1{"  ФИО"};
constexpr Text1251 kHeader2{" Разряд"};
constexpr Text1251 kHeader3{" Коэф. ставки"};
constexpr Text1251 kHeader4{" Начислено"};

// The grids as designed, before the start state replaces their row counts.
constexpr int kDesignedStatementRows = 11;
constexpr int kDesignedSelectionRows = 6;

}  // namespace

Statement::Statement(MessageSink& sink, FileOps& files) : sink_(sink), files_(files) {
    statement_.SetRowCount(kDesignedStatementRows);
    selection_.SetRowCount(kDesignedSelectionRows);
}

std::string Statement::RecordCountLabel() const {
    return started_ ? IntegerToText(RecordCount()) : "...";
}

void Statement::FormCreate() {
    for (StatementTable* table : {&statement_, &selection_}) {
        table->SetRowCount(2);
        table->SetRow(0, {kHeader0, kHeader1, kHeader2, kHeader3, kHeader4});
        table->SetCell(0, 1, "1");
    }
    started_ = true;
}

void Statement::ResetTable(StatementTable& table) {
    // Rows 1 and on lose their texts; the header row stays as it is.
    table.SetRowCount(1);
    table.SetRowCount(2);
    table.SetCell(0, 1, "1");
}

void Statement::AddRow() {
    statement_.SetRowCount(statement_.RowCount() + 1);
    statement_.SetCell(0, RecordCount(), IntegerToText(RecordCount()));
}

void Statement::DeleteRow(int currentRow) {
    const int rows = statement_.RowCount();
    if (currentRow < 1 || currentRow >= rows) return;
    // The row is rebuilt from views into the table itself: SetRow copies
    // them aside before it touches the storage.
    for (int k = currentRow; k <= rows - 2; ++k) {
        statement_.SetRow(k, {statement_.Cell(0, k), statement_.Cell(1, k + 1), statement_.Cell(2, k + 1),
                              statement_.Cell(3, k + 1), statement_.Cell(4, k + 1)});
    }
    statement_.SetRowCount(rows - 1);
}

void Statement::Clear() {
    ResetTable(statement_);
    ResetTable(selection_);
    saveEnabled_ = false;
    selectionLabel_ = "...";
    fileName_ = kNoFileName;
}

void Statement::Process(std::string_view baseText, std::string_view thresholdText) {
    try {
        ResetTable(selection_);
        const double base = RoundToDouble(TextToReal(baseText));
        const double threshold = RoundToDouble(TextToReal(thresholdText));
        std::int32_t selected = 0;
        char accruedText[32];
        const std::int32_t records = RecordCount();
        for (std::int32_t k = 1; k <= records; ++k) {
            const StatementTable::Row row = statement_.RowCells(k);
            const std::int32_t grade = TextToInteger(row[2]);
            const double coefficient = RoundToDouble(TextToReal(row[3]));
            // One rounding to a double, after both products in extended precision.
            const long double product = static_cast<long double>(grade) * static_cast<long double>(base) *
                                        static_cast<long double>(coefficient);
            const double accrued = RoundToDouble(product);
            char* end = RealToFixedText(accrued, 0, accruedText);
            statement_.SetCell(4, k, std::string_view(accruedText, static_cast<std::size_t>(end - accruedText)));
            if (accrued >= threshold) {
                ++selected;
                selection_.CopyRow(selected, statement_, k);
                if (selected > 1) selection_.SetRowCount(selection_.RowCount() + 1);
            }
        }
        saveEnabled_ = true;
        selectionLabel_ = IntegerToText(selected);
    } catch (const std::exception&) {
        sink_.ShowMessage(kBadDataMessage);
    }
}

void Statement::LoadFile(const std::string& path) {
    StatementReader reader(path, files_);
    Clear();
    // Loading starts from the header alone, so the counter always equals
    // the rows loaded, also for an empty file or a read that fails midway.
    statement_.SetRowCount(1);
    const std::uint64_t records = reader.RecordCount();
    statement_.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(records + 1, INT32_MAX)),
                       static_cast<std::size_t>(std::min<std::uint64_t>(records * 48, UINT32_MAX - 1)));
    TStatementRecord record;
    char number[16], grade[16], coefficient[32], accrued[32];
    auto text = [](const char* begin, const char* end) {
        return std::string_view(begin, static_cast<std::size_t>(end - begin));
    };
    while (reader.Next(record)) {
        const int row = statement_.RowCount();
        if (row == INT32_MAX) break;
        statement_.SetRowCount(row + 1);
        const std::string_view numberText = text(number, std::to_chars(number, number + 16, record.Number).ptr);
        const std::string_view name(record.Name, std::min<std::size_t>(record.NameLength, TStatementRecord::kNameSize));
        const std::string_view gradeText = text(grade, std::to_chars(grade, grade + 16, record.Grade).ptr);
        if (IsSignallingNaN(record.Coefficient)) {
            statement_.SetRow(row, {numberText, name, gradeText, {}, {}});
            throw InvalidOperationError();
        }
        const std::string_view coefficientText =
            text(coefficient, RealToFixedText(record.Coefficient, 1, coefficient));
        if (IsSignallingNaN(record.Accrued)) {
            statement_.SetRow(row, {numberText, name, gradeText, coefficientText, {}});
            throw InvalidOperationError();
        }
        statement_.SetRow(row, {numberText, name, gradeText, coefficientText,
                                text(accrued, RealToFixedText(record.Accrued, 0, accrued))});
    }
    reader.Close();
}

void Statement::Open(FileChooser& chooser, std::string_view baseText, std::string_view thresholdText) {
    const std::optional<std::string> path = chooser.ChooseFile();
    if (!path) return;
    LoadFile(*path);
    Process(baseText, thresholdText);
    saveEnabled_ = true;
    fileName_ = *path;
}

void Statement::Save(FileChooser& chooser) {
    const std::optional<std::string> path = chooser.ChooseFile();
    if (!path) return;
    SaveFile(*path);
}

void Statement::SaveFile(const std::string& path) {
    StatementWriter writer(path, files_);
    const std::int32_t records = RecordCount();
    for (std::int32_t k = 1; k <= records; ++k) {
        TStatementRecord record;
        try {
            record.Number = TextToInteger(statement_.Cell(0, k));
            const std::string_view name = statement_.Cell(1, k);
            record.NameLength = static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), TStatementRecord::kNameSize));
            std::copy_n(name.data(), record.NameLength, record.Name);
            record.Grade = TextToInteger(statement_.Cell(2, k));
            record.Coefficient = RoundToDouble(TextToReal(statement_.Cell(3, k)));
            record.Accrued = RoundToDouble(TextToReal(statement_.Cell(4, k)));
        } catch (const StatementError&) {
            sink_.ShowMessage(kBadDataMessage);
            continue;
        }
        writer.Write(record);
    }
    writer.Commit();
    sink_.ShowMessage(kSavedMessage);
}

}  // namespace statement
