/*
 * Tests how a clip's source settings are read into a settings record. The first two tests call
 * initClipSourceSettingsInitData directly to check its preconditions and its failure on a clip
 * that was never opened. The rest go through the manager: each row writes a clip file whose lines
 * make one attribute query fail or answer oddly, then checks the returned text, the log lines, and
 * whether the clip keeps its record. The ReadOutTest fixture gives every row a fresh clip file, so
 * no row sees another row's clip.
 */
#include "braw/SourceSettingsInitialization.h"

#include <gtest/gtest.h>

#include "braw/Clip.h"
#include "braw/SettingsInitData.h"
#include "braw/braw_testkit.h"

namespace {

// A codec whose every call except FlushJobs fails. AddRef and Release only return 1, so a stack
// instance is enough. It can only take the read-out as far as its checks that come before any clip
// is opened.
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

// The codec is checked before the record: with both missing, the null codec is reported, and with
// a codec given, the missing record is reported.
TEST(ClipSettingsReadOut, preconditionsLeaveTheClipAsItWas) {
    qvBRAW_Clip clip(0, "a.braw");
    EXPECT_EQ(std::string(initClipSourceSettingsInitData(clip, nullptr).messageText()),
              "initClipSSInitData - in_codec is nullptr");
    NoCodec codec;
    EXPECT_EQ(std::string(initClipSourceSettingsInitData(clip, &codec).messageText()),
              "initClipSSInitData - m_sourceSettingsInitData should have already been allocated");
}

// With the record allocated, a clip that was never opened makes the call fail, and the clip's
// record is cleared.
TEST(ClipSettingsReadOut, clipThatIsNotOpenFailsAndLosesItsRecord) {
    qvBRAW_Clip clip(0, "a.braw");
    clip.m_sourceSettingsInitData = std::make_shared<tqSettingsInitData>();
    NoCodec codec;
    const QvResult result = initClipSourceSettingsInitData(clip, &codec);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(std::string(result.messageText()), "initClipSSInitData - Clip is not opened");
    EXPECT_FALSE(clip.m_sourceSettingsInitData);
}

// The read-out of a clip through the stand-in, one line of its clip file changed a row.
class ReadOutTest : public BrawManagerTest {
protected:
    // Makes TearDown flush the manager's queue before Release and before the live-object check.
    ReadOutTest() { flushOnTearDown = true; }
    // The read-out's result for a clip of those lines, and its record when one was kept.
    std::string readOut(const std::string& lines, std::shared_ptr<tqSettingsInitData>& data) {
        // The counter gives c1.braw, c2.braw and so on, so each call writes a new file and adds a
        // new clip rather than one added before.
        const std::uint64_t id = addClipFile("c" + std::to_string(++m_clips) + ".braw", lines);
        // The message text is empty on success, as the last test expects.
        return std::string(manager->getAllDataFromClip(id, data).messageText());
    }

private:
    int m_clips = 0;
};

// Joins numbered entries with "|": list(3, "g") gives "g1|g2|g3", and list(2, "") gives "1|2".
std::string list(int count, const std::string& prefix) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i > 1 ? "|" : "") + prefix + std::to_string(i);
    return text;
}

const std::string kReadOnly =
    " is Read Only for this clip - We didn't know it could happen and that would need to be handled !";

// Every kind of clip-level failure once: the read-out stops there and the clip keeps no record.
TEST_F(ReadOutTest, clipLevelFailuresEndTheReadOut) {
    struct Row {
        std::string lines;
        std::string failure;
    };
    // Each row holds the clip-file line that breaks one clip-level step and the failure text
    // expected back. Ranges are written as "min..max".
    const Row rows[] = {
        {"clip.csgn.list = 4|5|6\n", "BM Color Science List Size error"},
        {"clip.csgn.readonly = 1\n", "Color Science" + kReadOnly},
        {"fail.ClipProcessingAttributes.GetClipAttributeList@gamt = E_FAIL\n", "BM Query Gamut List Length error"},
        {"clip.gamt.vt = 2\n", "Impossible to get Gamut from BM"},
        {"fail.ClipProcessingAttributes.GetClipAttribute@gace = E_FAIL\n",
         "Impossible to get Gamut Compression Enabled from BM"},
        {"clip.gama.list = " + list(18, "g") + "\n", "BM Gamma List Size error"},
        {"fail.ClipProcessingAttributes.GetClipAttribute@gama = E_FAIL\n", "Impossible to get Gamma from BM"},
        {"fail.ClipProcessingAttributes.GetClipAttributeRange@hlry = E_FAIL\n",
         "Impossible to get Highlight Recovery Range from BM"},
        {"clip.tcon.range = 0..2\n", "BM Constrast Range different than usual : [0.000000 - 2.000000"},
        {"clip.tblk.readonly = 1\n", "BlackLevel" + kReadOnly},
        {"clip.tvbl.readonly = 1\n", "Video BlackLvl" + kReadOnly},
        {"fail.ClipProcessingAttributes.GetClipAttribute@lutm = E_FAIL\n", "Impossible to get LUT Mode from BM"},
    };
    start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        std::shared_ptr<tqSettingsInitData> data;
        EXPECT_EQ(readOut(row.lines, data), row.failure);
        std::shared_ptr<qvBRAW_Clip> clip;
        // The clip this row just added is the last one in m_clips.
        manager->GetClip(clip, manager->m_clips.size() - 1);
        EXPECT_FALSE(clip->m_sourceSettingsInitData);
    }
    // Two list overflows are logged as well as reported: three colour-science entries, and 18
    // gamma names. The last test accepts 17 gamma names.
    const std::string log = env->log();
    EXPECT_NE(log.find("| operator ()|Color Version list length is superior to the max length allowed. Length : 3\n"),
              std::string::npos);
    EXPECT_NE(log.find("| operator ()|Gamma list length is superior to the max length allowed. Length : 18\n"),
              std::string::npos);
    EXPECT_NE(log.find("| initClipSourceSettingsInitDataSharedPrefs|Video BlackLvl" + kReadOnly + "\n"),
              std::string::npos);
    // Each row logs the shared-prefs error exactly once, so the count must equal the number of
    // rows.
    EXPECT_EQ(
        countOf(log, "| initClipSourceSettingsInitData|Error raised in initClipSourceSettingsInitDataSharedPrefs\n"),
        std::size(rows));
}

