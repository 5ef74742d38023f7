#include "fftrim/PacketPipeline.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <cjson/cJSON.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
}

#include "fftrim/StreamProcessor.Audio.h"
#include "fftrim/fftrimLog.h"

namespace {

// Packets routed and not written yet, at most: memory stays flat when the worker falls behind.
constexpr size_t kMaxWaiting = 64;
// Items a full pipeline waits to be done before it writes again: each wake-up of the calling
// thread costs the encoding worker, the slowest step, a system call.
constexpr size_t kWaitBatch = kMaxWaiting / 4;

// Audio worth a thread: decoding and encoding PCM costs less than handing packets over.
bool runsOnWorker(const StreamProcessor::Base* processor) {
    if (!dynamic_cast<const StreamProcessor::Audio*>(processor)) return false;
    const AVCodecDescriptor* codec = avcodec_descriptor_get(processor->inputStream->codecpar->codec_id);
    return !codec || codec->name == nullptr || std::strncmp(codec->name, "pcm_", 4) != 0;
}

cJSON* newObject() {
    cJSON* object = cJSON_CreateObject();
    if (!object) throw std::bad_alloc();
    return object;
}

}  // namespace

// One routed packet until it is written: what its processor made of it, the messages and
// "Result" members it gave on the way, or its failure.
struct PacketPipeline::Item {
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;  // decoded and cut, waiting for the encoder
    int index = 0;
    int64_t pts = 0;
    bool done = false;     // its processor has taken it; for the worker's items, read under mutex_
    bool awaited = false;  // the calling thread waits for it; under mutex_
    bool taken = false;    // the packet holds what is to be written
    HeldMessages messages;
    cJSON* added = nullptr;
    std::exception_ptr failure;

    ~Item() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        cJSON_Delete(added);
    }
};

bool PacketPipeline::hasAudio(const std::vector<std::unique_ptr<StreamProcessor::Base>>& processors) {
    for (const auto& processor : processors) {
        if (runsOnWorker(processor.get())) return true;
    }
    return false;
}

PacketPipeline::PacketPipeline(std::vector<std::unique_ptr<StreamProcessor::Base>>& processors, cJSON* result,
                               Written written)
    : processors_(processors), onWorker_(processors.size(), false), result_(result), written_(std::move(written)) {
    callerScratch_ = newObject();
    try {
        workerScratch_ = newObject();
    } catch (...) {
        cJSON_Delete(callerScratch_);
        throw;
    }
    routeFFmpegLogThroughHolds();
    for (size_t i = 0; i < processors_.size(); ++i) {
        onWorker_[i] = runsOnWorker(processors_[i].get());
        if (!onWorker_[i]) continue;
        processors_[i]->result = workerScratch_;
        static_cast<StreamProcessor::Audio*>(processors_[i].get())->deferEncoding = true;
    }
    worker_ = std::thread([this] { work(); });
    try {
        encoder_ = std::thread([this] { encode(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        workGiven_.notify_all();
        worker_.join();
        restoreProcessors();
        cJSON_Delete(callerScratch_);
        cJSON_Delete(workerScratch_);
        throw;
    }
}

PacketPipeline::~PacketPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workGiven_.notify_all();
    framesGiven_.notify_all();
    worker_.join();
    encoder_.join();
    restoreProcessors();
    items_.clear();
    cJSON_Delete(callerScratch_);
    cJSON_Delete(workerScratch_);
}

void PacketPipeline::moveMembers(cJSON* from, cJSON* to) {
    while (cJSON* member = from->child) {
        cJSON_DetachItemViaPointer(from, member);
        cJSON_AddItemToObject(to, member->string, member);
    }
}

void PacketPipeline::restoreProcessors() {
    for (size_t i = 0; i < processors_.size(); ++i) {
        if (!onWorker_[i] || !processors_[i]) continue;
        processors_[i]->result = result_;
        static_cast<StreamProcessor::Audio*>(processors_[i].get())->deferEncoding = false;
    }
}

void PacketPipeline::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workGiven_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        if (stopping_) return;
        Item* item = work_.front();
        work_.pop_front();
        workerBusy_ = true;
        lock.unlock();
        bool failed = false;
        {
            HoldMessages hold(item->messages);
            try {
                auto* processor = static_cast<StreamProcessor::Audio*>(processors_[item->index].get());
                item->taken = processor->takePacket(item->packet);
                item->frame = processor->takeFrameToEncode();
                if (workerScratch_->child) {
                    item->added = newObject();
                    moveMembers(workerScratch_, item->added);
                }
            } catch (...) {
                item->failure = std::current_exception();
                failed = true;
            }
        }
        lock.lock();
        workerBusy_ = false;
        // After a failure nothing is encoded any more: the trim ends there.
        if (!failed && item->frame && !workerFailed_) {
            frames_.push_back(item);
            framesGiven_.notify_one();
            if (callerMayGoOn()) workDone_.notify_one();
        } else {
            finishItem(*item, failed, false);
        }
    }
}

