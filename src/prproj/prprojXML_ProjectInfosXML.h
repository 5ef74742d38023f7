#pragma once
// The project model: every tag record read from one project XML, one map per record class,
// keyed by the element's identifier text. The maps own the records; records refer to each
// other by weak reference only.

#include <map>
#include <iterator>
#include <memory>
#include <string_view>
#include <tuple>

#include "core/ByteOrderLess.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_RecordArena.h"
#include "prproj/prprojXML_XMLInfos.h"

// Identifier text -> record. Ordered by the identifier's bytes so that every walk over the
// model visits the records in the same order on every run and platform. The map's entries lie
// in the record arena beside the records.
using TagXMLInfosMap = std::map<qvUtf8String, std::shared_ptr<TagXMLInfos>, ByteOrderLess,
                                RecordAllocator<std::pair<const qvUtf8String, std::shared_ptr<TagXMLInfos>>>>;

class ProjectInfosXML {
public:
    // Member order is part of the model: map index 0 to 26.
    TagXMLInfosMap binProjectItemsInfos;                   // BinProjectItemXMLInfos
    TagXMLInfosMap fileProjectItemsInfos;                  // FileProjectItemXMLInfos
    TagXMLInfosMap compoundProjectItemsInfos;              // CompoundProjectItemXMLInfos
    TagXMLInfosMap clipProjectItemsInfos;                  // ClipProjectItemXMLInfos
    TagXMLInfosMap masterClipsInfos;                       // MasterClipXMLInfos
    TagXMLInfosMap markersInfos;                           // MarkersXMLInfos
    TagXMLInfosMap markerInfos;                            // MarkerXMLInfos
    TagXMLInfosMap componentChainInfos;                    // ComponentChainXMLInfos
    TagXMLInfosMap filterComponentInfos;                   // FilterComponentXMLInfos
    TagXMLInfosMap componentParamInfos;                    // ComponentParamXMLInfos
    TagXMLInfosMap clipsInfos;                             // ClipXMLInfos
    TagXMLInfosMap sequenceSourcesInfos;                   // SequenceSourceXMLInfos
    TagXMLInfosMap sequencesInfos;                         // SequenceXMLInfos
    TagXMLInfosMap trackGroupsInfos;                       // TrackGroupXMLInfos
    TagXMLInfosMap trackInfos;                             // TrackXMLInfos
    TagXMLInfosMap transitionTrackItemInfos;               // TransitionTrackItemXMLInfos
    TagXMLInfosMap clipTrackItemInfos;                     // ClipTrackItemXMLInfos
    TagXMLInfosMap persistentGroupsInfos;                  // PersistentGroupXMLInfos
    TagXMLInfosMap subClipInfos;                           // SubClipXMLInfos
    TagXMLInfosMap mediaSourcesInfos;                      // MediaSourceXMLInfos
    TagXMLInfosMap mediasInfos;                            // MediaXMLInfos
    TagXMLInfosMap videoStreamInfos;                       // VideoStreamXMLInfos
    TagXMLInfosMap audioStreamInfos;                       // AudioStreamXMLInfos
    TagXMLInfosMap previewsMediaSerializerInfos;           // PreviewsMediaSerializerXMLInfos
    TagXMLInfosMap clipChannelSerializerInfos;             // ClipChannelSerializerXMLInfos
    TagXMLInfosMap clipChannelVectorSerializerInfos;       // ClipChannelVectorSerializerXMLInfos
    TagXMLInfosMap clipChannelGroupVectorSerializerInfos;  // ClipChannelGroupVectorSerializerXMLInfos

    // Filled by the analysis and the rewrite, never by the readers.
    std::map<qvUtf8String, qvUtf8String> mapSequenceIDtoProjectItemID;
    std::map<qvUtf8String, qvUtf8String> masterClipMergedTrackItem_to_MergedProjectItem;

    // Whether the project-item and track-item readers keep the elements' <ID> texts.
    bool fillPrProIDs = true;
};

// The entry of id in map, made with an empty record slot when missing. `position` is where
// lower_bound(id) points; the entry is then made without a second search, its key built in the
// map's node rather than moved there from a temporary.
inline TagXMLInfosMap::iterator entryAt(TagXMLInfosMap& map, TagXMLInfosMap::iterator position, std::string_view id) {
    if (position == map.end() || !byteorder::equal(position->first, id))
        position = map.emplace_hint(position, std::piecewise_construct, std::forward_as_tuple(id), std::tuple<>());
    return position;
}

// Sets `position` to lower_bound(id) when that lies among the few entries from `near` (an entry
// of map) on, and tells whether it does: a project's elements come in ascending identifier
// order, so the next identifier of a class most often sorts right after the last one.
inline bool lowerBoundFromNear(TagXMLInfosMap& map, TagXMLInfosMap::iterator near, std::string_view id,
                               TagXMLInfosMap::iterator& position) {
    const ByteOrderLess less;
    if (!less(near->first, id)) {
        position = near;
        return !less(id, near->first);
    }
    // The next identifier of a class read in order most often goes after the map's last entry:
    // told from the end, which the map reaches at once, while the step from that entry to the end
    // climbs the whole tree.
    if (near == std::prev(map.end())) {
        position = map.end();
        return true;
    }
    constexpr int kSteps = 4;
    position = std::next(near);
    for (int step = 0; step < kSteps; ++step, ++position) {
        if (position == map.end() || !less(position->first, id)) return true;
    }
    return false;
}

