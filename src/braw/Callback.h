#pragma once
// qvBRAW_Manager_Callback: the object the SDK calls on its worker threads when a job ends or
// reports progress. The manager owns it and deletes it directly; the SDK's reference counting
// never frees it. No exception leaves any of its operations.
//
// Commands reach ReadComplete only up to the read hook (the first-frame request ends there) and
// the trim operations. The rest of ReadComplete, DecodeComplete and ProcessComplete carry the
// decode-and-process road of Request.h, which no command takes yet.

#include <atomic>
#include <cstdint>
#include <functional>

#include "braw/BlackmagicRawAPI.h"
#include "core/JobWatch.h"

// The user data of a trim job, owned by the trim routine until the job has ended.
struct TrimJobUserData {
    std::function<int(float)> progressCallback;  // gets every progress value unchanged
    std::atomic<std::int32_t> resultCode{1};     // the job's result once TrimComplete ran
    JobWatch watch;                              // told of every progress call and of the end
};

class qvBRAW_Manager_Callback : public IBlackmagicRawCallback {
public:
    qvBRAW_Manager_Callback() = default;
    ~qvBRAW_Manager_Callback() override = default;

    HRESULT QueryInterface(REFIID iid, LPVOID* object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    void ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) override;
    void DecodeComplete(IBlackmagicRawJob* job, HRESULT result) override;
    void ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image) override;
    // Forwards the progress to the job's TrimJobUserData.
    void TrimProgress(IBlackmagicRawJob* job, float progress) override;
    // Stores the job's result in its TrimJobUserData, tells its watch, and releases the job.
    void TrimComplete(IBlackmagicRawJob* job, HRESULT result) override;
    void SidecarMetadataParseWarning(IBlackmagicRawClip* clip, const char* fileName, std::uint32_t lineNumber,
                                     const char* info) override;
    void SidecarMetadataParseError(IBlackmagicRawClip* clip, const char* fileName, std::uint32_t lineNumber,
                                   const char* info) override;
    void PreparePipelineComplete(void* userData, HRESULT result) override;

private:
    std::atomic<ULONG> m_references{1};
};
