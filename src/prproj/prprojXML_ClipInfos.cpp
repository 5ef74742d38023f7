/*
 * Reads master clips, sub-clips and five kinds of media clip (video, audio, transcript, remix,
 * data) into the project infos, linking each to the records it names. A master clip collects its
 * clips and audio component chains, and points to one video chain and one channel-group vector. A
 * clip points to its source, markers and original child sub-clip. A sub-clip points to its clip
 * and master clip, and is added to that master clip's subClips. kClipRows binds each element's
 * tags, ID prefix, kind, reader and marker set, and its order is the index getClipTagProcessed
 * takes.
 */
#include "prproj/prprojXML_ClipInfos.h"

#include "core/qvLogging.h"
#include "prproj/prprojXML_FamilyTools.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// Reading sites that remember the record they found last (rememberedRecord).
struct SubClipMasterClipSite;
struct SubClipClipSite;
struct ClipSourceSite;

// The chain named by an "<AudioComponentChain ... ObjectRef="id"/>" line. Saved projects write the
// chain's position first (Index="0" ObjectRef="41"), so the reference is looked for anywhere in the
// tag, not only right after its name; empty when the line names no chain.
std::string_view audioComponentChainRef(const TagLine& line) {
    // Searching from the tag on, rather than across the whole line, keeps an ObjectRef written
    // earlier on the same line from being taken; a line without the tag yields an empty view at
    // once.
    const size_t tag = line.find("<AudioComponentChain ");
    if (tag == std::string_view::npos) return {};
    return getViewBetween(line.text().substr(tag), "ObjectRef=\"", kRefEnd);
}

// Every marker the master clip reader looks for on an inner line (see TagLine::MarkerSet).
constexpr TagLine::MarkerSet kMasterClipMarkers{"<Clip ",
                                                "<Name>",
                                                "<VideoComponentChain ObjectRef=\"",
                                                "<AudioComponentChain ",
                                                "<Source.Monitor.Multicam.Enabled>",
                                                "<MZ.MergeClipUtils.IsComponentMasterClip>",
                                                "<MZ.MergeClipUtils.ComponentMasterClipOriginalName>",
                                                "<Variables ObjectRef=",
                                                "<AudioClipChannelGroups ObjectRef=\""};

// Every check below runs on every inner line, so a line holding several markers fills each
// matching field. Clips and audio chains gain one reference per line that names one, while the
// video chain and the channel-group vector are single references set through setRef.
[[gnu::noinline]] void fillMasterClipTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/,
                                         const TagLine& line, const qvUtf8String& objectID, bool isBegin,
                                         int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = innerLineRecord<MasterClipXMLInfos>(infos, infos->masterClipsInfos, objectID, isBegin);
    if (!record) return;
    // The clip reference is taken from anywhere on the line; a <Clip line without ObjectRef only
    // logs an error and adds nothing.
    if (lineHas(line, "<Clip ")) {
        const std::string_view clipID = getViewBetween(line, "ObjectRef=\"", kRefEnd);
        if (!clipID.empty())
            appendRef(record->Clip_ObjectRefs, getOrCreateClip(infos->clipsInfos, clipID));
        else
            QV_LOG(qvLogLevels::ERR, "Impossible to get Value from Clip Tag in Master Clip - Adding Ref from TagID : " +
                                         record->ObjectID);
    }
    checkTagString(line, "<Name>", "</Name>", record->Name);
    setRef(record->VideoComponentChain_ObjectRef,
           getOrCreateComponentChain(infos->componentChainInfos,
                                     getViewBetween(line, "<VideoComponentChain ObjectRef=\"", kRefEnd)));
    appendRef(record->AudioComponentChain_ObjectRefs,
              getOrCreateComponentChain(infos->componentChainInfos, audioComponentChainRef(line)));
    checkTagBool(line, "<Source.Monitor.Multicam.Enabled>", "</Source.Monitor.Multicam.Enabled>",
                 record->MulticamEnabled);
    checkTagBool(line, "<MZ.MergeClipUtils.IsComponentMasterClip>", "</MZ.MergeClipUtils.IsComponentMasterClip>",
                 record->IsComponentMasterClip);
    // An original-name tag that is read marks the master clip as a component master clip even when
    // no IsComponentMasterClip tag says so.
    if (checkTagString(line, "<MZ.MergeClipUtils.ComponentMasterClipOriginalName>",
                       "</MZ.MergeClipUtils.ComponentMasterClipOriginalName>", record->ComponentMasterClipOriginalName))
        record->IsComponentMasterClip = true;
    // Only the presence of a Variables reference is kept; its ID is not stored.
    if (lineHas(line, "<Variables ObjectRef=")) record->hasVariables = true;
    setRef(record->AudioClipChannelGroups_ObjectRef,
           getOrCreateClipChannelGroupVectorSerializer(
               infos->clipChannelGroupVectorSerializerInfos,
               getViewBetween(line, "<AudioClipChannelGroups ObjectRef=\"", kRefEnd)));
}

