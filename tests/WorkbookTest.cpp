// statement-tool's workbooks under real faults: full file systems (tmpfs
// mounts in a private mount namespace), the file-size limit, the descriptor
// limit, a kill while the workbook streams out; and the same bytes whatever
// the number of cores. Each case checks the exit status, the lines on
// standard error, the target's bytes after, and what is left in the output
// folder and in the folder for temporary files. Mounts need root; without
// them those cases skip.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "statement/Cp1251.h"
#include "statement/Parallel.h"
#include "statement/Schema.h"
#include "statement/StatementFile.h"
#include "tests/Support.h"
#include "tests/WorkbookReader.h"

namespace fs = std::filesystem;

namespace {

using statement::support::Result;
using statement::support::RunCapturing;
using statement::support::Slurp;

class Workbooks : public statement::support::FolderTest {
protected:
    Workbooks() : FolderTest("statement-workbook-test") {}

    void SetUp() override {
        FolderTest::SetUp();
        fs::create_directories(dir / "work");
        fs::create_directories(dir / "tmp");
        work = Path("work");
        tmp = Path("tmp");
        target = work + "/out.xlsx";
        // Names that vary, so that the workbook takes some hundred kilobytes.
        Write("s.dat", statement::support::EncodedRecords(kRows, [](std::size_t row) {
                  const int i = static_cast<int>(row) + 1;
                  return statement::support::Named(
                      "Иванов " + std::to_string(i * 7919 % 100003),
                      {.Number = i, .Grade = 1 + i % 18, .Coefficient = 0.5 + (i % 26) / 10.0});
              }));
        Write("old.xlsx", kOld);
        Write(target.substr(dir.string().size() + 1), kOld);
    }

    std::string Tool(const std::string& args) const { return std::string(STATEMENT_TOOL) + " " + args; }
    // A shell line that runs the tool with `args` into the files status and
    // tool-err, its standard output to `out` (through a pipe with `piped`).
    std::string Command(const std::string& args, const std::string& out = "/dev/null", bool piped = false) const {
        if (piped) return "{ " + Tool(args) + " 2>tool-err; echo $? >status; } | cat >" + out;
        return Tool(args) + " >" + out + " 2>tool-err; echo $? >status";
    }
    // Runs `line` in the scratch folder, with TMPDIR the folder for
    // temporary files, then keeps what is left in it and in the output
    // folder, and whether the target still holds its old bytes.
    Result Run(const std::string& line, bool mount) const {
        const std::string after = "; ls -A " + work + " | xargs echo >work-left; ls -A " + tmp +
                                  " | xargs echo >tmp-left; cmp -s old.xlsx " + target + " && echo same >same";
        std::string shell = "cd " + dir.string() + " && rm -f status tool-err same && LC_ALL=C TMPDIR=" + tmp + " " +
                            (mount ? "unshare --mount " : "") + "sh -c '" + line + after + "'";
        return RunCapturing(shell, Path("out"), Path("err"));
    }
    int Status() const { return Slurp(Path("status")).empty() ? -1 : std::stoi(Slurp(Path("status"))); }
    static bool CanMount() { return std::system("unshare --mount true >/dev/null 2>&1") == 0; }

    // Whether `path` holds a whole workbook of the statement: every entry
    // matching its CRC-32, every part well-formed, every cell there.
    static ::testing::AssertionResult IsWorkbook(const std::string& path) {
        std::string error;
        const auto entries = statement::support::UnzipAll(path, error);
        if (!error.empty()) return ::testing::AssertionFailure() << path << ": " << error;
        std::vector<statement::support::SheetCell> cells;
        for (const auto& entry : entries) {
            const bool sheet = entry.name == "xl/worksheets/sheet1.xml";
            if (!statement::support::ParseXml(entry.data, error, sheet ? &cells : nullptr))
                return ::testing::AssertionFailure() << entry.name << ": " << error;
        }
        if (cells.size() != static_cast<std::size_t>(kRows + 1) * statement::kColumnCount)
            return ::testing::AssertionFailure() << cells.size() << " cells in the first sheet";
        return ::testing::AssertionSuccess();
    }

