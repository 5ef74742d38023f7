#include "prproj/prprojXML_RecordArena.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/pageMemory.h"
#include "platform/pagesCommittedAhead.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace recordArena {

namespace {

// Memory no record holds is marked unusable for the address checker, so that a record used after
// its release is still caught; without the checker these do nothing.
void markFree(void* address, std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    __asan_poison_memory_region(address, bytes);
#else
    (void)address;
    (void)bytes;
#endif
}

void markUsed(void* address, std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    __asan_unpoison_memory_region(address, bytes);
#else
    (void)address;
    (void)bytes;
#endif
}

// Records in a block may own memory of the C library's heap: the leak checker reads the blocks
// in use as it reads the heap, so that what a live record owns is not taken for a leak.
void watchForLeaks(void* block, std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_register_root_region(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}

void unwatchForLeaks(void* block, std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}

// One large page: the block a record lies in is found from the record's address.
constexpr std::size_t kBlockBytes = std::size_t(2) << 20;
constexpr std::size_t kAlignment = alignof(std::max_align_t);

std::atomic<std::size_t> blockCount{0};

// At the start of every block. `live` counts the records in the block, plus one while a thread
// still fills it.
struct BlockHeader {
    std::atomic<std::size_t> live{1};
};

constexpr std::size_t kFirstRecordOffset = (sizeof(BlockHeader) + kAlignment - 1) / kAlignment * kAlignment;
static_assert(kFirstRecordOffset + kMaxRecordBytes <= kBlockBytes);

std::atomic<std::size_t> spareCount{0};

// A block from the system, counted; in one large page when asked (see CurrentBlock).
void* mapBlock(bool largePage) {
    void* pages = platform::allocateAlignedPages(kBlockBytes, kBlockBytes);
    if (pages == nullptr) return nullptr;
    if (largePage) platform::adviseLargePages(pages, kBlockBytes);
    blockCount.fetch_add(1, std::memory_order_relaxed);
    return pages;
}

void unmapBlock(void* pages) {
    platform::releaseAlignedPages(pages, kBlockBytes);
    blockCount.fetch_sub(1, std::memory_order_relaxed);
}

void drop(BlockHeader* block) noexcept {
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~BlockHeader();
        markUsed(block, kBlockBytes);
        unwatchForLeaks(block, kBlockBytes);
        unmapBlock(block);
    }
}

// The next block, mapped and committed on a helper thread while the calling thread fills the
// current one: the first writes to a fresh large page (zeroing it) are then off the reading
// thread's way. At most one spare per thread. The helper is started once and then waits for the
// next request: starting a thread per block cost the reading thread more than the wake-up.
class SpareBlock {
public:
    ~SpareBlock() {
        if (helper_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stopping_ = true;
            }
            changed_.notify_one();
            helper_.join();
        }
        if (pages_ != nullptr) unmapBlock(pages_);
    }

    // Starts preparing a spare; without a helper thread there is simply none.
    void prepare() noexcept {
        spareCount.fetch_add(1, std::memory_order_relaxed);
        if (!helper_.joinable()) {
            try {
                helper_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requested_ = true;
        }
        changed_.notify_one();
    }

    // The prepared block, once ready; nullptr when none could be prepared.
    void* take() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !requested_; });
        void* pages = pages_;
        pages_ = nullptr;
        return pages;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return requested_ || stopping_; });
            if (!requested_) return;
            lock.unlock();
            void* pages = mapBlock(true);
            if (pages != nullptr) platform::commitPages(pages, kBlockBytes);
            lock.lock();
            pages_ = pages;
            requested_ = false;
            changed_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;  // a spare is being prepared
    bool stopping_ = false;
    void* pages_ = nullptr;  // the prepared spare; under mutex_
    std::thread helper_;
};

// The block the calling thread fills. A small project needs a part of one block: zeroing a whole
// large page, and another on a helper thread for a spare, cost it more than the rest of its
// reading, and a spare made late, during the analysis, held up the process's exit. So a thread's
// first block gets no spare; from the second on, each block started asks for the next one as a
// spare. Only spares, committed on the helper, are large pages: a block mapped when it is needed
// comes in small pages, as they are written, so that the filling thread never waits for a whole
// large page to be zeroed (where the system must first get that memory back from a virtual
// machine's host, that took milliseconds).
class CurrentBlock {
public:
    ~CurrentBlock() {
        ahead_.reset();
        if (block_ != nullptr) drop(block_);
    }

    void* take(std::size_t bytes) {
        bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
        if (used_ + bytes > limit_) makeRoom(bytes);
        void* memory = reinterpret_cast<char*>(block_) + used_;
        used_ += bytes;
        markUsed(memory, bytes);
        block_->live.fetch_add(1, std::memory_order_relaxed);
        return memory;
    }

