#include "media/asideFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Fnv1a64.h"
#include "core/otherRunWait.h"
#include "core/qvLogging_testkit.h"
#include "platform/fileLock.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

using platform::FileLock;

// Saves a file under a name just before the move to it, as the user's editor may while the move's
// record is written.
class SavedJustBeforeTheMove : public platform::FaultyFileSystem {
public:
    int renameIfFree(const std::string& from, const std::string& to) override {
        std::ofstream(to) << "someone else's";
        return target().renameIfFree(from, to);
    }
};

// A file under the aside name, there before the move or saved while its record is written, is never
// replaced: the move is refused as Exists, both files stay as they were and no record is left.
TEST(AsideFileTest, SomethingUnderTheAsideNameRefusesTheMove) {
    TempAppDataEnv env;
    for (const bool meanwhile : {false, true}) {
        SCOPED_TRACE(meanwhile ? "saved while the record was written" : "there before");
        ScratchFolder scratch("wf-aside-");
        const std::string original = scratch.write("clip.sidecar", "settings");
        const std::string aside = scratch.path("clip_tempRenamed.sidecar");
        if (!meanwhile) scratch.write("clip_tempRenamed.sidecar", "someone else's");
        std::optional<SavedJustBeforeTheMove> saving;
        if (meanwhile) saving.emplace();
        AsideFile file(AsideKind::Sidecar, original);
        EXPECT_EQ(file.aside(), aside);
        const QvResult moved = file.moveAside();
        saving.reset();
        EXPECT_TRUE(moved.is(QvErrorKind::Exists)) << moved.messageText();
        EXPECT_EQ(moved.messageText(), "A file already exists at " + aside);
        EXPECT_FALSE(file.isAside());
        EXPECT_EQ(readWholeFile(original), "settings");
        EXPECT_EQ(readWholeFile(aside), "someone else's");
        const std::string records = env.appDataFolder() + "/Moved_Aside";
        EXPECT_TRUE(!std::filesystem::exists(records) || std::filesystem::is_empty(records));
    }
}

class ClaimTest : public testing::Test {
protected:
    ~ClaimTest() override { setOtherRunWaitBound(m_bound); }
    ScratchFolder scratch{"wf-claim-"};
    std::string original = scratch.path("C.RMD");
    std::string aside = scratch.path("C_tempRmd.RMD");

private:
    std::chrono::milliseconds m_bound = setOtherRunWaitBound(std::chrono::milliseconds(60));
};

// Two runs of one clip take turns: a companion that a running run holds, under either name, is
// waited for and left as it is; one that a run which died left aside comes back, held by the
// run that claims it. A companion that is a link is held through the file it leads to, and comes
// back as the link.
TEST_F(ClaimTest, ACompanionIsTakenFromDeadRunsOnlyAndHeldUntilTheEnd) {
    const struct {
        const char* name;
        bool aside;     // the file is under the aside name
        bool heldElse;  // by another run
        bool leftover;
        bool gaveUp;
        bool link;  // the companion is a link to a file elsewhere
    } cases[] = {
        {"in place", false, false, false, false, false},
        {"aside, its run died", true, false, true, false, false},
        {"in place, held by a running run", false, true, false, true, false},
        {"aside, held by a running run", true, true, false, true, false},
        {"a link in place", false, false, false, false, true},
        {"a link aside, its run died", true, false, true, false, true},
        {"a link aside, held by a running run", true, true, false, true, true},
    };
    ScratchFolder elsewhere("wf-claim-target-");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = c.aside ? aside : original;
        if (c.link)
            std::filesystem::create_symlink(elsewhere.write("settings.RMD", "rmd"), at);
        else
            scratch.write(c.aside ? "C_tempRmd.RMD" : "C.RMD", "rmd");
        FileLock other;
        if (c.heldElse) {
            ASSERT_EQ(other.tryLockExisting(at, c.link), 0);
        }
        {
            AsideFile rmd(AsideKind::RMD, original);
            bool leftover = true;
            QvResult movedBack = QvResult("not set");
            const QvResult claimed = rmd.claim(leftover, movedBack);
            EXPECT_EQ(claimed.messageText(),
                      c.gaveUp ? "Gave up waiting after 0 seconds for another run to release " + original : "");
            EXPECT_EQ(leftover, c.leftover);
            EXPECT_FALSE(movedBack.error);
            const std::string now = c.leftover ? original : at;
            EXPECT_EQ(readWholeFile(now), "rmd");
            EXPECT_EQ(std::filesystem::exists(c.aside ? original : aside), c.leftover);
            EXPECT_EQ(std::filesystem::is_symlink(now), c.link);
            if (!c.gaveUp) {
                FileLock later;
                EXPECT_EQ(later.tryLockExisting(now, c.link), EWOULDBLOCK);
            }
        }
        other.release();
        std::filesystem::remove(original);
        std::filesystem::remove(aside);
    }
}

