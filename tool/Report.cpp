#include "tool/Report.h"

namespace statement::tool {

std::string ReportLine(std::string_view text, std::string_view file, std::optional<long long> row) {
    std::string line = "statement-tool: ";
    if (!file.empty()) {
        line += file;
        line += ": ";
    }
    if (row) {
        line += "row ";
        line += std::to_string(*row);
        line += ": ";
    }
    line += text;
    line += '\n';
    return line;
}

}  // namespace statement::tool
