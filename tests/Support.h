#pragma once
// What the core's tests share: a sink that keeps every message, and a way to
// give the statement table rows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Statement.h"
#include "statement/StatementTable.h"

namespace statement::support {

struct RecordingSink : MessageSink {
    std::vector<std::string> messages;
    std::vector<std::int32_t> rows;  // of the messages about a row
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void ShowRowMessage(std::string_view text, std::int32_t row) override {
        rows.push_back(row);
        ShowMessage(text);
    }
};

// The statement table becomes the header and `rows`, in order.
inline void Fill(Statement& core, const std::vector<StatementTable::Row>& rows) {
    core.StatementRows().SetRowCount(static_cast<int>(rows.size()) + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) core.StatementRows().SetRow(static_cast<int>(i) + 1, rows[i]);
}

}  // namespace statement::support
