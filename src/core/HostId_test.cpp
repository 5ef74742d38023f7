/*
 * Checks each named id from 0 to 10 against its display name, and ids past the table, up to 255,
 * against their decimal text.
 */
#include "core/HostId.h"

#include <gtest/gtest.h>

TEST(HostId, getNameGivesTableNamesAndNumbersBeyondIt) {
    const struct {
        int id;
        const char* name;
    } cases[] = {
        {0, "Unknown"},
        {1, "Premiere Pro"},
        {2, "Premiere Elements"},
        {3, "After Effects"},
        {4, "Adobe Media Encoder"},
        {5, "Cotton Wood"},
        {6, "Prelude"},
        {7, "Speed Grade"},
        {8, "Audition"},
        {9, "Character Animator"},
        {10, "Desktop"},
        {11, "11"},
        {99, "99"},
        {255, "255"},
    };
    for (const auto& c : cases) {
        // The id is cast down to a byte for the constructor and streamed into failure messages.
        EXPECT_EQ(HostId(static_cast<std::uint8_t>(c.id)).getName(), c.name) << "id " << c.id;
    }
}
