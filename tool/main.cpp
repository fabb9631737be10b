// statement-tool: the statement core behind a command line.
//
//   statement-tool [OPTION]... show FILE
//   statement-tool [OPTION]... process FILE
//   statement-tool [OPTION]... import TABLE FILE
//
// Tables print as UTF-8 TSV; the program's messages and errors go to
// standard error (tool/Report.h). Exit status: 0 nothing reported, 1 data
// messages only, 2 usage error, 3 an error ended the command. The command
// line is read in tool/Options.cpp.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/InOrder.h"
#include "statement/LocaleSeparator.h"
#include "statement/NumberText.h"
#include "statement/Rows.h"
#include "statement/Statement.h"
#include "tool/Import.h"
#include "tool/Options.h"
#include "tool/Report.h"
#include "tool/Tsv.h"

namespace {

using namespace statement;

constexpr int kExitMessages = 1;
constexpr int kExitUsage = 2;
constexpr int kExitError = 3;

// A failed write to standard output: no file of the command's is to blame.
class OutputError : public InOutError {
public:
    explicit OutputError(const InOutError& error) : InOutError(error) {}
};

// Standard output through one large buffer, written in whole blocks. A
// failed write throws OutputError: a full disk is "Disk full", a closed or
// broken pipe its I/O error.
class Output {
public:
    static constexpr std::size_t kBlock = 1u << 20;
    static constexpr std::size_t kDirect = 1u << 15;

    Output() : buffer_(new char[kBlock]) {}

