// libFuzzer target: StatementTable against a plain vector of rows. The bytes
// are a program of table operations (SetRowCount, SetCell, SetRow,
// TrySetCellInPlace, AppendRows, Reserve), texts taken from the input, from
// other cells of the table itself, or long enough for two-byte lengths; after
// every operation the table must read exactly as the model does, which it
// only can if in-place growth and the compaction that squeezes out moved
// records keep every text. Any bytes make a program: the seeds are random
// bytes of a few lengths.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Errors.h"
#include "statement/StatementTable.h"

namespace {

using namespace statement;

using ModelRow = std::array<std::string, kColumnCount>;

void Check(bool condition) {
    if (!condition) std::abort();
}

// What the table promises: the row count, and the stored rows, each kept
// until the table shrinks below it, whatever the row count at the time.
struct Model {
    int rowCount = 1;
    std::vector<ModelRow> rows;  // index: row; rows past the end are empty
    std::vector<char> stored;    // whether the row was ever written since it was last dropped

    void Store(int row, const ModelRow& cells) {
        if (static_cast<std::size_t>(row) >= rows.size()) {
            rows.resize(static_cast<std::size_t>(row) + 1);
            stored.resize(rows.size(), 0);
        }
        rows[row] = cells;
        stored[row] = 1;
    }
    void SetRowCount(int count) {
        rowCount = count < 1 ? 1 : count;
        if (rows.size() > static_cast<std::size_t>(rowCount)) {
            rows.resize(static_cast<std::size_t>(rowCount));
            stored.resize(rows.size());
        }
    }
    ModelRow Row(int row) const {
        if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return {};
        return rows[row];
    }
};

// Every row whole, and each cell alone in one column a step.
void Compare(const StatementTable& table, const Model& model, int column) {
    Check(table.RowCount() == model.rowCount);
    const int last = static_cast<int>(model.rows.size()) + 2;
    for (int r = -1; r < last; ++r) {
        const ModelRow expected = model.Row(r);
        const StatementTable::Row cells = table.RowCells(r);
        for (int c = 0; c < kColumnCount; ++c) Check(cells[c] == expected[c]);
        Check(table.Cell(column, r) == expected[column]);
    }
    Check(table.Cell(-1, 1).empty() && table.Cell(kColumnCount, 1).empty());
}

class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : in_(data, size) {}

    bool Done() { return in_.remaining_bytes() == 0; }

    // Rows mostly near the top, now and then far out or negative.
    int RowIndex() {
        switch (in_.ConsumeIntegralInRange(0, 15)) {
            case 0:
                return -in_.ConsumeIntegralInRange(1, 3);
            case 1:
                return in_.ConsumeIntegralInRange(64, 400);
            default:
                return in_.ConsumeIntegralInRange(0, 40);
        }
    }
    int Column() { return in_.ConsumeIntegralInRange<int>(-1, kColumnCount); }

    // A text from the input, a cell of the table (a view into its own
    // storage), or a long run that needs a two-byte length.
    std::string_view Text(const StatementTable& table) {
        switch (in_.ConsumeIntegralInRange(0, 7)) {
            case 0:
                return table.Cell(in_.ConsumeIntegralInRange<int>(0, kColumnCount - 1), RowIndex());
            case 1:
                texts_.emplace_back(in_.ConsumeIntegralInRange<std::size_t>(100, 300), in_.ConsumeIntegral<char>());
                return texts_.back();
            default:
                texts_.push_back(in_.ConsumeRandomLengthString(24));
                return texts_.back();
        }
    }
    std::deque<std::string> texts_;  // keeps this step's texts where they are

    FuzzedDataProvider in_;
};

ModelRow Copy(const StatementTable::Row& cells) {
    ModelRow row;
    for (int c = 0; c < kColumnCount; ++c) row[c] = std::string(cells[c]);
    return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StatementTable table;
    Model model;
    Program program(data, size);
    for (int step = 0; step < 200 && !program.Done(); ++step) {
        program.texts_.clear();
        FuzzedDataProvider& in = program.in_;
        switch (in.ConsumeIntegralInRange(0, 6)) {
            case 0: {
                const int count = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 45) : program.RowIndex();
                table.SetRowCount(count);
                model.SetRowCount(count);
                break;
            }
            case 1:
            case 2: {
                const int column = program.Column(), row = program.RowIndex();
                const std::string_view text = program.Text(table);
                const std::string copy(text);
                const bool valid = row >= 0 && column >= 0 && column < kColumnCount;
                try {
                    table.SetCell(column, row, text);
                    Check(valid);
                } catch (const ListError&) {
                    Check(!valid);
                }
                if (valid) {
                    ModelRow cells = model.Row(row);
                    cells[column] = copy;
                    model.Store(row, cells);
                }
                break;
            }
            case 3: {
                // Processing's way: a new accrued amount, or any same-length text.
                const int column = in.ConsumeBool() ? kAccrued : program.Column();
                const int row = program.RowIndex();
                const std::string_view text = program.Text(table);
                const std::string copy(text);
                const bool stored = row >= 0 && static_cast<std::size_t>(row) < model.rows.size() &&
                                    model.stored[row] && column >= 0 && column < kColumnCount;
                const std::size_t before = stored ? model.rows[row][column].size() : 0;
                const bool done = table.TrySetCellInPlace(column, row, text);
                Check(!done || stored);
                if (stored && copy.size() == before) Check(done);
                if (stored && column != kAccrued && copy.size() != before) Check(!done);
                if (done) model.rows[row][column] = copy;
                break;
            }
            case 4: {
                const int row = program.RowIndex();
                StatementTable::Row cells;
                for (auto& cell : cells) cell = program.Text(table);
                const ModelRow copy = Copy(cells);
                try {
                    table.SetRow(row, cells);
                    Check(row >= 0);
                    model.Store(row, copy);
                } catch (const ListError&) {
                    Check(row < 0);
                }
                break;
            }
            case 5: {
                // A load's or a processing's batches, with or without slack.
                const int first = program.RowIndex();
                std::vector<StatementTable::Batch> batches(in.ConsumeIntegralInRange(0, 3));
                std::vector<ModelRow> added;
                for (auto& batch : batches) {
                    batch = StatementTable::Batch(in.ConsumeBool() ? StatementTable::Slack::kNone
                                                                   : StatementTable::Slack::kForEdits);
                    for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) {
                        StatementTable::Row cells;
                        for (auto& cell : cells) cell = program.Text(table);
                        batch.Add(cells);
                        added.push_back(Copy(cells));
                    }
                }
                std::vector<const StatementTable::Batch*> pointers;
                for (const auto& batch : batches) pointers.push_back(&batch);
                try {
                    Check(table.AppendRows(first, pointers) == added.size());
                    Check(first >= 0);
                    for (std::size_t i = 0; i < added.size(); ++i) model.Store(first + static_cast<int>(i), added[i]);
                } catch (const ListError&) {
                    Check(first < 0);
                }
                break;
            }
            case 6:
                table.Reserve(in.ConsumeIntegralInRange<std::size_t>(0, 100),
                              in.ConsumeIntegralInRange<std::size_t>(0, 1 << 16));
                break;
        }
        Compare(table, model, step % kColumnCount);
    }
    return 0;
}
