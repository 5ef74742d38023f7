/*
 * Tests of fillProjectInfos and of the two stream helpers it uses. A fixture builds a
 * ProjectInfosXML model one record at a time with addRecord, and each test runs the pass and reads
 * the ProjectInfos it fills. All helpers draw their keys from one counter, so keys such as media0
 * and media1 are predictable, and the log test depends on that. The tests cover path normalisation
 * and media merging, the image-sequence rule, the bin tree, hidden items, master clip links,
 * effects and keyframes, audio layouts and channel groups, and the faults that throw instead of
 * only setting the result.
 */
#include "analysis/prprojXML_ProjectInfosXML_fill.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/HostId.h"
#include "core/qvLogging_testkit.h"
#include "prproj/projectModel_testkit.h"

namespace {

// Each test gets a fresh model, a fresh ProjectInfos and a counter starting at zero, so records
// and keys never carry over between tests.
class AnalysisPass : public ::testing::Test {
protected:
    ProjectInfosXML model;
    ProjectInfos infos;
    // One counter serves every helper. Records made in turn get consecutive numbers whatever their
    // kind: media, then video, then media gives media0, video1, media2.
    int next = 0;

    // The prefix joined to the counter. For example, a first call id("media") yields "media0" and
    // moves the counter to 1.
    std::string id(const char* prefix) { return prefix + std::to_string(next++); }

    // Stores the path exactly as given. The pass normalises it later, in the model itself.
    std::shared_ptr<MediaXMLInfos> media(const qvUtf8String& path) {
        auto m = addRecord<MediaXMLInfos>(model.mediasInfos, id("media"));
        m->FilePath = path;
        return m;
    }
    // Links the stream to the media through VideoStream_ObjectRef, so a second call on the same
    // media replaces the link. Rate and duration are the tick values the tests compare against.
    std::shared_ptr<VideoStreamXMLInfos> video(const std::shared_ptr<MediaXMLInfos>& m, int64_t rate,
                                               int64_t duration) {
        auto s = addRecord<VideoStreamXMLInfos>(model.videoStreamInfos, id("video"));
        s->FrameRate = rate;
        s->Duration = duration;
        m->VideoStream_ObjectRef = s;
        return s;
    }
    // The audio twin of video, linked through AudioStream_ObjectRef.
    std::shared_ptr<AudioStreamXMLInfos> audio(const std::shared_ptr<MediaXMLInfos>& m, int64_t rate,
                                               int64_t duration) {
        auto s = addRecord<AudioStreamXMLInfos>(model.audioStreamInfos, id("audio"));
        s->FrameRate = rate;
        s->Duration = duration;
        m->AudioStream_ObjectRef = s;
        return s;
    }
    // The bin's Name is its key, so a test can find the bin by the same string. Tests that need
    // escaped names set Name afterwards.
    std::shared_ptr<BinProjectItemXMLInfos> bin(const qvUtf8String& key, bool root = false) {
        auto b = addRecord<BinProjectItemXMLInfos>(model.binProjectItemsInfos, key);
        b->isRoot = root;
        b->Name = key;
        return b;
    }
    // A clip project item in the root bin, on its own master clip with one clip of kind on m.
    std::shared_ptr<ClipProjectItemXMLInfos> clipItem(const qvUtf8String& key,
                                                      const std::shared_ptr<MasterClipXMLInfos>& master) {
        auto item = addRecord<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, key);
        item->Name = "own name";
        item->MasterClip_ObjectURef = master;
        auto root = bin("root", true);
        // Listing the item at an index equal to the current size keeps the indices regular, 0, 1,
        // 2 and so on, so the "Indices in Bin are not regular" error is not raised. An empty Items
        // list takes the key at index 0.
        root->Items[static_cast<int>(root->Items.size())] = key;
        return item;
    }
    // The name is kept as read. The pass unescapes it and gives it to every project item on this
    // master.
    std::shared_ptr<MasterClipXMLInfos> masterClip(const qvUtf8String& name) {
        auto master = addRecord<MasterClipXMLInfos>(model.masterClipsInfos, id("master"));
        master->Name = name;
        return master;
    }
    // Builds the chain clip, then MediaSource, then Media. Each clip is appended to the master's
    // Clip_ObjectRefs in call order, and that order is the order of the project item's medias
    // asserted later. In these tests, kind 2 goes with audio media and kind 1 with video.
    std::shared_ptr<ClipXMLInfos> mediaClip(const std::shared_ptr<MasterClipXMLInfos>& master, int kind,
                                            const std::shared_ptr<MediaXMLInfos>& m) {
        auto clip = addRecord<ClipXMLInfos>(model.clipsInfos, id("clip"));
        clip->kind = kind;
        auto source = addRecord<MediaSourceXMLInfos>(model.mediaSourcesInfos, id("source"));
        source->Media_ObjectURef = m;
        clip->MediaSource_ObjectRef = source;
        master->Clip_ObjectRefs.push_back(clip);
        return clip;
    }
};

