/*
 * Tests the project model's record maps: the getOrCreate helpers make one default record per
 * non-empty identifier and hand it back on later requests, lookups by string view match whole
 * identifiers, lowerBoundFromNear agrees with std::map::lower_bound wherever it reports a place,
 * isRefValid needs a live filled record, and maps iterate in the text order of their keys.
 */
#include "prproj/prprojXML_ProjectInfosXML.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

TEST(ProjectInfosXMLTest, GetOrCreateMakesOneDefaultRecordPerIdentifier) {
    ProjectInfosXML model;
    EXPECT_TRUE(model.fillPrProIDs);

    // An empty identifier yields null instead of a record, and the map stays untouched.
    EXPECT_EQ(getOrCreateClip(model.clipsInfos, ""), nullptr);
    EXPECT_TRUE(model.clipsInfos.empty()) << "an empty identifier inserts nothing";

    auto clip = getOrCreateClip(model.clipsInfos, "7");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->ObjectID, "7");
    EXPECT_FALSE(clip->filled);
    EXPECT_EQ(clip->FrameHoldStart, -1);
    // A second request with the same identifier returns the very same shared record, not a fresh
    // default, so the map keeps one entry.
    EXPECT_EQ(getOrCreateClip(model.clipsInfos, "7"), clip);
    EXPECT_EQ(model.clipsInfos.size(), 1u);

    // The same identifier in another map is another record.
    auto source = getOrCreateMediaSource(model.mediaSourcesInfos, "7");
    // The pointers are compared as void* because the two records are of different classes.
    EXPECT_NE(static_cast<void*>(source.get()), static_cast<void*>(clip.get()));
    EXPECT_TRUE(source->BoundariesAreHard);
    EXPECT_EQ(source->StartBoundary, -1);

    // An empty slot (inserted by someone else) gets its record on the next request.
    model.markersInfos["m"];
    auto markers = getOrCreateMarkers(model.markersInfos, "m");
    ASSERT_NE(markers, nullptr);
    EXPECT_EQ(markers->ObjectID, "m");
}

TEST(ProjectInfosXMLTest, IdentifierViewsFindTheRecordsOfTheirBytes) {
    ProjectInfosXML model;
    const std::string line = R"(<Clip ObjectRef="12"/><Clip ObjectRef="120"/>)";
    // Both views point into one line, and "12" is a prefix of "120", so a lookup must compare
    // every byte of the view with the whole key.
    const std::string_view first = std::string_view(line).substr(line.find("12"), 2);
    const std::string_view second = std::string_view(line).substr(line.find("120"), 3);
    auto a = getOrCreateClip(model.clipsInfos, first);
    auto b = getOrCreateClip(model.clipsInfos, second);
    EXPECT_EQ(a->ObjectID, "12");
    EXPECT_EQ(b->ObjectID, "120");
    // A qvUtf8String and a view with the same bytes reach the same record.
    EXPECT_EQ(getOrCreateClip(model.clipsInfos, qvUtf8String("12")), a);
    EXPECT_EQ(findXMLInfos<ClipXMLInfos>(model.clipsInfos, std::string_view("120")), b);
    // findXMLInfos never creates: "1" is a prefix of both keys but matches neither, and the size
    // stays 2.
    EXPECT_EQ(findXMLInfos<ClipXMLInfos>(model.clipsInfos, std::string_view("1")), nullptr);
    EXPECT_EQ(model.clipsInfos.size(), 2u);
}

// The search that starts from a known entry, where it finds a place, must land where lower_bound
// does, from every entry and for identifiers before, between, on and after the map's keys
// (numbers sort as text: "10" < "9").
TEST(ProjectInfosXMLTest, LowerBoundFromNearAgreesWithLowerBound) {
    ProjectInfosXML model;
    TagXMLInfosMap& map = model.clipsInfos;
    for (const char* id : {"10", "100", "1000", "1001", "1002", "1003", "1004", "1005", "101", "11", "2", "20", "9"})
        getOrCreateClip(map, id);
    const std::vector<std::string> probes = {"",     "0",    "1",    "10",  "100",  "1000", "10005", "1001",
                                             "1003", "1005", "1006", "101", "1010", "11",   "12",    "2",
                                             "20",   "200",  "3",    "9",   "90",   "\xff"};
    // Every pair of start entry and probe is tried; a false return means no place was found from
    // that start, and that pair is not checked.
    for (auto near = map.begin(); near != map.end(); ++near) {
        for (const std::string& id : probes) {
            TagXMLInfosMap::iterator position;
            if (lowerBoundFromNear(map, near, id, position)) {
                EXPECT_EQ(position, map.lower_bound(id)) << "from " << near->first << " to " << id;
            }
        }
    }
}

TEST(ProjectInfosXMLTest, RecordDefaults) {
    ProjectInfosXML model;
    auto group = getOrCreateTrackGroup(model.trackGroupsInfos, "g");
    EXPECT_EQ(group->FieldType, -1);
    EXPECT_EQ(group->PixelAspectRatio[0], 0);
    EXPECT_EQ(group->PixelAspectRatio[1], 1);
    EXPECT_EQ(getOrCreateTrack(model.trackInfos, "t")->ChannelType, 999);
    EXPECT_EQ(getOrCreateComponentChain(model.componentChainInfos, "c")->ChannelType, 999);
    EXPECT_EQ(getOrCreateVideoStream(model.videoStreamInfos, "v")->AlphaType, -1);
    EXPECT_EQ(getOrCreatePreviewsMediaSerializer(model.previewsMediaSerializerInfos, "p")->Start, -1);
    // These unsigned fields use UINT64_MAX as their unset value, where the signed fields above use
    // -1.
    EXPECT_EQ(getOrCreateClipChannelSerializer(model.clipChannelSerializerInfos, "s")->mSourceChannelIndex, UINT64_MAX);
    EXPECT_EQ(getOrCreateClipChannelVectorSerializer(model.clipChannelVectorSerializerInfos, "s")->ChannelType,
              UINT64_MAX);
    EXPECT_EQ(getOrCreateXMLInfos<MarkerXMLInfos>(model.markerInfos, "k")->mStartTimeTicks, -1);
}

TEST(ProjectInfosXMLTest, IsRefValidNeedsALiveFilledRecord) {
    ProjectInfosXML model;
    std::weak_ptr<MediaXMLInfos> unset;
    // A weak pointer that never pointed at anything is invalid whatever the flag.
    EXPECT_FALSE(isRefValid(unset, true));

    std::weak_ptr<MediaXMLInfos> ref = getOrCreateMedia(model.mediasInfos, "m");
    // A record made only because something referenced it stays unfilled until its own element sets
    // filled.
    EXPECT_FALSE(isRefValid(ref, true)) << "referenced but never read";
    findXMLInfos<MediaXMLInfos>(model.mediasInfos, "m")->filled = true;
    EXPECT_TRUE(isRefValid(ref, false));

    model.mediasInfos.clear();
    // Clearing the map frees the record, so the weak reference expires: nothing else held it
    // strongly.
    EXPECT_FALSE(isRefValid(ref, false)) << "the model owns its records";
}

TEST(ProjectInfosXMLTest, MapsIterateInIdentifierOrder) {
    ProjectInfosXML model;
    for (const char* id : {"b", "10", "a", "2"})
        getOrCreateClip(model.clipsInfos, id);
    std::string order;
    for (const auto& [id, record] : model.clipsInfos)
        order += id + ",";
    // Keys compare as text, so "10" comes before "2" and digits before letters.
    EXPECT_EQ(order, "10,2,a,b,");
}
