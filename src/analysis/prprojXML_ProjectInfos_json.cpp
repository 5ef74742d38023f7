#include "analysis/prprojXML_ProjectInfos_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "analysis/prprojXML_ProjectInfos_jsonMembers.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Vocabulary.h"

namespace {

using resultMembers::addFlag;
using resultMembers::endRecordMember;
using resultMembers::IdList;
using resultMembers::startRecordMember;
using resultMembers::writeStringArray;

// The identifiers of the records still alive among refs, each once, under key (nothing when none).
template <typename Refs>
void writeLiveIds(JsonStreamWriter& out, JsonName key, const Refs& refs) {
    IdList ids;
    for (const auto& ref : refs)
        if (auto record = ref.lock()) ids.add(record->objectId);
    ids.writeTo(out, key);
}

void addString(JsonStreamWriter& out, JsonName key, std::string_view value) { out.memberString(key, value); }

void addInteger(JsonStreamWriter& out, JsonName key, int64_t value) { out.memberInteger(key, value); }

bool isStyleWithoutBin(const ProjectItemInfos& item) { return item.isParentStyle && !item.binRelativeInfos.lock(); }

// A value that is not a number always differs from the default.
bool differs(double value, double defaultValue) { return std::isnan(value) || value != defaultValue; }

bool differs(const point& value, const point& defaultValue) {
    return differs(value.x, defaultValue.x) || differs(value.y, defaultValue.y);
}

// key + "HasKeyframes" when the parameter has keyframes.
void addHasKeyframes(JsonStreamWriter& out, const char* key, bool hasKeyframes) {
    if (!hasKeyframes) return;
    out.key(std::string(key) + "HasKeyframes");
    out.boolean(true);
}

// The volume default is stored by the project with float precision, so both sides are rounded
// to float before they are compared.
constexpr double kDefaultVolume = 0.177827939391;

void addVolumeValue(JsonStreamWriter& out, const char* key, const EffectValue<double>& value) {
    const bool isDefault =
        !std::isnan(value.value) && static_cast<float>(value.value) == static_cast<float>(kDefaultVolume);
    if (!isDefault) {
        out.key(key);
        out.number(value.value);
    }
    addHasKeyframes(out, key, value.hasKeyframes);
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

void addMediaPathOfProjectItem(JsonStreamWriter& out, const ProjectItemInfos& item) {
    if (item.isMergedClip) {
        IdList paths;
        for (const auto& ref : item.medias)
            if (auto media = ref.lock()) paths.add(media->mediaPath);
        if (paths.empty()) {
            out.memberArray("mediaPath");
            out.endArray();
        } else {
            paths.writeTo(out, "mediaPath");
        }
        return;
    }
    if (item.medias.size() == 1) {
        auto media = item.medias[0].lock();
        if (media && !media->mediaPath.empty()) addString(out, "mediaPath", media->mediaPath);
    } else if (item.medias.size() >= 2) {
        addString(out, "mediaPath", chooseMediaPath(item));
    }
}

void addBinMembersOfProjectItem(JsonStreamWriter& out, const ProjectItemInfos& item) {
    if (!item.ID.empty()) {
        addString(out, "ID", item.ID);
        return;
    }
    auto entry = item.binRelativeInfos.lock();
    auto owner = entry ? entry->ownerBin.lock() : nullptr;
    if (entry && owner) {
        addString(out, "binObjectId", owner->objectId);
        addString(out, "indexInBin", std::to_string(entry->index));
    } else if (!item.isHidden) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "addProjectItemInfosToJSON",
                  "Error in BinRelativeInfos for ProjectItem " + item.objectId);
    }
}

void addAudioChannelGroups(JsonStreamWriter& out, const std::vector<AudioChannelGroup>& groups) {
    out.memberArray("audioChannelGroups");
    for (const auto& group : groups) {
        out.startObject();
        addInteger(out, "type", static_cast<int>(group.type));
        out.memberArray("channels");
        for (const auto& [sourceClipIndex, channelIndex] : group.channels) {
            out.integer(static_cast<int>(sourceClipIndex));
            out.integer(static_cast<int>(channelIndex));
        }
        out.endArray();
        out.endObject();
    }
    out.endArray();
}

