#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysisRecords_testkit.h"
#include "analysis/timelineModel_testkit.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"

namespace {

// The warnings of a member whose partner, or which itself, no track holds; the ObjectID follows.
const std::string kLinkedMissing =
    "Could not found linked track item in map objectIDToTrackItemInfos (probably linked "
    "item has been deleted but still in link tag in prproj xml) - ID: ";
const std::string kOwnMissing =
    "Could not found track item in map objectIDToTrackItemInfos (probably linked item has "
    "been deleted but still in link tag in prproj xml) - ID: ";

// Two grouped track items "v" and "a" of sequence "s": registered by the analysis as records
// that the case then changes, and one persistent group (or more) naming both.
struct LinkFixture {
    TimelineModel tm;
    std::shared_ptr<SequenceXMLInfos> s = tm.sequence("s");
    std::shared_ptr<TrackItemInfos> v, a;
    std::shared_ptr<ClipTrackItemXMLInfos> vx, ax;

    LinkFixture() {
        tm.infos.getOrCreateSequenceInfos("s");
        vx = addRecord<ClipTrackItemXMLInfos>(tm.model.clipTrackItemInfos, "v");
        ax = addRecord<ClipTrackItemXMLInfos>(tm.model.clipTrackItemInfos, "a");
        auto p = tm.infos.getOrCreateProjectItemInfos("p");
        v = registered("v", p);
        a = registered("a", p);
    }

    std::shared_ptr<TrackItemInfos> registered(const qvUtf8String& id, const std::shared_ptr<ProjectItemInfos>& p) {
        auto ti = std::make_shared<TrackItemInfos>();
        ti->objectId = id;
        ti->start = 100;
        ti->end = 200;
        ti->projectItem_ref = p;
        ti->isSpeedReversed = false;
        tm.infos.objectIDToTrackItemInfos[id] = ti;
        return ti;
    }

