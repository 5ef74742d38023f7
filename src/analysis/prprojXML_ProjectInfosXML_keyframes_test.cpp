/*
 * Tests of the compound-keyframe walk, the first-keyframe-time reader and the recognisers of a
 * track item's motion, opacity, volume and AI-mask values. Each fixture builds its records inside
 * a ProjectInfosXML through the testkit's addRecord and addParam. The compound fixture wires
 * chains, components and parameters by hand, so each case controls the index paths the walk must
 * report. The recogniser fixture pushes parameters onto one registered component, then checks the
 * fields of a fresh TrackItemInfos against its defaults or against the general typed read
 * fillEffectInfosCommon.
 */
#include "analysis/prprojXML_ProjectInfosXML_keyframes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prproj/projectModel_testkit.h"

namespace {

class CompoundKeyframes : public ::testing::Test {
protected:
    ProjectInfosXML model;
    // One counter for every record kind, so each new chain, component or parameter gets an id not
    // yet used in its map.
    int next = 0;

    std::shared_ptr<ComponentChainXMLInfos> chain() {
        return addRecord<ComponentChainXMLInfos>(model.componentChainInfos, "chain" + std::to_string(next++));
    }
    std::shared_ptr<FilterComponentXMLInfos> component(const std::shared_ptr<ComponentChainXMLInfos>& owner) {
        auto c = addRecord<FilterComponentXMLInfos>(model.filterComponentInfos, "comp" + std::to_string(next++));
        // A null owner makes a free-standing component, used below as a sub-component that no
        // chain lists.
        if (owner) owner->Component_ObjectRefs.push_back(c);
        return c;
    }
    std::shared_ptr<FilterComponentXMLInfos> compound(const std::shared_ptr<ComponentChainXMLInfos>& owner,
                                                      const std::shared_ptr<ComponentChainXMLInfos>& nested) {
        // The walk descends only into components marked compound, following Components_ObjectRef
        // to the nested chain.
        auto c = component(owner);
        c->isCompound = true;
        c->Components_ObjectRef = nested;
        return c;
    }
    void param(const std::shared_ptr<FilterComponentXMLInfos>& owner, const qvUtf8String& keyframes) {
        // Every parameter here gets the id "1": the paths are built from list positions, not from
        // parameter ids.
        owner->Param_ObjectRefs.push_back(addParam(model, "param" + std::to_string(next++), "1", keyframes));
    }
    std::vector<std::string> paths(const std::shared_ptr<ComponentChainXMLInfos>& root) {
        std::vector<std::string> out;
        for (const auto& entry : getCompoundKeyframedParams(model, root))
            out.push_back(entry.path);
        return out;
    }
};

// The root's own component holds two keyframes, yet nothing is found because only compound
// components are expanded.
TEST_F(CompoundKeyframes, OwnComponentsOfTheGivenChainAreNeverCollected) {
    auto root = chain();
    param(component(root), "0,1;100,2");
    EXPECT_TRUE(paths(root).empty());
}

// Trace: root components 0 and 1 are plain, 2 is compound; inner is component 0 of the nested
// chain, its parameter 1 gives "2.0.1"; parameter 3 of sub-component 1 gives "2.0.s1.3".
// Parameters with empty keyframes are skipped.
TEST_F(CompoundKeyframes, PathsNameComponentSubComponentAndParameter) {
    auto root = chain();
    component(root);
    component(root);
    auto nested = chain();
    compound(root, nested);  // index 2
    auto inner = component(nested);
    param(inner, "");          // parameter 0: no keyframes
    param(inner, "0,1;10,2");  // parameter 1
    auto sub0 = component(nullptr);
    auto sub1 = component(nullptr);
    inner->SubComponent_ObjectRefs = {sub0, sub1};
    for (int i = 0; i < 3; ++i)
        param(sub1, "");
    param(sub1, "5,1;6,2");  // parameter 3 of sub-component 1
    EXPECT_EQ(paths(root), (std::vector<std::string>{"2.0.1", "2.0.s1.3"}));
}

// The compound at index 3 is reported before the one at index 1, the order of an explicit stack
// that pops the last pushed component first.
TEST_F(CompoundKeyframes, LaterCompoundComponentsComeFirst) {
    auto root = chain();
    component(root);
    auto first = chain();
    compound(root, first);  // index 1
    component(root);
    auto second = chain();
    compound(root, second);  // index 3
    param(component(first), "1,1;2,2");
    param(component(second), "1,1;2,2");
    EXPECT_EQ(paths(root), (std::vector<std::string>{"3.0.0", "1.0.0"}));
}

// Forty nested levels each hold one keyframed parameter, but only kMaxCompoundDepth (32) of them
// are reported.
TEST_F(CompoundKeyframes, DeepAndLoopingNestingStopsAtTheDepthLimit) {
    // 40 levels, one keyframed parameter per level.
    auto root = chain();
    auto current = root;
    for (int level = 1; level <= 40; ++level) {
        auto nested = chain();
        compound(current, nested);
        param(component(nested), "1,1;2,2");
        current = nested;
    }
    EXPECT_EQ(paths(root).size(), static_cast<size_t>(kMaxCompoundDepth));

    // A compound component whose chain holds itself ends too.
    auto loop = chain();
    // A chain listing itself as a compound is walked until the depth limit, which yields the same
    // 32 entries.
    compound(loop, loop);
    param(component(loop), "1,1;2,2");
    std::vector<std::string> found = paths(loop);
    EXPECT_EQ(found.size(), static_cast<size_t>(kMaxCompoundDepth));
}

TEST_F(CompoundKeyframes, DanglingNestedChainContributesNothing) {
    auto root = chain();
    auto c = component(root);
    c->isCompound = true;
    {
        // The nested chain is never added to a model map and its local owner ends with this block.
        auto gone = std::make_shared<ComponentChainXMLInfos>();
        c->Components_ObjectRef = gone;
    }
    EXPECT_TRUE(paths(root).empty());
}

// The time is the text before the first ',' of the text before the first ';': "100,1;200,2" gives
// "100", "7" with no comma gives "7", and ";100,1" or ",5;1,1" give an empty time.
TEST(FirstKeyframeTime, Table) {
    struct Case {
        const char* keyframes;
        const char* time;
    } cases[] = {
        {"100,1;200,2", "100"}, {"", ""}, {";100,1", ""}, {"7", "7"}, {"8,1", "8"}, {",5;1,1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getFirstKeyframeTime(c.keyframes), c.time) << c.keyframes;
}

class Recognisers : public ::testing::Test {
protected:
    ProjectInfosXML model;
    std::shared_ptr<FilterComponentXMLInfos> comp = addRecord<FilterComponentXMLInfos>(model.filterComponentInfos, "c");
    // A default-built item, so each field that is not read keeps the default the later checks
    // compare against.
    std::shared_ptr<TrackItemInfos> item = std::make_shared<TrackItemInfos>();
    int next = 0;

    // id is the parameter id the recognisers match; start is the start-keyframe text, empty when
    // not given.
    void param(const qvUtf8String& id, const qvUtf8String& keyframes, const qvUtf8String& start = qvUtf8String()) {
        comp->Param_ObjectRefs.push_back(addParam(model, "p" + std::to_string(next++), id, keyframes, start));
    }
};

TEST_F(Recognisers, MotionReadsKnownParametersAndIgnoresOthers) {
    // Position splits the value after the comma at ':' into x and y: 0.25 and 0.75.
    param("1", "0,0.25:0.75");
    param("2", "0,50");
    // With empty keyframes the value is read from the start text: scale width 60.
    param("3", "", "0,60");
    param("5", "0,10;100,20", "0,15");  // keyframed: the start keyframe gives the value
    param("6", "0,0.1:0.2");
    param("7", "0,999");
    // Other parameters that begin with a known one, or that are empty, are not it.
    param("12", "0,0.9:0.9");
    param("50", "0,999");
    param("", "0,999");
    fillMotionEffectInfos(comp, item);
    EXPECT_EQ(item->position.value.x, 0.25);
    EXPECT_EQ(item->position.value.y, 0.75);
    EXPECT_EQ(item->scaleHeight.value, 50.0);
    EXPECT_EQ(item->scaleWidth.value, 60.0);
    // Uniform scale keeps its default true when no parameter 4 is present.
    EXPECT_TRUE(item->uniformScale.value);  // parameter 4 missing
    EXPECT_EQ(item->rotation.value, 15.0);
    EXPECT_TRUE(item->rotation.hasKeyframes);
    EXPECT_FALSE(item->scaleHeight.hasKeyframes);
    EXPECT_EQ(item->anchorPoint.value.x, 0.1);
}

// Text that is not a number, or a number that overflows a double ("1e999"), leaves position 0.5,
// scale 100 and rotation 0.
TEST_F(Recognisers, ValuesThatDoNotConvertKeepTheirDefaults) {
    param("1", "0,abc:def");
    param("2", "0,not a number");
    param("5", "0,1e999");
    fillMotionEffectInfos(comp, item);
    EXPECT_EQ(item->position.value.x, 0.5);
    EXPECT_EQ(item->scaleHeight.value, 100.0);
    EXPECT_EQ(item->rotation.value, 0.0);

    auto opacity = std::make_shared<TrackItemInfos>();
    comp->Param_ObjectRefs.clear();
    param("1", "0,x");
    // A value too large for the blend mode keeps its default 0.
    param("3", "0,99999999999");
    fillOpacityEffectInfos(comp, opacity);
    EXPECT_EQ(opacity->opacity.value, 100.0);
    EXPECT_EQ(opacity->blendMode.value, 0);
}

TEST_F(Recognisers, OpacityAndBlendMode) {
    param("1", "0,42.5");
    param("3", "0,16");
    fillOpacityEffectInfos(comp, item);
    EXPECT_EQ(item->opacity.value, 42.5);
    EXPECT_EQ(item->blendMode.value, 16);
}

// A volume entry is appended only when the bypass keyframes hold one unanimated false value; a
// missing or unreadable level falls back to kDefaultVolumeLevel.
TEST_F(Recognisers, InternalVolume) {
    struct Case {
        const char* bypass;
        const char* level;
        bool recorded;
        double value;
    } cases[] = {
        {"0,false", "0,0.5", true, 0.5},
        {"0,true", "0,0.5", false, 0.0},
        {"0,false;10,true", "0,0.5", false, 0.0},  // bypass animated
        {"0,false", "", true, kDefaultVolumeLevel},
        {"0,false", "0,garbage", true, kDefaultVolumeLevel},
    };
    for (const Case& c : cases) {
        comp->Param_ObjectRefs.clear();
        param("1", c.bypass);
        param("2", c.level);
        auto target = std::make_shared<TrackItemInfos>();
        fillInternalVolumeEffectInfos(comp, target);
        ASSERT_EQ(target->volume.size(), c.recorded ? 1u : 0u) << c.bypass << " " << c.level;
        if (c.recorded) {
            EXPECT_EQ(target->volume[0].value, c.value);
        }
    }
    // One entry per volume component.
    comp->Param_ObjectRefs.clear();
    param("1", "0,false");
    param("2", "0,1");
    // Each call appends one entry, so two calls on the same item leave two.
    fillInternalVolumeEffectInfos(comp, item);
    fillInternalVolumeEffectInfos(comp, item);
    EXPECT_EQ(item->volume.size(), 2u);
}

// The recognisers find the value text in place; they must read what the general typed reads
// read, for every shape of keyframes and start texts.
template <typename T>
EffectValue<T> readGenerally(const std::shared_ptr<ComponentParamXMLInfos>& param, EffectValue<T> value) {
    // A read that throws is swallowed, so the caller gets the passed-in default back unchanged.
    try {
        fillEffectInfosCommon<T>(qvUtf8String("e"), param, value);
    } catch (const std::exception&) {
    }
    return value;
}

TEST_F(Recognisers, ReadTheSameValuesAsTheGeneralTypedReads) {
    struct Case {
        const char* keyframes;
        const char* start;
    } cases[] = {
        {"0,0.25:0.75", ""}, {"0,42", ""},      {"0,true", ""},        {"0,16,extra", ""},    {"0,1:2:3", ""},
        {"0,7;", ""},        {"0,7;;", ""},     {";", "0,8"},          {"0,1;5,2", "0,3:4"},  {"0,1;5,2", ""},
        {"", "0,9"},         {"", ""},          {"0", "0,5"},          {"0,", "0,5"},         {",", ""},
        {"0,,1", "0,6"},     {"0,x", ""},       {"0,1e999", ""},       {"0,99999999999", ""}, {"0,:", ""},
        {"0,1:", ""},        {"0, 2.5:-1", ""}, {"0,false", "0,true"}, {"a;b", "0,2;"},
    };
    for (const Case& c : cases) {
        comp->Param_ObjectRefs.clear();
        next = 0;
        // The same texts are given to ids 1, 2, 4 and 3, so one case feeds position, scale height,
        // uniform scale and blend mode at once; params[0..3] follow this push order.
        for (const char* id : {"1", "2", "4", "3"})
            param(id, c.keyframes, c.start);
        auto motion = std::make_shared<TrackItemInfos>();
        fillMotionEffectInfos(comp, motion);
        auto opacity = std::make_shared<TrackItemInfos>();
        fillOpacityEffectInfos(comp, opacity);
        // The parameter list holds weak references, hence the lock() on each entry below.
        auto params = comp->Param_ObjectRefs;
        TrackItemInfos defaults;
        auto position = readGenerally(params[0].lock(), defaults.position);
        auto scale = readGenerally(params[1].lock(), defaults.scaleHeight);
        auto uniform = readGenerally(params[2].lock(), defaults.uniformScale);
        auto blend = readGenerally(params[3].lock(), defaults.blendMode);
        const std::string label = std::string(c.keyframes) + " | " + c.start;
        EXPECT_EQ(motion->position.value.x, position.value.x) << label;
        EXPECT_EQ(motion->position.value.y, position.value.y) << label;
        EXPECT_EQ(motion->position.hasKeyframes, position.hasKeyframes) << label;
        EXPECT_EQ(motion->scaleHeight.value, scale.value) << label;
        EXPECT_EQ(motion->scaleHeight.hasKeyframes, scale.hasKeyframes) << label;
        EXPECT_EQ(motion->uniformScale.value, uniform.value) << label;
        EXPECT_EQ(motion->uniformScale.hasKeyframes, uniform.hasKeyframes) << label;
        EXPECT_EQ(opacity->blendMode.value, blend.value) << label;
        EXPECT_EQ(opacity->blendMode.hasKeyframes, blend.hasKeyframes) << label;
    }
}

// Only parameter "22" counts, and its first value must be exactly 4: "0,4,1" is used, "0,44" is
// not, and a 4 in parameter "21" or another match name is never enough.
TEST_F(Recognisers, AiMask) {
    struct Case {
        const char* matchName;
        const char* start;
        bool used;
    } cases[] = {
        {"AE.ADBE AEMask2", "0,4", true},   {"AE.ADBE AEMask2", "0,4,1", true}, {"AE.ADBE AEMask2", "0,3", false},
        {"AE.ADBE AEMask2", "0", false},    {"AE.ADBE AEMask2", "", false},     {"AE.ADBE Motion", "0,4", false},
        {"AE.ADBE AEMask2", "0,44", false},
    };
    for (const Case& c : cases) {
        comp->Param_ObjectRefs.clear();
        comp->MatchName = c.matchName;
        param("21", "", "0,4");
        param("22", "", c.start);
        EXPECT_EQ(isMaskAiUsedComponent(comp), c.used) << c.matchName << " " << c.start;
    }
    // Without parameter "22" the mask is not reported, even though "21" holds 4.
    comp->Param_ObjectRefs.clear();
    comp->MatchName = "AE.ADBE AEMask2";
    param("21", "", "0,4");
    EXPECT_FALSE(isMaskAiUsedComponent(comp));
}

}  // namespace
