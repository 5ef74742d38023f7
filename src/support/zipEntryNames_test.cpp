/*
 * Checks joinZipName against a table of prefix, name and expected entry. For example,
 * "/abs//Logs/" with an empty name gives "abs/Logs", with no leading or trailing slash.
 */
#include "support/zipEntryNames.h"

#include <gtest/gtest.h>

TEST(joinZipName, slashOnlyNoDotLevelsBackslashAsUnderscore) {
    const struct {
        const char* prefix;
        const char* name;
        const char* expected;
    } cases[] = {
        {"", "Wrenfold_options.ini", "Wrenfold_options.ini"},
        {"Cache", "a\\b.txt", "Cache/a_b.txt"},
        {"Premiere Pro/CEP", "CEP12-PPRO.log", "Premiere Pro/CEP/CEP12-PPRO.log"},
        {"Queue/", "A/x_main.json", "Queue/A/x_main.json"},
        {"Logs/./..", "../é.log", "Logs/é.log"},
        {"/abs//Logs/", "", "abs/Logs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinZipName(c.prefix, c.name), c.expected) << c.name;
}
