#pragma once
// The tag records of the project model: one class per kind of project XML element that the
// readers keep, each holding the values of its element and weak references to other records.
//
// Every record starts with its class defaults and `filled` false; its own element sets `filled`
// on its opening line. Records are owned only by the maps of ProjectInfosXML.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/qvUtf8String.h"

// Base of every tag record.
class TagXMLInfos {
public:
    TagXMLInfos() = default;
    TagXMLInfos(const TagXMLInfos&) = default;
    TagXMLInfos& operator=(const TagXMLInfos&) = default;
    virtual ~TagXMLInfos() = default;

    // Writes the record's fields to the log; most records write nothing.
    virtual void log() = 0;

    bool filled = false;
    qvUtf8String ObjectID;
};

class MasterClipXMLInfos;
class ClipXMLInfos;
class SubClipXMLInfos;
class MediaXMLInfos;
class VideoStreamXMLInfos;
class AudioStreamXMLInfos;
class SequenceSourceXMLInfos;
class MediaSourceXMLInfos;
class ComponentChainXMLInfos;
class FilterComponentXMLInfos;
class ComponentParamXMLInfos;
class BinProjectItemXMLInfos;
class FileProjectItemXMLInfos;
class CompoundProjectItemXMLInfos;
class ClipProjectItemXMLInfos;
class SequenceXMLInfos;
class TrackGroupXMLInfos;
class TrackXMLInfos;
class ClipTrackItemXMLInfos;
class TransitionTrackItemXMLInfos;
class PersistentGroupXMLInfos;
class PreviewsMediaSerializerXMLInfos;
class MarkersXMLInfos;
class MarkerXMLInfos;
class ClipChannelSerializerXMLInfos;
class ClipChannelVectorSerializerXMLInfos;
class ClipChannelGroupVectorSerializerXMLInfos;

// An index attribute kept beside the reference it came with (track and preview lists).
template <typename T>
using IndexedXMLRef = std::pair<int32_t, std::weak_ptr<T>>;

// ---- Clips --------------------------------------------------------------------------------

// MasterClip.
class MasterClipXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    qvUtf8String Name;
    std::vector<std::weak_ptr<ClipXMLInfos>> Clip_ObjectRefs;
    std::weak_ptr<ComponentChainXMLInfos> VideoComponentChain_ObjectRef;
    std::vector<std::weak_ptr<ComponentChainXMLInfos>> AudioComponentChain_ObjectRefs;
    bool MulticamEnabled = false;
    bool IsComponentMasterClip = false;
    qvUtf8String ComponentMasterClipOriginalName;
    bool hasVariables = false;
    std::weak_ptr<ClipChannelGroupVectorSerializerXMLInfos> AudioClipChannelGroups_ObjectRef;
    // Back references, appended by the readers of the records that name this master clip.
    std::vector<std::weak_ptr<ClipProjectItemXMLInfos>> clipProjectItems;
    std::vector<std::weak_ptr<SubClipXMLInfos>> subClips;
};

// VideoClip (kind 1), AudioClip (2), TranscriptClip (3), RemixClip (4), DataClip (5).
class ClipXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    int kind = 0;
    qvUtf8String ClipID;
    // A clip's source identifier is registered as both kinds of source; the element that
    // really carries it fills one of the two.
    std::weak_ptr<MediaSourceXMLInfos> MediaSource_ObjectRef;
    std::weak_ptr<SequenceSourceXMLInfos> SequenceSource_ObjectRef;
    int64_t InPoint = 0;
    int64_t OutPoint = 0;
    qvUtf8String AudioChannelLayout;
    qvUtf8String PlaybackSpeed;
    qvUtf8String TimeRemapping_ObjectRef;  // identifier text only, no record
    bool PlayBackwards = false;
    bool IsMulticam = false;
    int64_t SelectedTrackIndex = 0;
    std::weak_ptr<MarkersXMLInfos> Markers_ObjectRef;
    qvUtf8String LabelName;
    qvUtf8String FrameHold;
    int64_t FrameHoldStart = -1;
    std::weak_ptr<SubClipXMLInfos> OriginalChildClip_ObjectRef;
    bool AdjustmentLayer = false;
    qvUtf8String Gain;
    // Whether the element holds these lines at all, whatever their values: a rewrite adds such a
    // line only to a clip that has none.
    bool hasFrameHoldLine = false;
    bool hasFrameHoldStartLine = false;
    bool hasGainLine = false;
};

// SubClip.
class SubClipXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    qvUtf8String Name;
    std::weak_ptr<ClipXMLInfos> Clip_ObjectRef;
    std::weak_ptr<MasterClipXMLInfos> MasterClip_ObjectURef;
    bool hasVariables = false;
};

// ---- Media --------------------------------------------------------------------------------

// Media.
class MediaXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    qvUtf8String Title;
    std::weak_ptr<VideoStreamXMLInfos> VideoStream_ObjectRef;
    std::weak_ptr<AudioStreamXMLInfos> AudioStream_ObjectRef;
    qvUtf8String RelativePath;
    qvUtf8String FilePath;
    bool FilePathIsJson = false;  // the FilePath element held a JSON object; FilePath is its mFilePath
    qvUtf8String ActualMediaFilePath;
    qvUtf8String OfflineReason;
    int64_t ConformedAudioRate = 0;
    bool IsProxy = false;
};

