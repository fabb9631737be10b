// libFuzzer target: a statement file of arbitrary bytes. Loading must show
// each whole record's fields, as texts, up to the first signalling NaN;
// processing and saving must then write exactly the rows whose texts
// convert, and loading that file again must give those rows back unchanged.
// The fast and exact forms of the fixed-point texts must agree for every
// value the file holds, and no command may leave a file open.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/MemoryFiles.h"
#include "fuzz/RecordColumns.h"
#include "statement/Errors.h"
#include "statement/NumberText.h"
#include "statement/Statement.h"
#include "statement/StatementRecord.h"

namespace {

using namespace statement;
using Cells = std::vector<std::string>;

struct NullSink : MessageSink {
    void ShowMessage(std::string_view) override {}
};

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckTexts(double value) {
    for (int decimals : {0, 1})
        Check(RealToFixedText(value, decimals) == detail::RealToFixedTextExact(value, decimals));
}

Column ColumnAt(int c) {
    return static_cast<Column>(c);
}

Cells RowOf(const Statement& core, int row) {
    Cells cells;
    for (int c = 0; c < StatementTable::kColumnCount; ++c) cells.emplace_back(core.StatementRows().Cell(c, row));
    return cells;
}

// What loading must show of a record, each column written as its kind is:
// false at a signalling NaN, with the columns from it on left empty.
bool ExpectedRow(const unsigned char* record, Cells& row) {
    row.assign(kColumnCount, "");
    for (int c = 0; c < kColumnCount; ++c) {
        switch (kColumns[c].kind) {
            case TextKind::kInteger:
                row[c] = IntegerToText(fuzzing::IntegerAt(record, ColumnAt(c)));
                break;
            case TextKind::kName:
                row[c] = fuzzing::NameAt(record, ColumnAt(c));
                break;
            case TextKind::kReal: {
                const double value = fuzzing::RealAt(record, ColumnAt(c));
                if (IsSignallingNaN(value)) return false;
                row[c] = RealToFixedText(value, kColumns[c].decimals);
                break;
            }
        }
    }
    return true;
}

// Whether the save writes the row: every text converts as its kind is read.
bool Converts(const Cells& row) {
    try {
        for (int c = 0; c < kColumnCount; ++c) {
            if (kColumns[c].kind == TextKind::kInteger) TextToInteger(row[c]);
            if (kColumns[c].kind == TextKind::kReal) RoundToDouble(TextToReal(row[c]));
        }
        return true;
    } catch (const StatementError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetDecimalSeparator(size > 0 && (data[0] & 1) ? ',' : '.');
    fuzzing::MemoryFiles files;
    files.files["/in.dat"].assign(reinterpret_cast<const char*>(data), size);
    NullSink sink;
    Statement core(sink, files);
    core.FormCreate();

    for (std::size_t at = 0; at + kRecordSize <= size; at += kRecordSize)
        for (int c = 0; c < kColumnCount; ++c)
            if (kColumns[c].kind == TextKind::kReal) CheckTexts(fuzzing::RealAt(data + at, ColumnAt(c)));

    // What loading must show: every whole record up to and including the
    // first that holds a signalling NaN, whose fields stop before it.
    std::vector<Cells> expected;
    bool stops = false;
    for (std::size_t at = 0; at + kRecordSize <= size && !stops; at += kRecordSize) {
        Cells row;
        stops = !ExpectedRow(data + at, row);
        expected.push_back(row);
    }
    try {
        core.LoadFile("/in.dat");
        Check(!stops);
    } catch (const InvalidOperationError&) {
        Check(stops);
    }
    Check(files.OpenCount() == 0);
    Check(core.RecordCount() == static_cast<std::int32_t>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) Check(RowOf(core, static_cast<int>(i) + 1) == expected[i]);

    core.Process(kDefaultBaseText, kDefaultThresholdText);
    std::vector<Cells> saved;
    for (int row = 1; row <= core.RecordCount(); ++row)
        if (Converts(RowOf(core, row))) saved.push_back(RowOf(core, row));

    // Saved twice: once making the file, once replacing it.
    for (int pass = 0; pass < 2; ++pass) {
        core.SaveFile("/out.dat");
        Check(files.OpenCount() == 0);
        Check(files.files.size() == 2);
        Check(files.files["/out.dat"].size() == saved.size() * kRecordSize);
    }
    Statement again(sink, files);
    again.FormCreate();
    again.LoadFile("/out.dat");
    Check(again.RecordCount() == static_cast<std::int32_t>(saved.size()));
    for (std::size_t i = 0; i < saved.size(); ++i) Check(RowOf(again, static_cast<int>(i) + 1) == saved[i]);
    return 0;
}
