// Saves under real faults, each in a child process: the real statement-tool
// or a helper that dies by SIGKILL at a chosen step. Every case checks the
// bytes of the old file before and after and what else is left in its
// folder. Then the reads that need no write access: a file the user cannot
// write, shown and processed. Mounts and a plain user need root; without it
// those cases skip.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "statement/ReplacingFile.h"
#include "statement/Schema.h"
#include "tests/Support.h"

namespace fs = std::filesystem;

namespace {

using statement::support::Result;
using statement::support::RunCapturing;
using statement::support::ScratchFolder;
using statement::support::Slurp;
using Strings = std::vector<std::string>;

class SaveFault : public ::testing::Test {
protected:
    void SetUp() override {
        root = ScratchFolder("statement-fault-test");
        fs::create_directories(root / "work");
        work = (root / "work").string();
        old = std::string(10 * statement::kRecordSize, 'o');  // ten records' worth
        std::ofstream(root / "old.dat", std::ios::binary) << old;
        std::ofstream(work + "/a.dat", std::ios::binary) << old;
        std::vector<statement::support::Line> rows;
        for (int i = 1; i <= 2000; ++i)
            rows.push_back(statement::support::Line{{statement::kNumber, std::to_string(i)},
                                                    {statement::kName, "Иванов"},
                                                    {statement::kGrade, "1"},
                                                    {statement::kCoefficient, "1.5"}});
        std::ofstream(root / "in.tsv", std::ios::binary) << statement::support::KeyedTable(rows);
    }
    void TearDown() override { fs::remove_all(root); }

    Strings Entries() const {
        Strings names;
        for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Import(const std::string& target) const {
        return std::string(STATEMENT_TOOL) + " --separator . import " + (root / "in.tsv").string() + " " + target;
    }
    // Runs a shell command line, its output kept outside the folder saved to.
    // What the tool writes to stderr when saving `path` fails with `text`.
    static std::string ToolError(const std::string& path, const std::string& text) {
        return "statement-tool: " + path + ": " + text + "\n";
    }
    Result Run(const std::string& command) const {
        return RunCapturing("LC_ALL=C " + command, root / "out", root / "err");
    }
    // Whether the machine lets this process make a private mount namespace.
    static bool CanMount() { return std::system("unshare --mount true >/dev/null 2>&1") == 0; }

    fs::path root;
    std::string work;
    std::string old;
};

TEST_F(SaveFault, FileSizeLimitIsADiskFullThatKeepsTheOldFile) {
    const Result r = Run("sh -c 'ulimit -f 1 && exec " + Import(work + "/a.dat") + "'");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, ToolError(work + "/a.dat", "Disk full."));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(work + "/a.dat"), old);
    EXPECT_EQ(Entries(), Strings{"a.dat"});
}

TEST_F(SaveFault, FullAndReadOnlyMountsKeepTheOldFile) {
    if (!CanMount()) GTEST_SKIP() << "no private mount namespace here (needs root): full and read-only mounts untested";
    const std::string a = work + "/a.dat";
    const std::string check = "; echo status=$?; cmp -s " + (root / "old.dat").string() + " " + a +
                              " && echo same; ls -A " + work + " | xargs echo";
    const struct {
        const char* name;
        std::string mount;
        std::string err;
    } cases[] = {
        {"full", "mount -t tmpfs -o size=64k none " + work + " && cp " + (root / "old.dat").string() + " " + a,
         "Disk full."},
        {"read-only", "mount --bind " + work + " " + work + " && mount -o remount,bind,ro " + work,
         "File access denied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run("unshare --mount sh -c '" + c.mount + " && " + Import(a) + " 2>" +
                             (root / "tool-err").string() + check + "'");
        EXPECT_EQ(r.out, "status=3\nsame\na.dat\n") << r.err;
        EXPECT_EQ(Slurp(root / "tool-err"), ToolError(a, c.err));
    }
    EXPECT_EQ(Slurp(a), old);
    EXPECT_EQ(Entries(), Strings{"a.dat"});
}

TEST_F(SaveFault, APlainUserCannotReplaceAnotherUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot run as a plain user";
    fs::permissions(root, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    const Result r = Run("setpriv --reuid=65534 --regid=65534 --clear-groups " + Import(work + "/a.dat"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, ToolError(work + "/a.dat", "File access denied."));
    EXPECT_EQ(Slurp(work + "/a.dat"), old);
    EXPECT_EQ(Entries(), Strings{"a.dat"});
}

// show and process only read their FILE, so a file the user may read but
// not write will do: someone else's, or one on a read-only mount. Each
// prints what it prints for a file of the user's own.
class ReadOnlyStatement : public SaveFault {
protected:
    void SetUp() override {
        SaveFault::SetUp();
        ASSERT_EQ(Run(Import(work + "/a.dat")).status, 0);
        for (const char* command : {" show ", " process "})
            expected.push_back(Run(std::string(STATEMENT_TOOL) + command + work + "/a.dat").out);
    }
    // Runs show and process on a.dat with `prefix` before the tool's command
    // line, and checks that both print what they print for the owner.
    void ExpectBothRead(const std::string& prefix) const {
        std::size_t i = 0;
        for (const char* command : {" show ", " process "}) {
            SCOPED_TRACE(command);
            const Result r = Run(prefix + " " + STATEMENT_TOOL + command + work + "/a.dat");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.out == expected[i++]) << r.out.substr(0, 200);
        }
    }
    std::vector<std::string> expected;
};

TEST_F(ReadOnlyStatement, AnotherUsersReadableFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot run as a plain user";
    for (const fs::path& folder : {root, fs::path(work)})
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(work + "/a.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ExpectBothRead("setpriv --reuid=65534 --regid=65534 --clear-groups");
}

TEST_F(ReadOnlyStatement, AFileOnAReadOnlyMount) {
    if (!CanMount()) GTEST_SKIP() << "no private mount namespace here (needs root): read-only mounts untested";
    ExpectBothRead("unshare --mount sh -c 'mount --bind " + work + " " + work + " && mount -o remount,bind,ro " + work +
                   " && exec \"$0\" \"$@\"'");
}

// A save killed before its file is in place leaves the old file byte for
// byte. Killed before the link, the nameless file leaves nothing; killed
// with a named temporary, that name is the program's and the next save to
// the folder removes it.
TEST_F(SaveFault, KilledSaveLeavesTheOldFileAndNoLastingDebris) {
    constexpr std::size_t kRows = 5000;
    const struct {
        const char* step;
        bool nameless;
        bool debris;
    } cases[] = {
        {"fsync", true, false},
        {"rename", true, true},  // after the link under a temporary name
        {"fsync", false, true},
        {"rename", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.nameless ? " nameless" : " named"));
        const Result r = Run(std::string(SAVE_HELPER) + " " + work + "/a.dat " + std::to_string(kRows) + " --kill-at " +
                             c.step + (c.nameless ? "" : " --no-tmpfile"));
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
        EXPECT_EQ(Slurp(work + "/a.dat"), old);
        const Strings left = Entries();
        ASSERT_EQ(left.size(), c.debris ? 2u : 1u);
        if (c.debris) {
            EXPECT_TRUE(statement::ReplacingFile::IsTemporaryName(left[0])) << left[0];
            EXPECT_EQ(fs::file_size(work + "/" + left[0]), kRows * statement::kRecordSize);
        }
        const Result next = Run(Import(work + "/b.dat"));
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(Entries(), (Strings{"a.dat", "b.dat"}));
        fs::remove(work + "/b.dat");
    }
}

}  // namespace