// The two reads normalise to one path. Backslashes become slashes, "Media/.." collapses and
// "&amp;" becomes "&", so the first read also yields "C:/Clips/a&b.mov". Both reads then merge
// into the single record asserted below. isProxy comes from the first read and the video timebase
// from its video stream. The audio timebase 5000000 and the duration 5000 are those of the second
// read's audio stream.
TEST_F(AnalysisPass, MediaPathsAreNormalisedAndSharedMediaMerged) {
    auto first = media("C:\\Media\\..\\Clips\\a&amp;b.mov");
    first->IsProxy = true;
    audio(first, 5292000, 100);
    video(first, 10584000, 1000);
    auto second = media("C:/Clips/a&b.mov");
    audio(second, 5000000, 5000);

    // These tests read the records the pass builds, not the result it logs and returns.
    (void)fillProjectInfos(model, infos);
    ASSERT_EQ(infos.filePathToMediaInfos.size(), 1u);
    auto m = infos.filePathToMediaInfos.at("C:/Clips/a&b.mov");
    EXPECT_EQ(m->mediaPath, "C:/Clips/a&b.mov");
    EXPECT_TRUE(m->isProxy);
    EXPECT_EQ(m->durationFileTicks, 5000);
    EXPECT_EQ(m->audioTimebaseTicks, 5000000);  // the last audio stream
    EXPECT_EQ(m->timebaseFileTicks, 10584000);
    EXPECT_EQ(m->mediaType, "video");
    EXPECT_TRUE(m->hasAudioStream && m->hasVideoStream);
    // The model itself holds the normalised path afterwards.
    EXPECT_EQ(first->FilePath, "C:/Clips/a&b.mov");
}

TEST_F(AnalysisPass, TranscriptionAndEmptyPaths) {
    // A transcription media with no stream is left out.
    media("Auto Generated Transcription");
    media("12345");  // an integer path normalises to nothing
    (void)fillProjectInfos(model, infos);
    EXPECT_TRUE(infos.filePathToMediaInfos.empty());

    // The model already holds the two earlier media, normalised in place by the first run. Only
    // the stream-bearing transcription read adds a record to the new ProjectInfos.
    ProjectInfos withStream;
    audio(media("Auto Generated Transcription"), 1, 1);
    (void)fillProjectInfos(model, withStream);
    EXPECT_EQ(withStream.filePathToMediaInfos.count("Auto Generated Transcription"), 1u);
}

// A path that normalises to nothing is warned about only when, as read, it named an offline file
// and was no integer.
TEST_F(AnalysisPass, EmptiedOfflinePathsAreWarnedAbout) {
    // Gives a temporary folder for the log. Logging at WARN makes the pass's warnings reach a file
    // the test reads back.
    TempAppDataEnv env;
    initLogging(qvLogLevels::WARN, "Wrenfold_getProjectInfos.log", HostId(HostId::Desktop), AppVersion(3, 2, 5),
                nullptr);
    // Gets key media0. The path collapses to nothing, and the warning quotes the actual path with
    // its separators normalised.
    media("Offline File\\..")->ActualMediaFilePath = "C:\\x.mov";
    // Gets key media1. It is emptied too, and has no actual path, so its warning ends after "is :
    // ".
    media("Offline File/a/../..");
    media("//?/");                  // emptied, but names no offline file
    media("Offline Files/x.mov");   // names one, but is not emptied
    media("Offline File&amp;/..");  // an entity is unescaped only after the path as read is judged
    (void)fillProjectInfos(model, infos);
    EXPECT_TRUE(infos.filePathToMediaInfos.count("Offline Files/x.mov"));

    std::vector<std::string> warned;
    // Keeps only the text after the last field separator of WARN lines that mention the media
    // warning.
    for (const std::string& line : readLines(env.logFolder() + "/Wrenfold_getProjectInfos.log"))
        if (line.find("|WARN|") != std::string::npos && line.find("Found Media") != std::string::npos)
            warned.push_back(line.substr(line.rfind('|') + 1));
    // The order of warnings follows the order in which the media were made. media2 and media3 give
    // none.
    EXPECT_EQ(warned,
              (std::vector<std::string>{
                  "Found Media with empty Path after processing ! Media ID : media0 - Actual MediaPath is : "
                  "C:/x.mov",
                  "Found Media with empty Path after processing ! Media ID : media1 - Actual MediaPath is : ",
                  "Found Media with empty Path after processing ! Media ID : media4 - Actual MediaPath is : "}));
}

