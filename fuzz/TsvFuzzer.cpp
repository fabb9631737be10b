// libFuzzer target: reading a table of arbitrary bytes (TSV or CSV, any
// encoding) must never crash, and what it reads must survive a round trip:
// the table shown from the records, imported again, shows the same.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/RecordColumns.h"
#include "sheet/DelimitedFields.h"
#include "sheet/DelimitedText.h"
#include "sheet/SheetNumber.h"
#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/NumberText.h"
#include "statement/Rows.h"
#include "statement/StatementFile.h"

namespace {

using namespace statement;

// The records of the table `text`, as import makes them with
// --skip-bad-rows: a row whose cells do not convert is skipped, as is a
// table that cannot be read as one.
std::vector<TStatementRecord> Import(const std::string& text, const sheet::TableStyle& style, bool header) {
    const int fd = ::memfd_create("table.tsv", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    std::vector<TStatementRecord> records;
    try {
        sheet::TableLines lines("/proc/self/fd/" + std::to_string(fd), style);
        std::string room;
        std::vector<std::string_view> fields;
        const char decimal = DecimalSeparator();
        // Small windows, so that records cross window edges.
        for (std::size_t first = 0, count; (count = lines.Fill(first, 7)) != 0; first += count) {
            if (header) {
                // The first record names the columns.
                header = false;
                lines.DropFront(1);
                if (--count == 0) continue;
            }
            for (std::size_t i = first; i < first + count; ++i) {
                sheet::SplitFields(lines.Line(i), lines.Delimiter(), style.escapes, room, fields, lines.IsPlain(i));
                fields.resize(std::max<std::size_t>(fields.size(), kColumnCount));
                // Each cell read as its column's kind, into the record's bytes.
                unsigned char bytes[kRecordSize] = {};
                bool converts = true;
                for (int c = 0; c < kColumnCount && converts; ++c) {
                    const auto column = static_cast<Column>(c);
                    switch (kColumns[c].kind) {
                        case TextKind::kInteger: {
                            std::int32_t value = 0;
                            converts = sheet::SheetInteger(fields[c], decimal, value) == sheet::SheetOutcome::kOk;
                            fuzzing::PutInteger(bytes, column, value);
                            break;
                        }
                        case TextKind::kReal: {
                            double value = 0;
                            converts = sheet::SheetReal(fields[c], decimal, value) == sheet::SheetOutcome::kOk;
                            fuzzing::PutReal(bytes, column, value);
                            break;
                        }
                        case TextKind::kName:
                            fuzzing::PutName(bytes, column, cp1251::FromUtf8(fields[c]));
                            break;
                    }
                }
                if (converts) records.push_back(DecodeRecord(bytes));
            }
        }
    } catch (const sheet::TableError&) {
    } catch (const StatementError&) {
    }
    ::close(fd);
    return records;
}

// The table show prints for `records`, header line first, its names as
// show writes them (sheet/DelimitedFields.h).
std::string Show(const std::vector<TStatementRecord>& records) {
    std::string tsv;
    for (int c = 0; c < kColumnCount; ++c) tsv += (c > 0 ? "\t" : "") + cp1251::ToUtf8(kColumns[c].header);
    tsv += '\n';
    for (const TStatementRecord& record : records) {
        RowTexts texts;
        TextsOfRecord(record, texts);
        for (int c = 0; c < kColumnCount; ++c) {
            if (c > 0) tsv += '\t';
            if (kColumns[c].kind == TextKind::kName) {
                std::string field(sheet::FieldRoom(texts.cells[c].size()), '\0');
                field.resize(
                    static_cast<std::size_t>(sheet::WriteTsvField(texts.cells[c], field.data()) - field.data()));
                tsv += field;
            } else {
                tsv += cp1251::ToUtf8(texts.cells[c]);
            }
        }
        tsv += '\n';
    }
    return tsv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    SetDecimalSeparator((data[0] & 1) ? ',' : '.');
    // The first byte also picks the format the bytes are read as.
    sheet::TableStyle style;
    if (data[0] & 2) {
        style.delimiter = (data[0] & 4) ? ';' : 0;
        style.escapes = false;
    }
    const bool header = (data[0] & 8) == 0;
    style.cp1251 = (data[0] & 16) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string shown = Show(Import(text, style, header));
    if (Show(Import(shown, sheet::TableStyle{}, true)) != shown) std::abort();
    return 0;
}
