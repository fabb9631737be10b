#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("statement-tool-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // Runs the tool with `args` (already quoted for the shell); `redirect`
    // replaces the standard streams' defaults.
    Result Run(const std::string& args, const std::string& redirect = "") const {
        const std::string command = std::string("LC_ALL=C ") + STATEMENT_TOOL + " " + args + " >" + Path("out") +
                                    " 2>" + Path("err") + " </dev/null " + redirect;
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(Path("out")), Slurp(Path("err"))};
    }

    fs::path dir;
};

const std::string kHeader = "  №\t  ФИО\t Разряд\t Коэф. ставки\t Начислено\n";

TEST_F(Tool, ImportThenShowAndProcess) {
    Write("in.tsv",
          "number\tname\tgrade\tcoefficient\taccrued\n"
          "1\tИванов И.И.\t12\t1,5\t0\n"
          "2\tПетрова Ё.Ж.\t2\t2,0\t0\r\n"
          "3\tShort\t1\t0,5\n");
    Result r = Run("--separator , import " + Path("in.tsv") + " " + Path("s.dat"));
    EXPECT_EQ(r.status, 1) << r.err;  // row 3 has no accrued amount
    EXPECT_EQ(r.out, "Данные из таблицы успешно записаны в файл!\n");
    EXPECT_EQ(r.err, "Некорректные данные в таблице!\n");
    EXPECT_EQ(fs::file_size(Path("s.dat")), 96u);

    r = Run("--separator , show " + Path("s.dat"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHeader + "1\tИванов И.И.\t12\t1,5\t0\n2\tПетрова Ё.Ж.\t2\t2,0\t0\n");

    r = Run("--separator , process " + Path("s.dat") + " --base 100 --threshold=400");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHeader + "1\tИванов И.И.\t12\t1,5\t1800\n2\tПетрова Ё.Ж.\t2\t2,0\t400\n\n" + kHeader +
                         "1\tИванов И.И.\t12\t1,5\t1800\n2\tПетрова Ё.Ж.\t2\t2,0\t400\n"
                         "Количество записей в выборке: 2\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Tool, ProcessDefaultsAndFailure) {
    Write("in.tsv", "h\n7\tA\t10\t2.0\t0\n");
    ASSERT_EQ(Run("--separator . import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    Result r = Run("--separator . process " + Path("s.dat"));  // 10 * 72000 * 2 = 1440000
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader + "7\tA\t10\t2.0\t1440000\n\n" + kHeader + "7\tA\t10\t2.0\t1440000\n" +
                         "Количество записей в выборке: 1\n");

    r = Run("--separator . process " + Path("s.dat") + " --base 1,5");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Некорректные данные в таблице!\n");
    EXPECT_EQ(r.out,
              kHeader + "7\tA\t10\t2.0\t0\n\n" + kHeader + "1\t\t\t\t\n" + "Количество записей в выборке: ...\n");
}

TEST_F(Tool, ErrorsEndTheCommandWithTheErrorBoxText) {
    fs::create_directory(Path("folder"));
    const struct {
        std::string args;
        std::string err;
    } cases[] = {
        {"show " + Path("missing.dat"), "File not found.\n"},
        {"process " + Path("no/folder/x.dat"), "Invalid filename.\n"},
        {"show " + Path("folder"), "File access denied.\n"},
        {"import " + Path("missing.tsv") + " " + Path("x.dat"), "File not found.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Tool, UsageErrors) {
    for (const char* args : {"", "frobnicate x", "show", "show a b", "import a", "--separator ab show x", "--separator",
                             "--bogus show x", "process x --base"}) {
        SCOPED_TRACE(args);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: statement-tool"), std::string::npos);
    }
    const Result help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("import TABLE.tsv FILE"), std::string::npos);
}

TEST_F(Tool, CharactersOutsideWindows1251BecomeQuestionMarks) {
    Write("in.tsv", "h\n1\tZoë 漢 №5\t1\t1,0\t0\n");
    ASSERT_EQ(Run("--separator , import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    EXPECT_EQ(Run("--separator , show " + Path("s.dat")).out, kHeader + "1\tZo? ? №5\t1\t1,0\t0\n");
}

TEST_F(Tool, ASeparatorOutsideAsciiIsWrittenAsUtf8) {
    Write("in.tsv", "h\n1\tA\t2\t1ж5\t0\n");
    ASSERT_EQ(Run("--separator ж import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    EXPECT_EQ(Run("--separator ж show " + Path("s.dat")).out, kHeader + "1\tA\t2\t1ж5\t0\n");
    EXPECT_EQ(Run("--separator ж process " + Path("s.dat") + " --base 1ж5 --threshold 0").out,
              kHeader + "1\tA\t2\t1ж5\t5\n\n" + kHeader + "1\tA\t2\t1ж5\t5\n" + "Количество записей в выборке: 1\n");
}

TEST_F(Tool, SeparatorDefaultsToTheLocale) {
    Write("in.tsv", "h\n1\tA\t1\t1.5\t0\n");
    // The C locale's decimal point is '.'.
    EXPECT_EQ(Run("import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    EXPECT_EQ(Run("show " + Path("s.dat")).out, kHeader + "1\tA\t1\t1.5\t0\n");
}

TEST_F(Tool, CrLfAndCrAllEndALine) {
    Write("in.tsv", "h\r1\tA\t1\t1,5\t0\r2\tB\t2\t2,0\t0\r\n3\tC\t3\t1,0\t0\n4\tD\t4\t0,5\t0");
    ASSERT_EQ(Run("--separator , import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    EXPECT_EQ(Run("--separator , show " + Path("s.dat")).out,
              kHeader + "1\tA\t1\t1,5\t0\n2\tB\t2\t2,0\t0\n3\tC\t3\t1,0\t0\n4\tD\t4\t0,5\t0\n");
}

TEST_F(Tool, ImportAndShowRoundTripOverManyWindows) {
    // More lines than one window of rows, with every kind of line end, and
    // a bad row past the first window.
    std::string tsv = "header\n", shown = kHeader;
    const char* ends[] = {"\n", "\r\n", "\r"};
    for (int i = 1; i <= 150000; ++i) {
        const std::string row = std::to_string(i) + "\tФамилия " + std::to_string(i % 97) + "\t" +
                                std::to_string(i % 18 + 1) + "\t1,5\t" + std::to_string(i);
        tsv += (i == 70001 ? std::string("x\ty\t1\t1,0\t0") : row) + ends[i % 3];
        if (i != 70001) shown += row + "\n";
    }
    Write("in.tsv", tsv);
    Result r = Run("--separator , import " + Path("in.tsv") + " " + Path("s.dat"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Некорректные данные в таблице!\n");
    EXPECT_EQ(fs::file_size(Path("s.dat")), 149999u * 48);
    r = Run("--separator , show " + Path("s.dat"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == shown) << "the shown table differs from the imported one";
}

TEST_F(Tool, DashReadsStandardInput) {
    Write("in.tsv", "h\n1\tA\t10\t2,0\t0\n");
    Result r = Run("--separator , import - " + Path("s.dat"), "<" + Path("in.tsv"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Through a pipe, so that nothing can know the stream's size; a trailing
    // fragment is never read.
    const std::string show = "bash -c 'cat " + Path("s.dat") + "; printf abc' | ";
    const std::string tool = std::string("LC_ALL=C ") + STATEMENT_TOOL;
    ASSERT_EQ(std::system((show + tool + " --separator , show - >" + Path("out")).c_str()), 0);
    EXPECT_EQ(Slurp(Path("out")), kHeader + "1\tA\t10\t2,0\t0\n");
    ASSERT_EQ(std::system((show + tool + " --separator , process - --base 100 >" + Path("out")).c_str()), 0);
    EXPECT_EQ(Slurp(Path("out")),
              kHeader + "1\tA\t10\t2,0\t2000\n\n" + kHeader + "1\t\t\t\t\n" + "Количество записей в выборке: 0\n");
}

TEST_F(Tool, DashAsImportTargetWritesTheStatementToStandardOutput) {
    Write("in.tsv", "h\n1\tA\t10\t2,0\t0\n2\tB\t1\t1,0\t0\n");
    ASSERT_EQ(Run("--separator , import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    const Result r = Run("--separator , import " + Path("in.tsv") + " -");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == Slurp(Path("s.dat"))) << "standard output differs from the saved file";
    EXPECT_EQ(r.err, "Данные из таблицы успешно записаны в файл!\n");
}

TEST_F(Tool, OutputThatCannotBeWrittenEndsTheCommand) {
    Write("in.tsv", "h\n1\tA\t1\t1,0\t0\n");
    ASSERT_EQ(Run("--separator , import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    const struct {
        std::string args;
        std::string redirect;
        std::string err;
    } cases[] = {
        {"show " + Path("s.dat"), ">/dev/full", "Disk full.\n"},
        {"process " + Path("s.dat"), ">/dev/full", "Disk full.\n"},
        {"show " + Path("s.dat"), ">&-", "I/O error 9.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.redirect);
        const Result r = Run(c.args, c.redirect);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err);
    }
    // A reader that goes away: with SIGPIPE ignored the write fails with
    // EPIPE, which must not pass for success. Enough rows to outgrow the pipe.
    std::string many = "h\n";
    for (int i = 0; i < 20000; ++i) many += std::to_string(i) + "\tName\t1\t1,0\t0\n";
    Write("many.tsv", many);
    ASSERT_EQ(Run("--separator , import " + Path("many.tsv") + " " + Path("many.dat")).status, 0);
    const std::string command = "bash -c 'trap \"\" PIPE; " + std::string(STATEMENT_TOOL) + " show " +
                                Path("many.dat") + " 2>" + Path("err") + "; echo $? >" + Path("status") +
                                "' | head -c 1 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Slurp(Path("status")), "3\n");
    EXPECT_EQ(Slurp(Path("err")), "I/O error 32.\n");
}

TEST_F(Tool, ImportThatCannotReadItsTableLeavesTheTargetAlone) {
    fs::create_directory(Path("folder"));
    const struct {
        std::string tsv;
        std::string limit;
        std::string err;
    } cases[] = {
        {Path("folder"), "", "File access denied.\n"},
        // A read the kernel fails part-way: /proc/self/mem at address 0.
        {"/proc/self/mem", "", "Read beyond end of file.\n"},
        // A line that never ends.
        {"/dev/zero", "ulimit -v 400000;", "Out of memory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tsv);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' shadow memory does not fit a memory limit.
        if (!c.limit.empty()) continue;
#endif
        Write("s.dat", "old bytes");
        const std::string command = "bash -c '" + c.limit + " " + STATEMENT_TOOL + " import " + c.tsv + " " +
                                    Path("s.dat") + " >" + Path("out") + " 2>" + Path("err") + "'";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 3);
        EXPECT_EQ(Slurp(Path("err")), c.err);
        EXPECT_EQ(Slurp(Path("out")), "");
        EXPECT_EQ(Slurp(Path("s.dat")), "old bytes");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
        EXPECT_EQ(entries, 4u);  // folder, s.dat, out, err: no temporary file
    }
}

}  // namespace
