#pragma once
// The UTF-8 TSV tables that statement-tool imports: a header line, then one
// line a row, cells split by tabs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "statement/StatementTable.h"

namespace statement::tool {

// The lines of a TSV file after its header line, a window at a time. CR, LF
// and CR LF each end a line; a last line needs no end. "-" is standard input.
// Throws InOutError when the file cannot be opened or read, OutOfMemoryError
// when a window does not fit.
class TsvLines {
public:
    explicit TsvLines(const std::string& path);
    ~TsvLines();
    TsvLines(const TsvLines&) = delete;
    TsvLines& operator=(const TsvLines&) = delete;

    // Up to `most` next lines, rows `first` on; 0 at the end.
    std::size_t Fill(std::size_t first, std::size_t most);

    // Line `row` of the last Fill, without its end.
    std::string_view Line(std::size_t row) const {
        const auto [begin, end] = lines_[row - first_];
        return std::string_view(bytes_).substr(begin, end - begin);
    }

private:
    void Take(std::size_t begin, std::size_t end);
    void Split(std::size_t most);
    void ReadMore();

    std::string path_;
    int fd_ = -1;
    std::string bytes_;
    std::size_t next_ = 0;     // start of the first line not yet taken
    std::size_t scanned_ = 0;  // bytes searched for line ends
    static constexpr std::size_t kUnknown = SIZE_MAX - 1;
    std::size_t cr_ = kUnknown;  // the next CR at or after scanned_, SIZE_MAX for none in what is read
    std::size_t readSize_ = 1u << 16;
    bool ended_ = false;
    bool header_ = true;
    std::size_t first_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> lines_;
};

// The five cells of a TSV line in Windows-1251, written into `room`:
// missing trailing cells are empty, cells past the fifth dropped.
StatementTable::Row CellsOfLine(std::string_view line, std::string& room);

}  // namespace statement::tool
