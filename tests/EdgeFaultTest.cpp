// The programs at the edges of the process, against the real faults: the
// standard descriptors closed by the caller, a disk whose reads fail part-way
// (a FUSE file system with a bad region), a file system that keeps no modes,
// a file name holding control bytes. Each case runs the real statement-tool
// (or the window's core) and checks the statement file's bytes before and
// after, the exit status and the message. FUSE needs /dev/fuse and the right
// to mount; without them those cases skip.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "statement/Errors.h"
#include "statement/NumberText.h"
#include "statement/Statement.h"
#include "statement/StatementRecord.h"
#include "tests/FaultMount.h"
#include "tests/Skip.h"
#include "tests/Support.h"
#include "tool/Report.h"

namespace fs = std::filesystem;
using namespace statement;
using statement::support::FaultMount;
using statement::support::KeyedTable;
using statement::support::Line;
using statement::support::RecordingSink;
using statement::support::Result;
using statement::support::RunCapturing;
using statement::support::ScratchFolder;
using statement::support::Slurp;
using statement::support::TabbedLine;

namespace {

using Strings = std::vector<std::string>;

constexpr std::size_t kRecords = 200000;  // three windows of reading and a part

std::string Tool() {
    return STATEMENT_TOOL;
}

TStatementRecord RecordOf(std::size_t i) {
    return statement::support::Named("Name" + std::to_string(i % 977),
                                     {.Number = static_cast<std::int32_t>(i + 1),
                                      .Grade = static_cast<std::int32_t>(i % 18 + 1),
                                      .Coefficient = 0.5 + static_cast<double>(i % 26) / 10,
                                      .Accrued = static_cast<double>(i)});
}

class EdgeFault : public ::testing::Test {
protected:
    void SetUp() override {
        root = ScratchFolder("statement-edge-test");
        fs::create_directories(root / "source");
        fs::create_directories(root / "work");
        statementBytes = statement::support::EncodedRecords(kRecords, RecordOf);
        std::ofstream(root / "source" / "a.dat", std::ios::binary) << statementBytes;
        std::ofstream tsv(root / "source" / "in.tsv", std::ios::binary);
        std::string text = KeyedTable({});
        for (std::size_t i = 0; i < kRecords; ++i) {
            lineStarts.push_back(text.size());
            text += TabbedLine(
                Line{{kNumber, std::to_string(i + 1)}, {kName, "Name"}, {kGrade, "1"}, {kCoefficient, "1.5"}});
        }
        tsv << text;
        old = std::string(10 * kRecordSize, 'o');
        std::ofstream(root / "work" / "b.dat", std::ios::binary) << old;
    }
    void TearDown() override { fs::remove_all(root); }

