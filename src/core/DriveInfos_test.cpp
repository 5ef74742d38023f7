/*
 * Checks the drive functions against a fake probe holding a synthetic mount table and per-path
 * volume stats, then once against the host. Each test builds its machine before calling the
 * functions, which take their probe from platform::systemProbe(). The fake cases cover the type
 * table, the space arithmetic, a failed space query, an unreadable mount table and folders that
 * lie below a mount point.
 */
#include "core/DriveInfos.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fakeSystemProbe_testkit.h"

namespace {

// A machine with the synthetic mount table; every listed drive has 1000 blocks of 4096 bytes.
struct FakeMachine : platform::FakeSystemProbe {
    FakeMachine() {
        files["/proc/self/mountinfo"] = platform::readSystemFixture("mountinfo.txt");
        // This is the only source marked removable, and the expected table has exactly one
        // Removable drive, the USB stick.
        removableSources.insert("/dev/sdb1");
        for (const char* point :
             {"/", "/boot/efi", "/media/user/USB STICK", "/media/cdrom", "/media/bluray", "/mnt/nas", "/mnt/share",
              "/mnt/ssh", "/mnt/ram", "/data", "/dev/shm", "/run/user/1000"}) {
            // Every mount point gets the same stats, so the space checks need no per-drive values;
            // a point left out here would have an empty type and zero counts.
            volumes[point] = platform::VolumeStats{4096, 1000, 600, 500};
        }
    }
};

TEST(DriveInfos, TypeTableOverSyntheticMountInfo) {
    FakeMachine machine;
    struct Expected {
        const char* path;
        const char* type;
        const char* fileSystem;
    };
    // Pseudo file systems (proc, sysfs, devtmpfs, devpts, cgroup2, autofs) are not drives; a
    // second mount on /data hides the first.
    const Expected expected[] = {
        {"/", "Fixed", "ext4"},
        {"/boot/efi", "Fixed", "vfat"},
        {"/data", "Fixed", "xfs"},
        {"/dev/shm", "RAMDISK", "tmpfs"},
        {"/media/bluray", "CDROM", "udf"},
        {"/media/cdrom", "CDROM", "iso9660"},
        {"/media/user/USB STICK", "Removable", "exfat"},
        {"/mnt/nas", "Network", "nfs4"},
        {"/mnt/ram", "RAMDISK", "ramfs"},
        {"/mnt/share", "Network", "cifs"},
        {"/mnt/ssh", "Network", "fuse.sshfs"},
        {"/run/user/1000", "RAMDISK", "tmpfs"},
    };
    // The expected rows are sorted by mount point, matching the order the listing gives.
    const std::vector<DriveInfos> drives = getAllDrivesInfos();
    // The sizes must match before the loop indexes both arrays by the same position.
    ASSERT_EQ(drives.size(), std::size(expected));
    for (size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(drives[i].path, expected[i].path);
        EXPECT_EQ(drives[i].type, expected[i].type);
        EXPECT_EQ(drives[i].fileSystem, expected[i].fileSystem);
    }
}

TEST(DriveInfos, SpaceIsTheVolumeFreeCountNotTheCallersShare) {
    FakeMachine machine;
    const std::vector<DriveInfos> drives = getAllDrivesInfos();
    ASSERT_FALSE(drives.empty());
    // The first drive is "/": 600 * 4096 = 2457600 free bytes; the 500 in the stats is not what
    // availableSpace reports.
    EXPECT_EQ(drives[0].availableSpace, 600u * 4096u);
    EXPECT_EQ(drives[0].totalSpace, 1000u * 4096u);
}

TEST(DriveInfos, FailedSpaceQueryLeavesTypeEmptyAndCountsZero) {
    FakeMachine machine;
    // With its stats gone only /mnt/nas fails fillSpace, yet its file system still comes from the
    // mount table.
    machine.volumes.erase("/mnt/nas");
    for (const DriveInfos& drive : getAllDrivesInfos()) {
        if (drive.path != "/mnt/nas") continue;
        EXPECT_EQ(drive.type, "");
        EXPECT_EQ(drive.fileSystem, "nfs4");
        EXPECT_EQ(drive.availableSpace, 0u);
        EXPECT_EQ(drive.totalSpace, 0u);
        // Returning after the one match is what keeps the FAIL below from firing.
        return;
    }
    FAIL() << "/mnt/nas is not listed";
}

TEST(DriveInfos, UnreadableMountTableGivesNoDrive) {
    // A bare fake has no mountinfo file, so the table cannot be read.
    platform::FakeSystemProbe machine;
    EXPECT_TRUE(getAllDrivesInfos().empty());
}

TEST(DriveInfos, FolderBelowAMountPointReportsItsVolume) {
    FakeMachine machine;
    // The stick is 8:17; /data/old lies on the xfs volume mounted over the ext4 one; /home/user
    // on the root volume.
    machine.devices["/media/user/USB STICK/clips"] = {8, 17};
    // Fragments of 512 bytes: 4 * 512 = 2048 free and 10 * 512 = 5120 total.
    machine.volumes["/media/user/USB STICK/clips"] = platform::VolumeStats{512, 10, 4, 2};
    machine.devices["/data/old"] = {8, 5};
    machine.volumes["/data/old"] = platform::VolumeStats{4096, 1000, 600, 500};
    machine.devices["/home/user"] = {254, 0};
    machine.volumes["/home/user"] = platform::VolumeStats{4096, 1000, 600, 500};

    const DriveInfos stick = getDriveInfos("/media/user/USB STICK/clips");
    EXPECT_EQ(stick.path, "/media/user/USB STICK/clips");
    EXPECT_EQ(stick.type, "Removable");
    EXPECT_EQ(stick.fileSystem, "exfat");
    EXPECT_EQ(stick.availableSpace, 4u * 512u);
    EXPECT_EQ(stick.totalSpace, 10u * 512u);

    EXPECT_EQ(getDriveInfos("/data/old").fileSystem, "xfs");
    const DriveInfos home = getDriveInfos("/home/user");
    EXPECT_EQ(home.type, "Fixed");
    EXPECT_EQ(home.fileSystem, "ext4");

    // A path with no device and no stats keeps only its own text.
    const DriveInfos missing = getDriveInfos("/no/such/folder");
    EXPECT_EQ(missing.path, "/no/such/folder");
    EXPECT_EQ(missing.type, "");
    EXPECT_EQ(missing.fileSystem, "");
    EXPECT_EQ(missing.totalSpace, 0u);
}

TEST(DriveInfos, TypeTexts) {
    const std::pair<int, const char*> cases[] = {{0, "Unknown"}, {1, "Invalid"}, {2, "Removable"},
                                                 {3, "Fixed"},   {4, "Network"}, {5, "CDROM"},
                                                 {6, "RAMDISK"}, {7, "Unknown"}, {-1, "Unknown"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(getDriveTypeText(value), text) << value;
}

// Runs on the real machine, so it assumes "/" is mounted and the temporary folder is on a volume
// that reports space.
TEST(DriveInfos, RealSystemListsTheRootAndAnswersForAFolder) {
    const std::vector<DriveInfos> drives = getAllDrivesInfos();
    const auto root = std::find_if(drives.begin(), drives.end(), [](const DriveInfos& d) { return d.path == "/"; });
    ASSERT_NE(root, drives.end());
    EXPECT_GT(root->totalSpace, 0u);
    EXPECT_FALSE(root->fileSystem.empty());

    const std::string folder = std::filesystem::temp_directory_path().string();
    const DriveInfos drive = getDriveInfos(folder);
    EXPECT_FALSE(drive.type.empty());
    EXPECT_FALSE(drive.fileSystem.empty());
    EXPECT_GT(drive.totalSpace, 0u);
    EXPECT_LE(drive.availableSpace, drive.totalSpace);
}

}  // namespace