// VideoStream and CaptioningStream.
class VideoStreamXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    int64_t FrameRate = 0;
    int64_t Duration = 0;
    int64_t CodecType = 0;
    bool InputLUTSpecified = false;
    qvUtf8String InputLUTID;
    bool IsStill = false;
    bool IsNumberedStills = false;
    bool IsFrameRateOverridden = false;
    int64_t OveriddenFrameRate = 0;
    int64_t AlphaType = -1;
    bool IgnoreAlpha = false;
    std::vector<int32_t> FrameRect;  // left, top, right, bottom once read
};

// AudioStream.
class AudioStreamXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    int64_t FrameRate = 0;
    int64_t Duration = 0;
    int64_t SampleType = 0;
    qvUtf8String PeakFilePath;
    qvUtf8String ConformedAudioPath;
    std::vector<int16_t> AudioChannelLayout;  // low 16 bits of each channel label
};

// ---- Sources ------------------------------------------------------------------------------

// VideoSequenceSource and AudioSequenceSource.
class SequenceSourceXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    std::weak_ptr<SequenceXMLInfos> Sequence_ObjectURef;
    int64_t OriginalDuration = 0;
    int64_t StartBoundary = -1;  // -1: no boundary tag
    int64_t EndBoundary = -1;
    bool BoundariesAreHard = true;
    std::weak_ptr<MediaXMLInfos> ProxyMedia_ObjectURef;
};

// VideoMediaSource, AudioMediaSource and DataMediaSource.
class MediaSourceXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    std::weak_ptr<MediaXMLInfos> Media_ObjectURef;
    int64_t OriginalDuration = 0;
    int64_t StartBoundary = -1;  // -1: no boundary tag
    int64_t EndBoundary = -1;
    bool BoundariesAreHard = true;
    std::weak_ptr<MediaXMLInfos> ProxyMedia_ObjectURef;
    bool isDataSource = false;
};

// ---- Components ---------------------------------------------------------------------------

// VideoComponentChain (kind 0) and AudioComponentChain (kind 1).
class ComponentChainXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    bool isAudio = false;
    int32_t ChannelType = 999;  // 999: no channel type read
    std::vector<std::weak_ptr<FilterComponentXMLInfos>> Component_ObjectRefs;
};

// VideoFilterComponent, VideoClipComponent, AudioFilterComponent, AudioFader, AudioMeter and
// CompoundComponent.
class FilterComponentXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    qvUtf8String DisplayName;
    bool Bypass = false;
    qvUtf8String MatchName;
    qvUtf8String FilterMatchName;
    qvUtf8String VideoFilterType;
    std::weak_ptr<ClipProjectItemXMLInfos> ParentStyle_ObjectURef;
    std::vector<std::weak_ptr<SubClipXMLInfos>> mediaDependencies;
    std::vector<std::weak_ptr<ComponentParamXMLInfos>> Param_ObjectRefs;
    std::vector<std::weak_ptr<FilterComponentXMLInfos>> SubComponent_ObjectRefs;
    bool isCompound = false;
    std::weak_ptr<ComponentChainXMLInfos> Components_ObjectRef;
};

// VideoComponentParam, AudioComponentParam, PointComponentParam and ArbVideoComponentParam.
class ComponentParamXMLInfos : public TagXMLInfos {
public:
    // At TRACE: the parameter's name and keyframes.
    void log() override;

    qvUtf8String ParameterID;
    qvUtf8String Name;
    qvUtf8String Keyframes;
    qvUtf8String ParameterControlType;
    qvUtf8String StartKeyframe;
    bool hasStartKeyframeValue = false;
    bool IsTimeVarying = false;
};

// ---- Project items ------------------------------------------------------------------------

// RootProjectItem, BinProjectItem and SmartBinProjectItem.
class BinProjectItemXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    bool isRoot = false;
    bool isSmartBin = false;
    qvUtf8String ID;
    qvUtf8String Name;
    // Index attribute -> the child's ObjectUID; iterates in ascending index order.
    std::map<int, qvUtf8String> Items;
};

// FileProjectItem.
class FileProjectItemXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    qvUtf8String ID;
    qvUtf8String Name;
    qvUtf8String FullPath;
};

// CompoundProjectItem.
class CompoundProjectItemXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    std::weak_ptr<ClipProjectItemXMLInfos> EditingProjectItem_ObjectURef;
    std::weak_ptr<ClipProjectItemXMLInfos> MediaProjectItem_ObjectURef;
    std::vector<std::weak_ptr<ClipProjectItemXMLInfos>> AdditionalProjectItem_ObjectURefs;
};

