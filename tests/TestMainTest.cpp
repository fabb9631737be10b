// The GoogleTest main's verdicts, on cases of its own run again in a child:
// a skip shows as ctest's skip (77) with its reason, a failure beside a skip
// stays a failure, and under STATEMENT_REQUIRE_ALL=1 a missing provided tool
// fails while a machine's own lack still skips.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/Skip.h"
#include "tests/Support.h"

namespace {

using statement::support::Result;
using statement::support::RunCapturing;
using statement::support::ScratchFolder;

// The cases the child runs; disabled, so that this run leaves them out.
TEST(Probe, DISABLED_Passes) {}
TEST(Probe, DISABLED_Fails) {
    ADD_FAILURE() << "as asked";
}
TEST(Probe, DISABLED_MachineSkip) {
    GTEST_SKIP() << "not root";
}
TEST(Probe, DISABLED_SkipInATrace) {
    SCOPED_TRACE("case 3");
    GTEST_SKIP() << "no FUSE";
}
TEST(Probe, DISABLED_ProvidedSkip) {
    SKIP_UNLESS_TOOL("statement-no-such-program", "no-such-package") << "nothing untested";
}

Result RunProbes(const std::string& filter, const std::string& env = "") {
    const auto dir = ScratchFolder("statement-test-main");
    Result r = RunCapturing("env -u STATEMENT_REQUIRE_ALL " + env + " /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_also_run_disabled_tests --gtest_filter='" + filter + "'",
                            dir / "out", dir / "err");
    std::filesystem::remove_all(dir);
    return r;
}

TEST(TestMain, SkipsShowAsSkipsAndFailuresStayFailures) {
    const struct {
        const char* filter;
        const char* env;
        int status;
        const char* line;  // in the output; empty: no "skipped:" line at all
    } cases[] = {
        {"Probe.DISABLED_Passes", "", 0, ""},
        {"Probe.DISABLED_Passes:Probe.DISABLED_MachineSkip", "", 77, "skipped: Probe.DISABLED_MachineSkip: not root\n"},
        {"Probe.DISABLED_ProvidedSkip", "", 77,
         "skipped: Probe.DISABLED_ProvidedSkip: no statement-no-such-program (Debian's no-such-package, "
         "scripts/install-deps); nothing untested\n"},
        {"Probe.DISABLED_SkipInATrace", "", 77, "skipped: Probe.DISABLED_SkipInATrace: no FUSE\n"},
        {"Probe.DISABLED_MachineSkip:Probe.DISABLED_Fails", "", 1, ""},
        {"Probe.DISABLED_MachineSkip", "STATEMENT_REQUIRE_ALL=1", 77,
         "skipped: Probe.DISABLED_MachineSkip: not root\n"},
        {"Probe.DISABLED_ProvidedSkip", "STATEMENT_REQUIRE_ALL=1", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.env);
        const Result r = RunProbes(c.filter, c.env);
        EXPECT_EQ(r.status, c.status) << r.out;
        if (*c.line != '\0') {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("skipped: "), std::string::npos) << r.out;
        }
    }
    // The failure names what is missing and why it counts.
    const Result r = RunProbes("Probe.DISABLED_ProvidedSkip", "STATEMENT_REQUIRE_ALL=1");
    EXPECT_NE(r.out.find("no statement-no-such-program (Debian's no-such-package, scripts/install-deps), which "
                         "STATEMENT_REQUIRE_ALL=1 requires\nnothing untested\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