// Each row gives a path, rate, duration, IsStill and IsNumberedStills, and whether the media
// should count as an image sequence. With rate 1, a duration of 2 makes a png a sequence and a
// duration of 1 does not. Numbered stills make a mov one even at duration 1. A still is never one.
// The image extensions are matched in any case, and an extension made of non-ASCII bytes does not
// match.
TEST_F(AnalysisPass, ImageSequenceRule) {
    struct Case {
        std::string path;
        int64_t rate;
        int64_t duration;
        bool still;
        bool numbered;
        bool sequence;
    } cases[] = {
        {"/a/x.png", 1, 2, false, false, true},
        {"/a/x.png", 1, 1, false, false, false},
        {"/a/x.PNG", 1, 2, false, false, true},
        {"/a/x.mov", 1, 2, false, false, false},
        {"/a/x.mov", 1, 1, false, true, true},
        {"/a/x.png", 1, 2, true, false, false},
        // The extension is what follows the last dot, unless a separator comes after it.
        {"/a/x.TiFf", 1, 2, false, false, true},
        {"/a.png/x", 1, 2, false, false, false},
        {"C:\\a.png\\x", 1, 2, false, false, false},
        {"/a/x.png.mov", 1, 2, false, false, false},
        {"/a/x.mov.jpeg", 1, 2, false, false, true},
        {"/a/.dpx", 1, 2, false, false, true},
        {"/a/x.", 1, 2, false, false, false},
        {"/a/x", 1, 2, false, false, false},
        {"/a/x.pngpngpng", 1, 2, false, false, false},
        {"/a/x.png/", 1, 2, false, false, false},
        {"/\xC3\xA9t\xC3\xA9/x.PnG", 1, 2, false, false, true},
        // Lower-cased as text, then cut at a NUL.
        {"/a/x.P\xC3\x89G", 1, 2, false, false, false},
        {std::string("/a/x.JPG\0zz", 11), 1, 2, false, false, true},
        {std::string("/a/x.png\0", 9), 1, 2, false, false, true},
    };
    // Every row gets a fresh MediaInfos. The two-rates check depends on what an earlier stream
    // left in the record, and a shared record would carry that from row to row.
    for (const Case& c : cases) {
        auto stream = std::make_shared<VideoStreamXMLInfos>();
        stream->FrameRate = c.rate;
        stream->Duration = c.duration;
        stream->IsStill = c.still;
        stream->IsNumberedStills = c.numbered;
        auto m = std::make_shared<MediaInfos>();
        applyVideoStreamToMedia(stream, m, c.path);
        // The path and duration go into the message because several rows share the path
        // "/a/x.png".
        EXPECT_EQ(m->isImageSequence, c.sequence) << c.path << " " << c.duration;
        EXPECT_EQ(m->isStillImage, c.still);
    }
}

// One path imported several times, simulated by applying streams to one MediaInfos. Repeating rate
// 1001 passes, and so does a still at rate 5. Only a numbered sequence at a different rate, 1000,
// throws, with the path at the end of the message.
TEST_F(AnalysisPass, ImageSequenceImportedTwiceWithTwoRates) {
    auto stream = [](int64_t rate, bool still) {
        auto s = std::make_shared<VideoStreamXMLInfos>();
        s->FrameRate = rate;
        s->Duration = 10000;
        s->IsNumberedStills = !still;
        s->IsStill = still;
        return s;
    };
    // This single record stands for every import of "/seq/f.png", so each call sees the timebase
    // left by the one before.
    auto m = std::make_shared<MediaInfos>();
    applyVideoStreamToMedia(stream(1001, false), m, "/seq/f.png");
    EXPECT_NO_THROW(applyVideoStreamToMedia(stream(1001, false), m, "/seq/f.png"));
    // A still never throws and keeps the sequence's timebase.
    EXPECT_NO_THROW(applyVideoStreamToMedia(stream(5, true), m, "/seq/f.png"));
    EXPECT_EQ(m->timebaseFileTicks, 1001);
    try {
        applyVideoStreamToMedia(stream(1000, false), m, "/seq/f.png");
        FAIL() << "expected the two-rates error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "An Image Sequence was imported Two Times with Two Different Frame Rate Settings ! This is not "
                  "currently supported by Wrenfold. /seq/f.png");
    }
}

