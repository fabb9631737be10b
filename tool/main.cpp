// statement-tool: the statement core behind a command line.
//
//   statement-tool [OPTION]... show FILE
//   statement-tool [OPTION]... process FILE
//   statement-tool [OPTION]... import TABLE FILE
//
// Tables print as UTF-8 TSV, CSV or an XLSX workbook (tool/Format.h), to
// standard output or a file (tool/Output.h); the program's messages and
// errors go to standard error (tool/Report.h). Exit status: 0 nothing
// reported, 1 data messages only, 2 usage error, 3 an error ended the
// command. The command line is read in tool/Options.cpp.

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

#include "sheet/DelimitedText.h"
#include "statement/Cp1251.h"
#include "statement/EndingSignals.h"
#include "statement/Errors.h"
#include "statement/InOrder.h"
#include "statement/LocaleSeparator.h"
#include "statement/NumberText.h"
#include "statement/Processing.h"
#include "statement/ReplacingFile.h"
#include "statement/Rows.h"
#include "statement/StandardStreams.h"
#include "statement/Statement.h"
#include "tool/Format.h"
#include "tool/Import.h"
#include "tool/Options.h"
#include "tool/Output.h"
#include "tool/Report.h"

namespace {

using namespace statement;
using tool::KeptLines;
using tool::KeptStore;
using tool::Output;
using tool::OutputError;
using tool::Text;

constexpr int kExitMessages = 1;
constexpr int kExitUsage = 2;
constexpr int kExitError = 3;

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
    void ShowRowMessage(std::string_view text, std::int64_t row) override {
        out_.Flush();
        std::cerr << tool::ReportLine(cp1251::ToUtf8(text), {}, row);
        dataMessages = true;
    }
    // A data message about what the command line gave (`about`, UTF-8).
    void ShowMessageAbout(std::string_view text, std::string_view about) {
        out_.Flush();
        std::cerr << tool::ReportLine(cp1251::ToUtf8(text), about);
        dataMessages = true;
    }
    bool dataMessages = false;
    bool outputIsData = false;  // standard output carries a statement file: the success line goes to stderr

private:
    Output& out_;
};

// Room for one line as most rows need it; the buffers grow for the rare longer ones.
constexpr std::size_t kLineRoom = 96;

// The statement file to read: a path, or standard input for "-". Opened for
// reading alone: show and process write nothing to it, so a read-only share
// or someone else's readable file will do.
std::unique_ptr<StatementReader> OpenStatement(const std::string& path) {
    if (path == "-") return std::make_unique<StatementReader>(STDIN_FILENO);
    return std::make_unique<StatementReader>(path, StatementReader::Access::kReadOnly);
}

// show: each loaded row printed as it comes; nothing is kept.
void Show(const std::string& path, const StatementTable::Row& header, tool::Format& format) {
    const auto reader = OpenStatement(path);
    format.Header(tool::Table::kStatement, header);
    RecordSource records(*reader);
    struct ChunkState {
        RecordSource::Chunk records;
        Text lines;
    };
    const RunOutcome outcome = RunInOrder<ChunkState>({
        .fetch = [&](std::size_t first, std::size_t most) { return records.Fetch(first, most); },
        .start =
            [&](ChunkState& state, std::size_t begin, std::size_t end) {
                records.Start(state.records, begin, end);
                state.lines.Clear();
                state.lines.Reserve((end - begin) * kLineRoom);
            },
        .row =
            [&](ChunkState& state, std::size_t i) {
                RowTexts texts;
                TextsOfRecord(records.Record(state.records, i), texts);
                format.Row(texts.cells, state.lines);
            },
        .deliver = [&](ChunkState& state, std::size_t, std::size_t) { format.Lines(state.lines.View()); },
    });
    if (outcome.error) std::rethrow_exception(outcome.error);
    format.Finish();
}

// Which of process's tables to print.
struct Tables {
    bool statement = true;
    bool selection = true;
};

// process's base amount and threshold, from --base and --threshold (UTF-8);
// nothing when one is no real text, and `bad` then names that option and
// its text as given: --base "abc".
std::optional<Rates> RatesOfOptions(const std::string& base, const std::string& threshold, std::string& bad) {
    const std::string baseText = cp1251::FromUtf8(base);
    try {
        return RatesOf(baseText, cp1251::FromUtf8(threshold));
    } catch (const StatementError&) {
    }
    bool baseIsBad = false;
    try {
        RatesOf(baseText, baseText);
    } catch (const StatementError&) {
        baseIsBad = true;
    }
    bad = baseIsBad ? "--base \"" + base + "\"" : "--threshold \"" + threshold + "\"";
    return std::nullopt;
}

