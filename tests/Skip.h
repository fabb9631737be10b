#pragma once
// Skips that say why, and that CI cannot pass by.
//
// A test that needs something the machine lacks skips with one line saying
// what. Two kinds differ: what scripts/install-deps provides (LibreOffice
// Calc, ssconvert, openpyxl, the FUSE tools, localedef) and what depends on
// the machine (root, a mount namespace, /dev/fuse, device nodes, a sparse
// file system). The first kind skips through SKIP_UNLESS_PROVIDED or
// SKIP_UNLESS_TOOL, which under STATEMENT_REQUIRE_ALL=1 (set by .ci/run)
// fail instead, naming what is missing; the second skips with GTEST_SKIP
// alone, everywhere. Either may be followed by << and what goes untested.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace statement::support {

// Whether STATEMENT_REQUIRE_ALL=1: every provided tool must be there.
inline bool RequireAll() {
    const char* value = std::getenv("STATEMENT_REQUIRE_ALL");
    return value != nullptr && std::string_view(value) == "1";
}

// Whether `program` is a command on PATH.
inline bool HaveProgram(const std::string& program) {
    return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

// Whether Debian's Python imports `module`.
inline bool HavePythonModule(const std::string& module) {
    return std::system(("/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1").c_str()) == 0;
}

// The line a missing `what` from `package` skips or fails with.
inline std::string Missing(std::string_view what, std::string_view package) {
    std::string line = "no " + std::string(what) + " (Debian's " + std::string(package) + ", scripts/install-deps)";
    if (RequireAll()) line += ", which STATEMENT_REQUIRE_ALL=1 requires";
    return line;
}

inline ::testing::TestPartResult::Type MissingOutcome() {
    return RequireAll() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace statement::support

// GoogleTest's own GTEST_SKIP and FAIL, one or the other.
#define SKIP_UNLESS_PROVIDED(have, what, package)                                                              \
    switch (0)                                                                                                 \
    case 0:                                                                                                    \
    default:                                                                                                   \
        if (have) {                                                                                            \
        } else                                                                                                 \
            return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::statement::support::Missing(what, package).c_str(), \
                                     ::statement::support::MissingOutcome())

#define SKIP_UNLESS_TOOL(program, package) \
    SKIP_UNLESS_PROVIDED(::statement::support::HaveProgram(program), program, package)
