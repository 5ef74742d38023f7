/*
 * Fills the project-item records of the model from the lines of their XML elements.
 * kProjectItemRows pairs each element's opening and closing patterns with a kind number and a fill
 * function, and getProjectItemTagProcessed hands the row table to makeFamilyTagProcessed. In the
 * root, bin and clip handlers a call with isBegin marks the record filled and sets its kind flags,
 * while other calls read the line's child tags. The inner lines copy ID, Name and similar fields,
 * and they link records to the clip project items and master clips they name, creating those on
 * first mention.
 */
#include "prproj/prprojXML_ProjectItemInfos.h"

#include "core/qvLogging.h"
#include "prproj/prprojXML_FamilyTools.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// Kind values as the fill functions read them; they match the fourth column of kProjectItemRows,
// so 2 means smart bin to fillRootOrBinProjectItemTag and preset to fillClipProjectItemTag.
constexpr int kRootKind = 0;
constexpr int kSmartBinKind = 2;
constexpr int kStyleKind = 1;
constexpr int kPresetKind = 2;

// Reads one Item child into bin.Items, keyed by its index. The Index value is found only when `"
// ObjectURef` follows it directly on the line; a missing index or reference is logged and adds
// nothing.
void readBinItem(BinProjectItemXMLInfos& bin, const TagLine& line) {
    qvUtf8String indexText = getStringBetween(line, "Index=\"", "\" ObjectURef");
    qvUtf8String value = getStringBetween(line, "ObjectURef=\"", kRefEnd);
    if (indexText.empty() || value.empty()) {
        QV_LOG(qvLogLevels::ERR, "Impossible to get Value and Index from Item tag in Bin Item : " + bin.ObjectID +
                                     " - line : " + std::string(line.text()));
        return;
    }
    // An index that does not parse is logged yet still stored, under -1, so a second such item
    // collides at -1.
    std::optional<int32_t> index = parseIndexLikeStoi(indexText);
    if (!index)
        QV_LOG(qvLogLevels::ERR,
               "When getting projectItem index from Bin ProjectItem - Impossible to convert index to Str. Str : " +
                   indexText + " Bin ID : " + bin.ObjectID);
    // try_emplace keeps the first reference for an index: with two Index="3" items, Items[3] stays
    // the first one's reference and the second is only logged.
    auto [it, inserted] = bin.Items.try_emplace(index.value_or(-1), std::move(value));
    if (!inserted)
        QV_LOG(qvLogLevels::ERR,
               "Bin has several items with same index !! Index : " + indexText + " - Bin ID : " + bin.ObjectID);
}

// Names a clip project item from a compound item: finds or creates it and points it back.
std::shared_ptr<ClipProjectItemXMLInfos> compoundMember(ProjectInfosXML& infos,
                                                        const std::shared_ptr<CompoundProjectItemXMLInfos>& compound,
                                                        const qvUtf8String& id) {
    auto item = getOrCreateClipProjectItem(infos.clipProjectItemsInfos, id);
    // Only a record that comes back gets the back-pointer; a null result passes straight to the
    // caller.
    if (item) item->compoundProjectItem = compound;
    return item;
}

void fillRootOrBinProjectItemTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                                 const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/,
                                 bool& /*removeLine*/) {
    auto record = elementRecord<BinProjectItemXMLInfos>(infos, infos->binProjectItemsInfos, objectID);
    // Without a record for objectID the line is ignored.
    if (!record) return;
    // The opening line only marks the record filled and flags root or smart bin (a plain bin, kind
    // 1, sets neither); nothing else on that line is read.
    if (isBegin) {
        record->filled = true;
        if (kind == kRootKind)
            record->isRoot = true;
        else if (kind == kSmartBinKind)
            record->isSmartBin = true;
        return;
    }
    // IDs are copied only when the model asks for them through fillPrProIDs; Name is read on every
    // inner line.
    if (infos->fillPrProIDs) checkTagString(line, "<ID>", "</ID>", record->ID);
    checkTagString(line, "<Name>", "</Name>", record->Name);
    // Each Item line adds one child reference, so a bin spans one line per item.
    if (lineHas(line, "<Item ")) readBinItem(*record, line);
}

void fillFileProjectItemTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                            const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    // Unlike the root, bin and clip handlers, this one hands isBegin to innerLineRecord and has no
    // opening-line branch of its own.
    auto record = innerLineRecord<FileProjectItemXMLInfos>(infos, infos->fileProjectItemsInfos, objectID, isBegin);
    if (!record) return;
    if (infos->fillPrProIDs) checkTagString(line, "<ID>", "</ID>", record->ID);
    checkTagString(line, "<Name>", "</Name>", record->Name);
    checkTagString(line, "<FullPath>", "</FullPath>", record->FullPath);
}

void fillCompoundProjectItemTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                                const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/,
                                bool& /*removeLine*/) {
    auto record =
        innerLineRecord<CompoundProjectItemXMLInfos>(infos, infos->compoundProjectItemsInfos, objectID, isBegin);
    if (!record) return;
    // Both the editing and the media item are looked for on every line; each one named is found or
    // created and pointed back at this compound.
    setRef(
        record->EditingProjectItem_ObjectURef,
        compoundMember(*infos, record.shared(), getStringBetween(line, "<EditingProjectItem ObjectURef=\"", kRefEnd)));
    setRef(record->MediaProjectItem_ObjectURef,
           compoundMember(*infos, record.shared(), getStringBetween(line, "<MediaProjectItem ObjectURef=\"", kRefEnd)));
    if (lineHas(line, "<AdditionalProjectItem ")) {
        // Takes the first ObjectURef on the line, which here belongs to the AdditionalProjectItem
        // tag.
        qvUtf8String itemID = getStringBetween(line, "ObjectURef=\"", kRefEnd);
        if (!itemID.empty())
            appendRef(record->AdditionalProjectItem_ObjectURefs, compoundMember(*infos, record.shared(), itemID));
        else
            QV_LOG(
                qvLogLevels::ERR,
                "Impossible to get Value from AdditionalProjectItem Tag in Compound Clip - Adding Ref from TagID : " +
                    record->ObjectID);
    }
}

void fillClipProjectItemTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                            const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = elementRecord<ClipProjectItemXMLInfos>(infos, infos->clipProjectItemsInfos, objectID);
    if (!record) return;
    if (isBegin) {
        record->filled = true;
        // Kind 0 (ClipProjectItem) sets neither flag; 1 is a style, 2 a preset.
        if (kind == kStyleKind)
            record->isStyle = true;
        else if (kind == kPresetKind)
            record->isPreset = true;
        return;
    }
    // The master clip named on the line is found or created, then linked both ways: the item
    // points at it and it lists the item.
    auto masterClip = getOrCreateXMLInfos<MasterClipXMLInfos>(
        infos->masterClipsInfos, getViewBetween(line, "<MasterClip ObjectURef=\"", kRefEnd));
    if (masterClip) {
        record->MasterClip_ObjectURef = masterClip;
        masterClip->clipProjectItems.emplace_back(record.shared());
    }
    if (infos->fillPrProIDs) checkTagString(line, "<ID>", "</ID>", record->ID);
    checkTagString(line, "<Name>", "</Name>", record->Name);
    checkTagBool(line, "<BE.Project.ReferenceClip>", "</BE.Project.ReferenceClip>", record->ReferenceClip);
    checkTagString(line, "<Column.PropertyText.Label>", "</Column.PropertyText.Label>", record->Label);
}

// Row order is the index order. Style and preset share fillClipProjectItemTag, and root, bin and
// smart bin share fillRootOrBinProjectItemTag, told apart only by the kind in the fourth column.
const FamilyTagRow kProjectItemRows[] = {
    {"<RootProjectItem ", "</RootProjectItem>", kObjectUIDPrefix, 0, fillRootOrBinProjectItemTag},
    {"<BinProjectItem ", "</BinProjectItem>", kObjectUIDPrefix, 1, fillRootOrBinProjectItemTag},
    // The compound item's close pattern has no ">": the first "</CompoundProjectItem" line ends it.
    {"<CompoundProjectItem ", "</CompoundProjectItem", kObjectUIDPrefix, 0, fillCompoundProjectItemTag},
    {"<ClipProjectItem ", "</ClipProjectItem>", kObjectUIDPrefix, 0, fillClipProjectItemTag},
    {"<FileProjectItem ", "</FileProjectItem>", kObjectUIDPrefix, 0, fillFileProjectItemTag},
    {"<StyleProjectItem ", "</StyleProjectItem>", kObjectUIDPrefix, 1, fillClipProjectItemTag},
    {"<SmartBinProjectItem ", "</SmartBinProjectItem>", kObjectUIDPrefix, 2, fillRootOrBinProjectItemTag},
    {"<PresetProjectItem ", "</PresetProjectItem>", kObjectUIDPrefix, 2, fillClipProjectItemTag},
};

}  // namespace

TagProcessed getProjectItemTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index) {
    return makeFamilyTagProcessed(infos, index, kProjectItemRows, std::size(kProjectItemRows));
}
