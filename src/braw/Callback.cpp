/*
 * Carries a qvBRAW_Request through the SDK's read, decode and process jobs, and forwards trim
 * progress and results to TrimJobUserData. Each frame callback finds its request through the job's
 * user data and locks the request's mutex. Every path then gives up that lock in one of three
 * ways: by an explicit unlock after submitting the next job, through finish or dropCancelled, or
 * through HandleError. submitNext links the stages: it attaches the request to the next job, marks
 * the request in flight and submits the job. The public callbacks wrap this work in catch-all
 * blocks so that no exception reaches the SDK's threads.
 */
#include "braw/Callback.h"

#include <sstream>
#include <string>

#include "braw/AttributesSetter.h"
#include "braw/Request.h"
#include "braw/qvTimedLock.h"
#include "braw/tqBufferManager.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

namespace {

// Returns null when there is no job or when GetUserData returns anything other than S_OK.
TrimJobUserData* trimRecordOf(IBlackmagicRawJob* job) {
    void* userData = nullptr;
    if (!job || job->GetUserData(&userData) != S_OK) return nullptr;
    return static_cast<TrimJobUserData*>(userData);
}

// Uses default stream formatting, so 5.5 is written as "5.5", which is the text the tests look for
// in the log.
std::string floatText(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The request a frame job carries, or null after one ERR line.
qvBRAW_Request* requestOf(IBlackmagicRawJob* job, const char* function) {
    // A null job is reported through E_POINTER in the same ERR line as a failed lookup.
    void* userData = nullptr;
    const HRESULT result = job ? job->GetUserData(&userData) : E_POINTER;
    if (result < 0 || !userData) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, function, "Impossible to get UserData - " + getHRESULTMessage(result));
        return nullptr;
    }
    return static_cast<qvBRAW_Request*>(userData);
}

// lap returns the microseconds since the previous lap. submitNext takes a lap just before each
// submit, so each line measures one job from submit to callback.
void lapLine(qvBRAW_Request& request, const char* function, const char* label) {
    const std::uint64_t micros = request.m_stopwatch.lap();
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, function, request.tag() + label + " dt " + std::to_string(micros) + " us");
}

// Ends the request: finished, then the owner's completion function takes the lock, or it goes.
void finish(qvBRAW_Request& request) {
    // m_finished is set before the completion function runs, so that function sees the request as
    // finished.
    request.m_finished = true;
    if (request.m_completionFunction)
        request.m_completionFunction(&request, true);
    else
        request.m_mutex.unlock();
}

// A request the queue gave up on: finished without further work.
void dropCancelled(qvBRAW_Request& request, const char* function) {
    // Unlike finish, this also clears the in-flight flag and calls onFinished before handing over
    // or releasing the lock.
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, function, request.tag() + "Cancelled Request !");
    request.m_jobInFlight = false;
    request.m_finished = true;
    request.onFinished();
    if (request.m_completionFunction)
        request.m_completionFunction(&request, true);
    else
        request.m_mutex.unlock();
}

// Writes the request's values into the frame's attribute copy, ISO first; stops at the first
// real refusal.
QvResult applyFrameAttributes(const tqAttributes& values, IBlackmagicRawFrameProcessingAttributes* copy) {
    // setAttribute reports its failure in result.error. Each later attribute is skipped once an
    // earlier one has failed, so the ISO, colour temperature, tint and exposure order decides
    // which error is reported.
    QvResult result;
    setAttribute(values.iso, brawFourCC("fiso"), "ISO", copy, result);
    if (!result.error) setAttribute(values.colorTemp, brawFourCC("wbkv"), "Color Temp", copy, result);
    if (!result.error) setAttribute(values.tint, brawFourCC("wbtn"), "Tint", copy, result);
    if (!result.error) setAttribute(values.exposure, brawFourCC("expo"), "Exposure", copy, result);
    return result;
}