TEST_F(ClaimTest, AClipWithoutCompanionNeedsNoClaimAndAReleasedOneIsTaken) {
    AsideFile none(AsideKind::RMD, original);
    bool leftover = true;
    QvResult movedBack;
    EXPECT_FALSE(none.claim(leftover, movedBack).error);
    EXPECT_FALSE(leftover);
    EXPECT_FALSE(std::filesystem::exists(original));

    // Aside while another run trims; it puts it back and ends.
    setOtherRunWaitBound(std::chrono::seconds(60));
    scratch.write("C_tempRmd.RMD", "rmd");
    FileLock other;
    ASSERT_EQ(other.tryLockExisting(aside), 0);
    std::thread otherRun([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::filesystem::rename(aside, original);
        other.release();
    });
    AsideFile rmd(AsideKind::RMD, original);
    const QvResult claimed = rmd.claim(leftover, movedBack);
    otherRun.join();
    EXPECT_FALSE(claimed.error) << claimed.messageText();
    EXPECT_FALSE(leftover);
    EXPECT_EQ(readWholeFile(original), "rmd");
    EXPECT_FALSE(std::filesystem::exists(aside));
}

// A run killed outright (SIGKILL, a crash) while it had the companion aside; then, before the next
// run, a newer companion saved under its name, or nothing, or the companion back under it but for
// its aside name (a move back through a link, cut short; a link the user made back to it). The
// next run's sweep of the records and the claim of the clip (a run that waited for the killed one)
// each put it right, in a folder of any name: a newer file stays and the earlier one is kept beside
// it; and the next trim of the clip moves it aside again.
class LeftAsideTest : public ClaimTest {
protected:
    TempAppDataEnv appData;

    std::string recordFolder() const { return appData.appDataFolder() + "/Moved_Aside"; }

    std::vector<std::string> recordsLeft() const {
        std::vector<std::string> names;
        if (std::filesystem::exists(recordFolder()))
            for (const auto& entry : std::filesystem::directory_iterator(recordFolder()))
                names.push_back(entry.path().filename().string());
        return names;
    }

    // The companion at path moved aside by a run that is then killed outright.
    static void killedWhileAside(AsideKind kind, const std::string& path) {
        GTEST_FLAG_SET(death_test_style, "fast");
        const auto run = [&] {
            AsideFile file(kind, path);
            if (file.moveAside().error) ::_exit(2);
            ::raise(SIGKILL);
        };
        EXPECT_EXIT(run(), testing::KilledBySignal(SIGKILL), "");
    }

    // What a run of the clip does first: claims its companion.
    static void claimed(AsideKind kind, const std::string& path) {
        AsideFile file(kind, path);
        bool leftover = false;
        QvResult movedBack;
        EXPECT_FALSE(file.claim(leftover, movedBack).error);
        EXPECT_FALSE(movedBack.error) << movedBack.messageText();
    }
};

