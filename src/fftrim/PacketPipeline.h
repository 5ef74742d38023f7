#pragma once
// Routes the packets of a trim to their stream processors with the audio processors (but PCM,
// which costs less than the hand-over) on a worker thread: the worker decodes and encodes the
// audio while this thread reads and copies the other streams. Packets reach the muxer, messages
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
    // Stops the worker once its current packet is done; what was not written is dropped.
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
    // Waits for the worker and writes the rest in order; throws what a processor threw, at its
    // place in the order.
    void finish();

private:
    struct Item;

    void work();
    // Writes the items at the front that are done; throws an item's failure.
    void writeReady();
    void writeItem(Item& item);
    // Waits until the worker has taken every packet given to it, or failed.
    void waitForWorker();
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
    std::condition_variable workDone_;
    std::deque<Item*> work_;  // given to the worker, in order
    bool workerBusy_ = false;
    bool workerFailed_ = false;
    bool stopping_ = false;
    std::thread worker_;
};
