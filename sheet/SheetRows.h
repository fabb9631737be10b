#pragma once
// The rows of a workbook's sheet as a table source: the XLSX and ODS
// readers parse their sheet's XML a piece at a time into this window of
// rows, which import reads as it reads a text table's lines.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/TableSource.h"
#include "sheet/XmlStream.h"
#include "sheet/ZipPackage.h"

namespace sheet {

// The most columns and rows a sheet may have cells in (a spreadsheet's own
// limits, with room to spare): a cell past them is refused, so that a
// repetition count cannot make a row or a sheet without end.
inline constexpr std::uint64_t kMostColumns = 16384;
inline constexpr std::uint64_t kMostRows = std::uint64_t{1} << 24;

// "A" for column 0, "Z" for 25, "AA" for 26...
std::string ColumnLetters(std::size_t column);

class SheetRows : public TableSource, public XmlHandler {
public:
    SheetRows(std::unique_ptr<ZipPackage> zip, std::string sheet);
    ~SheetRows() override;

    std::size_t Fill(std::size_t first, std::size_t most) override;
    void DropFront(std::size_t count) override;
    void Cells(std::size_t row, RecordCells& cells) const override;
    std::uint64_t LineNumber(std::size_t row) const override;
    std::string Where(const std::string& name, std::uint64_t line, std::size_t field) const override;
    bool CheckedText() const override { return true; }
    bool SparseCells() const override { return true; }

protected:
    // Starts parsing the sheet's part; ParseMore parses its next piece,
    // false at its end.
    void Parse(const std::string& entry);
    bool ParseMore() { return xml_->Next(); }
    // The sheet's name in messages, once it is known.
    void Rename(std::string sheet) { sheet_ = std::move(sheet); }
    ZipPackage& Zip() { return *zip_; }
    const std::string& Name() const { return zip_->Name(); }

    // For the parser: a row of the sheet, numbered from 1, its cells, and its
    // end; a row of blank cells only is no row. `repeat` rows alike follow
    // each other (ODS repeats rows).
    void BeginRow(std::uint64_t number);
    void AddCell(std::uint64_t column, CellKind kind, std::string_view text);
    // A cell whose text is a view of texts that outlive the rows (the
    // shared strings).
    void AddKeptCell(std::uint64_t column, std::string_view text);
    void EndRow(std::uint64_t repeat = 1);
    // Drops the cells of the row being built.
    void ClearRow();
    // The sheet is read to its end (its element ended).
    void EndSheet() { ended_ = true; }

private:
    struct Cell {
        const char* kept;  // null: the text is at `offset` in bytes_
        std::uint64_t offset;
        std::uint32_t length;
        std::uint32_t column;
        CellKind kind;
    };
    struct Row {
        std::uint64_t number;
        std::uint64_t repeat;
        std::size_t firstCell;
        std::size_t cellCount;
        std::size_t firstByte;
    };
    struct Exposed {
        std::size_t row;  // in rows_
        std::uint64_t number;
    };

    std::unique_ptr<ZipPackage> zip_;
    std::unique_ptr<XmlStream> xml_;
    std::string sheet_;
    bool ended_ = false;
    std::string bytes_;
    std::vector<Cell> cells_;
    std::vector<Row> rows_;
    std::size_t cursor_ = 0;         // the first row of rows_ not wholly exposed
    std::uint64_t cursorTaken_ = 0;  // of its repeats, those exposed already
    std::uint64_t waiting_ = 0;      // rows ended and not exposed yet, repeats counted
    bool open_ = false;              // a row is being built
    std::size_t first_ = 0;
    std::size_t dropped_ = 0;
    std::vector<Exposed> window_;
};

// The two kinds, for OpenWorkbook.
std::unique_ptr<TableSource> OpenXlsx(std::unique_ptr<ZipPackage> zip, const std::string& sheet);
std::unique_ptr<TableSource> OpenOds(std::unique_ptr<ZipPackage> zip, const std::string& sheet);

}  // namespace sheet