TEST_F(LeftAsideTest, ACompanionLeftAsideComesBackBesideANewerOne) {
    enum class Then { Nothing, Newer, SecondName, LinkBack };
    const struct {
        const char* name;
        AsideKind kind;
        const char* companion;
        const char* earlier;  // where the earlier one is kept beside a newer one
        Then then;
        bool byClaim;  // else by the next run's sweep
    } cases[] = {
        {"sidecar, nothing in its place, swept", AsideKind::Sidecar, "A.sidecar", "A_earlier.sidecar", Then::Nothing,
         false},
        {"sidecar, a newer one, swept", AsideKind::Sidecar, "A.sidecar", "A_earlier.sidecar", Then::Newer, false},
        {"RMD, a newer one, swept", AsideKind::RMD, "C.RMD", "C_earlier.RMD", Then::Newer, false},
        {"sidecar, a newer one, claimed", AsideKind::Sidecar, "A.sidecar", "A_earlier.sidecar", Then::Newer, true},
        {"RMD, a newer one, claimed", AsideKind::RMD, "C.RMD", "C_earlier.RMD", Then::Newer, true},
        {"RMD, back but for its aside name, swept", AsideKind::RMD, "C.RMD", "C_earlier.RMD", Then::SecondName, false},
        {"RMD, back but for its aside name, claimed", AsideKind::RMD, "C.RMD", "C_earlier.RMD", Then::SecondName, true},
        {"a folder named with a backslash, swept", AsideKind::Sidecar, "Day\\1/A.sidecar", "Day\\1/A_earlier.sidecar",
         Then::Newer, false},
        {"a folder named with a backslash, claimed", AsideKind::RMD, "Day\\1/C.RMD", "Day\\1/C_earlier.RMD",
         Then::Newer, true},
        {"a folder named with a line break, swept", AsideKind::RMD, "Day\n1/C.RMD", "Day\n1/C_earlier.RMD", Then::Newer,
         false},
        {"a folder named with a line break, claimed", AsideKind::Sidecar, "Day\n1/A.sidecar",
         "Day\n1/A_earlier.sidecar", Then::Newer, true},
        {"sidecar, a link made back to it, swept", AsideKind::Sidecar, "A.sidecar", "A_earlier.sidecar", Then::LinkBack,
         false},
        {"RMD, a link made back to it, claimed", AsideKind::RMD, "C.RMD", "C_earlier.RMD", Then::LinkBack, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(scratch.root()))
            std::filesystem::remove_all(entry.path());
        const std::string companion = scratch.path(c.companion);
        std::filesystem::create_directories(std::filesystem::path(companion).parent_path());
        scratch.write(c.companion, "earlier");
        killedWhileAside(c.kind, companion);
        const std::string aside = AsideFile(c.kind, companion).aside();
        ASSERT_EQ(readWholeFile(aside), "earlier");
        EXPECT_EQ(recordsLeft().size(), 1U);
        if (c.then == Then::Newer) scratch.write(c.companion, "newer");
        if (c.then == Then::SecondName) std::filesystem::create_hard_link(aside, companion);
        if (c.then == Then::LinkBack)
            std::filesystem::create_symlink(std::filesystem::path(aside).filename(), companion);

        if (c.byClaim)
            claimed(c.kind, companion);
        else
            putBackFilesLeftAside();
        EXPECT_EQ(readWholeFile(companion), c.then == Then::Newer ? "newer" : "earlier");
        EXPECT_FALSE(std::filesystem::is_symlink(companion));
        EXPECT_EQ(std::filesystem::exists(scratch.path(c.earlier)), c.then == Then::Newer);
        if (c.then == Then::Newer) {
            EXPECT_EQ(readWholeFile(scratch.path(c.earlier)), "earlier");
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(aside)));
        EXPECT_EQ(recordsLeft(), std::vector<std::string>{});

        AsideFile next(c.kind, companion);
        bool leftover = true;
        QvResult movedBack;
        ASSERT_FALSE(next.claim(leftover, movedBack).error);
        EXPECT_FALSE(leftover);
        const QvResult moved = next.moveAside();
        EXPECT_FALSE(moved.error) << moved.messageText();
        EXPECT_FALSE(next.moveBack().error);
        EXPECT_EQ(readWholeFile(companion), c.then == Then::Newer ? "newer" : "earlier");
    }
}

