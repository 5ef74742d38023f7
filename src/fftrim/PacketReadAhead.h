#pragma once
// Reads the packets of a trim on a thread of its own, a few packets ahead of the caller, which
// takes them in order as if it read them itself: each read's packet and outcome reach the
// caller in turn, and the messages logged during the read (fftrimLog and FFmpeg's own) are
// replayed on the caller's thread when it takes that read. What was read ahead and never taken
// is dropped with its messages, as if never read. Reading stops after the first outcome that is
// not a packet (the end of the file or an error). Where no thread can be started, next() reads
// on the caller's thread.
//
//     PacketReadAhead reads([input](AVPacket* packet) { return av_read_frame(input, packet); });
//     while (wanted() && reads.next(packet) >= 0) route(packet);
//
// The input must not be touched elsewhere while the reader lives.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fftrim/fftrimLog.h"

struct AVPacket;

class PacketReadAhead {
public:
    // av_read_frame's contract: fills a blank packet and returns 0, or returns a negative code.
    using Read = std::function<int(AVPacket*)>;

    // depth: reads done ahead of the caller at most.
    explicit PacketReadAhead(Read read, size_t depth = 16);
    // Stops the reader once its current read is done; drops what was not taken.
    ~PacketReadAhead();
    PacketReadAhead(const PacketReadAhead&) = delete;
    PacketReadAhead& operator=(const PacketReadAhead&) = delete;

    // The next read: its packet moved into `packet` (unreferenced first), its messages replayed,
    // its outcome returned (an exception the read threw is thrown here). After an outcome that
    // is not a packet, returns that outcome again without reading.
    int next(AVPacket* packet);

private:
    struct Slot {
        AVPacket* packet = nullptr;
        int outcome = 0;
        std::exception_ptr failure;
        HeldMessages messages;
    };

    void run();
    // One read into a slot, messages held.
    void readInto(Slot& slot);

    Read read_;
    std::vector<Slot> slots_;  // a ring: the caller takes at head_, the reader fills after it
    const size_t wakeBatch_;   // reads that wake a waiting caller, free slots a waiting reader
    std::mutex mutex_;
    std::condition_variable readable_;
    std::condition_variable writable_;
    size_t head_ = 0;
    size_t count_ = 0;            // read and not taken, under mutex_
    bool stopping_ = false;       // under mutex_
    bool callerWaiting_ = false;  // under mutex_
    bool readerWaiting_ = false;  // under mutex_
    bool readerDone_ = false;     // the reader counted its last read, under mutex_
    bool ended_ = false;          // the caller took an outcome that is not a packet
    int endOutcome_ = 0;
    std::thread thread_;
};
