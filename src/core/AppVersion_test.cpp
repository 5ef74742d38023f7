/*
 * Checks AppVersion's text for releases, betas, and the major-255 form.
 */
#include "core/AppVersion.h"

#include <gtest/gtest.h>

namespace {

TEST(AppVersionTest, ToString) {
    struct Case {
        AppVersion version;
        const char* expected;
    };
    // The 254 row, with 255 in the other fields, shows that only a major of 255 changes the text.
    const Case cases[] = {
        {AppVersion(3, 2, 5), "3.2.5"},
        {AppVersion(3, 2, 5, 1), "3.2.5.beta1"},
        {AppVersion(1, 0, 0, 2), "1.0.0.beta2"},
        {AppVersion(10, 200, 7), "10.200.7"},
        {AppVersion(255, 2, 5), "Unknown Version. Infos : 2.5"},
        {AppVersion(255, 7, 1, 3), "Unknown Version. Infos : 7.1.beta3"},
        {AppVersion(254, 255, 255, 255), "254.255.255.beta255"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.version.toString(), c.expected);
}

// The three-number constructor leaves beta at 0, which formats as a release.
TEST(AppVersionTest, ThreeNumberFormIsARelease) { EXPECT_EQ(AppVersion(3, 2, 5).beta, 0); }

}  // namespace