// Checks what a video stream writes into its media regardless of what the record held before.
TEST_F(AnalysisPass, VideoStreamFacts) {
    auto stream = std::make_shared<VideoStreamXMLInfos>();
    stream->FrameRate = 10;
    stream->Duration = 100;
    stream->AlphaType = 2;
    stream->IgnoreAlpha = true;
    // The rectangle is read as left, top, right and bottom. Width is 1930 - 10 = 1920 and height
    // is 1100 - 20 = 1080, as asserted below.
    stream->FrameRect = {10, 20, 1930, 1100};
    auto m = std::make_shared<MediaInfos>();
    // Starts as an audio media, to show that a video stream promotes it to "video".
    m->mediaType = "audio";
    applyVideoStreamToMedia(stream, m, "/x.mov");
    EXPECT_EQ(m->mediaType, "video");
    EXPECT_EQ(m->width, 1920);
    EXPECT_EQ(m->height, 1080);
    // AlphaType 2 gives both hasAlphaChannel and isPremultAlpha. IgnoreAlpha sets
    // isAlphaTypeIgnored on its own.
    EXPECT_TRUE(m->hasAlphaChannel && m->isPremultAlpha && m->isAlphaTypeIgnored);

    // An audio stream never demotes a video media; conform path equal to the peak path is dropped.
    auto sound = std::make_shared<AudioStreamXMLInfos>();
    sound->ConformedAudioPath = "C:\\c\\p.pek";
    sound->PeakFilePath = "C:\\c\\p.pek";
    applyAudioStreamToMedia(sound, m);
    EXPECT_EQ(m->mediaType, "video");
    // The peak path is stored with backslashes turned into slashes.
    EXPECT_EQ(m->audioPeakPath, "C:/c/p.pek");
    EXPECT_EQ(m->conformAudioPath, "C:/c/p.pek");  // differs from the peak path as read
}

// binA lists indices 0, 2 and 3. The pass reports the gap as a recoverable error but still keeps
// all three entries in index order, so children[2] has index 3. The bin's name is unescaped from
// "A &amp; B" to "A & B".
TEST_F(AnalysisPass, BinsWithIrregularIndicesKeepEveryEntry) {
    auto root = bin("root", true);
    root->Items = {{0, "binA"}};
    auto a = bin("binA");
    a->Name = "A &amp; B";
    a->Items = {{0, "i0"}, {2, "i2"}, {3, "i3"}};
    for (const char* key : {"i0", "i2", "i3"})
        addRecord<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, key);

    QvResult result = fillProjectInfos(model, infos);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.messageText(), "Indices in Bin are not regular !!");
    auto binA = infos.idToBinInfos.at("binA");
    EXPECT_EQ(binA->name, "A & B");
    ASSERT_EQ(binA->children.size(), 3u);
    EXPECT_EQ(binA->children[2]->index, 3);
    for (const char* key : {"i0", "i2", "i3"}) {
        auto item = infos.idToProjectItemInfos.at(key);
        auto entry = item->binRelativeInfos.lock();
        ASSERT_TRUE(entry) << key;
        EXPECT_EQ(entry->ownerBin.lock(), binA);
        EXPECT_FALSE(item->isHidden);
    }
    // The link from binA to its parent is a bin entry of root whose childBin points back to binA.
    // The root bin has no parent entry at all.
    auto parent = binA->parentBinRelativeInfos.lock();
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent->isBin);
    EXPECT_EQ(parent->childBin.lock(), binA);
    EXPECT_TRUE(infos.idToBinInfos.at("root")->parentBinRelativeInfos.expired());
}

// An item or bin listed by several bins, or twice by one, takes the place of its last listing
// (bins in key order, their items in index order); listings of other ObjectUIDs that begin with
// its own are not its.
TEST_F(AnalysisPass, AnItemListedTwiceTakesItsLastPlace) {
    bin("root", true)->Items = {{0, "binA"}, {1, "binB"}, {2, "binB"}};
    bin("binA")->Items = {{0, "dup"}, {1, "dupe"}, {2, "du"}};
    bin("binB")->Items = {{0, "dup"}, {1, "dup"}, {2, "d"}};
    for (const char* key : {"dup", "dupe", "du", "d"})
        addRecord<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, key);
    (void)fillProjectInfos(model, infos);

    const struct {
        const char* item;
        const char* bin;
        int index;
    } cases[] = {{"dup", "binB", 1}, {"dupe", "binA", 1}, {"du", "binA", 2}, {"d", "binB", 2}};
    for (const auto& c : cases) {
        auto entry = infos.idToProjectItemInfos.at(c.item)->binRelativeInfos.lock();
        ASSERT_TRUE(entry) << c.item;
        EXPECT_EQ(entry->ownerBin.lock(), infos.idToBinInfos.at(c.bin)) << c.item;
        EXPECT_EQ(entry->index, c.index) << c.item;
        EXPECT_EQ(entry->childProjectItem.lock(), infos.idToProjectItemInfos.at(c.item)) << c.item;
    }
    auto binB = infos.idToBinInfos.at("binB");
    auto parent = binB->parentBinRelativeInfos.lock();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->index, 2);
    // root's entry at index 1 lost binB to index 2. The entry remains but points at nothing.
    EXPECT_TRUE(infos.idToBinInfos.at("root")->children[1]->childBin.expired());
    // The earlier listings stay in their bins, holding nothing.
    EXPECT_TRUE(infos.idToBinInfos.at("binA")->children[0]->childProjectItem.expired());
    EXPECT_TRUE(binB->children[0]->childProjectItem.expired());
}

