// The least answers of the process kind.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "services/process_kind.h"

namespace {

TEST(ProcessKind, ConsoleAlwaysAndCgiByTheEnvironment) {
    EXPECT_TRUE(VRQ_IsConsole());
    const char* saved = std::getenv("REQUEST_METHOD");
    // Copied, because changing the environment below may invalidate the pointer from getenv.
    const std::string keep = saved ? saved : "";
    struct Case {
        const char* value;
        bool cgi;
    };
    // An empty REQUEST_METHOD counts as unset.
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"GET", true}}) {
        if (c.value) {
            setenv("REQUEST_METHOD", c.value, 1);
        } else {
            unsetenv("REQUEST_METHOD");
        }
        EXPECT_EQ(VRQ_IsCGI(), c.cgi) << (c.value ? c.value : "(unset)");
    }
    // A variable that was unset before is removed again, not left empty, so later tests see the
    // same environment.
    if (saved) {
        setenv("REQUEST_METHOD", keep.c_str(), 1);
    } else {
        unsetenv("REQUEST_METHOD");
    }
}

}  // namespace