void PacketPipeline::encode() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        framesGiven_.wait(lock, [this] { return stopping_ || !frames_.empty(); });
        if (stopping_) return;
        Item* item = frames_.front();
        frames_.pop_front();
        encoderBusy_ = true;
        lock.unlock();
        bool failed = false;
        {
            HoldMessages hold(item->messages);
            try {
                auto* processor = static_cast<StreamProcessor::Audio*>(processors_[item->index].get());
                item->taken = processor->encodeFrame(item->frame, item->packet);
            } catch (...) {
                item->failure = std::current_exception();
                failed = true;
            }
            av_frame_free(&item->frame);
        }
        lock.lock();
        encoderBusy_ = false;
        finishItem(*item, failed, true);
    }
}

void PacketPipeline::finishItem(Item& item, bool failed, bool encoded) {
    item.done = true;
    if (item.awaited) --awaitedLeft_;
    // Nothing after a failure is taken: the trim ends there. The frames given to the encoder
    // before a failure in decoding came earlier in the order and are still encoded.
    if (failed) {
        workerFailed_ = true;
        work_.clear();
        if (encoded) frames_.clear();
    }
    if (callerMayGoOn()) workDone_.notify_one();
}

bool PacketPipeline::callerMayGoOn() const {
    switch (callerWaits_) {
        case Wait::ForItems:
            return awaitedLeft_ == 0 || (workerFailed_ && awaitedFront_->done);
        case Wait::ForDecoding:
            return workersSettled(false);
        case Wait::ForEncoding:
            return workersSettled(true);
        case Wait::None:
            break;
    }
    return false;
}

bool PacketPipeline::workersSettled(bool encoded) const {
    const bool framesLeft = !frames_.empty() || encoderBusy_;
    if (workerFailed_) return !framesLeft;
    return work_.empty() && !workerBusy_ && (!encoded || !framesLeft);
}

void PacketPipeline::route(AVPacket* packet) {
    const int index = packet->stream_index;
    StreamProcessor::Base* processor =
        index >= 0 && index < static_cast<int>(processors_.size()) ? processors_[index].get() : nullptr;
    if (!processor) {
        av_packet_unref(packet);
        return;
    }
    auto item = std::make_unique<Item>();
    item->packet = av_packet_alloc();
    if (!item->packet) throw std::bad_alloc();
    av_packet_move_ref(item->packet, packet);
    item->index = index;
    item->pts = item->packet->pts;
    Item* routed = item.get();
    items_.push_back(std::move(item));

    if (onWorker_[index]) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!workerFailed_) work_.push_back(routed);
        }
        workGiven_.notify_one();
    } else {
        // Taken at once, so the loop knows this processor's state; what it writes waits its turn.
        processor->result = callerScratch_;
        {
            HoldMessages hold(routed->messages);
            try {
                routed->taken = processor->takePacket(routed->packet);
            } catch (...) {
                routed->failure = std::current_exception();
                failedHere_ = true;
            }
        }
        processor->result = result_;
        if (callerScratch_->child) {
            routed->added = newObject();
            moveMembers(callerScratch_, routed->added);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        routed->done = true;
    }

    writeReady();
    while (items_.size() >= kMaxWaiting) {
        waitForItems();
        writeReady();
    }
}

void PacketPipeline::waitForItems() {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t batch = std::min(items_.size(), kWaitBatch);
    awaitedLeft_ = 0;
    for (size_t i = 0; i < batch; ++i) {
        Item& item = *items_[i];
        if (item.done) continue;
        item.awaited = true;
        ++awaitedLeft_;
    }
    awaitedFront_ = items_.front().get();
    callerWaits_ = Wait::ForItems;
    workDone_.wait(lock, [this] { return callerMayGoOn(); });
    callerWaits_ = Wait::None;
    awaitedFront_ = nullptr;
    for (size_t i = 0; i < batch; ++i)
        items_[i]->awaited = false;
}

bool PacketPipeline::wantsMore() {
    writeReady();
    if (failedHere_) return false;  // finish() writes up to the failure and throws it
    for (size_t i = 0; i < processors_.size(); ++i) {
        if (processors_[i] && !onWorker_[i] && processors_[i]->state == StreamProcessor::Base::kActive) return true;
    }
    // Only the workers' processors can keep reading going: their state after every packet
    // routed so far decides, known once the decoding worker has taken them.
    waitForWorkers(false);
    writeReady();
    for (size_t i = 0; i < processors_.size(); ++i) {
        if (processors_[i] && onWorker_[i] && processors_[i]->state == StreamProcessor::Base::kActive) return true;
    }
    return false;
}

void PacketPipeline::finish() {
    waitForWorkers(true);
    writeReady();
}

void PacketPipeline::waitForWorkers(bool encoded) {
    std::unique_lock<std::mutex> lock(mutex_);
    callerWaits_ = encoded ? Wait::ForEncoding : Wait::ForDecoding;
    workDone_.wait(lock, [this] { return callerMayGoOn(); });
    callerWaits_ = Wait::None;
}

void PacketPipeline::writeReady() {
    while (!items_.empty()) {
        Item& item = *items_.front();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!item.done) return;
        }
        writeItem(item);
        items_.pop_front();
    }
}

void PacketPipeline::writeItem(Item& item) {
    item.messages.replay();
    if (item.added) moveMembers(item.added, result_);
    if (item.failure) std::rethrow_exception(item.failure);
    if (!item.taken) return;
    processors_[item.index]->writeTakenPacket(item.packet);
    if (written_) written_(item.index, item.pts);
}