// "orphan" is neither the root nor listed by any bin. A bin with no parent is fatal and throws
// rather than setting the result.
TEST_F(AnalysisPass, BinWithoutParentThrows) {
    bin("root", true);
    bin("orphan");
    EXPECT_THROW((void)fillProjectInfos(model, infos), std::runtime_error);
}

// An item listed only by a smart bin, an item listed nowhere and a style item all end hidden. None
// of them gets a bin entry, since a smart bin's listings make none.
TEST_F(AnalysisPass, ProjectItemsWithoutBinAreHidden) {
    auto smart = bin("smart");
    smart->isSmartBin = true;
    smart->Items = {{0, "inSmart"}};
    bin("root", true)->Items = {{0, "smart"}};
    addRecord<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, "inSmart");
    addRecord<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, "nowhere");
    addRecord<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, "style")->isStyle = true;
    (void)fillProjectInfos(model, infos);
    for (const char* key : {"inSmart", "nowhere", "style"}) {
        EXPECT_TRUE(infos.idToProjectItemInfos.at(key)->isHidden) << key;
        EXPECT_TRUE(infos.idToProjectItemInfos.at(key)->binRelativeInfos.expired()) << key;
    }
}

// All three items share one master clip, and each must list the other two but not itself.
TEST_F(AnalysisPass, ItemsOfOneMasterClipListEachOther) {
    auto master = masterClip("Shared &amp;amp;lt; name");
    clipItem("p1", master);
    clipItem("p2", master);
    clipItem("p3", master);
    (void)fillProjectInfos(model, infos);
    // The order of linkedProjectItems is not fixed, so the ids are sorted before comparison.
    auto ids = [&](const char* key) {
        std::vector<std::string> out;
        for (const auto& ref : infos.idToProjectItemInfos.at(key)->linkedProjectItems)
            out.push_back(ref.lock()->objectId);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(ids("p1"), (std::vector<std::string>{"p2", "p3"}));
    EXPECT_EQ(ids("p2"), (std::vector<std::string>{"p1", "p3"}));
    EXPECT_EQ(ids("p3"), (std::vector<std::string>{"p1", "p2"}));
    // The master clip's name replaces the items' own, unescaped once for all of them.
    for (const char* key : {"p1", "p2", "p3"})
        EXPECT_EQ(infos.idToProjectItemInfos.at(key)->name, "Shared &amp;lt; name") << key;
}

// Only a media whose extension is "aep" in any case gives the composition names; a dot in a
// folder name or a longer or shorter extension does not, nor does a non-ASCII one.
TEST_F(AnalysisPass, AfterEffectsProjectsAreKnownByTheirExtensionInAnyCase) {
    const struct {
        const char* path;
        bool aep;
    } cases[] = {{"/m/a.aep", true},
                 {"/m/b.AEP", true},
                 {"/m/c.Aep", true},
                 {"/m/d.aepx", false},
                 {"/m/e.ae", false},
                 {"/m/f", false},
                 {"/m.aep/g", false},
                 {"/m/h.aep.mov", false},
                 {"/m/i.\xC3\xA4"
                  "ep",
                  false},
                 {"/m/j.\xC3\x84"
                  "EP",
                  false},
                 {"/m/k.aep/", false},
                 {"/m/.aep", true}};
    // Every media gets the same Title, so only the extension decides whether "Comp", the part
    // before the slash, is recorded.
    for (const auto& c : cases)
        media(c.path)->Title = "Comp/layer";
    (void)fillProjectInfos(model, infos);
    for (const auto& c : cases) {
        auto found = infos.filePathToMediaInfos.find(c.path);
        ASSERT_NE(found, infos.filePathToMediaInfos.end()) << c.path;
        EXPECT_EQ(found->second->aepCompNames.items(),
                  c.aep ? std::vector<qvUtf8String>{"Comp"} : std::vector<qvUtf8String>{})
            << c.path;
    }
}

// A clip finds the media record under its media's path, whichever media read made it: one made
// for a media read under another spelling of the path, and one made for another media read of the
// same path, when the clip's own media was left out (a transcription without streams).
TEST_F(AnalysisPass, ClipsFindTheirMediaByPath) {
    // Normalises to the same path as the next read. This read carries the video stream.
    auto spelled = media("C:\\Clips\\a.mov");
    video(spelled, 10, 100);
    auto plain = media("C:/Clips/a.mov");
    // A transcription without streams, so the pass makes no record for it. The next line's
    // transcription has a stream and registers the same path.
    auto leftOut = media("Auto Generated Transcription");
    audio(media("Auto Generated Transcription"), 1, 1);
    auto master = masterClip("clip");
    mediaClip(master, 1, plain);
    mediaClip(master, 2, leftOut);
    // clipItem is called last, so the master already holds both clips and the item's medias follow
    // the order in which the clips were made.
    clipItem("p", master);

    (void)fillProjectInfos(model, infos);
    auto item = infos.idToProjectItemInfos.at("p");
    ASSERT_EQ(item->medias.size(), 2u);
    EXPECT_EQ(item->medias[0].lock(), infos.filePathToMediaInfos.at("C:/Clips/a.mov"));
    EXPECT_EQ(item->medias[1].lock(), infos.filePathToMediaInfos.at("Auto Generated Transcription"));
    // Each media found this way also lists the item among its project item nodes.
    for (const auto& ref : item->medias)
        EXPECT_TRUE(ref.lock()->projectItemNodeIdList.holds(std::weak_ptr<ProjectItemInfos>(item)));
}

// One clip that exercises each per-clip fact the item takes from its media, source and markers.
TEST_F(AnalysisPass, ClipsGiveMediaSubclipProxyAndMarkers) {
    auto m = media("/m/clip.aep");
    // The text before the slash becomes the composition name, "Comp 1", because the path ends in
    // ".aep".
    m->Title = "Comp 1/layer";
    // A non-empty offline reason marks the item as an offline clip.
    m->OfflineReason = "gone";
    auto stream = video(m, 10, 100);
    stream->IsFrameRateOverridden = true;
    // An overridden rate makes the item interpreted footage with 20 as its rate in ticks.
    stream->OveriddenFrameRate = 20;
    auto proxy = media("/m/proxy.mov");
    auto master = masterClip("clip");
    auto clip = mediaClip(master, 1, m);
    auto source = clip->MediaSource_ObjectRef.lock();
    // Setting boundaries on the media source makes the item a subclip. The offsets are copied as
    // given, so the end stays -1.
    source->StartBoundary = 5;
    source->EndBoundary = -1;
    // False is stored as 0 in subclipHasHardBounds.
    source->BoundariesAreHard = false;
    source->ProxyMedia_ObjectURef = proxy;
    auto markers = addRecord<MarkersXMLInfos>(model.markersInfos, "markers");
    // One marker in Second_ObjectRefs is enough for hasMarkers.
    markers->Second_ObjectRefs.push_back(addRecord<MarkerXMLInfos>(model.markerInfos, "marker"));
    clip->Markers_ObjectRef = markers;
    clipItem("p", master);

    (void)fillProjectInfos(model, infos);
    auto item = infos.idToProjectItemInfos.at("p");
    auto mediaInfos = infos.filePathToMediaInfos.at("/m/clip.aep");
    ASSERT_EQ(item->medias.size(), 1u);
    EXPECT_EQ(item->medias[0].lock(), mediaInfos);
    EXPECT_TRUE(mediaInfos->projectItemNodeIdList.holds(std::weak_ptr<ProjectItemInfos>(item)));
    EXPECT_EQ(item->aepCompName, "Comp 1");
    EXPECT_EQ(mediaInfos->aepCompNames.items(), std::vector<qvUtf8String>{"Comp 1"});
    EXPECT_TRUE(item->isOfflineClip);
    EXPECT_TRUE(item->isSubclip);
    EXPECT_EQ(item->subclipStartOffset, 5);
    EXPECT_EQ(item->subclipEndOffset, -1);
    EXPECT_EQ(item->subclipHasHardBounds, 0);
    EXPECT_TRUE(item->isInterpretedFootage);
    EXPECT_EQ(item->footageInterpretationFrameRateTicks, 20);
    EXPECT_EQ(item->proxyMedia.lock(), infos.filePathToMediaInfos.at("/m/proxy.mov"));
    EXPECT_TRUE(item->hasMarkers);
}

TEST_F(AnalysisPass, DanglingMasterClipKeepsIdentityOnly) {
    bin("root", true)->Items = {{0, "p"}};
    auto item = addRecord<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, "p");
    item->Name = "own";
    item->ID = "7";
    {
        auto gone = std::make_shared<MasterClipXMLInfos>();
        item->MasterClip_ObjectURef = gone;
    }
    (void)fillProjectInfos(model, infos);
    auto p = infos.idToProjectItemInfos.at("p");
    // With no master clip, the item keeps its own name and ID and its bin entry, and gets no
    // medias and no effects.
    EXPECT_EQ(p->name, "own");
    EXPECT_EQ(p->ID, "7");
    EXPECT_FALSE(p->binRelativeInfos.expired());
    EXPECT_TRUE(p->medias.empty());
    EXPECT_TRUE(p->effects.empty());
}

