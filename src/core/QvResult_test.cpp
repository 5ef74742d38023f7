/*
 * Tests QvResult's construction forms, the 256-byte UTF-8 cut, the errno-to-kind table and the
 * kind names. It then checks the kind each file, JSON and declared-file operation reports when
 * real errors or injected faults make it fail. Each test builds its own results, and the last one
 * relies on a fresh FaultyFileSystem for each case.
 */
#include "core/QvResult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <type_traits>

#include "core/DeclaredFiles.h"
#include "core/FileOperations.h"
#include "core/JsonDocument.h"
#include "core/qvUtf8String.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Results are passed by value across modules, so the struct must stay a plain byte copy with no
// pointer or owning member.
static_assert(std::is_trivially_copyable_v<QvResult>, "results are copied as plain bytes");

// True when every one of the 256 message bytes is zero, not just the first.
bool allZero(const QvResult& result) {
    for (char c : result.message) {
        if (c != '\0') return false;
    }
    return true;
}

TEST(QvResultTest, SuccessAndFailureForms) {
    const QvResult success;
    EXPECT_FALSE(success.error);
    EXPECT_FALSE(success.warning);
    EXPECT_TRUE(allZero(success));

    // An empty std::string still makes a failure, with error set and the message left all zero.
    const QvResult emptyFailure{std::string()};
    EXPECT_TRUE(emptyFailure.error);
    EXPECT_FALSE(emptyFailure.warning);
    EXPECT_TRUE(allZero(emptyFailure));

    const QvResult failure(qvUtf8String("File does not exist"));
    EXPECT_TRUE(failure.error);
    EXPECT_EQ(failure.messageText(), "File does not exist");
    // "File does not exist" is 19 bytes, so index 19 holds the first zero after the text.
    EXPECT_EQ(failure.message[19], '\0');
    EXPECT_EQ(failure.message[255], '\0');

    // The std::string constructor goes through c_str(), so the text stops at the embedded zero.
    EXPECT_EQ(QvResult("ab\0cd"s).messageText(), "ab");
    // A null pointer still gives a failure, with an empty message.
    EXPECT_EQ(QvResult(static_cast<const char*>(nullptr)).messageText(), "");
}

TEST(QvResultTest, LongMessagesAreCutAtACodePointBoundary) {
    const std::string eAcute = "\xC3\xA9";          // 2 bytes
    const std::string euro = "\xE2\x82\xAC";        // 3 bytes
    const std::string smiley = "\xF0\x9F\x98\x80";  // 4 bytes
    struct Case {
        const char* name;
        std::string text;
        size_t kept;
    };
    // Each case names the text and the number of bytes kept. For example, 254 'x' plus the 2-byte
    // sequence fills exactly 256, and "yy" is dropped. With 255 'x', the sequence's second byte
    // would land at index 256, so the whole sequence is dropped and 255 bytes remain.
    const Case cases[] = {
        {"300 ascii bytes fill the field", std::string(300, 'x'), 256},
        {"exactly 256 bytes", std::string(256, 'x'), 256},
        {"two-byte sequence ends on the limit", std::string(254, 'x') + eAcute + "yy", 256},
        {"two-byte sequence split", std::string(255, 'x') + eAcute, 255},
        {"three-byte sequence split after one", std::string(255, 'x') + euro, 255},
        {"three-byte sequence split after two", std::string(254, 'x') + euro, 254},
        {"four-byte sequence split after three", std::string(253, 'x') + smiley, 253},
        {"four-byte sequence fits", std::string(252, 'x') + smiley + "z", 256},
        {"stray continuation bytes are not a sequence", std::string(255, 'x') + "\x80\x80", 256},
    };
    for (const Case& c : cases) {
        const QvResult result(c.text);
        EXPECT_EQ(result.messageText().size(), c.kept) << c.name;
        EXPECT_EQ(result.messageText(), std::string_view(c.text).substr(0, c.kept)) << c.name;
        // Bytes after the kept prefix must be zero, so no part of a dropped sequence is left in
        // the field.
        for (size_t i = c.kept; i < QvResult::kMessageSize; ++i) {
            ASSERT_EQ(result.message[i], '\0') << c.name << " byte " << i;
        }
    }
}