// Submits a job made for the request; false (after HandleError, which released the lock) on
// any failure. The job is released on every path.
bool submitNext(qvBRAW_Request& request, IBlackmagicRawJob* job, int kind, const char* userDataFailure,
                const char* submitFailure) {
    // The user data must be set before Submit, because the next callback finds the request only
    // through it.
    HRESULT result = job->SetUserData(&request);
    if (result < 0) {
        job->Release();
        request.HandleError(kind, result, userDataFailure, true);
        return false;
    }
    // Taking a lap here starts the next callback's timing at the moment of submit.
    request.m_stopwatch.lap();
    // The flag is marked before Submit and cleared again if Submit fails.
    request.m_jobInFlight = true;
    result = job->Submit();
    // The SDK keeps a submitted job until it has called back.
    job->Release();
    if (result < 0) {
        request.m_jobInFlight = false;
        request.HandleError(kind, result, submitFailure, true);
        return false;
    }
    return true;
}

void ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) {
    qvBRAW_Request* found = requestOf(job, "ReadComplete");
    if (!found) return;
    qvBRAW_Request& request = *found;
    // The lock taken here is held until one of the paths below gives it up.
    QV_TIMED_LOCK(request.m_mutex, "request->m_mutex");
    request.m_jobInFlight = false;
    if (!frame) {
        // Changed under the lock like every other state of the request; HandleError releases it.
        request.HandleError(6, result, "ReadComplete called with error code - ", true);
        return;
    }
    // The read is recorded as done before the cancel check, so even a cancelled request shows the
    // frame as read.
    request.m_frameRead = true;
    lapLine(request, "ReadComplete", "ReadComplete ");
    if (request.m_cancelled) return dropCancelled(request, "ReadComplete");
    const int hook = request.ProcessReadFrame(frame);
    // A nonzero m_errorKind means ProcessReadFrame has already recorded a failure, so only the
    // lock is released here.
    if (request.m_errorKind != 0) {
        request.m_mutex.unlock();
        return;
    }
    // A hook result of 1 ends the request after the read, and no decode is started.
    if (hook == 1) return finish(request);
    // A zero format or zero scale leaves the frame's own setting unchanged.
    if (request.m_resourceFormat != 0) {
        const HRESULT set = frame->SetResourceFormat(request.m_resourceFormat);
        if (set < 0) {
            request.HandleError(7, set, "Failed SetResourceFormat on Frame ! ", true);
            return;
        }
    }
    if (request.m_resolutionScale != 0) {
        const HRESULT set = frame->SetResolutionScale(request.m_resolutionScale);
        if (set < 0) {
            request.HandleError(7, set, "Failed SetResolutionScale on Frame ! ", true);
            return;
        }
    }
    tqBufferManager& buffers = *request.m_bufferManager;
    QvResult filled;
    // The attributes are written to a clone rather than to the frame itself. The clone is released
    // on every path once it has been used.
    if (request.m_attributes.setFrameAttributes) {
        IBlackmagicRawFrameProcessingAttributes* copy = nullptr;
        const HRESULT cloned = frame->CloneFrameProcessingAttributes(&copy);
        if (cloned < 0 || !copy) {
            if (copy) copy->Release();
            request.HandleError(7, cloned, "Failed CloneFrameProcessingAttributes on Frame ! ", true);
            return;
        }
        const QvResult applied = applyFrameAttributes(request.m_attributes, copy);
        if (applied.error) {
            copy->Release();
            request.HandleError(3, 0, std::string(applied.messageText()), true);
            return;
        }
        // The clip processing attributes are passed only when frame attributes were applied; the
        // other branch passes null for both.
        filled = buffers.populateFrameStateBuffer(frame, request.m_clipProcessingAttributes, copy);
        copy->Release();
    } else {
        filled = buffers.populateFrameStateBuffer(frame, nullptr, nullptr);
    }
    if (filled.error) {
        request.HandleError(7, 0, "Error populateFrameStateBuffer : " + std::string(filled.messageText()), true);
        return;
    }
    IBlackmagicRawJob* decode = nullptr;
    // The decode job is released by submitNext on every path, or here if it was made despite an
    // error.
    const QvResult made = buffers.createDecodeJob(&decode);
    if (made.error || !decode) {
        if (decode) decode->Release();
        request.HandleError(8, 0, "Error createDecodeJob : " + std::string(made.messageText()), true);
        return;
    }
    // If submitNext fails, HandleError has already released the lock, so this returns without
    // unlocking.
    if (!submitNext(request, decode, 8, "Impossible to Set UserData on decodeJob !",
                    "Impossible to submit DecodeJob ! "))
        return;
    request.m_mutex.unlock();
}

