#include "platform/standardOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Standard output captured into a file for the test (gtest's own capture works on the descriptor
// too, so what the silencer drops never reaches it).
TEST(SilencedStandardOutput, dropsWhatIsPrintedUntilRestored) {
    testing::internal::CaptureStdout();
    std::printf("before\n");
    std::cout << "still before" << std::endl;
    {
        platform::SilencedStandardOutput silenced;
        std::printf("from a library\n");
        std::cout << "from the program" << std::flush;
        silenced.restore();
        std::printf("after\n");
        silenced.restore();  // a second restore changes nothing
    }
    {
        platform::SilencedStandardOutput silenced;
        std::printf("dropped, restored by the destructor\n");
    }
    std::printf("end\n");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\nstill before\nafter\nend\n");
}

}  // namespace
