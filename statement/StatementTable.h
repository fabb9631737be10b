#pragma once
// StatementTable: the columns of Schema.h, as Windows-1251 texts, with a
// header row.
//
// The row count includes the header row (row 0) and is never below 1. A cell
// that was never written reads as empty. A write to a row at or beyond the row
// count is kept and shows once the table grows to include it; rows removed by
// shrinking lose their texts.
// Tables of millions of rows stay compact (StatementTable.cpp tells how).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Schema.h"

namespace statement {

class StatementTable {
public:
    static constexpr int kColumnCount = statement::kColumnCount;
    // Indexed by Column (cells[kGrade]).
    using Row = std::array<std::string_view, kColumnCount>;

    StatementTable() = default;
    ~StatementTable();
    StatementTable(const StatementTable&) = delete;
    StatementTable& operator=(const StatementTable&) = delete;

    int RowCount() const noexcept { return rowCount_; }

    // Sets the row count (below 1 counts as 1). Shrinking drops every stored
    // row at or beyond the new count.
    void SetRowCount(int count);

    // The text of a cell; empty for a cell never written, a negative row or a
    // column outside the schema. The view stays valid until the table next changes.
    std::string_view Cell(int column, int row) const;

    // The texts of a row at once, as Cell would give them.
    Row RowCells(int row) const;

    // Writes one cell. Throws ListError for a negative row or a column outside
    // the schema; stores nothing then.
    void SetCell(int column, int row, std::string_view text);

    // Rewrites one cell only when that needs no storage to move (a text of
    // the same length, or a kAccrued text that fits the row's slack);
    // false, with nothing changed, otherwise. Calls for distinct rows may run
    // on several threads at once, alongside reads of other rows.
    bool TrySetCellInPlace(int column, int row, std::string_view text);

    // Writes all cells of a row at once (the loader's and importer's way).
    // The views may point into this table: they are copied before it changes.
    void SetRow(int row, const Row& cells);

    // Whether stored rows keep room for a cell to grow in place: rows that
    // are edited or processed do; rows written once and only read need not.
    enum class Slack { kForEdits, kNone };

    // Rows encoded apart from any table, for instance by several threads at
    // once, to be appended to a table in one step by AppendRows.
    class Batch {
    public:
        Batch() = default;
        explicit Batch(Slack slack) : slack_(slack) {}
        void Add(const Row& cells);
        std::size_t Size() const noexcept { return offsets_.size(); }
        void Clear() noexcept;

    private:
        friend class StatementTable;
        Slack slack_ = Slack::kForEdits;
        std::string bytes_;
        std::vector<std::uint32_t> offsets_;
    };

    // Writes the rows of the batches, one batch after the other, into rows
    // `firstRow` on, as SetRow would, and returns how many; the copying runs
    // in parallel.
    std::size_t AppendRows(int firstRow, std::span<const Batch* const> batches);

    // Room for `rows` rows and `textBytes` bytes of text, to spare a big load
    // the regrowing.
    void Reserve(std::size_t rows, std::size_t textBytes);

    // Bytes the table holds for its rows.
    std::size_t MemoryUsed() const noexcept;

private:
    static constexpr std::uint32_t kNoRecord = UINT32_MAX;

    struct Record {
        std::uint32_t capacity;
        std::uint32_t length[kColumnCount];
        const char* text[kColumnCount];
    };
    Record Decode(std::uint32_t offset) const;
    // The size of the record for `cells`, slack included, and of its lengths
    // and texts alone.
    struct Sizes {
        std::size_t capacity;
        std::size_t body;
    };
    static Sizes EncodedSize(const Row& cells, Slack slack);
    static void Encode(const Row& cells, std::size_t capacity, char* out);
    void Store(int row, const Row& cells);
    bool RewriteInPlace(int column, int row, std::string_view text);
    std::size_t CapacityAt(std::uint32_t offset) const;
    void Release(std::uint32_t& offset);
    std::uint32_t Append(std::size_t bytes);
    void Grow(std::size_t needed);
    void CompactIfWasteful();

    int rowCount_ = 1;
    std::vector<std::uint32_t> rows_;  // offset of each stored row's record
    char* arena_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t garbage_ = 0;
    std::string scratch_;
};

}  // namespace statement