// Every kind of frame-level failure once: the first frame fails with the step's text, and the
// values read before it stay in the record.
TEST_F(ReadOutTest, frameLevelFailuresEndTheFirstFrame) {
    struct Row {
        std::string lines;
        std::string failure;
    };
    const Row rows[] = {
        {"fail.FrameProcessingAttributes.GetISOList = E_FAIL\n", "BM Query ISO List length error"},
        {"frame.fiso.list = " + list(31, "") + "\n", "BM ISO List Size error"},
        {"frame.fiso.vt = 2\n", "Impossible to get ISO from BM"},
        {"frame.wbkv.range = 2500..10000\n", "BM ColorTemp Range different than usual : [2500 - 10000"},
        {"fail.FrameProcessingAttributes.GetFrameAttribute@wbkv = E_FAIL\n", "Impossible to get ColorTemp from BM"},
        {"frame.wbtn.range = -100..100\n", "BM Tint Range different than usual : [-100 - 100"},
        {"fail.FrameProcessingAttributes.GetFrameAttributeRange@wbtn = E_FAIL\n",
         "Impossible to get Tint Range from BM"},
        {"frame.expo.range = -4..4\n", "BM Exposure Range different than usual : [-4.000000 - 4.000000"},
        {"frame.expo.readonly = 1\n", "Exposure" + kReadOnly},
    };
    start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        std::shared_ptr<tqSettingsInitData> data;
        // Frame-level failures all come back with this one text; the step's own text is found only
        // in the log.
        EXPECT_EQ(readOut(row.lines, data), "Error happened ! Impossible to call initClipSourceSettingsInitData !");
        EXPECT_NE(env->log().find("getFrameInfosFromBM " + row.failure), std::string::npos);
    }
    std::shared_ptr<tqSettingsInitData> data;
    // The failed read-out still hands back its record, holding the ISO count read before the size
    // check failed.
    readOut("frame.fiso.list = " + list(31, "") + "\n", data);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->isoCount, 31u);
    readOut("frame.expo.readonly = 1\n", data);
    // The exposure and colour-temperature range values read before the read-only exposure step
    // stay in the record.
    EXPECT_EQ(data->exposureMin, -5.0f);
    EXPECT_EQ(data->colorTempMax, 50000u);
    EXPECT_NE(
        env->log().find("| getFrameInfosFromBM|ISO list length is superior to the max length allowed. Length : 31\n"),
        std::string::npos);
}

// Read-only answers that are no failure, kept in the record.
TEST_F(ReadOutTest, readOnlyHighlightRecoveryColourTemperatureAndTintAreKept) {
    // Read-only highlight recovery, colour temperature and tint are only flagged in the record,
    // and the read-out succeeds with an empty text. Seventeen gamma names are accepted, and the
    // last one gets a valid control entry in preset row 1.
    start();
    std::shared_ptr<tqSettingsInitData> data;
    EXPECT_EQ(readOut("clip.hlry.readonly = 1\nframe.wbkv.readonly = 1\nframe.wbtn.readonly = 1\n"
                      "clip.gama.list = " +
                          list(17, "g") + "\n",
                      data),
              "");
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->highlightRecoveryIsReadOnly);
    EXPECT_TRUE(data->colorTempIsReadOnly);
    EXPECT_TRUE(data->tintIsReadOnly);
    EXPECT_FALSE(data->isoIsReadOnly);
    EXPECT_EQ(data->gammaCount, 17u);
    EXPECT_EQ(std::string(data->gammaList[16]), "g17");
    EXPECT_TRUE(data->gammaControlsPerPreset[1][16].valid);
}

}  // namespace
