/*
 * Tests the keyframe fix end to end. Each case builds the fixture project with chosen Keyframes
 * texts and runs the rewrite with a JSON action list. It then reads back every parameter's
 * Keyframes text and the results of lists 2 and 3. keyframesOf and expectKeyframes compare the
 * rewritten XML with the expected texts, and results flattens every group's keyframe actions into
 * one string. The compound tests also read the captured log to check which errors were reported
 * and in what order.
 */
#include "rewrite/prprojXML_KeyframesFix.h"

#include <gtest/gtest.h>

#include <map>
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

// The parameters of the test project, by ObjectID:
//   project item "pi" -> master clip "mc": video chain "vc" = component c1 (p1, p2), compound
//   cc1 -> chain "nc" = c2 (p3, p6); audio chain "ac" = c3 (p4, an audio parameter).
//   track item "ti" (ID "ti-id"): chain "tc" = c4 (p5), compound cc2 -> chain "tn" = c5 (p7).
const std::vector<std::string> kParams = {"p1", "p2", "p3", "p4", "p5", "p6", "p7"};

std::string project(const std::map<std::string, std::string>& keyframes) {
    // A parameter absent from keyframes gets an empty text, so the fix never enters it and
    // expectKeyframes expects "" for it.
    auto kf = [&](const std::string& id) {
        auto found = keyframes.find(id);
        return found == keyframes.end() ? std::string() : found->second;
    };
    return std::string(header()) + clipProjectItem("pi", "mc") + masterClip("mc", "vc", {"ac"}) +
           chain("vc", {"c1", "cc1"}) + component("c1", {"p1", "p2"}) + compound("cc1", "nc") + chain("nc", {"c2"}) +
           component("c2", {"p3", "p6"}) + chain("ac", {"c3"}, "AudioComponentChain") +
           component("c3", {"p4"}, {}, "AudioFilterComponent") + param("p1", kf("p1")) + param("p2", kf("p2")) +
           param("p3", kf("p3")) + param("p4", kf("p4"), "AudioComponentParam") + param("p6", kf("p6")) +
           trackItem("ti", "ti-id", "tc", "sc") + chain("tc", {"c4", "cc2"}) + component("c4", {"p5"}) +
           compound("cc2", "tn") + chain("tn", {"c5"}) + component("c5", {"p7"}) +
           param("p5", kf("p5"), "PointComponentParam") + param("p7", kf("p7"), "ArbVideoComponentParam") + footer();
}

// The Keyframes text of the parameter element id in xml; "" when it has none.
std::string keyframesOf(const std::string& xml, const std::string& id) {
    size_t at = xml.find("ObjectID=\"" + id + "\"");
    // "?" for a missing element can never equal an expected text, so a lost parameter fails the
    // comparison.
    if (at == std::string::npos) return "?";
    // The search stops at the next tab-indented closing tag, so a later parameter's Keyframes
    // element is not taken for this one's.
    size_t end = xml.find("\t</", at);
    size_t open = xml.find("<Keyframes>", at);
    if (open == std::string::npos || open > end) return "";
    // 11 is the length of "<Keyframes>".
    open += 11;
    return xml.substr(open, xml.find("</Keyframes>", open) - open);
}

// The results of lists 2 and 3 of every group: "list itemID shift success".
std::string results(ReplaceAndFixActions& actions) {
    std::ostringstream text;
    // Within each group list 2 is read before list 3, so expected strings put project-item results
    // first; derived compound results appear as extra entries with their own shift.
    for (auto& [key, lists] : actions.keyToActionLists)
        for (int list : {kFixKeyFramesProjectItem, kFixKeyFramesTrackItem})
            for (const PrProjActionPtr& action : *(*lists)[static_cast<size_t>(list)])
                text << list << " " << action->itemID << " " << static_cast<KeyframesFixAction&>(*action).ticksShift
                     << " " << (action->success ? "ok" : "failed") << "; ";
    return text.str();
}

// Every parameter of xml holds its keyframes from changed, else from before, else none.
void expectKeyframes(const std::string& xml, const std::map<std::string, std::string>& before,
                     const std::map<std::string, std::string>& changed) {
    for (const std::string& id : kParams) {
        auto moved = changed.find(id);
        auto kept = before.find(id);
        // A parameter not named in changed must come out exactly as it went in.
        const std::string expected = moved != changed.end() ? moved->second : kept != before.end() ? kept->second : "";
        EXPECT_EQ(keyframesOf(xml, id), expected) << id;
    }
}

