#include "statement/Statement.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>
#include <vector>

#include "statement/Errors.h"
#include "statement/NumberText.h"
#include "statement/Parallel.h"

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

// Rows taken at a time by loading and processing.
constexpr std::int32_t kWindow = 1 << 16;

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
    // Rows are computed a window at a time, in parallel, and then written in
    // statement order; a failure stops the run at the failing row exactly as
    // a row-by-row run would.
    struct Accrual {
        char text[32];
        std::uint8_t length;
        bool selected;
    };
    try {
        ResetTable(selection_);
        const double base = RoundToDouble(TextToReal(baseText));
        const double threshold = RoundToDouble(TextToReal(thresholdText));
        std::int32_t selected = 0;
        const std::int32_t records = RecordCount();
        // Untouched reserved memory costs nothing, and a selection never
        // outgrows its statement.
        selection_.Reserve(0, statement_.MemoryUsed());
        std::vector<Accrual> results(static_cast<std::size_t>(std::clamp<std::int32_t>(records, 0, kWindow)));
        std::vector<std::exception_ptr> failure(ChunkCount(kWindow));
        std::vector<std::size_t> failedAt(failure.size());
        std::vector<StatementTable::Batch> picked(failure.size(), StatementTable::Batch(true));
        std::vector<std::vector<std::size_t>> displaced(failure.size());
        for (std::int32_t first = 1; first <= records; first += kWindow) {
            const auto count = static_cast<std::size_t>(std::min(kWindow, records - first + 1));
            std::size_t chunks = 0;
            ParallelChunks(count, chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
                failure[chunk] = nullptr;
                failedAt[chunk] = end;
                for (std::size_t i = begin; i < end; ++i) {
                    try {
                        const StatementTable::Row row = statement_.RowCells(first + static_cast<int>(i));
                        const std::int32_t grade = TextToInteger(row[2]);
                        const double coefficient = RoundToDouble(TextToReal(row[3]));
                        // One rounding to a double, after both products in extended precision.
                        const double accrued =
                            RoundToDouble(static_cast<long double>(grade) * static_cast<long double>(base) *
                                          static_cast<long double>(coefficient));
                        Accrual& out = results[i];
                        out.length = static_cast<std::uint8_t>(RealToFixedText(accrued, 0, out.text) - out.text);
                        out.selected = accrued >= threshold;
                    } catch (...) {
                        failure[chunk] = std::current_exception();
                        failedAt[chunk] = i;
                        return;
                    }
                }
            });
            std::size_t stop = count;
            std::exception_ptr error;
            for (std::size_t c = 0; c < chunks && !error; ++c) {
                if (failure[c]) {
                    error = failure[c];
                    stop = failedAt[c];
                }
            }
            // The rows before the failure get their amounts, in place where
            // they fit, and the selected ones are gathered chunk by chunk.
            ParallelChunks(stop, chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
                StatementTable::Batch batch(true);
                std::swap(batch, picked[chunk]);
                batch.clear();
                batch.reserve(end - begin, (end - begin) * 48);
                std::vector<std::size_t> moved;
                std::swap(moved, displaced[chunk]);
                moved.clear();
                for (std::size_t i = begin; i < end; ++i) {
                    const int k = first + static_cast<int>(i);
                    const std::string_view text(results[i].text, results[i].length);
                    if (!statement_.TrySetCellInPlace(4, k, text)) moved.push_back(i);
                    if (results[i].selected) {
                        StatementTable::Row cells = statement_.RowCells(k);
                        cells[4] = text;
                        batch.Add(cells);
                    }
                }
                std::swap(batch, picked[chunk]);
                std::swap(moved, displaced[chunk]);
            });
            for (std::size_t c = 0; c < chunks; ++c) {
                for (const std::size_t i : displaced[c])
                    statement_.SetCell(4, first + static_cast<int>(i),
                                       std::string_view(results[i].text, results[i].length));
            }
            selection_.AppendRows(selected + 1, std::span(picked).first(chunks));
            for (std::size_t c = 0; c < chunks; ++c) selected += static_cast<std::int32_t>(picked[c].size());
            selection_.SetRowCount(std::max(2, selected + 1));
            if (error) std::rethrow_exception(error);
        }
        saveEnabled_ = true;
        selectionLabel_ = IntegerToText(selected);
    } catch (const std::exception&) {
        sink_.ShowMessage(kBadDataMessage);
    }
}