    void Append(std::string_view text) {
        if (used_ + text.size() > kBlock || (text.size() >= kDirect && used_ > 0)) Flush();
        if (text.size() >= kDirect) {  // large parts go straight out, uncopied
            WriteAll(text.data(), text.size());
            return;
        }
        std::memcpy(buffer_.get() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void AppendUtf8(std::string_view text) { Append(cp1251::ToUtf8(text)); }

    void Flush() {
        const std::size_t used = used_;
        used_ = 0;
        WriteAll(buffer_.get(), used);
    }
    // Forgets what is not written yet.
    void Drop() noexcept { used_ = 0; }

private:
    static void WriteAll(const char* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw OutputError(IoErrorOf(n < 0 ? errno : ENOSPC, {}));
            done += static_cast<std::size_t>(n);
        }
    }

    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

class ToolSink : public MessageSink {
public:
    explicit ToolSink(Output& out) : out_(out) {}
    void ShowMessage(std::string_view text) override {
        if (text == kSavedMessage.view() && !outputIsData) {
            out_.AppendUtf8(text);
            out_.Append("\n");
            return;
        }
        out_.Flush();
        std::cerr << tool::ReportLine(cp1251::ToUtf8(text));
        dataMessages = dataMessages || text != kSavedMessage.view();
    }
    void ShowRowMessage(std::string_view text, std::int32_t row) override {
        out_.Flush();
        std::cerr << tool::ReportLine(cp1251::ToUtf8(text), {}, row);
        dataMessages = true;
    }
    bool dataMessages = false;
    bool outputIsData = false;  // standard output carries a statement file: the success line goes to stderr

private:
    Output& out_;
};

// A growable byte buffer that, unlike std::string, does not clear the room
// it hands out: rows are written straight into it.
class Text {
public:
    char* Room(std::size_t bytes) {
        if (size_ + bytes > capacity_) {
            const std::size_t capacity = std::max(2 * capacity_, size_ + bytes);
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void Advance(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    void Append(std::string_view text) {
        std::memcpy(Room(text.size()), text.data(), text.size());
        size_ += text.size();
    }
    void Clear() { size_ = 0; }
    // Room for `bytes` in all, so that the buffer need not regrow.
    void Reserve(std::size_t bytes) {
        if (bytes > capacity_) Room(bytes - size_);
    }
    std::size_t Size() const { return size_; }
    std::string_view View() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Room for one line as most rows need it; the buffers grow for the rare longer ones.
constexpr std::size_t kLineRoom = 96;

// Copies a text as memcpy would; the short ones (number texts, mostly)
// with two overlapping word moves in place of a call.
inline char* CopyText(std::string_view text, char* out) {
    const char* in = text.data();
    const std::size_t n = text.size();
    if (n >= 8 && n <= 16) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else if (n > 0 && n < 4) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    } else if (n != 0) {
        std::memcpy(out, in, n);
    }
    return out + n;
}

// Appends one row as a UTF-8 TSV line. With `asciiNumbers` columns 0, 2, 3
// and 4 are number texts made with an ASCII separator, which are their own
// UTF-8.
void AppendLine(const StatementTable::Row& cells, Text& text, bool asciiNumbers = false) {
    std::size_t most = StatementTable::kColumnCount + 1;
    for (const auto& cell : cells) most += 3 * cell.size();
    char* p = text.Room(most);
    for (int c = 0; c < StatementTable::kColumnCount; ++c) {
        if (asciiNumbers && c != 1) {
            p = CopyText(cells[c], p);
        } else {
            p = cp1251::WriteUtf8(cells[c], p);
        }
        *p++ = c + 1 < StatementTable::kColumnCount ? '\t' : '\n';
    }
    text.Advance(p);
}

// Room for the kept lines of all chunks: blocks handed out one after
// another from large regions that ask for huge pages, so that the kept half
// of a statement faults in 2 MiB at a time rather than 4 KiB.
class KeptStore {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 18;

    KeptStore() = default;
    KeptStore(const KeptStore&) = delete;
    KeptStore& operator=(const KeptStore&) = delete;
    ~KeptStore() {
        for (const Region& region : regions_) ::munmap(region.start, region.size);
    }

    // A block of kBlock bytes, or of `bytes` if more; safe from any thread.
    char* Block(std::size_t bytes) {
        bytes = std::max(bytes, kBlock);
        std::lock_guard lock(mutex_);
        if (static_cast<std::size_t>(end_ - next_) < bytes) {
            const std::size_t size = std::max(kRegion, bytes);
            void* start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (start == MAP_FAILED) throw std::bad_alloc();
            ::madvise(start, size, MADV_HUGEPAGE);  // a hint only
            regions_.push_back({static_cast<char*>(start), size});
            next_ = static_cast<char*>(start);
            end_ = next_ + size;
        }
        char* block = next_;
        next_ += bytes;
        return block;
    }

private:
    static constexpr std::size_t kRegion = std::size_t{64} << 20;  // address space only, until written
    struct Region {
        char* start;
        std::size_t size;
    };
    std::mutex mutex_;
    std::vector<Region> regions_;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

// Lines kept to the end of a run (the selection's), written on the pool by
// one chunk after another into blocks that never move, and handed over in
// row order with Keep, which only records where they lie. Each on cache
// lines of its own: every selected row writes to one.
class alignas(64) KeptLines {
public:
    explicit KeptLines(KeptStore& store) : store_(store) {}

    void Append(std::string_view line) {
        if (used_ + line.size() > capacity_) {
            capacity_ = std::max(KeptStore::kBlock, line.size());
            block_ = store_.Block(capacity_);
            used_ = 0;
            pending_.emplace_back(block_, 0);
        } else if (pending_.empty()) {
            pending_.emplace_back(block_ + used_, 0);
        }
        std::memcpy(block_ + used_, line.data(), line.size());
        used_ += line.size();
        pending_.back() = std::string_view(pending_.back().data(), pending_.back().size() + line.size());
    }
    // The lines appended since the last Keep or Drop, to `ordered`.
    void Keep(std::vector<std::string_view>& ordered) {
        ordered.insert(ordered.end(), pending_.begin(), pending_.end());
        pending_.clear();
    }
    void Drop() { pending_.clear(); }

private:
    KeptStore& store_;
    char* block_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::string_view> pending_;
};

// The statement file to read: a path, or standard input for "-".
std::unique_ptr<StatementReader> OpenStatement(const std::string& path) {
    if (path == "-") return std::make_unique<StatementReader>(STDIN_FILENO);
    return std::make_unique<StatementReader>(path);
}

// show: each loaded row printed as it comes; nothing is kept.
void Show(const std::string& path, const StatementTable::Row& header, Output& out) {
    const auto reader = OpenStatement(path);
    const bool asciiNumbers = static_cast<unsigned char>(DecimalSeparator()) < 0x80;
    Text head;
    AppendLine(header, head);
    out.Append(head.View());
    RecordSource records(*reader);
    struct Part {
        RecordSource::Chunk records;
        Text lines;
    };
    const RunOutcome outcome = RunInOrder<Part>({
        .fetch = [&](std::size_t first, std::size_t most) { return records.Fetch(first, most); },
        .start =
            [&](Part& part, std::size_t begin, std::size_t end) {
                records.Start(part.records, begin, end);
                part.lines.Clear();
                part.lines.Reserve((end - begin) * kLineRoom);
            },
        .row =
            [&](Part& part, std::size_t i) {
                RowTexts texts;
                TextsOfRecord(records.Record(part.records, i), texts);
                AppendLine(texts.cells, part.lines, asciiNumbers);
            },
        .take = [&](Part& part, std::size_t, std::size_t) { out.Append(part.lines.View()); },
    });
    if (outcome.error) std::rethrow_exception(outcome.error);
}

// process: the open command's load and processing, each row printed as soon
// as it is processed; only the selected rows' lines are kept for the end.
// What the window would show stays the same: a failing row ends processing
// (the rows after it print as loaded, its message comes once the file is
// read), a failing load ends the command.
void Process(const std::string& path, std::string_view baseText, std::string_view thresholdText,
             const StatementTable::Row& header, Output& out, MessageSink& sink) {
    const auto reader = OpenStatement(path);
    const bool asciiNumbers = static_cast<unsigned char>(DecimalSeparator()) < 0x80;
    Text head;
    AppendLine(header, head);
    out.Append(head.View());
    bool processing = true;
    double base = 0, threshold = 0;
    try {
        base = RoundToDouble(TextToReal(baseText));
        threshold = RoundToDouble(TextToReal(thresholdText));
    } catch (const StatementError&) {
        processing = false;
    }
    const bool badBase = !processing;
    constexpr std::size_t kNone = SIZE_MAX;
    std::size_t failedRow = kNone;
    std::size_t selected = 0;
    // The selection's lines, in row order, in blocks that outlive the run.
    std::vector<std::string_view> selection;
    KeptStore store;
    std::deque<KeptLines> kept;
    std::mutex keptMutex;
    RecordSource records(*reader);
    struct Part {
        RecordSource::Chunk records;
        Text lines;
        KeptLines* picked = nullptr;
        std::size_t selected = 0;
        std::size_t failedAt = kNone;
    };
    auto loadedLine = [&](const Part& part, std::size_t i, Text& lines) {
        RowTexts texts;
        TextsOfRecord(records.Record(part.records, i), texts);
        AppendLine(texts.cells, lines, asciiNumbers);
    };
    const RunOutcome outcome = RunInOrder<Part>({
        .fetch =
            [&](std::size_t first, std::size_t most) {
                processing = processing && failedRow == kNone;  // rows run with it for a whole window
                return records.Fetch(first, most);
            },
        .start =
            [&](Part& part, std::size_t begin, std::size_t end) {
                records.Start(part.records, begin, end);
                if (part.picked == nullptr) {
                    std::lock_guard lock(keptMutex);
                    part.picked = &kept.emplace_back(store);
                }
                part.lines.Clear();
                part.lines.Reserve((end - begin) * kLineRoom);
                part.selected = 0;
                part.failedAt = kNone;
            },
        .row =
            [&](Part& part, std::size_t i) {
                const TStatementRecord& record = records.Record(part.records, i);
                RowTexts texts;
                if (processing && part.failedAt == kNone) {
                    TextsOfRecord(record, texts, AmountText::kLeaveOut);
                    try {
                        const Accrual amount = AccrualOf(texts.cells[2], texts.cells[3], base, threshold);
                        texts.cells[4] = amount.Text();
                        const std::size_t at = part.lines.Size();
                        AppendLine(texts.cells, part.lines, asciiNumbers);
                        if (amount.selected) {
                            part.picked->Append(part.lines.View().substr(at));
                            ++part.selected;
                        }
                        return;
                    } catch (const StatementError&) {
                        part.failedAt = i;
                    }
                    AmountTextOfRecord(record, texts);
                } else {
                    TextsOfRecord(record, texts);
                }
                AppendLine(texts.cells, part.lines, asciiNumbers);
            },
        .take =
            [&](Part& part, std::size_t begin, std::size_t end) {
                if (processing && failedRow != kNone) {
                    // An earlier chunk of this window failed: these rows stay as loaded.
                    part.lines.Clear();
                    for (std::size_t i = begin; i < end; ++i) loadedLine(part, i, part.lines);
                    part.picked->Drop();
                } else if (processing) {
                    part.picked->Keep(selection);
                    selected += part.selected;
                    failedRow = part.failedAt;
                }
                out.Append(part.lines.View());
            },
    });
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (badBase) sink.ShowMessage(kBadDataMessage);
    if (failedRow != kNone) sink.ShowRowMessage(kBadDataMessage, static_cast<std::int32_t>(failedRow) + 1);
    out.Append("\n");
    out.Append(head.View());
    if (selected == 0) out.Append("1\t\t\t\t\n");
    for (const std::string_view lines : selection) out.Append(lines);
    out.AppendUtf8(Text1251{"Количество записей в выборке: "});
    out.Append(!badBase && failedRow == kNone ? IntegerToText(static_cast<std::int32_t>(selected)) : "...");
    out.Append("\n");
}

// import: the table's rows made records and written all or nothing
// (tool/Import.h). `involved` follows the file the work is at: the table
// while it is read, the target while it is written.
void Import(const tool::Options& options, const StatementTable::Row& header, ToolSink& sink,
            std::string_view& involved) {
    tool::ImportRequest request;
    request.table = options.words[1];
    request.target = options.words[2];
    request.style = tool::ImportFormatOf(options.words[1], options.format, options.delimiter.value_or(0)).style;
    request.style.header = !options.noHeader;
    request.style.cp1251 = options.cp1251;
    request.skipBadRows = options.skipBadRows;
    request.header = header;
    if (tool::ImportTable(request, sink, involved)) sink.dataMessages = true;
}

int Run(int argc, char** argv) {
    const tool::CommandLine line = tool::ParseCommandLine({argv + 1, argv + argc});
    switch (line.action) {
        case tool::CommandLine::Action::kHelp:
            std::cout << tool::kUsage << '\n' << tool::kHelp;
            return 0;
        case tool::CommandLine::Action::kVersion:
            std::cout << "statement-tool " STATEMENT_VERSION "\n";
            return 0;
        case tool::CommandLine::Action::kUsageError: {
            std::string text = tool::ReportLine(line.problem);
            std::string_view usage = tool::kUsage;
            for (std::size_t end; (end = usage.find('\n')) != std::string_view::npos; usage.remove_prefix(end + 1))
                text += tool::ReportLine(usage.substr(0, end));
            std::cerr << text;
            return kExitUsage;
        }
        case tool::CommandLine::Action::kRun:
            break;
    }
    const std::vector<std::string>& words = line.options.words;
    const std::optional<char> separator = line.options.separator;
    const std::string& base = line.options.base;
    const std::string& threshold = line.options.threshold;
    const std::string& command = words[0];

    SetDecimalSeparator(separator ? *separator : LocaleDecimalSeparator());

    Output out;
    ToolSink sink(out);
    Statement core(sink);
    core.FormCreate();
    const StatementTable::Row header = core.StatementRows().RowCells(0);
    std::string_view involved = words[1];  // the file an error concerns
    try {
        if (command == "show") {
            Show(words[1], header, out);
        } else if (command == "process") {
            Process(words[1], cp1251::FromUtf8(base), cp1251::FromUtf8(threshold), header, out, sink);
        } else {
            sink.outputIsData = words[2] == "-";
            Import(line.options, header, sink, involved);
        }
        out.Flush();
    } catch (const tool::TableError& e) {
        out.Drop();
        std::cerr << tool::ReportLine(e.what());
        return kExitError;
    } catch (const std::exception& e) {
        // What a failed command had not written yet stays unwritten.
        out.Drop();
        const bool output = dynamic_cast<const OutputError*>(&e) != nullptr;
        std::cerr << tool::ReportLine(cp1251::ToUtf8(ErrorBoxText(e.what())), output ? std::string_view() : involved);
        return kExitError;
    }
    return sink.dataMessages ? kExitMessages : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // past the file-size limit a write fails with EFBIG: "Disk full."
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << tool::ReportLine(e.what());
        return kExitError;
    }
}
