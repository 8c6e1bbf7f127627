/*
 * Checks that PythonVersionMatches accepts a runtime's version text only when it begins with the
 * compiled version and no further digit follows.
 */
#include "module/python_version.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
    const char* runtime;
    bool matches;
};

TEST(PythonVersionMatches, DigitAfterTheCompiledVersionIsAnotherVersion) {
    // Against "3.14", "3.14t" matches because a letter follows, while "3.140.0" fails on the extra
    // 0.
    const VersionCase cases[] = {
        {"3.14.0 (main, Oct  7 2025, 00:00:00) [GCC 16.2.0]", true},
        {"3.14.2", true},
        {"3.14", true},
        {"3.14t", true},
        {"3.14.0rc1+", true},
        {"3.140.0", false},
        {"3.141", false},
        {"3.15.0", false},
        {"3.13.1", false},
        {"3.1.4", false},
        {"3.1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pyvrq::PythonVersionMatches(c.runtime, "3.14"), c.matches) << c.runtime;
}

}  // namespace
