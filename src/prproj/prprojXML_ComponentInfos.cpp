/*
 * Reads component chains, the components they list and the components' parameters into the project
 * infos. A chain collects component references resolved through rememberedRecord, and an audio
 * chain also collects a channel type. A filter component reads its names and flags, a parent
 * style, media dependencies, parameters and sub-components, plus a nested chain when compound. A
 * parameter reads its scalar tags. Only fillFilterComponentTag keeps state across lines, in
 * lineCounter, to know which block of its element a line is in.
 */
#include "prproj/prprojXML_ComponentInfos.h"

#include "core/qvLogging.h"
#include "prproj/prprojXML_FamilyTools.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// A reading site that remembers the record it found last (rememberedRecord).
struct FilterComponentParamSite;
struct ChainComponentSite;

// Block states of a component element, kept in the reader's line counter.
enum ComponentBlock : int { kOutsideBlock = 0, kMediaDependencyBlock = 1, kParamsBlock = 2, kSubComponentsBlock = 3 };

// These match the kind column of kComponentRows: 1 is the AudioComponentChain row and 2 the
// CompoundComponent row. PointComponentParam also carries 2, but its reader ignores kind.
constexpr int kAudioChainKind = 1;
constexpr int kCompoundComponentKind = 2;

// Every marker a component reader looks for on an inner line (see TagLine::MarkerSet).
constexpr TagLine::MarkerSet kComponentChainMarkers{"<ChannelType>", "<Component Index="};

[[gnu::noinline]] void fillComponentChainTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind,
                                             const TagLine& line, const qvUtf8String& objectID, bool isBegin,
                                             int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = innerLineRecord<ComponentChainXMLInfos>(infos, infos->componentChainInfos, objectID, isBegin);
    if (!record) return;
    // ChannelType is read into a 64-bit value and stored, narrowed to 32 bits, only when the tag
    // is found, so other lines leave the record's value as it was; video chains never read it.
    if (kind == kAudioChainKind) {
        int64_t channelType = 0;
        if (checkTagInt64(line, "<ChannelType>", "</ChannelType>", channelType, true))
            record->ChannelType = static_cast<int32_t>(channelType);
    }
    if (lineHas(line, "<Component Index=")) {
        const std::string_view componentID = getViewBetween(line, "ObjectRef=\"", kRefEnd);
        if (!componentID.empty())
            appendRef(record->Component_ObjectRefs, rememberedRecord<FilterComponentXMLInfos, ChainComponentSite>(
                                                        infos, infos->filterComponentInfos, componentID));
        else
            QV_LOG(qvLogLevels::ERR,
                   "Impossible to get Value from Component Tag in VideoComponentChain : " + record->ObjectID);
        // isAudio is set from the row on each component line, so a chain with no component line
        // keeps the record's default.
        record->isAudio = kind == kAudioChainKind;
    }
}

// Those of a filter component outside its parameter and sub-component blocks, whose lines are
// read for any reference.
constexpr TagLine::MarkerSet kFilterComponentMarkers{"<DisplayName>",
                                                     "<MatchName>",
                                                     "<Bypass>",
                                                     "<FilterMatchName>",
                                                     "<VideoFilterType>",
                                                     "<ParentStyle ObjectURef=\"",
                                                     "<MediaDependencyMap ",
                                                     "<Second ObjectRef=\"",
                                                     "</MediaDependencyMap>",
                                                     "<ChildClip ObjectRef=\"",
                                                     "<Params ",
                                                     "<Components ObjectRef=\"",
                                                     "<SubComponents "};

constexpr TagLine::MarkerSet kComponentParamMarkers{"<Name>",          "<Keyframes>",          "<ParameterControlType>",
                                                    "<StartKeyframe>", "<StartKeyframeValue ", "<IsTimeVarying>",
                                                    "<ParameterID>"};