    void commitAhead() {
        if (block_ == nullptr) startBlock();
        if (ahead_ != nullptr || prepared_) return;  // once per thread
        ahead_ = std::make_unique<platform::PagesCommittedOnRequest>();
        askedTo_ = used_ / kAheadStepBytes * kAheadStepBytes;
        askAhead(used_);
    }

    void stopCommittingAhead() {
        if (ahead_ == nullptr || aheadStopped_) return;
        ahead_->cancel();
        ahead_->stopSoon();
        // Pages committed ahead that no record reached go back: later records take fresh pages.
        if (askedTo_ > used_) platform::releasePages(reinterpret_cast<char*>(block_) + used_, askedTo_ - used_);
        askedTo_ = used_;
        limit_ = kBlockBytes;
        aheadStopped_ = true;
    }

    std::size_t bytesAskedAhead() const { return bytesAskedAhead_; }

private:
    // The next record does not fit below limit_: the block is full, or the records came near the
    // end of what was asked to be committed ahead.
    void makeRoom(std::size_t bytes) {
        if (block_ == nullptr || used_ + bytes > kBlockBytes)
            startBlock();
        else
            askAhead(used_ + bytes);
    }

    // Asks for the pages up to kCommittedAheadBytes past `filledTo`, in whole steps; the next ask
    // comes once the records pass the middle of what was asked.
    void askAhead(std::size_t filledTo) {
        std::size_t to = (filledTo + kCommittedAheadBytes) / kAheadStepBytes * kAheadStepBytes;
        if (to > kBlockBytes) to = kBlockBytes;
        if (to > askedTo_) {
            ahead_->request(reinterpret_cast<char*>(block_) + askedTo_, to - askedTo_);
            bytesAskedAhead_ += to - askedTo_;
            askedTo_ = to;
        }
        limit_ = askedTo_ < kBlockBytes ? askedTo_ - kCommittedAheadBytes / 2 : kBlockBytes;
    }

    void startBlock() {
        // The helper lets go of the block left before the block is dropped.
        if (ahead_ != nullptr) ahead_->cancel();
        const bool first = block_ == nullptr;
        void* pages = spare_.take();
        prepared_ = pages != nullptr;
        // A spare comes committed; from then on each block is a spare, unless one could not be
        // made.
        if (prepared_) ahead_.reset();
        if (pages == nullptr) pages = mapBlock(false);
        if (pages == nullptr) throw std::bad_alloc();
        // A thread that needed a second block will likely need another.
        if (!first) spare_.prepare();
        if (block_ != nullptr) drop(block_);
        block_ = new (pages) BlockHeader();
        watchForLeaks(pages, kBlockBytes);
        used_ = kFirstRecordOffset;
        limit_ = kBlockBytes;
        markFree(static_cast<char*>(pages) + used_, kBlockBytes - used_);
        if (ahead_ != nullptr && !aheadStopped_) {
            askedTo_ = 0;
            askAhead(used_);
        }
    }

    // Committed ahead in steps of this many bytes: a wake-up of the helper per step.
    static constexpr std::size_t kAheadStepBytes = kCommittedAheadBytes / 2;

    // Destroyed after the current block's hold is dropped.
    SpareBlock spare_;
    BlockHeader* block_ = nullptr;
    std::size_t used_ = 0;
    std::size_t limit_ = 0;  // records up to here fit without a look at the block or the pages ahead
    bool prepared_ = false;  // block_ was a spare
    // Commits the pages of blocks mapped when needed ahead of the records, once asked to; it lets
    // go of a block before the block is dropped. block_ is asked for up to askedTo_.
    std::unique_ptr<platform::PagesCommittedOnRequest> ahead_;
    std::size_t askedTo_ = 0;
    bool aheadStopped_ = false;  // told to stop: ahead_ only waits to be joined
    std::size_t bytesAskedAhead_ = 0;
};

thread_local CurrentBlock current;

}  // namespace

void* allocate(std::size_t bytes) {
    if (bytes > kMaxRecordBytes) throw std::bad_alloc();
    return current.take(bytes);
}

void release(void* memory, std::size_t bytes) noexcept {
    if (memory == nullptr) return;
    markFree(memory, bytes);
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    drop(reinterpret_cast<BlockHeader*>(address & ~(static_cast<std::uintptr_t>(kBlockBytes) - 1)));
}

std::size_t blocksInUse() noexcept { return blockCount.load(std::memory_order_relaxed); }

std::size_t sparesAskedFor() noexcept { return spareCount.load(std::memory_order_relaxed); }

void commitAheadOfRecords() { current.commitAhead(); }

void prepareCallingThread() noexcept { static_cast<void>(current.bytesAskedAhead()); }

void stopCommittingAhead() noexcept { current.stopCommittingAhead(); }

std::size_t bytesAskedAhead() noexcept { return current.bytesAskedAhead(); }

}  // namespace recordArena
