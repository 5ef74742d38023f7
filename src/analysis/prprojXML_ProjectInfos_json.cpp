#include "analysis/prprojXML_ProjectInfos_json.h"

#include <cmath>
#include <string>

#include "core/qvLogging.h"
#include "prproj/prprojXML_Vocabulary.h"

namespace {

// An array of identifiers in first-met order, each once.
class IdList {
public:
    void add(const qvUtf8String& id) { addIfAbsent(m_ids, id); }
    bool empty() const { return m_ids.empty(); }
    void writeTo(JsonDocument& document, JsonValue& target, const std::string& key) const {
        if (!m_ids.empty()) document.addStringArray(target, key, m_ids.items());
    }

private:
    TextList m_ids;
};

// Every record member has the shape {"PrProjXMLInfos": {...}}.
void addRecordMember(JsonDocument& document, JsonValue& parent, const std::string& key, JsonValue& infos) {
    JsonValue record(rapidjson::kObjectType);
    document.addValue(record, "PrProjXMLInfos", infos);
    document.addValue(parent, key, record);
}

void addFlag(JsonDocument& document, JsonValue& target, const char* key, bool isSet) {
    if (isSet) document.addBool(target, key, true);
}

bool isStyleWithoutBin(const ProjectItemInfos& item) { return item.isParentStyle && !item.binRelativeInfos.lock(); }

// A value that is not a number always differs from the default.
bool differs(double value, double defaultValue) { return std::isnan(value) || value != defaultValue; }

bool differs(const point& value, const point& defaultValue) {
    return differs(value.x, defaultValue.x) || differs(value.y, defaultValue.y);
}

// The volume default is stored by the project with float precision, so both sides are rounded
// to float before they are compared.
constexpr double kDefaultVolume = 0.177827939391;

void addVolumeValue(JsonDocument& document, JsonValue& target, const std::string& key,
                    const EffectValue<double>& value) {
    const bool isDefault =
        !std::isnan(value.value) && static_cast<float>(value.value) == static_cast<float>(kDefaultVolume);
    if (!isDefault) document.addDouble(target, key, value.value);
    if (value.hasKeyframes) document.addBool(target, key + "HasKeyframes", true);
}

// Among several medias of a clip that is not a merged clip: the first video media, else the last
// media that has a type, else the first one.
qvUtf8String chooseMediaPath(const ProjectItemInfos& item) {
    QV_LOG_AS(qvLogLevels::WARN, __FILE__, "addProjectItemInfosToJSON",
              "multiple mediaPath detected for non merged clip, for projectItem: " + item.objectId + " - " + item.name);
    qvUtf8String choice;
    for (const auto& ref : item.medias) {
        auto media = ref.lock();
        if (!media) continue;
        if (media->mediaType == "video") return media->mediaPath;
        if (choice.empty() || !media->mediaType.empty()) choice = media->mediaPath;
    }
    return choice;
}

void addMediaPathOfProjectItem(JsonDocument& document, JsonValue& target, const ProjectItemInfos& item) {
    if (item.isMergedClip) {
        IdList paths;
        for (const auto& ref : item.medias)
            if (auto media = ref.lock()) paths.add(media->mediaPath);
        if (paths.empty()) {
            JsonValue empty(rapidjson::kArrayType);
            document.addValue(target, "mediaPath", empty);
        } else {
            paths.writeTo(document, target, "mediaPath");
        }
        return;
    }
    if (item.medias.size() == 1) {
        auto media = item.medias[0].lock();
        if (media && !media->mediaPath.empty()) document.addString(target, "mediaPath", media->mediaPath);
    } else if (item.medias.size() >= 2) {
        document.addString(target, "mediaPath", chooseMediaPath(item));
    }
}

void addBinMembersOfProjectItem(JsonDocument& document, JsonValue& target, const ProjectItemInfos& item) {
    if (!item.ID.empty()) {
        document.addString(target, "ID", item.ID);
        return;
    }
    auto entry = item.binRelativeInfos.lock();
    auto owner = entry ? entry->ownerBin.lock() : nullptr;
    if (entry && owner) {
        document.addString(target, "binObjectId", owner->objectId);
        document.addString(target, "indexInBin", std::to_string(entry->index));
    } else if (!item.isHidden) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "addProjectItemInfosToJSON",
                  "Error in BinRelativeInfos for ProjectItem " + item.objectId);
    }
}

