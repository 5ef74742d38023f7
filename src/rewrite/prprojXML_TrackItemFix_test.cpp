/*
 * Tests the track-item fixes through a full rewrite of small fixture projects: hold frames become
 * type-4 holds at the action's time, setTrackItemInfos moves in and out points and sets the
 * adjustment layer and audio gain, and an in-point change shifts the track item's keyframes. Each
 * test builds the XML from fixture helpers, runs rewrite() with one action group, and compares the
 * corrected XML and the per-list action results with the expected ones. Log lines are read back
 * through `log`.
 */
#include "rewrite/prprojXML_TrackItemFix.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rewrite/prprojXML_ReplaceMediaAndFix.h"
#include "rewrite/rewriteFixtureXml_testkit.h"
#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace {

using namespace fixture;

// A VideoClip or AudioClip: its Clip block (in point 1000, out point 5000, then clipLines) and
// the lines after it.
std::string clipElement(const std::string& tag, const Lines& clipLines, const Lines& after) {
    // The Clip block always starts with in point 1000 and out point 5000, so expectInfos can find
    // those exact texts and replace them.
    Lines lines{"<Clip Version=\"18\">", "\t<InPoint>1000</InPoint>", "\t<OutPoint>5000</OutPoint>"};
    for (const std::string& line : clipLines)
        lines.push_back("\t" + line);
    lines.push_back("</Clip>");
    lines.insert(lines.end(), after.begin(), after.end());
    return element(tag, "clip", lines);
}

// Track item "ti" (ID "ti-id") plays the clip through subclip "sc"; its chain "tc" holds c1
// (p1, p2) with sub-component c2 (p3).
std::string project(const std::string& clip, const std::string& p1 = "", const std::string& p2 = "",
                    const std::string& p3 = "", const std::string& extra = "") {
    // The subclip "sc" points at the element with ID "clip", which links track item "ti" to the
    // clip under test; the parameter keyframes are set only where a keyframe test passes them.
    return std::string(header()) + trackItem("ti", "ti-id", "tc", "sc") + subClip("sc", "clip") + clip +
           chain("tc", {"c1"}) + component("c1", {"p1", "p2"}, {"c2"}) + component("c2", {"p3"}) + param("p1", p1) +
           param("p2", p2) + param("p3", p3) + extra + footer();
}

struct Outcome {
    std::string xml;
    std::string results;  // "list itemID [shift] success; " for lists 3, 6 and 8
};

const std::string kInOut = R"("setInOutPoints": true, "trackItemInPoint": 1500, "trackItemOutPoint": 4000)";
const std::string kLayer = "<AdjustmentLayer>true</AdjustmentLayer>";
const std::string kLayout = R"(<AudioChannelLayout>[{"channellabel":100}]</AudioChannelLayout>)";

// A setTrackItemInfos action on a clip element; kInOut moves the in and out points to 1500 and 4000.
struct InfosCase {
    const char* name;
    Lines clipLines;  // in the Clip block, kept as they are
    Lines before;     // the lines after the Clip block
    std::string members;
    Lines after;       // the lines after the Clip block once rewritten; empty when they stay
    bool pointsMoved;  // the Clip block's in and out points become 1500 and 4000
    bool success;
};

class TrackItemFixTest : public ::testing::Test {
protected:
    Outcome rewrite(const std::string& xml, const std::string& actionsJson) {
        ReplaceAndFixActions actions;
        std::string corrected = runRewrite(scratch, actions, oneGroup(actionsJson), xml);
        std::ostringstream results;
        // Walks every group's lists in the fixed order 3, 6, 8, so keyframe results always come
        // first, then hold frame results, then track item infos, whatever order the actions JSON
        // uses.
        for (auto& [key, lists] : actions.keyToActionLists)
            for (int list : {kFixKeyFramesTrackItem, kFixHoldFrameTrackItem, kSetTrackItemInfos})
                for (const PrProjActionPtr& action : *(*lists)[static_cast<size_t>(list)]) {
                    results << list << " " << action->itemID << " ";
                    if (list == kFixKeyFramesTrackItem)
                        results << static_cast<KeyframesFixAction&>(*action).ticksShift << " ";
                    results << (action->success ? "ok" : "failed") << "; ";
                }
        return Outcome{std::move(corrected), results.str()};
    }

