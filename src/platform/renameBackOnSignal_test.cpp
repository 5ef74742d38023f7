#include "platform/renameBackOnSignal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/scratch_testkit.h"
#include "platform/terminationCleanup.h"
#include "platform/temporaryFiles.h"

namespace platform {
namespace {

// The process ends by the signal, as it would have, and the file is back under its own name.
TEST(RenameBackOnSignal, TerminationSignalsPutTheFileBack) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder scratch("wfaside_");
    const std::string original = scratch.write("clip.sidecar", "tc 01:00:00:00\n");
    const std::string aside = scratch.path("clip_tempRenamed.sidecar");
    const int signals[] = {SIGTERM, SIGINT,  SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                           SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGRTMIN + 3};
    for (int signal : signals) {
        SCOPED_TRACE(signal);
        auto moveAsideAndReceive = [&] {
            if (!guardRenamedAside(aside, original)) ::_exit(2);
            if (std::rename(original.c_str(), aside.c_str()) != 0) ::_exit(3);
            ::raise(signal);
            ::_exit(0);
        };
        EXPECT_EXIT(moveAsideAndReceive(), testing::KilledBySignal(signal), "");
        EXPECT_EQ(readWholeFile(original), "tc 01:00:00:00\n");
        EXPECT_TRUE(readWholeFile(aside).empty());
    }
}

// A signal that the process already handles for its own use (a profiler's SIGPROF, a library's
// SIGUSR1) stays with that handler: the job goes on with its file still aside.
TEST(RenameBackOnSignal, SignalsHandledElsewhereAreLeftToTheirHandler) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder scratch("wfaside_");
    const std::string original = scratch.write("clip.sidecar", "tc\n");
    const std::string aside = scratch.path("clip_tempRenamed.sidecar");
    for (int signal : {SIGUSR1, SIGPROF, SIGRTMIN + 2}) {
        SCOPED_TRACE(signal);
        auto handledAndReceive = [&] {
            struct sigaction own {};
            own.sa_handler = [](int) {};
            if (::sigaction(signal, &own, nullptr) != 0) ::_exit(2);
            if (!guardRenamedAside(aside, original)) ::_exit(3);
            if (std::rename(original.c_str(), aside.c_str()) != 0) ::_exit(4);
            ::raise(signal);
            ::_exit(readWholeFile(aside) == "tc\n" ? 7 : 5);
        };
        EXPECT_EXIT(handledAndReceive(), testing::ExitedWithCode(7), "");
        // The child ended without putting it back: this test does.
        ASSERT_EQ(std::rename(aside.c_str(), original.c_str()), 0);
    }
}