// ClipProjectItem, StyleProjectItem (kind 1) and PresetProjectItem (kind 2).
class ClipProjectItemXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    qvUtf8String ID;
    qvUtf8String Name;
    std::weak_ptr<MasterClipXMLInfos> MasterClip_ObjectURef;
    bool isStyle = false;
    bool isPreset = false;
    bool ReferenceClip = false;
    qvUtf8String Label;
    // Set by the compound item that names this item.
    std::weak_ptr<CompoundProjectItemXMLInfos> compoundProjectItem;
};

// ---- Sequences ----------------------------------------------------------------------------

// Sequence.
class SequenceXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    qvUtf8String Name;
    std::vector<std::weak_ptr<TrackGroupXMLInfos>> TrackGroup_ObjectRefs;
    bool IsMergedClip = false;
    std::vector<std::weak_ptr<PersistentGroupXMLInfos>> PersistentGroup_ObjectRefs;
};

// VideoTrackGroup (kind 1), AudioTrackGroup (2) and DataTrackGroup (3).
class TrackGroupXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    int32_t kind = 0;
    int64_t FrameRate = 0;
    std::array<int32_t, 2> PixelAspectRatio{0, 1};  // numerator, denominator
    std::array<int32_t, 4> FrameRect{0, 0, 0, 0};   // left, top, right, bottom
    int32_t FieldType = -1;
    qvUtf8String WorkingColorSpace;
    std::vector<IndexedXMLRef<TrackXMLInfos>> Track_ObjectURefs;
    std::vector<IndexedXMLRef<PreviewsMediaSerializerXMLInfos>> PreviewItem_ObjectRefs;
};

// VideoClipTrack (kind 1), AudioClipTrack (2), CaptionDataClipTrack and AudioMixTrack (3).
class TrackXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    int32_t kind = 0;
    bool IsMuted = false;
    uint8_t Solo = 0;
    int64_t ChannelType = 999;  // 999: no channel type read
    std::weak_ptr<ComponentChainXMLInfos> Components_ObjectRef;
    qvUtf8String ParentStyle_ObjectURef;  // identifier text only, kind 3
    std::vector<IndexedXMLRef<ClipTrackItemXMLInfos>> ClipItem_ObjectRefs;
    std::vector<IndexedXMLRef<TransitionTrackItemXMLInfos>> TransitionItem_ObjectRefs;
};

// ---- Track items, groups and previews -----------------------------------------------------

// VideoClipTrackItem and AudioClipTrackItem.
class ClipTrackItemXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    qvUtf8String ID;
    bool isAudio = false;
    std::weak_ptr<ComponentChainXMLInfos> Components_ObjectRef;
    std::weak_ptr<ComponentChainXMLInfos> SelectionComponents_ObjectRef;
    std::weak_ptr<SubClipXMLInfos> SubClip_ObjectRef;
    std::weak_ptr<SubClipXMLInfos> OriginalSubClip_ObjectRef;
    std::weak_ptr<TransitionTrackItemXMLInfos> HeadTransition_ObjectRef;
    std::weak_ptr<TransitionTrackItemXMLInfos> TailTransition_ObjectRef;
    int64_t Start = 0;
    int64_t End = 0;
    bool IsMuted = false;
};

// VideoTransitionTrackItem and AudioTransitionTrackItem.
class TransitionTrackItemXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    bool isAudio = false;
    qvUtf8String ID;
    int64_t Start = 0;
    int64_t End = 0;
    qvUtf8String DisplayName;
    qvUtf8String MatchName;
    bool HasOutgoingClip = false;
    bool HasIncomingClip = false;
};

// PersistentGroup and Link.
class PersistentGroupXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    std::vector<std::weak_ptr<ClipTrackItemXMLInfos>> TrackItem_ObjectRefs;
};

// PreviewMediaSerializer.
class PreviewsMediaSerializerXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    std::weak_ptr<MediaXMLInfos> Media_ObjectURef;
    int64_t Start = -1;
    int64_t End = -1;
};

// ---- Markers ------------------------------------------------------------------------------

// Markers: a clip's list of markers.
class MarkersXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    std::vector<std::weak_ptr<MarkerXMLInfos>> Second_ObjectRefs;
};

// Marker.
class MarkerXMLInfos : public TagXMLInfos {
public:
    // At TRACE: the marker's start time.
    void log() override;

    int64_t mStartTimeTicks = -1;  // -1: no start time read
};

// ---- Audio channels -----------------------------------------------------------------------

// ClipChannelSerializer: one channel of a channel group.
class ClipChannelSerializerXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    uint64_t SourceClipIndex = UINT64_MAX;  // all bits set: not given
    uint64_t mSourceChannelIndex = UINT64_MAX;
};

// ClipChannelVectorSerializer: one channel group.
class ClipChannelVectorSerializerXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    std::vector<std::weak_ptr<ClipChannelSerializerXMLInfos>> ClipChannelItem_ObjectRefs;
    uint64_t ChannelType = UINT64_MAX;  // all bits set: not given
};

// ClipChannelGroupVectorSerializer: a master clip's list of channel groups.
class ClipChannelGroupVectorSerializerXMLInfos : public TagXMLInfos {
public:
    void log() override {}

    std::vector<std::weak_ptr<ClipChannelVectorSerializerXMLInfos>> ClipChannelVectorItem_ObjectRefs;
};