// A killed run's record knows its file by its bytes (a link by its text), which a re-plugged drive
// or files numbered anew keep: the next sweep puts it back. While the file is not there (its folder
// gone with its drive, another drive of the same folders in its place, other bytes under its aside
// name) the record waits and nothing is moved, and a later sweep that finds the file puts it back.
// The file back under its own name (the user moved it) ends the record.
TEST_F(LeftAsideTest, ARecordKnowsItsFileByContentAndWaitsWhileItIsNotThere) {
    enum class Meanwhile { Renumbered, FolderAway, OtherFolderInPlace, OtherBytesAside, BackByHand };
    const struct {
        const char* name;
        AsideKind kind;
        const char* companion;
        std::size_t size;  // of its bytes; 0: a link to a file elsewhere
        Meanwhile meanwhile;
        bool waits;     // the first sweep keeps the record
        bool backLast;  // the companion is back once the folder is in place again
    } cases[] = {
        {"renumbered", AsideKind::Sidecar, "A.sidecar", 7, Meanwhile::Renumbered, false, true},
        {"a link renumbered", AsideKind::RMD, "C.RMD", 0, Meanwhile::Renumbered, false, true},
        {"larger than its digest reads, renumbered", AsideKind::RMD, "C.RMD", 3 << 20, Meanwhile::Renumbered, false,
         true},
        {"its folder away", AsideKind::Sidecar, "A.sidecar", 7, Meanwhile::FolderAway, true, true},
        {"another folder of the same names in its place", AsideKind::RMD, "C.RMD", 7, Meanwhile::OtherFolderInPlace,
         true, true},
        {"other bytes of its size under the aside name", AsideKind::Sidecar, "A.sidecar", 7, Meanwhile::OtherBytesAside,
         true, false},
        {"back under its name by hand", AsideKind::Sidecar, "A.sidecar", 7, Meanwhile::BackByHand, false, true},
    };
    ScratchFolder elsewhere("wf-aside-target-");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(scratch.path("card"));
        std::filesystem::remove_all(scratch.path("away"));
        std::filesystem::create_directories(scratch.path("card/DCIM"));
        const std::string companion = scratch.path("card/DCIM/") + c.companion;
        const std::string bytes = c.size == 0 ? std::string() : std::string(c.size, 'e');
        if (c.size == 0)
            std::filesystem::create_symlink(elsewhere.write("settings", "rmd"), companion);
        else
            scratch.write(std::string("card/DCIM/") + c.companion, bytes);
        killedWhileAside(c.kind, companion);
        const std::string aside = AsideFile(c.kind, companion).aside();
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside)));
        switch (c.meanwhile) {
            case Meanwhile::Renumbered: {
                // A new entry of the same bytes (or text) takes the aside name.
                const std::string copy = aside + ".copy";
                if (c.size == 0)
                    std::filesystem::create_symlink(std::filesystem::read_symlink(aside), copy);
                else
                    std::filesystem::copy_file(aside, copy);
                std::filesystem::rename(copy, aside);
                break;
            }
            case Meanwhile::FolderAway:
            case Meanwhile::OtherFolderInPlace:
                std::filesystem::rename(scratch.path("card"), scratch.path("away"));
                if (c.meanwhile == Meanwhile::OtherFolderInPlace) {
                    std::filesystem::create_directories(scratch.path("card/DCIM"));
                    scratch.write(std::string("card/DCIM/") + c.companion, "another card's");
                }
                break;
            case Meanwhile::OtherBytesAside:
                std::ofstream(aside, std::ios::binary | std::ios::trunc) << std::string(c.size, 'o');
                break;
            case Meanwhile::BackByHand:
                std::filesystem::rename(aside, companion);
                break;
        }

        putBackFilesLeftAside();
        EXPECT_EQ(recordsLeft().size(), c.waits ? 1U : 0U);
        if (c.meanwhile == Meanwhile::OtherFolderInPlace) {
            EXPECT_EQ(readWholeFile(companion), "another card's");
            EXPECT_FALSE(std::filesystem::exists(aside));
            std::filesystem::remove_all(scratch.path("card"));
        }
        if (c.meanwhile == Meanwhile::FolderAway || c.meanwhile == Meanwhile::OtherFolderInPlace)
            std::filesystem::rename(scratch.path("away"), scratch.path("card"));
        if (c.waits) putBackFilesLeftAside();

        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(companion)), c.backLast);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(aside)), !c.backLast);
        if (c.backLast) {
            EXPECT_EQ(std::filesystem::is_symlink(companion), c.size == 0);
            EXPECT_EQ(readWholeFile(companion), c.size == 0 ? "rmd" : bytes);
        } else {
            EXPECT_EQ(readWholeFile(aside), std::string(c.size, 'o'));
        }
        EXPECT_EQ(recordsLeft().size(), c.backLast ? 0U : 1U);
        for (const std::string& name : recordsLeft())
            std::filesystem::remove(recordFolder() + "/" + name);
    }
}

