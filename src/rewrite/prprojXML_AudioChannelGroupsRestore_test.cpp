/*
 * Tests channel-group restoring end to end: each test builds a body from string helpers, runs the
 * whole rewrite through restore, and checks the written XML, the recorded actions and the log
 * lines. clipItem builds a clip item whose master clip has one audio clip per channel count, and
 * channelGroups builds a channel-group vector with its vectors and serializers. exampleItems and
 * exampleElements give the exact text the handler writes for kExampleGroups from a given first
 * identifier. The cases cover layout, rerunning on the output, translation refusals, identifiers
 * at the ends of the 64-bit range, and the block-wise ObjectID scan.
 */
#include "rewrite/prprojXML_AudioChannelGroupsRestore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rewrite/prprojXML_ReplaceMediaAndFix.h"
#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace {

// restore prepends this and bodyOf cuts it off again by its length.
const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n";

// A source clip index and a channel index within that clip.
struct Channel {
    int source;
    int channel;
};
struct Group {
    int type;
    std::vector<Channel> channels;
};

// The channel-group vector `id` with its vectors and serializers, identifiers from firstID on.
std::string channelGroups(const std::string& id, const std::vector<Group>& groups, int firstID) {
    // Writes SourceClipIndex before mSourceChannelIndex, the reverse of the handler's order.
    std::string vector = "\t<ClipChannelGroupVectorSerializer ObjectID=\"" + id +
                         "\" ClassID=\"a3127a8c-95d4-456e-a7f5-171b3f922426\" Version=\"1\">\n"
                         "\t\t<ClipChannelVectors Version=\"1\">\n";
    std::string elements;
    // Same numbering as generateElements: a vector ID, then one per channel.
    int next = firstID;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const int vectorID = next++;
        vector += "\t\t\t<ClipChannelVectorItem Index=\"" + std::to_string(gi) + "\" ObjectRef=\"" +
                  std::to_string(vectorID) + "\"/>\n";
        std::string items;
        for (size_t j = 0; j < groups[gi].channels.size(); ++j) {
            const int serializerID = next++;
            items += "\t\t\t<ClipChannelItem Index=\"" + std::to_string(j) + "\" ObjectRef=\"" +
                     std::to_string(serializerID) + "\"/>\n";
            elements +=
                "\t<ClipChannelSerializer ObjectID=\"" + std::to_string(serializerID) +
                "\" ClassID=\"5c89aa7a-89a6-4483-becd-f2b1def42316\" Version=\"1\">\n\t\t<SourceClipIndex>" +
                std::to_string(groups[gi].channels[j].source) + "</SourceClipIndex>\n\t\t<mSourceChannelIndex>" +
                std::to_string(groups[gi].channels[j].channel) + "</mSourceChannelIndex>\n\t</ClipChannelSerializer>\n";
        }
        elements += "\t<ClipChannelVectorSerializer ObjectID=\"" + std::to_string(vectorID) +
                    "\" ClassID=\"333d203b-3a53-4195-8894-fc7523ff3dc7\" Version=\"1\">\n\t\t<ClipChannels "
                    "Version=\"1\">\n" +
                    items + "\t\t</ClipChannels>\n\t\t<ChannelType>" + std::to_string(groups[gi].type) +
                    "</ChannelType>\n\t</ClipChannelVectorSerializer>\n";
    }
    return vector + "\t\t</ClipChannelVectors>\n\t</ClipChannelGroupVectorSerializer>\n" + elements;
}

