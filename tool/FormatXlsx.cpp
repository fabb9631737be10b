#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "sheet/XlsxWriter.h"
#include "statement/FileOps.h"
#include "statement/NumberText.h"
#include "statement/Text1251.h"
#include "tool/Format.h"

namespace tool {

using namespace statement;

namespace {

constexpr Text1251 kCountLabel{"Количество записей в выборке:"};
constexpr std::string_view kNoCount = "...";

// The time the workbook says it was made: now, or SOURCE_DATE_EPOCH where
// that is set, so that the same statement gives the same bytes.
std::time_t CreatedTime() {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
        const std::string_view text = epoch;
        long long seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (error == std::errc() && end == text.data() + text.size()) return static_cast<std::time_t>(seconds);
    }
    return std::time(nullptr);
}

// Whether the workbook can be written straight into `fd`: an empty regular
// file at its start that is not appended to, where the writer's seeks land
// where they aim.
bool WritableInPlace(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_APPEND) == 0 && ::lseek(fd, 0, SEEK_CUR) == 0;
}

// A file without a name for a workbook that goes to a stream: in $TMPDIR
// (else /tmp), or in memory where that folder takes none (it is missing or
// not ours to write, or its file system has no unnamed files). Nothing is
// left behind whatever ends the run.
int WorkbookScratch() {
    try {
        return UnnamedTemporary(UnnamedFallback::kInMemory);
    } catch (const InOutError& e) {
        throw OutputError(e, {});
    }
}

// A descriptor of our own, closed with its owner.
struct OwnDescriptor {
    int fd = -1;
    OwnDescriptor() = default;
    OwnDescriptor(const OwnDescriptor&) = delete;
    OwnDescriptor& operator=(const OwnDescriptor&) = delete;
    ~OwnDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

class Xlsx final : public Format {
public:
    Xlsx(int fd, const std::string& file, const std::vector<Table>& tables, Output& out)
        : file_(file), out_(out), separator_(DecimalSeparator()) {
        std::vector<std::string> names;
        for (const Table table : tables) names.emplace_back(table == Table::kStatement ? "Ведомость" : "Выборка");
        if (!WritableInPlace(fd)) {
            scratch_.fd = WorkbookScratch();
            fd = scratch_.fd;
        }
        Guard([&] { writer_.emplace(fd, std::move(names), CreatedTime()); });
    }

    void Header(Table, const StatementTable::Row& header) override {
        StatementTable::Row texts;
        for (int c = 0; c < kColumnCount; ++c) {
            std::string_view name = header[c];
            name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
            texts[c] = name;
        }
        Guard([&] {
            if (inSheet_) writer_->EndSheet();
            inSheet_ = false;
            writer_->BeginSheet(texts);
            inSheet_ = true;
        });
    }

    void Row(const StatementTable::Row& cells, Text& lines) const override {
        char* const room = lines.Room(sheet::XlsxLineRoom(cells));
        lines.Advance(sheet::WriteXlsxLine(cells, sheet::StatementColumns(), separator_, room));
    }

    void Lines(std::string_view lines) override {
        Guard([&] { writer_->Rows(lines); });
    }

    void EmptySelection() override {
        StatementTable::Row cells{};
        cells[kNumber] = "1";
        Text line;
        Row(cells, line);
        Lines(line.View());
    }

    void Footer(std::optional<std::uint64_t> count) override {
        const std::string number = count ? std::to_string(*count) : std::string(kNoCount);
        const std::string_view cells[] = {kCountLabel.view(), number};
        const sheet::XlsxColumn columns[] = {{.number = false}, {.number = true, .decimals = 0}};
        Text line;
        line.Advance(sheet::WriteXlsxLine(cells, columns, separator_, line.Room(sheet::XlsxLineRoom(cells)), false));
        Guard([&] {
            writer_->EndSheet(line.View());
            inSheet_ = false;
        });
    }

    void Finish() override {
        Guard([&] {
            if (inSheet_) writer_->EndSheet();
            inSheet_ = false;
            writer_->Finish();
        });
        if (scratch_.fd >= 0) CopyOut();
    }

private:
    // The workbook made in the unnamed file, to the stream.
    void CopyOut() {
        std::unique_ptr<char[]> block(new char[Output::kBlock]);
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(scratch_.fd, block.get(), Output::kBlock, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw OutputError(WriteErrorOf(errno), file_);
            if (n == 0) return;
            out_.Append(std::string_view(block.get(), static_cast<std::size_t>(n)));
            at += n;
        }
    }

    // The writer's errors name the file written, as the other formats' do.
    template <class Work>
    void Guard(Work work) {
        try {
            work();
        } catch (const OutputError&) {
            throw;
        } catch (const InOutError& e) {
            throw OutputError(e, file_);
        }
    }

    std::string file_;
    Output& out_;
    char separator_;
    OwnDescriptor scratch_;  // before the writer, which writes into it until it is gone
    std::optional<sheet::XlsxWriter> writer_;
    bool inSheet_ = false;
};

}  // namespace

std::unique_ptr<Format> MakeXlsx(int fd, const std::string& file, const std::vector<Table>& tables, Output& out) {
    return std::make_unique<Xlsx>(fd, file, tables, out);
}

}  // namespace tool