// The record of an entry, made with its class defaults (and `filled` false) when it has none.
// Every record of a map is of the map's class.
template <typename T>
std::shared_ptr<T> recordOf(TagXMLInfosMap::value_type& entry) {
    std::shared_ptr<TagXMLInfos>& slot = entry.second;
    if (!slot) {
        auto record = std::allocate_shared<T>(RecordAllocator<T>());
        record->ObjectID = entry.first;
        slot = record;
        return record;
    }
    return std::static_pointer_cast<T>(slot);
}

// Get-or-create on a record map: an empty id gives an empty pointer and inserts nothing;
// otherwise the record under id, made when the map has none. One search of the map; the id is
// copied only when an entry is made.
template <typename T>
std::shared_ptr<T> getOrCreateXMLInfos(TagXMLInfosMap& map, std::string_view id) {
    if (id.empty()) return nullptr;
    return recordOf<T>(*entryAt(map, map.lower_bound(id), id));
}

// The record under id in map, or an empty pointer; never inserts.
template <typename T>
std::shared_ptr<T> findXMLInfos(const TagXMLInfosMap& map, std::string_view id) {
    auto it = map.find(id);
    if (it == map.end() || !it->second) return nullptr;
    return std::static_pointer_cast<T>(it->second);
}

// The named get-or-create operations of the classes that other elements refer to. The readers
// look every reference marker up on every line, and most lines name none: an empty identifier is
// answered here, without a call.
#define WF_DECLARE_GET_OR_CREATE(Name, Class)                                                   \
    namespace detail {                                                                          \
    std::shared_ptr<Class> getOrCreateNamed##Name(TagXMLInfosMap& map, std::string_view id);    \
    }                                                                                           \
    inline std::shared_ptr<Class> getOrCreate##Name(TagXMLInfosMap& map, std::string_view id) { \
        return id.empty() ? nullptr : detail::getOrCreateNamed##Name(map, id);                  \
    }

WF_DECLARE_GET_OR_CREATE(ClipProjectItem, ClipProjectItemXMLInfos)
WF_DECLARE_GET_OR_CREATE(Markers, MarkersXMLInfos)
WF_DECLARE_GET_OR_CREATE(ComponentChain, ComponentChainXMLInfos)
WF_DECLARE_GET_OR_CREATE(FilterComponent, FilterComponentXMLInfos)
WF_DECLARE_GET_OR_CREATE(ComponentParam, ComponentParamXMLInfos)
WF_DECLARE_GET_OR_CREATE(Clip, ClipXMLInfos)
WF_DECLARE_GET_OR_CREATE(SequenceSource, SequenceSourceXMLInfos)
WF_DECLARE_GET_OR_CREATE(TrackGroup, TrackGroupXMLInfos)
WF_DECLARE_GET_OR_CREATE(Track, TrackXMLInfos)
WF_DECLARE_GET_OR_CREATE(TransitionTrackItem, TransitionTrackItemXMLInfos)
WF_DECLARE_GET_OR_CREATE(ClipTrackItem, ClipTrackItemXMLInfos)
WF_DECLARE_GET_OR_CREATE(PersistentGroup, PersistentGroupXMLInfos)
WF_DECLARE_GET_OR_CREATE(SubClip, SubClipXMLInfos)
WF_DECLARE_GET_OR_CREATE(MediaSource, MediaSourceXMLInfos)
WF_DECLARE_GET_OR_CREATE(Media, MediaXMLInfos)
WF_DECLARE_GET_OR_CREATE(VideoStream, VideoStreamXMLInfos)
WF_DECLARE_GET_OR_CREATE(AudioStream, AudioStreamXMLInfos)
WF_DECLARE_GET_OR_CREATE(PreviewsMediaSerializer, PreviewsMediaSerializerXMLInfos)
WF_DECLARE_GET_OR_CREATE(ClipChannelSerializer, ClipChannelSerializerXMLInfos)
WF_DECLARE_GET_OR_CREATE(ClipChannelVectorSerializer, ClipChannelVectorSerializerXMLInfos)
WF_DECLARE_GET_OR_CREATE(ClipChannelGroupVectorSerializer, ClipChannelGroupVectorSerializerXMLInfos)

#undef WF_DECLARE_GET_OR_CREATE

// Logs at ERR why a reference is not valid; record is what it leads to (nullptr once expired).
void logInvalidRef(const TagXMLInfos* record);

// True when ref points to a live record whose own element was read. When false and
// logIfInvalid is set, logs at ERR why. Takes the reference as it is, so that a test costs one
// lock of it and no conversion.
template <typename T>
bool isRefValid(const std::shared_ptr<T>& record, bool logIfInvalid) {
    if (record && record->filled) return true;
    if (logIfInvalid) logInvalidRef(record.get());
    return false;
}

template <typename T>
bool isRefValid(const std::weak_ptr<T>& ref, bool logIfInvalid) {
    return isRefValid(ref.lock(), logIfInvalid);
}