// One run's output: the rewritten XML and its results string.
struct Rewritten {
    std::string xml;
    std::string results;
};

class KeyframesFixTest : public ::testing::Test {
protected:
    // Each call builds fresh actions and a fresh project, so cases share no entries.
    Rewritten rewrite(const std::map<std::string, std::string>& keyframes, const std::string& actionsJson) {
        ReplaceAndFixActions actions;
        std::string xml = runRewrite(scratch, actions, actionsJson, project(keyframes));
        return Rewritten{std::move(xml), results(actions)};
    }

    ScratchFolder scratch{"wf_rewrite_"};
    RewriteLog log;
};

std::string projectAction(double shift, const std::string& compound = "") {
    std::ostringstream text;
    text << R"({"action": "fixKeyFrames_projectItem", "itemID": "pi", "ticksShift": )" << shift;
    // compound is inserted verbatim, so callers pass a ready JSON array of "path:time" strings.
    if (!compound.empty()) text << R"(, "compoundKeyframes": )" << compound;
    return text.str() + "}";
}

std::string trackAction(const std::string& itemID, double shift) {
    std::ostringstream text;
    // itemID may be the track item's ID or its ObjectID; the cases below find it either way.
    text << R"({"action": "fixKeyFrames_trackItem", "itemID": ")" << itemID << R"(", "ticksShift": )" << shift << "}";
    return text.str();
}

TEST_F(KeyframesFixTest, TimesMoveBackByTheShift) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> keyframes;
        std::string actions;
        std::map<std::string, std::string> expected;  // parameters that change
        std::string results;
    };
    // Traces: "1000.5" minus 0.25 is written 1000.25; "3000.125" becomes 2999.875, written
    // "2999.88"; "0.3" minus 250 gives -249.70; integer "1000" minus 0.4 is 999.6, rounded back to
    // "1000". A lone ";" yields no times, so p1 is not entered and the action fails. A track item
    // whose keyframes sit only in the compound p7 succeeds with nothing moved, and one with no
    // keyframes at all fails.
    const Case cases[] = {
        {"integer times, other fields and a final ; kept",
         {{"p1", "1000,a:1,0;2000,b,c;"}},
         "[" + projectAction(250) + "]",
         {{"p1", "750,a:1,0;1750,b,c;"}},
         "2 pi 250 ok; "},
        {"a fraction keeps two decimals, an integer none",
         {{"p1", "1000.5,x"}, {"p2", "1000,y;;3000.125,z"}},
         "[" + projectAction(0.25) + "]",
         {{"p1", "1000.25,x"}, {"p2", "1000,y;;2999.88,z"}},
         "2 pi 0.25 ok; "},
        {"integer time, fractional shift: rounded",
         {{"p1", "1000,1"}},
         "[" + projectAction(0.4) + "]",
         {{"p1", "1000,1"}},
         "2 pi 0.4 ok; "},
        {"negative times are not clamped; zero has no sign",
         {{"p1", "0,1;100,2;0.3,3"}},
         "[" + projectAction(250) + "]",
         {{"p1", "-250,1;-150,2;-249.70,3"}},
         "2 pi 250 ok; "},
        {"a time that rounds to zero is 0",
         {{"p1", "0,1"}},
         "[" + projectAction(0.4) + "]",
         {{"p1", "0,1"}},
         "2 pi 0.4 ok; "},
        {"audio chains of the master clip too",
         {{"p4", "5000,0.5"}},
         "[" + projectAction(1000) + "]",
         {{"p4", "4000,0.5"}},
         "2 pi 1000 ok; "},
        {"a text of ; alone is not entered", {{"p1", ";"}}, "[" + projectAction(1000) + "]", {}, "2 pi 1000 failed; "},
        {"track item by its ID",
         {{"p5", "2000,1,2"}},
         "[" + trackAction("ti-id", 500) + "]",
         {{"p5", "1500,1,2"}},
         "3 ti-id 500 ok; "},
        {"track item by its ObjectID",
         {{"p5", "2000,1,2"}},
         "[" + trackAction("ti", 500) + "]",
         {{"p5", "1500,1,2"}},
         "3 ti 500 ok; "},
        {"track item with only compound parameters: success, nothing moved",
         {{"p7", "3000,1"}},
         "[" + trackAction("ti", 500) + "]",
         {},
         "3 ti 500 ok; "},
        {"track item without keyframes", {}, "[" + trackAction("ti", 500) + "]", {}, "3 ti 500 failed; "},
        {"unknown items stay unsuccessful",
         {{"p1", "1000,1"}, {"p5", "1000,1"}},
         "[" + trackAction("nothing", 5) +
             R"(, {"action": "fixKeyFrames_projectItem", "itemID": "x", "ticksShift": 5}])",
         {},
         "2 x 5 failed; 3 nothing 5 failed; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case puts its actions under the single group "g".
        Rewritten run = rewrite(c.keyframes, "{\"g\": " + c.actions + "}");
        expectKeyframes(run.xml, c.keyframes, c.expected);
        EXPECT_EQ(run.results, c.results);
    }
}