void addAudioChannelGroups(JsonDocument& document, JsonValue& target, const std::vector<AudioChannelGroup>& groups) {
    JsonValue array(rapidjson::kArrayType);
    for (const auto& group : groups) {
        JsonValue object(rapidjson::kObjectType);
        document.addInt(object, "type", static_cast<int>(group.type));
        std::vector<int> channels;
        channels.reserve(group.channels.size() * 2);
        for (const auto& [sourceClipIndex, channelIndex] : group.channels) {
            channels.push_back(static_cast<int>(sourceClipIndex));
            channels.push_back(static_cast<int>(channelIndex));
        }
        document.addIntArray(object, "channels", channels);
        document.pushValue(array, object);
    }
    document.addValue(target, "audioChannelGroups", array);
}

void addUsedFlags(JsonDocument& document, JsonValue& target, bool usedVideo, bool usedAudio) {
    addFlag(document, target, "isUsed", usedVideo || usedAudio);
    addFlag(document, target, "onlyVideoUsed", usedVideo && !usedAudio);
    addFlag(document, target, "onlyAudioUsed", usedAudio && !usedVideo);
}

void addProjectItemRecord(ProjectInfos& infos, JsonDocument& document, JsonValue& target,
                          const ProjectItemInfos& item) {
    document.addString(target, "name", item.name);
    addMediaPathOfProjectItem(document, target, item);
    document.addString(target, "binPath", item.binPath);
    addBinMembersOfProjectItem(document, target, item);
    addFlag(document, target, "isFileShortcut", item.isFileShortcut);
    addFlag(document, target, "isReferenceClip", item.isReferenceClip);
    auto sequence = item.sequence.lock();
    if (sequence) {
        document.addBool(target, "isSequence", true);
        document.addString(target, "sequenceID", sequence->ID);
    }
    addFlag(document, target, "isMergedClip", item.isMergedClip);
    addFlag(document, target, "isMulticamClip", item.isMulticamClip);
    if (infos.exportAudioChannelGroups && !sequence && !item.audioChannelGroups.empty())
        addAudioChannelGroups(document, target, item.audioChannelGroups);

    IdList graphicRefs;
    for (const auto& ref : item.graphicTrackItemRefs)
        if (auto trackItem = ref.lock(); trackItem && trackItem->isUsed) graphicRefs.add(trackItem->objectId);
    graphicRefs.writeTo(document, target, "graphicTrackItemRefs");

    IdList linked;
    for (const auto& ref : item.linkedProjectItems)
        if (auto other = ref.lock()) linked.add(other->objectId);
    linked.writeTo(document, target, "linkedProjectItems");

    addFlag(document, target, "isImageSequence", item.isImageSequence);
    addFlag(document, target, "isStillImage", item.isStillImage);
    addFlag(document, target, "isOfflineClip", item.isOfflineClip);
    addFlag(document, target, "isParentStyle", item.isParentStyle);
    addFlag(document, target, "isPreset", item.isPreset);
    addFlag(document, target, "isHidden", item.isHidden);
    addFlag(document, target, "hasKeyFrames", item.hasKeyFrames);
    if (!item.compoundKeyframes.empty())
        document.addStringArray(target, "compoundKeyframes", item.compoundKeyframes.items());
    addFlag(document, target, "hasMarkers", item.hasMarkers);
    if (item.isSubclip) {
        document.addBool(target, "isSubclip", true);
        document.addInt64(target, "subclipStartOffset", item.subclipStartOffset);
        document.addInt64(target, "subclipEndOffset", item.subclipEndOffset);
        document.addInt(target, "subclipHasHardBounds", item.subclipHasHardBounds);
    }
    if (item.isInterpretedFootage) {
        document.addBool(target, "isInterpretedFootage", true);
        document.addInt64(target, "footageInterpretationFrameRateTicks", item.footageInterpretationFrameRateTicks);
    }
    if (auto proxy = item.proxyMedia.lock()) document.addString(target, "proxyPath", proxy->mediaPath);
    if (!item.aepCompName.empty()) document.addString(target, "aepCompName", item.aepCompName);
    addUsedFlags(document, target, item.usedVideo, item.usedAudio);
    addEffectsToJSON(document, target, item.effects);

    IdList trackItems;
    for (const auto& ref : item.trackItemNodeIdList) {
        auto trackItem = ref.lock();
        if (trackItem && trackItem->isUsed && !trackItem->isMergedClipComponent && !trackItem->isInGraphicSequence)
            trackItems.add(trackItem->objectId);
    }
    trackItems.writeTo(document, target, "trackItemNodeIdList");
}