// Once unguarded, a signal leaves the aside file alone (it may be a later job's).
TEST(RenameBackOnSignal, UnguardedFilesStayWhereTheyAre) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder scratch("wfaside_");
    const std::string original = scratch.path("B002.RMD");
    const std::string aside = scratch.write("B002_tempRmd.RMD", "rmd");
    auto unguardAndReceive = [&] {
        if (!guardRenamedAside(aside, original)) ::_exit(2);
        unguardRenamedAside(aside);
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(unguardAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(readWholeFile(aside), "rmd");
    EXPECT_TRUE(readWholeFile(original).empty());
    EXPECT_FALSE(guardRenamedAside(aside, std::string(5000, 'x')));
}

// A trim holds a file aside while the results file is being written: one signal restores the
// first and removes the second, whichever was registered first.
TEST(RenameBackOnSignal, OneSignalRunsEveryCleanup) {
    // Forked without a new start, so the child works on this test's own scratch files.
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder scratch("wfaside_");
    const std::string original = scratch.write("clip.sidecar", "tc\n");
    const std::string aside = scratch.path("clip_tempRenamed.sidecar");
    const std::string partial = scratch.write("results.json.partial", "{");
    auto bothAndReceive = [&] {
        trackTemporary(partial);
        if (!guardRenamedAside(aside, original)) ::_exit(2);
        if (std::rename(original.c_str(), aside.c_str()) != 0) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(bothAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(readWholeFile(original), "tc\n");
    EXPECT_TRUE(readWholeFile(aside).empty());
    EXPECT_FALSE(std::ifstream(partial).good());
}

// A file aside goes back only where nothing took its name: a newer file there (a link too, one
// that leads nowhere) stays, and the file aside is kept beside it under the first free earlier name.
// A link that leads to the file aside itself (the user's way back to it) is no newer file: the file
// takes its place.
TEST(RenameBackOnSignal, AFileGoesBackWithoutReplacingANewerOne) {
    ScratchFolder scratch("wfaside_");
    ScratchFolder elsewhere("wfaside_target_");
    const std::string target = elsewhere.write("settings", "earlier");
    const struct {
        const char* name;
        const char* original;
        std::vector<std::string> taken;  // made first, each holding "newer"; "<name>-><target>" is
                                         // a link (to "aside", its full path "/aside", or nowhere)
        std::string keptAs;              // "": back under its own name
        bool asideIsLink = false;        // the file aside is a link to a file elsewhere
    } cases[] = {
        {"nothing there", "clip.sidecar", {}, ""},
        {"a newer file", "clip.sidecar", {"clip.sidecar"}, "clip_earlier.sidecar"},
        {"a link to nowhere", "clip.sidecar", {"clip.sidecar->nowhere"}, "clip_earlier.sidecar"},
        {"the first earlier name taken too", "C.RMD", {"C.RMD", "C_earlier.RMD"}, "C_earlier-2.RMD"},
        {"a name without extension", "clip", {"clip"}, "clip_earlier"},
        {"a link back to it", "clip.sidecar", {"clip.sidecar->aside"}, ""},
        {"a link back to it by its full path", "clip.sidecar", {"clip.sidecar->/aside"}, ""},
        {"a link to a link back to it", "clip.sidecar", {"other->aside", "clip.sidecar->other"}, ""},
        {"a linked file aside, a link to its file", "clip.sidecar", {"clip.sidecar->/settings"}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(scratch.root()))
            std::filesystem::remove(entry.path());
        const std::string aside = scratch.path("aside");
        if (c.asideIsLink)
            std::filesystem::create_symlink(target, aside);
        else
            scratch.write("aside", "earlier");
        for (const std::string& name : c.taken) {
            const std::size_t arrow = name.find("->");
            if (arrow == std::string::npos) {
                scratch.write(name, "newer");
                continue;
            }
            std::string to = name.substr(arrow + 2);
            if (to == "/aside") to = aside;
            if (to == "/settings") to = target;
            std::filesystem::create_symlink(to, scratch.path(name.substr(0, arrow)));
        }
        const std::string original = scratch.path(c.original);
        char keptAs[4096];
        EXPECT_EQ(putBackBeside(aside.c_str(), original.c_str(), keptAs, sizeof keptAs), 0);
        EXPECT_EQ(std::string(keptAs), c.keptAs.empty() ? "" : scratch.path(c.keptAs));
        const std::string back = c.keptAs.empty() ? original : scratch.path(c.keptAs);
        EXPECT_EQ(readWholeFile(back), "earlier");
        EXPECT_EQ(std::filesystem::is_symlink(back), c.asideIsLink);
        EXPECT_FALSE(std::filesystem::is_symlink(aside) || std::filesystem::exists(aside));
        for (const std::string& name : c.taken) {
            if (name.find("->nowhere") != std::string::npos) {
                EXPECT_EQ(std::filesystem::read_symlink(scratch.path(c.original)), "nowhere");
            } else if (name.find("->") == std::string::npos) {
                EXPECT_EQ(readWholeFile(scratch.path(name)), "newer") << name;
            }
        }
    }
    // Every name taken: the file stays aside.
    const std::string aside = scratch.write("aside", "earlier");
    scratch.write("C.RMD", "newer");
    scratch.write("C_earlier.RMD", "newer");
    for (int attempt = 2; attempt <= 99; ++attempt)
        scratch.write("C_earlier-" + std::to_string(attempt) + ".RMD", "newer");
    char keptAs[4096];
    EXPECT_EQ(putBackBeside(aside.c_str(), scratch.path("C.RMD").c_str(), keptAs, sizeof keptAs), EEXIST);
    EXPECT_EQ(std::string(keptAs), "");
    EXPECT_EQ(readWholeFile(aside), "earlier");
}

// A termination signal puts the file back the same way, and drops its record once it is out of
// its aside name.
TEST(RenameBackOnSignal, ASignalKeepsANewerFileAndTheEarlierOneBeside) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder scratch("wfaside_");
    const std::string original = scratch.write("clip.sidecar", "earlier");
    const std::string aside = scratch.path("clip_tempRenamed.sidecar");
    const std::string record = scratch.write("record", "aside");
    auto moveAsideSaveAndReceive = [&] {
        if (!guardRenamedAside(aside, original, record)) ::_exit(2);
        if (std::rename(original.c_str(), aside.c_str()) != 0) ::_exit(3);
        scratch.write("clip.sidecar", "newer");
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(moveAsideSaveAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(readWholeFile(original), "newer");
    EXPECT_EQ(readWholeFile(scratch.path("clip_earlier.sidecar")), "earlier");
    EXPECT_FALSE(std::filesystem::exists(aside));
    EXPECT_FALSE(std::filesystem::exists(record));
}

// A panel that closes the progress pipe, or a file-size limit, gives a failed write and the job
// goes on to put its files back; SIGPIPE and SIGXFSZ never end the process.
TEST(RenameBackOnSignal, WriteFailureSignalsAreIgnored) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto writeIntoClosedPipe = [] {
        ignoreWriteFailureSignals();
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(2);
        ::close(ends[0]);
        if (::write(ends[1], "x", 1) != -1 || errno != EPIPE) ::_exit(3);
        ::raise(SIGXFSZ);
        ::_exit(7);
    };
    EXPECT_EXIT(writeIntoClosedPipe(), testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace platform
