#pragma once
// Statement: the program's data and commands, with no user interface.
//
// One object lives the whole run. It owns the statement table, the selection
// table and the record counter, runs the row commands, processing, open and
// save, and exposes as plain values what the window mirrors: the two count
// labels, the Save menu item's enabled state and the file-name panel. It
// reports the program's own messages to a MessageSink and lets errors (the
// I/O errors, the invalid-operation error) escape as exceptions derived from
// StatementError, for the caller's error box.
//
// Texts are Windows-1251 bytes throughout.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "statement/StatementFile.h"
#include "statement/StatementTable.h"
#include "statement/Text1251.h"

namespace statement {

// The program's fixed messages.
inline constexpr Text1251 kBadDataMessage{"Некорректные данные в таблице!"};
inline constexpr Text1251 kSavedMessage{"Данные из таблицы успешно записаны в файл!"};
// The file-name panel before any file was opened.
inline constexpr std::string_view kNoFileName = "File Name";
// A count label before there is a count to show.
inline constexpr std::string_view kNoCountLabel = "...";
// The base amount and threshold boxes as designed, before the user types.
inline constexpr std::string_view kDefaultBaseText = "72000";
inline constexpr std::string_view kDefaultThresholdText = "1000000";

// Where the program's own messages go (the window's message dialog, the
// tool's standard streams).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void ShowMessage(std::string_view text) = 0;
    // A message about data row `row` (1 for the first): the window shows
    // the text alone, the tool names the row. 64 bits: the tool streams
    // files of more rows than a table can hold.
    virtual void ShowRowMessage(std::string_view text, std::int64_t row) {
        static_cast<void>(row);
        ShowMessage(text);
    }
};

// Picks the file for open or save: a path, or nothing when cancelled.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual std::optional<std::string> ChooseFile() = 0;
};

// Saving's loop, for the save command and the tool's import alike: writes
// the records of the rows `fetch` makes ready (see RowJob), recordOf(i)
// making row i's record on the pool. A row whose recordOf throws a
// StatementError is reported to `sink` as kBadDataMessage with its number
// (i + 1) and left out. Throws what fetch or the writer throws.
void WriteRecords(StatementWriter& writer, MessageSink& sink,
                  const std::function<std::size_t(std::size_t first, std::size_t most)>& fetch,
                  const std::function<TStatementRecord(std::size_t row)>& recordOf);

class Statement {
public:
    // Both tables start as the window's designed grids; FormCreate puts them
    // into the start state.
    explicit Statement(MessageSink& sink, FileOps& files = FileOps::System());

    StatementTable& StatementRows() noexcept { return statement_; }
    const StatementTable& StatementRows() const noexcept { return statement_; }
    const StatementTable& SelectionRows() const noexcept { return selection_; }

    // The number of statement rows that processing and saving walk: always
    // the statement table's data rows.
    std::int32_t RecordCount() const noexcept { return statement_.RowCount() - 1; }

    // What the window shows. The file-name panel holds "File Name" or the
    // path as the chooser gave it (file-system bytes, not Windows-1251).
    std::string RecordCountLabel() const;
    const std::string& SelectionCountLabel() const noexcept { return selectionLabel_; }
    bool SaveEnabled() const noexcept { return saveEnabled_; }
    const std::string& FileNamePanel() const noexcept { return fileName_; }

    // The start state: header texts in both tables, one data row numbered
    // "1" in each, the counter 1.
    void FormCreate();

    // Appends a row numbered after the counter.
    void AddRow();

    // Removes `currentRow` (a data row): columns 1 to 4 of the rows below move
    // up, column 0 stays in place. Does nothing without such a row.
    void DeleteRow(int currentRow);

    // Both tables back to one empty row numbered "1"; Save disabled, the
    // selection label "...", the panel "File Name". Header texts stay.
    void Clear();

    // Recomputes the accrued amount of every row from the base amount and
    // fills the selection table with the rows at or above the threshold.
    // Any failure ends the run with kBadDataMessage; what was done stays.
    void Process(std::string_view baseText, std::string_view thresholdText);

    // Clears and loads `path` without processing. Throws InOutError or
    // InvalidOperationError; the rows loaded so far stay.
    void LoadFile(const std::string& path);

    // The open command: choose, load, process, enable Save, show the path.
    void Open(FileChooser& chooser, std::string_view baseText, std::string_view thresholdText);

    // The save command: choose, then write every row that converts (a row
    // that does not shows kBadDataMessage), then kSavedMessage. The file is
    // replaced only once completely written. Throws InOutError.
    void Save(FileChooser& chooser);

    // Saves straight to `path` (the save command after its choice).
    void SaveFile(const std::string& path);

private:
    void ResetTable(StatementTable& table);

    MessageSink& sink_;
    FileOps& files_;
    StatementTable statement_;
    StatementTable selection_;
    bool started_ = false;
    std::string selectionLabel_{kNoCountLabel};
    bool saveEnabled_ = false;
    std::string fileName_{kNoFileName};
};

}  // namespace statement