void addUsedFlags(JsonStreamWriter& out, bool usedVideo, bool usedAudio) {
    addFlag(out, "isUsed", usedVideo || usedAudio);
    addFlag(out, "onlyVideoUsed", usedVideo && !usedAudio);
    addFlag(out, "onlyAudioUsed", usedAudio && !usedVideo);
}

void addProjectItemRecord(ProjectInfos& infos, JsonStreamWriter& out, const ProjectItemInfos& item) {
    addString(out, "name", item.name);
    addMediaPathOfProjectItem(out, item);
    addString(out, "binPath", item.binPath);
    addBinMembersOfProjectItem(out, item);
    addFlag(out, "isFileShortcut", item.isFileShortcut);
    addFlag(out, "isReferenceClip", item.isReferenceClip);
    auto sequence = item.sequence.lock();
    if (sequence) {
        addFlag(out, "isSequence", true);
        addString(out, "sequenceID", sequence->ID);
    }
    addFlag(out, "isMergedClip", item.isMergedClip);
    addFlag(out, "isMulticamClip", item.isMulticamClip);
    if (infos.exportAudioChannelGroups && !sequence && !item.audioChannelGroups.empty())
        addAudioChannelGroups(out, item.audioChannelGroups);

    IdList graphicRefs;
    for (const auto& ref : item.graphicTrackItemRefs)
        if (auto trackItem = ref.lock(); trackItem && trackItem->isUsed) graphicRefs.add(trackItem->objectId);
    graphicRefs.writeTo(out, "graphicTrackItemRefs");

    writeLiveIds(out, "linkedProjectItems", item.linkedProjectItems);

    addFlag(out, "isImageSequence", item.isImageSequence);
    addFlag(out, "isStillImage", item.isStillImage);
    addFlag(out, "isOfflineClip", item.isOfflineClip);
    addFlag(out, "isParentStyle", item.isParentStyle);
    addFlag(out, "isPreset", item.isPreset);
    addFlag(out, "isHidden", item.isHidden);
    addFlag(out, "hasKeyFrames", item.hasKeyFrames);
    if (!item.compoundKeyframes.empty()) writeStringArray(out, "compoundKeyframes", item.compoundKeyframes.items());
    addFlag(out, "hasMarkers", item.hasMarkers);
    if (item.isSubclip) {
        addFlag(out, "isSubclip", true);
        addInteger(out, "subclipStartOffset", item.subclipStartOffset);
        addInteger(out, "subclipEndOffset", item.subclipEndOffset);
        addInteger(out, "subclipHasHardBounds", static_cast<int>(item.subclipHasHardBounds));
    }
    if (item.isInterpretedFootage) {
        addFlag(out, "isInterpretedFootage", true);
        addInteger(out, "footageInterpretationFrameRateTicks", item.footageInterpretationFrameRateTicks);
    }
    if (auto proxy = item.proxyMedia.lock()) addString(out, "proxyPath", proxy->mediaPath);
    if (!item.aepCompName.empty()) addString(out, "aepCompName", item.aepCompName);
    addUsedFlags(out, item.usedVideo, item.usedAudio);
    addEffectsToJSON(out, item.effects);

    IdList trackItems;
    for (const auto& ref : item.trackItemNodeIdList) {
        auto trackItem = ref.lock();
        if (trackItem && trackItem->isUsed && !trackItem->isMergedClipComponent && !trackItem->isInGraphicSequence)
            trackItems.add(trackItem->objectId);
    }
    trackItems.writeTo(out, "trackItemNodeIdList");
}

