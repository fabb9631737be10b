// Micro-benchmarks of the tool's row formats: one row of a statement made a
// TSV or CSV line, as show and process make every row on the pool. The rows
// are those of a generated statement: Cyrillic surnames with initials,
// grades 1..18, one-decimal coefficients.
//   build/format_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "statement/Cp1251.h"
#include "statement/NumberText.h"
#include "statement/Rows.h"
#include "tool/Format.h"
#include "tool/Output.h"

using namespace statement;

namespace {

constexpr std::size_t kRows = 4096;

// The rows' texts, as the tool makes them from records.
std::vector<RowTexts> Rows() {
    const char* surnames[] = {"Ким", "Иванов", "Зайцева", "Кузнецов", "Верещагина", "Бестужев-Рюмин", "Семёнов"};
    std::mt19937 random(1);
    std::vector<RowTexts> rows(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        TStatementRecord record;
        record.Number = static_cast<std::int32_t>(i + 1);
        const std::string name = cp1251::FromUtf8(std::string(surnames[random() % 7]) + " А.Б.");
        record.NameLength = static_cast<std::uint8_t>(name.size());
        name.copy(record.Name, name.size());
        record.Grade = static_cast<std::int32_t>(random() % 18 + 1);
        record.Coefficient = static_cast<double>(random() % 26 + 5) / 10;
        record.Accrued = record.Grade * 72000.0 * record.Coefficient;
        TextsOfRecord(record, rows[i]);
    }
    return rows;
}

void RowsOf(benchmark::State& state, const std::function<std::unique_ptr<tool::Format>(tool::Output&)>& make) {
    SetDecimalSeparator(',');
    const std::vector<RowTexts> rows = Rows();
    const int null = ::open("/dev/null", O_WRONLY);
    tool::Output out(null);
    const auto format = make(out);
    tool::Text lines;
    lines.Reserve(kRows * 128);
    for (auto _ : state) {
        lines.Clear();
        for (const RowTexts& row : rows) format->Row(row.cells, lines);
        benchmark::DoNotOptimize(lines.View().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.Size()));
    ::close(null);
}

void BM_TsvRows(benchmark::State& state) {
    RowsOf(state, [](tool::Output& out) { return tool::MakeTsv(out); });
}
BENCHMARK(BM_TsvRows);

void BM_CsvRows(benchmark::State& state) {
    RowsOf(state, [](tool::Output& out) { return tool::MakeCsv(out, {.delimiter = ';'}); });
}
BENCHMARK(BM_CsvRows);

}  // namespace

BENCHMARK_MAIN();