void addMediaRecord(JsonDocument& document, JsonValue& target, const MediaInfos& media) {
    document.addString(target, "mediaPath", media.mediaPath);
    document.addInt64(target, "durationFile", media.durationFile);
    document.addInt64(target, "durationFileTicks", media.durationFileTicks);
    if (!media.aepCompNames.empty()) document.addStringArray(target, "aepCompNames", media.aepCompNames.items());
    document.addDouble(target, "timebaseFile", media.timebaseFile);
    document.addInt64(target, "timebaseFileTicks", media.timebaseFileTicks);
    if (media.sampleRate != 0) document.addInt64(target, "sampleRate", media.sampleRate);
    document.addString(target, "mediaType", media.mediaType);
    addFlag(document, target, "isFileShortcut", media.isFileShortcut);
    addFlag(document, target, "isOtherData", media.isOtherData);
    addFlag(document, target, "isStillImage", media.isStillImage);
    addFlag(document, target, "isImageSequence", media.isImageSequence);
    addFlag(document, target, "isProxy", media.isProxy);
    addFlag(document, target, "hasOriginalAudioTrackItems", !media.originalAudioTrackItems.empty());

    IdList items;
    for (const auto& ref : media.projectItemNodeIdList)
        if (auto item = ref.lock()) items.add(item->objectId);
    items.writeTo(document, target, "projectItemNodeIdList");
    IdList proxyItems;
    for (const auto& ref : media.projectItemNodeIdListAsProxy)
        if (auto item = ref.lock()) proxyItems.add(item->objectId);
    proxyItems.writeTo(document, target, "projectItemNodeIdListAsProxy");
    IdList trackItems;
    for (const auto& ref : media.trackItemsDirectDep)
        if (auto item = ref.lock()) trackItems.add(item->objectId);
    trackItems.writeTo(document, target, "trackItemsDirectDep");

    if (!media.conformAudioPath.empty()) document.addString(target, "conformAudioPath", media.conformAudioPath);
    if (!media.audioPeakPath.empty()) document.addString(target, "audioPeakPath", media.audioPeakPath);
    // "isAlphaTypeIgnored" goes beside whichever alpha flag comes first, once.
    addFlag(document, target, "hasAlphaChannel", media.hasAlphaChannel);
    addFlag(document, target, "isAlphaTypeIgnored", media.isAlphaTypeIgnored && media.hasAlphaChannel);
    addFlag(document, target, "isPremultAlpha", media.isPremultAlpha);
    addFlag(document, target, "isAlphaTypeIgnored",
            media.isAlphaTypeIgnored && media.isPremultAlpha && !media.hasAlphaChannel);

    bool anyLayout = false;
    for (const auto& layout : media.audioLayout)
        anyLayout = anyLayout || !layout.empty();
    if (anyLayout) {
        JsonValue layouts(rapidjson::kArrayType);
        for (const auto& layout : media.audioLayout)
            document.pushInt64Array(layouts, std::vector<int64_t>(layout.begin(), layout.end()));
        document.addValue(target, "audioLayout", layouts);
    }
    addUsedFlags(document, target, media.usedVideo, media.usedAudio);
    if (media.width != 0) document.addUint(target, "width", media.width);
    if (media.height != 0) document.addUint(target, "height", media.height);
}

