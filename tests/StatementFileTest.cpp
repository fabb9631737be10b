/*
 * Checks how statement files are read and saved: the bytes of a record, the error codes and texts,
 * and what the folder holds after a save that succeeded or failed. Most tests drive a Statement
 * whose file calls go through a FileOps subclass, which passes them on to the system unless told
 * to fail and counts the descriptors left open. One such subclass fails a chosen kind of call,
 * another the n-th call whatever its kind. The fixture gives its tests a scratch folder, a decimal
 * comma and a sink that collects messages. The last tests reuse it with a file long enough to need
 * several reads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "statement/Errors.h"
#include "statement/FileOps.h"
#include "statement/NumberText.h"
#include "statement/ReplacingFile.h"
#include "statement/Statement.h"
#include "statement/StatementReader.h"
#include "statement/StatementRecord.h"
#include "statement/StatementWriter.h"
#include "tests/Support.h"

using namespace statement;
using statement::support::AmountOf;
using statement::support::Line;
using statement::support::Named;
using statement::support::RecordingSink;
using statement::support::RuleOf;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;
using Strings = std::vector<std::string>;

// Stands in for the file dialog: it answers with the path given at construction, and nullopt means
// the user cancelled.
struct FixedChooser : FileChooser {
    std::optional<std::string> path;
    explicit FixedChooser(std::optional<std::string> p) : path(std::move(p)) {}
    std::optional<std::string> ChooseFile() override { return path; }
};

// File operations that fail on demand and count what stays open.
struct FaultyFiles : FileOps {
    enum Call { kOpen, kRead, kWrite, kFsync, kClose, kRename, kFchmod, kTmpfile, kLink, kDup, kStartWriteback };
    // While this is empty, calls go through to the system unharmed.
    std::optional<Call> failing;
    int failAfter = 0;  // successful calls of that kind before the failure
    int error = EIO;
    std::size_t shortRead = 0;  // bytes a failing read still delivers, with no error
    // Descriptors opened less descriptors closed; after a load or save it must be back at 0.
    int open = 0;
    int writebacks = 0;  // StartWriteback calls, failed ones included

    // Only calls of the armed kind count down. With failAfter 1 the first such call passes and
    // leaves 0, the second fails, and all later ones fail too, since the counter has gone below
    // zero. A test that reuses the object therefore sets failAfter again.
    bool Fail(Call call) {
        if (failing != call) return false;
        if (failAfter-- > 0) return false;
        errno = error;
        return true;
    }
    int Opened(int fd) {
        if (fd >= 0) ++open;
        return fd;
    }
    int Open(const char* path, int flags, mode_t mode) override {
        return Fail(kOpen) ? -1 : Opened(FileOps::Open(path, flags, mode));
    }
    int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
        // O_TMPFILE contains the bits of O_DIRECTORY, so the whole mask is compared; testing for a
        // nonzero result would also catch a plain open of a folder.
        if ((flags & O_TMPFILE) == O_TMPFILE && Fail(kTmpfile)) return -1;
        return Opened(FileOps::OpenAt(folder, name, flags, mode));
    }
    bool noProc = false;  // as if /proc were not mounted
    int Stat(const char* path, struct stat* info) override {
        if (noProc && std::string_view(path).starts_with("/proc/")) return errno = ENOENT, -1;
        return FileOps::Stat(path, info);
    }
    int Dup(int fd) override { return Fail(kDup) ? -1 : Opened(FileOps::Dup(fd)); }
    ssize_t Read(int fd, void* buffer, std::size_t size) override {
        // The failing read delivers at most shortRead bytes and sets failAfter to -1, which makes
        // the reads after it return 0, the end of the file. Earlier reads reach Fail below, which
        // counts failAfter down to 0 first.
        if (failing == kRead && failAfter == 0 && shortRead > 0) {
            failAfter = -1;
            return FileOps::Read(fd, buffer, std::min(size, shortRead));
        }
        if (failing == kRead && failAfter < 0 && shortRead > 0) return 0;
        if (Fail(kRead)) return -1;
        return FileOps::Read(fd, buffer, size);
    }
    ssize_t Write(int fd, const void* buffer, std::size_t size) override {
        if (Fail(kWrite)) return -1;
        return FileOps::Write(fd, buffer, size);
    }
    int Fsync(int fd) override { return Fail(kFsync) ? -1 : FileOps::Fsync(fd); }
    int Fchmod(int fd, mode_t mode) override { return Fail(kFchmod) ? -1 : FileOps::Fchmod(fd, mode); }
    int StartWriteback(int fd, off_t offset, off_t size) override {
        // Counted before the failure is decided, so a test can tell a refused request from one
        // that was not made.
        ++writebacks;
        return Fail(kStartWriteback) ? -1 : FileOps::StartWriteback(fd, offset, size);
    }
    int Close(int fd) override {
        // The count drops even when the close is made to fail, because the descriptor is given up
        // either way.
        --open;
        // The real close still takes place before -1 is returned, so an injected failure leaks
        // nothing in the test process itself.
        return Fail(kClose) ? (FileOps::Close(fd), -1) : FileOps::Close(fd);
    }
    int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
        if (noProc && std::string_view(from).starts_with("/proc/")) return errno = ENOENT, -1;
        return Fail(kLink) ? -1 : FileOps::LinkAt(fromFolder, from, toFolder, to, flags);
    }
    int RenameAt(int folder, const char* from, const char* to) override {
        return Fail(kRename) ? -1 : FileOps::RenameAt(folder, from, to);
    }
};

Bytes Encoded(const std::vector<TStatementRecord>& records) {
    return support::Encoded<Bytes>(records);
}

// The fixture keeps one Statement together with the sink and file operations it uses, so a test
// can arm a fault, run a command and then look at cells, messages and the folder.
class StatementFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The separator is set by a free function and not per Statement, so it outlasts the test;
        // TearDown puts the point back for the tests that follow.
        SetDecimalSeparator(',');
        dir = support::ScratchFolder("statement-test");
        core.FormCreate();
    }
    void TearDown() override {
        SetDecimalSeparator('.');
        fs::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void Write(const std::string& path, const Bytes& bytes) const {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes Read(const std::string& path) {
        // A file that cannot be opened reads as no bytes, so a missing file and an empty one look
        // the same here. Tests that care also check that the file exists or how long it is.
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Row 0 is the header; the first record is row 1.
    std::string Cell(int column, int row) const { return std::string(core.StatementRows().Cell(column, row)); }
    Line Row(int row) const { return Line(core.StatementRows().RowCells(row)); }
    void Fill(const std::vector<Line>& rows) { support::Fill(core, rows); }
    // Rows that save as they are, for the tests of where and how a save
    // writes; the first holds what Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0})
    // does.
    static inline const std::vector<Line> kPlainRows = {
        Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, "0"}},
        Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, "0"}}};
    // Gives the code of an InOutError, or 0 when the action ended without one. Other exceptions
    // are not caught and fail the test.
    static int ErrorCode(const std::function<void()>& action) {
        try {
            action();
        } catch (const InOutError& e) {
            return e.code();
        }
        return 0;
    }

    fs::path dir;
    RecordingSink sink;
    FaultyFiles files;
    // Declared last because it is built from the sink and the file operations above, and so
    // destroyed before them.
    Statement core{sink, files};
};

// Errors from writing and from opening are translated separately. A write maps a lack of space to
// 101 and otherwise keeps the system's number, while an open has codes of its own and takes the
// path, since ENOENT means 3 when the folder is missing.
TEST(IoErrors, SystemNumbersTakeTheirCodeOrReadAsIOErrors) {
    const struct {
        InOutError error;
        int code;
        std::string text;
    } cases[] = {
        {WriteErrorOf(ENOSPC), 101, "Disk full"},
        {WriteErrorOf(EFBIG), 101, "Disk full"},
        // EIO is 5, which is no reason to say "File access denied".
        {WriteErrorOf(EIO), EIO, "I/O error 5"},
        {WriteErrorOf(ENXIO), ENXIO, "I/O error 6"},
        {IoErrorOf(EACCES, "/x"), 5, "File access denied"},
        {IoErrorOf(EMFILE, "/x"), 4, "Too many open files"},
        {IoErrorOf(ENOENT, "/no such folder/x"), 3, "Invalid filename"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code) << c.text;
        EXPECT_EQ(std::string(c.error.what()), c.text);
    }
}

TEST(RecordLayout, EncodesEveryFieldLittleEndianAtItsOffset) {
    // The fields take 4 + 1 + 20 + 3 + 4 + 8 + 8 = 48 bytes. The gap moves Grade from offset 25 to
    // 28, which puts the two doubles at 32 and 40.
    const Bytes expected = {
        0x01, 0x02, 0x00, 0x80,                                                              // Number 0x80000201
        0x03,                                                                                // NameLength
        'A',  'b',  'c',  0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // Name, zero-padded to 20
        0,    0,    0,                                                                       // gap
        0xFE, 0xFF, 0xFF, 0xFF,                                                              // Grade -2
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,                                      // Coefficient 1.5
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x59, 0xC0,                                      // Accrued -100
    };
    ASSERT_EQ(expected.size(), kRecordSize);
    EXPECT_EQ(
        Encoded({Named(
            "Abc",
            {.Number = static_cast<std::int32_t>(0x80000201u), .Grade = -2, .Coefficient = 1.5, .Accrued = -100.0})}),
        expected);

    // Decoding must undo the encoding. The name is compared through an explicit length of 3, since
    // NameLength and not a terminator says where it ends.
    const TStatementRecord back = DecodeRecord(expected.data());
    EXPECT_EQ(back.Number, static_cast<std::int32_t>(0x80000201u));
    EXPECT_EQ(back.NameLength, 3);
    EXPECT_EQ(std::string(back.Name, 3), "Abc");
    EXPECT_EQ(back.Grade, -2);
    EXPECT_EQ(back.Coefficient, 1.5);
    EXPECT_EQ(back.Accrued, -100.0);
}

// The threshold is the first row's amount, so that it alone is selected.
TEST_F(StatementFile, SaveThenOpenRoundTrips) {
    // Computed by the same helper that gives the expected amounts, and used twice: as the first
    // row's stored amount and as the threshold.
    const std::string amount = AmountOf("12", "1,5", kDefaultBaseText);
    Fill({Line{{kNumber, "1"}, {kName, "Иванов И.И."}, {kGrade, "12"}, {kCoefficient, "1,5"}, {kAccrued, amount}},
          Line{{kNumber, "-7"}, {kName, ""}, {kGrade, "3"}, {kCoefficient, "2,0"}, {kAccrued, "0"}}});
    core.SaveFile(Path("a.dat"));
    EXPECT_EQ(sink.messages, Strings{std::string(kSavedMessage)});
    // The file is nothing but its records, here 2 * 48 = 96 bytes, with no header.
    EXPECT_EQ(fs::file_size(Path("a.dat")), 2 * kRecordSize);

    // Empties the table, so the rows checked below must have come from the file.
    core.Clear();
    FixedChooser chooser(Path("a.dat"));
    core.Open(chooser, kDefaultBaseText, amount);
    EXPECT_EQ(core.RecordCountLabel(), "2");
    EXPECT_EQ(
        Row(1),
        (Line{{kNumber, "1"}, {kName, "Иванов И.И."}, {kGrade, "12"}, {kCoefficient, "1,5"}, {kAccrued, amount}}));
    // This row was saved with the amount 0; the computed one shows that Open processes what it
    // loads. It also carries a negative number and an empty name through the file.
    EXPECT_EQ(Row(2), (Line{{kNumber, "-7"},
                            {kName, ""},
                            {kGrade, "3"},
                            {kCoefficient, "2,0"},
                            {kAccrued, AmountOf("3", "2,0", kDefaultBaseText)}}));
    EXPECT_EQ(core.SelectionCountLabel(), "1");
    EXPECT_TRUE(core.SaveEnabled());
    EXPECT_EQ(core.FileNamePanel(), Path("a.dat"));
    EXPECT_EQ(files.open, 0);
}

TEST_F(StatementFile, NamesKeepTwentyCharacters) {
    // The name has 25 letters, a to y. The field holds 20, so a to t come back.
    Fill({Line{
        {kNumber, "1"}, {kName, "abcdefghijklmnopqrstuvwxy"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, "0"}}});
    core.SaveFile(Path("a.dat"));
    core.LoadFile(Path("a.dat"));
    EXPECT_EQ(Cell(kName, 1), "abcdefghijklmnopqrst");

    // A length byte above 20 shows the 20 bytes there are.
    Bytes bytes = Encoded({Named("abcdefghijklmnopqrst", {.Number = 1, .Grade = 1, .Coefficient = 1.0})});
    // The length byte can say up to 255, but the field has 20 bytes; a reader that believed 200
    // would run on into the fields after the name.
    bytes[kNameLengthField.offset] = 200;
    Write(Path("b.dat"), bytes);
    core.LoadFile(Path("b.dat"));
    EXPECT_EQ(Cell(kName, 1), "abcdefghijklmnopqrst");
}

TEST_F(StatementFile, TrailingFragmentIsIgnored) {
    Bytes bytes = Encoded({Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0}),
                           Named("B", {.Number = 2, .Grade = 2, .Coefficient = 2.0})});
    // The file becomes 96 + 47 = 143 bytes long, and 143 / 48 gives two whole records.
    bytes.resize(bytes.size() + kRecordSize - 1, 0xAA);  // all but one byte of a third record
    Write(Path("a.dat"), bytes);
    core.LoadFile(Path("a.dat"));
    EXPECT_EQ(core.RecordCount(), 2);
    EXPECT_EQ(Cell(kName, 2), "B");
}

TEST_F(StatementFile, CoefficientShowsOneDecimalAndProcessingUsesIt) {
    Write(Path("a.dat"), Encoded({Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.25, .Accrued = 777.0})}));
    core.LoadFile(Path("a.dat"));
    // 1.25 is exact in binary, so this is a true tie, and it rounds up to 1,3 rather than to the
    // even digit.
    EXPECT_EQ(Cell(kCoefficient, 1), "1,3");
    EXPECT_EQ(Cell(kAccrued, 1), "777");
    core.Process("100", "0");
    // Guards the next check: if both coefficients gave the same amount, it could not tell which
    // one was used.
    ASSERT_NE(AmountOf("1", "1,3", "100"), AmountOf("1", "1,25", "100"));
    EXPECT_EQ(Cell(kAccrued, 1), AmountOf("1", "1,3", "100"));
}

TEST_F(StatementFile, EmptyFileLeavesTheHeaderAloneAndProcessesNothing) {
    Write(Path("empty.dat"), {});
    FixedChooser chooser(Path("empty.dat"));
    core.Open(chooser, "72000", "1000000");
    // The one row left is the header, which RecordCount does not include.
    EXPECT_EQ(core.StatementRows().RowCount(), 1);
    EXPECT_EQ(core.RecordCount(), 0);
    EXPECT_EQ(core.RecordCountLabel(), "0");
    // "0" means that processing ran and selected nothing; when it stops on bad data the label
    // shows "..." instead.
    EXPECT_EQ(core.SelectionCountLabel(), "0");
    EXPECT_TRUE(core.SaveEnabled());
    EXPECT_EQ(core.FileNamePanel(), Path("empty.dat"));
    EXPECT_TRUE(sink.messages.empty());
    // Adding a row must also work from the bare header, where there is no earlier record to
    // follow.
    core.AddRow();
    EXPECT_EQ(Cell(kNumber, 1), "1");
    EXPECT_EQ(core.RecordCountLabel(), "1");
}

TEST_F(StatementFile, InfinitiesAndQuietNaNsLoadAsTextsThatProcessingRejects) {
    const double inf = std::numeric_limits<double>::infinity();
    Write(Path("a.dat"), Encoded({Named("A", {.Number = 1, .Grade = 1, .Coefficient = inf, .Accrued = -inf}),
                                  Named("B", {.Number = 2, .Grade = 1, .Coefficient = 1.0, .Accrued = std::nan("")})}));
    FixedChooser chooser(Path("a.dat"));
    core.Open(chooser, "72000", "0");
    EXPECT_EQ(Cell(kCoefficient, 1), "INF");
    EXPECT_EQ(Cell(kAccrued, 1), "-INF");
    EXPECT_EQ(Cell(kAccrued, 2), "NAN");
    // Two rows hold values that are not finite, yet processing reports bad data once.
    EXPECT_EQ(sink.messages, Strings{std::string(kBadDataMessage)});
    EXPECT_EQ(core.SelectionCountLabel(), "...");
    EXPECT_TRUE(core.SaveEnabled());  // the open command enables Save regardless
}

TEST_F(StatementFile, SignallingNaNStopsTheLoadAfterTheFieldsBeforeIt) {
    const double snan = std::numeric_limits<double>::signaling_NaN();
    // The bad value stands first in the coefficient and then in the amount of the second record.
    // The first case leaves both cells blank; the second has already filled in "2,0" when it
    // stops.
    for (const bool inAccrued : {false, true}) {
        SCOPED_TRACE(inAccrued);
        Write(Path("a.dat"),
              Encoded({Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0}),
                       inAccrued ? Named("B", {.Number = 2, .Grade = 3, .Coefficient = 2.0, .Accrued = snan})
                                 : Named("B", {.Number = 2, .Grade = 3, .Coefficient = snan}),
                       Named("C", {.Number = 3, .Grade = 1, .Coefficient = 1.0})}));
        FixedChooser chooser(Path("a.dat"));
        try {
            core.Open(chooser, "72000", "0");
            FAIL() << "no error";
        } catch (const InvalidOperationError& e) {
            EXPECT_EQ(ErrorBoxText(e.what()), "Invalid floating point operation.");
        }
        // The row in which the load stopped counts as loaded, while the third record is not
        // reached.
        EXPECT_EQ(core.RecordCount(), 2);
        EXPECT_EQ(
            Row(2),
            (Line{
                {kNumber, "2"}, {kName, "B"}, {kGrade, "3"}, {kCoefficient, inAccrued ? "2,0" : ""}, {kAccrued, ""}}));
        EXPECT_EQ(core.RecordCountLabel(), "2");
        // The error leaves Open before Save is enabled and the path is shown, unlike bad data
        // found in processing, which ends in a message.
        EXPECT_FALSE(core.SaveEnabled());
        EXPECT_EQ(core.FileNamePanel(), "File Name");
        EXPECT_EQ(files.open, 0);
    }
}

TEST_F(StatementFile, LoadWithBadBaseStillLoadsEnablesSaveAndShowsThePath) {
    Write(Path("a.dat"), Encoded({Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0, .Accrued = 5.0})}));
    FixedChooser chooser(Path("a.dat"));
    core.Open(chooser, "", "0");
    // With an empty base nothing is computed, so the amount stored in the file stays in the cell.
    EXPECT_EQ(Cell(kAccrued, 1), "5");
    EXPECT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(core.SelectionCountLabel(), "...");
    EXPECT_TRUE(core.SaveEnabled());
    EXPECT_EQ(core.FileNamePanel(), Path("a.dat"));
}

TEST_F(StatementFile, CancelledChoicesChangeNothing) {
    // The start state already has one row, so there are two records now, and both must still be
    // there after the cancelled commands.
    core.AddRow();
    FixedChooser cancel(std::nullopt);
    core.Open(cancel, "72000", "0");
    core.Save(cancel);
    EXPECT_EQ(core.RecordCount(), 2);
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(StatementFile, SaveSkipsRowsThatDoNotConvert) {
    Fill({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, ""}},
          Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "2"}, {kCoefficient, "2,0"}, {kAccrued, "400"}},
          Line{{kNumber, "x"}, {kName, "C"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, "1"}}});
    core.SaveFile(Path("a.dat"));
    // A row that does not convert is reported and left out, and the save goes on. The success
    // message therefore still comes, after the two reports.
    EXPECT_EQ(sink.messages,
              (Strings{std::string(kBadDataMessage), std::string(kBadDataMessage), std::string(kSavedMessage)}));
    // The reported rows count from 1 and refer to the table, not to the records written.
    EXPECT_EQ(sink.rows, (std::vector<std::int64_t>{1, 3}));
    const Bytes bytes = Read(Path("a.dat"));
    ASSERT_EQ(bytes.size(), kRecordSize);
    EXPECT_EQ(DecodeRecord(bytes.data()).Number, 2);
}

TEST_F(StatementFile, SavingTheStartStateWritesAnEmptyFile) {
    core.SaveFile(Path("a.dat"));
    // The one row of the start state does not convert. It is reported once, and the save still
    // succeeds with no records.
    EXPECT_EQ(sink.messages, (Strings{std::string(kBadDataMessage), std::string(kSavedMessage)}));
    EXPECT_EQ(fs::file_size(Path("a.dat")), 0u);
}

TEST_F(StatementFile, SaveKeepsThePermissionsOfTheReplacedFile) {
    Write(Path("a.dat"), Bytes(kRecordSize, 0));
    // Sets mode 0640. A save that puts a new file in place of the old one has to carry the mode
    // over, or the result would have that of a fresh file.
    fs::permissions(Path("a.dat"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Fill(kPlainRows);
    core.SaveFile(Path("a.dat"));
    EXPECT_EQ(fs::file_size(Path("a.dat")), kPlainRows.size() * kRecordSize);
    EXPECT_EQ(fs::status(Path("a.dat")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);  // no temporary left
}

// A link stays a link: the save writes what it points at, creating it where
// a plain create would, or fails with the error a plain create would give.
TEST_F(StatementFile, SaveThroughLinksKeepsTheLinks) {
    // Old files are filled with sevens, so one written by mistake is seen at once.
    const Bytes old(kRecordSize, 7);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name, where it points
        std::string written;                                     // the file that gets the records
        int code;
    } cases[] = {
        {"to a file", {{"link.dat", "real.dat"}}, "real.dat", 0},
        {"absolute, to a file", {{"link.dat", "@/real.dat"}}, "real.dat", 0},
        {"through a second link", {{"link.dat", "mid.dat"}, {"mid.dat", "sub/real.dat"}}, "sub/real.dat", 0},
        {"dangling, folder present", {{"link.dat", "sub/new.dat"}}, "sub/new.dat", 0},
        {"dangling, folder missing", {{"link.dat", "none/new.dat"}}, "", 3},
        {"to itself", {{"link.dat", "link.dat"}}, "", 3},
        {"in a loop", {{"link.dat", "other.dat"}, {"other.dat", "link.dat"}}, "", 3},
    };
    Fill(kPlainRows);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh folder; links left from the case before would collide with
        // the new ones.
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        Write(Path("real.dat"), old);
        Write(Path("sub/real.dat"), old);
        // The table cannot know the scratch folder, so a leading "@" is replaced by its path to
        // make an absolute link. Other targets are stored as they are and resolve from the link's
        // own folder.
        for (const auto& [name, to] : c.links)
            fs::create_symlink(to.starts_with('@') ? dir.string() + to.substr(1) : to, Path(name));
        // Counts everything below the folder before the save, so a temporary left behind is
        // noticed in "sub" as well.
        const int entries = static_cast<int>(std::distance(fs::recursive_directory_iterator(dir), {}));

        EXPECT_EQ(ErrorCode([&] { core.SaveFile(Path("link.dat")); }), c.code);
        for (const auto& [name, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(Path(name))) << name;
            EXPECT_EQ(fs::read_symlink(Path(name)).string().back(), to.back());
        }
        for (const char* name : {"real.dat", "sub/real.dat"}) {
            if (c.written != name) {
                EXPECT_EQ(Read(Path(name)), old) << name;
            }
        }
        if (c.code == 0) {
            EXPECT_EQ(fs::file_size(Path(c.written)), kPlainRows.size() * kRecordSize);
        }
        // Only a dangling link whose folder exists makes the save add an entry; in the other cases
        // the number must stay the same.
        const int created = c.written.ends_with("new.dat") ? 1 : 0;
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir), {}), entries + created);
        EXPECT_EQ(files.open, 0);
    }
}

// What is not a regular file is never replaced: it is written in place as a
// plain create would write it, or the save fails at once with the error a
// plain open gives (a FIFO without a reader: "I/O error 6").
TEST_F(StatementFile, SaveToANodeThatIsNotAFileWritesInPlaceOrFailsAtOnce) {
    const Bytes records = Encoded({Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0})});
    Fill({kPlainRows[0]});

    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing would normally wait for a reader. The save has to come back with
    // ENXIO instead of hanging.
    EXPECT_EQ(ErrorCode([&] { core.SaveFile(Path("fifo")); }), ENXIO);
    {
        // O_NONBLOCK lets the reading end open at once although nobody is writing yet.
        const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(ErrorCode([&] { core.SaveFile(Path("fifo")); }), 0);
        // Twice the expected size, so that bytes written in excess would show in the count.
        Bytes got(2 * records.size());
        EXPECT_EQ(::read(reader, got.data(), got.size()), static_cast<ssize_t>(records.size()));
        got.resize(records.size());
        EXPECT_EQ(got, records);
        ::close(reader);
    }
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));

    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the structure was zeroed, so the path
    // stays terminated.
    std::strncpy(address.sun_path, Path("socket").c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket's node in the folder; opening such a node as a file gives ENXIO.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(ErrorCode([&] { core.SaveFile(Path("socket")); }), ENXIO);
    EXPECT_TRUE(fs::is_socket(Path("socket")));
    ::close(server);

    // Device nodes of their own, so that a fault can never touch /dev.
    if (::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod(Path("nodisk").c_str(), S_IFBLK | 0666, makedev(240, 0)) != 0) {
        // Making device nodes takes a privilege that an ordinary user lacks. The FIFO and socket
        // checks have already run by then.
        GTEST_SKIP() << "device nodes cannot be made here: " << std::strerror(errno);
    }
    // A file system mounted nodev lets the node be made but refuses to open it, so one is tried
    // before the saves.
    const int null = ::open(Path("null").c_str(), O_WRONLY);
    if (null < 0) GTEST_SKIP() << "device nodes cannot be opened here (nodev?)";
    ::close(null);
    EXPECT_EQ(ErrorCode([&] { core.SaveFile(Path("null")); }), 0);
    EXPECT_TRUE(fs::is_character_file(Path("null")));
    EXPECT_EQ(ErrorCode([&] { core.SaveFile(Path("nodisk")); }), ENXIO);  // no driver: the open's error
    EXPECT_TRUE(fs::is_block_file(Path("nodisk")));

    // The four entries are the FIFO, the socket and the two device nodes.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 4);  // nothing beside them
    EXPECT_EQ(files.open, 0);
    // The two are the save to the FIFO with a reader and the one to the null device.
    EXPECT_EQ(sink.messages.size(), 2u);  // only the saves that succeeded
}

// Every name a plain create accepts, the save accepts, whether it replaces a
// file or makes one, with or without nameless temporaries; one byte more
// fails as a plain create does.
TEST_F(StatementFile, LongNamesSaveWhereAPlainCreateCould) {
    const Bytes old(kRecordSize, 7);
    Fill(kPlainRows);
    for (const char* temporary : {"nameless", "named", "named without /proc"}) {
        files.failing.reset();
        // Compared as a string_view, since == between two char pointers would compare addresses
        // and not text.
        files.noProc = temporary == std::string_view("named without /proc");
        if (temporary == std::string_view("named")) {
            // EOPNOTSUPP is what a file system without nameless files answers to O_TMPFILE, and it
            // sends the save to its named temporary.
            files.failing = FaultyFiles::kTmpfile;
            files.error = EOPNOTSUPP;
        }
        // A name may have 255 bytes on the usual Linux file systems. The range runs up to that
        // limit because a temporary named by lengthening the target's name would exceed it before
        // the target does.
        for (std::size_t length = 244; length <= 256; ++length) {
            SCOPED_TRACE(std::to_string(length) + " " + temporary);
            const std::string path = Path(std::string(length, 'x'));
            if (length == 256) {
                EXPECT_EQ(ErrorCode([&] { core.SaveFile(path); }), 3);
                // Confirms that the system itself refuses this name, so the save is no stricter
                // than a plain create.
                EXPECT_EQ(::open(path.c_str(), O_WRONLY | O_CREAT, 0666), -1);
                continue;
            }
            EXPECT_EQ(ErrorCode([&] { core.SaveFile(path); }), 0);
            EXPECT_EQ(fs::file_size(path), kPlainRows.size() * kRecordSize);
            // The first save made the file; writing the old bytes here turns the second one into a
            // replacement.
            Write(path, old);
            EXPECT_EQ(ErrorCode([&] { core.SaveFile(path); }), 0);
            EXPECT_EQ(fs::file_size(path), kPlainRows.size() * kRecordSize);
            fs::remove(path);
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 0);
    EXPECT_EQ(files.open, 0);
}

// Where the file system has no nameless files, the temporary has a name that
// is plainly the program's; a failed save removes it, and one left by a
// killed save is removed by the next save to that folder unless a save in
// progress holds it.
TEST_F(StatementFile, NamedTemporariesAreTheProgramsAndNeverOutliveASave) {
    const Bytes old(kRecordSize, 7);
    Fill({kPlainRows[0]});
    Write(Path("a.dat"), old);
    files.failing = FaultyFiles::kTmpfile;
    files.error = EOPNOTSUPP;
    // The folder holds just a.dat afterwards, so the named temporary was used up by the rename.
    ASSERT_EQ(ErrorCode([&] { core.SaveFile(Path("a.dat")); }), 0);
    EXPECT_EQ(fs::file_size(Path("a.dat")), kRecordSize);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);

    // Both names have the program's form, ".statement-", six characters and ".tmp", and nobody
    // holds a lock on them, so the next save takes them for leftovers.
    Write(Path(".statement-0stale.tmp"), old);
    Write(Path(".statement-1stale.tmp"), old);
    Write(Path(".statement-held00.tmp"), old);
    Write(Path(".statement-OTHER1.tmp"), old);  // not a name the program makes
    Write(Path(".a.dat.123456.tmp"), old);
    const int held = ::open(Path(".statement-held00.tmp").c_str(), O_RDONLY);
    // An flock lock belongs to the open file description, so the save meets it as a foreign lock
    // although both run in one process. That is how this file passes for one still being written.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    for (const bool nameless : {false, true}) {
        SCOPED_TRACE(nameless);
        // In the second round the save needs no named temporary, yet it must still clear away the
        // leftover.
        if (nameless) files.failing.reset();
        // The first round removed this file, so it is made again for the second.
        Write(Path(".statement-0stale.tmp"), old);
        EXPECT_EQ(ErrorCode([&] { core.SaveFile(Path("b.dat")); }), 0);
        Strings names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        // A folder is listed in no particular order, so the names are sorted before comparing.
        // Capitals sort before small letters, which puts OTHER1 ahead of held00.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (Strings{".a.dat.123456.tmp", ".statement-OTHER1.tmp", ".statement-held00.tmp", "a.dat", "b.dat"}));
    }
    ::close(held);
    EXPECT_TRUE(ReplacingFile::IsTemporaryName(".statement-abc123.tmp"));
    // Five characters in the middle are one too few, and the next name lacks the leading dot;
    // neither may be taken for a temporary and deleted.
    EXPECT_FALSE(ReplacingFile::IsTemporaryName(".statement-abc12.tmp"));
    EXPECT_FALSE(ReplacingFile::IsTemporaryName("statement-abc123.tmp"));
    EXPECT_EQ(files.open, 0);
}

// A signal's handler (RemovePendingTemporaries) removes the temporary of a
// file being written wherever it has a name: the fallback's from the start,
// a nameless file's while it is linked under a temporary name before its
// rename over the old file. A file in place is none of its business.
TEST_F(StatementFile, ASignalsHandlerRemovesTheNamedTemporaryOfAFileBeingWritten) {
    // The rename is the moment at which both kinds of temporary have a name. Removing it just
    // before makes the rename fail for want of its source.
    struct SignalledAtRename : FaultyFiles {
        int RenameAt(int folder, const char* from, const char* to) override {
            RemovePendingTemporaries();  // as the handler of a signal that came just then
            return FaultyFiles::RenameAt(folder, from, to);
        }
    };
    const Bytes old(kRecordSize, 7), written = {'n', 'e', 'w'};
    for (const bool nameless : {true, false}) {
        SCOPED_TRACE(nameless ? "nameless" : "named");
        SignalledAtRename ops;
        if (!nameless) {
            ops.failing = FaultyFiles::kTmpfile;
            ops.error = EOPNOTSUPP;
        }
        Write(Path("a.dat"), old);
        {
            ReplacingFile file(Path("a.dat"), ops);
            file.Write(written.data(), written.size());
            EXPECT_EQ(ErrorCode([&] { file.Commit(); }), InOutError::kFileNotFound);  // its temporary is gone
        }
        // The rename did not happen, so the old file is intact, and it is the folder's one entry.
        EXPECT_EQ(Read(Path("a.dat")), old);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);

        // A second writer, with no signal in between, commits normally.
        ReplacingFile file(Path("a.dat"), files);
        file.Write(written.data(), written.size());
        file.Commit();
        // Runs the handler once the commit is done, when there is no temporary left to remove; the
        // file just written must survive it.
        RemovePendingTemporaries();
        EXPECT_EQ(Read(Path("a.dat")), written);
        EXPECT_EQ(ops.open, 0);
    }
}

TEST_F(StatementFile, OpenErrorsLeaveEverythingUntouched) {
    Write(Path("good.dat"), Encoded({Named("A", {.Number = 5, .Grade = 1, .Coefficient = 1.0})}));
    fs::create_directory(Path("folder.dat"));
    // Longer than the 255 bytes a name may have, which the system refuses whether or not such a
    // file exists.
    const std::string longName(300, 'n');
    // Cases without `failing` get a real error from the system, the others an injected one. EBUSY
    // has no code of its own and passes through as its number, 16.
    const struct {
        std::string path;
        std::optional<FaultyFiles::Call> failing;
        int error;
        int code;
        const char* text;
    } cases[] = {
        {Path("missing.dat"), {}, 0, 2, "File not found."},
        {Path("no/such/folder/a.dat"), {}, 0, 3, "Invalid filename."},
        {Path(longName), {}, 0, 3, "Invalid filename."},
        {"", {}, 0, 3, "Invalid filename."},
        {Path("folder.dat"), {}, 0, 5, "File access denied."},
        {Path("good.dat"), FaultyFiles::kOpen, EMFILE, 4, "Too many open files."},
        {Path("good.dat"), FaultyFiles::kOpen, EACCES, 5, "File access denied."},
        {Path("good.dat"), FaultyFiles::kOpen, EROFS, 5, "File access denied."},
        {Path("good.dat"), FaultyFiles::kOpen, EBUSY, EBUSY, "I/O error 16."},
    };
    core.AddRow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 60));
        // The fault is armed afresh for each case, since a failure leaves failAfter below zero.
        files.failing = c.failing;
        files.failAfter = 0;
        files.error = c.error;
        FixedChooser chooser(c.path);
        try {
            core.Open(chooser, "72000", "0");
            ADD_FAILURE() << "no error";
        } catch (const InOutError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(ErrorBoxText(e.what()), c.text);
        }
        // The two rows from before the failed open are still there: the file is opened before the
        // table is touched.
        EXPECT_EQ(core.RecordCount(), 2);
        EXPECT_EQ(core.RecordCountLabel(), "2");
        EXPECT_EQ(files.open, 0);
    }
}

// On a share that refuses every open for writing (EROFS, as a read-only
// mount answers) the window's open fails as it always has, while a reader
// for reading alone, as statement-tool's, reads every record.
TEST_F(StatementFile, OnlyTheWindowsOpenAsksToWrite) {
    struct ReadOnlyShare : FileOps {
        int Open(const char* path, int flags, mode_t mode) override {
            // The access mode is a field of two bits in which O_RDONLY is 0, so it has to be
            // masked out and compared; it cannot be tested as a flag.
            if ((flags & O_ACCMODE) != O_RDONLY) return errno = EROFS, -1;
            return FileOps::Open(path, flags, mode);
        }
    } share;
    Write(Path("a.dat"), Encoded({Named("A", {.Number = 5, .Grade = 1, .Coefficient = 1.0}),
                                  Named("B", {.Number = 6, .Grade = 2, .Coefficient = 1.5})}));
    Statement window(sink, share);
    window.FormCreate();
    FixedChooser chooser(Path("a.dat"));
    try {
        window.Open(chooser, "72000", "0");
        ADD_FAILURE() << "no error";
    } catch (const InOutError& e) {
        EXPECT_EQ(ErrorBoxText(e.what()), "File access denied.");
    }
    // The row of the start state is still the only one.
    EXPECT_EQ(window.RecordCountLabel(), "1");

    StatementReader reader(Path("a.dat"), StatementReader::Access::kReadOnly, share);
    ASSERT_EQ(reader.RecordCount(), 2u);
    unsigned char bytes[2 * kRecordSize];
    ASSERT_EQ(reader.ReadBlock(bytes, 2), 2u);
    // The second record starts 48 bytes into the block.
    EXPECT_EQ(DecodeRecord(bytes + kRecordSize).Number, 6);
}

TEST_F(StatementFile, ShortReadKeepsTheRowsLoadedAndTheLabelAgrees) {
    Write(Path("a.dat"), Encoded({Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0}),
                                  Named("B", {.Number = 2, .Grade = 1, .Coefficient = 1.0}),
                                  Named("C", {.Number = 3, .Grade = 1, .Coefficient = 1.0})}));
    files.failing = FaultyFiles::kRead;
    // This is 48 + 24 = 72 bytes, so one record is whole and the half after it is dropped.
    files.shortRead = kRecordSize + kRecordSize / 2;  // one record and a fragment, then the end
    FixedChooser chooser(Path("a.dat"));
    try {
        core.Open(chooser, "72000", "0");
        FAIL() << "no error";
    } catch (const InOutError& e) {
        // The file ended before the number of records its size had promised, which is code 100 and
        // not a shorter load that counts as a success.
        EXPECT_EQ(e.code(), 100);
        EXPECT_STREQ(e.what(), "Read beyond end of file");
    }
    // The whole record before the gap stays in the table, and the label must give the same number
    // as the table.
    EXPECT_EQ(core.RecordCount(), 1);
    EXPECT_EQ(core.RecordCountLabel(), "1");
    EXPECT_EQ(Cell(kName, 1), "A");
    EXPECT_EQ(core.SelectionCountLabel(), "...");
    EXPECT_FALSE(core.SaveEnabled());
    EXPECT_EQ(core.FileNamePanel(), "File Name");
    EXPECT_EQ(files.open, 0);
}

TEST_F(StatementFile, SaveErrorsBeforeWritingShowNoMessage) {
    fs::create_directory(Path("folder.dat"));
    // The refusal for ro.dat is injected and not set through permissions, which would not stop a
    // test run as root.
    const struct {
        std::string path;
        std::optional<FaultyFiles::Call> failing;
        int error;
        int code;
    } cases[] = {
        {Path("no/such/folder/a.dat"), {}, 0, 3},
        {Path("folder.dat"), {}, 0, 5},
        {Path("ro.dat"), FaultyFiles::kOpen, EACCES, 5},  // the read-only target
        {Path("new.dat"), FaultyFiles::kOpen, ENOSPC, 101},
    };
    Write(Path("ro.dat"), Bytes(kRecordSize, 7));
    Fill({kPlainRows[0]});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        files.failing = c.failing;
        files.failAfter = 0;
        files.error = c.error;
        EXPECT_EQ(ErrorCode([&] { core.SaveFile(c.path); }), c.code);
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(files.open, 0);
    }
    EXPECT_EQ(Read(Path("ro.dat")), Bytes(kRecordSize, 7));
    // The failed open must not leave an empty file under the new name.
    EXPECT_FALSE(fs::exists(Path("new.dat")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);  // ro.dat and the folder
}

// A save that fails at any step after the target was found replaceable
// leaves the old file byte for byte, removes its temporary, and shows no
// success message.
TEST_F(StatementFile, FailedSaveNeverDamagesTheOldFile) {
    const Bytes old = Encoded({Named("Old", {.Number = 9, .Grade = 1, .Coefficient = 1.0})});
    // Enough rows to need several blocks, so writes can fail midway.
    const std::vector<Line> rows(
        3000, Line{{kNumber, "1"}, {kName, "New"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, "0"}});
    Fill(rows);
    // `after` is the number of calls of that kind that succeed first. The last case differs from a
    // file system without nameless files: ENOSPC on O_TMPFILE ends the save with 101 and does not
    // lead to a named temporary.
    const struct {
        FaultyFiles::Call call;
        int after;
        int error;
        int code;
    } cases[] = {
        {FaultyFiles::kWrite, 0, ENOSPC, 101}, {FaultyFiles::kWrite, 1, ENOSPC, 101},
        {FaultyFiles::kWrite, 1, EIO, EIO},    {FaultyFiles::kFsync, 0, EIO, EIO},
        {FaultyFiles::kClose, 1, EDQUOT, 101}, {FaultyFiles::kRename, 0, EACCES, 5},
        {FaultyFiles::kFchmod, 0, EIO, EIO},   {FaultyFiles::kLink, 0, EMLINK, EMLINK},
        {FaultyFiles::kDup, 0, EMFILE, 4},     {FaultyFiles::kTmpfile, 0, ENOSPC, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.call) + "/" + std::to_string(c.after));
        Write(Path("a.dat"), old);
        files.failing = c.call;
        files.failAfter = c.after;
        files.error = c.error;
        sink.messages.clear();
        EXPECT_EQ(ErrorCode([&] { core.SaveFile(Path("a.dat")); }), c.code);
        EXPECT_EQ(Read(Path("a.dat")), old);
        // One entry means that the old file is there and the temporary is gone.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(files.open, 0);
    }
    // With the fault taken away the same rows save in full, so the failures above came from the
    // injected errors and not from the data.
    files.failing.reset();
    core.SaveFile(Path("a.dat"));
    EXPECT_EQ(fs::file_size(Path("a.dat")), rows.size() * kRecordSize);
}

// Fails the n-th file-system call of a save, whichever it is, for every n,
// and counts the descriptors still open.
struct StepFails : FileOps {
    int failing = -1;  // the call to fail, counted from 0; -1 none
    int calls = 0;
    int open = 0;
    bool noTmpfile = false;

    // Counts each call and fails the one whose number matches. Since the counter moves past it,
    // later calls work again, including those that clean up after the failure.
    bool Fail() {
        if (calls++ != failing) return false;
        errno = EIO;
        return true;
    }
    int Opened(int fd) {
        open += fd >= 0;
        return fd;
    }
    int Open(const char* p, int f, mode_t m) override { return Fail() ? -1 : Opened(FileOps::Open(p, f, m)); }
    int OpenAt(int d, const char* n, int f, mode_t m) override {
        // Asked before noTmpfile, so an attempt at a nameless file counts as a step even when it
        // is refused anyway.
        if (Fail()) return -1;
        if (noTmpfile && (f & O_TMPFILE) == O_TMPFILE) return errno = EOPNOTSUPP, -1;
        return Opened(FileOps::OpenAt(d, n, f, m));
    }
    ssize_t Read(int fd, void* b, std::size_t n) override { return Fail() ? -1 : FileOps::Read(fd, b, n); }
    ssize_t ReadAt(int fd, void* b, std::size_t n, off_t at) override {
        return Fail() ? -1 : FileOps::ReadAt(fd, b, n, at);
    }
    ssize_t Write(int fd, const void* b, std::size_t n) override { return Fail() ? -1 : FileOps::Write(fd, b, n); }
    int Stat(const char* p, struct stat* i) override { return Fail() ? -1 : FileOps::Stat(p, i); }
    int Fstat(int fd, struct stat* i) override { return Fail() ? -1 : FileOps::Fstat(fd, i); }
    ssize_t Readlink(const char* p, char* b, std::size_t n) override {
        return Fail() ? -1 : FileOps::Readlink(p, b, n);
    }
    int Fchmod(int fd, mode_t m) override { return Fail() ? -1 : FileOps::Fchmod(fd, m); }
    int Fcntl(int fd, int c, int a) override { return Fail() ? -1 : FileOps::Fcntl(fd, c, a); }
    int Flock(int fd, int o) override { return Fail() ? -1 : FileOps::Flock(fd, o); }
    int Fsync(int fd) override { return Fail() ? -1 : FileOps::Fsync(fd); }
    int Dup(int fd) override { return Fail() ? -1 : Opened(FileOps::Dup(fd)); }
    int Close(int fd) override {
        --open;
        // Closes for real and then reports failure, so the test itself leaks nothing.
        return Fail() ? (FileOps::Close(fd), -1) : FileOps::Close(fd);
    }
    int LinkAt(int fd, const char* f, int td, const char* t, int fl) override {
        return Fail() ? -1 : FileOps::LinkAt(fd, f, td, t, fl);
    }
    int RenameAt(int d, const char* f, const char* t) override { return Fail() ? -1 : FileOps::RenameAt(d, f, t); }
    int UnlinkAt(int d, const char* n) override { return Fail() ? -1 : FileOps::UnlinkAt(d, n); }
    std::vector<std::string> FolderEntries(int d) override {
        // A listing has no way to return an error, so its failure shows as an empty folder.
        return Fail() ? std::vector<std::string>{} : FileOps::FolderEntries(d);
    }
};

// Whichever step of a save fails, the folder holds the old file byte for
// byte or the new one whole, nothing else, and no descriptor stays open;
// a save that reports success wrote the new file.
TEST_F(StatementFile, EveryStepOfASaveCanFailWithoutHarm) {
    const Bytes old = Encoded({Named("Old", {.Number = 9, .Grade = 1, .Coefficient = 1.0})});
    const Bytes fresh = Encoded({Named("New", {.Number = 1, .Grade = 2, .Coefficient = 1.5}),
                                 Named("New", {.Number = 2, .Grade = 2, .Coefficient = 1.5})});
    StepFails steps;
    // A Statement of its own, because the fixture's is tied to the other kind of file operations.
    Statement writer(sink, steps);
    writer.FormCreate();
    writer.StatementRows().SetRowCount(3);
    writer.StatementRows().SetRow(
        1, Line{{kNumber, "1"}, {kName, "New"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, "0"}});
    writer.StatementRows().SetRow(
        2, Line{{kNumber, "2"}, {kName, "New"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, "0"}});
    for (const bool noTmpfile : {false, true}) {
        for (const bool existing : {true, false}) {
            // The number of calls in a save is not known beforehand, so the loop has no limit here
            // and ends at the break below.
            for (int step = 0;; ++step) {
                SCOPED_TRACE(std::to_string(step) + (existing ? " replacing" : " new") +
                             (noTmpfile ? " named" : " nameless"));
                fs::remove(Path("a.dat"));
                if (existing) Write(Path("a.dat"), old);
                // Assigning a fresh object clears the counters in place; the writer was built on
                // this same object and goes on using it.
                steps = StepFails{};
                steps.noTmpfile = noTmpfile;
                steps.failing = step;
                sink.messages.clear();
                const int code = ErrorCode([&] { writer.SaveFile(Path("a.dat")); });
                EXPECT_EQ(steps.open, 0);
                // One entry if the old file was there or the new one came into being, otherwise
                // none. A temporary left behind would make it one more.
                EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}),
                          existing || fs::exists(Path("a.dat")) ? 1 : 0);
                // Some calls may fail without stopping the save, so both outcomes are allowed, but
                // each must match the folder: an error with the old state, or success with the
                // whole new file.
                if (code != 0) {
                    EXPECT_TRUE(sink.messages.empty());
                    if (existing) {
                        EXPECT_EQ(Read(Path("a.dat")), old);
                    } else {
                        EXPECT_FALSE(fs::exists(Path("a.dat")));
                    }
                } else {
                    EXPECT_EQ(Read(Path("a.dat")), fresh);
                    EXPECT_EQ(sink.messages, Strings{std::string(kSavedMessage)});
                }
                // Steps count from 0, so a save that makes 20 calls ends the loop at step 20,
                // where 20 <= 20 and nothing was made to fail. That last pass is also the check of
                // an undisturbed save.
                if (steps.calls <= step) break;  // the save ran through without reaching that step
            }
        }
    }
}

// Whichever step of a load fails, the load ends with the error or has every
// record, and no descriptor stays open.
TEST_F(StatementFile, EveryStepOfALoadCanFailWithoutLeaks) {
    const std::vector<TStatementRecord> records = {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0}),
                                                   Named("B", {.Number = 2, .Grade = 2, .Coefficient = 2.0})};
    Write(Path("a.dat"), Encoded(records));
    StepFails steps;
    Statement reader(sink, steps);
    reader.FormCreate();
    // Works as in the save test: each pass fails one call further on, until a load finishes before
    // reaching the chosen one.
    for (int step = 0;; ++step) {
        SCOPED_TRACE(step);
        steps = StepFails{};
        steps.failing = step;
        const int code = ErrorCode([&] { reader.LoadFile(Path("a.dat")); });
        EXPECT_EQ(steps.open, 0);
        // Success is allowed only with both records loaded; a partial load must come with an
        // error.
        if (code == 0) {
            EXPECT_EQ(reader.RecordCount(), 2);
        }
        if (steps.calls <= step) break;
    }
}
}  // namespace

namespace {

class BigFile : public StatementFile {
protected:
    // At 48 bytes each this is 7,200,000 bytes. A whole read takes 65536 records, so loading needs
    // two full reads and one for the remaining 18928.
    static constexpr int kRecords = 150000;
    std::vector<TStatementRecord> Records() const {
        std::vector<TStatementRecord> records;
        // Counting from 1 makes each record's Number equal to its row. Coefficients run from 0.5
        // to 3.0 in tenths, so showing them with one decimal loses nothing.
        for (int i = 1; i <= kRecords; ++i)
            records.push_back(Named("Name" + std::to_string(i % 977), {.Number = i,
                                                                       .Grade = i % 18 + 1,
                                                                       .Coefficient = 0.5 + (i % 26) / 10.0,
                                                                       .Accrued = static_cast<double>(i)}));
        return records;
    }
};

TEST_F(BigFile, LoadsEveryRecordInOrderAndSavesThemBack) {
    const Bytes bytes = Encoded(Records());
    Write(Path("big.dat"), bytes);
    core.LoadFile(Path("big.dat"));
    ASSERT_EQ(core.RecordCount(), kRecords);
    // Looks at rows spread over the whole file, 1, 1238, 2475 and so on, which includes rows from
    // each of the three reads.
    for (int i = 1; i <= kRecords; i += 1237) {
        EXPECT_EQ(Cell(kNumber, i), std::to_string(i));
        EXPECT_EQ(Cell(kName, i), "Name" + std::to_string(i % 977));
        EXPECT_EQ(Cell(kAccrued, i), std::to_string(i));
    }
    core.SaveFile(Path("again.dat"));
    // Comparing the bytes covers the rows skipped above, and it requires each cell's text to
    // convert back to the very value it was loaded from.
    EXPECT_EQ(Read(Path("again.dat")), bytes);
}

// Starting the writeback early is a hint: when the system refuses it, the
// save still writes every record and reports success.
TEST_F(BigFile, SaveWhoseEarlyWritebackFailsStillSavesEverything) {
    const Bytes bytes = Encoded(Records());
    Write(Path("big.dat"), bytes);
    core.LoadFile(Path("big.dat"));
    files.failing = FaultyFiles::kStartWriteback;
    files.error = EIO;
    core.SaveFile(Path("again.dat"));
    // Makes sure the hint was given at all; otherwise the injected failure would have had no part
    // in the save.
    EXPECT_GT(files.writebacks, 0);
    EXPECT_EQ(Read(Path("again.dat")), bytes);
    EXPECT_EQ(sink.messages, Strings{std::string(kSavedMessage)});
    EXPECT_EQ(files.open, 0);
}

TEST_F(BigFile, SignallingNaNFarIntoTheFileStopsThere) {
    auto records = Records();
    // Index 99999 is record 100000, which lies in the second block of 65536.
    records[99999].Accrued = std::numeric_limits<double>::signaling_NaN();
    Write(Path("big.dat"), Encoded(records));
    EXPECT_THROW(core.LoadFile(Path("big.dat")), InvalidOperationError);
    EXPECT_EQ(core.RecordCount(), 100000);
    EXPECT_EQ(Cell(kNumber, 100000), "100000");
    // The amount is the last field of the row, so it stays blank while the row's number is already
    // filled in.
    EXPECT_EQ(Cell(kAccrued, 100000), "");
    EXPECT_EQ(Cell(kAccrued, 99999), "99999");
    EXPECT_EQ(files.open, 0);
}

TEST_F(BigFile, ShortReadFarIntoTheFileKeepsTheWholeRecordsBeforeIt) {
    Write(Path("big.dat"), Encoded(Records()));
    files.failing = FaultyFiles::kRead;
    files.failAfter = 2;                       // two whole reads, then a short one
    files.shortRead = kRecordSize * 1000 + 5;  // a thousand records and a fragment
    EXPECT_EQ(ErrorCode([&] { core.LoadFile(Path("big.dat")); }), 100);
    // That is 131072 + 1000 = 132072 records; the five bytes after them do not make a record and
    // are dropped.
    EXPECT_EQ(core.RecordCount(), 2 * 65536 + 1000);
    EXPECT_EQ(Cell(kNumber, core.RecordCount()), std::to_string(core.RecordCount()));
    EXPECT_EQ(core.RecordCountLabel(), std::to_string(core.RecordCount()));
    EXPECT_EQ(files.open, 0);
}

}  // namespace