namespace {

// Adds the texts of one loaded record to `batch`; false when a field holds a
// signalling NaN, after adding the columns written before it.
bool AddLoadedRow(const TStatementRecord& record, StatementTable::Batch& batch) {
    char number[16], grade[16], coefficient[32], accrued[32];
    auto text = [](const char* begin, const char* end) {
        return std::string_view(begin, static_cast<std::size_t>(end - begin));
    };
    const std::string_view numberText = text(number, std::to_chars(number, number + 16, record.Number).ptr);
    const std::string_view name(record.Name, std::min<std::size_t>(record.NameLength, TStatementRecord::kNameSize));
    const std::string_view gradeText = text(grade, std::to_chars(grade, grade + 16, record.Grade).ptr);
    if (IsSignallingNaN(record.Coefficient)) {
        batch.Add({numberText, name, gradeText, {}, {}});
        return false;
    }
    const std::string_view coefficientText = text(coefficient, RealToFixedText(record.Coefficient, 1, coefficient));
    if (IsSignallingNaN(record.Accrued)) {
        batch.Add({numberText, name, gradeText, coefficientText, {}});
        return false;
    }
    batch.Add(
        {numberText, name, gradeText, coefficientText, text(accrued, RealToFixedText(record.Accrued, 0, accrued))});
    return true;
}

}  // namespace

void Statement::LoadFile(const std::string& path) {
    StatementReader reader(path, files_);
    Clear();
    // Loading starts from the header alone, so the counter always equals
    // the rows loaded, also for an empty file or a read that fails midway.
    statement_.SetRowCount(1);
    const std::uint64_t records = reader.RecordCount();
    statement_.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(records + 1, INT32_MAX)),
                       static_cast<std::size_t>(std::min<std::uint64_t>(records * 48, UINT32_MAX - 1)));

    // Records are read a window at a time, turned into texts in parallel,
    // and appended in file order.
    // The next window is read while the current one is worked on.
    const std::size_t windowSize = static_cast<std::size_t>(std::min<std::uint64_t>(records, kWindow));
    struct Block {
        std::vector<unsigned char> bytes;
        std::size_t count = 0;
        std::exception_ptr error;
    } blocks[2];
    auto readInto = [&reader, windowSize](Block& block) {
        block.count = 0;
        block.error = nullptr;
        try {
            block.count = reader.ReadBlock(block.bytes.data(), windowSize);
        } catch (const InOutError&) {
            block.error = std::current_exception();
        }
    };
    for (auto& block : blocks) block.bytes.resize(windowSize * TStatementRecord::kSize);
    std::vector<StatementTable::Batch> batches(ChunkCount(kWindow));
    std::vector<char> stopped(batches.size());
    readInto(blocks[0]);
    for (int current = 0;; current ^= 1) {
        const Block& block = blocks[current];
        if (block.count == 0 && !block.error) break;
        std::thread ahead;
        struct Join {
            std::thread& thread;
            ~Join() {
                if (thread.joinable()) thread.join();
            }
        } join{ahead};
        if (!block.error) ahead = std::thread(readInto, std::ref(blocks[current ^ 1]));

        std::size_t chunks = 0;
        ParallelChunks(block.count, chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
            // Work on locals: neighbouring chunks' slots share cache lines.
            StatementTable::Batch batch;
            std::swap(batch, batches[chunk]);
            batch.clear();
            batch.reserve(end - begin, (end - begin) * 64);
            bool stop = false;
            for (std::size_t i = begin; i < end && !stop; ++i)
                stop = !AddLoadedRow(DecodeRecord(block.bytes.data() + i * TStatementRecord::kSize), batch);
            std::swap(batch, batches[chunk]);
            stopped[chunk] = stop;
        });
        std::size_t whole = 0;  // chunks up to the one that stopped
        while (whole < chunks && !stopped[whole]) ++whole;
        const std::size_t taken = whole < chunks ? whole + 1 : chunks;
        const int at = statement_.RowCount();
        statement_.AppendRows(at, std::span(batches).first(taken));
        int added = 0;
        for (std::size_t c = 0; c < taken; ++c) added += static_cast<int>(batches[c].size());
        statement_.SetRowCount(at + added);
        if (taken > whole) throw InvalidOperationError();
        if (block.error) std::rethrow_exception(block.error);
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
        const StatementTable::Row row = statement_.RowCells(k);
        try {
            record.Number = TextToInteger(row[0]);
            const std::string_view name = row[1];
            record.NameLength =
                static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), TStatementRecord::kNameSize));
            std::copy_n(name.data(), record.NameLength, record.Name);
            record.Grade = TextToInteger(row[2]);
            record.Coefficient = RoundToDouble(TextToReal(row[3]));
            record.Accrued = RoundToDouble(TextToReal(row[4]));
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
