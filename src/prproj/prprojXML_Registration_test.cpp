#include "prproj/prprojXML_Registration.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "prproj/prprojXML_ChannelInfos.h"
#include "prproj/prprojXML_ClipInfos.h"
#include "prproj/prprojXML_ComponentInfos.h"
#include "prproj/prprojXML_MarkerInfos.h"
#include "prproj/prprojXML_MediaInfos.h"
#include "prproj/prprojXML_ProjectItemInfos.h"
#include "prproj/prprojXML_SequenceInfos.h"
#include "prproj/prprojXML_SourceInfos.h"

namespace {

// "Name/ID" per processor: the element name from the begin pattern and the identifier attribute.
std::vector<std::string> describe(const std::vector<TagProcessed>& processors) {
    std::vector<std::string> out;
    for (const TagProcessed& p : processors) {
        // Takes the text between the first character and the first space. For example, "<Markers
        // ObjectID=" gives "Markers" and "<Marker " gives "Marker".
        std::string name = p.beginPattern.substr(1, p.beginPattern.find_first_of(" ") - 1);
        // "/U" marks an ObjectUID prefix and "/I" any other prefix, followed by the row's kind.
        // For example, the Sequence row renders as "Sequence/U0".
        out.push_back(name + (p.idPrefix == "ObjectUID=\"" ? "/U" : "/I") + std::to_string(p.kind));
    }
    return out;
}

// The component family in factory index order, as addAllComponentTagProcessed appends it.
const std::vector<std::string> kComponents = {
    "VideoComponentChain/I0",    "AudioComponentChain/I1", "VideoFilterComponent/I0",
    "AudioFilterComponent/I1",   "AudioFader/I1",          "AudioMeter/I1",
    "VideoComponentParam/I0",    "AudioComponentParam/I1", "PointComponentParam/I2",
    "ArbVideoComponentParam/I3", "VideoClipComponent/I0",  "CompoundComponent/I2"};
const std::vector<std::string> kMarkers = {"Markers/I0", "Marker/I0"};
const std::vector<std::string> kChannels = {"ClipChannelSerializer/I0", "ClipChannelVectorSerializer/I0",
                                            "ClipChannelGroupVectorSerializer/I0"};
const std::vector<std::string> kSources = {"VideoSequenceSource/I0", "AudioSequenceSource/I1", "VideoMediaSource/I0",
                                           "AudioMediaSource/I1", "DataMediaSource/I2"};

// Joins the parts in argument order, so concat({a, b}) lists a's entries before b's.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

// Builds the analysis list twice into the same vector, first without and then with the
// audio-channel family, to show the flag only appends at the end.
TEST(RegistrationTest, AnalysisOrder) {
    auto model = std::make_shared<ProjectInfosXML>();
    const std::vector<std::string> expected = concat({
        kComponents,
        {"MasterClip/U0", "SubClip/I0", "VideoClip/I1", "AudioClip/I2", "TranscriptClip/I3", "RemixClip/I4",
         "DataClip/I5"},
        {"Media/U0", "VideoStream/I0", "CaptioningStream/I1", "AudioStream/I0"},
        {"RootProjectItem/U0", "BinProjectItem/U1", "CompoundProjectItem/U0", "ClipProjectItem/U0",
         "FileProjectItem/U0", "StyleProjectItem/U1", "SmartBinProjectItem/U2", "PresetProjectItem/U2"},
        kSources,
        {"Sequence/U0", "VideoTrackGroup/I0", "AudioTrackGroup/I1", "DataTrackGroup/I2", "VideoClipTrack/U0",
         "AudioClipTrack/U1", "CaptionDataClipTrack/U2", "VideoTransitionTrackItem/I0", "AudioTransitionTrackItem/I1",
         "VideoClipTrackItem/I0", "AudioClipTrackItem/I1", "PreviewMediaSerializer/I1", "PersistentGroup/I0", "Link/I0",
         "AudioMixTrack/I2"},
        kMarkers,
    });
    std::vector<TagProcessed> processors;
    addAllAnalysisTagProcessed(model, processors, false);
    // Twelve components, plus 7 clips, 4 media, 8 project items, 5 sources, 15 sequence-family
    // rows and 2 markers, give 53.
    EXPECT_EQ(processors.size(), 53u);
    EXPECT_EQ(describe(processors), expected);

    processors.clear();
    addAllAnalysisTagProcessed(model, processors, true);
    EXPECT_EQ(processors.size(), 56u);
    EXPECT_EQ(describe(processors), concat({expected, kChannels}));
    // Every processor must share the one model, end its identifier with a quote and a space, and
    // carry a non-empty callback.
    for (const TagProcessed& p : processors) {
        EXPECT_EQ(p.idSuffix, "\" ");
        EXPECT_EQ(p.infos, model);
        EXPECT_TRUE(static_cast<bool>(p.callback));
    }
}

// These rows break the usual patterns: CompoundProjectItem's end pattern has no closing '>',
// Markers matches only with an ObjectID attribute, and Marker matches on the bare name plus a
// space.
TEST(RegistrationTest, SpecialPatterns) {
    auto model = std::make_shared<ProjectInfosXML>();
    EXPECT_EQ(getProjectItemTagProcessed(model, 2).endPattern, "</CompoundProjectItem");
    EXPECT_EQ(getMarkersTagProcessed(model, 0).beginPattern, "<Markers ObjectID=");
    EXPECT_EQ(getMarkersTagProcessed(model, 1).beginPattern, "<Marker ");
}

// In the rewrite list, AudioStream sits right after Media, while the channel family goes last.
// Everything between the two is the same for both flag settings.
TEST(RegistrationTest, RewriteFirstPassOrder) {
    auto model = std::make_shared<ProjectInfosXML>();
    const std::vector<std::string> clipsToMarkers = concat({
        kComponents,
        {"MasterClip/U0", "SubClip/I0", "VideoClip/I1", "AudioClip/I2", "DataClip/I5"},
        {"ClipProjectItem/U0", "FileProjectItem/U0"},
        kMarkers,
        {"Sequence/U0", "VideoTrackGroup/I0", "AudioTrackGroup/I1", "VideoClipTrack/U0", "AudioClipTrack/U1",
         "VideoClipTrackItem/I0", "AudioClipTrackItem/I1", "AudioMixTrack/I2"},
        kSources,
    });
    std::vector<TagProcessed> processors;
    addAllRewriteReaderTagProcessed(model, processors, false, false);
    EXPECT_EQ(describe(processors), concat({{"Media/U0"}, clipsToMarkers}));

    processors.clear();
    addAllRewriteReaderTagProcessed(model, processors, true, true);
    EXPECT_EQ(describe(processors), concat({{"Media/U0", "AudioStream/I0"}, clipsToMarkers, kChannels}));
}

// Each factory is paired with its family size. The last valid index must not throw, and -1 and
// size must both throw.
TEST(RegistrationTest, EveryFactoryRejectsUnknownIndices) {
    auto model = std::make_shared<ProjectInfosXML>();
    using Factory = TagProcessed (*)(std::shared_ptr<ProjectInfosXML>, int);
    const std::pair<Factory, int> factories[] = {
        {getClipTagProcessed, 7},       {getMediaTagProcessed, 4},       {getSourceTagProcessed, 5},
        {getComponentTagProcessed, 12}, {getProjectItemTagProcessed, 8}, {getSequenceTagProcessed, 15},
        {getMarkersTagProcessed, 2},    {getChannelTagProcessed, 3},
    };
    for (const auto& [factory, size] : factories) {
        EXPECT_NO_THROW(factory(model, size - 1));
        for (int index : {-1, size}) {
            try {
                factory(model, index);
                // Reached only when the factory returned for an out-of-range index.
                ADD_FAILURE() << "index " << index << " of a family of " << size;
            } catch (const std::runtime_error& error) {
                // Any exception that is not a std::runtime_error escapes this catch and fails the
                // test.
                EXPECT_STREQ(error.what(), "Getting XML Infos - ID unknown");
            }
        }
    }
}
