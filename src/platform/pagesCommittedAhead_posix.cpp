#include "platform/pagesCommittedAhead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "platform/pageMemory.h"

namespace platform {

namespace {

#if defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kCanCommit = true;
#else
constexpr bool kCanCommit = false;
#endif

// How often the helper looks at the span: a large page takes the filling thread a few
// milliseconds at least.
constexpr auto kPollInterval = std::chrono::milliseconds(1);

// Pages past the last committed one that each poll asks the system about. The heap fills the span
// upwards, so the page it enters next is one of these; a block cut from the heap that leaves more
// of the span untouched than this is found by the look at the whole rest of the span that every
// kWholeSpanEvery-th poll makes, or by the next poll once the top page of the window was entered.
// Asking about the whole span at every poll cost the helper more than the commits themselves.
constexpr std::size_t kPagesPastCommitted = 2;
constexpr unsigned kWholeSpanEvery = 64;

// Bytes at the start of a committed page looked at for the filling code's first writes: the heap
// cuts small blocks one after the other, and writes the header of what remains right after each.
constexpr std::size_t kEntryWindowBytes = std::size_t(64) << 10;

// The process's resident memory in bytes, from the system's own count; 0 when unknown.
std::size_t residentBytes() {
    const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    char text[128];
    const ssize_t length = ::read(file, text, sizeof(text) - 1);
    ::close(file);
    if (length <= 0) return 0;
    text[length] = '\0';
    // "size resident shared ...", counted in small pages.
    char* rest = nullptr;
    std::strtoull(text, &rest, 10);
    return static_cast<std::size_t>(std::strtoull(rest, nullptr, 10)) * smallPageBytes();
}

}  // namespace

PagesCommittedAhead::PagesCommittedAhead(void* start, std::size_t bytes, std::size_t pagesAhead)
    : pagesAhead_(pagesAhead), residentLimit_(std::numeric_limits<std::size_t>::max()) {
    if (!kCanCommit || pagesAhead == 0 || start == nullptr) return;
    constexpr auto mask = static_cast<std::uintptr_t>(kLargePageBytes) - 1;
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + mask) & ~mask;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~mask;
    if (end <= first) return;
    head_ = static_cast<char*>(start);
    headBytes_ = first - reinterpret_cast<std::uintptr_t>(start);
    first_ = reinterpret_cast<char*>(first);
    pageCount_ = (end - first) / kLargePageBytes;
    committed_.assign(pageCount_, 0);
    present_.resize(pageCount_ * (kLargePageBytes / smallPageBytes()));
    helper_.start([this] { run(); });
}

PagesCommittedAhead::~PagesCommittedAhead() { stop(); }

void PagesCommittedAhead::limitResidentTo(std::size_t bytes) { residentLimit_.store(bytes, std::memory_order_relaxed); }

bool PagesCommittedAhead::mayCommitAnotherPage() const {
    const std::size_t limit = residentLimit_.load(std::memory_order_relaxed);
    if (limit == std::numeric_limits<std::size_t>::max()) return true;
    const std::size_t resident = residentBytes();
    return resident != 0 && resident + kLargePageBytes <= limit;
}

void PagesCommittedAhead::stop() { helper_.stop(); }

bool PagesCommittedAhead::waitForNextPoll() {
    std::unique_lock<std::mutex> lock(helper_.mutex);
    return !helper_.wake.wait_for(lock, kPollInterval, [this] { return helper_.stopping; });
}

bool PagesCommittedAhead::holdsData(std::size_t page) const {
    // The filling thread may be writing these words right now: each is read whole, and a value
    // seen late only delays the next commit by one poll.
    const auto* word = reinterpret_cast<const std::uint64_t*>(first_ + page * kLargePageBytes);
    const auto* end = word + kEntryWindowBytes / sizeof(std::uint64_t);
    for (; word != end; ++word)
        if (__atomic_load_n(word, __ATOMIC_RELAXED) != 0) return true;
    return false;
}