// process: the open command's load and processing (statement/Processing.h),
// each row printed as soon as it is processed; only the selected rows' lines
// are kept for the end. A failing row's message comes once the file is read;
// a failing load ends the command.
void Process(const std::string& path, const std::string& base, const std::string& threshold,
             const StatementTable::Row& header, Tables tables, tool::Format& format, ToolSink& sink) {
    const auto reader = OpenStatement(path);
    if (tables.statement) format.Header(tool::Table::kStatement, header);
    std::string badOption;
    const std::optional<Rates> rates = RatesOfOptions(base, threshold, badOption);
    // The selection's lines, in row order, in blocks that outlive the run.
    std::vector<std::string_view> selection;
    KeptStore store;
    std::deque<KeptLines> kept;
    std::mutex keptMutex;
    RecordSource records(*reader);
    struct ChunkState {
        RecordSource::Chunk records;
        Text lines;
        KeptLines* picked = nullptr;
    };
    const ProcessingOutcome outcome = ProcessRows<ChunkState>(
        {
            .fetch = [&](std::size_t first, std::size_t most) { return records.Fetch(first, most); },
            .start =
                [&](ChunkState& state, std::size_t begin, std::size_t end) {
                    records.Start(state.records, begin, end);
                    if (state.picked == nullptr) {
                        std::lock_guard lock(keptMutex);
                        state.picked = &kept.emplace_back(store);
                    }
                    state.lines.Clear();
                    state.lines.Reserve((end - begin) * kLineRoom);
                },
            .discard =
                [&](ChunkState& state, std::size_t, std::size_t) {
                    state.lines.Clear();
                    state.picked->Drop();
                },
            .deliver =
                [&](ChunkState& state, std::size_t, std::size_t) {
                    state.picked->Keep(selection);
                    if (tables.statement) format.Lines(state.lines.View());
                },
        },
        rates,
        [&](ChunkState& state, std::size_t i, RowTexts& texts) {
            TextsOfRecord(records.Record(state.records, i), texts, AmountText::kLeaveOut);
        },
        [&](ChunkState& state, std::size_t, const ProcessedRow& done) {
            const std::size_t at = state.lines.Size();
            format.Row(done.cells, state.lines);
            if (done.amount.selected && tables.selection) state.picked->Append(state.lines.View().substr(at));
        },
        // As loaded: the failing row, the rows after it, or all of them.
        [&](ChunkState& state, std::size_t i) {
            if (!tables.statement) return;  // not processed, so not selected: nothing of it prints
            RowTexts texts;
            TextsOfRecord(records.Record(state.records, i), texts);
            format.Row(texts.cells, state.lines);
        });
    if (!rates) sink.ShowMessageAbout(kBadDataMessage, badOption);
    if (outcome.failedRow != ProcessingOutcome::kNone)
        sink.ShowRowMessage(kBadDataMessage, static_cast<std::int64_t>(outcome.failedRow) + 1);
    if (tables.selection) {
        format.Header(tool::Table::kSelection, header);
        if (outcome.selected == 0) format.EmptySelection();
        for (const std::string_view lines : selection) format.Lines(lines);
        format.Footer(rates && outcome.failedRow == ProcessingOutcome::kNone
                          ? std::optional<std::uint64_t>(outcome.selected)
                          : std::nullopt);
    }
    format.Finish();
}

// import: the table's rows made records and written all or nothing
// (tool/Import.h). `involved` follows the file the work is at: the table
// while it is read, the target while it is written.
void Import(const tool::Options& options, const StatementTable::Row& header, ToolSink& sink,
            std::string_view& involved) {
    tool::ImportRequest request;
    request.table = options.words[1];
    request.target = options.words[2];
    const tool::ImportFormat format =
        tool::ImportFormatOf(options.words[1], options.format, options.delimiter.value_or(0));
    request.format = format.format;
    request.style = format.style;
    request.style.cp1251 = options.cp1251;
    request.sheet = options.sheet.value_or("");
    request.noHeader = options.noHeader;
    request.headerLine = options.headerLine;
    request.separatorGiven = options.separator.has_value();
    request.skipBadRows = options.skipBadRows;
    request.header = header;
    if (tool::ImportTable(request, sink, involved)) sink.dataMessages = true;
}