// Keeps its block state (media dependencies, parameters, sub-components) in lineCounter. A
// compound component is marked on every inner line, so all of them are read.
void fillFilterComponentTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                            const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& /*removeLine*/) {
    // Lines are skipped before any record lookup unless they open the element, belong to a
    // compound component, fall inside a Params or SubComponents block, or may hold one of
    // kFilterComponentMarkers. The media dependency block needs no exemption, because the lines
    // read there hold <Second ObjectRef=" or </MediaDependencyMap>, both of which are in the set.
    if (!isBegin && kind != kCompoundComponentKind && lineCounter != kParamsBlock &&
        lineCounter != kSubComponentsBlock && !line.mayHoldAny(kFilterComponentMarkers))
        return;
    auto record = innerLineRecord<FilterComponentXMLInfos>(infos, infos->filterComponentInfos, objectID, isBegin);
    if (!record) return;
    checkTagString(line, "<DisplayName>", "</DisplayName>", record->DisplayName);
    checkTagString(line, "<MatchName>", "</MatchName>", record->MatchName);
    checkTagBool(line, "<Bypass>", "</Bypass>", record->Bypass);
    checkTagString(line, "<FilterMatchName>", "</FilterMatchName>", record->FilterMatchName);
    checkTagString(line, "<VideoFilterType>", "</VideoFilterType>", record->VideoFilterType);
    setRef(record->ParentStyle_ObjectURef,
           getOrCreateClipProjectItem(infos->clipProjectItemsInfos,
                                      getViewBetween(line, "<ParentStyle ObjectURef=\"", kRefEnd)));

    // The opening test comes before the block test and the closing test after the append, so the
    // opening and closing lines are both read as part of the block; a map opened and closed on one
    // line leaves the state outside.
    if (lineHas(line, "<MediaDependencyMap ")) lineCounter = kMediaDependencyBlock;
    if (lineCounter == kMediaDependencyBlock) {
        appendRef(record->mediaDependencies,
                  getOrCreateSubClip(infos->subClipInfos, getViewBetween(line, "<Second ObjectRef=\"", kRefEnd)));
        if (lineHas(line, "</MediaDependencyMap>")) lineCounter = kOutsideBlock;
    }
    // A ChildClip reference outside any block also counts as a media dependency, in the same list
    // as the map's entries.
    appendRef(record->mediaDependencies,
              getOrCreateSubClip(infos->subClipInfos, getViewBetween(line, "<ChildClip ObjectRef=\"", kRefEnd)));

    if (lineHas(line, "<Params ")) lineCounter = kParamsBlock;
    // Inside Params, any ObjectRef on a line is taken as a parameter: a line holding ObjectRef="7"
    // appends parameter 7.
    if (lineCounter == kParamsBlock) {
        appendRef(record->Param_ObjectRefs,
                  rememberedRecord<ComponentParamXMLInfos, FilterComponentParamSite>(
                      infos, infos->componentParamInfos, getViewBetween(line, "ObjectRef=\"", kRefEnd)));
        if (lineHas(line, "</Params>")) lineCounter = kOutsideBlock;
    }

    // isCompound is set on every line of a compound component, and its nested chain comes from the
    // Components reference.
    if (kind == kCompoundComponentKind) {
        record->isCompound = true;
        setRef(record->Components_ObjectRef,
               getOrCreateComponentChain(infos->componentChainInfos,
                                         getViewBetween(line, "<Components ObjectRef=\"", kRefEnd)));
    }

    if (lineHas(line, "<SubComponents ")) lineCounter = kSubComponentsBlock;
    // Sub-components are gathered the same way as parameters, but through
    // getOrCreateFilterComponent rather than a remembered site.
    if (lineCounter == kSubComponentsBlock) {
        appendRef(
            record->SubComponent_ObjectRefs,
            getOrCreateFilterComponent(infos->filterComponentInfos, getViewBetween(line, "ObjectRef=\"", kRefEnd)));
        if (lineHas(line, "</SubComponents>")) lineCounter = kOutsideBlock;
    }
}

[[gnu::noinline]] void fillComponentParamTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/,
                                             const TagLine& line, const qvUtf8String& objectID, bool isBegin,
                                             int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = innerLineRecord<ComponentParamXMLInfos>(infos, infos->componentParamInfos, objectID, isBegin);
    if (!record) return;
    checkTagString(line, "<Name>", "</Name>", record->Name);
    checkTagString(line, "<Keyframes>", "</Keyframes>", record->Keyframes);
    checkTagString(line, "<ParameterControlType>", "</ParameterControlType>", record->ParameterControlType);
    checkTagString(line, "<StartKeyframe>", "</StartKeyframe>", record->StartKeyframe);
    // The value is marked present only when the line is not self-closing: a line with
    // <StartKeyframeValue and a /> anywhere on it leaves hasStartKeyframeValue unset.
    if (lineHas(line, "<StartKeyframeValue ") && !lineHas(line, "/>")) record->hasStartKeyframeValue = true;
    checkTagBool(line, "<IsTimeVarying>", "</IsTimeVarying>", record->IsTimeVarying);
    checkTagString(line, "<ParameterID>", "</ParameterID>", record->ParameterID);
}

// The filter component rows carry no marker set; their reader filters lines itself with
// kFilterComponentMarkers and its block state. Of the kind column, the chain reader uses 0 and 1
// and the filter reader tests for 2, while the parameter reader ignores its 0 to 3.
const FamilyTagRow kComponentRows[] = {
    {"<VideoComponentChain ", "</VideoComponentChain>", kObjectIDPrefix, 0, fillComponentChainTag,
     &kComponentChainMarkers},
    {"<AudioComponentChain ", "</AudioComponentChain>", kObjectIDPrefix, 1, fillComponentChainTag,
     &kComponentChainMarkers},
    {"<VideoFilterComponent ", "</VideoFilterComponent>", kObjectIDPrefix, 0, fillFilterComponentTag},
    {"<AudioFilterComponent ", "</AudioFilterComponent>", kObjectIDPrefix, 1, fillFilterComponentTag},
    {"<AudioFader ", "</AudioFader>", kObjectIDPrefix, 1, fillFilterComponentTag},
    {"<AudioMeter ", "</AudioMeter>", kObjectIDPrefix, 1, fillFilterComponentTag},
    {"<VideoComponentParam ", "</VideoComponentParam>", kObjectIDPrefix, 0, fillComponentParamTag,
     &kComponentParamMarkers},
    {"<AudioComponentParam ", "</AudioComponentParam>", kObjectIDPrefix, 1, fillComponentParamTag,
     &kComponentParamMarkers},
    {"<PointComponentParam ", "</PointComponentParam>", kObjectIDPrefix, 2, fillComponentParamTag,
     &kComponentParamMarkers},
    {"<ArbVideoComponentParam ", "</ArbVideoComponentParam>", kObjectIDPrefix, 3, fillComponentParamTag,
     &kComponentParamMarkers},
    {"<VideoClipComponent ", "</VideoClipComponent>", kObjectIDPrefix, 0, fillFilterComponentTag},
    {"<CompoundComponent ", "</CompoundComponent>", kObjectIDPrefix, 2, fillFilterComponentTag},
};

}  // namespace

TagProcessed getComponentTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index) {
    return makeFamilyTagProcessed(infos, index, kComponentRows, std::size(kComponentRows));
}

void addAllComponentTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors) {
    addAllFamilyTagProcessed(infos, kComponentRows, std::size(kComponentRows), processors);
}
