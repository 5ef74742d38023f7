#include "platform/renameBackOnSignal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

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