constexpr TagLine::MarkerSet kClipMarkers{"<ClipID>",
                                          "<Source ObjectRef=\"",
                                          "<InPoint>",
                                          "<OutPoint>",
                                          "<AudioChannelLayout>",
                                          "<PlaybackSpeed>",
                                          "<PlayBackwards>",
                                          "<TimeRemapping ObjectRef=\"",
                                          "<IsMulticam>",
                                          "<SelectedTrackIndex>",
                                          "<Markers ObjectRef=\"",
                                          "<asl.clip.label.name>",
                                          "<FrameHold>",
                                          "<FrameHoldStart>",
                                          "<OriginalChildClip ObjectRef=\"",
                                          "<AdjustmentLayer>",
                                          "<Gain>"};

// Shared by all five media clip rows. Unlike the other readers here, it takes its record from
// elementRecord and handles the opening line itself. That line only marks the record as filled and
// stores the row's kind, so a <VideoClip line gives kind 1 and a <DataClip line kind 5. Nothing
// else on that line is parsed.
[[gnu::noinline]] void fillClipTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                                   const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/,
                                   bool& /*removeLine*/) {
    auto record = elementRecord<ClipXMLInfos>(infos, infos->clipsInfos, objectID);
    if (!record) return;
    if (isBegin) {
        record->filled = true;
        record->kind = kind;
        return;
    }
    checkTagString(line, "<ClipID>", "</ClipID>", record->ClipID);
    // The source may be a media source or a sequence source: register both, its element
    // fills the right one.
    const std::string_view sourceID = getViewBetween(line, "<Source ObjectRef=\"", kRefEnd);
    if (!sourceID.empty()) {
        setRef(record->SequenceSource_ObjectRef,
               rememberedRecord<SequenceSourceXMLInfos, ClipSourceSite>(infos, infos->sequenceSourcesInfos, sourceID));
        setRef(record->MediaSource_ObjectRef,
               rememberedRecord<MediaSourceXMLInfos, ClipSourceSite>(infos, infos->mediaSourcesInfos, sourceID));
    }
    checkTagInt64(line, "<InPoint>", "</InPoint>", record->InPoint, true);
    checkTagInt64(line, "<OutPoint>", "</OutPoint>", record->OutPoint, true);
    checkTagString(line, "<AudioChannelLayout>", "</AudioChannelLayout>", record->AudioChannelLayout);
    checkTagString(line, "<PlaybackSpeed>", "</PlaybackSpeed>", record->PlaybackSpeed);
    checkTagBool(line, "<PlayBackwards>", "</PlayBackwards>", record->PlayBackwards);
    // The time remapping reference is kept as its ID string and is not linked to any record.
    checkTagString(line, "<TimeRemapping ObjectRef=\"", kRefEnd, record->TimeRemapping_ObjectRef);
    checkTagBool(line, "<IsMulticam>", "</IsMulticam>", record->IsMulticam);
    checkTagInt64(line, "<SelectedTrackIndex>", "</SelectedTrackIndex>", record->SelectedTrackIndex, true);
    setRef(record->Markers_ObjectRef,
           getOrCreateMarkers(infos->markersInfos, getViewBetween(line, "<Markers ObjectRef=\"", kRefEnd)));
    checkTagString(line, "<asl.clip.label.name>", "</asl.clip.label.name>", record->LabelName);
    checkTagString(line, "<FrameHold>", "</FrameHold>", record->FrameHold);
    checkTagInt64(line, "<FrameHoldStart>", "</FrameHoldStart>", record->FrameHoldStart, true);
    setRef(record->OriginalChildClip_ObjectRef,
           getOrCreateSubClip(infos->subClipInfos, getViewBetween(line, "<OriginalChildClip ObjectRef=\"", kRefEnd)));
    checkTagBool(line, "<AdjustmentLayer>", "</AdjustmentLayer>", record->AdjustmentLayer);
    checkTagString(line, "<Gain>", "</Gain>", record->Gain);
    // These flags record that the tag's line appeared at all, apart from whatever value
    // checkTagString or checkTagInt64 took from it.
    if (lineHas(line, "<FrameHold>")) record->hasFrameHoldLine = true;
    if (lineHas(line, "<FrameHoldStart>")) record->hasFrameHoldStartLine = true;
    if (lineHas(line, "<Gain>")) record->hasGainLine = true;
}