TEST(QvResultTest, KindsOfTheWaysToBuildAResult) {
    const QvResult success;
    EXPECT_EQ(success.kind(), QvErrorKind::None);
    EXPECT_EQ(success.systemError(), 0);
    EXPECT_EQ(QvResult("text alone").kind(), QvErrorKind::Unspecified);
    EXPECT_EQ(QvResult(std::string()).kind(), QvErrorKind::Unspecified);

    const QvResult refused = QvResult::failure(QvErrorKind::Refused, "output is the input : /a");
    EXPECT_TRUE(refused.error);
    EXPECT_FALSE(refused.warning);
    EXPECT_TRUE(refused.is(QvErrorKind::Refused));
    EXPECT_FALSE(refused.is(QvErrorKind::NotFound));
    EXPECT_EQ(refused.messageText(), "output is the input : /a");
    EXPECT_EQ(refused.systemError(), 0);
    EXPECT_EQ(QvResult::failure(QvErrorKind::None, "x").kind(), QvErrorKind::Unspecified);

    // A view is read up to its end, never up to a zero byte past it, and stops at one inside it.
    const std::string longer = "abcdef";
    EXPECT_EQ(QvResult::failure(QvErrorKind::IO, std::string_view(longer).substr(0, 3)).messageText(), "abc");
    EXPECT_EQ(QvResult::failure(QvErrorKind::IO, "ab\0cd"sv).messageText(), "ab");
    // failure() applies the same 256-byte cut as the constructors.
    EXPECT_EQ(QvResult::failure(QvErrorKind::IO, std::string(300, 'x')).messageText().size(), 256u);

    const QvResult denied = QvResult::systemFailure(EROFS, "cannot be written");
    EXPECT_TRUE(denied.is(QvErrorKind::PermissionDenied));
    EXPECT_EQ(denied.systemError(), EROFS);
    // Errno 0 would map to None, so systemFailure reports IO to keep the result a failure.
    EXPECT_EQ(QvResult::systemFailure(0, "no errno").kind(), QvErrorKind::IO);
    // The explicit-kind overload keeps EINVAL as the errno value while reporting NotRegular, where
    // errorKindOf would give IO.
    const QvResult notRegular = QvResult::systemFailure(QvErrorKind::NotRegular, EINVAL, "a FIFO");
    EXPECT_TRUE(notRegular.is(QvErrorKind::NotRegular));
    EXPECT_EQ(notRegular.systemError(), EINVAL);

    // Whatever the stored fields say, a success has no kind and no errno value.
    QvResult cleared = denied;
    cleared.error = false;
    EXPECT_EQ(cleared.kind(), QvErrorKind::None);
    EXPECT_EQ(cleared.systemError(), 0);
}

TEST(QvResultTest, KindOfEachSystemError) {
    const struct {
        int systemError;
        QvErrorKind kind;
    } cases[] = {
        {0, QvErrorKind::None},
        {ENOENT, QvErrorKind::NotFound},
        {ENOTDIR, QvErrorKind::NotFound},
        {EEXIST, QvErrorKind::Exists},
        {EISDIR, QvErrorKind::NotRegular},
        {ENXIO, QvErrorKind::NotRegular},
        {EFBIG, QvErrorKind::TooLarge},
        {EACCES, QvErrorKind::PermissionDenied},
        {EPERM, QvErrorKind::PermissionDenied},
        {EROFS, QvErrorKind::PermissionDenied},
        {EIO, QvErrorKind::IO},
        {ENOSPC, QvErrorKind::IO},
        {EXDEV, QvErrorKind::IO},
        {EINVAL, QvErrorKind::IO},
    };
    // The kind's name goes into the failure message, so a mismatch shows which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(errorKindOf(c.systemError), c.kind) << c.systemError << " " << errorKindName(c.kind);
}

TEST(QvResultTest, EveryKindHasItsOwnName) {
    std::set<std::string> names;
    // Walks every enumerator from None (0) to Refused, the last one.
    for (int kind = 0; kind <= static_cast<int>(QvErrorKind::Refused); ++kind)
        names.insert(errorKindName(static_cast<QvErrorKind>(kind)));
    // One distinct name per enumerator proves that no two kinds share a name.
    EXPECT_EQ(names.size(), static_cast<size_t>(QvErrorKind::Refused) + 1);
    // "Unknown" is the fallback after the switch, so its absence shows that every enumerator has
    // its own case.
    EXPECT_EQ(names.count("Unknown"), 0u);
}