    void expectInfos(const std::string& tag, const InfosCase& c);

    ScratchFolder scratch{"wf_rewrite_"};
    // Captures the rewrite's log lines; each test counts the lines that match a message through
    // take().
    RewriteLog log;
};

// The time is streamed with default formatting, so 1000.6 reaches the JSON as "1000.6" and the
// rounding case can check 1001.
std::string holdAction(double time, const std::string& itemID = "ti") {
    std::ostringstream text;
    text << R"({"action": "fixHoldFrame_trackItem", "input_file": "C:/m.mov", "itemID": ")" << itemID
         << R"(", "newHoldFrame": )" << time << "}";
    return text.str();
}

TEST_F(TrackItemFixTest, HoldFramesBecomeSequenceTimecodeHoldsAtTheNewTime) {
    struct Case {
        const char* name;
        Lines before;  // lines of the clip element after its Clip block
        double time;
        Lines after;  // "" when unchanged
        bool success;
    };
    const std::string start = "<FrameHoldStart>1000</FrameHoldStart>";
    const Case cases[] = {
        {"type 2 gains a hold time", {"<FrameHold>2</FrameHold>"}, 1000, {"<FrameHold>4</FrameHold>", start}, true},
        {"type 1 with a hold time after it",
         {"<FrameHold>1</FrameHold>", "<FrameHoldStart>7</FrameHoldStart>"},
         1000,
         {"<FrameHold>4</FrameHold>", start},
         true},
        {"type 2 with a hold time before it",
         {"<FrameHoldStart>7</FrameHoldStart>", "<FrameHold>2</FrameHold>"},
         1000,
         {start, "<FrameHold>4</FrameHold>"},
         true},
        {"type 4 keeps its type, takes the time",
         {"<FrameHold>4</FrameHold>", "<FrameHoldStart>7</FrameHoldStart>"},
         1000,
         {"<FrameHold>4</FrameHold>", start},
         true},
        {"type 4 without a hold time gains one",
         {"<FrameHold>4</FrameHold>"},
         1000,
         {"<FrameHold>4</FrameHold>", start},
         true},
        {"type 5 changes and gains a hold time",
         {"<FrameHold>5</FrameHold>"},
         1000,
         {"<FrameHold>4</FrameHold>", start},
         true},
        {"type 3 without a hold time is left", {"<FrameHold>3</FrameHold>"}, 1000, {}, false},
        {"type 0 without a hold time is left", {"<FrameHold>0</FrameHold>"}, 1000, {}, false},
        {"type 6 keeps its type, takes the time",
         {"<FrameHold>6</FrameHold>", "<FrameHoldStart>7</FrameHoldStart>"},
         1000,
         {"<FrameHold>6</FrameHold>", start},
         true},
        {"an empty hold time takes the time",
         {"<FrameHold>2</FrameHold>", "<FrameHoldStart></FrameHoldStart>"},
         1000,
         {"<FrameHold>4</FrameHold>", start},
         true},
        {"no hold at all: both lines before the closing line", {}, 1000, {"<FrameHold>4</FrameHold>", start}, true},
        {"a hold time alone takes the time", {"<FrameHoldStart>7</FrameHoldStart>"}, 1000, {start}, true},
        {"the time is rounded to whole ticks",
         {"<FrameHold>2</FrameHold>"},
         1000.6,
         {"<FrameHold>4</FrameHold>", "<FrameHoldStart>1001</FrameHoldStart>"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every hold case uses a VideoClip with no extra lines in its Clip block; only the lines
        // after the block vary.
        const std::string before = project(clipElement("VideoClip", {}, c.before));
        Outcome outcome = rewrite(before, holdAction(c.time));
        // An empty `after` means the XML must come back byte for byte unchanged.
        const std::string expected = c.after.empty() ? before : project(clipElement("VideoClip", {}, c.after));
        EXPECT_EQ(outcome.xml, expected);
        EXPECT_EQ(outcome.results, std::string("6 ti ") + (c.success ? "ok" : "failed") + "; ");
    }
    // The two left cases, types 3 and 0, are the only failures, so exactly two "not fixed" lines
    // are logged.
    EXPECT_EQ(log.take("Hold Frame not fixed for item ti").size(), 2u);
}

TEST_F(TrackItemFixTest, HoldFrameFailures) {
    // An AudioClip is never held; a track item without a subclip says so.
    const std::string audio = project(clipElement("AudioClip", {}, {}));
    // The result list is not checked here, only that the AudioClip is left unchanged.
    EXPECT_EQ(rewrite(audio, holdAction(10)).xml, audio);
    // The track item has no chain and names subclip "none", which no element defines, so the hold
    // action cannot reach any clip.
    const std::string orphan = std::string(header()) + trackItem("ti", "ti-id", "", "none") + footer();
    Outcome outcome = rewrite(orphan, holdAction(10));
    EXPECT_EQ(outcome.results, "6 ti failed; ");
    EXPECT_EQ(
        log.take("Impossible to find Subclip from ClipTrackItem for fixing Hold Frame ! ClipTrackItem ObjectID : ti")
            .size(),
        1u);
    try {
        // The FrameHold value "x" is not an integer, so the clip handler throws and the whole
        // rewrite stops.
        rewrite(project(clipElement("VideoClip", {}, {"<FrameHold>x</FrameHold>"})), holdAction(10));
        FAIL() << "no exception";
    } catch (const std::runtime_error&) {
    }
}

std::string infosAction(const std::string& members) {
    // With no members the action carries only its name and item ID; otherwise the members are
    // appended after a comma.
    return R"({"action": "setTrackItemInfos", "itemID": "ti")" + (members.empty() ? "" : ", " + members) + "}";
}

// Rewrites the clip element of `tag` as the case says and checks the XML and the action's result.
void TrackItemFixTest::expectInfos(const std::string& tag, const InfosCase& c) {
    SCOPED_TRACE(c.name);
    const std::string before = project(clipElement(tag, c.clipLines, c.before));
    Outcome outcome = rewrite(before, infosAction(c.members));
    std::string expected = before;
    // Builds a new expected project only when something changes; otherwise the input itself is the
    // expectation.
    if (!c.after.empty() || c.pointsMoved) {
        expected = project(clipElement(tag, c.clipLines, c.after.empty() ? c.before : c.after));
        if (c.pointsMoved) {
            // 14 and 15 are the lengths of "<InPoint>1000<" and "<OutPoint>5000<", so each
            // replacement swaps exactly the value and its surrounding tag text.
            expected.replace(expected.find("<InPoint>1000<"), 14, "<InPoint>1500<");
            expected.replace(expected.find("<OutPoint>5000<"), 15, "<OutPoint>4000<");
        }
    }
    EXPECT_EQ(outcome.xml, expected);
    EXPECT_EQ(outcome.results, std::string("8 ti ") + (c.success ? "ok" : "failed") + "; ");
}

TEST_F(TrackItemFixTest, VideoClipInfosAreSetWithoutDuplicateLines) {
    // Each case checks that a line already holding the wanted value is never written a second
    // time.
    const InfosCase cases[] = {
        {"in and out points", {}, {}, kInOut, {}, true, true},
        {"equal in and out points: nothing to change",
         {},
         {},
         R"("setInOutPoints": true, "trackItemInPoint": 1000, "trackItemOutPoint": 5000)",
         {},
         false,
         true},
        {"adjustment layer added after the Clip block", {}, {}, R"("setAdjustmentLayer": true)", {kLayer}, false, true},
        {"a false adjustment layer line is replaced",
         {},
         {"<AdjustmentLayer>false</AdjustmentLayer>"},
         R"("setAdjustmentLayer": true)",
         {kLayer},
         false,
         true},
        {"already an adjustment layer", {}, {kLayer}, R"("setAdjustmentLayer": true)", {}, false, true},
        {"already an adjustment layer, in point moved",
         {},
         {kLayer},
         kInOut + R"(, "setAdjustmentLayer": true)",
         {kLayer},
         true,
         true},
    };
    for (const InfosCase& c : cases)
        expectInfos("VideoClip", c);
}

TEST_F(TrackItemFixTest, AudioClipInfosAreSetWithoutDuplicateLines) {
    // With no Gain line, the gain is inserted just before the channel layout line; an existing
    // Gain line keeps its place and only takes the new value.
    const InfosCase cases[] = {
        {"gain inserted before the channel layout",
         {},
         {kLayout},
         R"("audioGain": "0.5")",
         {"<Gain>0.5</Gain>", kLayout},
         false,
         true},
        {"gain line after the channel layout takes the value",
         {},
         {kLayout, "<Gain>1.25</Gain>"},
         R"("audioGain": "-3e-2")",
         {kLayout, "<Gain>-3e-2</Gain>"},
         false,
         true},
        {"gain that is not a number", {}, {kLayout}, R"("audioGain": "1</Gain>")", {}, false, false},
        {"gain that is not a number, with in points",
         {},
         {kLayout},
         kInOut + R"(, "audioGain": "0,5")",
         {},
         false,
         false},
        {"in points, gain and a clip playing backwards",
         {"<PlayBackwards>true</PlayBackwards>"},
         {kLayout},
         kInOut + R"(, "audioGain": "2")",
         {"<Gain>2</Gain>", kLayout},
         true,
         true},
    };
    for (const InfosCase& c : cases)
        expectInfos("AudioClip", c);
    // Both refused gains log the same message, once each.
    EXPECT_EQ(log.take("Audio gain is not a decimal number for item ti").size(), 2u);
}

TEST_F(TrackItemFixTest, GainTexts) {
    // Each good text matches the header's pattern: optional leading minus, digits, an optional
    // fraction with digits on both sides, and an optional exponent.
    for (const char* good : {"0", "-1", "0.5", "12.25", "1e5", "1E-3", "-2.5e+10"})
        EXPECT_TRUE(isDecimalNumberText(good)) << good;
    // Rejected: a leading plus, a missing digit on either side of the point or after "e", spaces,
    // hex, named values such as nan and inf, and a comma as decimal separator.
    for (const char* bad : {"", "-", ".5", "5.", "1e", "+1", "1 ", " 1", "0x10", "1</Gain>", "nan", "inf", "1,5"})
        EXPECT_FALSE(isDecimalNumberText(bad)) << bad;
}

// The keyframes line of parameter id.
std::string keyframesOf(const std::string& xml, const std::string& id) {
    // A parameter's keyframes are taken from the first Keyframes tag after its ObjectID.
    size_t at = xml.find("ObjectID=\"" + id + "\"");
    size_t open = xml.find("<Keyframes>", at);
    // Returns "" when the parameter or tag is absent, or when the first tab-indented closing tag
    // after the parameter comes before the Keyframes tag, that is when the parameter has no
    // Keyframes of its own.
    if (at == std::string::npos || open == std::string::npos || open > xml.find("\t</", at)) return "";
    // 11 is the length of "<Keyframes>", so `open` then points at the first character of the
    // keyframe text.
    open += 11;
    return xml.substr(open, xml.find("</Keyframes>", open) - open);
}

TEST_F(TrackItemFixTest, AnInPointChangeMovesTheTrackItemKeyframesOnce) {
    // A keyframe action already in the group, with its own shift of 100 ticks.
    const std::string keyframeAction = R"({"action": "fixKeyFrames_trackItem", "itemID": "ti", "ticksShift": 100})";
    struct Case {
        const char* name;
        Lines clipLines;
        std::string actions;
        std::string p1, p2, p3;  // keyframes after the rewrite
        std::string results;
    };
    const Case cases[] = {
        // In point 500 ticks later in the media (change -500): keyframe times 500 ticks later.
        {"forward: one derived result per parameter, sub-components too",
         {},
         infosAction(kInOut),
         "2500,1;3500,2",
         "500,3",
         "10500,4",
         "3 ti -500 ok; 3 ti -500 ok; 3 ti -500 ok; 8 ti ok; "},
        {"backward: the other way",
         {"<PlayBackwards>true</PlayBackwards>"},
         infosAction(kInOut),
         "1500,1;2500,2",
         "-500,3",
         "9500,4",
         "3 ti 500 ok; 3 ti 500 ok; 3 ti 500 ok; 8 ti ok; "},
        {"a keyframe action of two parameters gets the change once",
         {},
         keyframeAction + ", " + infosAction(kInOut),
         "2400,1;3400,2",
         "400,3",
         "10500,4",
         "3 ti -400 ok; 3 ti -500 ok; 8 ti ok; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome =
            rewrite(project(clipElement("VideoClip", c.clipLines, {}), "2000,1;3000,2", "0,3", "10000,4"), c.actions);
        EXPECT_EQ(keyframesOf(outcome.xml, "p1"), c.p1);
        EXPECT_EQ(keyframesOf(outcome.xml, "p2"), c.p2);
        EXPECT_EQ(keyframesOf(outcome.xml, "p3"), c.p3);
        EXPECT_EQ(outcome.results, c.results);
    }
}

TEST_F(TrackItemFixTest, CompoundKeyframesOfTheTrackItemAreChecked) {
    // Compound component cc -> chain "nc" -> c3 (p4), path "1.0.0" in the track item's chain.
    const std::string xml = std::string(header()) + trackItem("ti", "ti-id", "tc", "sc") + subClip("sc", "clip") +
                            clipElement("VideoClip", {}, {}) + chain("tc", {"c1", "cc"}) + component("c1", {}) +
                            compound("cc", "nc") + chain("nc", {"c3"}) + component("c3", {"p4"}) +
                            param("p4", "1200,1") + footer();
    // Original first time 1000, in point moved from 1000 (original) to 1500, a shift of -500:
    // expected 1500, found 1200, so -300 remains to move.
    Outcome outcome = rewrite(xml, infosAction(R"("setInOutPoints": true, "trackItemInPoint": 1500,
        "trackItemOutPoint": 5000, "originalInPoint": 1000, "compoundKeyframes": ["1.0.0:1000"])"));
    // The remaining shift of -300 moves 1200 to 1500, the expected time; results list only that
    // derived action and the infos action.
    EXPECT_EQ(keyframesOf(outcome.xml, "p4"), "1500,1");
    EXPECT_EQ(outcome.results, "3 ti -300 ok; 8 ti ok; ");
}

TEST_F(TrackItemFixTest, SubComponentsOfSubComponentsEndTheRun) {
    // c1's sub-component c2 has its own sub-component c3, a nesting the keyframe walk refuses.
    const std::string xml = std::string(header()) + trackItem("ti", "ti-id", "tc", "sc") + subClip("sc", "clip") +
                            clipElement("VideoClip", {}, {}) + chain("tc", {"c1"}) + component("c1", {}, {"c2"}) +
                            component("c2", {}, {"c3"}) + component("c3", {}) + footer();
    try {
        rewrite(xml, infosAction(R"("setInOutPoints": true, "trackItemInPoint": 1500, "trackItemOutPoint": 5000)"));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "We don't support SubComponents of filter subComponent");
    }
    // The logged message names the top-level component c1, not the nested one.
    EXPECT_EQ(log.take("We don't support SubComponents of filter subComponent ! c1").size(), 1u);
}

}  // namespace