// Clip project item `item` whose master clip has one audio clip per entry of channelCounts (0: a
// stream without channel layout) and the channel-group vector `groupsID`.
std::string clipItem(const std::string& item, const std::vector<int>& channelCounts, const std::string& groupsID) {
    std::string xml = "\t<ClipProjectItem ObjectUID=\"" + item +
                      "\" ClassID=\"c\" Version=\"1\">\n\t\t<ProjectItem Version=\"1\">\n\t\t\t<Name>" + item +
                      "</Name>\n\t\t</ProjectItem>\n\t\t<MasterClip ObjectURef=\"mc-" + item +
                      "\"/>\n\t</ClipProjectItem>\n\t<MasterClip ObjectUID=\"mc-" + item +
                      "\" ClassID=\"c\" Version=\"9\">\n\t\t<Clips Version=\"1\">\n";
    for (size_t i = 0; i < channelCounts.size(); ++i)
        xml +=
            "\t\t\t<Clip Index=\"" + std::to_string(i) + "\" ObjectRef=\"clip-" + item + std::to_string(i) + "\"/>\n";
    xml += "\t\t</Clips>\n\t\t<AudioClipChannelGroups ObjectRef=\"" + groupsID + "\"/>\n\t\t<Name>" + item +
           "</Name>\n\t</MasterClip>\n";
    for (size_t i = 0; i < channelCounts.size(); ++i) {
        const std::string n = item + std::to_string(i);
        std::string layout;
        // Only the number of entries matters to getAudioClipChannelCounts, so each entry is a
        // small object with a distinct label.
        for (int c = 0; c < channelCounts[i]; ++c)
            layout += std::string(c ? "," : "") + "{\"channellabel\":" + std::to_string(100 + c) + "}";
        xml += "\t<AudioClip ObjectID=\"clip-" + n + "\" ClassID=\"c\" Version=\"8\">\n\t\t<Clip Version=\"18\">\n" +
               "\t\t\t<Source ObjectRef=\"src-" + n + "\"/>\n\t\t</Clip>\n\t</AudioClip>\n" +
               "\t<AudioMediaSource ObjectID=\"src-" + n + "\" ClassID=\"c\" Version=\"2\">\n" +
               "\t\t<MediaSource Version=\"3\">\n\t\t\t<Media ObjectURef=\"media-" + n +
               "\"/>\n\t\t</MediaSource>\n\t</AudioMediaSource>\n" + "\t<Media ObjectUID=\"media-" + n +
               "\" ClassID=\"c\" Version=\"25\">\n\t\t<AudioStream ObjectRef=\"stream-" + n + "\"/>\n\t</Media>\n" +
               "\t<AudioStream ObjectID=\"stream-" + n + "\" ClassID=\"c\" Version=\"6\">\n" +
               (channelCounts[i] ? "\t\t<AudioChannelLayout>[" + layout + "]</AudioChannelLayout>\n" : "") +
               "\t</AudioStream>\n";
    }
    return xml;
}

struct RestoreRun {
    std::string xml;
    std::vector<std::shared_ptr<RestoreAudioChannelGroupsAction>> actions;
};

// The elements of a whole document, without its first two lines and its last one.
std::string bodyOf(const std::string& xml) {
    return xml.substr(std::string(kHeader).size(),
                      xml.size() - std::string(kHeader).size() - std::string("</PremiereData>\n").size());
}

// Channels in groups is a flat list of source and channel pairs, and counts are the earlier file's
// per-clip channel counts.
std::string action(const std::string& item, const std::string& groups, const std::string& counts) {
    return R"({"action": "restoreAudioChannelGroups_projectItem", "itemID": ")" + item + R"(", "groups": )" + groups +
           R"(, "sourceClipChannelCounts": )" + counts + "}";
}

RestoreRun restore(const std::string& actionsText, const std::string& body) {
    ScratchFolder scratch{"wf_rewrite_"};
    ReplaceAndFixActions actions;
    RestoreRun run;
    // All actions go into one group keyed "g", which is read back after the run.
    run.xml = runRewrite(scratch, actions, oneGroup(actionsText), kHeader + body + "</PremiereData>\n");
    for (const auto& recorded : *(*actions.keyToActionLists.find("g"))->at(kRestoreAudioChannelGroups))
        run.actions.push_back(std::static_pointer_cast<RestoreAudioChannelGroupsAction>(recorded));
    return run;
}

// The lines the handler writes for the example of two groups: a stereo group of type 1 taking
// both channels of the first clip, then the second clip's channel as a group of type 0.
std::string exampleItems(int first) {
    // With first = 501 the items name vectors 501 and 504.
    return "\t\t\t<ClipChannelVectorItem Index=\"0\" ObjectRef=\"" + std::to_string(first) +
           "\"/>\n\t\t\t<ClipChannelVectorItem Index=\"1\" ObjectRef=\"" + std::to_string(first + 3) + "\"/>\n";
}

