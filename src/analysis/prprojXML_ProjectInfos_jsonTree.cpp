// The bins document and the sequence-tree document.

#include <deque>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "analysis/prprojXML_ProjectInfos_json.h"
#include "core/qvLogging.h"

namespace {

constexpr int kMaxSequenceTreeDepth = 10000;
const char* const kSequenceTreeTooDeep = "recursiveSequenceTree recursive level too high!";

void fillSequenceNode(JsonDocument& document, JsonValue& node, const SequenceInfos& sequence) {
    document.addString(node, "name", sequence.sequenceName);
    document.addString(node, "ID", sequence.ID);
    if (sequence.isMulticamClip)
        document.addBool(node, "isMulticamClip", true);
}

// One sequence being written: its node, the children built so far and where the walk over its
// nested sequences stands.
struct TreeFrame {
    TreeFrame(std::shared_ptr<SequenceInfos> seq, int frameDepth)
        : sequence(std::move(seq)), depth(frameDepth), node(rapidjson::kObjectType), children(rapidjson::kArrayType) {}
    std::shared_ptr<SequenceInfos> sequence;
    int depth;
    JsonValue node;
    JsonValue children;
    size_t next = 0;
    std::unordered_set<std::string> seen;
};

}  // namespace

void addBinInfosToJSON(JsonDocument& document, JsonValue& binsObject, const std::shared_ptr<BinInfos>& binPtr) {
    const BinInfos& bin = *binPtr;
    JsonValue object(rapidjson::kObjectType);
    document.addString(object, "objectId", bin.objectId);
    document.addString(object, "name", bin.name);
    if (auto entry = bin.parentBinRelativeInfos.lock()) {
        if (auto parent = entry->ownerBin.lock()) {
            document.addString(object, "binObjectId", parent->objectId);
            document.addString(object, "binIndex", std::to_string(entry->index));
        }
    }

    TextList childIds;
    auto addChild = [&](const BinRelativeInfos& entry) {
        if (entry.isBin) {
            if (auto child = entry.childBin.lock()) {
                addIfAbsent(childIds, child->objectId);
                return;
            }
            QV_LOG(qvLogLevels::ERR,
                   "Bin Child is Bin but binObject attached is nullptr for binID : " + bin.objectId);
        } else {
            if (auto child = entry.childProjectItem.lock()) {
                addIfAbsent(childIds, child->objectId);
                return;
            }
            QV_LOG(qvLogLevels::ERR,
                   "Bin Child is ProjectItem but ProjectItem attached is nullptr for binID : " + bin.objectId);
        }
        // A dangling entry is left out rather than losing the whole document.
    };
    for (const auto& entry : bin.children)
        if (entry)
            addChild(*entry);
    if (!childIds.empty())
        document.addStringArray(object, "itemObjectIdList", childIds.items());

    if (bin.isRootBin)
        document.addBool(object, "isRootBin", true);
    if (bin.isSmartBin)
        document.addBool(object, "isSmartBin", true);
    document.addValue(binsObject, bin.objectId, object);
}

void addBinsInfosToJSON(ProjectInfos& infos, JsonDocument& document) {
    JsonValue bins(rapidjson::kObjectType);
    for (const auto& [key, bin] : infos.idToBinInfos)
        if (bin->isRootBin)
            addBinInfosToJSON(document, bins, bin);
    for (const auto& [key, bin] : infos.idToBinInfos)
        if (!bin->isRootBin)
            addBinInfosToJSON(document, bins, bin);
    JsonValue binsInfos(rapidjson::kObjectType);
    document.addValue(binsInfos, "PrProjXMLInfos", bins);
    document.addValue(document.root(), "BinsInfos", binsInfos);
}

void recursiveSequenceTree(int depth, JsonDocument& document, JsonValue& node,
                           const std::shared_ptr<SequenceInfos>& sequence) {
    if (depth > kMaxSequenceTreeDepth)
        throw std::runtime_error(kSequenceTreeTooDeep);

    // An explicit stack instead of recursion: a tree 10000 levels deep must not exhaust the
    // thread's stack. The sequences on the current path are kept so that a loop of nested
    // sequences stops at once with the depth-limit error instead of 10000 levels later.
    std::deque<TreeFrame> stack;
    std::unordered_set<const SequenceInfos*> onPath;
    stack.emplace_back(sequence, depth);
    onPath.insert(sequence.get());
    fillSequenceNode(document, stack.back().node, *sequence);

    while (true) {
        TreeFrame& frame = stack.back();
        const auto& children = frame.sequence->childrenSequence;
        bool descended = false;
        while (frame.next < children.size()) {
            auto child = children[frame.next++].lock();
            if (!child || child->isRemixSequence)
                continue;
            if (!frame.seen.insert(child->ID).second)
                continue;
            if (frame.depth + 1 > kMaxSequenceTreeDepth || onPath.count(child.get()))
                throw std::runtime_error(kSequenceTreeTooDeep);
            const int childDepth = frame.depth + 1;
            onPath.insert(child.get());
            stack.emplace_back(child, childDepth);
            fillSequenceNode(document, stack.back().node, *child);
            descended = true;
            break;
        }
        if (descended)
            continue;

        // Every child of this frame is done: close its node and hand it to the parent.
        document.addValue(frame.node, "childrenSequence", frame.children);
        onPath.erase(frame.sequence.get());
        if (stack.size() == 1) {
            // The caller's node receives the members of the top frame's node.
            for (auto& member : frame.node.GetObject())
                document.addValue(node, std::string(member.name.GetString(), member.name.GetStringLength()),
                                  member.value);
            return;
        }
        JsonValue finished(std::move(frame.node));
        stack.pop_back();
        document.pushValue(stack.back().children, finished);
    }
}

void addSequenceTreeToJSON(ProjectInfos& infos, JsonDocument& document) {
    JsonValue tree(rapidjson::kArrayType);
    for (const auto& [key, sequence] : infos.idToSequenceInfos) {
        if (sequence->isMergedClip || sequence->isAEgraphicRef || sequence->isRemixSequence)
            continue;
        if (!sequence->parentSequences.empty())
            continue;
        JsonValue node(rapidjson::kObjectType);
        recursiveSequenceTree(0, document, node, sequence);
        document.pushValue(tree, node);
    }
    document.addValue(document.root(), "SequenceTree", tree);
}
