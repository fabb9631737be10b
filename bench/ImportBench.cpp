// Micro-benchmarks of import's work on a text table: the lines and fields
// of a TSV table as show writes one, and the cells of a row made a record's
// values, as import does on the pool. The rows are those of a generated
// statement: Cyrillic surnames with initials, grades 1..18, one-decimal
// coefficients, accrued 0.
//   build/import_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sheet/DelimitedText.h"
#include "sheet/SheetNumber.h"
#include "statement/Cp1251.h"
#include "statement/InOrder.h"
#include "statement/NumberText.h"

namespace {

constexpr std::size_t kRows = 4096;

// The lines of a table, without the header.
std::vector<std::string> Lines() {
    const char* surnames[] = {"Ким", "Иванов", "Зайцева", "Кузнецов", "Верещагина", "Бестужев-Рюмин", "Семёнов"};
    std::mt19937 random(1);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kRows; ++i) {
        const unsigned tenths = random() % 26 + 5;
        lines.push_back(std::to_string(i + 1) + "\t" + surnames[random() % 7] + " А.Б.\t" +
                        std::to_string(random() % 18 + 1) + "\t" + std::to_string(tenths / 10) + "." +
                        std::to_string(tenths % 10) + "\t0");
    }
    return lines;
}

// A table of eight windows read through, as import's fetch reads it on
// the calling thread: its lines found, blank ones left out.
void BM_TableLines(benchmark::State& state) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/import-bench-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    ::close(fd);
    const std::size_t copies = 8 * statement::kRowsPerWindow / kRows;
    std::size_t bytes = 0;
    {
        std::ofstream file(path, std::ios::binary);
        file << "№\tФИО\tРазряд\tКоэф. ставки\tНачислено\n";
        const std::vector<std::string> lines = Lines();
        for (std::size_t copy = 0; copy < copies; ++copy)
            for (const std::string& line : lines) {
                file << line << '\n';
                bytes += line.size() + 1;
            }
    }
    for (auto _ : state) {
        sheet::TableLines table(path, {});
        for (std::size_t first = 0;;) {
            const std::size_t count = table.Fill(first, statement::kRowsPerWindow);
            if (count == 0) break;
            benchmark::DoNotOptimize(table.Line(first));
            first += count;
        }
    }
    ::unlink(path.c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * copies * kRows));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TableLines)->Unit(benchmark::kMillisecond);

// The lines split into their fields, as each row's conversion starts.
void BM_SplitFields(benchmark::State& state) {
    const std::vector<std::string> lines = Lines();
    std::vector<std::string_view> fields;
    std::string room;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            sheet::SplitFields(line, '\t', true, room, fields, true);
            benchmark::DoNotOptimize(fields.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_SplitFields);

// The cells of a row made values as import makes them: the name in
// Windows-1251, the numbers by the spreadsheet rules, each number column
// looked at for what settles its decimal separator. Arg 1: the full rules
// alone, without the quick reading of plain digits.
void BM_ImportCells(benchmark::State& state) {
    const bool full = state.range(0) != 0;
    statement::SetDecimalSeparator('.');
    const std::vector<std::string> lines = Lines();
    std::vector<std::vector<std::string_view>> rows(lines.size());
    std::string room;
    for (std::size_t i = 0; i < lines.size(); ++i) sheet::SplitFields(lines[i], '\t', true, room, rows[i]);
    using sheet::LoneGroup;
    const auto integer = [full](std::string_view text, std::int32_t& value) {
        return full ? sheet::detail::SheetIntegerFull(text, '.', value, LoneGroup::kAsk)
                    : sheet::SheetInteger(text, '.', value);
    };
    const auto real = [full](std::string_view text, double& value) {
        return full ? sheet::detail::SheetRealFull(text, '.', value, LoneGroup::kAsk)
                    : sheet::SheetReal(text, '.', value);
    };
    const auto settles = [full](std::string_view text) {
        return full ? sheet::detail::SettlesDecimalFull(text, '.') : sheet::SettlesDecimal(text, '.');
    };
    char name[256];
    for (auto _ : state) {
        for (const auto& cells : rows) {
            std::int32_t number = 0, grade = 0;
            double coefficient = 0, accrued = 0;
            benchmark::DoNotOptimize(statement::cp1251::FromUtf8(cells[1], name));
            benchmark::DoNotOptimize(settles(cells[0]));
            benchmark::DoNotOptimize(integer(cells[0], number));
            benchmark::DoNotOptimize(settles(cells[2]));
            benchmark::DoNotOptimize(integer(cells[2], grade));
            benchmark::DoNotOptimize(real(cells[3], coefficient));
            benchmark::DoNotOptimize(settles(cells[4]));
            benchmark::DoNotOptimize(real(cells[4], accrued));
            benchmark::DoNotOptimize(number + grade + coefficient + accrued);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ImportCells)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