void addTrackObjects(ProjectInfos& infos, JsonDocument& document, const SequenceInfos& sequence,
                     const std::map<int, TrackInfos>& tracks, bool isVideo, JsonValue& tracksObject,
                     JsonValue& trackItemsObject) {
    bool anySolo = false;
    if (!isVideo)
        for (const auto& [index, track] : tracks)
            anySolo = anySolo || track.isSolo;

    for (const auto& [trackIndex, track] : tracks) {
        const qvUtf8String trackIndexText = std::to_string(trackIndex);
        JsonValue trackObject(rapidjson::kObjectType);
        if (!isVideo) document.addString(trackObject, "audioTrackType", track.audioTrackType);
        addFlag(document, trackObject, "isMuted", track.isMuted || (!isVideo && anySolo && !track.isSolo));

        JsonValue items(rapidjson::kObjectType);
        for (const auto& [itemIndex, ref] : track.trackItems) {
            auto trackItem = ref.lock();
            if (!trackItem) continue;
            const qvUtf8String itemIndexText = std::to_string(itemIndex);
            document.addString(items, itemIndexText, trackItem->objectId);
            JsonValue record(rapidjson::kObjectType);
            addTrackItemInfosToJSON(infos, document, record, trackItem, isVideo, sequence.ID, trackIndexText,
                                    itemIndexText);
            addRecordMember(document, trackItemsObject, trackItem->objectId, record);
        }
        document.addValue(trackObject, "trackItem", items);
        addTransitionsToJSON(document, sequence.ID, trackObject, trackIndex, track);
        document.addValue(tracksObject, trackIndexText, trackObject);
    }
}

}  // namespace

qvUtf8String getFieldTypeName(uint8_t fieldType) {
    switch (fieldType) {
        case 0:
            return "Progressive Scan";
        case 1:
            return "Upper Field First";
        case 2:
            return "Lower Field First";
        case 3:
            return "Unknown";
        default:
            return std::to_string(fieldType);
    }
}

qvUtf8String getObjectId(const std::shared_ptr<ProjectItemInfos>& item) { return item->objectId; }

qvUtf8String getObjectId(const std::shared_ptr<TrackItemInfos>& item) { return item->objectId; }

void addTransformValue(JsonDocument& document, JsonValue& target, const std::string& key,
                       const EffectValue<bool>& value, bool defaultValue) {
    if (value.value != defaultValue) document.addBool(target, key, value.value);
    if (value.hasKeyframes) document.addBool(target, key + "HasKeyframes", true);
}

void addTransformValue(JsonDocument& document, JsonValue& target, const std::string& key,
                       const EffectValue<double>& value, double defaultValue) {
    if (differs(value.value, defaultValue)) document.addDouble(target, key, value.value);
    if (value.hasKeyframes) document.addBool(target, key + "HasKeyframes", true);
}

void addTransformValue(JsonDocument& document, JsonValue& target, const std::string& key,
                       const EffectValue<point>& value, const point& defaultValue) {
    if (differs(value.value, defaultValue)) document.addDoubleArray(target, key, {value.value.x, value.value.y});
    if (value.hasKeyframes) document.addBool(target, key + "HasKeyframes", true);
}

