/*
 * Checks what downloadUrlToNewFile refuses before reading any byte from the network, using a fresh
 * scratch folder in each test. The cases are a cancelled call, a path that already names
 * something, a scheme other than https, and a refused connection. Each case checks the errno-style
 * result, the error text where it matters, and that no file is left at the target or written
 * through.
 */
#include "platform/urlDownload.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/scratch_testkit.h"

namespace {

// What the download refuses before any byte is read from the network; transfers themselves are
// exercised against a local server by the update check's probe.
TEST(UrlDownloadTest, plainAndOtherSchemesAreRefusedAndLeaveNoFile) {
    ScratchFolder scratch;
    // Only https is enabled in the transfer options, so libcurl ends each of these with its
    // unsupported-protocol text, and the download maps that code to EIO. The URL without a scheme
    // is also refused.
    for (const char* url : {"http://127.0.0.1:9/Changelog.zip", "ftp://127.0.0.1:9/Changelog.zip", "file:///etc/passwd",
                            "127.0.0.1:9/Changelog.zip"}) {
        platform::UrlDownloadCancel cancel;
        std::string error;
        const std::string target = scratch.path("archive.zip");
        EXPECT_EQ(platform::downloadUrlToNewFile(url, target, cancel, error), EIO) << url;
        EXPECT_NE(error.find("not supported"), std::string::npos) << url << ": " << error;
        // The target is created before the transfer starts and is unlinked after the failure, so
        // its absence shows that cleanup ran.
        EXPECT_FALSE(std::filesystem::exists(target)) << url;
    }
}

// The exclusive, no-follow open fails with EEXIST for a link, a file or a folder before libcurl is
// started, so the port is never contacted.
TEST(UrlDownloadTest, anExistingEntryAtThePathIsNeverWrittenThrough) {
    ScratchFolder scratch;
    const std::string victim = scratch.write("victim.txt", "keep me");
    std::filesystem::create_symlink(victim, scratch.path("link.zip"));
    scratch.write("file.zip", "earlier");
    std::filesystem::create_directory(scratch.path("folder.zip"));
    for (const char* name : {"link.zip", "file.zip", "folder.zip"}) {
        platform::UrlDownloadCancel cancel;
        std::string error;
        EXPECT_EQ(platform::downloadUrlToNewFile("https://127.0.0.1:9/x.zip", scratch.path(name), cancel, error),
                  EEXIST)
            << name;
    }
    // The link's target and the earlier file keep their bytes, and the link itself stays a link.
    EXPECT_EQ(readWholeFile(victim), "keep me");
    EXPECT_EQ(readWholeFile(scratch.path("file.zip")), "earlier");
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.path("link.zip")));
}

// A cancel made before the call returns ECANCELED before the file is opened, so nothing is
// created.
TEST(UrlDownloadTest, aCancelledDownloadDoesNotStart) {
    ScratchFolder scratch;
    platform::UrlDownloadCancel cancel;
    cancel.cancel();
    std::string error;
    EXPECT_EQ(platform::downloadUrlToNewFile("https://127.0.0.1:9/x.zip", scratch.path("a.zip"), cancel, error),
              ECANCELED);
    EXPECT_FALSE(std::filesystem::exists(scratch.path("a.zip")));
}

// A failed connection is a libcurl error other than a size limit, which maps to EIO. The text
// comes from libcurl's error buffer or its code's message.
TEST(UrlDownloadTest, aRefusedConnectionIsAFailureWithTheLibrarysText) {
    ScratchFolder scratch;
    platform::UrlDownloadCancel cancel;
    std::string error;
    // Port 9 (discard) has no listener on the loopback of a test machine.
    EXPECT_EQ(platform::downloadUrlToNewFile("https://127.0.0.1:9/x.zip", scratch.path("a.zip"), cancel, error), EIO);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(scratch.path("a.zip")));
}

}  // namespace
