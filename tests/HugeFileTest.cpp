// A statement file of more than 2^31 records, sparse, so that it costs no
// disk: the tool streams it, and a row number past 2^31 is told as it is.
// Reads about 100 GB of zeros: labelled slow.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "statement/StatementRecord.h"
#include "tests/Support.h"

namespace fs = std::filesystem;
using statement::support::Result;
using statement::support::RunCapturing;

namespace {

TEST(HugeFile, RowNumbersPastTwoToTheThirtyFirstAreCountedIn64Bits) {
    const fs::path dir = statement::support::ScratchFolder("statement-huge-test");
    const fs::path path = dir / "huge.dat";
    constexpr std::uint64_t kRecords = (std::uint64_t{1} << 31) + 5;
    constexpr std::uint64_t kBadRow = (std::uint64_t{1} << 31) + 3;  // 1 for the first
    // Every record but one is zeros (number 0, grade 0, coefficient 0),
    // which processes; the one has a NaN coefficient, which does not.
    statement::TStatementRecord bad;
    bad.Number = 7;
    bad.Grade = 1;
    bad.Coefficient = std::numeric_limits<double>::quiet_NaN();
    const std::string record = statement::support::Encoded({bad});
    const off_t badAt = static_cast<off_t>((kBadRow - 1) * statement::kRecordSize);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    if (::ftruncate(fd, static_cast<off_t>(kRecords * statement::kRecordSize)) != 0) {
        const int error = errno;
        ::close(fd);
        fs::remove_all(dir);
        GTEST_SKIP() << "no sparse file of 100 GB here (" << std::strerror(error) << ")";
    }
    ASSERT_EQ(::pwrite(fd, record.data(), record.size(), badAt), static_cast<ssize_t>(record.size()));
    ::close(fd);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    const Result r = RunCapturing("LC_ALL=C " + std::string(STATEMENT_TOOL) + " process " + path.string(), dir / "out",
                                  dir / "err", ">/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "statement-tool: row " + std::to_string(kBadRow) + ": Некорректные данные в таблице!\n");

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::string again(record.size(), '\0');
    const int check = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::pread(check, again.data(), again.size(), badAt), static_cast<ssize_t>(again.size()));
    ::close(check);
    EXPECT_TRUE(again == record);
    fs::remove_all(dir);
}

}  // namespace