void fillQvWarpTrackItemInfosJson(JsonDocument& document, JsonValue& target,
                                  const std::shared_ptr<TrackItemInfos>& trackItem) {
    const TrackItemInfos& item = *trackItem;
    const point center{0.5, 0.5};
    addTransformValue(document, target, "position", item.position, center);
    addTransformValue(document, target, "scaleHeight", item.scaleHeight, 100.0);
    addTransformValue(document, target, "scaleWidth", item.scaleWidth, 100.0);
    addTransformValue(document, target, "uniformScale", item.uniformScale, true);
    addTransformValue(document, target, "rotation", item.rotation, 0.0);
    addTransformValue(document, target, "anchorPoint", item.anchorPoint, center);
    addTransformValue(document, target, "opacity", item.opacity, 100.0);

    const int blendMode = item.blendMode.value;
    if (blendMode != 0) {
        auto name = blendModeNames.find(blendMode);
        if (name == blendModeNames.end()) {
            QV_LOG(qvLogLevels::ERR,
                   "Blend Mode value is UNKNOWN - TrackItem ID : " + item.ID + " - ObjectID " + item.objectId);
        } else if (name->second != "Normal") {
            document.addString(target, "blendMode", name->second);
        }
    }

    for (size_t i = 0; i < item.volume.size(); ++i)
        addVolumeValue(document, target, i == 0 ? std::string("volume") : "volume" + std::to_string(i), item.volume[i]);
}

void addEffectsToJSON(JsonDocument& document, JsonValue& target, const std::vector<EffectInfos>& effects) {
    std::vector<qvUtf8String> names;
    IdList projectItemDeps;
    IdList sequenceDeps;
    for (const auto& effect : effects) {
        if (!effect.matchName.empty()) {
            const auto& match = effect.matchName;
            if (match != "AE.ADBE Motion" && match != "AE.ADBE Opacity" && match != "Internal Volume Mono" &&
                match != "Internal Volume Stereo")
                names.push_back(match);
        } else if (!effect.displayName.empty()) {
            names.push_back(effect.displayName);
        } else {
            names.push_back("Unknown Effect");
        }

        for (const auto& ref : effect.projectItemDeps)
            if (auto item = ref.lock(); item && !isStyleWithoutBin(*item)) projectItemDeps.add(item->objectId);
        for (const auto& ref : effect.sequenceDeps) {
            auto sequence = ref.lock();
            if (!sequence) continue;
            for (const auto& [trackIndex, track] : sequence->videoTracks)
                for (const auto& [itemIndex, itemRef] : track.trackItems)
                    if (auto trackItem = itemRef.lock())
                        if (auto item = trackItem->projectItem_ref.lock()) projectItemDeps.add(item->objectId);
            if (sequence->projectItem.lock()) sequenceDeps.add(sequence->ID);
        }
    }
    if (!names.empty()) document.addStringArray(target, "effects", names);
    projectItemDeps.writeTo(document, target, "projectItemDeps");
    sequenceDeps.writeTo(document, target, "sequenceDeps");
}

void addTransitionsToJSON(JsonDocument& document, const qvUtf8String& sequenceId, JsonValue& target, int trackIndex,
                          const TrackInfos& track) {
    JsonValue transitions(rapidjson::kObjectType);
    auto addOne = [&](int transitionIndex, const TransitionInfos& transition) {
        JsonValue infos(rapidjson::kObjectType);
        document.addString(infos, "typeTransition", transition.typeTransition);
        document.addInt64(infos, "start", transition.start);
        document.addInt64(infos, "end", transition.end);
        auto input = transition.inputTrackItem.lock();
        auto output = transition.outputTrackItem.lock();
        if (input) document.addString(infos, "inputTrackItem", input->objectId);
        if (output) document.addString(infos, "outputTrackItem", output->objectId);
        if (!input && !output)
            QV_LOG(qvLogLevels::ERR, "Transition in seq " + sequenceId +
                                         " - Video Track : " + std::to_string(trackIndex) + " - Index " +
                                         std::to_string(transitionIndex) + " has not linked trackItems !");
        addRecordMember(document, transitions, std::to_string(transitionIndex), infos);
    };
    for (const auto& [transitionIndex, ref] : track.transitions)
        if (auto transition = ref.lock()) addOne(transitionIndex, *transition);
    document.addValue(target, "transition", transitions);
}