// The forms of a record, written by hand: an earlier version's names its file by device and inode
// (which hold only while the drive stays), a later one by size and digest, in lines or, for paths
// holding a line break, in NUL-ended fields. A record that does not name the file aside waits; one
// that cannot be read is dropped; neither moves anything.
TEST_F(LeftAsideTest, RecordsOfEveryFormAreReadAndOnlyTheirOwnFileIsMoved) {
    enum class Outcome { Back, Waits, Dropped };
    const std::string aside = scratch.path("A_tempRenamed.sidecar");
    const std::string original = scratch.path("A.sidecar");
    Fnv1a64 fnv;
    fnv.update("earlier");
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(fnv.value()));
    const std::string ofEarlier = std::string("7 ") + digest;
    const auto numbers = [&](std::uint64_t inodeShift) {
        struct ::stat entry {};
        return ::lstat(aside.c_str(), &entry) == 0
                   ? std::to_string(entry.st_dev) + " " + std::to_string(entry.st_ino + inodeShift)
                   : std::string();
    };
    const struct {
        const char* name;
        const char* header;
        char end;
        std::string identity;  // "numbers" and "numbers+1" are the aside file's
        Outcome outcome;
    } cases[] = {
        {"an earlier version's, its file's numbers", "wrenfold moved aside 1", '\n', "numbers", Outcome::Back},
        {"an earlier version's, other numbers", "wrenfold moved aside 1", '\n', "numbers+1", Outcome::Dropped},
        {"an earlier version's, NUL-ended", "wrenfold moved aside 2", '\0', "numbers", Outcome::Back},
        {"by content", "wrenfold moved aside 3", '\n', "file " + ofEarlier, Outcome::Back},
        {"by content, NUL-ended", "wrenfold moved aside 4", '\0', "file " + ofEarlier, Outcome::Back},
        {"by content, another size", "wrenfold moved aside 3", '\n', std::string("file 8 ") + digest, Outcome::Waits},
        {"by content, another digest", "wrenfold moved aside 3", '\n', "file 7 0123456789abcdef", Outcome::Waits},
        {"a link's text for a file", "wrenfold moved aside 3", '\n', "link " + ofEarlier, Outcome::Waits},
        {"by content under an earlier header", "wrenfold moved aside 1", '\n', "file " + ofEarlier, Outcome::Dropped},
        {"numbers under a later header", "wrenfold moved aside 3", '\n', "numbers", Outcome::Dropped},
        {"a negative size", "wrenfold moved aside 3", '\n', std::string("file -7 ") + digest, Outcome::Dropped},
        {"a short digest", "wrenfold moved aside 3", '\n', "file 7 0123456789abcde", Outcome::Dropped},
        {"no digest", "wrenfold moved aside 3", '\n', "file 7", Outcome::Dropped},
        {"another kind of entry", "wrenfold moved aside 3", '\n', "fifo " + ofEarlier, Outcome::Dropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(original);
        scratch.write("A_tempRenamed.sidecar", "earlier");
        const std::string identity = c.identity == "numbers"     ? numbers(0)
                                     : c.identity == "numbers+1" ? numbers(1)
                                                                 : c.identity;
        std::string text;
        for (const std::string& field : {std::string(c.header), std::string("Sidecar"), original, aside, identity})
            text += field + c.end;
        std::filesystem::create_directories(recordFolder());
        std::ofstream(recordFolder() + "/1-1.record", std::ios::binary) << text;

        putBackFilesLeftAside();
        EXPECT_EQ(readWholeFile(c.outcome == Outcome::Back ? original : aside), "earlier");
        EXPECT_EQ(std::filesystem::exists(c.outcome == Outcome::Back ? aside : original), false);
        EXPECT_EQ(recordsLeft().size(), c.outcome == Outcome::Waits ? 1U : 0U);
        std::filesystem::remove(recordFolder() + "/1-1.record");
        std::filesystem::remove(aside);
    }
}

