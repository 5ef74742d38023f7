#include "fftrim/PacketReadAhead.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

PacketReadAhead::PacketReadAhead(Read read, size_t depth)
    : read_(std::move(read)), slots_(std::max<size_t>(depth, 1)), wakeBatch_(std::max<size_t>(slots_.size() / 4, 1)) {
    for (Slot& slot : slots_) {
        slot.packet = av_packet_alloc();
        if (!slot.packet) {
            for (Slot& made : slots_)
                av_packet_free(&made.packet);
            throw std::bad_alloc();
        }
    }
    // FFmpeg's messages of the reader's thread are held from its first read on.
    routeFFmpegLogThroughHolds();
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // next() reads on the caller's thread.
    }
}

PacketReadAhead::~PacketReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    writable_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (Slot& slot : slots_)
        av_packet_free(&slot.packet);
}

void PacketReadAhead::readInto(Slot& slot) {
    av_packet_unref(slot.packet);
    slot.failure = nullptr;
    HoldMessages hold(slot.messages);
    try {
        slot.outcome = read_(slot.packet);
    } catch (...) {
        slot.failure = std::current_exception();
    }
}

void PacketReadAhead::run() {
    for (;;) {
        size_t tail = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (count_ == slots_.size() && !stopping_) {
                readerWaiting_ = true;
                writable_.wait(lock, [this] { return stopping_ || count_ < slots_.size(); });
                readerWaiting_ = false;
            }
            if (stopping_) return;
            tail = (head_ + count_) % slots_.size();
        }
        // The slot at the tail is the reader's until it is counted.
        Slot& slot = slots_[tail];
        readInto(slot);
        const bool last = slot.failure || slot.outcome < 0;
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
            readerDone_ = last;
            // The caller is woken for a few reads at a time, not for each one.
            wake = callerWaiting_ && (count_ >= wakeBatch_ || last);
        }
        if (wake) readable_.notify_one();
        if (last) return;
    }
}

int PacketReadAhead::next(AVPacket* packet) {
    if (ended_) return endOutcome_;
    av_packet_unref(packet);
    if (!thread_.joinable()) {
        const int outcome = read_(packet);
        if (outcome < 0) {
            ended_ = true;
            endOutcome_ = outcome;
        }
        return outcome;
    }
    Slot* slot = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (count_ == 0) {
            callerWaiting_ = true;
            readable_.wait(lock, [this] { return count_ >= wakeBatch_ || (count_ > 0 && readerDone_); });
            callerWaiting_ = false;
        }
        slot = &slots_[head_];
    }
    // The slot at the head is the caller's until it is given back.
    slot->messages.replay();
    const std::exception_ptr failure = slot->failure;
    const int outcome = slot->outcome;
    if (failure || outcome < 0) {
        // The reader has stopped after this read: nothing is given back.
        ended_ = true;
        endOutcome_ = failure ? AVERROR_EXTERNAL : outcome;
        if (failure) std::rethrow_exception(failure);
        return outcome;
    }
    av_packet_move_ref(packet, slot->packet);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        head_ = (head_ + 1) % slots_.size();
        --count_;
        wake = readerWaiting_ && slots_.size() - count_ >= wakeBatch_;
    }
    if (wake) writable_.notify_one();
    return outcome;
}
