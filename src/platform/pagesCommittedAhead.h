#pragma once
// Helper threads that commit the pages of memory ahead of the code that fills it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <vector>

#include "platform/helperThread.h"

namespace platform {

// Commits, on a helper thread, the large pages of a span that other code fills from its start
// upwards (the grown top of the heap), one step ahead of the first write to each, so that the
// zeroing of fresh pages is off the filling thread's way. Committing never changes what a page
// holds (see commitPages), so it is safe beside any writer. The helper follows the fill by
// polling: a page counts as entered once the system reports it present without the helper having
// committed it, or once a page the helper committed holds a non-zero byte near its start (the
// heap writes the header of its remaining free block right where it stopped). At most
// `pagesAhead` committed pages wait unentered; the span's start before its first whole large
// page is committed at once. Where the system cannot commit pages (see commitPages) no thread
// starts.
class PagesCommittedAhead {
public:
    PagesCommittedAhead(void* start, std::size_t bytes, std::size_t pagesAhead);
    ~PagesCommittedAhead();
    PagesCommittedAhead(const PagesCommittedAhead&) = delete;
    PagesCommittedAhead& operator=(const PagesCommittedAhead&) = delete;

    // From now on commits no page that would take the process's resident memory past `bytes`,
    // so that a page committed ahead and never used cannot raise a peak above it.
    void limitResidentTo(std::size_t bytes);

    // Ends and joins the helper; afterwards the object does nothing. Safe to call twice.
    void stop();

    // Whether a helper thread was started.
    bool started() const { return helper_.started(); }

    // Large pages the helper committed so far; read after stop().
    std::size_t pagesCommitted() const { return pagesCommitted_; }

private:
    void run();
    // The highest page in [from, to) that the filling code has entered; -1 when none, -2 when
    // the system could not tell.
    long highestEnteredPage(std::size_t from, std::size_t to);
    bool holdsData(std::size_t page) const;
    bool mayCommitAnotherPage() const;
    bool waitForNextPoll();

    char* head_ = nullptr;  // the span's start, before its first whole large page
    std::size_t headBytes_ = 0;
    char* first_ = nullptr;  // first whole large page of the span
    std::size_t pageCount_ = 0;
    std::size_t pagesAhead_ = 0;
    std::vector<unsigned char> committed_;  // per page: the helper committed it
    std::vector<unsigned char> present_;    // per small page, from the system
    std::size_t pagesCommitted_ = 0;
    std::atomic<std::size_t> residentLimit_;
    HelperThread helper_;  // last: joined first
};

// Commits, on a helper thread, spans of memory that the requesting thread is about to fill, so
// that its first writes find the pages present. The requester never waits for the helper: a
// request is queued and the call returns; a page the helper has not reached yet when it is first
// written comes on that write, as it would anyway. Spans are committed in the order they were
// asked for, each from its start upwards, a chunk at a time, and stop() waits for at most the
// chunk in progress. Committing never changes what a page holds (see commitPages), so a span may
// be written while it is committed. Where the system cannot commit pages (see commitPages) no
// thread starts and requests are dropped.
class PagesCommittedOnRequest {
public:
    PagesCommittedOnRequest();
    ~PagesCommittedOnRequest();
    PagesCommittedOnRequest(const PagesCommittedOnRequest&) = delete;
    PagesCommittedOnRequest& operator=(const PagesCommittedOnRequest&) = delete;

    // Queues [start, start + bytes): page-aligned memory, mapped and writable until stop() returns.
    // Nothing happens once stopped or when no helper runs.
    void request(void* start, std::size_t bytes);

    // Drops what is still queued and waits for the chunk in progress: afterwards the helper
    // touches none of the spans asked for so far, and takes new requests.
    void cancel();

    // Drops what is still queued and asks the helper to end after the chunk in progress, without
    // waiting for it; afterwards requests do nothing, and a stop() once the helper has ended costs
    // the caller no wait.
    void stopSoon();

    // Drops what is still queued, ends and joins the helper; afterwards requests do nothing. Safe
    // to call twice.
    void stop();

    // Whether a helper thread was started.
    bool started() const { return helper_.started(); }

    // Bytes the helper committed so far; read after stop().
    std::size_t bytesCommitted() const { return bytesCommitted_; }

private:
    struct Span {
        char* start;
        std::size_t bytes;
    };
    void run();

    std::vector<Span> queue_;  // under the helper's mutex, as the rest below
    std::size_t bytesCommitted_ = 0;
    std::condition_variable chunkDone_;
    bool busy_ = false;    // a chunk is being committed
    HelperThread helper_;  // last: joined first
};

}  // namespace platform
