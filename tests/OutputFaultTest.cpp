// The tool's --output under the faults a save of the statement file
// survives, through the real statement-tool: the statement itself under
// another name, links, a FIFO nobody reads, a plain user, a full disk, a
// file-size limit, and runs ended by SIGTERM or SIGKILL part-way, on a file
// system with nameless files and on one without (FUSE). Every case checks
// the target's bytes after, what is left in its folder and in TMPDIR, the
// exit status and the line on standard error. Mounts and a plain user need
// root; without it those cases skip.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "statement/ReplacingFile.h"
#include "statement/Schema.h"
#include "statement/StatementRecord.h"
#include "tests/FaultMount.h"
#include "tests/Support.h"

namespace fs = std::filesystem;

namespace {

using statement::support::FaultMount;
using statement::support::Result;
using statement::support::RunCapturing;
using statement::support::Slurp;
using Strings = std::vector<std::string>;

// A statement of `rows` records, Cyrillic names and all.
std::string StatementBytes(std::size_t rows) {
    const char* names[] = {"Иванов И.И.", "Петрова А.", "Smith, J.; Jr.", "\"Quoted\" Шура"};
    return statement::support::EncodedRecords(rows, [&names](std::size_t i) {
        return statement::support::Named(names[i % std::size(names)],
                                         {.Number = static_cast<std::int32_t>(i + 1),
                                          .Grade = static_cast<std::int32_t>(i % 18 + 1),
                                          .Coefficient = 0.5 + static_cast<double>(i % 26) / 10,
                                          .Accrued = static_cast<double>(i)});
    });
}

const std::string kOld = "the old table\n";

Strings Entries(const fs::path& folder) {
    Strings names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class OutputFault : public statement::support::FolderTest {
protected:
    OutputFault() : FolderTest("statement-output-fault-test") {}
    void SetUp() override {
        FolderTest::SetUp();
        work = dir / "work";
        tmp = dir / "tmp";
        fs::create_directories(work);
        fs::create_directories(tmp);
        statementBytes = StatementBytes(100);
        std::ofstream(work / "s.dat", std::ios::binary) << statementBytes;
        std::ofstream(work / "old.tsv", std::ios::binary) << kOld;
    }

    // The tool with `args` from the folder `work`, TMPDIR its own, after
    // `prefix` (a limit, another user); its output and error kept outside.
    Result Run(const std::string& args, const std::string& redirect = "", const std::string& prefix = "") const {
        return RunCapturing("cd " + work.string() + " && " + prefix + " env LC_ALL=C TMPDIR=" + tmp.string() + " " +
                                STATEMENT_TOOL + " " + args,
                            dir / "out", dir / "err", redirect);
    }

    static std::string ToolError(const std::string& file, const std::string& text) {
        return "statement-tool: " + file + ": " + text + "\n";
    }
    // Whether the machine lets this process make a private mount namespace.
    static bool CanMount() { return std::system("unshare --mount true >/dev/null 2>&1") == 0; }

    fs::path work;
    fs::path tmp;
    std::string statementBytes;
};

// Refused before anything is written: the statement being read, under any
// name, and what no plain create could open.
TEST_F(OutputFault, WhatMustNotOrCannotBeReplacedIsRefusedWithNothingWritten) {
    const std::string same = "The output would replace the statement being read.";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string args;
        std::string redirect;
        std::string file;  // the one the error names
        std::string err;
    } cases[] = {
        {"the statement itself", {}, "show s.dat -o s.dat", "", "s.dat", same},
        {"the statement, as a workbook", {}, "process s.dat --format xlsx -o s.dat", "", "s.dat", same},
        {"the statement on standard input", {}, "show - -o s.dat", "<" + (work / "s.dat").string(), "s.dat", same},
        {"a hard link to the statement", [&] { fs::create_hard_link(work / "s.dat", work / "hard.dat"); },
         "process s.dat --format csv -o hard.dat", "", "hard.dat", same},
        {"a symbolic link to the statement", [&] { fs::create_symlink("s.dat", work / "link.dat"); },
         "show s.dat -o link.dat", "", "link.dat", same},
        {"the statement read through a link", [&] { fs::create_symlink("s.dat", work / "link.dat"); },
         "show link.dat -o s.dat", "", "s.dat", same},
        {"a link loop",
         [&] {
             fs::create_symlink("loop2", work / "loop1");
             fs::create_symlink("loop1", work / "loop2");
         },
         "show s.dat -o loop1", "", "loop1", "Invalid filename."},
        {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0644), 0); }, "show s.dat -o fifo",
         "", "fifo", "No process is reading this FIFO."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.make) c.make();
        const Strings before = Entries(work);
        const Result r = Run(c.args, c.redirect);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, ToolError(c.file, c.err));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Slurp(work / "s.dat") == statementBytes) << "the statement changed";
        EXPECT_EQ(Entries(work), before);
        EXPECT_TRUE(fs::is_empty(tmp));
        for (const char* made : {"hard.dat", "link.dat", "loop1", "loop2", "fifo"}) fs::remove(work / made);
    }
}