void DecodeComplete(IBlackmagicRawJob* job, HRESULT result) {
    QV_LOG(qvLogLevels::INFO, "Callback DecodeComplete called");
    qvBRAW_Request* found = requestOf(job, "DecodeComplete");
    if (!found) return;
    qvBRAW_Request& request = *found;
    QV_TIMED_LOCK(request.m_mutex, "request->m_mutex");
    request.m_jobInFlight = false;
    lapLine(request, "DecodeComplete", "DecodeComplete");
    if (request.m_cancelled) return dropCancelled(request, "DecodeComplete");
    // A decode that failed leaves nothing worth processing.
    if (result < 0) {
        request.HandleError(8, result, "DecodeComplete called with error code - ", true);
        return;
    }
    tqBufferManager& buffers = *request.m_bufferManager;
    // The error kind reported for the process stage depends on whether the buffer manager runs on
    // the GPU.
    const int kind = buffers.m_isGPU ? 11 : 10;
    IBlackmagicRawJob* process = nullptr;
    const QvResult made = buffers.createProcessJob(&process);
    if (made.error || !process) {
        if (process) process->Release();
        request.HandleError(kind, 0, "Error CreateProcess Job : " + std::string(made.messageText()), true);
        return;
    }
    if (!submitNext(request, process, kind, "Impossible to Set UserData on processJob ! ",
                    "Impossible to Submit processJob ! "))
        return;
    request.m_mutex.unlock();
}

void ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image) {
    qvBRAW_Request* found = requestOf(job, "ProcessComplete");
    if (!found) return;
    qvBRAW_Request& request = *found;
    // The cancel check runs before the in-flight flag is cleared, but dropCancelled clears that
    // flag as well.
    QV_TIMED_LOCK(request.m_mutex, "request->m_mutex");
    lapLine(request, "ProcessComplete", "ProcessComplete ");
    if (request.m_cancelled) return dropCancelled(request, "ProcessComplete");
    request.m_jobInFlight = false;
    request.m_processed = true;
    // Width and height are zeroed first so that every failure below leaves zero instead of the
    // previous frame's values.
    request.m_processedWidth = 0;
    request.m_processedHeight = 0;
    request.m_processedImage = image;
    // Without an image, or with a failed job, nothing may be read from it.
    if (result < 0 || !image) {
        request.m_processedImage = nullptr;
        request.HandleError(12, result, "ProcessComplete called with error code - ", true);
        return;
    }
    tqBufferManager& buffers = *request.m_bufferManager;
    HRESULT got = image->GetResourceType(&buffers.m_resourceType);
    if (got < 0) {
        request.HandleError(12, got, "Impossible to GetResourceType ! ", true);
        return;
    }
    BlackmagicRawResourceFormat format = 0;
    got = image->GetResourceFormat(&format);
    if (got < 0) {
        request.HandleError(12, got, "Failed GetResourceFormat - ", true);
        return;
    }
    // The format must match the requested one exactly, otherwise nothing is read from the image.
    if (format != request.m_resourceFormat) {
        request.HandleError(12, 0, "Final Format is not the same than requested one !", true);
        return;
    }
    got = image->GetWidth(&request.m_processedWidth);
    if (got < 0) {
        request.HandleError(12, got, "Failed GetWidth - ", true);
        return;
    }
    got = image->GetHeight(&request.m_processedHeight);
    if (got < 0) {
        request.HandleError(12, got, "Failed GetHeight - ", true);
        return;
    }
    got = image->GetResourceSizeBytes(&buffers.m_processedImageSizeBytes);
    if (got < 0) {
        request.HandleError(12, got, "Failed GetResourceSizeBytes - ", true);
        return;
    }
    // This size check runs only when INFO logging is enabled. For example, with 4 bytes per pixel
    // at 1920 by 1080 the expected size is 8294400, and an error is logged only when that is
    // larger than the size the SDK reports.
    if (isLogLevelEnabled(qvLogLevels::INFO)) {
        const std::uint32_t expected =
            std::uint32_t(request.m_bytesPerPixel) * request.m_processedHeight * request.m_processedWidth;
        if (expected > buffers.m_processedImageSizeBytes)
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "ProcessComplete",
                      "expectedFrameBufferSize " + std::to_string(expected) + " and got " +
                          std::to_string(buffers.m_processedImageSizeBytes));
    }
    request.ProcessProcessedImage();
    finish(request);
}

}  // namespace

