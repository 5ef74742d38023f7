// The post-processing phases that walk the timeline: graphic track items (phase 1), the used
// state from the chosen sequences (phase 3) and the sequence tree (phase 5).

#include <set>
#include <stdexcept>
#include <vector>

#include "analysis/prprojXML_ProjectInfos.h"
#include "analysis/prprojXML_ProjectInfos_usedState.h"
#include "prproj/timelineTools.h"

// Adds graphic to the graphicTrackItemRefs of every project item placed on the video tracks of
// sequence and of the sequences nested below it, skipping merged clips; throws past
// kMaxGraphicDepth or when a nesting loops back on itself.
void addGraphicTrackItemRefsRecursively(int depth, const std::shared_ptr<SequenceInfos>& sequence,
                                        const std::shared_ptr<TrackItemInfos>& graphic) {
    if (!sequence) return;
    // Depth-first over the nested sequences with an explicit stack. A sequence met again on the
    // current path would nest forever, so it ends on the guard at once; one already expanded on
    // another path adds nothing new (the references are kept without duplicates).
    struct Frame {
        std::shared_ptr<SequenceInfos> sequence;
        int depth;
        std::vector<std::shared_ptr<SequenceInfos>> nested;
        // Index of the next entry of nested to enter; the entries before it have already been
        // entered.
        size_t next = 0;
    };
    std::vector<Frame> stack;
    // onPath holds only the sequences whose frames are on the stack now, while expanded keeps
    // every sequence entered in this call.
    std::set<const SequenceInfos*> onPath;
    std::set<const SequenceInfos*> expanded;

    auto enter = [&](const std::shared_ptr<SequenceInfos>& s, int d) {
        // The loop test must come before the expanded test: a sequence on the path is also in
        // expanded, so testing expanded first would skip a loop silently instead of throwing.
        if (d > kMaxGraphicDepth || onPath.count(s.get())) throw std::runtime_error("ERROR Graphic RECURSIVITY");
        if (!expanded.insert(s.get()).second) return;
        Frame frame{s, d, {}, 0};
        for (const auto& trackEntry : s->videoTracks) {
            for (const auto& itemEntry : trackEntry.second.trackItems) {
                auto item = itemEntry.second.lock();
                if (!item) continue;
                // Only the items of the sequence this call starts from are flagged, and only when
                // it starts at depth 0; items of nested sequences get just the reference.
                if (d == 0) item->isInGraphicSequence = true;
                auto projectItem = item->projectItem_ref.lock();
                if (!projectItem) continue;
                addIfAbsent(projectItem->graphicTrackItemRefs, graphic);
                if (auto nested = projectItem->sequence.lock())
                    if (!projectItem->isMergedClip) frame.nested.push_back(nested);
            }
        }
        onPath.insert(s.get());
        stack.push_back(std::move(frame));
    };

    enter(sequence, depth);
    while (!stack.empty()) {
        Frame& top = stack.back();
        // With nested {A, B}, A is entered first; B is entered only after A's frame, and every
        // frame above it, has been popped.
        if (top.next < top.nested.size()) {
            auto nested = top.nested[top.next++];
            enter(nested, top.depth + 1);  // may grow the stack: top is not used below
            continue;
        }
        // A finished sequence leaves the path but stays in expanded, so a later path reaching it
        // adds nothing and does not throw.
        onPath.erase(top.sequence.get());
        stack.pop_back();
    }
}

// Graphic references come from effect dependencies: a sequence dependency spreads the item through
// that sequence's nesting, while a project-item dependency gets the reference directly. A dead
// sequence dependency is logged, but a dead project-item dependency is skipped without a log.
void ProjectInfos::postProcessGraphicTrackItems() {
    for (const auto& sequenceEntry : idToSequenceInfos) {
        for (const auto& trackEntry : sequenceEntry.second->videoTracks) {
            for (const auto& itemEntry : trackEntry.second.trackItems) {
                auto item = itemEntry.second.lock();
                if (!item) continue;
                for (const EffectInfos& effect : item->effects) {
                    for (const auto& dep : effect.sequenceDeps) {
                        auto nested = dep.lock();
                        if (!nested) {
                            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "postProcessFunction",
                                      "A nullptr Sequence is set as sequenceDependencies on effect for clip : " +
                                          item->objectId);
                            continue;
                        }
                        // Each call starts with empty sets, so a sequence reached from several
                        // effects is walked once per effect; addIfAbsent keeps the references free
                        // of duplicates.
                        addGraphicTrackItemRefsRecursively(0, nested, item);
                    }
                    for (const auto& dep : effect.projectItemDeps)
                        if (auto projectItem = dep.lock()) addIfAbsent(projectItem->graphicTrackItemRefs, item);
                }
            }
        }
    }
}

// One walk serves every root, so visits kept from one root can be left out when a later root meets
// them again.
void ProjectInfos::postProcessUsedState() {
    UsedStateWalk walk(*this);
    if (!fromSeqList) {
        for (const auto& entry : idToSequenceInfos) {
            const SequenceInfos& s = *entry.second;
            if (s.isMergedClip || s.isAEgraphicRef || s.isRemixSequence) continue;
            walk.addSequence(0, entry.second, nullptr, -1, -1);
        }
        return;
    }
    for (const qvUtf8String& id : seqList) {
        auto found = idToSequenceInfos.find(id);
        // Roots before an unknown ID have already been marked when this throws.
        if (found == idToSequenceInfos.end())
            throw std::runtime_error("ERROR - Impossible to find sequenceID in idToSequenceInfos : " + id);
        walk.addSequence(0, found->second, nullptr, -1, -1);
    }
}

// Unlike the used-state roots, remix sequences are not skipped here, and audio tracks count too.
// The links are appended without a duplicate check, so a sequence nested twice in one parent is
// listed twice, and a second run doubles every link.
void ProjectInfos::postProcessSequenceTree() {
    for (const auto& entry : idToSequenceInfos) {
        const std::shared_ptr<SequenceInfos>& s = entry.second;
        if (s->isMergedClip || s->isAEgraphicRef) continue;
        for (const auto* tracks : {&s->videoTracks, &s->audioTracks}) {
            for (const auto& trackEntry : *tracks) {
                for (const auto& itemEntry : trackEntry.second.trackItems) {
                    auto item = itemEntry.second.lock();
                    if (!item) continue;
                    auto projectItem = item->projectItem_ref.lock();
                    if (!projectItem || projectItem->isMergedClip) continue;
                    auto nested = projectItem->sequence.lock();
                    if (!nested) continue;
                    s->childrenSequence.push_back(nested);
                    nested->parentSequences.push_back(s);
                }
            }
        }
    }
}