// A killed run's record stays while anybody only looks at its file: another program holding the
// aside file's lock (a run of the clip that looks at it) makes a sweep keep the record, which a
// later sweep acts on. A run of the clip that claims it puts it right by that record, also while
// another run's sweep holds the record.
TEST_F(LeftAsideTest, ARecordStaysWhileItsFileIsOnlyLookedAt) {
    const struct {
        const char* name;
        bool holdRecord;  // else the aside file is held
        bool byClaim;     // else by sweeps
    } cases[] = {
        {"the aside file looked at, swept", false, false},
        {"the record read by another run, claimed", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(scratch.root()))
            std::filesystem::remove_all(entry.path());
        const std::string companion = scratch.write("A.sidecar", "earlier");
        killedWhileAside(AsideKind::Sidecar, companion);
        const std::string aside = AsideFile(AsideKind::Sidecar, companion).aside();
        scratch.write("A.sidecar", "newer");
        ASSERT_EQ(recordsLeft().size(), 1U);
        FileLock looking;
        ASSERT_EQ(looking.tryLockExisting(c.holdRecord ? recordFolder() + "/" + recordsLeft()[0] : aside), 0);
        if (c.byClaim) {
            claimed(AsideKind::Sidecar, companion);
        } else {
            putBackFilesLeftAside();
            EXPECT_EQ(recordsLeft().size(), 1U);
            EXPECT_EQ(readWholeFile(aside), "earlier");
            looking.release();
            putBackFilesLeftAside();
        }
        looking.release();
        EXPECT_EQ(readWholeFile(companion), "newer");
        EXPECT_EQ(readWholeFile(scratch.path("A_earlier.sidecar")), "earlier");
        EXPECT_FALSE(std::filesystem::exists(aside));
        putBackFilesLeftAside();  // a record kept while its file was back goes now
        EXPECT_EQ(recordsLeft(), std::vector<std::string>{});
    }
}

// With "Moved_Aside" a link to another folder, nothing is read, removed or written there: a run
// moves its companion aside without a record, and once it is killed the next claim of the clip
// still puts it back.
TEST_F(LeftAsideTest, ARecordFolderThatIsALinkIsLeftAsItIs) {
    ScratchFolder elsewhere("wf-claim-elsewhere-");
    elsewhere.write("notes.record", "the user's notes");
    elsewhere.write(".12-34", "the user's hidden file");
    std::filesystem::create_directories(appData.appDataFolder());
    std::filesystem::create_directory_symlink(elsewhere.root(), recordFolder());
    const std::string companion = scratch.write("C.RMD", "rmd");
    killedWhileAside(AsideKind::RMD, companion);
    putBackFilesLeftAside();
    EXPECT_EQ(readWholeFile(AsideFile(AsideKind::RMD, companion).aside()), "rmd");
    claimed(AsideKind::RMD, companion);
    EXPECT_EQ(readWholeFile(companion), "rmd");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere.root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".12-34", "notes.record"}));
}

// A newer companion saved while a running run has the earlier one aside: a second run of the clip
// waits for that run, which puts the earlier one beside it itself.
TEST_F(ClaimTest, ANewerCompanionIsWaitedForWhileARunningRunHasTheEarlierAside) {
    scratch.write("C_tempRmd.RMD", "earlier");
    scratch.write("C.RMD", "newer");
    FileLock running;
    ASSERT_EQ(running.tryLockExisting(aside), 0);
    AsideFile rmd(AsideKind::RMD, original);
    bool leftover = true;
    QvResult movedBack;
    EXPECT_EQ(rmd.claim(leftover, movedBack).messageText(),
              "Gave up waiting after 0 seconds for another run to release " + original);
    EXPECT_FALSE(leftover);
    EXPECT_EQ(readWholeFile(original), "newer");
    EXPECT_EQ(readWholeFile(aside), "earlier");
    FileLock other;
    EXPECT_EQ(other.tryLockExisting(original), 0);  // not kept by the run that gave up
}

}  // namespace
