/*
 * Makes the sequence family's processors from a table of rows, each pairing begin and end tag
 * patterns, an identifier prefix, a kind and a fill callback; the factory picks a row by index.
 * The callbacks are called line by line for the element being read, with its objectID and whether
 * the line is the begin line. They copy values from known tags into sequence, track group and
 * track records, and link records they refer to by identifier, creating those as needed. The
 * lineCounter argument keeps block state across the lines of one element, so child lines land in
 * the right list. The track item, preview and persistent group rows reuse callbacks from the track
 * item family.
 */
#include "prproj/prprojXML_SequenceInfos.h"

#include <array>
#include <stdexcept>
#include <string>

#include "core/qvLogging.h"
#include "prproj/prprojXML_FamilyTools.h"
#include "prproj/prprojXML_Tools.h"
#include "prproj/prprojXML_TrackItemInfos.h"

namespace {

// Reading sites that remember the record they found last (rememberedRecord).
struct SequenceGroupSite;
struct TrackClipItemSite;

// lineCounter values for fillSequenceTag. The values 1 and 2 are reused with another meaning by
// fillTrackTag below.
constexpr int kTrackGroupsBlock = 1;
constexpr int kPersistentGroupsBlock = 2;
constexpr int kClipItemsBlock = 1;
constexpr int kTransitionItemsBlock = 2;
// The CaptionDataClipTrack and AudioMixTrack rows both have kind 2, so both take the
// ParentStyle-only branch of fillTrackTag.
constexpr int kCaptionOrMixTrackKind = 2;

// Reads the comma-separated numbers of a FrameRect or PixelAspectRatio tag. Returns false
// (after a WARN) when the count is wrong; throws when a piece is not a number, before
// anything is stored.
template <size_t N>
bool readTrackGroupNumbers(const qvUtf8String& tagText, const char* what, const char* countMessage,
                           const qvUtf8String& objectID, std::array<int32_t, N>& out) {
    // N is the size of the destination array. With N = 4, "0,0,1920,1080" gives four pieces, while
    // "0,0,1920" gives three and only warns.
    std::vector<std::string_view> pieces = splitPieces(tagText, ',');
    if (pieces.size() != N) {
        QV_LOG(qvLogLevels::WARN, qvUtf8String(countMessage) + tagText + " - ID Tag: " + objectID);
        return false;
    }
    // Parsing goes into a temporary, so out changes only when every piece parses. A throw part-way
    // leaves the record's old values.
    std::array<int32_t, N> values{};
    for (size_t i = 0; i < N; ++i) {
        std::optional<int32_t> value = parseWholeDoubleToInt32(pieces[i]);
        if (!value) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "operator ()",
                      qvUtf8String(what) + " on Video Track Grp Impossible to parse Int : " + tagText +
                          " - ID Tag: " + objectID);
            throw std::runtime_error(std::string("ERROR - ") + what + " on Video Track Grp Impossible to parse Int");
        }
        values[i] = *value;
    }
    out = values;
    return true;
}

// An Index attribute as std::stoi reads it; -1 (after the given ERR message) when it fails.
int32_t readIndex(const qvUtf8String& indexText, const char* failurePrefix, const char* idLabel,
                  const qvUtf8String& objectID) {
    // On success the parsed value is returned unchanged, so callers receive whatever integer the
    // text holds, negatives included.
    std::optional<int32_t> index = parseIndexLikeStoi(indexText);
    if (index) return *index;
    QV_LOG(qvLogLevels::ERR, failurePrefix + indexText + idLabel + objectID);
    return -1;
}