void addMediaRecord(JsonStreamWriter& out, const MediaInfos& media) {
    addString(out, "mediaPath", media.mediaPath);
    addInteger(out, "durationFile", media.durationFile);
    addInteger(out, "durationFileTicks", media.durationFileTicks);
    if (!media.aepCompNames.empty()) writeStringArray(out, "aepCompNames", media.aepCompNames.items());
    out.key("timebaseFile");
    out.number(media.timebaseFile);
    addInteger(out, "timebaseFileTicks", media.timebaseFileTicks);
    if (media.sampleRate != 0) addInteger(out, "sampleRate", media.sampleRate);
    addString(out, "mediaType", media.mediaType);
    addFlag(out, "isFileShortcut", media.isFileShortcut);
    addFlag(out, "isOtherData", media.isOtherData);
    addFlag(out, "isStillImage", media.isStillImage);
    addFlag(out, "isImageSequence", media.isImageSequence);
    addFlag(out, "isProxy", media.isProxy);
    addFlag(out, "hasOriginalAudioTrackItems", !media.originalAudioTrackItems.empty());

    writeLiveIds(out, "projectItemNodeIdList", media.projectItemNodeIdList);
    writeLiveIds(out, "projectItemNodeIdListAsProxy", media.projectItemNodeIdListAsProxy);
    writeLiveIds(out, "trackItemsDirectDep", media.trackItemsDirectDep);

    if (!media.conformAudioPath.empty()) addString(out, "conformAudioPath", media.conformAudioPath);
    if (!media.audioPeakPath.empty()) addString(out, "audioPeakPath", media.audioPeakPath);
    // "isAlphaTypeIgnored" goes beside whichever alpha flag comes first, once.
    addFlag(out, "hasAlphaChannel", media.hasAlphaChannel);
    addFlag(out, "isAlphaTypeIgnored", media.isAlphaTypeIgnored && media.hasAlphaChannel);
    addFlag(out, "isPremultAlpha", media.isPremultAlpha);
    addFlag(out, "isAlphaTypeIgnored", media.isAlphaTypeIgnored && media.isPremultAlpha && !media.hasAlphaChannel);

    bool anyLayout = false;
    for (const auto& layout : media.audioLayout)
        anyLayout = anyLayout || !layout.empty();
    if (anyLayout) {
        out.memberArray("audioLayout");
        for (const auto& layout : media.audioLayout) {
            out.startArray();
            for (uint16_t channel : layout)
                out.integer(channel);
            out.endArray();
        }
        out.endArray();
    }
    addUsedFlags(out, media.usedVideo, media.usedAudio);
    if (media.width != 0) out.memberInteger("width", media.width);
    if (media.height != 0) out.memberInteger("height", media.height);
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

namespace {

// A transform value's member name, and the name of the flag that its parameter has keyframes:
// the value's name + "HasKeyframes".
struct TransformNames {
    JsonName value;
    JsonName hasKeyframes;
};

// One transform value when it differs from its default (a NaN always differs), and its
// keyframes flag when the parameter has keyframes.
void addTransformValue(JsonStreamWriter& out, const TransformNames& names, const EffectValue<bool>& value,
                       bool defaultValue) {
    if (value.value != defaultValue) out.memberBoolean(names.value, value.value);
    addFlag(out, names.hasKeyframes, value.hasKeyframes);
}

void addTransformValue(JsonStreamWriter& out, const TransformNames& names, const EffectValue<double>& value,
                       double defaultValue) {
    if (differs(value.value, defaultValue)) {
        out.key(names.value);
        out.number(value.value);
    }
    addFlag(out, names.hasKeyframes, value.hasKeyframes);
}

void addTransformValue(JsonStreamWriter& out, const TransformNames& names, const EffectValue<point>& value,
                       const point& defaultValue) {
    if (differs(value.value, defaultValue)) {
        out.memberArray(names.value);
        out.number(value.value.x);
        out.number(value.value.y);
        out.endArray();
    }
    addFlag(out, names.hasKeyframes, value.hasKeyframes);
}

}  // namespace

void fillQvWarpTrackItemInfosJson(JsonStreamWriter& out, const std::shared_ptr<TrackItemInfos>& trackItem) {
    const TrackItemInfos& item = *trackItem;
    const point center{0.5, 0.5};
    addTransformValue(out, {"position", "positionHasKeyframes"}, item.position, center);
    addTransformValue(out, {"scaleHeight", "scaleHeightHasKeyframes"}, item.scaleHeight, 100.0);
    addTransformValue(out, {"scaleWidth", "scaleWidthHasKeyframes"}, item.scaleWidth, 100.0);
    addTransformValue(out, {"uniformScale", "uniformScaleHasKeyframes"}, item.uniformScale, true);
    addTransformValue(out, {"rotation", "rotationHasKeyframes"}, item.rotation, 0.0);
    addTransformValue(out, {"anchorPoint", "anchorPointHasKeyframes"}, item.anchorPoint, center);
    addTransformValue(out, {"opacity", "opacityHasKeyframes"}, item.opacity, 100.0);

    const int blendMode = item.blendMode.value;
    if (blendMode != 0) {
        auto name = blendModeNames.find(blendMode);
        if (name == blendModeNames.end()) {
            QV_LOG(qvLogLevels::ERR, "Blend Mode value is UNKNOWN - TrackItem ID : " + qvUtf8String(item.ID) +
                                         " - ObjectID " + item.objectId);
        } else if (name->second != "Normal") {
            addString(out, "blendMode", name->second);
        }
    }

    for (size_t i = 0; i < item.volume.size(); ++i)
        addVolumeValue(out, i == 0 ? "volume" : ("volume" + std::to_string(i)).c_str(), item.volume[i]);
}

void addEffectsToJSON(JsonStreamWriter& out, const std::vector<EffectInfos>& effects) {
    // The names are the records' own texts, written before the records change.
    std::vector<const char*> names;
    IdList projectItemDeps;
    IdList sequenceDeps;
    for (const auto& effect : effects) {
        if (!effect.matchName.empty()) {
            const auto& match = effect.matchName;
            if (match != "AE.ADBE Motion" && match != "AE.ADBE Opacity" && match != "Internal Volume Mono" &&
                match != "Internal Volume Stereo")
                names.push_back(match.c_str());
        } else if (!effect.displayName.empty()) {
            names.push_back(effect.displayName.c_str());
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
    if (!names.empty()) writeStringArray(out, "effects", names);
    projectItemDeps.writeTo(out, "projectItemDeps");
    sequenceDeps.writeTo(out, "sequenceDeps");
}

namespace {

// The "transition" member of one track.
void addTransitionsToJSON(JsonStreamWriter& out, const qvUtf8String& sequenceId, int trackIndex,
                          const TrackInfos& track) {
    out.memberObject("transition");
    auto addOne = [&](int transitionIndex, const TransitionInfos& transition) {
        startRecordMember(out, std::to_string(transitionIndex));
        addString(out, "typeTransition", transition.typeTransition);
        addInteger(out, "start", transition.start);
        addInteger(out, "end", transition.end);
        auto input = transition.inputTrackItem.lock();
        auto output = transition.outputTrackItem.lock();
        if (input) addString(out, "inputTrackItem", input->objectId);
        if (output) addString(out, "outputTrackItem", output->objectId);
        if (!input && !output)
            QV_LOG(qvLogLevels::ERR, "Transition in seq " + sequenceId +
                                         " - Video Track : " + std::to_string(trackIndex) + " - Index " +
                                         std::to_string(transitionIndex) + " has not linked trackItems !");
        endRecordMember(out);
    };
    for (const auto& [transitionIndex, ref] : track.transitions)
        if (auto transition = ref.lock()) addOne(transitionIndex, *transition);
    out.endObject();
}

// The members of one track item record into the open object of out.
void addTrackItemInfosToJSON(ProjectInfos& infos, JsonStreamWriter& out,
                             const std::shared_ptr<TrackItemInfos>& trackItem, bool isVideo,
                             const qvUtf8String& sequenceId, const qvUtf8String& trackIndex,
                             const qvUtf8String& trackItemIndex) {
    const TrackItemInfos& item = *trackItem;
    addString(out, "name", item.name);
    out.memberBoolean("isAudio", !isVideo);
    addString(out, "SequenceId", sequenceId);
    if (!item.ID.empty()) addString(out, "ID", item.ID);
    if (item.ID.empty() || item.isRemixClip) {
        addString(out, "trackIndex", trackIndex);
        addString(out, "trackItemIndex", trackItemIndex);
    }
    if (auto projectItem = item.projectItem_ref.lock()) addString(out, "projectItem_ref", projectItem->objectId);
    addInteger(out, "start", item.start);
    addInteger(out, "end", item.end);
    addInteger(out, "inPoint", item.inPoint);
    addInteger(out, "outPoint", item.outPoint);
    addFlag(out, "isUsed", item.isUsed);

    const auto& parts = item.usedInTimelineParts;
    if (parts.size() >= 2 || (parts.size() == 1 && !(parts[0].first == -1 && parts[0].second == -1))) {
        out.memberArray("usedInTimelineParts");
        for (const auto& [start, end] : parts) {
            out.startArray();
            out.integer(start);
            out.integer(end);
            out.endArray();
        }
        out.endArray();
    }
    if (!item.speed.empty()) addString(out, "speed", item.speed);
    addFlag(out, "isSpeedReversed", item.isSpeedReversed);
    addFlag(out, "isTimeRemap", item.isTimeRemap);
    if (item.frameHoldType > 0) {
        addInteger(out, "frameHoldType", item.frameHoldType);
        addInteger(out, "frameHoldStart", item.frameHoldStart);
    }
    if (item.isMulticam && item.multicamSelectedTrackIndex != -1)
        addInteger(out, "multicamSelectedTrackIndex", item.multicamSelectedTrackIndex);
    addFlag(out, "isMuted", item.isMuted);
    addFlag(out, "hasKeyFrames", item.hasKeyFrames);
    if (!item.compoundKeyframes.empty()) writeStringArray(out, "compoundKeyframes", item.compoundKeyframes.items());
    addFlag(out, "isMaskAiUsed", item.isMaskAiUsed);
    addFlag(out, "isRemixClip", item.isRemixClip);
    addFlag(out, "isAdjustmentLayer", item.isAdjustmentLayer);
    if (!item.audioGain.empty()) addString(out, "audioGain", item.audioGain);
    addEffectsToJSON(out, item.effects);

    writeLiveIds(out, "filteredLinkedTrackItems", item.filteredLinkedTrackItems);

    if (auto media = item.mediaOtherDep.lock()) addString(out, "mediaOtherDep", media->mediaPath);
    if (infos.qvWarpAllInfos) fillQvWarpTrackItemInfosJson(out, trackItem);
}

// The members of a "video" or "audio" object into tracksOut, and the records of their track items
// into trackItemsOut.
void addTrackObjects(ProjectInfos& infos, const SequenceInfos& sequence, const std::map<int, TrackInfos>& tracks,
                     bool isVideo, JsonStreamWriter& tracksOut, JsonStreamWriter& trackItemsOut) {
    bool anySolo = false;
    if (!isVideo)
        for (const auto& [index, track] : tracks)
            anySolo = anySolo || track.isSolo;

    for (const auto& [trackIndex, track] : tracks) {
        const qvUtf8String trackIndexText = std::to_string(trackIndex);
        tracksOut.objectMember(trackIndexText);
        if (!isVideo) addString(tracksOut, "audioTrackType", track.audioTrackType);
        addFlag(tracksOut, "isMuted", track.isMuted || (!isVideo && anySolo && !track.isSolo));

        tracksOut.memberObject("trackItem");
        for (const auto& [itemIndex, ref] : track.trackItems) {
            auto trackItem = ref.lock();
            if (!trackItem) continue;
            const qvUtf8String itemIndexText = std::to_string(itemIndex);
            tracksOut.textMember(itemIndexText, trackItem->objectId);
            startRecordMember(trackItemsOut, trackItem->objectId);
            addTrackItemInfosToJSON(infos, trackItemsOut, trackItem, isVideo, sequence.ID, trackIndexText,
                                    itemIndexText);
            endRecordMember(trackItemsOut);
        }
        tracksOut.endObject();
        addTransitionsToJSON(tracksOut, sequence.ID, trackIndex, track);
        tracksOut.endObject();
    }
}

// One sequence member (with its "video" and "audio" objects) into sequencesOut, and the records
// of its track items into trackItemsOut; both are inside their open objects.
void addSequenceInfosToJSON(ProjectInfos& infos, const qvUtf8String& sequenceId,
                            const std::shared_ptr<SequenceInfos>& sequencePtr, JsonStreamWriter& sequencesOut,
                            JsonStreamWriter& trackItemsOut) {
    const SequenceInfos& sequence = *sequencePtr;
    JsonStreamWriter& out = sequencesOut;
    out.objectMember(sequenceId);
    out.memberObject("PrProjXMLInfos");
    addString(out, "sequenceName", sequence.sequenceName);
    addInteger(out, "sequenceFrameRateTicks", sequence.sequenceFrameRateTicks);
    addInteger(out, "sequenceSampleRateTicks", sequence.sequenceSampleRateTicks);
    if (auto item = sequence.projectItem.lock()) addString(out, "projectItemID", item->objectId);
    addFlag(out, "isMergedClip", sequence.isMergedClip);
    addFlag(out, "isMulticamClip", sequence.isMulticamClip);
    addFlag(out, "isAEgraphicRef", sequence.isAEgraphicRef);
    addFlag(out, "isRemixSequence", sequence.isRemixSequence);
    addFlag(out, "isExtendedClip", sequence.isExtendedClip);
    if (infos.qvWarpAllInfos) {
        if (sequence.fieldType != 0) addString(out, "fieldType", getFieldTypeName(sequence.fieldType));
        if (sequence.pixelAspectRatio[0] != 0) {
            out.memberArray("pixelAspectRatio");
            out.integer(sequence.pixelAspectRatio[0]);
            out.integer(sequence.pixelAspectRatio[1]);
            out.endArray();
        }
        addInteger(out, "width", sequence.width);
        addInteger(out, "height", sequence.height);
        if (sequence.colorSpace != "BT.709 RGB Full") addString(out, "colorSpace", sequence.colorSpace);
    }
    if (!sequence.previewPaths.empty()) {
        IdList paths;
        for (const auto& [index, path] : sequence.previewPaths)
            paths.add(path);
        paths.writeTo(out, "previewPaths");
    }
    out.endObject();

    out.memberObject("video");
    addTrackObjects(infos, sequence, sequence.videoTracks, true, out, trackItemsOut);
    out.endObject();
    out.memberObject("audio");
    addTrackObjects(infos, sequence, sequence.audioTracks, false, out, trackItemsOut);
    out.endObject();
    out.endObject();
}

}  // namespace

void addMediaInfosToJSON(ProjectInfos& infos, JsonStreamWriter& out) {
    out.memberObject("MediaInfos");
    for (const auto& [key, media] : infos.filePathToMediaInfos) {
        if (key.empty()) continue;
        if (media->projectItemNodeIdList.empty() && (media->isProxy || media->isPreview)) continue;
        startRecordMember(out, key);
        addMediaRecord(out, *media);
        endRecordMember(out);
    }
    out.endObject();
}

namespace {

using SequenceEntry = std::pair<const qvUtf8String, std::shared_ptr<SequenceInfos>>;

size_t trackItemCount(const SequenceInfos& sequence) {
    size_t count = 0;
    for (const auto* tracks : {&sequence.videoTracks, &sequence.audioTracks})
        for (const auto& [index, track] : *tracks)
            count += track.trackItems.size();
    return count;
}

// The sequences written: used, and neither merged clips nor graphic references.
struct WrittenSequences {
    explicit WrittenSequences(const ProjectInfos& infos) {
        for (const SequenceEntry& entry : infos.idToSequenceInfos) {
            const SequenceInfos& sequence = *entry.second;
            if (!sequence.isUsed || sequence.isMergedClip || sequence.isAEgraphicRef) continue;
            entries.push_back(&entry);
            trackItems += trackItemCount(sequence);
        }
    }
    std::vector<const SequenceEntry*> entries;
    size_t trackItems = 0;
};

// How many runs of sequences are written at once: one (on the calling thread) for a small
// project, and while any log line may be written, so that the log keeps the order of the records.
unsigned threadsFor(const SequenceWriteSplit& split, size_t trackItems) {
    if (trackItems < split.minTrackItems || isLogLevelEnabled(qvLogLevels::ERR)) return 1;
    if (split.threads != 0) return split.threads;
    return std::clamp(std::thread::hardware_concurrency(), 1u, SequenceWriteSplit::kMostThreads);
}

// Writes the records of the sequences, in runs of consecutive sequences of about the same number
// of track items: with one thread each straight into its place, else `threads` runs at once on
// helper threads, each into parts of its own (its track items, its sequences) that are appended
// in order. The text is the same either way; at most `threads` runs wait in memory.
class SequenceRuns {
public:
    // Starts the first runs. trackItemsLevel: a writer inside the open "TrackItemInfos" object,
    // whose parts the runs write into.
    SequenceRuns(ProjectInfos& infos, const WrittenSequences& sequences, unsigned threads,
                 const JsonStreamWriter& trackItemsLevel)
        : m_infos(infos), m_sequences(sequences.entries), m_threads(threads), m_level(trackItemsLevel) {
        // Several runs per thread, so that a run of long sequences does not hold the others up.
        constexpr size_t kRunsPerThread = 8;
        m_runItems = std::max<size_t>(1, sequences.trackItems / (threads * kRunsPerThread));
        if (m_threads > 1)
            while (m_inFlight.size() < m_threads && m_next < m_sequences.size())
                startNextRun();
    }

    // The members of every sequence: track items into trackItemsOut, which is inside the open
    // "TrackItemInfos" object; the sequences' members, which follow in the text, are handed back
    // as parts to append in order. A run's sequences stay in its own part until then rather
    // than being copied into one that grows.
    std::vector<JsonStreamWriter> writeTo(JsonStreamWriter& trackItemsOut) {
        std::vector<JsonStreamWriter> sequenceParts;
        if (m_threads <= 1) {
            sequenceParts.push_back(trackItemsOut.memberPart());
            for (const SequenceEntry* entry : m_sequences)
                addSequenceInfosToJSON(m_infos, entry->first, entry->second, sequenceParts.back(), trackItemsOut);
            return sequenceParts;
        }
        while (!m_inFlight.empty()) {
            Parts parts = m_inFlight.front().get();
            m_inFlight.pop_front();
            m_spareTrackItems.push_back(trackItemsOut.appendMembers(std::move(parts.trackItems)));
            sequenceParts.push_back(std::move(parts.sequences));
            if (m_next < m_sequences.size()) startNextRun();
        }
        return sequenceParts;
    }

private:
    struct Parts {
        JsonStreamWriter trackItems;
        JsonStreamWriter sequences;
    };

    void startNextRun() {
        const size_t begin = m_next;
        size_t items = 0;
        do {
            items += trackItemCount(*m_sequences[m_next++]->second);
        } while (m_next < m_sequences.size() && items < m_runItems);
        Parts parts{m_level.memberPart(spareBuffer(m_spareTrackItems, items * kTrackItemBytes)),
                    m_level.memberPart(reservedBuffer(items * kSequenceBytesPerTrackItem))};
        // The default policy runs it on a thread of its own, or where it is waited for when no
        // thread can be started.
        m_inFlight.push_back(std::async([this, begin, end = m_next, parts = std::move(parts)]() mutable {
            for (size_t i = begin; i < end; ++i)
                addSequenceInfosToJSON(m_infos, m_sequences[i]->first, m_sequences[i]->second, parts.sequences,
                                       parts.trackItems);
            return std::move(parts);
        }));
    }

    // About what a track item takes in each part (a record of its own, a member of its track).
    static constexpr size_t kTrackItemBytes = 1024;
    static constexpr size_t kSequenceBytesPerTrackItem = 128;

    // The buffer of a part appended earlier, else a new one of `bytes`, taken from this
    // thread's heap: a helper thread's heap keeps what it takes until the process ends, which
    // would add to the peak memory.
    static std::string spareBuffer(std::vector<std::string>& spares, size_t bytes) {
        if (spares.empty()) return reservedBuffer(bytes);
        std::string buffer = std::move(spares.back());
        spares.pop_back();
        return buffer;
    }
    static std::string reservedBuffer(size_t bytes) {
        std::string buffer;
        buffer.reserve(bytes);
        return buffer;
    }

    ProjectInfos& m_infos;
    const std::vector<const SequenceEntry*>& m_sequences;
    const unsigned m_threads;
    const JsonStreamWriter& m_level;
    size_t m_runItems = 1;
    size_t m_next = 0;  // the first sequence of the next run
    std::deque<std::future<Parts>> m_inFlight;
    std::vector<std::string> m_spareTrackItems;
};

// A writer inside the open "TrackItemInfos" object of the root object that out has open.
JsonStreamWriter trackItemsLevel(const JsonStreamWriter& out) {
    JsonStreamWriter level = out.memberPart();
    level.memberObject("TrackItemInfos");
    return level;
}

// "TrackItemInfos" then "Sequences" from the runs: the track items, first in the text, go out
// first; the sequences wait in memory.
void addSequenceObjects(JsonStreamWriter& out, SequenceRuns& runs) {
    out.memberObject("TrackItemInfos");
    std::vector<JsonStreamWriter> sequenceParts = runs.writeTo(out);
    out.endObject();
    out.memberObject("Sequences");
    for (JsonStreamWriter& part : sequenceParts)
        out.appendMembers(std::move(part));
    out.endObject();
}

}  // namespace

void addSequencesToJSON(ProjectInfos& infos, JsonStreamWriter& out, const SequenceWriteSplit& split) {
    const WrittenSequences written(infos);
    const JsonStreamWriter level = trackItemsLevel(out);
    SequenceRuns runs(infos, written, threadsFor(split, written.trackItems), level);
    addSequenceObjects(out, runs);
}

void addProjectInfosMembersToJSON(ProjectInfos& infos, JsonStreamWriter& out, const SequenceWriteSplit& split) {
    const WrittenSequences written(infos);
    const unsigned threads = threadsFor(split, written.trackItems);
    if (threads <= 1) {
        addMediaInfosToJSON(infos, out);
        SequenceRuns runs(infos, written, 1, out);
        addSequenceObjects(out, runs);
        addProjectItemInfosToJSON(infos, out);
        return;
    }
    // The project items on a thread of their own, and the first runs of sequences, all under way
    // while this thread writes the medias. The project items' buffer comes from this thread's
    // heap, as the runs' do, sized so that it seldom grows (about 900 bytes a record on large
    // generated projects, less on real ones).
    constexpr size_t kProjectItemBytes = 1024;
    std::string buffer;
    buffer.reserve(infos.idToProjectItemInfos.size() * kProjectItemBytes);
    std::future<JsonStreamWriter> projectItems =
        std::async([&infos, part = out.memberPart(std::move(buffer))]() mutable {
            addProjectItemInfosToJSON(infos, part);
            return std::move(part);
        });
    const JsonStreamWriter level = trackItemsLevel(out);
    SequenceRuns runs(infos, written, threads, level);
    addMediaInfosToJSON(infos, out);
    addSequenceObjects(out, runs);
    out.appendMembers(projectItems.get());
}

void addProjectItemInfosToJSON(ProjectInfos& infos, JsonStreamWriter& out) {
    out.memberObject("ProjectItemInfos");
    for (const auto& [key, item] : infos.idToProjectItemInfos) {
        if (isStyleWithoutBin(*item)) continue;
        startRecordMember(out, key);
        addProjectItemRecord(infos, out, *item);
        endRecordMember(out);
    }
    out.endObject();
}
