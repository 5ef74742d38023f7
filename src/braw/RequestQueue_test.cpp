// The request queue and the frame job chain against the stand-in library: queue results and
// lines, every failure kind of the chain, cancellation by the queue's flush.

#include <gtest/gtest.h>

#include "braw/Clip.h"
#include "braw/Manager.h"
#include "braw/Request.h"
#include "braw/braw_testkit.h"
#include "braw/tqBufferManager.h"
#include "brawImageRequest.h"

namespace {

class RequestQueueTest : public BrawManagerTest {
protected:
    RequestQueueTest() { flushOnTearDown = true; }
    // The test's extra clip lines are appended after a fixed 16x8, 4-frame header.
    std::uint64_t addClip(const std::string& lines = {}, const std::string& name = "a.braw") {
        return addClipFile(name, "width = 16\nheight = 8\nframe_count = 4\n" + lines);
    }
    std::shared_ptr<ImageRequest> request(std::uint64_t clipID, std::uint8_t format = PF_BGRA_8_LOW,
                                          std::uint64_t frame = 0) {
        // Each call makes a distinct request object with its own buffer manager, even when the
        // parameters match an earlier request.
        auto made = std::make_shared<ImageRequest>();
        made->arm(clipID, frame, 4, 16, 8, format, newBufferManager());
        return made;
    }
};

TEST_F(RequestQueueTest, queueHandsOutTheVeryRequestAndCountsWhatIsPending) {
    // hold.read = flush keeps every read pending until FlushJobs, so both requests stay in the
    // queue while FindInQueue looks.
    start("hold.read = flush\n");
    const std::uint64_t clip = addClip();
    const auto first = request(clip);
    const auto second = request(clip);  // asks for the same image
    EXPECT_EQ(manager->AddProcessFrameAsync(first, false), 0);
    EXPECT_EQ(manager->AddProcessFrameAsync(second, false), 0);
    std::shared_ptr<qvBRAW_Request> out;
    bool stillProcessing = false;
    // FindInQueue returns the queued object that is the request itself, not the earlier one asking
    // for the same image, and reports it still processing. The log shows 2 queued.
    EXPECT_EQ(manager->FindInQueue(second, out, stillProcessing), 0);
    EXPECT_EQ(out.get(), second.get());
    EXPECT_TRUE(stillProcessing);
    EXPECT_NE(env->log().find(second->tag() + "RC 2, DPC 0, IPC 0, sz 2 Found: 1 foundButStillProcessing: 1"),
              std::string::npos)
        << env->log();

    // Flushing lets the held reads finish. The next lookup then removes the finished request from
    // the queue (2 to 1) and leaves first as the only entry.
    ASSERT_EQ(manager->m_codec->FlushJobs(), 0);
    out.reset();
    EXPECT_EQ(manager->FindInQueue(second, out, stillProcessing), 0);
    EXPECT_EQ(out.get(), second.get());
    EXPECT_FALSE(stillProcessing);
    EXPECT_NE(env->log().find(second->tag() + "Removed Queue, sizes 2,1"), std::string::npos);
    EXPECT_EQ(manager->m_requests.size(), 1u);
    EXPECT_EQ(manager->m_requests[0].get(), first.get());

    EXPECT_EQ(manager->FlushQueue(), 0);
    EXPECT_TRUE(manager->m_requests.empty());
    EXPECT_NE(env->log().find("Flushing Queue - size before/after :1/0"), std::string::npos);
    EXPECT_EQ(first->m_processResult, 0);
    EXPECT_EQ(first->m_errorKind, 0);
}

TEST_F(RequestQueueTest, emptyQueueFailedRequestAndEmptyPointer) {
    start();
    const std::uint64_t clip = addClip();
    const auto lone = request(clip);
    std::shared_ptr<qvBRAW_Request> out = lone;  // left as it was when nothing matches
    bool stillProcessing = true;
    // With an empty queue, out keeps the pointer it already held, and stillProcessing is cleared
    // to false even though it came in true.
    EXPECT_EQ(manager->FindInQueue(lone, out, stillProcessing), 0);
    EXPECT_EQ(out.get(), lone.get());
    EXPECT_FALSE(stillProcessing);
    EXPECT_NE(env->log().find("RC 0, DPC 0, IPC 0, sz 0 Found: 0 foundButStillProcessing: 0"), std::string::npos);
    EXPECT_EQ(manager->FlushQueue(), 0);
    EXPECT_NE(env->log().find("Flushing Queue - size before/after :0/0"), std::string::npos);
    // A null request is rejected with 1.
    EXPECT_EQ(manager->AddProcessFrameAsync(nullptr, true), 1);

    // A request already finished with an error kind is not submitted: ProcessFrameSync returns 1,
    // nothing is queued, and no job line is logged.
    lone->m_errorKind = 7;
    lone->m_finished = true;
    EXPECT_EQ(manager->ProcessFrameSync(lone), 1);
    EXPECT_TRUE(manager->m_requests.empty());
    EXPECT_EQ(env->log().find("Submitting Job"), std::string::npos);

    // No manager codec, no flush.
    qvBRAW_Manager empty;
    EXPECT_EQ(empty.FlushQueue(), 1);
}

// A row whose kind is 0 and whose message is empty is one where the chain must succeed despite its
// clip lines.
struct ChainRow {
    const char* conf;       // library faults
    const char* clipLines;  // clip file additions
    std::uint8_t format;
    bool frameAttributes;
    std::int32_t kind;
    const char* error;  // the request's whole error text
};

// Lets gtest name a failing row by its fault and clip text instead of printing its bytes.
void PrintTo(const ChainRow& row, std::ostream* out) { *out << brawRowName(row.conf) << brawRowName(row.clipLines); }

class ChainFailure : public RequestQueueTest, public ::testing::WithParamInterface<ChainRow> {};

// Each failure ends the request with its kind, releases its lock once and leaks nothing.
TEST_P(ChainFailure, endsTheRequestWithItsKind) {
    const ChainRow& row = GetParam();
    start(row.conf);
    const std::uint64_t clip = addClip(row.clipLines);
    auto failing = std::make_shared<ImageRequest>();
    failing->m_attributes.setFrameAttributes = row.frameAttributes;
    failing->m_attributes.exposure = 3.0f;
    failing->arm(clip, 0, 4, 16, 8, row.format, newBufferManager());
    // ProcessFrameSync returns 0 even when a stage fails; the failure shows only in the request's
    // kind and message.
    EXPECT_EQ(manager->ProcessFrameSync(failing), 0);
    EXPECT_TRUE(failing->m_finished);
    EXPECT_EQ(failing->m_errorKind, row.kind);
    EXPECT_EQ(failing->m_errorMessage, row.error);
    EXPECT_FALSE(failing->m_jobInFlight);
    // A successful try_lock shows that no stage left the request's mutex held.
    ASSERT_TRUE(failing->m_mutex.try_lock());
    failing->m_mutex.unlock();
    // Failure messages are logged behind the request's tag; success rows have no line to look for.
    if (row.kind != 0) {
        EXPECT_NE(env->log().find(failing->tag() + row.error), std::string::npos);
    }
    EXPECT_TRUE(manager->m_requests.empty());
}

// The rows cover the chain stage by stage, each with the kind it reports: 1 for the bit stream
// size, 5 for read job setup, 6 for the read callback, 7 for frame setup, 3 for an attribute, 8
// for decoding, 10 for process job creation and 12 for the process callback and its result checks.
INSTANTIATE_TEST_SUITE_P(
    EachStage, ChainFailure,
    ::testing::Values(
        ChainRow{"fail.ClipEx.GetBitStreamSizeBytes@0 = 0x80004005", "", PF_BGRA_8_LOW, false, 1,
                 "(1) Frame seems to be corrupted"},
        ChainRow{"fail.ClipEx.GetBitStreamSizeBytes@0 = 0x80070057", "", PF_BGRA_8_LOW, false, 1,
                 "(1) Frame seems to be corrupted - The parameter is incorrect."},
        ChainRow{"fail.ResourceManager.CreateResource = E_OUTOFMEMORY", "", PF_BGRA_8_LOW, false, 5,
                 "(5) Impossible to Create BitStream Resource - Not enough memory resources are available to "
                 "complete this operation."},
        ChainRow{"fail.ClipEx.CreateJobReadFrame = E_FAIL", "", PF_BGRA_8_LOW, false, 5,
                 "(5) Impossible to Create Job Read Frame - Unspecified error"},
        ChainRow{"fail.Job.SetUserData = E_ACCESSDENIED x1", "", PF_BGRA_8_LOW, false, 5,
                 "(5) Failed SetUserData on Read JobAccess is denied."},
        ChainRow{"fail.Job.Submit = E_FAIL x1", "", PF_BGRA_8_LOW, false, 5, "(5) Failed to Submit Read Job"},
        ChainRow{"null.Job.ReadFrame = 1", "", PF_BGRA_8_LOW, false, 6,
                 "(6) ReadComplete called with error code - Unspecified error"},
        ChainRow{"fail.Frame.SetResourceFormat = E_INVALIDARG", "", PF_BGRA_8_LOW, false, 7,
                 "(7) Failed SetResourceFormat on Frame ! The parameter is incorrect."},
        ChainRow{"fail.Frame.SetResolutionScale = E_FAIL", "", PF_BGRA_8_LOW, false, 7,
                 "(7) Failed SetResolutionScale on Frame ! Unspecified error"},
        ChainRow{"null.Frame.CloneFrameProcessingAttributes = 1", "", PF_BGRA_8_LOW, true, 7,
                 "(7) Failed CloneFrameProcessingAttributes on Frame ! "},
        ChainRow{"", "frame.expo.range = -1..1\n", PF_BGRA_8_LOW, true, 3,
                 "(3) Setting Exposure Attribute failed : The parameter is incorrect."},
        ChainRow{"fail.ManualDecoderFlow1.GetFrameStateSizeBytes = E_FAIL", "", PF_BGRA_8_LOW, false, 7,
                 "(7) Error populateFrameStateBuffer : Failed CPU GetFrameStateSizeBytes Unspecified error"},
        ChainRow{"fail.ManualDecoderFlow1.CreateJobDecode = E_FAIL", "", PF_BGRA_8_LOW, false, 8,
                 "(8) Error createDecodeJob : Failed Created Job Decode Unspecified error"},
        ChainRow{"fail.Job.Decode = E_ABORT", "", PF_BGRA_8_LOW, false, 8,
                 "(8) DecodeComplete called with error code - Operation aborted"},
        ChainRow{"fail.ManualDecoderFlow1.GetProcessedSizeBytes = E_FAIL", "", PF_BGRA_8_LOW, false, 10,
                 "(10) Error CreateProcess Job : Failed GetProcessedSizeBytes Unspecified error"},
        ChainRow{"fail.ManualDecoderFlow1.CreateJobProcess = E_FAIL", "", PF_BGRA_8_LOW, false, 10,
                 "(10) Error CreateProcess Job : Failed Creating CPU Process JobUnspecified error"},
        ChainRow{"fail.Job.Process = E_FAIL", "", PF_BGRA_8_LOW, false, 12,
                 "(12) ProcessComplete called with error code - Unspecified error"},
        ChainRow{"null.Job.Process = 1", "", PF_BGRA_8_LOW, false, 12,
                 "(12) ProcessComplete called with error code - "},
        ChainRow{"processed.format = bgra", "", PF_ARGB_8_UP, false, 12,
                 "(12) Final Format is not the same than requested one !"},
        ChainRow{"fail.ProcessedImage.GetResourceType = E_FAIL", "", PF_ARGB_8_UP, false, 12,
                 "(12) Impossible to GetResourceType ! Unspecified error"},
        ChainRow{"fail.ProcessedImage.GetHeight = E_FAIL", "", PF_ARGB_8_UP, false, 12,
                 "(12) Failed GetHeight - Unspecified error"},
        ChainRow{"fail.ProcessedImage.GetResourceSizeBytes = E_FAIL", "", PF_ARGB_8_UP, false, 12,
                 "(12) Failed GetResourceSizeBytes - Unspecified error"},
        // A read-only attribute is no failure; the other values are set.
        ChainRow{"", "frame.wbtn.readonly = 1\n", PF_ARGB_8_UP, true, 0, ""},
        // Without a range, the read-only flag comes from the list.
        ChainRow{"", "frame.wbtn.readonly = 1\nframe.wbtn.range =\nframe.wbtn.list = -10|0|10\n", PF_ARGB_8_UP, true, 0,
                 ""}));

TEST_F(RequestQueueTest, unknownClipAndMissingSdkClipAreQueuedAsFailed) {
    start();
    const std::uint64_t clip = addClip();
    const auto lost = request(99);
    // An unknown clip ID fails with E_FAIL, yet the request is still queued and carries the clip
    // error message.
    EXPECT_EQ(manager->AddProcessFrameAsync(lost, true), E_FAIL);
    EXPECT_EQ(lost->m_errorMessage, "(5) Impossible to Get Clip ..!");
    EXPECT_EQ(manager->m_requests.size(), 1u);

    std::shared_ptr<qvBRAW_Clip> open;
    manager->GetClip(open, clip);
    // Releasing the SDK clip leaves the clip ID known to the manager, so the next request gets
    // past the lookup and fails on the missing SDK clip. The queue size stays at one.
    releaseClip(open);
    const auto closed = request(clip);
    EXPECT_EQ(manager->ProcessFrameSync(closed), 0);
    EXPECT_EQ(closed->m_errorMessage, "(5) AddProcessFrameAsync - CPU bmClip is nullptr");
    EXPECT_EQ(manager->m_requests.size(), 1u);
}

TEST_F(RequestQueueTest, readOnlyTintIsLoggedAsNormal) {
    start();
    // A read-only tint is logged as normal, and the request ends with kind 0.
    const std::uint64_t clip = addClip("frame.wbtn.readonly = 1\n");
    auto tinted = std::make_shared<ImageRequest>();
    tinted->m_attributes.setFrameAttributes = true;
    tinted->arm(clip, 1, 4, 16, 8, PF_BGRA_8_LOW, newBufferManager());
    EXPECT_EQ(manager->ProcessFrameSync(tinted), 0);
    EXPECT_EQ(tinted->m_errorKind, 0);
    EXPECT_NE(env->log().find("| setAttribute|Setting Tint Attribute failed but normal : parameter is ReadOnly\n"),
              std::string::npos);
}

// The queue's flush gives up on a request still reading; its read ends it as cancelled.
TEST_F(RequestQueueTest, failedFlushesLeaveTheRequestCancelledUntilItEnds) {
    // FlushJobs fails twice while reads are held until a flush succeeds. The first failure comes
    // from ProcessFrameSync, which returns 1. The first FlushQueue meets the second failure, so
    // the request is marked cancelled and kept (1/1). The next flush succeeds, the read ends the
    // request as cancelled with result -1, and the queue empties (1/0).
    start("fail.Codec.FlushJobs = 0x80004005 x2\nhold.read = flush\n");
    const std::uint64_t clip = addClip();
    auto slow = request(clip);
    EXPECT_EQ(manager->ProcessFrameSync(slow), 1);
    EXPECT_NE(env->log().find(slow->tag() + "Impossible to Flush Jobs ! Unspecified error"), std::string::npos);
    EXPECT_EQ(manager->FlushQueue(), 0);
    EXPECT_TRUE(slow->m_cancelled);
    EXPECT_NE(env->log().find(slow->tag() + "Request not finished after FlushJobs!"), std::string::npos);
    EXPECT_NE(env->log().find("Flushing Queue - size before/after :1/1"), std::string::npos);
    EXPECT_EQ(manager->FlushQueue(), 0);
    EXPECT_NE(env->log().find(slow->tag() + "Cancelled Request !"), std::string::npos);
    EXPECT_NE(env->log().find("Flushing Queue - size before/after :1/0"), std::string::npos);
    EXPECT_TRUE(slow->m_finished);
    EXPECT_EQ(slow->m_processResult, -1);
    EXPECT_EQ(slow->m_errorKind, 0);
}

// Release after a failed FlushJobs: the read still in flight calls back later, into the callback,
// its request (held by the queue only) and the decoders its buffers use. All of it must still be
// there: the sanitizer sees a use after free, the stand-in a call on a released object.
TEST_F(RequestQueueTest, releaseAfterAFailedFlushKeepsWhatAJobInFlightReaches) {
    start("fail.Codec.FlushJobs = 0x80004005 x1\nhold.read = flush\n");
    const std::uint64_t clip = addClip();
    std::weak_ptr<ImageRequest> inFlight;
    {
        auto queued = request(clip);
        ASSERT_EQ(manager->AddProcessFrameAsync(queued, false), 0);
        inFlight = queued;
    }
    // An extra reference keeps the codec alive after the manager is gone, so the test can flush it
    // afterwards.
    IBlackmagicRaw* codec = manager->m_codec;
    codec->AddRef();

    // Release clears the codec, callback, instance, requests and clips even though its FlushJobs
    // fails; it logs that failure once and does not unload the library.
    manager->Release();
    EXPECT_EQ(manager->m_codec, nullptr);
    EXPECT_EQ(manager->m_callback, nullptr);
    EXPECT_EQ(manager->m_instance, nullptr);
    EXPECT_TRUE(manager->m_requests.empty());
    EXPECT_TRUE(manager->m_clips.empty());
    manager.reset();
    const std::string log = env->log();
    EXPECT_EQ(countOf(log, "FlushJobs failed on Release (Unspecified error)"), 1u) << log;
    EXPECT_EQ(log.find("Releasing BMD Libs Win"), std::string::npos);
    EXPECT_NE(blackmagicRawLoader().libraryModule, nullptr);

    // The next flush lets the held read go: it calls back after the manager has gone.
    EXPECT_EQ(codec->FlushJobs(), S_OK);
    codec->Release();
    const auto late = inFlight.lock();
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->m_finished);
    EXPECT_EQ(late->m_errorKind, 0);
    EXPECT_EQ(late->m_processResult, 0);
    EXPECT_NE(env->stats().find("\"violations\": 0}"), std::string::npos) << env->stats();
}