template <typename T, typename GetOrCreate>
void readIndexedItem(const TagLine& line, const char* indexEnd, const char* valueStart, const char* conversionMessage,
                     const char* idLabel, const char* missingMessage, const qvUtf8String& objectID, TagXMLInfosMap& map,
                     GetOrCreate getOrCreate, std::vector<IndexedXMLRef<T>>& out) {
    // For a line with Index="3" followed by ObjectRef="12", the index text is "3" and the value is
    // the text after the reference opening up to kRefEnd.
    qvUtf8String indexText = getStringBetween(line, "Index=\"", indexEnd);
    const std::string_view value = getViewBetween(line, valueStart, kRefEnd);
    // If either part is missing, the line is logged and nothing is appended.
    if (indexText.empty() || value.empty()) {
        QV_LOG(qvLogLevels::ERR, missingMessage + objectID);
        return;
    }
    int32_t index = readIndex(indexText, conversionMessage, idLabel, objectID);
    // A bad index still appends an entry, with index -1, paired with the referenced record.
    out.emplace_back(index, getOrCreate(map, value));
}

void readTrackItemLine(const std::shared_ptr<ProjectInfosXML>& infos, TrackXMLInfos& track, const TagLine& line,
                       bool clipItems) {
    // Block header lines and other lines inside the block reach this function, but only TrackItem
    // lines carry an item.
    if (!lineHas(line, "<TrackItem ")) return;
    if (clipItems)
        readIndexedItem(
            line, "\" ObjectRef", "ObjectRef=\"",
            "When getting Clip index from Track - Impossible to convert index to Str. Str : ", " Track ID : ",
            "Impossible to get Value and Index from Clip TrackItem tag in Track : ", track.ObjectID,
            infos->clipTrackItemInfos,
            [&infos](TagXMLInfosMap& map, std::string_view id) {
                // Clip items go through the remembered-record lookup with their own site tag,
                // while transition items use the plain get-or-create.
                return rememberedRecord<ClipTrackItemXMLInfos, TrackClipItemSite>(infos, map, id).shared();
            },
            track.ClipItem_ObjectRefs);
    else
        readIndexedItem(
            line, "\" ObjectRef", "ObjectRef=\"",
            "When getting Transition index from Track - Impossible to convert index to Str. Str : ", " Track ID : ",
            "Impossible to get Value and Index from Transition TrackItem tag in Track : ", track.ObjectID,
            infos->transitionTrackItemInfos, getOrCreateTransitionTrackItem, track.TransitionItem_ObjectRefs);
}

// lineCounter: 1 inside the track-group block, 2 inside the persistent-group container.
void fillSequenceTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                     const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& /*removeLine*/) {
    // The record depends on the begin flag through innerLineRecord. A null result means this line
    // is not handled.
    auto record = innerLineRecord<SequenceXMLInfos>(infos, infos->sequencesInfos, objectID, isBegin);
    if (!record) return;
    checkTagString(line, "<Name>", "</Name>", record->Name);
    // Once the TrackGroups line is seen, the counter stays 1, and every following line, the header
    // included, is offered as a track group reference through its Second ObjectRef.
    if (lineHas(line, "<TrackGroups ")) lineCounter = kTrackGroupsBlock;
    if (lineCounter == kTrackGroupsBlock)
        appendRef(
            record->TrackGroup_ObjectRefs,
            getOrCreateTrackGroup(infos->trackGroupsInfos, getViewBetween(line, "<Second ObjectRef=\"", kRefEnd)));
    checkTagBool(line, "<BE.Sequence.IsMergedClip>", "</BE.Sequence.IsMergedClip>", record->IsMergedClip);
    // The counter is never reset here. After the PersistentGroupContainer line, only Group and
    // Link lines add references.
    if (lineHas(line, "<PersistentGroupContainer ")) lineCounter = kPersistentGroupsBlock;
    if (lineCounter == kPersistentGroupsBlock && (lineHas(line, "<Group ") || lineHas(line, "<Link ")))
        appendRef(record->PersistentGroup_ObjectRefs,
                  rememberedRecord<PersistentGroupXMLInfos, SequenceGroupSite>(
                      infos, infos->persistentGroupsInfos, getViewBetween(line, "ObjectRef=\"", kRefEnd)));
}