// Each kind as the file and JSON operations report it, faults injected where the disk would
// not fail on its own: the kind is what a caller branches on, whatever the text says.
TEST(QvResultTest, EachKindAsTheFileOperationsReportIt) {
    ScratchFolder scratch("wf-kinds-");
    const std::string input = scratch.write("input.json", "{}");
    const std::string broken = scratch.write("broken.json", "{broken");
    const std::string huge = scratch.path("huge.json");
    // The file is one byte over the JSON size limit without any data being written.
    std::filesystem::resize_file(scratch.write("huge.json", ""), kMaxJsonInputSize + 1);  // sparse
    const std::string kept = scratch.write("kept.json", "old");
    // A folder, for the case where a regular file is required.
    std::filesystem::create_directory(scratch.path("folder"));

    struct Case {
        const char* what;
        QvErrorKind kind;
        std::function<QvResult(platform::FaultyFileSystem&)> run;
    };
    // Each case runs one operation and names the kind it must report. Cases that need a fault set
    // it on the FaultyFileSystem they are given; the others ignore it.
    const Case cases[] = {
        {"copy of a missing source", QvErrorKind::NotFound,
         [&](auto&) { return simpleCopyFile(scratch.path("missing"), scratch.path("copy")); }},
        {"JSON read of a missing file", QvErrorKind::NotFound,
         [&](auto&) { return JsonDocument().readFile(scratch.path("missing.json")); }},
        {"JSON read of a folder", QvErrorKind::NotRegular,
         [&](auto&) { return JsonDocument().readFile(scratch.path("folder")); }},
        {"JSON read over the size limit", QvErrorKind::TooLarge, [&](auto&) { return JsonDocument().readFile(huge); }},
        {"JSON read of broken text", QvErrorKind::InvalidData, [&](auto&) { return JsonDocument().readFile(broken); }},
        {"write onto a full disk", QvErrorKind::IO,
         [&](platform::FaultyFileSystem& faulty) {
             faulty.writableBytes = 0;
             return writeFileContent(kept, "new");
         }},
        {"removal the system refuses", QvErrorKind::IO,
         [&](platform::FaultyFileSystem& faulty) {
             faulty.failRemoveFile = {kept};
             return removeFile(kept);
         }},
        {"result over a file the user may not write", QvErrorKind::PermissionDenied,
         [&](platform::FaultyFileSystem& faulty) {
             faulty.readOnly = {kept};
             // Declaring a write target is refused with PermissionDenied when the faulty file
             // system marks kept as read-only.
             return DeclaredFiles().writes(kept, "results file");
         }},
        {"result over the run's own input", QvErrorKind::Refused,
         [&](auto&) {
             DeclaredFiles files;
             files.reads(input, "request file");
             // The same path declared as a read and then as a write is refused before any write is
             // tried.
             return files.writes(input, "results file");
         }},
        {"copy onto its own source", QvErrorKind::Refused, [&](auto&) { return simpleCopyFile(input, input); }},
        {"a failure told by its text alone", QvErrorKind::Unspecified, [&](auto&) { return cleanFolder(input); }},
    };
    // Every case is a failure, so None can never be seen here.
    std::set<QvErrorKind> seen;
    for (const Case& c : cases) {
        // A new fault set for each case, so a fault from one case does not carry into the next.
        platform::FaultyFileSystem faulty;
        const QvResult result = c.run(faulty);
        // A success would make the kind check meaningless, so the loop stops here if one comes
        // back.
        ASSERT_TRUE(result.error) << c.what;
        EXPECT_TRUE(result.is(c.kind)) << c.what << ": " << errorKindName(result.kind()) << " " << result.messageText();
        seen.insert(result.kind());
    }
    EXPECT_EQ(readWholeFile(kept), "old");  // no fault changed the file
    // Every kind but Exists: no core operation fails on an entry in its way (a folder that
    // already exists is a success).
    EXPECT_EQ(seen.size(), static_cast<size_t>(QvErrorKind::Refused) - 1);
}

TEST(QvResultTest, CopiesOwnTheirMessage) {
    QvResult original("first");
    // The message array is part of the struct, so a copy holds its own bytes.
    const QvResult copy = original;
    // Overwrites the original only; the copy must still read "first".
    std::strcpy(original.message, "second");
    EXPECT_EQ(copy.messageText(), "first");
}

}  // namespace
