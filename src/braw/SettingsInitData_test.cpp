/*
 * Checks how tqSettingsInitData writes itself as JSON and how setFixedText and fixedText handle
 * fixed char arrays. Each JSON test fills a record, serialises it through jsonOf and searches the
 * text for expected fragments. Member order is checked only where a test asks for an exact
 * position.
 */
#include "braw/SettingsInitData.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds an empty JSON object, optionally with a member named existing set to "earlier", and
// appends the record's members to it, so a test can see what toJSON does to members already there.
std::string jsonOf(const tqSettingsInitData& record, const char* existing = nullptr) {
    JsonDocument document;
    document.root().SetObject();
    if (existing) document.addString(document.root(), existing, "earlier");
    record.toJSON(document, document.root());
    return document.toString();
}

// Fragments are found anywhere in the text, so only their presence is checked, not their order;
// the midpoint shows the float default widened to double when it is printed.
TEST(SettingsRecord, defaultRecordAsJson) {
    const std::string json = jsonOf(tqSettingsInitData());
    for (const char* part :
         {"\"isoList\":[]", "\"isoIsReadOnly\":0", "\"highlightRecoveryIsReadOnly\":0", "\"colorTempIsReadOnly\":0",
          "\"tintIsReadOnly\":0", "\"gammaControlsPerPreset\":[{},{}]", "\"timecode\":\"00:00:00:00\"",
          "\"timecodeFrames\":-1", "\"multiCardFiles\":0", "\"cameraMetadata\":{\"colorScience\":4",
          "\"gamut\":\"Blackmagic Design\"", "\"gamma\":\"Blackmagic Design Film\"", "\"iso\":800", "\"exposure\":0.0",
          "\"lut\":\"Disabled\"", "\"colorTemp\":5500", "\"tint\":10", "\"midpoint\":0.4099999964237213"})
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
}

// Presets are nested by colour science version first, as the outer array, and then by gamma index,
// written as a string key; the one valid preset [1][3] appears as key "3" in the second object,
// and invalid ones leave their objects empty.
TEST(SettingsRecord, onlyValidPresetsAreWrittenUnderTheirGammaIndex) {
    tqSettingsInitData record;
    record.gammaControlsPerPreset[1][3].valid = true;
    record.gammaControlsPerPreset[1][3].controls.useVideoBlackLvl = true;
    const std::string json = jsonOf(record);
    EXPECT_NE(json.find("\"gammaControlsPerPreset\":[{},{\"3\":{\"saturation\":1.0,\"contrast\":0.5,"
                        "\"midpoint\":0.4099999964237213,\"highlight\":1.0,\"shadow\":1.0,\"whiteLvl\":1.0,"
                        "\"blackLvl\":0.0,\"useVideoBlackLvl\":true}}]"),
              std::string::npos)
        << json;
}

TEST(SettingsRecord, membersAreAppendedWithoutDuplicateCheck) {
    const std::string json = jsonOf(tqSettingsInitData(), "isoList");
    // Position 1 is right after the opening brace, so the earlier member stays first and toJSON
    // adds a second "isoList" after it.
    EXPECT_EQ(json.find("\"isoList\":\"earlier\""), 1u);
    EXPECT_NE(json.find("\"isoList\":[]"), std::string::npos);
}

TEST(SettingsRecord, countsAboveCapacityAreCutToTheArray) {
    tqSettingsInitData record;
    for (std::uint32_t i = 0; i < tqSettingsInitData::kIsoCapacity; ++i)
        record.isoList[i] = 100 + i;
    // One more than the array holds; the JSON ends at the last stored entry, 100 + 29 = 129, so
    // the count is cut to the array's size.
    record.isoCount = 31;
    const std::string json = jsonOf(record);
    EXPECT_NE(json.find("127,128,129]"), std::string::npos) << json;
}

TEST(FixedText, cutToWholeCharactersAndReadWithinTheArray) {
    char name[64];
    // Copying 64 bytes would split the two-byte character at bytes 63 and 64, so the text is cut
    // to the 63 whole characters before it.
    const std::string text = std::string(63, 'g') + "\xC3\xA9" + "12345";  // 70 bytes, byte 64 inside "é"
    setFixedText(name, text);
    EXPECT_EQ(fixedText(name), std::string(63, 'g'));
    setFixedText(name, std::string(64, 'x'));
    EXPECT_EQ(fixedText(name), std::string(64, 'x'));  // full array, no terminating zero
    char lut[12];
    setFixedText(lut, "Embedded");
    EXPECT_EQ(fixedText(lut), "Embedded");
}

}  // namespace