long PagesCommittedAhead::highestEnteredPage(std::size_t from, std::size_t to) {
    if (to > pageCount_) to = pageCount_;
    if (from >= to) return -1;
    if (mincore(first_ + from * kLargePageBytes, (to - from) * kLargePageBytes, present_.data()) != 0) return -2;
    const std::size_t perPage = kLargePageBytes / smallPageBytes();
    for (std::size_t page = to; page-- > from;) {
        if (committed_[page]) {
            if (holdsData(page)) return static_cast<long>(page);
            continue;
        }
        // A large page may have come in small pages: any of them counts.
        const unsigned char* flags = present_.data() + (page - from) * perPage;
        for (std::size_t i = 0; i < perPage; ++i)
            if (flags[i] & 1) return static_cast<long>(page);
    }
    return -1;
}

void PagesCommittedAhead::run() {
    // The span's start, before its first whole large page, comes in small pages and is the first
    // to be filled: committed at once, a few hundred of them cost far less than their faults.
    if (headBytes_ > 0 && !commitPages(head_, headBytes_)) return;
    long entered = -1;
    std::size_t nextToCommit = 0;
    unsigned poll = 0;
    bool wholeSpan = true;
    do {
        const std::size_t from = static_cast<std::size_t>(entered + 1);
        const std::size_t to = wholeSpan ? pageCount_ : nextToCommit + kPagesPastCommitted;
        const long found = highestEnteredPage(from, to);
        if (found == -2) return;
        if (found > entered) entered = found;
        wholeSpan = ++poll % kWholeSpanEvery == 0 || (found >= 0 && static_cast<std::size_t>(found) + 1 >= to);
        const std::size_t wanted = static_cast<std::size_t>(entered + 1) + pagesAhead_;
        const std::size_t last = wanted < pageCount_ ? wanted : pageCount_;
        if (nextToCommit < static_cast<std::size_t>(entered + 1)) nextToCommit = static_cast<std::size_t>(entered + 1);
        for (; nextToCommit < last && mayCommitAnotherPage(); ++nextToCommit) {
            if (!commitPages(first_ + nextToCommit * kLargePageBytes, kLargePageBytes)) return;
            committed_[nextToCommit] = 1;
            ++pagesCommitted_;
        }
        if (nextToCommit >= pageCount_) return;  // nothing left to commit
    } while (waitForNextPoll());
}

namespace {

// Committed in one call: stop() and the requester's own faults on the same pages wait for no
// more than this.
constexpr std::size_t kRequestChunkBytes = std::size_t(64) << 10;

}  // namespace

PagesCommittedOnRequest::PagesCommittedOnRequest() {
    if (kCanCommit) helper_.start([this] { run(); });
}

PagesCommittedOnRequest::~PagesCommittedOnRequest() { stop(); }

void PagesCommittedOnRequest::request(void* start, std::size_t bytes) {
    if (!helper_.started() || bytes == 0) return;
    bool wasIdle = false;
    {
        std::lock_guard<std::mutex> lock(helper_.mutex);
        if (helper_.stopping) return;
        // A busy helper looks at the queue when done with its chunk: no wake-up needed.
        wasIdle = queue_.empty() && !busy_;
        queue_.push_back({static_cast<char*>(start), bytes});
    }
    if (wasIdle) helper_.wake.notify_one();
}

void PagesCommittedOnRequest::cancel() {
    std::unique_lock<std::mutex> lock(helper_.mutex);
    queue_.clear();
    chunkDone_.wait(lock, [this] { return !busy_; });
}

void PagesCommittedOnRequest::stopSoon() {
    helper_.stopSoon();
    std::lock_guard<std::mutex> lock(helper_.mutex);
    queue_.clear();
}

void PagesCommittedOnRequest::stop() {
    stopSoon();
    helper_.stop();
}

void PagesCommittedOnRequest::run() {
    std::unique_lock<std::mutex> lock(helper_.mutex);
    for (;;) {
        helper_.wake.wait(lock, [this] { return helper_.stopping || !queue_.empty(); });
        if (helper_.stopping) return;
        Span& next = queue_.front();
        const Span chunk{next.start, next.bytes < kRequestChunkBytes ? next.bytes : kRequestChunkBytes};
        next.start += chunk.bytes;
        next.bytes -= chunk.bytes;
        if (next.bytes == 0) queue_.erase(queue_.begin());
        busy_ = true;
        lock.unlock();
        const bool committed = commitPages(chunk.start, chunk.bytes);
        lock.lock();
        busy_ = false;
        if (committed) bytesCommitted_ += chunk.bytes;
        chunkDone_.notify_all();
    }
}

}  // namespace platform
