#include "platform/pagesCommittedAhead.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/pageMemory.h"

namespace platform {
namespace {

constexpr std::size_t kLarge = kLargePageBytes;

// Large pages mapped for one test, released at its end.
struct Span {
    explicit Span(std::size_t pages)
        : bytes(pages * kLarge), start(static_cast<char*>(allocateAlignedPages(bytes, kLarge))) {
        adviseLargePages(start, bytes);
    }
    ~Span() { releaseAlignedPages(start, bytes); }
    char* page(std::size_t index) const { return start + index * kLarge; }

    std::size_t bytes;
    char* start;
};

bool present(const char* address) {
    unsigned char flag = 0;
    const auto small = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(small - 1));
    return mincore(page, 1, &flag) == 0 && (flag & 1) != 0;
}

// Waits for something the helper does on its own; a helper that never does it fails the test
// after a long while instead of hanging.
bool eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::size_t residentNow() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

bool systemCommitsPages() {
    Span probe(1);
    return probe.start != nullptr && commitPages(probe.start, kLarge);
}

// Nothing to follow, or nothing to commit with: no thread, and stopping is harmless.
TEST(PagesCommittedAhead, StartsNoThreadWithoutWholeLargePagesOrWithoutCommits) {
    Span span(2);
    ASSERT_NE(span.start, nullptr);
    const bool commits = systemCommitsPages();
    const struct {
        const char* what;
        char* start;
        std::size_t bytes;
        std::size_t ahead;
        bool started;
    } cases[] = {
        {"two whole pages", span.start, 2 * kLarge, 1, commits},
        {"nothing ahead", span.start, 2 * kLarge, 0, false},
        {"no span", nullptr, 2 * kLarge, 1, false},
        {"less than a large page", span.start + 4096, kLarge, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PagesCommittedAhead committer(c.start, c.bytes, c.ahead);
        EXPECT_EQ(committer.started(), c.started);
        committer.stop();
        committer.stop();
    }
}

// The helper keeps one page committed past the highest page written, whether the writer enters
// a committed page or jumps past it, near or far, never changes what the pages hold, and stops
// when told.
TEST(PagesCommittedAhead, CommitsOnePageAheadOfTheWriter) {
    if (!systemCommitsPages()) {
        PagesCommittedAhead committer(nullptr, 0, 1);
        EXPECT_FALSE(committer.started());
        GTEST_SKIP() << "this system cannot commit pages ahead of use";
    }
    Span span(16);
    ASSERT_NE(span.start, nullptr);
    PagesCommittedAhead committer(span.start, span.bytes, 1);
    ASSERT_TRUE(committer.started());

    // Nothing written yet: the first page is the next one to be filled.
    ASSERT_TRUE(eventually([&] { return present(span.page(0)); }));
    EXPECT_FALSE(present(span.page(1)));

    // A write near the start of the committed page: the next one follows.
    span.page(0)[100] = 7;
    ASSERT_TRUE(eventually([&] { return present(span.page(1)); }));
    EXPECT_FALSE(present(span.page(2)));

    // A write far past the committed pages, as a large block cut from the heap makes.
    span.page(3)[kLarge / 2] = 9;
    ASSERT_TRUE(eventually([&] { return present(span.page(4)); }));

    // A jump farther than the few pages each poll looks at is found all the same.
    span.page(12)[0] = 5;
    ASSERT_TRUE(eventually([&] { return present(span.page(13)); }));
    committer.stop();
    EXPECT_FALSE(present(span.page(2)));
    for (std::size_t page = 5; page < 12; ++page)
        EXPECT_FALSE(present(span.page(page))) << page;
    EXPECT_FALSE(present(span.page(14)));
    EXPECT_EQ(committer.pagesCommitted(), 4u);
    EXPECT_EQ(span.page(0)[100], 7);
    EXPECT_EQ(span.page(3)[kLarge / 2], 9);
    EXPECT_EQ(span.page(1)[0], 0);
    EXPECT_EQ(span.page(4)[kLarge - 1], 0);
}

// Under a limit of resident memory the helper commits only what keeps the process below it.
TEST(PagesCommittedAhead, CommitsNothingPastTheResidentLimit) {
    if (!systemCommitsPages()) GTEST_SKIP() << "this system cannot commit pages ahead of use";
    Span span(8);
    ASSERT_NE(span.start, nullptr);
    PagesCommittedAhead committer(span.start, span.bytes, 1);
    ASSERT_TRUE(eventually([&] { return present(span.page(0)); }));
    // Room for about one more page: the next one is committed, the one after is not.
    committer.limitResidentTo(residentNow() + kLarge + kLarge / 2);
    span.page(0)[0] = 1;
    ASSERT_TRUE(eventually([&] { return present(span.page(1)); }));
    span.page(1)[0] = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polls that must commit nothing
    EXPECT_FALSE(present(span.page(2)));
    // Lifted, the helper follows again.
    committer.limitResidentTo(SIZE_MAX);
    ASSERT_TRUE(eventually([&] { return present(span.page(2)); }));
    committer.stop();
    EXPECT_EQ(committer.pagesCommitted(), 3u);
}

// However far ahead it may go, the helper stops at the end of the span.
TEST(PagesCommittedAhead, NeverCommitsPastTheSpan) {
    if (!systemCommitsPages()) GTEST_SKIP() << "this system cannot commit pages ahead of use";
    Span span(2);
    ASSERT_NE(span.start, nullptr);
    PagesCommittedAhead committer(span.start, span.bytes, 4);
    ASSERT_TRUE(eventually([&] { return present(span.page(0)) && present(span.page(1)); }));
    committer.stop();
    EXPECT_EQ(committer.pagesCommitted(), 2u);
}

// Spans asked for are committed whole, in any number and size, written or not while committed,
// without a change to what they hold; after stop() nothing more is taken.
TEST(PagesCommittedOnRequest, CommitsTheSpansAskedForAndNothingElse) {
    if (!systemCommitsPages()) {
        PagesCommittedOnRequest committer;
        EXPECT_FALSE(committer.started());
        committer.request(nullptr, 4096);  // dropped
        committer.stop();
        GTEST_SKIP() << "this system cannot commit pages ahead of use";
    }
    const std::size_t small = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // In small pages, so that each page's presence tells what was committed.
    struct SmallPages {
        char* start = static_cast<char*>(allocateAlignedPages(2 * kLarge, kLarge));
        ~SmallPages() { releaseAlignedPages(start, 2 * kLarge); }
        char* page(std::size_t index) const { return start + index * kLarge; }
    } span;
    ASSERT_NE(span.start, nullptr);
    span.start[small + 8] = 3;  // written before it is asked for
    const struct {
        std::size_t offset;
        std::size_t bytes;
    } asked[] = {
        {0, 2 * small},               // two pages
        {kLarge / 2, 40 * small},     // more than one chunk of the helper
        {kLarge - small, 3 * small},  // across a large page's boundary
        {3 * small, small},           // behind the spans before it
    };
    PagesCommittedOnRequest committer;
    ASSERT_TRUE(committer.started());
    std::size_t total = 0;
    for (const auto& a : asked) {
        committer.request(span.start + a.offset, a.bytes);
        total += a.bytes;
    }
    committer.request(span.start, 0);  // nothing
    for (const auto& a : asked) {
        SCOPED_TRACE(::testing::Message() << "offset " << a.offset);
        ASSERT_TRUE(eventually([&] {
            for (std::size_t at = 0; at < a.bytes; at += small)
                if (!present(span.start + a.offset + at)) return false;
            return true;
        }));
    }
    committer.stop();
    EXPECT_EQ(committer.bytesCommitted(), total);
    EXPECT_FALSE(present(span.start + 2 * small));
    EXPECT_FALSE(present(span.start + kLarge / 2 - small));
    EXPECT_FALSE(present(span.start + kLarge + 2 * small));
    EXPECT_EQ(span.start[small + 8], 3);
    EXPECT_EQ(span.start[kLarge / 2], 0);

    // Stopped: asked for, a span stays as it was.
    committer.request(span.page(1) + kLarge / 2, small);
    committer.stop();
    EXPECT_FALSE(present(span.page(1) + kLarge / 2));
    EXPECT_EQ(committer.bytesCommitted(), total);
}

// Told to stop soon, the helper takes no more requests and ends on its own: the join finds it
// ended.
TEST(PagesCommittedOnRequest, StoppedSoonTakesNoMoreRequests) {
    if (!systemCommitsPages()) GTEST_SKIP() << "this system cannot commit pages ahead of use";
    const std::size_t small = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    char* start = static_cast<char*>(allocateAlignedPages(kLarge, kLarge));
    ASSERT_NE(start, nullptr);
    PagesCommittedOnRequest committer;
    committer.request(start, small);
    ASSERT_TRUE(eventually([&] { return present(start); }));
    committer.stopSoon();
    committer.request(start + kLarge / 2, small);
    committer.stop();
    EXPECT_FALSE(present(start + kLarge / 2));
    EXPECT_EQ(committer.bytesCommitted(), small);
    releaseAlignedPages(start, kLarge);
}

// After cancel() the helper touches nothing of what was asked before, and serves what comes after.
TEST(PagesCommittedOnRequest, CancelledSpansAreLeftAlone) {
    if (!systemCommitsPages()) GTEST_SKIP() << "this system cannot commit pages ahead of use";
    const std::size_t small = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    char* start = static_cast<char*>(allocateAlignedPages(2 * kLarge, kLarge));
    ASSERT_NE(start, nullptr);
    const auto presentPages = [&](std::size_t from, std::size_t to) {
        std::size_t count = 0;
        for (std::size_t at = from; at < to; at += small)
            count += present(start + at) ? 1 : 0;
        return count;
    };
    PagesCommittedOnRequest committer;
    committer.request(start, kLarge);
    committer.cancel();
    const std::size_t committedAtCancel = presentPages(0, kLarge);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(presentPages(0, kLarge), committedAtCancel);
    committer.request(start + kLarge, 4 * small);
    ASSERT_TRUE(eventually([&] { return presentPages(kLarge, kLarge + 4 * small) == 4; }));
    committer.stop();
    EXPECT_EQ(committer.bytesCommitted(), (committedAtCancel + 4) * small);
    EXPECT_EQ(presentPages(kLarge + 4 * small, 2 * kLarge), 0u);
    releaseAlignedPages(start, 2 * kLarge);
}

}  // namespace
}  // namespace platform