// Throws std::runtime_error when a FrameRect or PixelAspectRatio piece is not a number.
void fillTrackGroupsTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                        const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    // On the begin line the record is only marked filled and given kind + 1, so video, audio and
    // data groups get 1, 2 and 3. The line's content is not read.
    auto record = elementRecord<TrackGroupXMLInfos>(infos, infos->trackGroupsInfos, objectID);
    if (!record) return;
    if (isBegin) {
        record->filled = true;
        record->kind = kind + 1;
        return;
    }
    checkTagInt64(line, "<FrameRate>", "</FrameRate>", record->FrameRate, true);

    qvUtf8String tagText;
    // The regularity check runs only when the text was found and split into the right count.
    // "0,0,1920,1080" passes, but a nonzero first or second value, or a zero third or fourth
    // value, warns.
    if (checkTagString(line, "<FrameRect>", "</FrameRect>", tagText) &&
        readTrackGroupNumbers(tagText, "FrameRect", "FrameRect on Video Track Grp is not Rect ? String is : ",
                              record->ObjectID, record->FrameRect)) {
        const auto& rect = record->FrameRect;
        if (!(rect[0] == 0 && rect[1] == 0 && rect[2] != 0 && rect[3] != 0))
            QV_LOG(qvLogLevels::WARN, "Sequence FrameRect Not regular : " + tagText + " - ID Tag: " + record->ObjectID);
    }
    tagText.clear();
    if (checkTagString(line, "<PixelAspectRatio>", "</PixelAspectRatio>", tagText))
        readTrackGroupNumbers(tagText, "PixelAspectRatio",
                              "PixelAspectRatio on Video Track Grp is not 2 Int ? String is : ", record->ObjectID,
                              record->PixelAspectRatio);

    // The value is read as 64-bit and stored through a cast to int32_t, only when the tag is
    // present.
    int64_t fieldType = 0;
    if (checkTagInt64(line, "<FieldType>", "</FieldType>", fieldType, true))
        record->FieldType = static_cast<int32_t>(fieldType);

    qvUtf8String colorSpace = getStringBetween(line, "<WorkingColorSpace>", "</WorkingColorSpace>");
    // The working color space text is searched for the colorProfileName value. The record is left
    // unchanged when the tag is absent or empty.
    if (!colorSpace.empty()) record->WorkingColorSpace = getStringBetween(colorSpace, "\"colorProfileName\":\"", "\"}");

    // Track references use the ObjectURef attribute, while preview items use ObjectRef, matching
    // the markup each line carries.
    if (lineHas(line, "<Track "))
        readIndexedItem(line, "\" ObjectURef", "ObjectURef=\"",
                        "When getting Track index from TrackGroup - Impossible to convert index to Str. Str : ",
                        " TrackGroup ID : ", "Impossible to get Value and Index from Track tag in TrackGroup : ",
                        record->ObjectID, infos->trackInfos, getOrCreateTrack, record->Track_ObjectURefs);
    if (lineHas(line, "<PreviewItem "))
        readIndexedItem(line, "\" ObjectRef", "ObjectRef=\"",
                        "When getting Preview index from PreviewItemList - Impossible to convert index to Str. Str : ",
                        " TrackGroup ID : ", "Impossible to get Value and Index from PreviewItem List in TrackGroup : ",
                        record->ObjectID, infos->previewsMediaSerializerInfos, getOrCreatePreviewsMediaSerializer,
                        record->PreviewItem_ObjectRefs);
}

