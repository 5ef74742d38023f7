#pragma once
// Memory for the tag records of the project model. A large project makes hundreds of thousands
// of records in one reading pass; each taken from the C library's heap costs a search of its
// lists and, on fresh memory, a page fault per few records. The arena hands out records from
// large blocks, asking the system for large pages, and gives a block back once every record in
// it (and every reference to it) is gone, so a dropped model returns its memory.
//
// Each thread fills its own block; a record may be released from any thread.

#include <cstddef>
#include <memory>
#include <new>

namespace recordArena {

// Largest record (with its reference counts) the arena holds.
inline constexpr std::size_t kMaxRecordBytes = 4096;

// `bytes` (at most kMaxRecordBytes) aligned for any record; throws std::bad_alloc when the
// system gives no memory.
void* allocate(std::size_t bytes);

// Releases `bytes` from allocate(); the block goes back to the system with its last record.
void release(void* memory, std::size_t bytes) noexcept;

// From now on, the calling thread's first block is taken at once (when it has none yet), and
// the pages of each block it maps when needed (all but the spares prepared for a thread that
// fills many, which come committed) are committed on a helper thread a little ahead of the
// records made in it, so that making records does not wait for fresh pages one fault at a
// time; the thread never waits for the helper but when it leaves a block, for at most the
// helper's step in progress. Committed ahead are at most kCommittedAheadBytes past the last
// record: memory that would not have been touched otherwise stays within that. The helper
// ends with the thread, or once its blocks come as spares. Throws std::bad_alloc when the
// system gives no memory.
void commitAheadOfRecords();

// Sets up the calling thread's share of the arena now, as its first allocate() or
// commitAheadOfRecords() would. The set-up registers the share's end with the thread's exit,
// which takes the dynamic loader's lock: a thread about to have another load a library, which
// holds that lock for the whole loading, sets up first instead of waiting for it later.
void prepareCallingThread() noexcept;

inline constexpr std::size_t kCommittedAheadBytes = std::size_t(128) << 10;

// Ends committing ahead for the calling thread (see commitAheadOfRecords) and gives back the
// pages committed ahead that no record reached, waiting for the helper only for the step it may
// be on: records made later come on fresh pages as they are written, and the thread's exit
// finds the helper ended.
void stopCommittingAhead() noexcept;

// Blocks taken from the system and not yet given back, for tests.
std::size_t blocksInUse() noexcept;

// Spare blocks asked for so far, by all threads, for tests.
std::size_t sparesAskedFor() noexcept;

// Bytes of the calling thread's blocks asked to be committed ahead so far (also where the system
// cannot commit them), for tests.
std::size_t bytesAskedAhead() noexcept;

}  // namespace recordArena

// Standard allocator over the arena, for std::allocate_shared.
template <typename T>
struct RecordAllocator {
    using value_type = T;

    RecordAllocator() = default;
    template <typename U>
    RecordAllocator(const RecordAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

    T* allocate(std::size_t count) {
        static_assert(sizeof(T) <= recordArena::kMaxRecordBytes, "record too large for the arena");
        if (count != 1) throw std::bad_alloc();
        return static_cast<T*>(recordArena::allocate(sizeof(T)));
    }
    void deallocate(T* memory, std::size_t) noexcept { recordArena::release(memory, sizeof(T)); }

    template <typename U>
    bool operator==(const RecordAllocator<U>&) const noexcept {
        return true;
    }
};

// A new record of class T with its defaults, in the arena.
template <typename T>
std::shared_ptr<T> makeRecord() {
    return std::allocate_shared<T>(RecordAllocator<T>());
}
