// The bins document and the sequence-tree document.

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/prprojXML_ProjectInfos_json.h"
#include "analysis/prprojXML_ProjectInfos_jsonMembers.h"
#include "core/qvLogging.h"

namespace {

constexpr int kMaxSequenceTreeDepth = 10000;
const char* const kSequenceTreeTooDeep = "recursiveSequenceTree recursive level too high!";
// A sequence nested under several parents is written under each: a few dozen sequences can
// make a tree of billions of nodes. The tree ends past this many.
constexpr size_t kMaxSequenceTreeNodes = 1000000;
const char* const kSequenceTreeTooLarge = "recursiveSequenceTree too many nodes!";

void countNode(size_t* writtenNodes) {
    if (writtenNodes && ++*writtenNodes > kMaxSequenceTreeNodes) throw std::runtime_error(kSequenceTreeTooLarge);
}

// The nested sequences the tree writes below a sequence, in the walk's order: present, not a
// remix sequence, first of their identifier.
std::vector<const SequenceInfos*> writtenChildren(const SequenceInfos& sequence) {
    std::vector<const SequenceInfos*> children;
    std::unordered_set<std::string> seen;
    for (const auto& weak : sequence.childrenSequence) {
        auto child = weak.lock();
        if (child && !child->isRemixSequence && seen.insert(child->ID).second) children.push_back(child.get());
    }
    return children;
}

// How many nodes the tree of a sequence holds, each shared subtree counted once per place,
// saturated past the limit; computed once per sequence, so it costs the size of the project,
// not of the tree. 0 when a loop is met: the walk itself ends on it with its own guard.
size_t treeSize(const SequenceInfos* top, std::unordered_map<const SequenceInfos*, size_t>& sizes) {
    struct Step {
        const SequenceInfos* sequence;
        std::vector<const SequenceInfos*> children;
        size_t next = 0;
        size_t size = 1;
    };
    constexpr size_t kInProgress = 0;
    std::vector<Step> stack;
    auto enter = [&](const SequenceInfos* sequence) {
        sizes[sequence] = kInProgress;
        stack.push_back(Step{sequence, writtenChildren(*sequence)});
    };
    if (auto known = sizes.find(top); known != sizes.end()) return known->second;
    enter(top);
    while (!stack.empty()) {
        Step& step = stack.back();
        if (step.next < step.children.size()) {
            const SequenceInfos* child = step.children[step.next++];
            const auto known = sizes.find(child);
            if (known == sizes.end()) {
                enter(child);
                continue;
            }
            if (known->second == kInProgress) return 0;
            step.size = std::min(step.size + known->second, kMaxSequenceTreeNodes + 1);
            continue;
        }
        const size_t size = step.size;
        sizes[step.sequence] = size;
        stack.pop_back();
        if (!stack.empty()) stack.back().size = std::min(stack.back().size + size, kMaxSequenceTreeNodes + 1);
    }
    return sizes[top];
}

void fillSequenceNode(JsonDocument& document, JsonValue& node, const SequenceInfos& sequence) {
    document.addString(node, "name", sequence.sequenceName);
    document.addString(node, "ID", sequence.ID);
    if (sequence.isMulticamClip) document.addBool(node, "isMulticamClip", true);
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

// Writes the bin's member, named by its objectId, into the open bins object.
void addBinInfosToJSON(JsonStreamWriter& out, const BinInfos& bin) {
    // The children's own texts: the records outlive the list.
    resultMembers::IdList childIds;
    auto addChild = [&](const BinRelativeInfos& entry) {
        if (entry.isBin) {
            if (auto child = entry.childBin.lock()) {
                childIds.add(child->objectId);
                return;
            }
            QV_LOG(qvLogLevels::ERR, "Bin Child is Bin but binObject attached is nullptr for binID : " + bin.objectId);
        } else {
            if (auto child = entry.childProjectItem.lock()) {
                childIds.add(child->objectId);
                return;
            }
            QV_LOG(qvLogLevels::ERR,
                   "Bin Child is ProjectItem but ProjectItem attached is nullptr for binID : " + bin.objectId);
        }
        // A dangling entry is left out rather than losing the whole document.
    };
    for (const auto& entry : bin.children)
        if (entry) addChild(*entry);

    out.objectMember(bin.objectId);
    out.memberString("objectId", bin.objectId);
    out.memberString("name", bin.name);
    if (auto entry = bin.parentBinRelativeInfos.lock()) {
        if (auto parent = entry->ownerBin.lock()) {
            out.memberString("binObjectId", parent->objectId);
            out.memberString("binIndex", std::to_string(entry->index));
        }
    }
    childIds.writeTo(out, "itemObjectIdList");
    resultMembers::addFlag(out, "isRootBin", bin.isRootBin);
    resultMembers::addFlag(out, "isSmartBin", bin.isSmartBin);
    out.endObject();
}

}  // namespace

void addBinsInfosToJSON(ProjectInfos& infos, JsonStreamWriter& out) {
    resultMembers::startRecordMember(out, "BinsInfos");
    for (const auto& [key, bin] : infos.idToBinInfos)
        if (bin->isRootBin) addBinInfosToJSON(out, *bin);
    for (const auto& [key, bin] : infos.idToBinInfos)
        if (!bin->isRootBin) addBinInfosToJSON(out, *bin);
    resultMembers::endRecordMember(out);
}

void recursiveSequenceTree(int depth, JsonDocument& document, JsonValue& node,
                           const std::shared_ptr<SequenceInfos>& sequence, size_t* writtenNodes) {
    if (depth > kMaxSequenceTreeDepth) throw std::runtime_error(kSequenceTreeTooDeep);
    countNode(writtenNodes);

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
            if (!child || child->isRemixSequence) continue;
            if (!frame.seen.insert(child->ID).second) continue;
            if (frame.depth + 1 > kMaxSequenceTreeDepth || onPath.count(child.get()))
                throw std::runtime_error(kSequenceTreeTooDeep);
            const int childDepth = frame.depth + 1;
            countNode(writtenNodes);
            onPath.insert(child.get());
            stack.emplace_back(child, childDepth);
            fillSequenceNode(document, stack.back().node, *child);
            descended = true;
            break;
        }
        if (descended) continue;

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

void checkSequenceTreeSize(const ProjectInfos& infos) {
    std::unordered_map<const SequenceInfos*, size_t> sizes;
    size_t total = 0;
    for (const auto& [key, sequence] : infos.idToSequenceInfos) {
        if (sequence->isMergedClip || sequence->isAEgraphicRef || sequence->isRemixSequence ||
            !sequence->parentSequences.empty())
            continue;
        total += treeSize(sequence.get(), sizes);
        if (total > kMaxSequenceTreeNodes) throw std::runtime_error(kSequenceTreeTooLarge);
    }
}

void addSequenceTreeToJSON(ProjectInfos& infos, JsonDocument& document) {
    JsonValue tree(rapidjson::kArrayType);
    checkSequenceTreeSize(infos);
    size_t writtenNodes = 0;
    for (const auto& [key, sequence] : infos.idToSequenceInfos) {
        if (sequence->isMergedClip || sequence->isAEgraphicRef || sequence->isRemixSequence) continue;
        if (!sequence->parentSequences.empty()) continue;
        JsonValue node(rapidjson::kObjectType);
        recursiveSequenceTree(0, document, node, sequence, &writtenNodes);
        document.pushValue(tree, node);
    }
    document.addValue(document.root(), "SequenceTree", tree);
}
