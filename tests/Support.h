#pragma once
// What the tests share: a sink that keeps every message, a way to give the
// statement table rows (with the rows, files and amounts of Lines.h), and
// for the tests that run programs, a scratch folder per test and a shell
// command line run with its output kept.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "statement/Statement.h"
#include "statement/StatementTable.h"
#include "tests/Lines.h"

namespace statement::support {

struct RecordingSink : MessageSink {
    std::vector<std::string> messages;
    std::vector<std::int64_t> rows;  // of the messages about a row
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void ShowRowMessage(std::string_view text, std::int64_t row) override {
        rows.push_back(row);
        ShowMessage(text);
    }
};

// The statement table becomes the header and `rows`, in order.
inline void Fill(Statement& core, const std::vector<Line>& rows) {
    core.StatementRows().SetRowCount(static_cast<int>(rows.size()) + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) core.StatementRows().SetRow(static_cast<int>(i) + 1, rows[i]);
}

// A folder of its own for the running test, named by `prefix`, the process
// and the test.
inline std::filesystem::path ScratchFolder(const std::string& prefix) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    return folder;
}

// A fixture whose test gets a scratch folder of its own, `dir`, named by
// `prefix`, and removed afterwards.
class FolderTest : public ::testing::Test {
protected:
    explicit FolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override { dir = ScratchFolder(prefix_); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }

    std::filesystem::path dir;

private:
    std::string prefix_;
};

inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Result {
    int status;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs a shell command line with its standard output and error going to
// the files `out` and `err` and its input from /dev/null, and reads them
// back; redirections in `after` come later and so replace these.
inline Result RunCapturing(const std::string& line, const std::filesystem::path& out, const std::filesystem::path& err,
                           const std::string& after = "") {
    const std::string full = line + " >" + out.string() + " 2>" + err.string() + " </dev/null " + after;
    const int raw = std::system(full.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    return {status, Slurp(out), Slurp(err)};
}

}  // namespace statement::support
