// libFuzzer target: a workbook of arbitrary bytes (XLSX or ODS, as the
// first byte says) must never crash the reader, whatever its zip and XML
// hold; it is read row by row in small windows, every cell looked at. A
// refusal (TableError) or an I/O error is a right answer.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sheet/TableSource.h"
#include "sheet/WorkbookReader.h"
#include "statement/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int fd = ::memfd_create("workbook", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 1; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    const auto kind = (data[0] & 1) ? sheet::WorkbookKind::kOds : sheet::WorkbookKind::kXlsx;
    const std::string sheetName = (data[0] & 2) ? "2" : "";
    try {
        const auto source = sheet::OpenWorkbook("/proc/self/fd/" + std::to_string(fd), kind, sheetName, "fuzz");
        sheet::RecordCells cells;
        std::size_t seen = 0;
        for (std::size_t first = 0, count; (count = source->Fill(first, 5)) != 0; first += count) {
            for (std::size_t i = first; i < first + count; ++i) {
                source->Cells(i, cells);
                for (std::size_t f = 0; f < cells.texts.size(); ++f)
                    seen += cells.texts[f].size() + (cells.Kind(f) == sheet::CellKind::kError);
                if (source->LineNumber(i) == 0) std::abort();  // rows count from 1
            }
        }
        if (seen == SIZE_MAX) std::abort();
    } catch (const sheet::TableError&) {
    } catch (const statement::StatementError&) {
    }
    ::close(fd);
    return 0;
}