// Group a enters p1 under its shift of 100, then group b replaces that entry with 300. Pass 2
// applies 300 only, 1000 - 300 = 700, and a's action never rewrites a time, so it stays failed.
TEST_F(KeyframesFixTest, AParameterReachedByTwoActionsMovesOnceByTheLast) {
    // Two groups name the same project item: the second group's action enters p1 last.
    Rewritten run =
        rewrite({{"p1", "1000,1"}}, "{\"a\": [" + projectAction(100) + "], \"b\": [" + projectAction(300) + "]}");
    EXPECT_EQ(keyframesOf(run.xml, "p1"), "700,1");
    EXPECT_EQ(run.results, "2 pi 100 failed; 2 pi 300 ok; ");
}

TEST_F(KeyframesFixTest, CompoundParametersAreCheckedOneByOne) {
    // p3 (path "1.0.0") and p6 ("1.0.1") sit in the compound component cc1 of the video chain.
    struct Case {
        const char* name;
        std::map<std::string, std::string> keyframes;
        std::string action;
        std::map<std::string, std::string> expected;
        std::string results;
        std::vector<std::string> errors;  // ERR lines of the check, in order
    };
    // Results list the main action, then one failed result per malformed entry, then one per
    // keyframed compound parameter, then one per original missing after the replace. With 900
    // repeated last, p3 at 1000 gets a derived shift of 100 and lands on 900. p6 "abc" gets a
    // failed result and is never entered, so pass 2 leaves it alone without throwing. With plain
    // p1 present, the main action moves it by 50 while p3 gets its own 50.
    const Case cases[] = {
        {"moved by Premiere: the rest of the way",
         {{"p3", "1200,1;2200,2"}},
         projectAction(500, R"(["1.0.0:1000"])"),
         // Expected first time 1000 - 500 = 500; found 1200: a shift of its own of 700.
         {{"p3", "500,1;1500,2"}},
         "2 pi 500 ok; 2 pi 700 ok; ",
         {}},
        {"not moved and nothing to move",
         {{"p3", "1000,1"}},
         projectAction(0, R"(["1.0.0:1000"])"),
         {},
         "2 pi 0 ok; 2 pi 0 ok; ",
         {}},
        {"repeated entry: the later one counts",
         {{"p3", "1000,1"}},
         projectAction(0, R"(["1.0.0:400", "1.0.0:900"])"),
         {{"p3", "900,1"}},
         "2 pi 0 ok; 2 pi 100 ok; ",
         {}},
        {"malformed entries each give a failed result",
         {{"p3", "1000,1"}},
         projectAction(0, R"(["1.0.0", "1.0.0:1:2", "1.0.0:", "1.0.0:abc", "1.0.0:1000"])"),
         {},
         "2 pi 0 ok; 2 pi 0 failed; 2 pi 0 failed; 2 pi 0 failed; 2 pi 0 failed; 2 pi 0 ok; ",
         {"wrong original keyframe \"1.0.0\" for item pi", "wrong original keyframe \"1.0.0:1:2\" for item pi",
          "wrong original keyframe \"1.0.0:\" for item pi", "wrong original keyframe \"1.0.0:abc\" for item pi"}},
        {"missing in the original, and missing after the replace",
         {{"p3", "1000,1"}, {"p6", "2000,1"}},
         projectAction(0, R"(["1.0.0:1000", "2.0.0:5"])"),
         {},
         "2 pi 0 ok; 2 pi 0 ok; 2 pi 0 failed; 2 pi 0 failed; ",
         {"param 1.0.1 of item pi not found in the original project",
          "param 2.0.0 of item pi has keyframes in the original project but not after the replace"}},
        {"first keyframe after the replace is not a number",
         {{"p3", "1000,1"}, {"p6", "abc,1"}},
         projectAction(0, R"(["1.0.0:1000", "1.0.1:5"])"),
         {},
         "2 pi 0 ok; 2 pi 0 ok; 2 pi 0 failed; ",
         {"first keyframe is not a number for param 1.0.1 of item pi"}},
        {"no compoundKeyframes: every compound parameter is unknown",
         {{"p3", "1000,1"}},
         projectAction(0),
         {},
         "2 pi 0 ok; 2 pi 0 failed; ",
         {"param 1.0.0 of item pi not found in the original project: its keyframes may be shifted"}},
        {"plain and compound parameters together",
         {{"p1", "100,1"}, {"p3", "1000,1"}},
         projectAction(50, R"(["1.0.0:1000"])"),
         {{"p1", "50,1"}, {"p3", "950,1"}},
         "2 pi 50 ok; 2 pi 50 ok; ",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what earlier cases logged, so the errors read after this run belong to it alone.
        log.take("");
        Rewritten run = rewrite(c.keyframes, "{\"g\": [" + c.action + "]}");
        expectKeyframes(run.xml, c.keyframes, c.expected);
        EXPECT_EQ(run.results, c.results);
        // Only lines carrying the check's prefix are taken, and of those only ERR lines are
        // compared, in order, each by substring.
        std::vector<std::string> errors = log.take("Color Mode keyframes - ");
        std::vector<std::string> errorLines;
        for (const std::string& line : errors)
            if (line.find("ERR") != std::string::npos) errorLines.push_back(line);
        // ASSERT ends the case when the counts differ, so the loop below never indexes past
        // errorLines.
        ASSERT_EQ(errorLines.size(), c.errors.size());
        for (size_t i = 0; i < c.errors.size(); ++i)
            EXPECT_NE(errorLines[i].find(c.errors[i]), std::string::npos) << errorLines[i];
    }
}

// With shift 0 the expected time equals the original, so only comparing the time after the replace
// with the original decides the wording; 1200 is reported as moved while expected stays 1000.00.
TEST_F(KeyframesFixTest, CompoundCheckSaysWhetherPremiereMovedTheKeyframes) {
    struct Case {
        const char* found;    // p3's keyframes after the replace; the original first time is 1000
        const char* verdict;  // the line that says it, exactly once
        const char* detail;   // part of that line
    };
    const Case cases[] = {
        {"1000,1", "(not moved by Premiere)",
         "original 1000.00, after replace 1000.00 (not moved by Premiere), expected 1000.00"},
        {"1200,1", "(moved by Premiere)",
         "original 1000.00, after replace 1200.00 (moved by Premiere), expected 1000.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        rewrite({{"p3", c.found}}, "{\"g\": [" + projectAction(0, R"(["1.0.0:1000"])") + "]}");
        std::vector<std::string> lines = log.take(c.verdict);
        // Exactly one line must carry the verdict, with its times printed to two decimals.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.detail), std::string::npos) << lines[0];
    }
}

// p1's first keyframe shifts fine, but "abc" in the second makes shiftKeyframeTimes throw out of
// the rewrite; the message must reach both the exception and the log, once.
TEST_F(KeyframesFixTest, ATimeThatIsNotANumberEndsTheRun) {
    try {
        rewrite({{"p1", "1000,1;abc,2"}}, "{\"g\": [" + projectAction(10) + "]}");
        // Reached only when the rewrite returns normally.
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "First element in keyframe is not number for keyframe ID p1");
    }
    EXPECT_EQ(log.take("First element in keyframe is not number for keyframe ID p1").size(), 1u);
}

}  // namespace