// A link is followed to what it names, which is created when missing; the
// links stay links.
TEST_F(OutputFault, LinksAreFollowedToTheirTargetEvenWhenItIsMissing) {
    fs::create_directories(work / "sub");
    const std::string table = Run("show s.dat").out;
    ASSERT_FALSE(table.empty());
    const struct {
        const char* what;
        std::string link;
        std::string to;
        fs::path target;
    } cases[] = {
        {"dangling", "dangling.tsv", "new.tsv", work / "new.tsv"},
        {"dangling into a folder", "into.tsv", "sub/new.tsv", work / "sub" / "new.tsv"},
        {"dangling, absolute", "absolute.tsv", (work / "sub" / "abs.tsv").string(), work / "sub" / "abs.tsv"},
        {"to a link to an existing file", "chain.tsv", "old-link.tsv", work / "old.tsv"},
    };
    fs::create_symlink("old.tsv", work / "old-link.tsv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_symlink(c.to, work / c.link);
        const Result r = Run("show s.dat -o " + c.link);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(work / c.link));
        EXPECT_EQ(fs::read_symlink(work / c.link), c.to);
        EXPECT_TRUE(Slurp(c.target) == table) << "the target is not the table";
    }
    EXPECT_TRUE(fs::is_symlink(work / "old-link.tsv"));
    EXPECT_EQ(Entries(work), (Strings{"absolute.tsv", "chain.tsv", "dangling.tsv", "into.tsv", "new.tsv",
                                      "old-link.tsv", "old.tsv", "s.dat", "sub"}));
    EXPECT_EQ(Entries(work / "sub"), (Strings{"abs.tsv", "new.tsv"}));
}

