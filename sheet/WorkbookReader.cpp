#include "sheet/WorkbookReader.h"

namespace sheet {

std::unique_ptr<TableSource> OpenWorkbook(const std::string&, WorkbookKind, const std::string&,
                                          const std::string& name) {
    throw TableError(name + ": not yet");
}

}  // namespace sheet
