#pragma once
// Routes the packets of a trim to their stream processors with the audio processors (but PCM,
// which costs less than the hand-over) on two worker threads: one decodes and cuts the audio,
// the other only encodes it, while this thread reads and copies the other streams. The encoder
// is the one long serial step; nothing else waits in line before it. Packets reach the muxer, messages
// the log and the request's "Result", and progress its callback, on the calling thread in
// exactly the order of routing every packet there in turn; the packets read are the ones that
// routing would read.
//
//     PacketPipeline pipeline(processors, result, onWritten);
//     while (pipeline.wantsMore() && read(packet)) pipeline.route(packet);
//     pipeline.finish();  // then the processors' Flush, as without the pipeline

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fftrim/StreamProcessor.h"

struct AVPacket;
struct cJSON;

class PacketPipeline {
public:
    // Called on the calling thread after a packet of the stream `index` was written, with the
    // pts it was read with.
    using Written = std::function<void(int index, int64_t pts)>;

    // processors: one entry per input stream, empty for a dropped stream; result: the request's
    // "Result", which only the calling thread touches while the pipeline lives.
    PacketPipeline(std::vector<std::unique_ptr<StreamProcessor::Base>>& processors, cJSON* result, Written written);
    // Stops the workers once their current packets are done; what was not written is dropped.
    ~PacketPipeline();
    PacketPipeline(const PacketPipeline&) = delete;
    PacketPipeline& operator=(const PacketPipeline&) = delete;

    // Whether the processors hold one that the worker takes.
    static bool hasAudio(const std::vector<std::unique_ptr<StreamProcessor::Base>>& processors);

    // Whether a packet is to be read: some processor is still active after every packet routed
    // so far, and none of them failed. Writes what is ready; may wait for the worker.
    bool wantsMore();
    // Takes the packet's reference and routes it.
    void route(AVPacket* packet);
    // Waits for the workers and writes the rest in order; throws what a processor threw, at its
    // place in the order.
    void finish();

private:
    struct Item;

    // The decoding worker: takes the packets, hands the frames on to the encoding one.
    void work();
    // The encoding worker.
    void encode();
    // Ends an item on a worker (`encoded`: the encoding one): done, or failed, which ends the
    // work of both workers. Called under mutex_.
    void finishItem(Item& item, bool failed, bool encoded);
    // Gives the processors back their "Result" and their own encoding.
    void restoreProcessors();
    // Whether the calling thread's wait can end; under mutex_. The workers wake it only then, so
    // that a wait for a batch of items costs one wake-up, not one per item.
    bool callerMayGoOn() const;
    // Whether the decoding worker has taken every packet given to it (and, with `encoded`, the
    // encoding worker every frame), or a worker failed and the frames given before are encoded.
    bool workersSettled(bool encoded) const;
    // Waits until the first items, up to a batch of them, are done (or a worker failed and the
    // first item is done).
    void waitForItems();
    // Writes the items at the front that are done; throws an item's failure.
    void writeReady();
    void writeItem(Item& item);
    // Waits until the decoding worker has taken every packet given to it (and, with
    // `encoded`, the encoding worker every frame), or a worker failed; an item given to the
    // encoding worker before a failure is always encoded, so that the failure is reached.
    void waitForWorkers(bool encoded);
    // Moves what a processor added to `from` into `to`, in order, and empties `from`.
    static void moveMembers(cJSON* from, cJSON* to);

    std::vector<std::unique_ptr<StreamProcessor::Base>>& processors_;
    std::vector<bool> onWorker_;
    cJSON* result_;
    Written written_;
    cJSON* callerScratch_ = nullptr;           // stands for result_ while a processor runs on this thread
    cJSON* workerScratch_ = nullptr;           // stands for result_ on the worker
    std::deque<std::unique_ptr<Item>> items_;  // routed and not written yet, in order
    bool failedHere_ = false;                  // a processor threw on this thread

    std::mutex mutex_;
    std::condition_variable workGiven_;
    std::condition_variable framesGiven_;
    std::condition_variable workDone_;
    std::deque<Item*> work_;    // given to the decoding worker, in order
    std::deque<Item*> frames_;  // given to the encoding worker, in order
    enum class Wait { None, ForItems, ForDecoding, ForEncoding };
    Wait callerWaits_ = Wait::None;  // what the calling thread waits for on workDone_
    size_t awaitedLeft_ = 0;         // awaited items not done yet
    Item* awaitedFront_ = nullptr;   // the first item not written, while the caller waits for items
    bool workerBusy_ = false;
    bool encoderBusy_ = false;
    bool workerFailed_ = false;
    bool stopping_ = false;
    std::thread worker_;
    std::thread encoder_;
};
