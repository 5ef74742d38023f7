#include "braw/SourceSettingsInitialization.h"

#include <gtest/gtest.h>

#include "braw/Clip.h"
#include "braw/SettingsInitData.h"

namespace {

class NoCodec : public IBlackmagicRaw {
public:
    HRESULT QueryInterface(REFIID, LPVOID*) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT OpenClip(const char*, IBlackmagicRawClip**) override { return E_FAIL; }
    HRESULT OpenClipWithGeometry(const char*, IBlackmagicRawClipGeometry*, IBlackmagicRawClip**) override {
        return E_FAIL;
    }
    HRESULT SetCallback(IBlackmagicRawCallback*) override { return E_FAIL; }
    HRESULT PreparePipeline(BlackmagicRawPipeline, void*, void*, void*) override { return E_FAIL; }
    HRESULT PreparePipelineForDevice(IBlackmagicRawPipelineDevice*, void*) override { return E_FAIL; }
    HRESULT FlushJobs() override { return S_OK; }
};

TEST(ClipSettingsReadOut, preconditionsLeaveTheClipAsItWas) {
    qvBRAW_Clip clip(0, "a.braw");
    EXPECT_EQ(std::string(initClipSourceSettingsInitData(clip, nullptr).messageText()),
              "initClipSSInitData - in_codec is nullptr");
    NoCodec codec;
    EXPECT_EQ(std::string(initClipSourceSettingsInitData(clip, &codec).messageText()),
              "initClipSSInitData - m_sourceSettingsInitData should have already been allocated");
}

TEST(ClipSettingsReadOut, clipThatIsNotOpenFailsAndLosesItsRecord) {
    qvBRAW_Clip clip(0, "a.braw");
    clip.m_sourceSettingsInitData = std::make_shared<tqSettingsInitData>();
    NoCodec codec;
    const QvResult result = initClipSourceSettingsInitData(clip, &codec);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(std::string(result.messageText()), "initClipSSInitData - Clip is not opened");
    EXPECT_FALSE(clip.m_sourceSettingsInitData);
}

}  // namespace
