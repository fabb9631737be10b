// libFuzzer target: a statement file of arbitrary bytes. Loading must show
// each whole record's fields, as texts, up to the first signalling NaN;
// processing and saving must then write exactly the rows whose texts
// convert, and loading that file again must give those rows back unchanged.
// The fast and exact forms of the fixed-point texts must agree for every
// value the file holds, and no command may leave a file open.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/MemoryFiles.h"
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

Cells RowOf(const Statement& core, int row) {
    Cells cells;
    for (int c = 0; c < StatementTable::kColumnCount; ++c) cells.emplace_back(core.StatementRows().Cell(c, row));
    return cells;
}

// The row as the save writes it, or nothing when one of its texts does not
// convert.
bool Converts(const Cells& row) {
    try {
        TextToInteger(row[0]);
        TextToInteger(row[2]);
        RoundToDouble(TextToReal(row[3]));
        RoundToDouble(TextToReal(row[4]));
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

    for (std::size_t at = 0; at + TStatementRecord::kSize <= size; at += TStatementRecord::kSize) {
        const TStatementRecord r = DecodeRecord(data + at);
        CheckTexts(r.Coefficient);
        CheckTexts(r.Accrued);
    }

    // What loading must show: every whole record up to and including the
    // first that holds a signalling NaN, whose fields stop before it.
    std::vector<Cells> expected;
    bool stops = false;
    for (std::size_t at = 0; at + TStatementRecord::kSize <= size && !stops; at += TStatementRecord::kSize) {
        const TStatementRecord r = DecodeRecord(data + at);
        Cells row{IntegerToText(r.Number),
                  std::string(r.Name, std::min(std::size_t{r.NameLength}, TStatementRecord::kNameSize)),
                  IntegerToText(r.Grade), "", ""};
        stops = IsSignallingNaN(r.Coefficient);
        if (!stops) row[3] = RealToFixedText(r.Coefficient, 1);
        stops = stops || IsSignallingNaN(r.Accrued);
        if (!stops) row[4] = RealToFixedText(r.Accrued, 0);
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
        Check(files.files["/out.dat"].size() == saved.size() * TStatementRecord::kSize);
    }
    Statement again(sink, files);
    again.FormCreate();
    again.LoadFile("/out.dat");
    Check(again.RecordCount() == static_cast<std::int32_t>(saved.size()));
    for (std::size_t i = 0; i < saved.size(); ++i) Check(RowOf(again, static_cast<int>(i) + 1) == saved[i]);
    return 0;
}
