/*
 * Registers the embedded interpreter with GoogleTest, which then owns and deletes it.
 */
#include "python_fixture.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kPython =
    ::testing::AddGlobalTestEnvironment(new PythonEnvironment());

}  // namespace
