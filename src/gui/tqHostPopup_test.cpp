#include "gui/tqHostPopup.h"

#include <gtest/gtest.h>

#include "core/WrenfoldDebugOptions.h"

namespace {

TEST(qvSettingsChoiceTest, theDebugBoxLowersOrSwitchesOffTheLevel) {
    const struct {
        int level;
        bool box;
        int expectedLevel;
        bool changed;
    } cases[] = {
        {0, true, 0, false}, {1, true, 1, false}, {2, true, 2, false}, {3, true, 2, true},  {4, true, 2, true},
        {5, true, 2, true},  {0, false, 5, true}, {2, false, 5, true}, {4, false, 5, true}, {5, false, 5, false},
    };
    for (const auto& c : cases) {
        WrenfoldDebugOptions options;
        options.logLevel = c.level;
        qvSettingsChoice choice;
        choice.writeDebugLogs = c.box;
        EXPECT_EQ(qvApplySettingsChoice(options, choice), c.changed) << c.level << " " << c.box;
        EXPECT_EQ(options.logLevel, c.expectedLevel) << c.level << " " << c.box;
    }
}

TEST(qvSettingsChoiceTest, optionsTakeTheBoxesThatExist) {
    WrenfoldDebugOptions options;
    options.logLevel = 2;
    options.disableAutoUpdate = true;
    qvSettingsChoice choice;
    choice.writeDebugLogs = true;
    choice.disableAutoUpdate = true;
    choice.bypassDiskSecurity = true;
    EXPECT_TRUE(qvApplySettingsChoice(options, choice));
    EXPECT_TRUE(options.disableAutoUpdate);
    EXPECT_TRUE(options.bypassDiskSecurity);
    EXPECT_FALSE(options.reduceMemoryUsage);
    EXPECT_FALSE(qvApplySettingsChoice(options, choice));
}

TEST(qvSettingsChoiceTest, theOptionsFileHoldsTheSectionAndItsFourKeys) {
    WrenfoldDebugOptions options;
    options.logLevel = 2;
    options.disableAutoUpdate = true;
    options.bypassDiskSecurity = true;
    EXPECT_EQ(qvOptionsIniText(options),
              "[General]\nlogging = INFO\ndisableAutoUpdate = true\nbypassDiskSecurity = true\nreduceMemoryUsage = "
              "false\n");
    options.logLevel = 5;
    EXPECT_NE(qvOptionsIniText(options).find("logging = DESACTIVATED\n"), std::string::npos);
}

}  // namespace