std::string exampleElements(int first) {
    auto serializer = [](int id, int channel, int source) {
        return "\t<ClipChannelSerializer ObjectID=\"" + std::to_string(id) +
               "\" ClassID=\"5c89aa7a-89a6-4483-becd-f2b1def42316\" Version=\"1\">\n\t\t<mSourceChannelIndex>" +
               std::to_string(channel) + "</mSourceChannelIndex>\n\t\t<SourceClipIndex>" + std::to_string(source) +
               "</SourceClipIndex>\n\t</ClipChannelSerializer>\n";
    };
    auto vector = [](int id, const std::vector<int>& serializers, int type) {
        std::string text = "\t<ClipChannelVectorSerializer ObjectID=\"" + std::to_string(id) +
                           "\" ClassID=\"333d203b-3a53-4195-8894-fc7523ff3dc7\" Version=\"1\">\n\t\t<ClipChannels "
                           "Version=\"1\">\n";
        for (size_t j = 0; j < serializers.size(); ++j)
            text += "\t\t\t<ClipChannelItem Index=\"" + std::to_string(j) + "\" ObjectRef=\"" +
                    std::to_string(serializers[j]) + "\"/>\n";
        return text + "\t\t</ClipChannels>\n\t\t<ChannelType>" + std::to_string(type) +
               "</ChannelType>\n\t</ClipChannelVectorSerializer>\n";
    };
    // Group 0 has vector first with serializers first+1 and first+2; group 1 has vector first+3
    // with serializer first+4. That is five identifiers, each group's serializers written before
    // its vector.
    return serializer(first + 1, 0, 0) + serializer(first + 2, 1, 0) + vector(first, {first + 1, first + 2}, 1) +
           serializer(first + 4, 0, 1) + vector(first + 3, {first + 4}, 0);
}

// Group 0 holds (0,0) and (0,1), group 1 holds (1,0); this needs counts [2,1].
const std::string kExampleGroups = R"([{"type": 1, "channels": [0, 0, 0, 1]}, {"type": 0, "channels": [1, 0]}])";
const std::string kGroupVectorHead =
    "\t<ClipChannelGroupVectorSerializer ObjectID=\"500\" ClassID=\"a3127a8c-95d4-456e-a7f5-171b3f922426\" "
    "Version=\"1\">\n";

// Existing IDs 500 to 502 make 503 the first new one. The new elements are written between the
// group vector and the old vector and serializer, which remain.
TEST(AudioChannelGroupsRestore, NewChannelElementsFollowTheGroupVectorWithIdentifiersAboveTheHighest) {
    RewriteLog log;
    // Now: one group of type 0 holding the first channel; identifiers 500 (vector) to 502.
    const std::string item = clipItem("item", {2, 1}, "500");
    const std::string old = channelGroups("500", {{0, {{0, 0}}}}, 501);
    const RestoreRun run = restore(action("item", kExampleGroups, "[2,1]"), item + old);
    // 36 is the closing tag with its newline; what follows is the old elements.
    const std::string oldElements = old.substr(old.find("</ClipChannelGroupVectorSerializer>\n") + 36);
    EXPECT_EQ(run.xml, kHeader + item + kGroupVectorHead + "\t\t<ClipChannelVectors Version=\"1\">\n" +
                           exampleItems(503) + "\t\t</ClipChannelVectors>\n\t</ClipChannelGroupVectorSerializer>\n" +
                           exampleElements(503) + oldElements + "</PremiereData>\n");
    ASSERT_EQ(run.actions.size(), 1u);
    EXPECT_TRUE(run.actions[0]->success);
    EXPECT_FALSE(run.actions[0]->alreadyIdentical);
    EXPECT_EQ(log.take("Restore audio channel groups - item item: 1 => 2 clip channels").size(), 1u);

    // The same action on that output finds what it asks for.
    const RestoreRun second = restore(action("item", kExampleGroups, "[2,1]"), bodyOf(run.xml));
    EXPECT_EQ(second.xml, run.xml);
    EXPECT_TRUE(second.actions[0]->alreadyIdentical);
    EXPECT_TRUE(second.actions[0]->success);
}