// The video chain holds a plain effect, Blur, and a compound component whose nested chain holds
// one keyframed parameter. The audio chain holds Gain with keyframes.
TEST_F(AnalysisPass, EffectsAndCompoundKeyframes) {
    auto master = masterClip("fx");
    auto videoChain = addRecord<ComponentChainXMLInfos>(model.componentChainInfos, "vchain");
    master->VideoComponentChain_ObjectRef = videoChain;
    auto blur = addRecord<FilterComponentXMLInfos>(model.filterComponentInfos, "blur");
    blur->DisplayName = "Blur";
    blur->FilterMatchName = "AE.Blur";
    blur->VideoFilterType = "2";
    videoChain->Component_ObjectRefs.push_back(blur);
    auto nested = addRecord<ComponentChainXMLInfos>(model.componentChainInfos, "nested");
    auto compound = addRecord<FilterComponentXMLInfos>(model.filterComponentInfos, "compound");
    compound->isCompound = true;
    compound->Components_ObjectRef = nested;
    videoChain->Component_ObjectRefs.push_back(compound);
    auto inner = addRecord<FilterComponentXMLInfos>(model.filterComponentInfos, "inner");
    // The nested component's parameter feeds compoundKeyframes. The nested component does not
    // become an effect of its own, so the effects are only Blur and Gain.
    inner->Param_ObjectRefs.push_back(addParam(model, "kp", "1", "300,1;400,2"));
    nested->Component_ObjectRefs.push_back(inner);

    auto audioChain = addRecord<ComponentChainXMLInfos>(model.componentChainInfos, "achain");
    master->AudioComponentChain_ObjectRefs.push_back(audioChain);
    auto gain = addRecord<FilterComponentXMLInfos>(model.filterComponentInfos, "gain");
    gain->MatchName = "Gain";
    gain->Param_ObjectRefs.push_back(addParam(model, "ap", "1", "0,1;5,2"));
    audioChain->Component_ObjectRefs.push_back(gain);
    clipItem("p", master);

    QvResult result = fillProjectInfos(model, infos);
    EXPECT_FALSE(result.error);
    auto p = infos.idToProjectItemInfos.at("p");
    ASSERT_EQ(p->effects.size(), 2u);  // the compound component itself is no effect
    EXPECT_EQ(p->effects[0].displayName, "Blur");
    EXPECT_EQ(p->effects[0].matchName, "AE.Blur");
    EXPECT_EQ(p->effects[0].filterType, "2");
    // Blur has no parameters, so it has no keyframes.
    EXPECT_FALSE(p->effects[0].hasKeyframes);
    EXPECT_EQ(p->effects[1].matchName, "Gain");
    EXPECT_TRUE(p->effects[1].hasKeyframes);
    EXPECT_EQ(p->compoundKeyframes.items(), std::vector<qvUtf8String>{"1.0.0:300"});
    EXPECT_TRUE(p->hasKeyFrames);  // from the compound keyframes, not from the audio effect

    // A media dependency on a project item's effect is reported, and the pass goes on.
    blur->mediaDependencies.push_back(addRecord<SubClipXMLInfos>(model.subClipInfos, "sub"));
    // A new ProjectInfos on the same model, which the first run already changed in place.
    ProjectInfos again;
    result = fillProjectInfos(model, again);
    EXPECT_EQ(result.messageText(), "mediaDeps on Effect which is on Project Item ! Never seen that before !");
    // The media dependency only sets the result, and both effects are still built.
    EXPECT_EQ(again.idToProjectItemInfos.at("p")->effects.size(), 2u);
}