void addTrackItemInfosToJSON(ProjectInfos& infos, JsonDocument& document, JsonValue& target,
                             const std::shared_ptr<TrackItemInfos>& trackItem, bool isVideo,
                             const qvUtf8String& sequenceId, const qvUtf8String& trackIndex,
                             const qvUtf8String& trackItemIndex) {
    const TrackItemInfos& item = *trackItem;
    document.addString(target, "name", item.name);
    document.addBool(target, "isAudio", !isVideo);
    document.addString(target, "SequenceId", sequenceId);
    if (!item.ID.empty()) document.addString(target, "ID", item.ID);
    if (item.ID.empty() || item.isRemixClip) {
        document.addString(target, "trackIndex", trackIndex);
        document.addString(target, "trackItemIndex", trackItemIndex);
    }
    if (auto projectItem = item.projectItem_ref.lock())
        document.addString(target, "projectItem_ref", projectItem->objectId);
    document.addInt64(target, "start", item.start);
    document.addInt64(target, "end", item.end);
    document.addInt64(target, "inPoint", item.inPoint);
    document.addInt64(target, "outPoint", item.outPoint);
    addFlag(document, target, "isUsed", item.isUsed);

    const auto& parts = item.usedInTimelineParts;
    if (parts.size() >= 2 || (parts.size() == 1 && !(parts[0].first == -1 && parts[0].second == -1))) {
        JsonValue ranges(rapidjson::kArrayType);
        for (const auto& [start, end] : parts)
            document.pushInt64Array(ranges, {start, end});
        document.addValue(target, "usedInTimelineParts", ranges);
    }
    if (!item.speed.empty()) document.addString(target, "speed", item.speed);
    addFlag(document, target, "isSpeedReversed", item.isSpeedReversed);
    addFlag(document, target, "isTimeRemap", item.isTimeRemap);
    if (item.frameHoldType > 0) {
        document.addInt(target, "frameHoldType", item.frameHoldType);
        document.addInt64(target, "frameHoldStart", item.frameHoldStart);
    }
    if (item.isMulticam && item.multicamSelectedTrackIndex != -1)
        document.addInt64(target, "multicamSelectedTrackIndex", item.multicamSelectedTrackIndex);
    addFlag(document, target, "isMuted", item.isMuted);
    addFlag(document, target, "hasKeyFrames", item.hasKeyFrames);
    if (!item.compoundKeyframes.empty())
        document.addStringArray(target, "compoundKeyframes", item.compoundKeyframes.items());
    addFlag(document, target, "isMaskAiUsed", item.isMaskAiUsed);
    addFlag(document, target, "isRemixClip", item.isRemixClip);
    addFlag(document, target, "isAdjustmentLayer", item.isAdjustmentLayer);
    if (!item.audioGain.empty()) document.addString(target, "audioGain", item.audioGain);
    addEffectsToJSON(document, target, item.effects);

    IdList linked;
    for (const auto& ref : item.filteredLinkedTrackItems)
        if (auto other = ref.lock()) linked.add(other->objectId);
    linked.writeTo(document, target, "filteredLinkedTrackItems");

    if (auto media = item.mediaOtherDep.lock()) document.addString(target, "mediaOtherDep", media->mediaPath);
    if (infos.qvWarpAllInfos) fillQvWarpTrackItemInfosJson(document, target, trackItem);
}

