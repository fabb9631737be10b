// libFuzzer target: importing a TSV table of arbitrary bytes must never
// crash, and what it imports must survive a round trip: the table shown from
// the imported records, imported again, shows the same.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/NumberText.h"
#include "statement/Rows.h"
#include "statement/StatementRecord.h"
#include "tool/Tsv.h"

namespace {

using namespace statement;

// The records of the TSV text `tsv`, as import makes them: a line whose
// texts do not convert is skipped.
std::vector<TStatementRecord> Import(const std::string& tsv) {
    const int fd = ::memfd_create("table.tsv", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < tsv.size();) {
        const ssize_t n = ::write(fd, tsv.data() + done, tsv.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    std::vector<TStatementRecord> records;
    {
        tool::TsvLines lines("/proc/self/fd/" + std::to_string(fd));
        std::string room;
        // Small windows, so that lines cross window edges.
        for (std::size_t first = 0, count; (count = lines.Fill(first, 7)) != 0; first += count) {
            for (std::size_t i = first; i < first + count; ++i) {
                try {
                    records.push_back(RecordOfTexts(tool::CellsOfLine(lines.Line(i), room)));
                } catch (const StatementError&) {
                }
            }
        }
    }
    ::close(fd);
    return records;
}

// The table statement-tool show prints for `records`, header line first.
std::string Show(const std::vector<TStatementRecord>& records) {
    std::string tsv = "header\n";
    for (const TStatementRecord& record : records) {
        RowTexts texts;
        TextsOfRecord(record, texts);
        for (int c = 0; c < StatementTable::kColumnCount; ++c) {
            if (c > 0) tsv += '\t';
            tsv += cp1251::ToUtf8(texts.cells[c]);
        }
        tsv += '\n';
    }
    return tsv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    SetDecimalSeparator((data[0] & 1) ? ',' : '.');
    const std::string tsv(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string shown = Show(Import(tsv));
    if (Show(Import(shown)) != shown) std::abort();
    return 0;
}