// lineCounter: 1 inside the clip-items block, 2 inside the transition-items block.
void fillTrackTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                  const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& /*removeLine*/) {
    // On the begin line the record is only marked filled and given kind + 1, with 1 for video, 2
    // for audio and 3 for caption and mix tracks.
    auto record = elementRecord<TrackXMLInfos>(infos, infos->trackInfos, objectID);
    if (!record) return;
    if (isBegin) {
        record->filled = true;
        record->kind = kind + 1;
        return;
    }
    // Caption data tracks and audio mix tracks read only their ParentStyle reference. Every other
    // tag below is skipped for them.
    if (kind == kCaptionOrMixTrackKind) {
        checkTagString(line, "<ParentStyle ObjectURef=\"", kRefEnd, record->ParentStyle_ObjectURef);
        return;
    }
    checkTagInt64(line, "<ChannelType>", "</ChannelType>", record->ChannelType, true);
    setRef(record->Components_ObjectRef,
           getOrCreateComponentChain(infos->componentChainInfos,
                                     getViewBetween(line, "<Components ObjectRef=\"", kRefEnd)));
    checkTagBool(line, "<IsMuted>", "</IsMuted>", record->IsMuted);
    int64_t solo = 0;
    if (checkTagInt64(line, "<Solo>", "</Solo>", solo, true)) {
        // Values other than 0 and 1 are logged but still stored after the cast to uint8_t.
        if (solo != 0 && solo != 1) QV_LOG(qvLogLevels::ERR, qvUtf8String("Track Solo superior to 1"));
        record->Solo = static_cast<uint8_t>(solo);
    }
    // Header lines switch the block. Any other line counts as a clip item only while the
    // clip-items block is open, and as a transition item while the counter is 2.
    bool clipItemLine = false;
    if (lineHas(line, "<ClipItems ")) {
        lineCounter = kClipItemsBlock;
        clipItemLine = true;
    } else if (lineHas(line, "<TransitionItems ")) {
        lineCounter = kTransitionItemsBlock;
    } else {
        clipItemLine = lineCounter == kClipItemsBlock;
    }
    // The header lines themselves also reach readTrackItemLine, which ignores them because they
    // lack "<TrackItem ".
    if (clipItemLine || lineCounter == kTransitionItemsBlock) readTrackItemLine(infos, *record, line, clipItemLine);
}

// Row position is the factory index listed in the header. The clip track item rows also pass
// kClipTrackItemMarkers to makeFamilyTagProcessed.
const FamilyTagRow kSequenceRows[] = {
    {"<Sequence ", "</Sequence>", kObjectUIDPrefix, 0, fillSequenceTag},
    {"<VideoTrackGroup ", "</VideoTrackGroup>", kObjectIDPrefix, 0, fillTrackGroupsTag},
    {"<AudioTrackGroup ", "</AudioTrackGroup>", kObjectIDPrefix, 1, fillTrackGroupsTag},
    {"<DataTrackGroup ", "</DataTrackGroup>", kObjectIDPrefix, 2, fillTrackGroupsTag},
    {"<VideoClipTrack ", "</VideoClipTrack>", kObjectUIDPrefix, 0, fillTrackTag},
    {"<AudioClipTrack ", "</AudioClipTrack>", kObjectUIDPrefix, 1, fillTrackTag},
    {"<CaptionDataClipTrack ", "</CaptionDataClipTrack>", kObjectUIDPrefix, 2, fillTrackTag},
    {"<VideoTransitionTrackItem ", "</VideoTransitionTrackItem>", kObjectIDPrefix, 0, fillTransitionTrackItemTag},
    {"<AudioTransitionTrackItem ", "</AudioTransitionTrackItem>", kObjectIDPrefix, 1, fillTransitionTrackItemTag},
    {"<VideoClipTrackItem ", "</VideoClipTrackItem>", kObjectIDPrefix, 0, fillClipTrackItemTag, &kClipTrackItemMarkers},
    {"<AudioClipTrackItem ", "</AudioClipTrackItem>", kObjectIDPrefix, 1, fillClipTrackItemTag, &kClipTrackItemMarkers},
    {"<PreviewMediaSerializer ", "</PreviewMediaSerializer>", kObjectIDPrefix, 1, fillPreviewMediaSerializerTag},
    {"<PersistentGroup ", "</PersistentGroup>", kObjectIDPrefix, 0, fillPersistentGroupTag},
    {"<Link ", "</Link>", kObjectIDPrefix, 0, fillPersistentGroupTag},
    {"<AudioMixTrack ", "</AudioMixTrack>", kObjectIDPrefix, 2, fillTrackTag},
};

}  // namespace

// An index outside the table's 15 rows throws std::runtime_error, as the registration tests check.
TagProcessed getSequenceTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index) {
    return makeFamilyTagProcessed(infos, index, kSequenceRows, std::size(kSequenceRows));
}