void addSequenceInfosToJSON(ProjectInfos& infos, JsonDocument& document, const qvUtf8String& sequenceId,
                            const std::shared_ptr<SequenceInfos>& sequencePtr, JsonValue& sequencesObject,
                            JsonValue& trackItemsObject) {
    const SequenceInfos& sequence = *sequencePtr;
    JsonValue record(rapidjson::kObjectType);
    document.addString(record, "sequenceName", sequence.sequenceName);
    document.addInt64(record, "sequenceFrameRateTicks", sequence.sequenceFrameRateTicks);
    document.addInt64(record, "sequenceSampleRateTicks", sequence.sequenceSampleRateTicks);
    if (auto item = sequence.projectItem.lock()) document.addString(record, "projectItemID", item->objectId);
    addFlag(document, record, "isMergedClip", sequence.isMergedClip);
    addFlag(document, record, "isMulticamClip", sequence.isMulticamClip);
    addFlag(document, record, "isAEgraphicRef", sequence.isAEgraphicRef);
    addFlag(document, record, "isRemixSequence", sequence.isRemixSequence);
    addFlag(document, record, "isExtendedClip", sequence.isExtendedClip);
    if (infos.qvWarpAllInfos) {
        if (sequence.fieldType != 0) document.addString(record, "fieldType", getFieldTypeName(sequence.fieldType));
        if (sequence.pixelAspectRatio[0] != 0)
            document.addIntArray(record, "pixelAspectRatio",
                                 {sequence.pixelAspectRatio[0], sequence.pixelAspectRatio[1]});
        document.addInt(record, "width", sequence.width);
        document.addInt(record, "height", sequence.height);
        if (sequence.colorSpace != "BT.709 RGB Full") document.addString(record, "colorSpace", sequence.colorSpace);
    }
    if (!sequence.previewPaths.empty()) {
        IdList paths;
        for (const auto& [index, path] : sequence.previewPaths)
            paths.add(path);
        paths.writeTo(document, record, "previewPaths");
    }

    JsonValue member(rapidjson::kObjectType);
    document.addValue(member, "PrProjXMLInfos", record);
    JsonValue video(rapidjson::kObjectType);
    addTrackObjects(infos, document, sequence, sequence.videoTracks, true, video, trackItemsObject);
    document.addValue(member, "video", video);
    JsonValue audio(rapidjson::kObjectType);
    addTrackObjects(infos, document, sequence, sequence.audioTracks, false, audio, trackItemsObject);
    document.addValue(member, "audio", audio);
    document.addValue(sequencesObject, sequenceId, member);
}

void addMediaInfosToJSON(ProjectInfos& infos, JsonDocument& document) {
    JsonValue medias(rapidjson::kObjectType);
    for (const auto& [key, media] : infos.filePathToMediaInfos) {
        if (key.empty()) continue;
        if (media->projectItemNodeIdList.empty() && (media->isProxy || media->isPreview)) continue;
        JsonValue record(rapidjson::kObjectType);
        addMediaRecord(document, record, *media);
        addRecordMember(document, medias, key, record);
    }
    document.addValue(document.root(), "MediaInfos", medias);
}

void addSequencesToJSON(ProjectInfos& infos, JsonDocument& document) {
    JsonValue trackItems(rapidjson::kObjectType);
    JsonValue sequences(rapidjson::kObjectType);
    for (const auto& [key, sequence] : infos.idToSequenceInfos)
        if (sequence->isUsed && !sequence->isMergedClip && !sequence->isAEgraphicRef)
            addSequenceInfosToJSON(infos, document, key, sequence, sequences, trackItems);
    document.addValue(document.root(), "TrackItemInfos", trackItems);
    document.addValue(document.root(), "Sequences", sequences);
}

void addProjectItemInfosToJSON(ProjectInfos& infos, JsonDocument& document) {
    JsonValue items(rapidjson::kObjectType);
    for (const auto& [key, item] : infos.idToProjectItemInfos) {
        if (isStyleWithoutBin(*item)) continue;
        JsonValue record(rapidjson::kObjectType);
        addProjectItemRecord(infos, document, record, *item);
        addRecordMember(document, items, key, record);
    }
    document.addValue(document.root(), "ProjectItemInfos", items);
}
