// Read and close errors through the file seam: a bad region that fails with
// a chosen errno, at the first record, in the middle window and in the last,
// for each way the commands read (chunks on the pool, windows in file
// order, a stream), and the mapping of every errno to its I/O error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "statement/Errors.h"
#include "statement/InOrder.h"
#include "statement/NumberText.h"
#include "statement/Statement.h"
#include "statement/StatementReader.h"
#include "tests/Support.h"

using namespace statement;
using statement::support::RecordingSink;
using support::Line;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRecords = 200000;  // three windows and a part

// Bytes [from, to) of every file cannot be read: a read that starts before
// them delivers the bytes up to `from`, one that starts inside fails with
// `error`, as a disk with a bad sector does. Closing can fail too.
struct BadRegion : FileOps {
    off_t from = 0;
    off_t to = 0;
    int error = EIO;
    std::optional<int> closeError;
    std::optional<int> fchmodError;

    ssize_t Limited(void* buffer, std::size_t size, off_t at, const std::function<ssize_t(std::size_t)>& read) const {
        static_cast<void>(buffer);
        if (at >= from && at < to) return errno = error, -1;
        if (at < from && at + static_cast<off_t>(size) > from) size = static_cast<std::size_t>(from - at);
        return read(size);
    }
    ssize_t Read(int fd, void* buffer, std::size_t size) override {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        return Limited(buffer, size, at, [&](std::size_t n) { return FileOps::Read(fd, buffer, n); });
    }
    ssize_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset) override {
        return Limited(buffer, size, offset, [&](std::size_t n) { return FileOps::ReadAt(fd, buffer, n, offset); });
    }
    int Close(int fd) override {
        const int result = FileOps::Close(fd);
        if (closeError) return errno = *closeError, -1;
        return result;
    }
    int Fchmod(int fd, mode_t mode) override {
        if (fchmodError) return errno = *fchmodError, -1;
        return FileOps::Fchmod(fd, mode);
    }
};

TStatementRecord RecordOf(std::size_t i) {
    TStatementRecord r;
    r.Number = static_cast<std::int32_t>(i + 1);
    r.NameLength = 1;
    r.Name[0] = 'A';
    r.Grade = 1;
    r.Coefficient = 1.5;
    return r;
}

class ReadFault : public ::testing::Test {
protected:
    void SetUp() override {
        dir = support::ScratchFolder("statement-read-fault-test");
        path = (dir / "a.dat").string();
        std::ofstream(path, std::ios::binary) << support::EncodedRecords(kRecords, RecordOf);
        SetDecimalSeparator(',');
    }
    void TearDown() override {
        SetDecimalSeparator('.');
        fs::remove_all(dir);
    }
    // The record numbers a job over `records` takes in row order, and the
    // error that ended it, as the tool's show runs them.
    static std::vector<std::int32_t> Taken(RecordSource& records, std::exception_ptr& error) {
        struct ChunkState {
            RecordSource::Chunk records;
            std::vector<std::int32_t> numbers;
        };
        std::vector<std::int32_t> taken;
        try {
            const RunOutcome outcome = RunInOrder<ChunkState>({
                .fetch = [&](std::size_t first, std::size_t most) { return records.Fetch(first, most); },
                .start =
                    [&](ChunkState& state, std::size_t begin, std::size_t end) {
                        records.Start(state.records, begin, end);
                        state.numbers.clear();
                    },
                .row = [&](ChunkState& state,
                           std::size_t i) { state.numbers.push_back(records.Record(state.records, i).Number); },
                .deliver = [&](ChunkState& state, std::size_t,
                               std::size_t) { taken.insert(taken.end(), state.numbers.begin(), state.numbers.end()); },
            });
            error = outcome.error;
        } catch (...) {
            error = std::current_exception();
        }
        return taken;
    }
    static std::string TextOf(const std::exception_ptr& error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const InOutError& e) {
            return ErrorBoxText(e.what());
        }
        return "no error";
    }

    fs::path dir;
    std::string path;
};

