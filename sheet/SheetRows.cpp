/*
 * Buffers a sheet's rows between the XML parser, which pushes them, and import, which pulls them
 * in windows. Fill runs the parser until enough rows wait; the parser's BeginRow, cell calls and
 * EndRow append to rows_, cells_ and bytes_. Finished rows are then listed in window_, through
 * which Cells and LineNumber look them up. The open row is last in all three stores, so it can be
 * cut back by resizing, while Fill trims used rows from the front.
 */
#include "sheet/SheetRows.h"

#include <algorithm>
#include <utility>

namespace sheet {

std::string ColumnLetters(std::size_t column) {
    std::string letters;
    // Letters have no zero digit, hence the 1 taken off before each remainder and division: column
    // 27 starts with n = 28, gives 'B', then n = 1 gives 'A', so "AB".
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
    return letters;
}

SheetRows::SheetRows(std::unique_ptr<ZipPackage> zip, std::string sheet)
    : zip_(std::move(zip)), sheet_(std::move(sheet)) {}

SheetRows::~SheetRows() = default;

void SheetRows::Parse(const std::string& entry) {
    xml_ = std::make_unique<XmlStream>(*zip_, entry, *this);
}

void SheetRows::BeginRow(std::uint64_t number) {
    if (number > kMostRows)
        throw TableError(Name() + ":" + sheet_ + ": the sheet has cells past row " + std::to_string(kMostRows) +
                         ", more than import reads");
    // The repeat of 1 and cell count of 0 stand until EndRow sets them; the two start marks are
    // where ClearRow and a blank row cut back to.
    rows_.push_back({number, 1, cells_.size(), 0, bytes_.size()});
    open_ = true;
}

void SheetRows::AddCell(std::uint64_t column, CellKind kind, std::string_view text) {
    if (!open_) return;
    if (column >= kMostColumns)
        throw TableError(Name() + ":" + sheet_ + ":" + std::to_string(rows_.back().number) +
                         ": the row has cells past column " + std::to_string(kMostColumns) +
                         ", more than import reads");
    // The offset counts from the row's first byte, so trimming the front of bytes_ in Fill changes
    // rows only, not cells.
    cells_.push_back({nullptr, bytes_.size() - rows_.back().firstByte, static_cast<std::uint32_t>(text.size()),
                      static_cast<std::uint32_t>(column), kind});
    bytes_.append(text);
}

void SheetRows::AddKeptCell(std::uint64_t column, std::string_view text) {
    if (!open_) return;
    // The empty text leaves bytes_ as it is but still gets the column check; the new cell is then
    // pointed at the caller's text.
    AddCell(column, CellKind::kText, {});
    cells_.back().kept = text.data();
    cells_.back().length = static_cast<std::uint32_t>(text.size());
}

void SheetRows::ClearRow() {
    if (!open_) return;
    cells_.resize(rows_.back().firstCell);
    bytes_.resize(rows_.back().firstByte);
}

void SheetRows::EndRow(std::uint64_t repeat) {
    if (!open_) return;
    open_ = false;
    Row& row = rows_.back();
    row.cellCount = cells_.size() - row.firstCell;
    row.repeat = repeat;
    // A row of blank cells only is no row.
    bool blank = true;
    // A cell of another kind than text makes the row count even when its text is empty.
    for (std::size_t c = row.firstCell; c < cells_.size() && blank; ++c) {
        const Cell& cell = cells_[c];
        if (cell.kind != CellKind::kText) {
            blank = false;
            break;
        }
        const std::string_view text = cell.kept != nullptr
                                          ? std::string_view(cell.kept, cell.length)
                                          : std::string_view(bytes_).substr(row.firstByte + cell.offset, cell.length);
        blank = text.find_first_not_of(" \t") == std::string_view::npos;
    }
    // Checked only for rows with content, so a long blank repetition passes. Row 5 repeated 3
    // times ends at 5 + 3 - 1 = 7.
    if (!blank && row.number + repeat - 1 > kMostRows)
        throw TableError(Name() + ":" + sheet_ + ": the sheet has cells past row " + std::to_string(kMostRows) +
                         ", more than import reads");
    if (blank) {
        cells_.resize(row.firstCell);
        bytes_.resize(row.firstByte);
        rows_.pop_back();
    } else {
        waiting_ += repeat;
    }
}

std::size_t SheetRows::Fill(std::size_t first, std::size_t most) {
    first_ = first;
    dropped_ = 0;
    window_.clear();
    // The rows wholly exposed before go, with their cells and bytes.
    if (cursor_ > 0) {
        // With no row left at the cursor, everything goes; otherwise the cut falls where the first
        // kept row starts, which may be one still open.
        const std::size_t cellFrom = cursor_ < rows_.size() ? rows_[cursor_].firstCell : cells_.size();
        const std::size_t byteFrom = cursor_ < rows_.size() ? rows_[cursor_].firstByte : bytes_.size();
        cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(cellFrom));
        bytes_.erase(0, byteFrom);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(cursor_));
        for (Row& row : rows_) {
            row.firstCell -= cellFrom;
            row.firstByte -= byteFrom;
        }
        cursor_ = 0;
    }
    // Parsing stops at the end of a piece: a row may be open then, and
    // rows past the window wait for the next one.
    while (waiting_ < most && !ended_ && xml_ && xml_->Next()) {
    }
    // An open row is the last one and has no cell count yet, so it stays back.
    const std::size_t complete = rows_.size() - (open_ ? 1 : 0);
    while (window_.size() < most && cursor_ < complete) {
        const Row& row = rows_[cursor_];
        window_.push_back({cursor_, row.number + cursorTaken_});
        --waiting_;
        // A repeated row is stored once and may span windows: row 5 with repeat 3 and room for 2
        // gives 5 and 6 now, 7 at the next Fill.
        if (++cursorTaken_ == row.repeat) {
            ++cursor_;
            cursorTaken_ = 0;
        }
    }
    return window_.size();
}

void SheetRows::DropFront(std::size_t count) {
    // The window keeps its entries; lookups skip the dropped ones, so with first_ 100 and 2
    // dropped, row 100 is window_[2].
    dropped_ += std::min(count, window_.size() - dropped_);
}

std::uint64_t SheetRows::LineNumber(std::size_t row) const {
    return window_[dropped_ + row - first_].number;
}

void SheetRows::Cells(std::size_t index, RecordCells& cells) const {
    const Row& row = rows_[window_[dropped_ + index - first_].row];
    std::uint32_t width = 0;
    for (std::size_t c = row.firstCell; c < row.firstCell + row.cellCount; ++c)
        width = std::max(width, cells_[c].column + 1);
    // Columns without a cell stay empty text: cells in columns 0 and 3 give a width of 4.
    cells.texts.assign(width, {});
    cells.kinds.assign(width, CellKind::kText);
    for (std::size_t c = row.firstCell; c < row.firstCell + row.cellCount; ++c) {
        const Cell& cell = cells_[c];
        cells.texts[cell.column] = cell.kept != nullptr
                                       ? std::string_view(cell.kept, cell.length)
                                       : std::string_view(bytes_).substr(row.firstByte + cell.offset, cell.length);
        cells.kinds[cell.column] = cell.kind;
    }
}

std::string SheetRows::Where(const std::string& name, std::uint64_t line, std::size_t field) const {
    if (field == std::string::npos) return name + ":" + sheet_ + ":" + std::to_string(line);
    return name + ":" + sheet_ + "!" + ColumnLetters(field) + std::to_string(line);
}

}  // namespace sheet
