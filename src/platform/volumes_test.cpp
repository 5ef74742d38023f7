/*
 * Checks the mountinfo parser against hand-written lines and checks listVolumes through a
 * FakeSystemProbe that serves the mount table as a file.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include "platform/fakeSystemProbe_testkit.h"

namespace platform {
namespace {

TEST(MountInfo, ParsesFieldsAroundOptionalTags) {
    // The optional tags "master:1 shared:2" sit between the options and the "-". "\040" decodes to
    // a space and "\134" to a backslash, in both the mount point and the source.
    const std::vector<MountEntry> entries = parseMountInfo(
        "36 35 98:0 /mnt1 /mnt/parent\\040dir/a\\134b rw,noatime master:1 shared:2 - ext3 "
        "/dev/root\\040x rw,errors=continue\n"
        "37 35 0:50 / /mnt/nas rw - nfs4 server:/export rw\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[0].mountPoint, "/mnt/parent dir/a\\b");
    EXPECT_EQ(entries[0].fileSystem, "ext3");
    EXPECT_EQ(entries[0].source, "/dev/root x");
    EXPECT_EQ(entries[1].mountPoint, "/mnt/nas");
    EXPECT_EQ(entries[1].fileSystem, "nfs4");
    EXPECT_EQ(entries[1].source, "server:/export");
}

TEST(MountInfo, SkipsMalformedLines) {
    // Each line fails one of the parser's checks: field count, separator position, a device number
    // without a colon, or a major number that is not decimal.
    const char* const lines[] = {
        "",
        "36 35 98:0 /mnt1 /mnt rw - ext3",            // no source
        "36 35 98:0 /mnt1 /mnt rw ext3 /dev/sda rw",  // no separator
        "36 35 98 /mnt1 /mnt rw - ext3 /dev/sda rw",  // device number without minor
        "36 35 x:0 /mnt1 /mnt rw - ext3 /dev/sda rw",
        "36 35 8:0 - /mnt rw ext3 /dev/sda rw",  // separator too early
    };
    for (const char* line : lines)
        EXPECT_TRUE(parseMountInfo(line).empty()) << line;
}

// The overlay root is kept only because "/" is always a drive. Its kind is Unknown because its
// source does not start with "/dev/". The proc mount is left out as a pseudo file system.
TEST(MountInfo, UnknownRootFileSystemIsStillADrive) {
    FakeSystemProbe probe;
    probe.files["/proc/self/mountinfo"] =
        "1 0 0:40 / / rw - overlay overlay rw\n"
        "2 1 0:41 / /proc rw - proc proc rw\n";
    const std::vector<Volume> volumes = listVolumes(probe);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].root, "/");
    EXPECT_EQ(volumes[0].fileSystem, "overlay");
    EXPECT_EQ(volumes[0].kind, DriveKind::Unknown);
}

}  // namespace
}  // namespace platform
