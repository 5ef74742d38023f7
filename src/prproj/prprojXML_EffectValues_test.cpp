/*
 * Tests the effect-value reads on hand-built ComponentParamXMLInfos records: the keyframe
 * splitting helpers, the typed reads with their success, failure and keyframed cases, the standard
 * exceptions of the conversions, and the bit-for-bit agreement of effectTextToDouble with a
 * from_chars read of the same decimal text. No model or reader is involved; each record is made by
 * param() and passed straight to the functions under test.
 */
#include "prproj/prprojXML_EffectValues.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Only Name, Keyframes and StartKeyframe are set; the effect name used in log lines is passed to
// the reads separately.
std::shared_ptr<ComponentParamXMLInfos> param(const char* keyframes, const char* startKeyframe) {
    auto p = std::make_shared<ComponentParamXMLInfos>();
    p->Name = "P";
    p->Keyframes = keyframes;
    p->StartKeyframe = startKeyframe;
    return p;
}

// The double the general parse gives for a text without blanks or "+": from_chars on what follows
// a leading "-", negated.
double parsedByFromChars(const std::string& text) {
    // The sign is split off and applied after the read, so "-0" gives negative zero. A text is
    // read only as far as from_chars goes, so "1.2.3" expects 1.2, "12:34" expects 12 and "0.5;"
    // expects 0.5.
    const bool negative = !text.empty() && text[0] == '-';
    double value = 0.0;
    std::from_chars(text.data() + (negative ? 1 : 0), text.data() + text.size(), value);
    return negative ? -value : value;
}

}  // namespace

// getKeyframeValue takes the second ","-field: "0,1,2" gives "1", and a text with one field or
// none gives empty.
TEST(EffectValuesTest, KeyframePieces) {
    EXPECT_EQ(getKeyframeValue("0,1,2"), "1");
    EXPECT_EQ(getKeyframeValue("0"), "");
    EXPECT_EQ(getKeyframeValue(""), "");

    struct Case {
        const char* keyframes;
        const char* single;
        bool keyframed;
    };
    // One trailing ";" still counts as a single keyframe, but "0,1;;" counts as several, like
    // "0,1;5,2", and gives an empty text.
    const Case cases[] = {
        {"", "", false}, {"0,1", "0,1", false}, {"0,1;", "0,1", false}, {"0,1;5,2", "", true}, {"0,1;;", "", true},
    };
    for (const Case& c : cases) {
        // A fresh value on each case, because hasKeyframes is only ever set and a keyframed case
        // would leak into the next one.
        EffectValue<double> value;
        EXPECT_EQ(getSingleKeyframe(c.keyframes, value), c.single) << c.keyframes;
        EXPECT_EQ(value.hasKeyframes, c.keyframed) << c.keyframes;
    }
}

TEST(EffectValuesTest, TypedReads) {
    EffectValue<point> position;
    // The single keyframe "0,960:540" gives the value text "960:540", split at ":" into x 960 and
    // y 540.
    EXPECT_TRUE(fillEffectInfosCommon<point>("Motion", param("0,960:540;", ""), position));
    EXPECT_DOUBLE_EQ(position.value.x, 960);
    EXPECT_DOUBLE_EQ(position.value.y, 540);
    EXPECT_FALSE(position.hasKeyframes);

    EffectValue<point> single{false, {1, 2}};
    // Without a ":" the read fails and leaves the earlier value untouched, so x stays 1.
    EXPECT_FALSE(fillEffectInfosCommon<point>("Motion", param("0,960;", ""), single)) << "no colon";
    EXPECT_DOUBLE_EQ(single.value.x, 1);

    // Several keyframes: keyframed, value from the start keyframe.
    EffectValue<double> scale;
    // Two keyframes in Keyframes mark the value keyframed, and the value comes from the start
    // keyframe "0,75", so 75, not 50 or 60.
    EXPECT_TRUE(fillEffectInfosCommon<double>("Motion", param("0,50;10,60", "0,75"), scale));
    EXPECT_TRUE(scale.hasKeyframes);
    EXPECT_DOUBLE_EQ(scale.value, 75);

    EffectValue<double> missing{false, 100.0};
    EXPECT_FALSE(fillEffectInfosCommon<double>("Motion", param("0,50;10,60", ""), missing));
    EXPECT_TRUE(missing.hasKeyframes) << "set before the failure";
    EXPECT_DOUBLE_EQ(missing.value, 100.0);

    EffectValue<bool> flag{false, true};
    // The read succeeds, but "True" is not the exact text "true", so the value becomes false.
    EXPECT_TRUE(fillEffectInfosCommon<bool>("Motion", param("0,True", ""), flag));
    EXPECT_FALSE(flag.value) << "only the exact text true";

    EffectValue<int> mode;
    // An empty Keyframes text falls back to the start keyframe; the int read stops at the ".", so
    // "12.7" gives 12.
    EXPECT_TRUE(fillEffectInfosCommon<int>("Opacity", param("", "0,12.7"), mode));
    EXPECT_EQ(mode.value, 12);
}

