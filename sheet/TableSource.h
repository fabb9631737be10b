#pragma once
// A table as import reads it, whatever its file: records of cells, a window
// at a time, each record on a line (a text table) or a row (a sheet of a
// workbook). The delimited-text reader and the workbook readers give their
// tables this way; the importer chooses the header and converts the rest.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sheet {

// A fault in the table that ends the import: the text is the whole line
// for standard error after the program's name ("staff.csv:4: ..."), UTF-8.
class TableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a workbook's cell holds; a text table's cells are all kText.
enum class CellKind : unsigned char {
    kText,
    kNumber,   // the stored value as the file writes it ("1.5", "1E-3"), never a displayed form
    kBoolean,  // "TRUE" or "FALSE"
    kError,    // the error's text ("#DIV/0!")
};

// The cells of one record, column 0 first. The views stay valid until the
// next Fill; `room` holds what they need beyond the source's own bytes.
struct RecordCells {
    std::vector<std::string_view> texts;
    std::vector<CellKind> kinds;  // empty: every cell is kText
    std::string room;

    CellKind Kind(std::size_t field) const { return field < kinds.size() ? kinds[field] : CellKind::kText; }
};

class TableSource {
public:
    virtual ~TableSource() = default;

    // Up to `most` next records, rows `first` on, blank records (no cell
    // holding anything but blanks) left out; 0 at the end.
    virtual std::size_t Fill(std::size_t first, std::size_t most) = 0;
    // The first `count` records of the last Fill are no data (a title, the
    // header): they are left out, and the row after them is row `first`.
    virtual void DropFront(std::size_t count) = 0;
    // The cells of record `row` of the last Fill; for distinct rows with
    // distinct `cells`, safe on several threads at once.
    virtual void Cells(std::size_t row, RecordCells& cells) const = 0;
    // The line (text) or row (sheet) record `row` starts on, 1 for the first.
    virtual std::uint64_t LineNumber(std::size_t row) const = 0;
    // Where a message points, for the table's `name`: the line or row, or,
    // in a sheet and with `field` not npos, that cell ("staff.csv:4",
    // "staff.xlsx:Лист1:4", "staff.xlsx:Лист1!C4").
    virtual std::string Where(const std::string& name, std::uint64_t line, std::size_t field) const = 0;
    // Whether the texts are well-formed UTF-8 already (a workbook's XML);
    // a text table's are checked where they are used.
    virtual bool CheckedText() const = 0;
    // Whether an empty cell is no cell at all, as in a sheet, where a
    // header's empty cells need no note.
    virtual bool SparseCells() const = 0;
};

}  // namespace sheet