// A re-armed request reads frame after frame through the buffers of its first one.
TEST_F(RequestQueueTest, reArmedRequestReusesItsBuffers) {
    start();
    const std::uint64_t clip = addClip();
    auto reused = request(clip, PF_ARGB_8_UP);
    ASSERT_EQ(manager->ProcessFrameSync(reused), 0);
    // The second frame's image must differ from the first, while the bit stream buffer keeps its
    // address and is allocated only once.
    const std::vector<std::uint8_t> frame0 = reused->m_finalImage;
    void* const bitStream = reused->m_bufferManager->m_bitStream;
    reused->arm(clip, 1, 4, 16, 8, PF_ARGB_8_UP);
    EXPECT_FALSE(reused->m_finished);
    ASSERT_EQ(manager->ProcessFrameSync(reused), 0);
    EXPECT_EQ(reused->m_errorKind, 0);
    EXPECT_NE(reused->m_finalImage, frame0);
    EXPECT_EQ(reused->m_bufferManager->m_bitStream, bitStream);
    EXPECT_EQ(countOf(env->log(), "New m_bitStream Buff"), 1u);

    // A request with a job in flight is not set up again.
    reused->m_jobInFlight = true;
    // arm throws logic_error when a job is in flight; the flag is cleared afterwards so the rest
    // of the test sees no job in flight.
    EXPECT_THROW(reused->arm(clip, 2, 4, 16, 8, PF_ARGB_8_UP), std::logic_error);
    reused->m_jobInFlight = false;
}