// Two audio clips on sound.wav and one on other.wav. The channel groups name clip 0, channel "all
// ones".
TEST_F(AnalysisPass, AudioLayoutsAndChannelGroups) {
    auto m = media("/a/sound.wav");
    auto stream = audio(m, 1, 1);
    stream->AudioChannelLayout = {1, 2};
    auto master = masterClip("sound");
    mediaClip(master, 2, m);
    // The second clip on the same media appends the layout {1, 2} again, so the media ends with
    // two copies.
    mediaClip(master, 2, m);
    auto other = media("/a/other.wav");
    mediaClip(master, 2, other);  // a second audio media is refused

    auto groups = addRecord<ClipChannelGroupVectorSerializerXMLInfos>(model.clipChannelGroupVectorSerializerInfos, "g");
    auto group = addRecord<ClipChannelVectorSerializerXMLInfos>(model.clipChannelVectorSerializerInfos, "v");
    group->ChannelType = 1;
    auto channel = addRecord<ClipChannelSerializerXMLInfos>(model.clipChannelSerializerInfos, "c");
    channel->SourceClipIndex = 0;
    // Stored as unsigned, it reads back as -1 in the signed pair asserted below.
    channel->mSourceChannelIndex = UINT64_MAX;
    group->ClipChannelItem_ObjectRefs.push_back(channel);
    groups->ClipChannelVectorItem_ObjectRefs.push_back(group);
    master->AudioClipChannelGroups_ObjectRef = groups;
    clipItem("p", master);

    // Set on this ProjectInfos before the pass. The second run sets it again on its own fresh
    // record.
    infos.exportAudioChannelGroups = true;
    (void)fillProjectInfos(model, infos);
    auto layouts = infos.filePathToMediaInfos.at("/a/sound.wav")->audioLayout;
    EXPECT_EQ(layouts, (std::vector<std::vector<uint16_t>>{{1, 2}, {1, 2}}));
    EXPECT_TRUE(infos.filePathToMediaInfos.at("/a/other.wav")->audioLayout.empty());
    auto p = infos.idToProjectItemInfos.at("p");
    ASSERT_EQ(p->audioChannelGroups.size(), 1u);
    EXPECT_EQ(p->audioChannelGroups[0].type, 1);
    EXPECT_EQ(p->audioChannelGroups[0].channels, (std::vector<std::pair<int64_t, int64_t>>{{0, -1}}));

    // One missing channel leaves the groups out.
    group->ClipChannelItem_ObjectRefs.push_back(std::weak_ptr<ClipChannelSerializerXMLInfos>());
    ProjectInfos again;
    again.exportAudioChannelGroups = true;
    (void)fillProjectInfos(model, again);
    EXPECT_TRUE(again.idToProjectItemInfos.at("p")->audioChannelGroups.empty());
}

