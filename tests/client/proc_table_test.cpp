/*
 * Checks a table that finds Python functions by exact, case-sensitive name, and the separate slot
 * that holds the echo receiver.
 */
#include "client/server_requests/proc_table.h"

#include <gtest/gtest.h>

#include "python_fixture.h"

namespace {

TEST(ProcTable, LaterRegistrationReplacesAndReleasesTheEarlier) {
    py::function first = Eval("lambda: 1");
    py::function second = Eval("lambda: 2");
    // Later counts are compared with this one, so the table must hold exactly one reference and
    // release it on replacement.
    const auto before = first.ref_count();
    register_proc("table_test", first);
    EXPECT_EQ(first.ref_count(), before + 1);
    register_proc("table_test", second);
    EXPECT_EQ(first.ref_count(), before);
    EXPECT_TRUE(find_registered_proc("table_test").is(second));
    EXPECT_FALSE(find_registered_proc("TABLE_TEST"));
    EXPECT_FALSE(find_registered_proc("never registered"));
}

TEST(ProcTable, OnlyExactEchoSetsTheEchoReceiver) {
    py::function echo = Eval("lambda text: None");
    py::function capitalised = Eval("lambda: None");
    register_proc("Echo", capitalised);
    EXPECT_TRUE(find_registered_proc("Echo").is(capitalised));
    EXPECT_FALSE(registered_echo_function().is(capitalised));
    register_proc("echo", echo);
    EXPECT_TRUE(registered_echo_function().is(echo));
    // Registering under the exact name fills the echo slot alone, so the table lookup finds
    // nothing.
    EXPECT_FALSE(find_registered_proc("echo"));
}

}  // namespace
