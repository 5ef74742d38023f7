/*
 * Reads the three elements that describe a master clip's audio channels into the project infos. A
 * group vector lists its groups by reference. Each group lists its channels and has a channel
 * type. Each channel holds a source clip index and a source channel index. Each reader takes its
 * record from innerLineRecord and stops when it gets none, then resolves any reference through the
 * getOrCreate helper of the referenced collection.
 */
#include "prproj/prprojXML_ChannelInfos.h"

#include "core/qvLogging.h"
#include "prproj/prprojXML_FamilyTools.h"
#include "prproj/prprojXML_Tools.h"

namespace {

void fillClipChannelGroupVectorTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                                   const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/,
                                   bool& /*removeLine*/) {
    auto record = innerLineRecord<ClipChannelGroupVectorSerializerXMLInfos>(
        infos, infos->clipChannelGroupVectorSerializerInfos, objectID, isBegin);
    if (!record) return;
    if (!lineHas(line, "<ClipChannelVectorItem Index=")) return;
    // The item tag carries Index before its reference, so ObjectRef is searched across the whole
    // line: <ClipChannelVectorItem Index="0" ObjectRef="12"/> yields 12.
    const std::string_view groupID = getViewBetween(line, "ObjectRef=\"", kRefEnd);
    if (groupID.empty()) {
        QV_LOG(qvLogLevels::ERR,
               "Impossible to get Value from ClipChannelVectorItem Tag in ClipChannelGroupVectorSerializer : " +
                   record->ObjectID);
        return;
    }
    // Groups are appended in the order their lines come; the Index attribute itself is not read.
    appendRef(record->ClipChannelVectorItem_ObjectRefs,
              getOrCreateClipChannelVectorSerializer(infos->clipChannelVectorSerializerInfos, groupID));
}

void fillClipChannelVectorTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                              const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = innerLineRecord<ClipChannelVectorSerializerXMLInfos>(infos, infos->clipChannelVectorSerializerInfos,
                                                                       objectID, isBegin);
    if (!record) return;
    // An item line returns once its reference is handled, so it is never also checked for a
    // channel type; an item without ObjectRef only logs an error and adds nothing.
    if (lineHas(line, "<ClipChannelItem Index=")) {
        const std::string_view channelID = getViewBetween(line, "ObjectRef=\"", kRefEnd);
        if (channelID.empty())
            QV_LOG(qvLogLevels::ERR,
                   "Impossible to get Value from ClipChannelItem Tag in ClipChannelVectorSerializer : " +
                       record->ObjectID);
        else
            appendRef(record->ClipChannelItem_ObjectRefs,
                      getOrCreateClipChannelSerializer(infos->clipChannelSerializerInfos, channelID));
        return;
    }
    checkTagUInt64(line, "<ChannelType>", "</ChannelType>", record->ChannelType);
}

void fillClipChannelTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                        const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record =
        innerLineRecord<ClipChannelSerializerXMLInfos>(infos, infos->clipChannelSerializerInfos, objectID, isBegin);
    if (!record) return;
    checkTagUInt64(line, "<SourceClipIndex>", "</SourceClipIndex>", record->SourceClipIndex);
    checkTagUInt64(line, "<mSourceChannelIndex>", "</mSourceChannelIndex>", record->mSourceChannelIndex);
}

// Row order is the index getChannelTagProcessed takes and the order addAllChannelTagProcessed
// appends. The kind column, 0 on each row, is ignored by these readers.
const FamilyTagRow kChannelRows[] = {
    {"<ClipChannelSerializer ", "</ClipChannelSerializer>", kObjectIDPrefix, 0, fillClipChannelTag},
    {"<ClipChannelVectorSerializer ", "</ClipChannelVectorSerializer>", kObjectIDPrefix, 0, fillClipChannelVectorTag},
    {"<ClipChannelGroupVectorSerializer ", "</ClipChannelGroupVectorSerializer>", kObjectIDPrefix, 0,
     fillClipChannelGroupVectorTag},
};

}  // namespace

TagProcessed getChannelTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index) {
    return makeFamilyTagProcessed(infos, index, kChannelRows, std::size(kChannelRows));
}

void addAllChannelTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors) {
    addAllFamilyTagProcessed(infos, kChannelRows, std::size(kChannelRows), processors);
}
