#include "statement/Statement.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <vector>

#include "statement/Errors.h"
#include "statement/InOrder.h"
#include "statement/NumberText.h"
#include "statement/Processing.h"
#include "statement/Rows.h"

namespace statement {
namespace {

// The grids as designed, before the start state replaces their row counts.
constexpr int kDesignedStatementRows = 11;
constexpr int kDesignedSelectionRows = 6;

}  // namespace

Statement::Statement(MessageSink& sink, FileOps& files) : sink_(sink), files_(files) {
    statement_.SetRowCount(kDesignedStatementRows);
    selection_.SetRowCount(kDesignedSelectionRows);
}

std::string Statement::RecordCountLabel() const {
    return started_ ? IntegerToText(RecordCount()) : std::string(kNoCountLabel);
}

void Statement::FormCreate() {
    for (StatementTable* table : {&statement_, &selection_}) {
        table->SetRowCount(2);
        table->SetRow(0, HeaderTexts());
        table->SetCell(kNumber, 1, "1");
    }
    started_ = true;
}

void Statement::ResetTable(StatementTable& table) {
    // Rows 1 and on lose their texts; the header row stays as it is.
    table.SetRowCount(1);
    table.SetRowCount(2);
    table.SetCell(kNumber, 1, "1");
}

void Statement::AddRow() {
    statement_.SetRowCount(statement_.RowCount() + 1);
    statement_.SetCell(kNumber, RecordCount(), IntegerToText(RecordCount()));
}

void Statement::DeleteRow(int currentRow) {
    const int rows = statement_.RowCount();
    if (currentRow < 1 || currentRow >= rows) return;
    // The row is rebuilt from views into the table itself: SetRow copies
    // them aside before it touches the storage.
    for (int k = currentRow; k <= rows - 2; ++k) {
        StatementTable::Row cells = statement_.RowCells(k + 1);
        cells[kNumber] = statement_.Cell(kNumber, k);
        statement_.SetRow(k, cells);
    }
    statement_.SetRowCount(rows - 1);
}

void Statement::Clear() {
    ResetTable(statement_);
    ResetTable(selection_);
    saveEnabled_ = false;
    selectionLabel_ = kNoCountLabel;
    fileName_ = kNoFileName;
}

void Statement::Process(std::string_view baseText, std::string_view thresholdText) {
    struct ChunkState {
        std::vector<Accrual> amounts;
        std::vector<std::size_t> changed;  // rows whose amount text is new
        std::vector<std::size_t> moved;    // rows whose amount did not fit in place
        StatementTable::Batch picked{StatementTable::Slack::kNone};
    };
    ProcessingOutcome outcome;
    std::int32_t selected = 0;
    try {
        ResetTable(selection_);
        const Rates rates = RatesOf(baseText, thresholdText);
        // Untouched reserved memory costs nothing, and a selection never
        // outgrows its statement.
        selection_.Reserve(0, statement_.MemoryUsed());
        outcome = ProcessRows<ChunkState>(
            {
                .fetch = RowsAtHand(static_cast<std::size_t>(std::max(0, RecordCount()))),
                .start =
                    [](ChunkState& state, std::size_t, std::size_t) {
                        state.amounts.clear();
                        state.changed.clear();
                        state.picked.Clear();
                    },
                // Rows of different chunks are distinct, so the new amounts go
                // in place on the pool; a processing that changes nothing
                // writes nothing.
                .finish =
                    [&](ChunkState& state, std::size_t begin, std::size_t) {
                        state.moved.clear();
                        for (const std::size_t i : state.changed) {
                            if (!statement_.TrySetCellInPlace(kAccrued, static_cast<int>(i) + 1,
                                                              state.amounts[i - begin].Text()))
                                state.moved.push_back(i);
                        }
                    },
                .deliver =
                    [&](ChunkState& state, std::size_t begin, std::size_t) {
                        for (const std::size_t i : state.moved)
                            statement_.SetCell(kAccrued, static_cast<int>(i) + 1, state.amounts[i - begin].Text());
                    },
                .endWindow =
                    [&](std::span<ChunkState* const> states) {
                        std::vector<const StatementTable::Batch*> picked;
                        for (const ChunkState* state : states) picked.push_back(&state->picked);
                        selected += static_cast<std::int32_t>(selection_.AppendRows(selected + 1, picked));
                        selection_.SetRowCount(std::max(2, selected + 1));
                    },
            },
            rates,
            [&](ChunkState&, std::size_t i, RowTexts& texts) {
                texts.cells = statement_.RowCells(static_cast<int>(i) + 1);
            },
            // A selected row goes to the chunk's own batch at once, from the
            // cells at hand: only the rows that ran are delivered.
            [](ChunkState& state, std::size_t i, const ProcessedRow& done) {
                state.amounts.push_back(done.amount);
                if (done.amount.Text() != done.was) state.changed.push_back(i);
                if (done.amount.selected) state.picked.Add(done.cells);
            });
    } catch (const std::exception&) {
        sink_.ShowMessage(kBadDataMessage);  // the base amount, the threshold, or no memory left
        return;
    }
    if (outcome.failedRow != ProcessingOutcome::kNone) {
        sink_.ShowRowMessage(kBadDataMessage, static_cast<std::int32_t>(outcome.failedRow) + 1);
        return;
    }
    saveEnabled_ = true;
    selectionLabel_ = IntegerToText(selected);
}

void Statement::LoadFile(const std::string& path) {
    StatementReader reader(path, files_);
    Clear();
    // Loading starts from the header alone, so the counter always equals
    // the rows loaded, also for an empty file or a read that fails midway.
    statement_.SetRowCount(1);
    const std::uint64_t count = reader.RecordCount();
    statement_.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count + 1, INT32_MAX)),
                       static_cast<std::size_t>(std::min<std::uint64_t>(count * kRecordSize, UINT32_MAX - 1)));
    // In order through the file seam, a window at a time: what the open
    // command's reads meet, they meet in file order.
    RecordSource records(reader, RecordSource::Reading::kInWindows);
    struct ChunkState {
        RecordSource::Chunk records;
        StatementTable::Batch batch;
    };
    const RunOutcome outcome = RunInOrder<ChunkState>({
        .fetch = [&](std::size_t first, std::size_t most) { return records.Fetch(first, most); },
        .start =
            [&](ChunkState& state, std::size_t begin, std::size_t end) {
                records.Start(state.records, begin, end);
                state.batch.Clear();
            },
        .row =
            [&](ChunkState& state, std::size_t i) {
                RowTexts texts;
                try {
                    TextsOfRecord(records.Record(state.records, i), texts);
                } catch (...) {
                    state.batch.Add(texts.cells);  // the columns before the bad field
                    throw;
                }
                state.batch.Add(texts.cells);
            },
        .endWindow =
            [&](std::span<ChunkState* const> states) {
                std::vector<const StatementTable::Batch*> batches;
                for (const ChunkState* state : states) batches.push_back(&state->batch);
                const int at = statement_.RowCount();
                statement_.SetRowCount(at + static_cast<int>(statement_.AppendRows(at, batches)));
            },
    });
    if (outcome.error) std::rethrow_exception(outcome.error);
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

