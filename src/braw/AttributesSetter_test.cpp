/*
 * Tests drive setAttribute and checkAttributeReadOnly three ways: with null interfaces of either
 * kind, with frame processing attributes taken from a first-frame request, and with clip
 * processing attributes cloned from an opened clip. Each row of the table picks the interface, the
 * clip file lines that mark an attribute read-only, the value and the expected error text. After
 * the rows, the collected log is searched, because a read-only refusal leaves the result empty and
 * shows up only as a log line.
 */
#include "braw/AttributesSetter.h"

#include <gtest/gtest.h>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/Clip.h"
#include "braw/Request_FirstFrameInfos.h"
#include "braw/braw_testkit.h"
#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"

namespace {

// With a null interface of either kind, setAttribute puts the same error text into its result,
// while checkAttributeReadOnly returns 0, sets readOnly to false and only logs. That log line is
// why logging is set up inside the temporary app-data folder first.
TEST(AttributesSetter, missingInterfaceFailsTheWriteAndAnswersNotReadOnly) {
    TempAppDataEnv data;
    initLogging(qvLogLevels::INFO, "setter_test.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    QvResult result;
    setAttribute(std::int16_t{5}, brawFourCC("wbtn"), "Tint",
                 static_cast<IBlackmagicRawFrameProcessingAttributes*>(nullptr), result);
    EXPECT_EQ(std::string(result.messageText()),
              "Impossible to set Attribute for Tint !! Both processingAttr are nullptr");
    QvResult clipResult;
    setAttribute(1.5f, brawFourCC("expo"), "Exposure", static_cast<IBlackmagicRawClipProcessingAttributes*>(nullptr),
                 clipResult);
    EXPECT_EQ(std::string(clipResult.messageText()),
              "Impossible to set Attribute for Exposure !! Both processingAttr are nullptr");

    // Starts as true, so the expectation below proves the call wrote false rather than leaving the
    // flag alone.
    bool readOnly = true;
    EXPECT_EQ(checkAttributeReadOnly(static_cast<IBlackmagicRawFrameProcessingAttributes*>(nullptr), brawFourCC("fiso"),
                                     "ISO", readOnly),
              0);
    EXPECT_FALSE(readOnly);
    EXPECT_NE(readWholeFile(data.logFolder() + "/setter_test.log")
                  .find("| checkAttributeReadOnly|Clip and Frame Processing Attribute are nullptr !!"),
              std::string::npos);
}

// Writes through a frame's copy of its processing attributes and through a clip's, on the
// stand-in, whose frame attributes take a value only under its own variant type.
class SetterTest : public BrawManagerTest {
protected:
    SetterTest() { flushOnTearDown = true; }
    // A copy of the processing attributes of the first frame of a clip of those lines.
    IBlackmagicRawFrameProcessingAttributes* frameAttributes(const std::string& lines) {
        // ProcessFrameSync runs the request to its end and must return 0; only then does the
        // request hold the frame attributes that are read out below.
        auto request = std::make_shared<qvBRAW_Request_FirstFrameInfos>();
        // The counter gives each call a new file name, f1, f2 and so on, so no row reuses a clip
        // built from another row's lines.
        request->m_clipID = addClipFile("f" + std::to_string(++m_clips) + ".braw", lines);
        request->m_bufferManager = newBufferManager();
        request->m_cloneProcessingAttributes = true;
        EXPECT_EQ(manager->ProcessFrameSync(request), 0);
        IBlackmagicRawFrameProcessingAttributes* attributes = request->m_frameProcessingAttributes;
        // The test takes its own reference, which the Release in the test body balances. A null
        // pointer is returned as it is and fails that test's ASSERT_NE.
        if (attributes) attributes->AddRef();
        return attributes;
    }
    IBlackmagicRawClipProcessingAttributes* clipAttributes(const std::string& lines) {
        const std::uint64_t id = addClipFile("c" + std::to_string(++m_clips) + ".braw", lines);
        std::shared_ptr<qvBRAW_Clip> clip;
        manager->GetClip(clip, id);
        IBlackmagicRawClipProcessingAttributes* attributes = nullptr;
        // The out-pointer carries one reference for the caller, which the test body releases after
        // the write.
        EXPECT_EQ(clip->m_bmClip->CloneClipProcessingAttributes(&attributes), S_OK);
        return attributes;
    }

private:
    int m_clips = 0;
};

// A row with a read-only line expects an empty error, because the refusal is only logged. Exposure
// 9.0 expects the invalid-parameter text, and the clip rows without such lines expect the
// not-implemented text.
TEST_F(SetterTest, eachValueTypeAndEachRefusal) {
    struct Row {
        bool frame;  // else the clip's attributes
        std::string lines;
        const char* name;
        std::uint32_t attribute;
        BrawAttributeValue value;
        std::string failure;  // empty: no error
    };
    const Row rows[] = {
        {true, "", "ISO", brawFourCC("fiso"), std::uint32_t{1600}, ""},
        {true, "", "Color Temp", brawFourCC("wbkv"), std::uint32_t{6500}, ""},
        {true, "", "Tint", brawFourCC("wbtn"), std::int16_t{-20}, ""},
        {true, "", "Exposure", brawFourCC("expo"), 1.5f, ""},
        {true, "", "Exposure", brawFourCC("expo"), 9.0f,
         "Setting Exposure Attribute failed : The parameter is incorrect."},
        {true, "frame.wbtn.readonly = 1\n", "Tint", brawFourCC("wbtn"), std::int16_t{3}, ""},
        {true, "frame.fiso.readonly = 1\n", "ISO", brawFourCC("fiso"), std::uint32_t{1}, ""},
        {false, "clip.tcon.readonly = 1\n", "Contrast", brawFourCC("tcon"), 1.0f, ""},
        {false, "", "Contrast", brawFourCC("tcon"), 1.0f, "Setting Contrast Attribute failed : Not implemented"},
        {false, "clip.gama.readonly = 1\n", "Gamma", brawFourCC("gama"), 1.0f, ""},  // tested through its list
        {false, "", "LUT", brawFourCC("lutm"), 1.0f, "Setting LUT Attribute failed : Not implemented"},
    };
    // Called once before the loop, since both helpers go through manager.
    start();
    for (const Row& row : rows) {
        // Names repeat across rows (Exposure, Tint, ISO), so the trace adds the clip lines to tell
        // the rows apart.
        SCOPED_TRACE(std::string(row.name) + " " + row.lines);
        QvResult result;
        if (row.frame) {
            IBlackmagicRawFrameProcessingAttributes* attributes = frameAttributes(row.lines);
            ASSERT_NE(attributes, nullptr);
            setAttribute(row.value, row.attribute, row.name, attributes, result);
            // Only rows that wrote without error and without read-only lines are read back; the
            // others were never written.
            if (row.failure.empty() && row.lines.empty()) {
                // Written under the variant type the SDK documents for the attribute.
                Variant written;
                brawVariantInit(&written);
                ASSERT_EQ(attributes->GetFrameAttribute(row.attribute, &written), S_OK);
                // The type must match the constructor's choice; for example, std::int16_t{-20}
                // must come back as VT_I2.
                EXPECT_EQ(written.vt, row.value.variant.vt);
                EXPECT_EQ(written.uintVal, row.value.variant.uintVal);
                // Frees what GetFrameAttribute put into written before the next row.
                brawVariantClear(&written);
            }
            attributes->Release();
        } else {
            IBlackmagicRawClipProcessingAttributes* attributes = clipAttributes(row.lines);
            ASSERT_NE(attributes, nullptr);
            setAttribute(row.value, row.attribute, row.name, attributes, result);
            attributes->Release();
        }
        EXPECT_EQ(std::string(result.messageText()), row.failure);
    }
    // Each of the four names must show one read-only refusal line; Gamma's comes from the clip
    // list query.
    const std::string log = env->log();
    for (const char* name : {"Tint", "ISO", "Contrast", "Gamma"})
        EXPECT_NE(log.find(std::string("| setAttribute|Setting ") + name +
                           " Attribute failed but normal : parameter is ReadOnly\n"),
                  std::string::npos)
            << name;
    // For LUT the range query fails and is only logged, while the row's error comes from the write
    // itself.
    EXPECT_NE(
        log.find("| checkAttributeReadOnly|Call to GetClipAttributeRange for LUT - IsReadOnly impossible to get : "),
        std::string::npos);
}

}  // namespace