// Each way of reading stops at the bad record with its errno's text, having
// delivered exactly the records before it, each the right one. Reading in
// chunks once took a chunk whose read failed for read all the same, and
// showed the rows of an earlier window again in its place.
TEST_F(ReadFault, EachWayOfReadingStopsAtTheBadRecord) {
    const struct {
        int error;
        const char* text;
    } errors[] = {{EIO, "I/O error 5."}, {EBADF, "I/O error 9."}, {ENXIO, "I/O error 6."}};
    for (const std::size_t bad : {std::size_t{0}, std::size_t{100000}, kRecords - 10}) {
        for (const auto& e : errors) {
            for (const char* way : {"chunks", "windows", "stream"}) {
                SCOPED_TRACE(std::string(way) + ", record " + std::to_string(bad) + ", " + e.text);
                BadRegion files;
                files.from = static_cast<off_t>(bad * kRecordSize + kRecordSize / 2);
                files.to = files.from + 4096;
                files.error = e.error;
                const bool stream = std::string_view(way) == "stream";
                const int fd = stream ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
                std::optional<StatementReader> reader;
                if (stream) {
                    reader.emplace(fd, files);
                } else {
                    reader.emplace(path, files);
                }
                RecordSource records(*reader, std::string_view(way) == "chunks" ? RecordSource::Reading::kInChunks
                                                                                : RecordSource::Reading::kInWindows);
                std::exception_ptr error;
                const std::vector<std::int32_t> taken = Taken(records, error);
                if (fd >= 0) ::close(fd);
                EXPECT_EQ(TextOf(error), e.text);
                ASSERT_EQ(taken.size(), bad);
                for (std::size_t i = 0; i < taken.size(); ++i) {
                    if (taken[i] != static_cast<std::int32_t>(i + 1)) {
                        ADD_FAILURE() << "row " << i << " holds record " << taken[i];
                        break;
                    }
                }
            }
        }
    }
}

// The window's open keeps exactly the rows read before the bad record, and
// the states the clear step gave the rest.
TEST_F(ReadFault, OpenKeepsTheRowsReadBeforeTheBadRecord) {
    for (const std::size_t bad : {std::size_t{0}, std::size_t{100000}, kRecords - 10}) {
        SCOPED_TRACE(bad);
        BadRegion files;
        files.from = static_cast<off_t>(bad * kRecordSize + kRecordSize / 2);
        files.to = files.from + 4096;
        RecordingSink sink;
        Statement core(sink, files);
        core.FormCreate();
        struct Given : FileChooser {
            std::string path;
            std::optional<std::string> ChooseFile() override { return path; }
        } chooser;
        chooser.path = path;
        std::exception_ptr error;
        try {
            core.Open(chooser, "72000", "0");
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_EQ(TextOf(error), "I/O error 5.");
        EXPECT_EQ(core.RecordCount(), static_cast<std::int32_t>(bad));
        if (bad > 0) {
            EXPECT_EQ(core.StatementRows().Cell(kNumber, static_cast<int>(bad)), std::to_string(bad));
            EXPECT_EQ(core.StatementRows().Cell(kCoefficient, static_cast<int>(bad)), "1,5");
        }
        EXPECT_FALSE(core.SaveEnabled());
        EXPECT_EQ(core.SelectionCountLabel(), "...");
        EXPECT_EQ(core.FileNamePanel(), "File Name");
        EXPECT_TRUE(sink.messages.empty());
    }
}

// Closing a file that was read fails with its errno's text too: EIO is
// "I/O error 5.", not "File access denied.".
TEST_F(ReadFault, CloseErrorsTakeTheirErrnosText) {
    const struct {
        int error;
        const char* text;
    } cases[] = {{EIO, "I/O error 5."}, {EINTR, "I/O error 4."}, {ENOSPC, "Disk full."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BadRegion files;
        files.from = files.to = 0;
        files.closeError = c.error;
        RecordingSink sink;
        Statement core(sink, files);
        core.FormCreate();
        std::exception_ptr error;
        try {
            core.LoadFile(path);
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_EQ(TextOf(error), c.text);
        EXPECT_EQ(core.RecordCount(), static_cast<std::int32_t>(kRecords));
    }
}

// Where the file system keeps no modes, saving over a file goes on; any
// other failure to set the mode still ends the save with the old file kept.
TEST_F(ReadFault, SavingWhereModesCannotBeSetGoesOn) {
    const struct {
        int error;
        const char* text;  // nullptr: saved
    } cases[] = {{ENOSYS, nullptr}, {EPERM, nullptr}, {EOPNOTSUPP, nullptr}, {EIO, "I/O error 5."}};
    const std::string target = (dir / "b.dat").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::ofstream(target, std::ios::binary) << "old";
        BadRegion files;
        files.fchmodError = c.error;
        RecordingSink sink;
        Statement core(sink, files);
        core.FormCreate();
        support::Fill(core,
                      {Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "1"}, {kCoefficient, "1,5"}, {kAccrued, "0"}}});
        std::exception_ptr error;
        try {
            core.SaveFile(target);
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_EQ(TextOf(error), c.text ? c.text : "no error");
        EXPECT_EQ(fs::file_size(target), c.text ? 3u : kRecordSize);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);  // a.dat and b.dat, no temporary
    }
}

}  // namespace
