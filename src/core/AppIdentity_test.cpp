/*
 * Checks the identity's unset defaults and the values setAppIdentity puts in them.
 */
#include "core/AppIdentity.h"

#include <gtest/gtest.h>

TEST(AppIdentity, startsUnsetAndSetAppIdentityFillsTheProgramValues) {
    AppIdentity& identity = getAppIdentity();
    // Resets the shared identity, which other tests may have filled, so the defaults can be
    // checked.
    identity = AppIdentity{};
    EXPECT_EQ(identity.version.toString(), "0.0.0");
    EXPECT_EQ(identity.version.beta, 0);
    EXPECT_EQ(identity.buildNumber, -1);
    EXPECT_TRUE(identity.productName.empty());
    EXPECT_EQ(identity.retainedLogs, 1);

    setAppIdentity();
    // The version and build number come from the build's settings, here 3.2.5 and 432.
    EXPECT_EQ(identity.version.toString(), "3.2.5");
    EXPECT_EQ(identity.buildNumber, 432);
    EXPECT_EQ(identity.productName, "Wrenfold");
    EXPECT_EQ(identity.appDataFolderName, "Wrenfold");
    EXPECT_EQ(identity.optionsFileName, "Wrenfold_options.ini");
    EXPECT_TRUE(identity.logFolderName.empty());
    EXPECT_TRUE(identity.listDrivesInLogHeader);
    EXPECT_EQ(identity.retainedLogs, 1);
}