    void group(const qvUtf8String& id, std::vector<std::shared_ptr<ClipTrackItemXMLInfos>> members) {
        auto g = addRecord<PersistentGroupXMLInfos>(tm.model.persistentGroupsInfos, id);
        for (const auto& m : members)
            g->TrackItem_ObjectRefs.push_back(m);
        s->PersistentGroup_ObjectRefs.push_back(g);
    }
};

TEST(FilteredLinks, OnlyPartnersThatBehaveAsTheSameClipAreKept) {
    struct Case {
        const char* name;
        std::function<void(LinkFixture&)> change;
        bool linked;
    };
    const Case cases[] = {
        {"same clip", [](LinkFixture&) {}, true},
        {"other start", [](LinkFixture& f) { f.a->start = 101; }, false},
        {"other end", [](LinkFixture& f) { f.a->end = 199; }, false},
        {"other project item",
         [](LinkFixture& f) { f.a->projectItem_ref = f.tm.infos.getOrCreateProjectItemInfos("q"); }, false},
        {"both without project item",
         [](LinkFixture& f) {
             f.a->projectItem_ref.reset();
             f.v->projectItem_ref.reset();
         },
         true},
        {"one without project item", [](LinkFixture& f) { f.a->projectItem_ref.reset(); }, false},
        // A project item record that is gone counts as none, whichever record it was.
        {"a project item gone and none",
         [](LinkFixture& f) {
             f.a->projectItem_ref = std::make_shared<ProjectItemInfos>();
             f.v->projectItem_ref.reset();
         },
         true},
        {"two project items gone",
         [](LinkFixture& f) {
             f.a->projectItem_ref = std::make_shared<ProjectItemInfos>();
             f.v->projectItem_ref = std::make_shared<ProjectItemInfos>();
         },
         true},
        {"a project item gone and one alive",
         [](LinkFixture& f) { f.a->projectItem_ref = std::make_shared<ProjectItemInfos>(); }, false},
        {"other speed", [](LinkFixture& f) { f.a->speed = "50"; }, false},
        {"other direction", [](LinkFixture& f) { f.a->isSpeedReversed = true; }, false},
        {"same object id", [](LinkFixture& f) { f.a->objectId = "v"; }, false},
    };
    for (const Case& c : cases) {
        LinkFixture f;
        f.group("link", {f.vx, f.ax});
        c.change(f);
        addFilteredLinksToTrackItems(f.tm.model, f.tm.infos);
        EXPECT_EQ(f.v->filteredLinkedTrackItems.size(), c.linked ? 1u : 0u) << c.name;
        EXPECT_EQ(f.a->filteredLinkedTrackItems.size(), c.linked ? 1u : 0u) << c.name;
        // Only where the counts held: a case that failed them goes on to the next one.
        if (c.linked && f.v->filteredLinkedTrackItems.size() == 1 && f.a->filteredLinkedTrackItems.size() == 1) {
            EXPECT_EQ(f.v->filteredLinkedTrackItems[0].lock(), f.a) << c.name;
            EXPECT_EQ(f.a->filteredLinkedTrackItems[0].lock(), f.v) << c.name;
        }
    }
}

TEST(FilteredLinks, GroupsAreCountedAndUnknownItemsSkipped) {
    // A pair held by two groups is listed twice.
    {
        LinkFixture f;
        f.group("g1", {f.vx, f.ax});
        f.group("g2", {f.ax, f.vx});
        addFilteredLinksToTrackItems(f.tm.model, f.tm.infos);
        EXPECT_EQ(f.v->filteredLinkedTrackItems.size(), 2u);
        EXPECT_EQ(f.a->filteredLinkedTrackItems.size(), 2u);
    }
    // A group naming an item no track holds, and an unread one: the others are still linked.
    {
        LinkFixture f;
        auto gone = addRecord<ClipTrackItemXMLInfos>(f.tm.model.clipTrackItemInfos, "gone");
        auto unread = getOrCreateXMLInfos<ClipTrackItemXMLInfos>(f.tm.model.clipTrackItemInfos, "unread");
        f.group("g", {f.vx, gone, unread, f.ax});
        addFilteredLinksToTrackItems(f.tm.model, f.tm.infos);
        ASSERT_EQ(f.v->filteredLinkedTrackItems.size(), 1u);
        EXPECT_EQ(f.v->filteredLinkedTrackItems[0].lock(), f.a);
    }
    // A group with one registered item, and a sequence the analysis did not register.
    {
        LinkFixture f;
        f.group("g", {f.vx});
        auto other = f.tm.sequence("other");
        auto g = addRecord<PersistentGroupXMLInfos>(f.tm.model.persistentGroupsInfos, "og");
        g->TrackItem_ObjectRefs = {f.vx, f.ax};
        other->PersistentGroup_ObjectRefs.push_back(g);
        addFilteredLinksToTrackItems(f.tm.model, f.tm.infos);
        EXPECT_TRUE(f.v->filteredLinkedTrackItems.empty());
        EXPECT_TRUE(f.a->filteredLinkedTrackItems.empty());
    }
}

// Every pair of a group is weighed, so a member no track holds is reported once for itself and
// once for each registered member that names it as a partner, in the group's order.
TEST(FilteredLinks, UnknownMembersAreReportedForEveryPartner) {
    TempAppDataEnv env;
    initLogging(qvLogLevels::WARN, "Wrenfold_getProjectInfos.log", HostId(HostId::Desktop), AppVersion(3, 2, 5),
                nullptr);
    LinkFixture f;
    auto gone = addRecord<ClipTrackItemXMLInfos>(f.tm.model.clipTrackItemInfos, "gone");
    auto unread = getOrCreateXMLInfos<ClipTrackItemXMLInfos>(f.tm.model.clipTrackItemInfos, "unread");
    f.group("g", {f.vx, gone, unread, f.ax});
    addFilteredLinksToTrackItems(f.tm.model, f.tm.infos);

    const std::vector<std::string> expected = {kLinkedMissing + "v", kOwnMissing + "gone", kLinkedMissing + "a"};
    std::vector<std::string> logged;
    for (const std::string& line : readLines(env.logFolder() + "/Wrenfold_getProjectInfos.log")) {
        if (line.find("|WARN|") != std::string::npos) logged.push_back(line.substr(line.rfind('|') + 1));
    }
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(f.v->filteredLinkedTrackItems.size(), 1u);
    EXPECT_EQ(f.a->filteredLinkedTrackItems.size(), 1u);
}

// The analysis hands over where it placed each record, and the links then find a member's entry
// there instead of searching the map by ObjectID: both ways must link the same items and report
// the same members, also for a record placed twice (its later item owns the ObjectID) and for
// members no track holds.
TEST(FilteredLinks, PlacedRecordsAreFoundAsASearchByObjectIDFindsThem) {
    TempAppDataEnv env;
    initLogging(qvLogLevels::WARN, "Wrenfold_getProjectInfos.log", HostId(HostId::Desktop), AppVersion(3, 2, 5),
                nullptr);
    const std::string logPath = env.logFolder() + "/Wrenfold_getProjectInfos.log";
    struct Outcome {
        std::vector<std::vector<std::string>> links;  // per track entry, in track order
        std::vector<std::string> warnings;
        bool operator==(const Outcome&) const = default;
    };
    size_t linesSeen = 0;
    auto run = [&](bool withPlaced) {
        TimelineModel tm;
        auto s = tm.sequence("s");
        auto video = tm.track(tm.group(s, 1), 0);
        auto audio = tm.track(tm.group(s, 2), 0);
        auto media = tm.media("media", "/clip.mov");
        auto m = tm.master("m");
        auto cv = tm.clip(m, "cv", 1, media);
        auto ca = tm.clip(m, "ca", 2, media);
        tm.clipItem("p", m);
        tm.masterClipToProjectItem["m"] = "p";
        tm.infos.getOrCreateMediaInfos("/clip.mov");
        auto vx = tm.item(video, 0, "v", 100, 200, cv, m);
        auto ax = tm.item(audio, 0, "a", 100, 200, ca, m);
        video->ClipItem_ObjectRefs.push_back({3, vx});  // placed again: the later item owns "v"
        auto wx = tm.item(video, 5, "w", 300, 400, cv, m);
        auto bx = tm.item(audio, 5, "b", 300, 400, ca, m);
        auto unplaced = addRecord<ClipTrackItemXMLInfos>(tm.model.clipTrackItemInfos, "u");
        for (const auto& members : std::vector<std::vector<std::shared_ptr<ClipTrackItemXMLInfos>>>{
                 {vx, ax, unplaced}, {ax, vx}, {wx, bx}, {unplaced, wx}}) {
            auto g = addRecord<PersistentGroupXMLInfos>(tm.model.persistentGroupsInfos,
                                                        "g" + std::to_string(s->PersistentGroup_ObjectRefs.size()));
            for (const auto& member : members)
                g->TrackItem_ObjectRefs.push_back(member);
            s->PersistentGroup_ObjectRefs.push_back(g);
        }
        const SequenceAnalysisContext context = tm.context();
        fillSequenceInfos(context, "s", *s);
        EXPECT_EQ(context.placedTrackItems.size(), 5u);
        if (withPlaced)
            addFilteredLinksToTrackItems(tm.model, tm.infos, context.placedTrackItems);
        else
            addFilteredLinksToTrackItems(tm.model, tm.infos);

        Outcome outcome;
        const SequenceInfos& sequence = *tm.infos.idToSequenceInfos.at("s");
        for (const auto* tracks : {&sequence.videoTracks, &sequence.audioTracks})
            for (const auto& [trackIndex, track] : *tracks)
                for (const auto& [itemIndex, ref] : track.trackItems) {
                    std::vector<std::string> ids;
                    if (auto item = ref.lock())
                        for (const auto& linked : item->filteredLinkedTrackItems)
                            ids.push_back(linked.lock() ? linked.lock()->objectId : "gone");
                    else
                        ids.push_back("item gone");
                    outcome.links.push_back(ids);
                }
        const std::vector<std::string> lines = readLines(logPath);
        for (size_t i = linesSeen; i < lines.size(); ++i)
            if (lines[i].find("|WARN|") != std::string::npos)
                outcome.warnings.push_back(lines[i].substr(lines[i].rfind('|') + 1));
        linesSeen = lines.size();
        return outcome;
    };
    const Outcome searched = run(false);
    const Outcome placed = run(true);
    EXPECT_EQ(placed, searched);
    // Video 0 (replaced by the later "v"), video 3, video 5, then audio 0 and audio 5.
    const std::vector<std::vector<std::string>> links = {{"item gone"}, {"a", "a"}, {"b"}, {"v", "v"}, {"w"}};
    EXPECT_EQ(placed.links, links);
    const std::vector<std::string> warnings = {kLinkedMissing + "v", kLinkedMissing + "a", kOwnMissing + "u",
                                               kOwnMissing + "u", kLinkedMissing + "w"};
    EXPECT_EQ(placed.warnings, warnings);
}

// The pass hands what follows it to `next` and makes its links beside it (logging off; asked of
// a project of any size) or before it (logging on, where next finds them made): either way the
// grouped items are linked, next runs once, and a failure of next reaches the caller once the
// links are made.
TEST(FilteredLinks, MadeBesideOrBeforeWhatFollowsThePass) {
    const struct {
        bool logging;
        bool nextThrows;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.logging ? "logging" : "no logging") + (c.nextThrows ? ", next throws" : ""));
        TempAppDataEnv env;
        if (c.logging)
            initLogging(qvLogLevels::WARN, "Wrenfold_getProjectInfos.log", HostId(HostId::Desktop), AppVersion(3, 2, 5),
                        nullptr);
        TimelineModel tm;
        auto s = tm.sequence("s");
        auto media = tm.media("media", "/clip.mov");
        auto m = tm.master("m");
        tm.clipItem("p", m);
        auto vx = tm.item(tm.track(tm.group(s, 1), 0), 0, "v", 100, 200, tm.clip(m, "cv", 1, media), m);
        auto ax = tm.item(tm.track(tm.group(s, 2), 0), 0, "a", 100, 200, tm.clip(m, "ca", 2, media), m);
        auto g = addRecord<PersistentGroupXMLInfos>(tm.model.persistentGroupsInfos, "g");
        g->TrackItem_ObjectRefs = {vx, ax};
        s->PersistentGroup_ObjectRefs.push_back(g);

        auto linksOf = [&](const char* id) {
            std::vector<std::string> ids;
            for (const auto& linked : tm.infos.objectIDToTrackItemInfos.at(id)->filteredLinkedTrackItems)
                ids.push_back(linked.lock() ? linked.lock()->objectId : "gone");
            return ids;
        };
        int nextCalls = 0;
        bool linksMadeBeforeNext = false;
        auto next = [&] {
            ++nextCalls;
            linksMadeBeforeNext = !tm.infos.objectIDToTrackItemInfos.at("v")->filteredLinkedTrackItems.empty();
            if (c.nextThrows) throw std::runtime_error("next failed");
        };
        EXPECT_EQ(thrownText([&] { (void)fillProjectInfos(tm.model, tm.infos, next, 0); }),
                  c.nextThrows ? "next failed" : "(nothing thrown)");
        EXPECT_EQ(nextCalls, 1);
        if (c.logging) {
            EXPECT_TRUE(linksMadeBeforeNext);
        }
        EXPECT_EQ(linksOf("v"), std::vector<std::string>{"a"});
        EXPECT_EQ(linksOf("a"), std::vector<std::string>{"v"});
    }
}

}  // namespace