// Root's file in a folder anyone may write, without the sticky bit: a
// plain user could rename a new file over it, but may not write it, so the
// output is refused as a shell's ">" would refuse it.
TEST_F(OutputFault, APlainUserCannotReplaceAFileThatIsNotTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot run as a plain user";
    fs::permissions(work, fs::perms::all);
    fs::permissions(tmp, fs::perms::all);
    fs::permissions(dir, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    fs::permissions(work / "old.tsv",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    for (const char* args : {"show s.dat -o old.tsv", "process s.dat --format csv -o old.tsv"}) {
        SCOPED_TRACE(args);
        const Result r = Run(args, "", "setpriv --reuid=65534 --regid=65534 --clear-groups");
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, ToolError("old.tsv", "File access denied."));
        EXPECT_EQ(Slurp(work / "old.tsv"), kOld);
        struct stat info {};
        ASSERT_EQ(::stat((work / "old.tsv").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(Entries(work), (Strings{"old.tsv", "s.dat"}));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// A disk that fills or a file-size limit reached part-way: "Disk full.",
// and the old file as it was.
TEST_F(OutputFault, AFullDiskOrAFileSizeLimitKeepsTheOldFile) {
    std::ofstream(dir / "big.dat", std::ios::binary) << StatementBytes(100000);  // a table of some 4 MB
    const std::string big = (dir / "big.dat").string();
    const bool mountable = CanMount();
    if (!mountable) std::cout << "no private mount namespace here (needs root): a full disk untested\n";
    for (const char* format : {"tsv", "csv"}) {
        SCOPED_TRACE(format);
        const std::string args = "show " + big + " --format " + format + " -o old.tsv";
        Result r = Run(args, "", "ulimit -f 1000 &&");
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, ToolError("old.tsv", "Disk full."));
        EXPECT_EQ(Slurp(work / "old.tsv"), kOld);
        EXPECT_EQ(Entries(work), (Strings{"old.tsv", "s.dat"}));

        if (!mountable) continue;
        // The mount lives as long as the shell that makes it: the checks run there.
        const std::string mounted = "mount -t tmpfs -o size=256k none " + work.string() + " && cd " + work.string() +
                                    " && echo \"" + kOld.substr(0, kOld.size() - 1) + "\" >old.tsv && ";
        const std::string check = "; echo status=$?; cat old.tsv; ls -A";
        r = RunCapturing("unshare --mount sh -c '" + mounted + "env LC_ALL=C TMPDIR=" + tmp.string() + " " +
                             STATEMENT_TOOL + " " + args + " 2>" + (dir / "tool-err").string() + check + "'",
                         dir / "out", dir / "err");
        EXPECT_EQ(r.out, "status=3\n" + kOld + "old.tsv\n") << r.err;
        EXPECT_EQ(Slurp(dir / "tool-err"), ToolError("old.tsv", "Disk full."));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// One run of the tool, started with posix_spawn so that it can be sent a
// signal at any moment; its output to /dev/null, its input from `input`
// (a descriptor, or none: /dev/null). With `ignoring`, it starts with those
// signals ignored, as under nohup.
class Spawned {
public:
    Spawned(const std::vector<std::string>& args, const fs::path& err, const std::string& tmpdir, int input = -1,
            const std::string& ignoring = "") {
        std::vector<std::string> words = {STATEMENT_TOOL};
        if (!ignoring.empty())
            words = {"/bin/sh", "-c", "trap '' " + ignoring + "; exec \"$0\" \"$@\"", STATEMENT_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::string lc = "LC_ALL=C", tmp = "TMPDIR=" + tmpdir;
        char* envp[] = {lc.data(), tmp.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0) {
            posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    bool Started() const { return pid_ > 0; }
    // Waits, for 20 s at most, until the run has a file in `folder` open (a
    // temporary, named or not, shows there as its path).
    bool WaitForFileIn(const fs::path& folder) const {
        const std::string inside = folder.string() + "/";
        const fs::path fds = "/proc/" + std::to_string(pid_) + "/fd";
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
            std::error_code error;
            for (const auto& fd : fs::directory_iterator(fds, error)) {
                if (fs::read_symlink(fd.path(), error).string().starts_with(inside)) return true;
            }
        }
        return false;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // The exit status, or 128 + the signal that ended it.
    int Wait() {
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        pid_ = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs reading from a pipe, each sent a signal once its temporary in
// `folder` is open: show writing its table, import its statement (which it
// begins once it has read a window of rows). A signal the caller ignores
// stays ignored, and the run completes; any other of SIGTERM, SIGINT and
// SIGHUP ends it as it would without a handler, leaving the old file and no
// temporary.
void SignalledHalfWay(const fs::path& folder, const fs::path& dir, const fs::path& tmp) {
    std::ofstream(dir / "whole.dat", std::ios::binary) << StatementBytes(150000);
    const fs::path target = folder / "target";
    Spawned shown({"show", (dir / "whole.dat").string(), "-o", (dir / "whole.tsv").string()}, dir / "err",
                  tmp.string());
    ASSERT_EQ(shown.Wait(), 0) << Slurp(dir / "err");
    const struct {
        const char* command;
        std::vector<std::string> args;
        fs::path input;
    } commands[] = {
        {"show", {"show", "-", "-o", target.string()}, dir / "whole.dat"},
        {"import", {"import", "-", target.string()}, dir / "whole.tsv"},
    };
    const struct {
        int signal;
        std::string ignoring;
        int status;
    } cases[] = {
        {SIGTERM, "", 128 + SIGTERM}, {SIGINT, "", 128 + SIGINT}, {SIGHUP, "", 128 + SIGHUP},
        {SIGHUP, "HUP", 0},           {SIGINT, "INT", 0},
    };
    ::signal(SIGPIPE, SIG_IGN);  // a run may be gone before it has read all
    for (const auto& command : commands) {
        const std::string bytes = Slurp(command.input);
        const int input = ::open(command.input.c_str(), O_RDONLY | O_CLOEXEC);
        Spawned whole(command.args, dir / "err", tmp.string(), input);
        ::close(input);
        ASSERT_EQ(whole.Wait(), 0) << Slurp(dir / "err");
        const std::string written = Slurp(target);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command.command) + ", " + strsignal(c.signal) +
                         (c.ignoring.empty() ? "" : ", ignored"));
            std::ofstream(target, std::ios::binary) << kOld;
            const Strings before = Entries(folder);
            int pipe[2];
            ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
            Spawned run(command.args, dir / "err", tmp.string(), pipe[0], c.ignoring);
            ::close(pipe[0]);
            ASSERT_TRUE(run.Started());
            const std::size_t half = bytes.size() / 2;
            ASSERT_EQ(::write(pipe[1], bytes.data(), half), static_cast<ssize_t>(half));
            EXPECT_TRUE(run.WaitForFileIn(folder)) << "no temporary within 20 s";
            run.Signal(c.signal);
            (void)!::write(pipe[1], bytes.data() + half, bytes.size() - half);
            ::close(pipe[1]);
            EXPECT_EQ(run.Wait(), c.status) << Slurp(dir / "err");
            EXPECT_TRUE(Slurp(target) == (c.status == 0 ? written : kOld));
            EXPECT_EQ(Entries(folder), before);
            EXPECT_TRUE(fs::is_empty(tmp));
        }
    }
}

TEST_F(OutputFault, ASignalEndsTheRunUnlessTheCallerIgnoresIt) {
    SignalledHalfWay(work, dir, tmp);
}

// Runs of a million rows ended by SIGTERM or SIGKILL at random moments:
// the target is always the old file or the whole new table, never a part;
// SIGTERM leaves no temporary anywhere, SIGKILL at most the one of the run it
// killed, which the next run to that folder removes.
class EndedPartWay : public OutputFault {
protected:
    void Rounds(const fs::path& folder, int rounds) {
        const std::string big = (dir / "big.dat").string();
        const fs::path target = folder / "out.tsv";
        std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
        for (const char* format : {"tsv", "csv"}) {
            const std::vector<std::string> args = {"show", big, "--format", format, "-o", target.string()};
            // One whole run: the table it writes, and how long it takes.
            std::ofstream(target, std::ios::binary) << kOld;
            const auto start = std::chrono::steady_clock::now();
            Spawned whole(args, dir / "err", tmp.string());
            ASSERT_TRUE(whole.Started());
            ASSERT_EQ(whole.Wait(), 0) << Slurp(dir / "err");
            const auto took = std::chrono::steady_clock::now() - start;
            const std::string table = Slurp(target);
            ASSERT_GT(table.size(), std::size_t{1} << 24);
            for (int round = 0; round < rounds; ++round) {
                for (const int signal : {SIGTERM, SIGKILL}) {
                    std::ofstream(target, std::ios::binary) << kOld;
                    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(took) *
                                       std::uniform_real_distribution<>(0, 1.1)(random);
                    SCOPED_TRACE(std::string(format) + " " + strsignal(signal) + " after " +
                                 std::to_string(delay.count()) + " us");
                    Spawned run(args, dir / "err", tmp.string());
                    ASSERT_TRUE(run.Started());
                    std::this_thread::sleep_for(delay);
                    run.Signal(signal);
                    const int status = run.Wait();
                    EXPECT_TRUE(status == 128 + signal || status == 0) << status << " " << Slurp(dir / "err");
                    const std::string now = Slurp(target);
                    EXPECT_TRUE(now == kOld || now == table) << "the target holds " << now.size() << " bytes";
                    if (status == 0) {
                        EXPECT_TRUE(now == table) << "a run that ended well left no table";
                    }
                    Strings left = Entries(folder);
                    std::erase(left, "out.tsv");
                    if (signal == SIGTERM || left.size() > 1) {
                        EXPECT_EQ(left, Strings{});
                    } else if (!left.empty()) {
                        EXPECT_TRUE(statement::ReplacingFile::IsTemporaryName(left[0])) << left[0];
                        // The next run sweeps it.
                        Spawned next(args, dir / "err", tmp.string());
                        EXPECT_EQ(next.Wait(), 0) << Slurp(dir / "err");
                        EXPECT_EQ(Entries(folder), Strings{"out.tsv"});
                    }
                    EXPECT_TRUE(fs::is_empty(tmp));
                }
            }
        }
    }
};

TEST_F(EndedPartWay, OnAFileSystemWithNamelessFiles) {
    std::ofstream(dir / "big.dat", std::ios::binary) << StatementBytes(1000000);
    fs::create_directories(dir / "target");
    Rounds(dir / "target", 6);
}

// Without nameless files the temporary has a name from the start: SIGTERM's
// handler removes it, a SIGKILL's is swept by the next run.
TEST_F(EndedPartWay, OnAFileSystemWithoutNamelessFiles) {
    SKIP_UNLESS_FUSE_TOOLS() << "named temporaries untested";
    std::ofstream(dir / "big.dat", std::ios::binary) << StatementBytes(1000000);
    fs::create_directories(dir / "source");
    const fs::path mount = dir / "mount";
    const FaultMount fault(dir / "source", mount, {}, dir / "faultfs.log");
    if (!fault.Up()) GTEST_SKIP() << "no FUSE mount here (" << fault.Why() << "): named temporaries untested";
    const int nameless = ::open(mount.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (nameless >= 0) {
        ::close(nameless);
        GTEST_SKIP() << "this FUSE has nameless files: named temporaries untested";
    }
    Rounds(mount, 4);
    SignalledHalfWay(mount, dir, tmp);
}

// Standard output that is the statement being read (a shell's ">>", or "<>")
// is refused as --output naming it is: nothing is appended to the statement.
TEST_F(OutputFault, StandardOutputIntoTheStatementBeingReadIsRefused) {
    const std::string s = (work / "s.dat").string();
    const struct {
        const char* what;
        std::string args;
        std::string redirect;
    } cases[] = {
        {"appended to the statement", "show s.dat", ">>" + s},
        {"both tables, as CSV", "process s.dat --format csv", ">>" + s},
        {"a workbook", "process s.dat --format xlsx", ">>" + s},
        {"the statement on standard input", "show -", "<" + s + " >>" + s},
        {"opened for reading and writing", "show s.dat", "1<>" + s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = Run(c.args, c.redirect);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, ToolError("standard output", "The output would go into the statement being read."));
        EXPECT_TRUE(Slurp(work / "s.dat") == statementBytes) << "the statement changed";
        EXPECT_EQ(Entries(work), (Strings{"old.tsv", "s.dat"}));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

}  // namespace
