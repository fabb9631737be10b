// Micro-benchmarks of the core: the number texts, processing and loading of
// a million-row statement.
//   build/core_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "statement/NumberText.h"
#include "statement/Statement.h"
#include "tests/Lines.h"

using namespace statement;

namespace {

// Drops the messages, so that showing them adds nothing to the measured times.
struct NullSink : MessageSink {
    void ShowMessage(std::string_view) override {}
};

// Accrual-sized values, grade * 72000 * coefficient, from 36000 (grade 1, 0.5) to 3888000 (grade
// 18, 3.0). The fixed seed gives the same values in every run.
std::vector<double> Amounts() {
    std::mt19937_64 random(1);
    std::uniform_int_distribution<int> grade(1, 18), tenth(5, 30);
    // A power of two, so that the benchmarks can wrap their index with "& 4095"; a new size needs
    // a new mask.
    std::vector<double> values(4096);
    for (auto& v : values)
        v = static_cast<double>(static_cast<long double>(grade(random)) * 72000.0L * (tenth(random) / 10.0));
    return values;
}

void BM_RealToFixedText0(benchmark::State& state) {
    const auto values = Amounts();
    char out[32];
    std::size_t i = 0;
    // Writes into the caller's buffer, and DoNotOptimize keeps the otherwise unused result from
    // being optimised away.
    for (auto _ : state) benchmark::DoNotOptimize(RealToFixedText(values[i++ & 4095], 0, out));
}
BENCHMARK(BM_RealToFixedText0);

void BM_RealToFixedText1(benchmark::State& state) {
    std::vector<double> values;
    // Runs through 0.5, 0.6 ... 3.0, the 26 coefficients FillStatement also draws from.
    for (int i = 0; i < 4096; ++i) values.push_back(0.5 + (i % 26) / 10.0);
    char out[32];
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(RealToFixedText(values[i++ & 4095], 1, out));
}
BENCHMARK(BM_RealToFixedText1);

// Takes the same values and decimals as BM_RealToFixedText0, so the two times can be set side by
// side.
void BM_RealToFixedTextExact(benchmark::State& state) {
    const auto values = Amounts();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(detail::RealToFixedTextExact(values[i++ & 4095], 0));
}
BENCHMARK(BM_RealToFixedTextExact);

void BM_TextToReal(benchmark::State& state) {
    // Must match the commas in the texts below, which mix fractions, whole numbers, an exponent
    // and surrounding blanks.
    SetDecimalSeparator(',');
    const char* texts[] = {"1,5", "2,7", "0,8", "72000", "1000000", "3,0", "12,5e+1", " 1,25 "};
    std::size_t i = 0;
    // The mask 7 fits exactly eight texts; adding or removing one means changing it.
    for (auto _ : state) benchmark::DoNotOptimize(RoundToDouble(TextToReal(texts[i++ & 7])));
}
BENCHMARK(BM_TextToReal);

constexpr int kRows = 1000000;

// Writes the coefficients with the decimal separator in force, so callers set it before the fill
// and keep it for the processing that reads them.
void FillStatement(Statement& core) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> grade(1, 18), tenth(5, 30);
    StatementTable& table = core.StatementRows();
    // One row more than the records, which start at row 1.
    table.SetRowCount(kRows + 1);
    for (int r = 1; r <= kRows; ++r) {
        const std::string number = std::to_string(r), g = std::to_string(grade(random));
        const std::string c = RealToFixedText(tenth(random) / 10.0, 1);
        table.SetRow(
            r,
            support::Line{{kNumber, number}, {kName, "Ivanov I.I."}, {kGrade, g}, {kCoefficient, c}, {kAccrued, "0"}});
    }
}

// The fill happens before the loop and is not timed. Each iteration processes the same statement
// again, so only the first meets the rows as filled.
void BM_Process1M(benchmark::State& state) {
    SetDecimalSeparator(',');
    NullSink sink;
    Statement core(sink);
    core.FormCreate();
    FillStatement(core);
    for (auto _ : state) core.Process(kDefaultBaseText, kDefaultThresholdText);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Process1M)->Unit(benchmark::kMillisecond);

void BM_SaveAndLoad1M(benchmark::State& state) {
    SetDecimalSeparator(',');
    NullSink sink;
    Statement core(sink);
    core.FormCreate();
    FillStatement(core);
    core.Process(kDefaultBaseText, kDefaultThresholdText);
    // An array and not a pointer to a literal, because mkstemp writes the final name over the X's.
    char path[] = "/tmp/core_bench_XXXXXX";
    const int fd = mkstemp(path);
    // Only the name is needed, as SaveFile and LoadFile take a path.
    close(fd);
    core.SaveFile(path);
    // The save came before the loop, so loading alone is timed, into the same statement each time.
    for (auto _ : state) core.LoadFile(path);
    unlink(path);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SaveAndLoad1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
