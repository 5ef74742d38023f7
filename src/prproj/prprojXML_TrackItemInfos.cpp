/*
 * Four per-line readers fill project records from the lines of an XML element: clip track items,
 * transition track items, persistent groups and preview media serializers. Each call first looks
 * up the record for objectID and does nothing when none comes back. Later lines are matched
 * against fixed markers. Matched tag text is copied into the record's fields, and matched object
 * references are resolved through helpers that work on the project's shared maps for component
 * chains, sub clips, transitions, media and clip track items. The int passed as lineCounter
 * carries position state from one line of an element to the next.
 */
#include "prproj/prprojXML_TrackItemInfos.h"

#include "prproj/prprojXML_FamilyTools.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// A reading site that remembers the record it found last (rememberedRecord).
struct TrackItemSubClipSite;
// Like TrackItemSubClipSite, these are only ever named as template arguments of rememberedRecord,
// so each reading site gets a distinct type.
struct TrackItemComponentsSite;
struct GroupTrackItemSite;

// kind value that marks an audio item; any other kind leaves isAudio false.
constexpr int kAudioKind = 1;
// lineCounter values; 0 means neither state has been reached.
constexpr int kInsideTrackItem = 1;
constexpr int kAfterTrackItemGroup = 1;

}  // namespace

void fillClipTrackItemTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                          const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& /*removeLine*/) {
    // A missing record means the line is skipped entirely.
    auto record = elementRecord<ClipTrackItemXMLInfos>(infos, infos->clipTrackItemInfos, objectID);
    if (!record) return;
    // The opening line only marks the record filled and sets its audio flag, and returns before
    // any marker on that line is looked at.
    if (isBegin) {
        record->filled = true;
        record->isAudio = kind == kAudioKind;
        return;
    }
    // The opening marker is tested before the ID and the closing marker before leaving. An ID on
    // the same line as "<TrackItem " or "</TrackItem>" is therefore still read.
    if (lineHas(line, "<TrackItem ")) lineCounter = kInsideTrackItem;
    if (lineCounter == kInsideTrackItem) {
        // IDs count only inside the TrackItem sub-element, so an <ID> elsewhere in the element is
        // not taken. They are read only when fillPrProIDs is set.
        if (infos->fillPrProIDs) checkTagString(line, "<ID>", "</ID>", record->ID);
        if (lineHas(line, "</TrackItem>")) lineCounter = 0;
    }
    // Every marker is tried on every line, since any line may hold any of them.
    TagXMLInfosMap& chains = infos->componentChainInfos;
    setRef(record->Components_ObjectRef, rememberedRecord<ComponentChainXMLInfos, TrackItemComponentsSite>(
                                             infos, chains, getViewBetween(line, "<Components ObjectRef=\"", kRefEnd)));
    setRef(record->SelectionComponents_ObjectRef,
           getOrCreateComponentChain(chains, getViewBetween(line, "<SelectionComponents ObjectRef=\"", kRefEnd)));
    setRef(record->SubClip_ObjectRef,
           rememberedRecord<SubClipXMLInfos, TrackItemSubClipSite>(
               infos, infos->subClipInfos, getViewBetween(line, "<SubClip ObjectRef=\"", kRefEnd)));
    setRef(record->OriginalSubClip_ObjectRef,
           getOrCreateSubClip(infos->subClipInfos, getViewBetween(line, "<OriginalSubClip ObjectRef=\"", kRefEnd)));
    TagXMLInfosMap& transitions = infos->transitionTrackItemInfos;
    setRef(record->HeadTransition_ObjectRef,
           getOrCreateTransitionTrackItem(transitions, getViewBetween(line, "<HeadTransition ObjectRef=\"", kRefEnd)));
    setRef(record->TailTransition_ObjectRef,
           getOrCreateTransitionTrackItem(transitions, getViewBetween(line, "<TailTransition ObjectRef=\"", kRefEnd)));
    checkTagInt64(line, "<Start>", "</Start>", record->Start, true);
    checkTagInt64(line, "<End>", "</End>", record->End, true);
    checkTagBool(line, "<IsMuted>", "</IsMuted>", record->IsMuted);
}

void fillTransitionTrackItemTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                                const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/,
                                bool& /*removeLine*/) {
    auto record = elementRecord<TransitionTrackItemXMLInfos>(infos, infos->transitionTrackItemInfos, objectID);
    if (!record) return;
    if (isBegin) {
        record->filled = true;
        record->isAudio = kind == kAudioKind;
        return;
    }
    // No lineCounter here: an <ID> on any inner line of the element is taken.
    if (infos->fillPrProIDs) checkTagString(line, "<ID>", "</ID>", record->ID);
    checkTagString(line, "<DisplayName>", "</DisplayName>", record->DisplayName);
    checkTagString(line, "<MatchName>", "</MatchName>", record->MatchName);
    checkTagInt64(line, "<Start>", "</Start>", record->Start, true);
    checkTagInt64(line, "<End>", "</End>", record->End, true);
    checkTagBool(line, "<HasIncomingClip>", "</HasIncomingClip>", record->HasIncomingClip);
    checkTagBool(line, "<HasOutgoingClip>", "</HasOutgoingClip>", record->HasOutgoingClip);
}

void fillPersistentGroupTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                            const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& /*removeLine*/) {
    // innerLineRecord receives isBegin, so this reader has no opening-line step of its own.
    auto record = innerLineRecord<PersistentGroupXMLInfos>(infos, infos->persistentGroupsInfos, objectID, isBegin);
    if (!record) return;
    // Returning here means a "<TrackItem " on the TrackItemGroup line itself is not read. The
    // counter is never reset in this function, so every later TrackItem line of the element
    // appends.
    if (lineHas(line, "<TrackItemGroup ")) {
        lineCounter = kAfterTrackItemGroup;
        return;
    }
    // The bare "ObjectRef=\"" marker takes the first such attribute on the TrackItem line,
    // whatever its name.
    if (lineCounter == kAfterTrackItemGroup && lineHas(line, "<TrackItem "))
        appendRef(record->TrackItem_ObjectRefs,
                  rememberedRecord<ClipTrackItemXMLInfos, GroupTrackItemSite>(
                      infos, infos->clipTrackItemInfos, getViewBetween(line, "ObjectRef=\"", kRefEnd)));
}

void fillPreviewMediaSerializerTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                                   const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/,
                                   bool& /*removeLine*/) {
    // Like fillPersistentGroupTag, the lookup receives isBegin instead of a separate opening-line
    // branch.
    auto record =
        innerLineRecord<PreviewsMediaSerializerXMLInfos>(infos, infos->previewsMediaSerializerInfos, objectID, isBegin);
    if (!record) return;
    // No opening bracket: the marker also matches at the end of a longer tag name.
    setRef(record->Media_ObjectURef,
           getOrCreateMedia(infos->mediasInfos, getViewBetween(line, "Media ObjectURef=\"", kRefEnd)));
    checkTagInt64(line, "<Start>", "</Start>", record->Start, true);
    checkTagInt64(line, "<End>", "</End>", record->End, true);
}
