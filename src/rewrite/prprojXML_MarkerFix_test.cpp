/*
 * Tests the marker shift in two ways: end to end, from an action list to a rewritten project, and
 * with the line handler alone on start-time values that are or are not complete numbers.
 */
#include "rewrite/prprojXML_MarkerFix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rewrite/rewriteProject_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

using namespace testProject;

// Builds one marker-shift action as JSON text; ticks is inserted raw, so it must already be a JSON
// number.
std::string shift(const std::string& item, const std::string& ticks) {
    return R"({"action": "fixMarkers_projectItem", "itemID": ")" + item +
           R"(", "input_file": "C:/a.mov", "ticksShift": )" + ticks + "}";
}

// item-a -> master m-a -> clips cv (markers mk-v: marker 1 and 2) and ca (markers mk-a: marker 3),
// item-b -> master m-b -> clip cb without markers.
std::string project(const std::vector<std::string>& ticks) {
    // ticks holds the start times of markers 1, 2 and 3 in that order; item-b's clip has no marker
    // list, so that item reaches nothing.
    return document({clipItem("item-a", "m-a"), masterClip("m-a", {"cv", "ca"}), clip("VideoClip", "cv", "sv", "mk-v"),
                     clip("AudioClip", "ca", "sa", "mk-a"), markers("mk-v", {"1", "2"}), markers("mk-a", {"3"}),
                     marker("1", ticks[0]), marker("2", ticks[1]), marker("3", ticks[2]), clipItem("item-b", "m-b"),
                     masterClip("m-b", {"cb"}), clip("VideoClip", "cb", "sb")});
}

class MarkerTest : public ::testing::Test {
protected:
    std::string rewrite(const std::string& actionList, const std::string& xml) {
        return runRewrite(scratch, actions, oneGroup(actionList), xml);
    }
    // The success flags of the marker actions, one per action in the order they were given.
    std::vector<bool> successes() { return successesOf(actions, kFixMarkersProjectItem); }

    ScratchFolder scratch{"wf_rewrite_"};
    ReplaceAndFixActions actions;
};

TEST_F(MarkerTest, StartTimesOfTheItemsMarkersAreShifted) {
    // Each case gives the actions, the three start times before, the times expected after and the
    // success per action. In the rounded case 1 becomes 4, so the shift -2.5 acts as -3. The
    // item-b case keeps "1" rather than "1.000000", so lines that are not rewritten keep their
    // text.
    const struct {
        const char* name;
        std::string actions;
        std::vector<std::string> ticks;
        std::vector<std::string> expected;
        std::vector<bool> success;
    } cases[] = {
        {"every clip's markers, six decimals",
         shift("item-a", "400"),
         {"1000", "500", "400"},
         {"600.000000", "100.000000", "0.000000"},
         {true}},
        {"negative times are kept",
         shift("item-a", "1200"),
         {"1000", "0", "-5"},
         {"-200.000000", "-1200.000000", "-1205.000000"},
         {true}},
        {"a rounded shift", shift("item-a", "-2.5"), {"1", "2", "3"}, {"4.000000", "5.000000", "6.000000"}, {true}},
        {"an item without markers", shift("item-b", "10"), {"1", "2", "3"}, {"1", "2", "3"}, {false}},
        {"two actions: the later one moves each marker once",
         shift("item-a", "1") + ", " + shift("item-a", "10"),
         {"100", "100", "100"},
         {"90.000000", "90.000000", "90.000000"},
         {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewrite(c.actions, project(c.ticks)), project(c.expected));
        EXPECT_EQ(successes(), c.success);
    }
}

TEST_F(MarkerTest, StartTimesThatAreNoCompleteNumberStay) {
    // A table bound by hand, marker "m" under a MarkersFixAction with a shift of 5, so neither a
    // project nor a binding pass is involved.
    ReplaceAndFixActions bound;
    auto action = std::make_shared<MarkersFixAction>();
    action->ticksShift = 5;
    bound.objectIDToAction[kFixMarkersProjectItem].set(qvUtf8String("m"), action);
    TagCallback handler = makeMarkerShiftHandler(bound);
    // The same text as the handler's key constant; the cases put different values after it.
    const std::string key = "\"mStartTime\":{\"ticks\":";
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {"{" + key + "12}", "{" + key + "7.000000}"},
        {"{" + key + "\"12\"}", ""},
        {"{" + key + "12x}", ""},
        {"{" + key + "inf}", ""},
        {"{\"mDuration\":{\"ticks\":12}}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // success is reset before each case so that the check below sees only this call.
        action->success = false;
        qvUtf8String line(c.line);
        int counter = 1;
        bool drop = false;
        // isBegin is false so the line counts as content; the counter and drop flag are passed to
        // show that the handler leaves the drop flag unset.
        handler(nullptr, 3, line, qvUtf8String("m"), false, counter, drop);
        // An empty expectation means the line must come back unchanged and the action must not
        // succeed.
        EXPECT_EQ(std::string(line), c.expected.empty() ? c.line : c.expected);
        EXPECT_EQ(action->success, !c.expected.empty());
        EXPECT_FALSE(drop);
    }
}

}  // namespace