// Only the callback interface and the constant named unknown are answered; any other id gets null
// and E_NOINTERFACE.
HRESULT qvBRAW_Manager_Callback::QueryInterface(REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    constexpr REFIID unknown = {{0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    if (iid == IID_IBlackmagicRawCallback || iid == unknown) {
        AddRef();
        *object = static_cast<IBlackmagicRawCallback*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG qvBRAW_Manager_Callback::AddRef() { return ++m_references; }

// The compare-exchange loop lowers the count only while it is above zero, so extra releases leave
// it at 0 instead of wrapping. It returns the new count and never deletes the object.
ULONG qvBRAW_Manager_Callback::Release() {
    // The manager deletes the object itself; the count only answers the SDK.
    ULONG current = m_references.load();
    while (current > 0 && !m_references.compare_exchange_weak(current, current - 1)) {
    }
    return current > 0 ? current - 1 : 0;
}

// The SDK keeps frame jobs until their callback returned: they are not released here.
void qvBRAW_Manager_Callback::ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) {
    try {
        ::ReadComplete(job, result, frame);
    } catch (...) {
        // The SDK's thread must not see it.
    }
}

void qvBRAW_Manager_Callback::DecodeComplete(IBlackmagicRawJob* job, HRESULT result) {
    try {
        ::DecodeComplete(job, result);
    } catch (...) {
    }
}

void qvBRAW_Manager_Callback::ProcessComplete(IBlackmagicRawJob* job, HRESULT result,
                                              IBlackmagicRawProcessedImage* image) {
    try {
        ::ProcessComplete(job, result, image);
    } catch (...) {
    }
}

// When the record cannot be read, nothing happens. The progress function is optional and its
// return value is ignored, and the watch is told of the progress either way.
void qvBRAW_Manager_Callback::TrimProgress(IBlackmagicRawJob* job, float progress) {
    try {
        QV_LOG(qvLogLevels::INFO, "Callback TrimProgress called with progress " + floatText(progress));
        TrimJobUserData* record = trimRecordOf(job);
        if (!record) return;
        if (record->progressCallback) record->progressCallback(progress);
        record->watch.progressed();
    } catch (...) {
        // The SDK's thread must not see it; the trim routine still gets the final result.
    }
}

// The result is stored before the watch is told, so whoever waits on the watch can already read
// it. The job is released outside the try block, so it is released even when logging or the record
// lookup fails.
void qvBRAW_Manager_Callback::TrimComplete(IBlackmagicRawJob* job, HRESULT result) {
    try {
        QV_LOG(qvLogLevels::INFO, "Callback TrimComplete called");
        if (TrimJobUserData* record = trimRecordOf(job)) {
            record->resultCode.store(result);
            record->watch.ended();  // the record may be gone once this returns
        }
    } catch (...) {
    }
    if (job) job->Release();
}

void qvBRAW_Manager_Callback::SidecarMetadataParseWarning(IBlackmagicRawClip*, const char*, std::uint32_t,
                                                          const char*) {}

void qvBRAW_Manager_Callback::SidecarMetadataParseError(IBlackmagicRawClip*, const char*, std::uint32_t, const char*) {}

void qvBRAW_Manager_Callback::PreparePipelineComplete(void*, HRESULT) {}
