#include "braw/Callback.h"

#include <sstream>
#include <string>

#include "core/qvLogging.h"

namespace {

TrimJobUserData* trimRecordOf(IBlackmagicRawJob* job) {
    void* userData = nullptr;
    if (!job || job->GetUserData(&userData) != S_OK) return nullptr;
    return static_cast<TrimJobUserData*>(userData);
}

std::string floatText(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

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

ULONG qvBRAW_Manager_Callback::Release() {
    // The manager deletes the object itself; the count only answers the SDK.
    ULONG current = m_references.load();
    while (current > 0 && !m_references.compare_exchange_weak(current, current - 1)) {
    }
    return current > 0 ? current - 1 : 0;
}

void qvBRAW_Manager_Callback::ReadComplete(IBlackmagicRawJob* job, HRESULT, IBlackmagicRawFrame*) {
    if (job) job->Release();
}

void qvBRAW_Manager_Callback::DecodeComplete(IBlackmagicRawJob* job, HRESULT) {
    if (job) job->Release();
}

void qvBRAW_Manager_Callback::ProcessComplete(IBlackmagicRawJob* job, HRESULT, IBlackmagicRawProcessedImage*) {
    if (job) job->Release();
}

void qvBRAW_Manager_Callback::TrimProgress(IBlackmagicRawJob* job, float progress) {
    try {
        QV_LOG(qvLogLevels::INFO, "Callback TrimProgress called with progress " + floatText(progress));
        TrimJobUserData* record = trimRecordOf(job);
        if (!record || !record->progressCallback) return;
        record->progressCallback(progress);
    } catch (...) {
        // The SDK's thread must not see it; the trim routine still gets the final result.
    }
}

void qvBRAW_Manager_Callback::TrimComplete(IBlackmagicRawJob* job, HRESULT result) {
    try {
        QV_LOG(qvLogLevels::INFO, "Callback TrimComplete called");
        if (TrimJobUserData* record = trimRecordOf(job)) record->resultCode = result;
    } catch (...) {
    }
    if (job) job->Release();
}

void qvBRAW_Manager_Callback::SidecarMetadataParseWarning(IBlackmagicRawClip*, const char*, std::uint32_t,
                                                          const char*) {}

void qvBRAW_Manager_Callback::SidecarMetadataParseError(IBlackmagicRawClip*, const char*, std::uint32_t, const char*) {}

void qvBRAW_Manager_Callback::PreparePipelineComplete(void*, HRESULT) {}