// No ID above 500 exists, so both cases start at 501. Both must end with an opened list holding
// the new items.
TEST(AudioChannelGroupsRestore, ListsWrittenAsOneTagOrNotAtAll) {
    const std::string item = clipItem("item", {2, 1}, "500");
    const std::string tail = "</ClipChannelVectors>\n\t</ClipChannelGroupVectorSerializer>\n" + exampleElements(501);
    struct Case {
        const char* name;
        std::string vector;
        std::string expected;
    };
    const Case cases[] = {
        {"self-closing list",
         kGroupVectorHead + "\t\t<ClipChannelVectors Version=\"1\"/>\n" + "\t</ClipChannelGroupVectorSerializer>\n",
         kGroupVectorHead + "\t\t<ClipChannelVectors Version=\"1\">\n" + exampleItems(501) + "\t\t" + tail},
        {"no list line", kGroupVectorHead + "\t</ClipChannelGroupVectorSerializer>\n",
         kGroupVectorHead + "\t\t<ClipChannelVectors Version=\"1\">\n" + exampleItems(501) + "\t\t" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RewriteLog log;
        const RestoreRun run = restore(action("item", kExampleGroups, "[2,1]"), item + c.vector);
        EXPECT_EQ(run.xml, kHeader + item + c.expected + "</PremiereData>\n");
        EXPECT_TRUE(run.actions[0]->success);
    }
}

// Every case starts from a project grouping of one type 1 group on (0,0). It checks the single log
// line, success, and how many groups remain on the action.
TEST(AudioChannelGroupsRestore, TranslationAndItsRefusals) {
    const std::string notFound = "original source channels not found in the relinked file";
    struct Case {
        const char* name;
        std::vector<int> relinked;
        std::string groups;
        std::string counts;
        std::string log;  // the line that must be written
        bool success;
        size_t groupCount;  // what the results report as clipChannelsNumber
    };
    const Case cases[] = {
        {"counts [2,2] to [4]",
         {4},
         R"([{"type": 0, "channels": [1, 1]}])",
         "[2,2]",
         "item item: sources [2,2] => [4], channels translated",
         true,
         1},
        {"empty groups", {4}, "[]", "[2,2]", notFound, false, 0},
        {"type -1", {4}, R"([{"type": -1, "channels": [0, 0]}])", "[4]", notFound, false, 1},
        {"group without channel", {4}, R"([{"type": 0, "channels": []}])", "[4]", notFound, false, 1},
        {"source clip past the counts", {4}, R"([{"type": 0, "channels": [1, 0]}])", "[4]", notFound, false, 1},
        {"channel past its clip", {2, 2}, R"([{"type": 0, "channels": [0, 2]}])", "[2,2]", notFound, false, 1},
        {"no counts of the earlier file",
         {4},
         R"([{"type": 0, "channels": [0, 0]}])",
         "[]",
         "source grouping unknown (original file), not restored for item item",
         false,
         1},
        {"relinked stream without layout",
         {2, 0},
         R"([{"type": 0, "channels": [0, 0]}])",
         "[2]",
         "source grouping unknown (relinked file), not restored for item item",
         false,
         1},
        {"different totals",
         {4},
         R"([{"type": 0, "channels": [0, 0]}])",
         "[2]",
         "different channel count (sources [2] => [4]), not restored for item item",
         false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RewriteLog log;
        const std::string body = clipItem("item", c.relinked, "500") + channelGroups("500", {{1, {{0, 0}}}}, 501);
        const RestoreRun run = restore(action("item", c.groups, c.counts), body);
        EXPECT_EQ(log.take(c.log).size(), 1u);
        EXPECT_EQ(run.actions[0]->success, c.success);
        EXPECT_EQ(run.actions[0]->groups.size(), c.groupCount);
        // A refused action leaves the document byte for byte.
        if (!c.success) {
            EXPECT_EQ(run.xml, kHeader + body + "</PremiereData>\n");
        }
    }
}

TEST(AudioChannelGroupsRestore, IdentifiersAcrossItemsAndAtTheEndsOfTheRange) {
    const std::string two = action("a", kExampleGroups, "[2,1]") + "," + action("b", kExampleGroups, "[2,1]");
    struct Case {
        const char* name;
        std::string extra;  // an element that sets the highest ObjectID
        std::string actions;
        std::vector<bool> success;
        int first;  // first new identifier of item a, item b follows at first + 5
    };
    // The largest 64-bit value.
    const std::string max = "18446744073709551615";
    const Case cases[] = {
        {"two items, one scan", "", two, {true, true}, 701},
        {"no numeric ObjectID", "", "", {true}, 1},
        {"exactly enough identifiers left",
         "\t<X ObjectID=\"18446744073709551610\">\n\t</X>\n",
         action("a", kExampleGroups, "[2,1]"),
         {true},
         0},
        {"highest ObjectID is the largest",
         "\t<X ObjectID=\"" + max + "\">\n\t</X>\n",
         action("a", kExampleGroups, "[2,1]"),
         {false},
         0},
        {"ObjectID past 64 bits",
         "\t<X ObjectID=\"99999999999999999999\">\n\t</X>\n",
         action("a", kExampleGroups, "[2,1]"),
         {false},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RewriteLog log;
        const bool numeric = c.first != 1;
        std::string body =
            c.extra + clipItem("a", {2, 1}, numeric ? "600" : "ga") + channelGroups(numeric ? "600" : "ga", {}, 601) +
            clipItem("b", {2, 1}, numeric ? "700" : "gb") + channelGroups(numeric ? "700" : "gb", {}, 701);
        // An empty actions string falls back to one action for item a.
        const RestoreRun run = restore(c.actions.empty() ? action("a", kExampleGroups, "[2,1]") : c.actions, body);
        ASSERT_EQ(run.actions.size(), c.success.size());
        for (size_t i = 0; i < c.success.size(); ++i)
            EXPECT_EQ(run.actions[i]->success, c.success[i]) << i;
        if (c.first > 0) {
            EXPECT_NE(run.xml.find(exampleElements(c.first)), std::string::npos);
            if (c.success.size() == 2) {
                EXPECT_NE(run.xml.find(exampleElements(c.first + 5)), std::string::npos);
            }
        }
        if (!c.success[0]) {
            EXPECT_EQ(run.xml, kHeader + body + "</PremiereData>\n");
            // The refusal is logged once per refused action.
            EXPECT_EQ(log.take("no ObjectID left in 64 bits").size(), 1u);
        }
    }
}

// The offsets place the 10-byte pattern and its digits across the read boundary: digits split, the
// pattern ending exactly at it, the pattern itself cut, and everything in the second block.
TEST(AudioChannelGroupsRestore, HighestObjectIDAcrossBlockBoundaries) {
    ScratchFolder scratch{"wf_rewrite_"};
    constexpr size_t kBlock = size_t(1) << 20;
    for (size_t offset : {kBlock - 12, kBlock - 10, kBlock - 9, kBlock - 5, kBlock - 1, kBlock, kBlock + 1}) {
        SCOPED_TRACE(offset);
        std::string text(offset, 'x');
        text += "ObjectID=\"123456789\" ObjectID=\"12\"\n<a ObjectID=\"7\">\n";
        EXPECT_EQ(getMaxObjectID(scratch.write("ids.xml", text)), 123456789u);
    }
    // Starts true to show that the scan resets it.
    bool tooLarge = true;
    // An empty digit run and an unmatched ObjectUID both give 0 without overflow.
    EXPECT_EQ(getMaxObjectID(scratch.write("none.xml", "ObjectID=\"\" ObjectUID=\"9\"\n"), &tooLarge), 0u);
    EXPECT_FALSE(tooLarge);
    EXPECT_EQ(getMaxObjectID(scratch.path("missing.xml")), 0u);
    // One past the 64-bit maximum sets tooLarge while the other value still counts.
    EXPECT_EQ(getMaxObjectID(scratch.write("big.xml", "ObjectID=\"18446744073709551616\" ObjectID=\"4\""), &tooLarge),
              4u);
    EXPECT_TRUE(tooLarge);
    EXPECT_EQ(formatCountList({}), "[]");
    EXPECT_EQ(formatCountList({2, 2}), "[2,2]");
}

}  // namespace
