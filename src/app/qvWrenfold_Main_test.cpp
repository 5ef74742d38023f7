/*
 * Checks that runCatchingExceptions passes a normal result through unchanged. It also checks that
 * a thrown std::exception, std::string or other value maps to exit code 1, 2 or 3, with its single
 * line on standard error.
 */
#include "app/qvWrenfold_Main.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

TEST(runCatchingExceptions, turnsWhatEscapesIntoExitCodeAndOneLine) {
    const struct {
        const char* name;
        std::function<int()> work;
        int code;
        const char* err;
    } cases[] = {
        {"result passes through", [] { return -1; }, -1, ""},
        {"std::exception", []() -> int { throw std::runtime_error("bad request"); }, 1, "bad request\n"},
        {"std::string", []() -> int { throw std::string("thrown text"); }, 2, "thrown text\n"},
        {"anything else", []() -> int { throw 42; }, 3, "Un unknown exception happened\n"},
    };
    for (const auto& c : cases) {
        // Tags any failing expectation with the case's name.
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(runCatchingExceptions(c.work), c.code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    }
}