    Result Run(const std::string& command, const std::string& after = "") const {
        return RunCapturing("cd " + root.string() + " && LC_ALL=C " + command, root / "out", root / "err", after);
    }
    Strings Entries(const fs::path& folder) const {
        Strings names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Big texts are compared with == : a failing EXPECT_EQ would diff them
    // line by line, in memory that grows with the square of their lines.

    // Whether `out` is the first lines of `whole`, whole lines only.
    static bool IsLinesOf(const std::string& out, const std::string& whole) {
        return whole.compare(0, out.size(), out) == 0 && (out.empty() || out.back() == '\n');
    }

    fs::path root;
    std::string statementBytes;
    std::vector<std::size_t> lineStarts;  // of each data line of in.tsv
    std::string old;
};

// With a standard descriptor closed, the statement file opened next used to
// take its number and receive the table or the messages.
TEST_F(EdgeFault, ClosedStandardDescriptorsNeverBecomeTheStatementFile) {
    const std::string tool = Tool();
    const std::string a = (root / "source" / "a.dat").string();
    // Five rows are enough here: what matters is the number the file gets.
    constexpr std::size_t kFew = 5;
    statementBytes.resize(kFew * kRecordSize);
    std::ofstream(a, std::ios::binary) << statementBytes;
    std::vector<Line> few;
    for (const char* name : {"A", "B", "C", "D", "E"})
        few.push_back(
            Line{{kNumber, std::to_string(few.size() + 1)}, {kName, name}, {kGrade, "1"}, {kCoefficient, "1.5"}});
    std::ofstream(root / "source" / "in.tsv", std::ios::binary) << KeyedTable(few);
    const Result full = Run(tool + " show source/a.dat");
    const Result badBase = Run(tool + " --base x process source/a.dat");
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(badBase.status, 1) << badBase.err;
    const std::string none;
    const struct {
        const char* name;
        std::string command;
        std::string closed;
        int status;
        std::string err;  // what standard error receives, where it is open
        const std::string& out;
    } cases[] = {
        {"show, output closed", tool + " show source/a.dat", ">&-", 3, "statement-tool: I/O error 9.\n", none},
        {"show, error closed", tool + " show source/a.dat", "2>&-", 0, "", full.out},
        {"show, input closed", tool + " show source/a.dat", "<&-", 0, "", full.out},
        {"show, all closed", tool + " show source/a.dat", "<&- >&- 2>&-", 3, "", none},
        {"show of input, input closed", tool + " show - ", "<&-", 3, "statement-tool: -: I/O error 9.\n", none},
        {"process, bad base, error closed", tool + " --base x process source/a.dat", "2>&-", 1, "", badBase.out},
        {"process, bad base, output closed", tool + " --base x process source/a.dat", ">&-", 3,
         "statement-tool: I/O error 9.\n", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(a, std::ios::binary) << statementBytes;  // whatever a failed case did to it
        const Result r = Run(c.command, c.closed);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 200);
        EXPECT_TRUE(Slurp(a) == statementBytes) << "the statement file changed";
    }

    // import writes the file it is asked to, and says when it cannot report it.
    const std::string b = (root / "work" / "b.dat").string();
    const Result saved = Run(tool + " --separator . import source/in.tsv work/b.dat", "<&- >&- 2>&-");
    EXPECT_EQ(saved.status, 3);
    EXPECT_EQ(fs::file_size(b), kFew * kRecordSize);
    EXPECT_EQ(Entries(root / "work"), Strings{"b.dat"});
    EXPECT_TRUE(Slurp(a) == statementBytes) << "the statement file changed";
}

#ifdef STATEMENT_PROGRAM
// The window's program started with descriptors 1 and 2 closed has them on
// /dev/null before it opens anything (Qt's files, its file argument).
TEST_F(EdgeFault, TheWindowProgramKeepsItsStandardDescriptors) {
    const fs::path a = root / "source" / "a.dat";
    pid_t pid = 0;
    {
        const std::string program = STATEMENT_PROGRAM;
        const std::string file = a.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C", "HOME=" + root.string()};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    // The guard runs before anything else, so these are /dev/null from the
    // first moment they can be seen.
    std::optional<std::string> one, two;
    for (int i = 0; i < 1000 && !(one && two); ++i) {
        std::error_code error;
        const fs::path o = fs::read_symlink(fds + "1", error);
        if (!error) one = o.string();
        const fs::path t = fs::read_symlink(fds + "2", error);
        if (!error) two = t.string();
        if (!(one && two)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(one.value_or("none"), "/dev/null");
    EXPECT_EQ(two.value_or("none"), "/dev/null");
    EXPECT_TRUE(Slurp(a) == statementBytes) << "the statement file changed";
}
#endif

// A disk whose reads fail from a point on: at the first record, in the
// middle window, in the last. Every command ends with "I/O error 5." and
// exit 3, having printed no row it did not read; the window's open keeps
// exactly the rows before the bad one; import leaves its target as it was.
TEST_F(EdgeFault, ReadErrorsPartWayEndEveryCommand) {
    SKIP_UNLESS_FUSE_TOOLS() << "real read errors untested";
    const std::string tool = Tool();
    const Result shown = Run(tool + " show source/a.dat");
    const Result processed = Run(tool + " process source/a.dat");
    ASSERT_EQ(shown.status, 0);
    ASSERT_EQ(processed.status, 0);
    for (const std::size_t bad : {std::size_t{0}, std::size_t{100000}, kRecords - 10}) {
        SCOPED_TRACE("bad record " + std::to_string(bad));
        const std::size_t from = bad * kRecordSize + kRecordSize / 2;  // the bad record's first half read, not the rest
        const std::size_t line = lineStarts[bad] + 3;
        const fs::path mount = root / ("mount" + std::to_string(bad));
        const FaultMount fault(root / "source", mount,
                               {"--bad", "a.dat:" + std::to_string(from) + ":" + std::to_string(from + 4096), "--bad",
                                "in.tsv:" + std::to_string(line) + ":" + std::to_string(line + 4096)},
                               root / "faultfs.log");
        if (!fault.Up()) GTEST_SKIP() << "no FUSE mount here (" << fault.Why() << "): real read errors untested";
        const std::string a = (mount / "a.dat").string();
        const std::string ioError = "statement-tool: " + a + ": I/O error 5.\n";
        const struct {
            const char* name;
            std::string command;
            std::string input;
            std::string err;
            const std::string* whole;
        } cases[] = {
            {"show", tool + " show " + a, "", ioError, &shown.out},
            {"process", tool + " process " + a, "", ioError, &processed.out},
            {"show of input", tool + " show -", "<" + a, "statement-tool: -: I/O error 5.\n", &shown.out},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const Result r = Run(c.command, c.input);
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(IsLinesOf(r.out, *c.whole)) << r.out.substr(0, 200);
            EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(bad) + 1);
        }

        RecordingSink sink;
        Statement core(sink);
        SetDecimalSeparator(',');
        core.FormCreate();
        struct Given : FileChooser {
            std::string path;
            std::optional<std::string> ChooseFile() override { return path; }
        } chooser;
        chooser.path = a;
        try {
            core.Open(chooser, "72000", "1000000");
            ADD_FAILURE() << "the open went through";
        } catch (const InOutError& e) {
            EXPECT_EQ(ErrorBoxText(e.what()), "I/O error 5.");
        }
        SetDecimalSeparator('.');
        EXPECT_EQ(core.RecordCount(), static_cast<std::int32_t>(bad));
        if (bad > 0) {
            EXPECT_EQ(core.StatementRows().Cell(kNumber, static_cast<int>(bad)), std::to_string(bad));
        }
        EXPECT_FALSE(core.SaveEnabled());
        EXPECT_EQ(core.FileNamePanel(), "File Name");
        EXPECT_TRUE(sink.messages.empty());

        const std::string tsv = (mount / "in.tsv").string();
        const Result imported = Run(tool + " --separator . import " + tsv + " work/b.dat");
        EXPECT_EQ(imported.status, 3);
        EXPECT_EQ(imported.err, "statement-tool: " + tsv + ": I/O error 5.\n");
        EXPECT_EQ(Slurp(root / "work" / "b.dat"), old);
        EXPECT_EQ(Entries(root / "work"), Strings{"b.dat"});
        EXPECT_TRUE(Slurp(root / "source" / "a.dat") == statementBytes) << "the statement file changed";
    }
}

// On a file system that keeps no modes (chmod answers ENOSYS, as FAT
// through FUSE does) saving over a file goes on as a plain create would.
TEST_F(EdgeFault, SavingOverAFileWhereModesCannotBeSetGoesOn) {
    SKIP_UNLESS_FUSE_TOOLS() << "a file system without modes untested";
    fs::copy_file(root / "work" / "b.dat", root / "source" / "b.dat");
    std::ofstream(root / "source" / "out.csv", std::ios::binary) << "old table";
    const fs::path mount = root / "mount";
    const FaultMount fault(root / "source", mount, {"--no-modes"}, root / "faultfs.log");
    if (!fault.Up()) GTEST_SKIP() << "no FUSE mount here (" << fault.Why() << "): a file system without modes untested";
    ASSERT_NE(::chmod((mount / "b.dat").c_str(), 0600), 0);
    ASSERT_EQ(errno, ENOSYS);
    const std::string b = (mount / "b.dat").string();
    const Result r = Run(Tool() + " --separator . import source/in.tsv " + b);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The tool's --output file likewise.
    const Result shown = Run(Tool() + " --separator . --format csv show source/a.dat");
    ASSERT_EQ(shown.status, 0) << shown.err;
    const Result written =
        Run(Tool() + " --separator . --format csv show -o " + (mount / "out.csv").string() + " source/a.dat");
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.err, "");
    EXPECT_TRUE(Slurp(root / "source" / "out.csv") == shown.out) << "the output file is not the table";
    Strings names = Entries(root / "source");
    EXPECT_EQ(names, (Strings{"a.dat", "b.dat", "in.tsv", "out.csv"}));
    EXPECT_EQ(fs::file_size(root / "source" / "b.dat"), kRecords * kRecordSize);

    RecordingSink sink;
    Statement core(sink);
    core.FormCreate();
    core.SaveFile((mount / "a.dat").string());
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_EQ(sink.messages.back(), std::string(kSavedMessage));
    EXPECT_EQ(fs::file_size(root / "source" / "a.dat"), 0u);  // the start state saves no row
}

// A name holding a newline, a tab or a quote: every line of standard error
// still starts with the program's name, the name quoted as the shell would.
TEST_F(EdgeFault, ControlBytesInNamesStayInsideTheirLine) {
    const struct {
        const char* made;  // printf's format for the name
        std::string err;
    } cases[] = {
        {"missing\\nfile\\t.dat", "statement-tool: $'missing\\nfile\\t.dat': File not found.\n"},
        {"work/it's\\001odd.dat", "statement-tool: $'work/it\\'s\\x01odd.dat': File not found.\n"},
        {"plain name.dat", "statement-tool: plain name.dat: File not found.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.made);
        const Result r = Run(Tool() + " show \"$(printf \"" + c.made + "\")\"");
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err);
    }
    const Result usage = Run(Tool() + " \"$(printf -- '--bo\\ngus')\" show source/a.dat");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.substr(0, usage.err.find('\n') + 1), "statement-tool: unknown option --bo\\ngus\n");
    std::size_t at = 0;
    for (std::size_t end; (end = usage.err.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_EQ(usage.err.compare(at, 16, "statement-tool: "), 0) << usage.err.substr(at, end - at);
    EXPECT_EQ(at, usage.err.size());
    EXPECT_TRUE(Slurp(root / "source" / "a.dat") == statementBytes) << "the statement file changed";
}

TEST(QuotedName, ControlBytesAreWrittenAsTheShellQuotesThem) {
    using tool::QuotedName;
    const struct {
        std::string name;
        std::string quoted;
    } cases[] = {
        {"a.dat", "a.dat"},
        {"it's a \\ name.dat", "it's a \\ name.dat"},  // nothing to hide: as it is
        {"a\nb.dat", "$'a\\nb.dat'"},
        {"a\tb\r.dat", "$'a\\tb\\r.dat'"},
        {std::string("it's\\\x7f\0.dat", 11), "$'it\\'s\\\\\\x7f\\x00.dat'"},
        {"Иван\x1b[31m.dat", "$'Иван\\x1b[31m.dat'"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuotedName(c.name), c.quoted);
    EXPECT_EQ(tool::ReportLine("two\nlines", "a\n"), "statement-tool: $'a\\n': two\\nlines\n");
}

}  // namespace
