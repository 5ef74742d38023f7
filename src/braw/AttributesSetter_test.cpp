#include "braw/AttributesSetter.h"

#include <gtest/gtest.h>

#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"

namespace {

// Writes through a frame or a clip interface meet the SDK in the chain tests; here only what
// needs no SDK object.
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

    bool readOnly = true;
    EXPECT_EQ(checkAttributeReadOnly(static_cast<IBlackmagicRawFrameProcessingAttributes*>(nullptr), brawFourCC("fiso"),
                                     "ISO", readOnly),
              0);
    EXPECT_FALSE(readOnly);
    EXPECT_NE(readWholeFile(data.logFolder() + "/setter_test.log")
                  .find("| checkAttributeReadOnly|Clip and Frame Processing Attribute are nullptr !!"),
              std::string::npos);
}

}  // namespace