// The GPU flow (the stand-in's runs on host memory): working buffer, GPU copy of the decoded
// frame, and the final copy refused with its line.
TEST_F(RequestQueueTest, gpuFlowProcessesOnItsOwnBuffers) {
    start();
    const std::uint64_t clip = addClip();
    IBlackmagicRawManualDecoderFlow2* gpu = nullptr;
    void* object = nullptr;
    // QueryInterface hands back a reference that the test gives up at the end, after dropping the
    // request whose buffers use the flow.
    ASSERT_EQ(manager->m_codec->QueryInterface(IID_IBlackmagicRawManualDecoderFlow2, &object), S_OK);
    gpu = static_cast<IBlackmagicRawManualDecoderFlow2*>(object);
    auto converted = std::make_shared<ImageRequest>();
    // The buffer manager is given the GPU flow, marked GPU and given the cudb resource type before
    // arming, so the chain takes the GPU branch.
    auto* buffers = new tqBufferManager(manager->m_resourceManager, manager->m_manualDecoderCPU, gpu);
    buffers->m_isGPU = true;
    buffers->m_resourceType = brawFourCC("cudb");
    converted->arm(clip, 0, 4, 16, 8, PF_ARGB_8_UP, buffers);
    EXPECT_EQ(manager->ProcessFrameSync(converted), 0);
    EXPECT_EQ(converted->m_errorKind, 0);
    EXPECT_EQ(converted->m_processResult, 0);
    EXPECT_NE(buffers->m_workingBuffer, nullptr);
    EXPECT_NE(buffers->m_decodedBufferGPU, nullptr);
    EXPECT_EQ(converted->m_finalImage[0], 255);
    const std::string log = env->log();
    // These lines check what the GPU branch allocated: a GPU copy of the decoded frame, a
    // 4096-byte working buffer, a GPU processed buffer, and a frame state grown from size 0.
    EXPECT_NE(log.find(" - Allocating New Buffer for m_decodedBufferGPU too"), std::string::npos);
    EXPECT_NE(log.find(" - GPU workingBufferSizeBytes : 4096"), std::string::npos);
    EXPECT_NE(log.find(" - New GPU m_processedBuffer Buff"), std::string::npos);
    EXPECT_NE(log.find("GPU Decoding enabled but not working"), std::string::npos);
    EXPECT_NE(log.find(" - Allocating New Buffer for m_frameState - Previous Size : 0"), std::string::npos);
    converted.reset();
    gpu->Release();
}

TEST_F(RequestQueueTest, gpuProcessFailureIsKind11) {
    // With GetWorkingSizeBytes failing on the GPU flow, the request reports kind 11, while the CPU
    // rows for process job creation report 10.
    start("fail.ManualDecoderFlow2.GetWorkingSizeBytes = E_FAIL\n");
    const std::uint64_t clip = addClip();
    void* object = nullptr;
    ASSERT_EQ(manager->m_codec->QueryInterface(IID_IBlackmagicRawManualDecoderFlow2, &object), S_OK);
    auto* gpu = static_cast<IBlackmagicRawManualDecoderFlow2*>(object);
    auto failing = std::make_shared<ImageRequest>();
    auto* buffers = new tqBufferManager(manager->m_resourceManager, manager->m_manualDecoderCPU, gpu);
    buffers->m_isGPU = true;
    failing->arm(clip, 0, 4, 16, 8, PF_BGRA_8_LOW, buffers);
    EXPECT_EQ(manager->ProcessFrameSync(failing), 0);
    EXPECT_EQ(failing->m_errorMessage,
              "(11) Error CreateProcess Job : Failed GPU GetWorkingSizeBytes Unspecified error");
    failing.reset();
    gpu->Release();
}

}  // namespace