constexpr TagLine::MarkerSet kSubClipMarkers{"<Name>", "<Clip ObjectRef=\"", "<MasterClip ObjectURef=\"",
                                             "<Variables ObjectRef="};

// The clip and the master clip are looked up through rememberedRecord, each with its own reading
// site; the Variables reference is kept only as a flag.
[[gnu::noinline]] void fillSubClipTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                                      const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/,
                                      bool& /*removeLine*/) {
    auto record = innerLineRecord<SubClipXMLInfos>(infos, infos->subClipInfos, objectID, isBegin);
    if (!record) return;
    checkTagString(line, "<Name>", "</Name>", record->Name);
    setRef(record->Clip_ObjectRef, rememberedRecord<ClipXMLInfos, SubClipClipSite>(
                                       infos, infos->clipsInfos, getViewBetween(line, "<Clip ObjectRef=\"", kRefEnd)));
    auto masterClip = rememberedRecord<MasterClipXMLInfos, SubClipMasterClipSite>(
        infos, infos->masterClipsInfos, getViewBetween(line, "<MasterClip ObjectURef=\"", kRefEnd));
    // The link goes both ways: the sub-clip keeps the master clip, and the master clip's subClips
    // gains the sub-clip. Each line on which a master clip record is found appends once more, and
    // nothing is removed from a master clip set earlier.
    if (masterClip) {
        record->MasterClip_ObjectURef = masterClip.shared();
        masterClip->subClips.emplace_back(record.shared());
    }
    if (lineHas(line, "<Variables ObjectRef=")) record->hasVariables = true;
}

// The master clip row alone uses kObjectUIDPrefix. The kind column reaches fillClipTag, which
// stores it (1 video, 2 audio, 3 transcript, 4 remix, 5 data); the master clip and sub-clip
// readers ignore their 0.
const FamilyTagRow kClipRows[] = {
    {"<MasterClip ", "</MasterClip>", kObjectUIDPrefix, 0, fillMasterClipTag, &kMasterClipMarkers},
    {"<SubClip ", "</SubClip>", kObjectIDPrefix, 0, fillSubClipTag, &kSubClipMarkers},
    {"<VideoClip ", "</VideoClip>", kObjectIDPrefix, 1, fillClipTag, &kClipMarkers},
    {"<AudioClip ", "</AudioClip>", kObjectIDPrefix, 2, fillClipTag, &kClipMarkers},
    {"<TranscriptClip ", "</TranscriptClip>", kObjectIDPrefix, 3, fillClipTag, &kClipMarkers},
    {"<RemixClip ", "</RemixClip>", kObjectIDPrefix, 4, fillClipTag, &kClipMarkers},
    {"<DataClip ", "</DataClip>", kObjectIDPrefix, 5, fillClipTag, &kClipMarkers},
};

}  // namespace

TagProcessed getClipTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index) {
    return makeFamilyTagProcessed(infos, index, kClipRows, std::size(kClipRows));
}
