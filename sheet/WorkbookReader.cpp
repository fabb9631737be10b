/*
 * Opens the package and hands its ownership to the reader for the kind, with the sheet choice
 * passed on for that reader to resolve.
 */
#include "sheet/WorkbookReader.h"

#include "sheet/SheetRows.h"
#include "sheet/ZipPackage.h"

namespace sheet {

std::unique_ptr<TableSource> OpenWorkbook(const std::string& path, WorkbookKind kind, const std::string& sheet,
                                          const std::string& name) {
    auto zip = std::make_unique<ZipPackage>(path, name);
    return kind == WorkbookKind::kXlsx ? OpenXlsx(std::move(zip), sheet) : OpenOds(std::move(zip), sheet);
}

}  // namespace sheet
