// The main of every GoogleTest binary: GoogleTest's own run, then the skips
// told. A skipped case counts as passed in GoogleTest's exit status, which
// would let a machine without LibreOffice, FUSE or root pass tests it never
// ran. So a run in which nothing failed but some cases skipped prints one
// line per skipped case with its reason and exits 77, which ctest reports as
// a skip (SKIP_RETURN_CODE); a failure stays a failure whatever skipped.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr int kExitSkipped = 77;

// The reasons a skipped case gave, on one line, without the scoped traces
// GoogleTest adds below them.
std::string ReasonOf(const ::testing::TestResult& result) {
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (!part.skipped()) continue;
        std::string_view message = part.message();
        message = message.substr(0, message.find("\nGoogle Test trace:"));
        for (const char c : message) {
            if (c != '\n')
                reason += c;
            else if (!reason.empty())
                reason += "; ";
        }
    }
    return reason.empty() ? "no reason given" : reason;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0) return 1;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    int skipped = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(t);
            if (!test.should_run() || !test.result()->Skipped()) continue;
            std::printf("skipped: %s.%s: %s\n", suite.name(), test.name(), ReasonOf(*test.result()).c_str());
            ++skipped;
        }
    }
    std::fflush(stdout);
    return skipped > 0 ? kExitSkipped : 0;
}