    static constexpr int kRows = 3000;
    static constexpr const char* kOld = "the workbook that was here";
    std::string work;
    std::string tmp;
    std::string target;
};

TEST_F(Workbooks, UnderFullDisksAndLimitsAWorkbookIsWholeOrTheTargetStaysAsItWas) {
    const std::string fullTmp =
        "mount -t tmpfs -o size=4k none " + tmp + " && head -c 4096 /dev/zero >" + tmp + "/filler 2>/dev/null; ";
    const std::string piped = work + "/piped.xlsx";
    const std::string diskFull = "statement-tool: " + target + ": Disk full.\n";
    const struct {
        const char* what;
        bool mount;
        std::string line;
        int status;
        std::string err;
        std::string workLeft;
        std::string tmpLeft;
        std::string whole;  // the file that must hold the workbook; none: the target is as it was
    } cases[] = {
        // No scratch file: a full folder for temporary files is no matter.
        {"a full folder for temporary files", true, fullTmp + Command("process s.dat --format xlsx -o " + target), 0,
         "", "out.xlsx", "filler", target},
        {"a full output folder", true,
         "mount -t tmpfs -o size=64k none " + work + " && cp old.xlsx " + target + " && " +
             Command("process s.dat --format xlsx -o " + target),
         3, diskFull, "out.xlsx", "", ""},
        {"the file-size limit", false, "ulimit -f 8 && " + Command("process s.dat --format xlsx -o " + target), 3,
         diskFull, "out.xlsx", "", ""},
        // A stream's workbook is made in a nameless file in the folder for
        // temporary files: where that is full, the command says so.
        {"a stream with a full folder for temporary files", true,
         fullTmp + Command("show s.dat --format xlsx", piped, true), 3, "statement-tool: Disk full.\n",
         "out.xlsx piped.xlsx", "filler", ""},
        {"a stream", false, Command("show s.dat --format xlsx", piped, true), 0, "", "out.xlsx piped.xlsx", "", piped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mount && !CanMount()) {
            std::cout << "skipped '" << c.what << "': no private mount namespace here (needs root)\n";
            continue;
        }
        const Result r = Run(c.line, c.mount);
        EXPECT_EQ(Status(), c.status) << r.err << r.out;
        EXPECT_EQ(Slurp(Path("tool-err")), c.err);
        EXPECT_EQ(Slurp(Path("work-left")), c.workLeft + "\n");
        EXPECT_EQ(Slurp(Path("tmp-left")), c.tmpLeft + "\n");
        if (c.whole.empty()) {
            EXPECT_EQ(Slurp(Path("same")), "same\n");
        } else {
            EXPECT_TRUE(IsWorkbook(c.whole));
        }
        fs::remove(piped);
        Write(target.substr(dir.string().size() + 1), kOld);
    }
}

// A workbook needs no descriptor more than a TSV table does; one fewer
// than they need is "Too many open files.", the target as it was.
TEST_F(Workbooks, NeedNoMoreDescriptorsThanATable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers open files of their own as they check: the descriptors counted would be theirs";
#endif
    if (std::system("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "no prlimit (util-linux)";
    // The limit for the tool alone: the shell's redirections come first.
    auto run = [&](int limit, const std::string& args) {
        return Run("prlimit --nofile=" + std::to_string(limit) + " " + Command(args), false);
    };
    int least = 3;
    for (; least < 16; ++least) {
        run(least, "process s.dat -o " + work + "/t.tsv");
        if (Status() == 0) break;
    }
    ASSERT_LT(least, 16) << "no TSV table with up to 16 descriptors";
    Result r = run(least, "process s.dat --format xlsx -o " + target);
    EXPECT_EQ(Status(), 0) << Slurp(Path("tool-err"));
    EXPECT_TRUE(IsWorkbook(target));
    Write(target.substr(dir.string().size() + 1), kOld);
    r = run(least - 1, "process s.dat --format xlsx -o " + target);
    EXPECT_EQ(Status(), 3);
    const std::string err = Slurp(Path("tool-err"));
    EXPECT_TRUE(err.starts_with("statement-tool: ") && err.ends_with(": Too many open files.\n")) << err;
    EXPECT_EQ(Slurp(Path("same")), "same\n");
    EXPECT_EQ(Slurp(Path("work-left")), "out.xlsx t.tsv\n");
    EXPECT_EQ(Slurp(Path("tmp-left")), "\n");
}

// Killed while its workbook streams out, a run leaves nothing behind: the
// file the workbook was made in has no name.
TEST_F(Workbooks, AKilledStreamLeavesNoFileBehind) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::execl(STATEMENT_TOOL, STATEMENT_TOOL, "process", Path("s.dat").c_str(), "--format", "xlsx", nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Nobody reads: the run blocks once the pipe is full, part-way through
    // copying the workbook out. Its unnamed file is then open.
    bool full = false;
    bool unnamed = false;
    for (int i = 0; i < 2000 && !(full && unnamed); ++i) {
        int buffered = 0;
        full = ::ioctl(pipeFds[0], FIONREAD, &buffered) == 0 && buffered >= 65536;
        std::error_code error;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
            const std::string link = fs::read_symlink(fd.path(), error).string();
            unnamed = unnamed || (link.starts_with(tmp + "/") && link.ends_with(" (deleted)"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(full);
    EXPECT_TRUE(unnamed) << "no unnamed file in " << tmp;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The workbook's bytes depend on the statement alone, not on the number of
// cores the run has: its rows are cut into blocks by count.
TEST_F(Workbooks, AreTheSameBytesOnOneTwoAndAllCores) {
    const std::size_t cores = statement::AllowedCores();
    if (cores < 2) GTEST_SKIP() << "one core here: nothing to compare";
    // Rows enough for several batches of blocks.
    std::string many;
    const std::string one = Slurp(Path("s.dat"));
    for (int i = 0; i < 60; ++i) many += one;
    Write("many.dat", many);
    std::vector<std::string> books;
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}, cores}) {
        cpu_set_t allowed;
        ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
        std::string cpus;
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(n); ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            cpus += (taken++ ? "," : "") + std::to_string(cpu);
        }
        const std::string book = Path("book-" + std::to_string(n) + ".xlsx");
        const Result r = RunCapturing("cd " + dir.string() + " && SOURCE_DATE_EPOCH=1700000000 taskset -c " + cpus +
                                          " " + Tool("process many.dat --format xlsx -o " + book),
                                      Path("out"), Path("err"));
        ASSERT_EQ(r.status, 0) << r.err;
        books.push_back(Slurp(book));
    }
    EXPECT_TRUE(books[0] == books[1]) << "1 and 2 cores differ";
    EXPECT_TRUE(books[0] == books[2]) << "1 and " << cores << " cores differ";
}

}  // namespace
