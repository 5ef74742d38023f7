/*
 * Defines the out-of-line halves of the named get-or-create operations and the log call behind
 * isRefValid. Each generated detail function only forwards to getOrCreateXMLInfos with its record
 * class. The header's inline wrappers answer an empty identifier themselves, so only non-empty
 * identifiers reach these functions.
 */
#include "prproj/prprojXML_ProjectInfosXML.h"

#include "core/qvLogging.h"

// The name and class list here must match the header's declaration list; a call to a declared
// function that is left out here fails to link.
#define WF_DEFINE_GET_OR_CREATE(Name, Class)                                                          \
    std::shared_ptr<Class> detail::getOrCreateNamed##Name(TagXMLInfosMap& map, std::string_view id) { \
        return getOrCreateXMLInfos<Class>(map, id);                                                   \
    }

// Each class must be the class of the map its callers pass, because recordOf casts an existing
// record to it without a check.
WF_DEFINE_GET_OR_CREATE(ClipProjectItem, ClipProjectItemXMLInfos)
WF_DEFINE_GET_OR_CREATE(Markers, MarkersXMLInfos)
WF_DEFINE_GET_OR_CREATE(ComponentChain, ComponentChainXMLInfos)
WF_DEFINE_GET_OR_CREATE(FilterComponent, FilterComponentXMLInfos)
WF_DEFINE_GET_OR_CREATE(ComponentParam, ComponentParamXMLInfos)
WF_DEFINE_GET_OR_CREATE(Clip, ClipXMLInfos)
WF_DEFINE_GET_OR_CREATE(SequenceSource, SequenceSourceXMLInfos)
WF_DEFINE_GET_OR_CREATE(TrackGroup, TrackGroupXMLInfos)
WF_DEFINE_GET_OR_CREATE(Track, TrackXMLInfos)
WF_DEFINE_GET_OR_CREATE(TransitionTrackItem, TransitionTrackItemXMLInfos)
WF_DEFINE_GET_OR_CREATE(ClipTrackItem, ClipTrackItemXMLInfos)
WF_DEFINE_GET_OR_CREATE(PersistentGroup, PersistentGroupXMLInfos)
WF_DEFINE_GET_OR_CREATE(SubClip, SubClipXMLInfos)
WF_DEFINE_GET_OR_CREATE(MediaSource, MediaSourceXMLInfos)
WF_DEFINE_GET_OR_CREATE(Media, MediaXMLInfos)
WF_DEFINE_GET_OR_CREATE(VideoStream, VideoStreamXMLInfos)
WF_DEFINE_GET_OR_CREATE(AudioStream, AudioStreamXMLInfos)
WF_DEFINE_GET_OR_CREATE(PreviewsMediaSerializer, PreviewsMediaSerializerXMLInfos)
WF_DEFINE_GET_OR_CREATE(ClipChannelSerializer, ClipChannelSerializerXMLInfos)
WF_DEFINE_GET_OR_CREATE(ClipChannelVectorSerializer, ClipChannelVectorSerializerXMLInfos)
WF_DEFINE_GET_OR_CREATE(ClipChannelGroupVectorSerializer, ClipChannelGroupVectorSerializerXMLInfos)

#undef WF_DEFINE_GET_OR_CREATE

void logInvalidRef(const TagXMLInfos* record) {
    // A live record means the reference was set but its element was never read, so filled is
    // false. A null pointer means the weak reference was never set or has expired.
    if (record)
        QV_LOG(qvLogLevels::ERR, qvUtf8String("Reference not Initialized : " + record->ObjectID));
    else
        QV_LOG(qvLogLevels::ERR, qvUtf8String("Reference not valid ! Ref Never Set and expired"));
}
