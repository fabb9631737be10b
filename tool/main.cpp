// statement-tool: the statement core behind a command line.
//
//   statement-tool [OPTION]... show FILE
//   statement-tool [OPTION]... process FILE
//   statement-tool [OPTION]... import TABLE.tsv FILE
//
// Tables print as UTF-8 TSV; the program's messages and errors go to
// standard error (tool/Report.h). Exit status: 0 nothing reported, 1 data
// messages only, 2 usage error, 3 an error ended the command. The command
// line is read in tool/Options.cpp.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Errors.h"
#include "statement/LocaleSeparator.h"
#include "statement/NumberText.h"
#include "statement/Parallel.h"
#include "statement/Statement.h"
#include "tool/Cp1251.h"
#include "tool/Options.h"
#include "tool/Report.h"

namespace {

using namespace statement;

constexpr int kExitMessages = 1;
constexpr int kExitUsage = 2;
constexpr int kExitError = 3;

// Standard output through one large buffer, written in whole blocks.
class Output {
public:
    static constexpr std::size_t kBlock = 1u << 20;

    Output() : buffer_(new char[kBlock]), capacity_(kBlock) {}
    ~Output() { Flush(); }

    // Room for `bytes` more bytes at the returned pointer; Advance(end) then
    // keeps what was written.
    char* Room(std::size_t bytes) {
        if (used_ + bytes > capacity_) {
            Flush();
            if (bytes > capacity_) {
                buffer_.reset(new char[bytes]);
                capacity_ = bytes;
            }
        }
        return buffer_.get() + used_;
    }
    void Advance(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
    void Append(std::string_view text) {
        if (text.size() >= kBlock) {  // large parts go straight out
            Flush();
            WriteAll(text.data(), text.size());
            return;
        }
        char* p = Room(text.size());
        std::memcpy(p, text.data(), text.size());
        Advance(p + text.size());
    }
    void AppendUtf8(std::string_view text) { Advance(cp1251::WriteUtf8(text, Room(3 * text.size() + 1))); }

    void Flush() {
        WriteAll(buffer_.get(), used_);
        used_ = 0;
    }

private:
    static void WriteAll(const char* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }

    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

class ToolSink : public MessageSink {
public:
    explicit ToolSink(Output& out) : out_(out) {}
    void ShowMessage(std::string_view text) override {
        if (text == kSavedMessage.view()) {
            out_.AppendUtf8(text);
            out_.Append("\n");
            return;
        }
        out_.Flush();
        std::cerr << tool::ReportLine(cp1251::ToUtf8(text));
        dataMessages = true;
    }
    bool dataMessages = false;

private:
    Output& out_;
};

class PathChooser : public FileChooser {
public:
    explicit PathChooser(std::string path) : path_(std::move(path)) {}
    std::optional<std::string> ChooseFile() override { return path_; }

private:
    std::string path_;
};

// A growable byte buffer that, unlike std::string, does not clear the room
// it hands out: rows are written straight into it.
class Text {
public:
    char* Room(std::size_t bytes) {
        if (size_ + bytes > capacity_) {
            const std::size_t capacity = std::max(2 * capacity_, size_ + bytes);
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void Advance(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    void Clear() { size_ = 0; }
    std::string_view View() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The rows [begin, end) of `table` as UTF-8 TSV lines, appended to `text`.
void FormatRows(const StatementTable& table, int begin, int end, Text& text) {
    for (int r = begin; r < end; ++r) {
        const StatementTable::Row cells = table.RowCells(r);
        std::size_t most = StatementTable::kColumnCount + 1;
        for (const auto& cell : cells) most += 3 * cell.size();
        char* p = text.Room(most);
        for (int c = 0; c < StatementTable::kColumnCount; ++c) {
            p = cp1251::WriteUtf8(cells[c], p);
            *p++ = c + 1 < StatementTable::kColumnCount ? '\t' : '\n';
        }
        text.Advance(p);
    }
}

// Prints a table a window of rows at a time, the rows of a window
// formatted in parallel and written in order.
void PrintTable(const StatementTable& table, Output& out) {
    constexpr int kWindow = 1 << 16;
    std::vector<Text> parts(ChunkCount(kWindow));
    for (int first = 0; first < table.RowCount(); first += kWindow) {
        const int count = std::min(kWindow, table.RowCount() - first);
        std::size_t chunks = 0;
        ParallelChunks(static_cast<std::size_t>(count), chunks,
                       [&](std::size_t chunk, std::size_t begin, std::size_t end) {
                           // Work on a local: neighbouring parts share cache lines.
                           Text text;
                           std::swap(text, parts[chunk]);
                           text.Clear();
                           FormatRows(table, first + static_cast<int>(begin), first + static_cast<int>(end), text);
                           std::swap(text, parts[chunk]);
                       });
        for (std::size_t c = 0; c < chunks; ++c) out.Append(parts[c].View());
    }
}

// Makes the rows of a UTF-8 TSV file, after its header line, the statement
// table's data rows, one line at a time.
void ReadTsv(const std::string& path, StatementTable& table) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InOutError(IoCodeOf(errno, path));
    table.SetRowCount(1);
    std::string line;
    std::string cells[StatementTable::kColumnCount];
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t start = 0;
        for (auto& cell : cells) {  // missing trailing cells are empty, cells past the fifth dropped
            if (start > line.size()) {
                cell.clear();
                continue;
            }
            const std::size_t tab = line.find('\t', start);
            cp1251::FromUtf8(std::string_view(line).substr(start, tab - start), cell);
            start = tab == std::string::npos ? line.size() + 1 : tab + 1;
        }
        const int row = table.RowCount();
        table.SetRow(row, {cells[0], cells[1], cells[2], cells[3], cells[4]});
        table.SetRowCount(row + 1);
    }
}

int Run(int argc, char** argv) {
    const tool::CommandLine line = tool::ParseCommandLine({argv + 1, argv + argc});
    switch (line.action) {
        case tool::CommandLine::Action::kHelp:
            std::cout << tool::kUsage << '\n' << tool::kHelp;
            return 0;
        case tool::CommandLine::Action::kVersion:
            std::cout << "statement-tool " STATEMENT_VERSION "\n";
            return 0;
        case tool::CommandLine::Action::kUsageError: {
            std::string text = tool::ReportLine(line.problem);
            std::string_view usage = tool::kUsage;
            for (std::size_t end; (end = usage.find('\n')) != std::string_view::npos; usage.remove_prefix(end + 1))
                text += tool::ReportLine(usage.substr(0, end));
            std::cerr << text;
            return kExitUsage;
        }
        case tool::CommandLine::Action::kRun:
            break;
    }
    const std::vector<std::string>& words = line.options.words;
    const std::optional<char> separator = line.options.separator;
    const std::string& base = line.options.base;
    const std::string& threshold = line.options.threshold;
    const std::string& command = words[0];

    SetDecimalSeparator(separator ? *separator : LocaleDecimalSeparator());

    Output out;
    ToolSink sink(out);
    Statement core(sink);
    core.FormCreate();
    std::string_view involved = words[1];  // the file an error concerns
    try {
        if (command == "show") {
            core.LoadFile(words[1]);
            PrintTable(core.StatementRows(), out);
        } else if (command == "process") {
            PathChooser chooser(words[1]);
            core.Open(chooser, cp1251::FromUtf8(base), cp1251::FromUtf8(threshold));
            PrintTable(core.StatementRows(), out);
            out.Append("\n");
            PrintTable(core.SelectionRows(), out);
            out.AppendUtf8(Text1251{"Количество записей в выборке: "});
            out.AppendUtf8(core.SelectionCountLabel());
            out.Append("\n");
        } else {
            ReadTsv(words[1], core.StatementRows());
            involved = words[2];
            core.SaveFile(words[2]);
        }
    } catch (const std::exception& e) {
        out.Flush();
        std::cerr << tool::ReportLine(cp1251::ToUtf8(ErrorBoxText(e.what())), involved);
        return kExitError;
    }
    out.Flush();
    return sink.dataMessages ? kExitMessages : 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << tool::ReportLine(e.what());
        return kExitError;
    }
}