TEST(EffectValuesTest, ConversionsFailWithTheStandardExceptions) {
    // Leading blanks are skipped and anything after the number is ignored, as std::stoi does.
    EXPECT_EQ(effectTextToInt(" -5x"), -5);
    EXPECT_THROW(effectTextToInt("x"), std::invalid_argument);
    EXPECT_THROW(effectTextToInt("-"), std::invalid_argument);
    // 2147483648 is one above the int32 maximum.
    EXPECT_THROW(effectTextToInt("2147483648"), std::out_of_range);
    EXPECT_DOUBLE_EQ(effectTextToDouble("0.5;"), 0.5);
    EXPECT_THROW(effectTextToDouble(""), std::invalid_argument);
    // NaN and infinity texts are rejected with invalid_argument even though the double parse can
    // read them.
    EXPECT_THROW(effectTextToDouble("nan"), std::invalid_argument);
    EXPECT_THROW(effectTextToDouble("-infinity"), std::invalid_argument);
    EXPECT_THROW(effectTextToDouble("1e999"), std::out_of_range);

    EffectValue<point> position;
    // The y part "y" holds no number, and the exception from the double conversion passes out of
    // the typed read.
    EXPECT_THROW(fillEffectInfosCommon<point>("Motion", param("0,1:y", ""), position), std::invalid_argument);
}

// Plain decimals are converted apart from the general parse: every double must be the same to the
// last bit, at the limits of that conversion (53-bit integers, 22 digits after the point) and past
// them, where the general parse takes over.
TEST(EffectValuesTest, DecimalTextsGiveTheGeneralParsesDouble) {
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "100",
                                      "0.5",
                                      "-3.25",
                                      "0.177827939391",
                                      "0.1",
                                      "0.30000000000000004",
                                      "9007199254740992",
                                      "9007199254740993",
                                      "900719925474099.3",
                                      "18446744073709551615",
                                      "1234567890123456789012",
                                      "0.0000000000000000000001",
                                      "0.00000000000000000000001",
                                      "1.7976931348623157",
                                      "000000000000000000001.5",
                                      "1e5",
                                      "2.5E-3",
                                      "1.",
                                      ".5",
                                      "-.5",
                                      "1.2.3",
                                      "12:34",
                                      "0.5;"};
    // A fixed seed makes the 2000 random texts the same on every run.
    std::mt19937_64 random(48);
    for (int i = 0; i < 2000; ++i) {
        // Shifting right by 0 to 63 bits gives integers of every length, from one digit up to
        // twenty.
        std::string digits = std::to_string(random() >> (random() % 64));
        const size_t point = random() % (digits.size() + 1);
        // A point at either end is skipped, so about one text in each (digits + 1) stays a plain
        // integer.
        if (point > 0 && point < digits.size()) digits.insert(point, ".");
        texts.push_back((i % 2 ? "-" : "") + digits);
    }
    for (const std::string& text : texts) {
        const double expected = parsedByFromChars(text);
        // Comparing bit patterns catches a sign-of-zero or last-bit difference that
        // EXPECT_DOUBLE_EQ, which allows a few units in the last place, would let through.
        EXPECT_EQ(std::bit_cast<uint64_t>(effectTextToDouble(text)), std::bit_cast<uint64_t>(expected)) << text;
    }
}