void WriteRecords(StatementWriter& writer, MessageSink& sink,
                  const std::function<std::size_t(std::size_t, std::size_t)>& fetch,
                  const std::function<TStatementRecord(std::size_t)>& recordOf) {
    struct ChunkState {
        std::size_t first = 0;
        std::vector<unsigned char> records;  // encoded on the pool
        std::vector<char> bad;
    };
    const RunOutcome outcome = RunInOrder<ChunkState>({
        .fetch = fetch,
        .start =
            [](ChunkState& state, std::size_t begin, std::size_t end) {
                state.first = begin;
                state.records.resize((end - begin) * TStatementRecord::kSize);
                state.bad.assign(end - begin, 0);
            },
        .row =
            [&](ChunkState& state, std::size_t i) {
                const std::size_t k = i - state.first;
                try {
                    EncodeRecord(recordOf(i), state.records.data() + k * TStatementRecord::kSize);
                } catch (const StatementError&) {
                    state.bad[k] = 1;
                }
            },
        .deliver =
            [&](ChunkState& state, std::size_t begin, std::size_t end) {
                // Runs of good rows go out whole, each bad row's message in its place.
                std::size_t run = begin;
                for (std::size_t i = begin; i <= end; ++i) {
                    if (i < end && !state.bad[i - begin]) continue;
                    writer.WriteEncoded(state.records.data() + (run - begin) * TStatementRecord::kSize, i - run);
                    if (i < end) sink.ShowRowMessage(kBadDataMessage, static_cast<std::int64_t>(i) + 1);
                    run = i + 1;
                }
            },
    });
    if (outcome.error) std::rethrow_exception(outcome.error);  // not a row's data: out of memory, say
}

void Statement::SaveFile(const std::string& path) {
    StatementWriter writer(path, files_);
    WriteRecords(writer, sink_, RowsAtHand(static_cast<std::size_t>(std::max(0, RecordCount()))),
                 [this](std::size_t i) { return RecordOfTexts(statement_.RowCells(static_cast<int>(i) + 1)); });
    writer.Commit();
    sink_.ShowMessage(kSavedMessage);
}

}  // namespace statement