TEST_F(AnalysisPass, FileProjectItems) {
    bin("root", true)->Items = {{0, "f"}};
    // A file item listed by the root bin. It becomes a file shortcut item and also a media under
    // its normalised FullPath.
    auto file = addRecord<FileProjectItemXMLInfos>(model.fileProjectItemsInfos, "f");
    file->Name = "notes &amp; more";
    file->FullPath = "D:\\docs\\notes.txt";
    (void)fillProjectInfos(model, infos);
    auto item = infos.idToProjectItemInfos.at("f");
    EXPECT_TRUE(item->isFileShortcut);
    // The name is unescaped in the same way as bin and master clip names.
    EXPECT_EQ(item->name, "notes & more");
    auto m = infos.filePathToMediaInfos.at("D:/docs/notes.txt");
    EXPECT_TRUE(m->isFileShortcut);
    EXPECT_EQ(m->mediaPath, "D:/docs/notes.txt");

    // Unlike an unlisted clip item, which is only hidden, a file item that no bin lists makes the
    // pass throw.
    addRecord<FileProjectItemXMLInfos>(model.fileProjectItemsInfos, "unplaced");
    ProjectInfos again;
    EXPECT_THROW((void)fillProjectInfos(model, again), std::runtime_error);
}

TEST_F(AnalysisPass, ClipOnUnregisteredMediaThrows) {
    // Made with addRecord directly, so the key is "m" and not a counter key.
    auto m = addRecord<MediaXMLInfos>(model.mediasInfos, "m");
    m->FilePath = "/x.mov";
    auto master = masterClip("c");
    mediaClip(master, 1, m);
    clipItem("p", master);
    // The media's path changes after the media pass would have registered it: simulate a media
    // that the pass never saw by removing it from the model's map.
    model.mediasInfos.erase("m");
    EXPECT_THROW((void)fillProjectInfos(model, infos), std::runtime_error);
}

}  // namespace
