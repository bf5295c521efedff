// The debugger output line goes to standard error, one line per call.
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

namespace zarn::platform {
namespace {

TEST(DebugOutputTest, WritesEachCallAsOneLine) {
    testing::internal::CaptureStderr();
    DebugOutput("Time = 1.500 ms\n");
    DebugOutput("no newline of its own");
    DebugOutput("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Time = 1.500 ms\nno newline of its own\n\n");
}

}  // namespace
}  // namespace zarn::platform