// show's and process's tables, in the format asked for, to standard output
// or to the --output file, which is in place only once all is written.
void PrintTables(const tool::Options& options, const StatementTable::Row& header, Output& out, ToolSink& sink) {
    const std::string& command = options.words[0];
    const std::string format = options.format.empty() ? "tsv" : options.format;
    const bool toFile = !options.output.empty() && options.output != "-";
    const std::optional<tool::FileId> reading = tool::RegularFileId(options.words[1]);
    std::optional<tool::OutputFile> file;
    if (toFile)
        file.emplace(options.output, reading);
    else
        tool::RefuseStandardOutputInto(reading, "the statement");
    if (toFile) out.Redirect(file->Descriptor(), options.output);
    const bool bothTables = options.table.empty();
    std::unique_ptr<tool::Format> made;
    if (format == "csv") {
        made =
            tool::MakeCsv(out, {.delimiter = options.delimiter.value_or(tool::DefaultCsvDelimiter(DecimalSeparator())),
                                .safeText = options.safeText,
                                .footer = bothTables});
    } else if (format == "xlsx") {
        std::vector<tool::Table> sheets;
        if (command == "show" || options.table != "selection") sheets.push_back(tool::Table::kStatement);
        if (command == "process" && options.table != "statement") sheets.push_back(tool::Table::kSelection);
        made = tool::MakeXlsx(toFile ? file->Descriptor() : STDOUT_FILENO, toFile ? options.output : std::string(),
                              sheets, out);
    } else {
        made = tool::MakeTsv(out, bothTables);
    }
    if (command == "show") {
        Show(options.words[1], header, *made);
    } else {
        const Tables tables{.statement = options.table != "selection", .selection = options.table != "statement"};
        Process(options.words[1], options.base, options.threshold, header, tables, *made, sink);
    }
    out.Flush();
    if (file) {
        file->Commit();
        out.Redirect(STDOUT_FILENO, {});
    }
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
    const std::string& command = words[0];
    const std::string& output = line.options.output;
    if (line.options.format == "xlsx" && (output.empty() || output == "-") && ::isatty(STDOUT_FILENO)) {
        std::cerr << tool::ReportLine("xlsx needs --output FILE or a standard output that is not a terminal");
        return kExitUsage;
    }

    SetDecimalSeparator(separator ? *separator : LocaleDecimalSeparator());

    Output out(STDOUT_FILENO);
    ToolSink sink(out);
    const StatementTable::Row header = HeaderTexts();
    std::string_view involved = words[1];  // the file an error concerns
    try {
        if (command == "show" || command == "process") {
            PrintTables(line.options, header, out, sink);
        } else {
            sink.outputIsData = words[2] == "-";
            Import(line.options, header, sink, involved);
        }
        out.Flush();
    } catch (const sheet::TableError& e) {
        out.Drop();
        std::cerr << tool::ReportLine(e.what());
        return kExitError;
    } catch (const std::exception& e) {
        // What a failed command had not written yet stays unwritten.
        out.Drop();
        if (const auto* failed = dynamic_cast<const OutputError*>(&e)) involved = failed->file;
        if (const auto* refused = dynamic_cast<const tool::OutputRefused*>(&e)) involved = refused->file;
        if (dynamic_cast<const tool::SheetFullError*>(&e) != nullptr) involved = output;
        std::cerr << tool::ReportLine(cp1251::ToUtf8(ErrorBoxText(e.what())), involved);
        return kExitError;
    }
    return sink.dataMessages ? kExitMessages : 0;
}

}  // namespace

// A signal that ends the run: the temporary of a file being written goes
// with it (a nameless one needs nothing), then the signal ends the process
// as it would have.
extern "C" void EndBySignal(int signal) {
    statement::RemovePendingTemporaries();
    ::raise(signal);  // the handler is reset to the default; delivered on return
}

int main(int argc, char** argv) {
    if (!OpenStandardDescriptors()) return kExitError;
    std::signal(SIGXFSZ, SIG_IGN);  // past the file-size limit a write fails with EFBIG: "Disk full."
    struct sigaction ending {};
    ending.sa_handler = EndBySignal;
    ending.sa_flags = SA_RESETHAND;
    sigemptyset(&ending.sa_mask);
    for (const int signal : statement::kEndingSignals) {
        // A signal the caller ignores (nohup's SIGHUP, a background job's
        // SIGINT) stays ignored.
        struct sigaction was {};
        if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) ::sigaction(signal, &ending, nullptr);
    }
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << tool::ReportLine(e.what());
        return kExitError;
    }
}
