#include "analysis/prprojXML_ProjectInfos_usedState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "prproj/timelineTools.h"

namespace {

using FollowUp = markTrackItemsUsedOfTrack::FollowUp;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kInt64Max : kInt64Min;
    return out;
}

int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kInt64Max : kInt64Min;
    return out;
}

// A truncated double brought back to 64 bits; values beyond the range saturate.
int64_t toTicks(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return kInt64Max;
    if (value <= -9223372036854775808.0) return kInt64Min;
    return static_cast<int64_t>(value);
}

// -1 starts sort before every other start.
int64_t startSortKey(int64_t start) { return start == -1 ? kInt64Min : start; }

// Pairs whose start lies past their end: parts of clips whose out point comes before their in point.
size_t countInvertedParts(const UsedParts& parts) {
    return static_cast<size_t>(std::count_if(parts.begin(), parts.end(), [](const std::pair<int64_t, int64_t>& p) {
        return p.first != -1 && p.second != -1 && p.first > p.second;
    }));
}

// Step b of the per-track step: the item's start and end widened by its transitions; a
// transition that starts after the item or ends before it counts from one frame on.
std::pair<int64_t, int64_t> extentWithTransitions(const TrackItemInfos& item, int64_t frame) {
    int64_t extentStart = item.start;
    if (auto head = item.headTransition.lock()) {
        if (head->start <= item.start) {
            extentStart = head->start;
        } else if (saturatingSub(head->start, item.start) >= frame) {
            extentStart = head->start;
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "operator ()", "Input Transition has Start higher than clip start !");
        }
    }
    int64_t extentEnd = item.end;
    if (auto tail = item.tailTransition.lock()) {
        if (tail->end >= item.end) {
            extentEnd = tail->end;
        } else if (saturatingSub(item.end, tail->end) >= frame) {
            extentEnd = tail->end;
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "operator ()", "Output Transition has End lower than clip end !");
        }
    }
    return {extentStart, extentEnd};
}

// Step e: merges the item's used part into its used parts and tells the walk what changed; too
// many parts whose start lies past their end end the walk.
void addUsedPart(ProjectInfos& infos, TrackItemInfos& item, int64_t partStart, int64_t partEnd) {
    const bool inverted = partStart != -1 && partEnd != -1 && partStart > partEnd;
    const UsedPartMerge merge = mergeUsedPart(item.usedInTimelineParts, partStart, partEnd);
    if (!merge.complete || inverted) infos.usedPartsIrregular = true;
    if (merge.changed) ++infos.usedStateChanges;
    if (inverted && merge.changed && countInvertedParts(item.usedInTimelineParts) > kMaxInvertedUsedParts) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "operator ()",
                  "TrackItem " + item.objectId + " has more than " + std::to_string(kMaxInvertedUsedParts) +
                      " used parts whose start lies past their end");
        throw std::runtime_error("ERROR TRACK ITEM USED PARTS OVERFLOW");
    }
}

// Steps f to h: what a marked item leads to, in the order the walk follows it: the effects'
// project items and sequences, the item's project item and nested sequence, its remix sequence.
void appendItemFollowUps(const ProjectInfos& infos, int depth, const std::shared_ptr<TrackItemInfos>& itemPtr,
                         int64_t partStart, int64_t partEnd, std::vector<FollowUp>& followUps) {
    const TrackItemInfos& item = *itemPtr;
    const bool video = !item.isAudioClip;
    auto followProjectItem = [&](const std::shared_ptr<ProjectItemInfos>& target) {
        FollowUp f;
        f.kind = FollowUp::Kind::ProjectItem;
        f.depth = 0;
        f.item = target;
        f.video = video;
        followUps.push_back(std::move(f));
    };
    auto followSequence = [&](const std::shared_ptr<SequenceInfos>& target,
                              const std::shared_ptr<TrackItemInfos>& parent) {
        FollowUp f;
        f.kind = FollowUp::Kind::Sequence;
        f.depth = depth + 1;
        f.sequence = target;
        if (parent) {
            f.parent = parent;
            f.start = partStart;
            f.end = partEnd;
        }
        followUps.push_back(std::move(f));
    };

    for (const EffectInfos& effect : item.effects) {
        for (const auto& dep : effect.projectItemDeps)
            if (auto target = dep.lock()) followProjectItem(target);
        for (const auto& dep : effect.sequenceDeps)
            if (auto target = dep.lock()) followSequence(target, nullptr);
    }
    if (auto projectItem = item.projectItem_ref.lock()) {
        followProjectItem(projectItem);
        if (auto nested = projectItem->sequence.lock())
            if (!item.isMergedClipComponent && infos.getNestedSequencesInfos) followSequence(nested, itemPtr);
    }
    if (item.isRemixClip)
        if (auto remix = item.remixSequence.lock()) followSequence(remix, itemPtr);
}

// base + sign * (num * offset / length), the quotient in double truncated toward zero, the
// result saturated to the 64-bit range.
int64_t proportionalTicks(int64_t base, int sign, int64_t num, int64_t offset, int64_t length) {
    const double quotient =
        std::trunc(static_cast<double>(num) * static_cast<double>(offset) / static_cast<double>(length));
    const int64_t delta = toTicks(quotient);
    return sign < 0 ? saturatingSub(base, delta) : saturatingAdd(base, delta);
}

// Whether a multicam parent narrows the walk of its sequence to its selected angle.
bool isNarrowedToAngle(const ProjectInfos& infos, const TrackItemInfos& parent) {
    return parent.isMulticam && parent.multicamSelectedTrackIndex != -1 && !infos.multicamEntirelyUsed &&
           infos.multicamOnlyUsedAngle;
}

std::uintptr_t address(const void* record) { return reinterpret_cast<std::uintptr_t>(record); }

// Depths below this are kept apart in the visit keys; from it on, visits that differ only by
// their depth share one key. Below it a project item's dependency chain (at most
// kMaxProjectItemUsedDepth long) may lead to sequences deeper than its own sequence's depth
// alone says; from it on every depth below a visit moves with the visit's own, so a visit made
// at one such depth stands for the same visit at any other, less its depth guard.
constexpr int kSharedDepthFrom = kMaxProjectItemUsedDepth + 1;

int depthKey(int depth) { return std::min(depth, kSharedDepthFrom); }

size_t hashCombine(size_t seed, uint64_t value) {
    return seed ^ (std::hash<uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// What a sequence visit does depends on these only: the parent counts by its kind (0 none,
// 1 video, 2 audio) and the angle it narrows the walk to (-2 for every track of the kind),
// since the used range holds the rest of it.
struct SequenceVisitKey {
    std::uintptr_t sequence = 0;
    int depth = 0;
    int parentKind = 0;
    int angle = -2;
    bool restricted = false;
    int64_t usedStart = -1;
    int64_t usedEnd = -1;
    bool operator==(const SequenceVisitKey&) const = default;
};

struct SequenceVisitKeyHash {
    size_t operator()(const SequenceVisitKey& k) const {
        size_t h = std::hash<std::uintptr_t>{}(k.sequence);
        h = hashCombine(h, static_cast<uint64_t>(k.depth) << 8 | static_cast<uint64_t>(k.parentKind) << 1 |
                               static_cast<uint64_t>(k.restricted));
        h = hashCombine(h, static_cast<uint64_t>(k.angle));
        h = hashCombine(h, static_cast<uint64_t>(k.usedStart));
        return hashCombine(h, static_cast<uint64_t>(k.usedEnd));
    }
};

// What a project item visit does depends on these only; sequenceDepth is the depth of the
// sequence visit it was reached from.
struct ProjectItemVisitKey {
    std::uintptr_t item = 0;
    bool video = true;
    int depth = 0;
    int sequenceDepth = 0;
    bool operator==(const ProjectItemVisitKey&) const = default;
};

struct ProjectItemVisitKeyHash {
    size_t operator()(const ProjectItemVisitKey& k) const {
        size_t h = std::hash<std::uintptr_t>{}(k.item);
        return hashCombine(h, static_cast<uint64_t>(k.sequenceDepth) << 16 | static_cast<uint64_t>(k.depth) << 1 |
                                  static_cast<uint64_t>(k.video));
    }
};

// The deepest sequence depth a visit reaches, for a visit that reaches none.
constexpr int kNoSequence = -1;

// What the walk keeps of the visits made with one set of inputs.
struct VisitMemo {
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    // ProjectInfos::usedStateChanges when the last run started, if that run changed nothing.
    uint64_t unchangedAt = kNever;
    bool inProgress = false;
    // How much deeper than the visit's own depth (a project item: its sequence's depth) the
    // deepest sequence it enters lies, kNoSequence when it enters none. Linked items it
    // followed are left out: they are marked by then, so no later visit follows them again.
    int reach = kNoSequence;
};

// The memos of the visits made, by their inputs; each memo is made on the walk's first visit with
// those inputs and stays, so the memos come from the record arena, one after the other.
template <typename Key, typename Hash>
using VisitMemos =
    std::unordered_map<Key, VisitMemo, Hash, std::equal_to<Key>, EntryAllocator<std::pair<const Key, VisitMemo>>>;

// One visit on the walk's own stack: a sequence with its cursor over tracks and items, or a
// project item; both hold the follow-ups of their current step, taken in order.
struct Visit {
    bool isSequence = false;
    int depth = 0;
    int sequenceDepth = 0;     // depth of the nearest sequence visit, for sequences entered below
    bool throughLink = false;  // followed as a linked item of a project item
    std::shared_ptr<SequenceInfos> sequence;
    std::unique_ptr<markTrackItemsUsedOfTrack> step;
    std::vector<const TrackInfos*> tracks;
    size_t nextTrack = 0;
    bool inTrack = false;
    IndexedEntries<std::weak_ptr<TrackItemInfos>>::const_iterator item;
    IndexedEntries<std::weak_ptr<TrackItemInfos>>::const_iterator itemEnd;
    std::vector<FollowUp> followUps;
    size_t nextFollowUp = 0;
    VisitMemo* memo = nullptr;  // null for a visit made again inside itself (a loop)
    uint64_t changesAtStart = 0;
    int deepest = kNoSequence;  // the deepest sequence depth entered below, linked items left out
};

}  // namespace

class UsedStateWalk::Walker {
public:
    explicit Walker(ProjectInfos& infos) : m_infos(infos) {}

    void enterSequence(int depth, const std::shared_ptr<SequenceInfos>& sequence,
                       const std::shared_ptr<TrackItemInfos>& parent, int64_t start, int64_t end, bool throughLink) {
        if (depth > kMaxSequenceUsedDepth) throw std::runtime_error("ERROR SEQUENCE USED RECURSIVITY");
        SequenceInfos& s = *sequence;
        const UsedRange range = computeUsedRange(m_infos, s, parent, start, end);
        const int angle = parent && isNarrowedToAngle(m_infos, *parent) ? parent->multicamSelectedTrackIndex : -2;
        SequenceVisitKey key{address(sequence.get()),
                             depthKey(depth),
                             parent ? (parent->isAudioClip ? 2 : 1) : 0,
                             angle,
                             range.restricted,
                             range.usedStart,
                             range.usedEnd};
        VisitMemo* memo = nullptr;
        if (!admit(m_sequenceVisits, key, depth, throughLink, memo)) return;
        spend(1);
        const uint64_t changesAtStart = m_infos.usedStateChanges;

        s.isUsed = true;

        if (auto item = s.projectItem.lock()) {
            if (!parent) {
                markKind(*item, true);
                markKind(*item, false);
            } else {
                markKind(*item, !parent->isAudioClip);
            }
        }
        if (!parent || !parent->isAudioClip) {
            for (const auto& entry : s.dataTracks)
                if (auto style = entry.second.projectItem.lock()) markKind(*style, true);
        }

        Visit visit;
        visit.memo = memo;
        visit.changesAtStart = changesAtStart;
        visit.isSequence = true;
        visit.depth = depth;
        visit.sequenceDepth = depth;
        visit.throughLink = throughLink;
        visit.deepest = depth;
        visit.sequence = sequence;
        visit.step = std::make_unique<markTrackItemsUsedOfTrack>(m_infos, depth, sequence, range);
        visit.tracks = selectTracksToVisit(m_infos, s, parent);
        m_stack.push_back(std::move(visit));
    }

    void enterProjectItem(int depth, int sequenceDepth, const std::shared_ptr<ProjectItemInfos>& item, bool video,
                          bool throughLink) {
        if (depth > kMaxProjectItemUsedDepth) throw std::runtime_error("ERROR PROJECT ITEM USED RECURSIVITY");
        VisitMemo* memo = nullptr;
        if (!admit(m_projectItemVisits, ProjectItemVisitKey{address(item.get()), video, depth, depthKey(sequenceDepth)},
                   sequenceDepth, throughLink, memo))
            return;
        spend(1);
        const uint64_t changesAtStart = m_infos.usedStateChanges;
        markKind(*item, video);

        Visit visit;
        visit.memo = memo;
        visit.changesAtStart = changesAtStart;
        visit.depth = depth;
        visit.sequenceDepth = sequenceDepth;
        visit.throughLink = throughLink;
        const int nextSequenceDepth = std::max(depth, sequenceDepth) + 1;
        for (const EffectInfos& effect : item->effects) {
            for (const auto& dep : effect.projectItemDeps) {
                FollowUp f;
                f.kind = FollowUp::Kind::ProjectItem;
                f.depth = depth + 1;
                f.item = dep.lock();
                f.video = video;
                if (f.item) visit.followUps.push_back(std::move(f));
            }
            for (const auto& dep : effect.sequenceDeps) {
                FollowUp f;
                f.kind = FollowUp::Kind::Sequence;
                f.depth = nextSequenceDepth;
                f.sequence = dep.lock();
                if (f.sequence) visit.followUps.push_back(std::move(f));
            }
        }
        if (auto proxy = item->proxyMedia.lock()) markMediaUsed(*proxy, video);
        for (const auto& media : item->medias)
            if (auto m = media.lock()) markMediaUsed(*m, video);
        for (const auto& linked : item->linkedProjectItems) {
            FollowUp f;
            f.kind = FollowUp::Kind::ProjectItem;
            f.depth = depth + 1;
            f.item = linked.lock();
            f.video = video;
            f.onlyIfUnmarked = true;
            if (f.item) visit.followUps.push_back(std::move(f));
        }
        m_stack.push_back(std::move(visit));
    }

    void run() {
        while (!m_stack.empty()) {
            Visit& top = m_stack.back();
            if (top.nextFollowUp < top.followUps.size()) {
                FollowUp f = std::move(top.followUps[top.nextFollowUp++]);
                spend(1);
                follow(f, top.sequenceDepth);  // may grow the stack: top is not used below
                continue;
            }
            if (top.isSequence && nextItem(top)) continue;
            finish(top);
            m_stack.pop_back();
        }
    }

private:
    // Whether a visit with these inputs is to be made, with memo set to what the walk keeps of it
    // (null for a visit made again inside itself). A visit made before and finished is left out
    // when making it again changes nothing: while every part merged so far is regular, its parts
    // lie within what is merged; otherwise only when its last run changed nothing and nothing the
    // walk depends on (used parts, project items' used kinds) has changed since. Left out, it
    // still counts for the depth guard with the depths it reached. A visit met again while it is
    // in progress is a loop, made again until the depth guard ends it (or a linked item ends it).
    template <typename Key, typename Hash>
    bool admit(VisitMemos<Key, Hash>& made, const Key& key, int depth, bool throughLink, VisitMemo*& memo) {
        auto [at, first] = made.try_emplace(key);
        VisitMemo& known = at->second;
        if (!first && known.inProgress) return true;
        if (!first && (!m_infos.usedPartsIrregular || known.unchangedAt == m_infos.usedStateChanges)) {
            if (known.reach != kNoSequence) {
                if (depth + known.reach > kMaxSequenceUsedDepth)
                    throw std::runtime_error("ERROR SEQUENCE USED RECURSIVITY");
                if (!throughLink) reachDepth(depth + known.reach);
            }
            return false;
        }
        known.inProgress = true;
        memo = &known;
        return true;
    }

    // The visit on top is done: its memo takes what it did, its parent the depth it reached.
    void finish(const Visit& visit) {
        if (visit.memo) {
            visit.memo->inProgress = false;
            visit.memo->unchangedAt =
                m_infos.usedStateChanges == visit.changesAtStart ? visit.changesAtStart : VisitMemo::kNever;
            visit.memo->reach = visit.deepest == kNoSequence ? kNoSequence : visit.deepest - visit.sequenceDepth;
        }
        if (!visit.throughLink && visit.deepest != kNoSequence && m_stack.size() > 1)
            m_stack[m_stack.size() - 2].deepest = std::max(m_stack[m_stack.size() - 2].deepest, visit.deepest);
    }

    // A sequence left out at depth reached depth below the visit on top.
    void reachDepth(int depth) {
        if (!m_stack.empty()) m_stack.back().deepest = std::max(m_stack.back().deepest, depth);
    }

    // Counts work done; a walk past kMaxUsedStateWork ends the command.
    void spend(uint64_t work) {
        m_work += work;
        if (m_work <= kMaxUsedStateWork) return;
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "addUsedStateRecursively",
                  "The used-state walk stopped after " + std::to_string(kMaxUsedStateWork) + " steps, " +
                      std::to_string(m_sequenceVisits.size()) + " sequence visits");
        throw std::runtime_error("ERROR SEQUENCE USED TOO MUCH WORK");
    }

    // Marks the kind used on the project item, counting it as a change when it was not.
    void markKind(ProjectItemInfos& item, bool video) {
        if (!(video ? item.usedVideo : item.usedAudio)) ++m_infos.usedStateChanges;
        markProjectItemUsed(item, video);
    }

    void follow(const FollowUp& f, int sequenceDepth) {
        if (f.kind == FollowUp::Kind::Sequence) {
            enterSequence(f.depth, f.sequence, f.parent, f.start, f.end, false);
            return;
        }
        if (f.onlyIfUnmarked && (f.video ? f.item->usedVideo : f.item->usedAudio)) return;
        enterProjectItem(f.depth, sequenceDepth, f.item, f.video, f.onlyIfUnmarked);
    }

    // Moves the sequence visit to its next item and marks it; false when the visit is done.
    bool nextItem(Visit& visit) {
        for (;;) {
            if (visit.inTrack && visit.item != visit.itemEnd) {
                std::shared_ptr<TrackItemInfos> item = visit.item->second.lock();
                ++visit.item;
                if (!item) continue;
                spend(1 + item->usedInTimelineParts.size());  // the merge reads every part
                visit.followUps.clear();
                visit.nextFollowUp = 0;
                visit.step->markItem(item, visit.followUps);
                return true;
            }
            visit.inTrack = false;
            if (visit.nextTrack >= visit.tracks.size()) return false;
            const TrackInfos* track = visit.tracks[visit.nextTrack++];
            if (!(*visit.step)(*track)) continue;
            visit.item = track->trackItems.begin();
            visit.itemEnd = track->trackItems.end();
            visit.inTrack = true;
        }
    }

    ProjectInfos& m_infos;
    std::vector<Visit> m_stack;
    VisitMemos<SequenceVisitKey, SequenceVisitKeyHash> m_sequenceVisits;
    VisitMemos<ProjectItemVisitKey, ProjectItemVisitKeyHash> m_projectItemVisits;
    uint64_t m_work = 0;
};

UsedStateWalk::UsedStateWalk(ProjectInfos& infos) : m_walker(std::make_unique<Walker>(infos)) {}

UsedStateWalk::~UsedStateWalk() = default;

void UsedStateWalk::addSequence(int depth, const std::shared_ptr<SequenceInfos>& sequence,
                                const std::shared_ptr<TrackItemInfos>& parent, int64_t start, int64_t end) {
    if (!sequence) return;
    m_walker->enterSequence(depth, sequence, parent, start, end, false);
    m_walker->run();
}

void UsedStateWalk::addProjectItem(int depth, const std::shared_ptr<ProjectItemInfos>& item, bool video) {
    if (!item) return;
    m_walker->enterProjectItem(depth, depth, item, video, false);
    m_walker->run();
}

void markProjectItemUsed(ProjectItemInfos& item, bool video) {
    if (video)
        item.usedVideo = true;
    else
        item.usedAudio = true;
}

void markMediaUsed(MediaInfos& media, bool video) {
    if (video)
        media.usedVideo = true;
    else
        media.usedAudio = true;
}

UsedRange computeUsedRange(const ProjectInfos& infos, const SequenceInfos& sequence,
                           const std::shared_ptr<TrackItemInfos>& parent, int64_t start, int64_t end) {
    UsedRange range;
    if (!parent) return range;
    const TrackItemInfos& t = *parent;
    const auto item = sequence.projectItem.lock();
    const bool wholeAsked = sequence.isMulticamClip ? infos.multicamEntirelyUsed : infos.nestedSeqEntirelyUsed;
    const bool restricted = !t.isTimeRemap && !sequence.isMergedClip && !sequence.isAEgraphicRef &&
                            (!item || item->graphicTrackItemRefs.empty()) &&
                            (t.frameHoldType <= 0 || (!t.isSpeedReversed && t.speed.empty())) && !wholeAsked;
    if (!restricted) return range;

    range.restricted = true;
    const int64_t frame = sequence.sequenceFrameRateTicks;
    const int64_t d = saturatingSub(t.outPoint, t.inPoint);
    const int64_t length = saturatingSub(t.end, t.start);
    // An item of zero length has no proportion to scale by: its in and out points stand.
    const bool scalable = length != 0;
    range.usedStart = t.inPoint;
    range.usedEnd = t.outPoint;

    if (auto head = t.headTransition.lock()) {
        if (head->start <= t.start) {
            if (scalable)
                range.usedStart = proportionalTicks(t.inPoint, -1, d, saturatingSub(t.start, head->start), length);
        } else if (saturatingSub(head->start, t.start) >= frame) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "addUsedStateRecursively",
                      "Input Transition Start is not inferior than TrackItem Start !");
        }
    }
    if (auto tail = t.tailTransition.lock()) {
        if (tail->end >= t.end) {
            if (scalable) range.usedEnd = proportionalTicks(t.outPoint, +1, d, saturatingSub(tail->end, t.end), length);
        } else if (saturatingSub(t.end, tail->end) >= frame) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "addUsedStateRecursively",
                      "Output Transition End is not superior than TrackItem End !");
        }
    }
    if (start != -1 && scalable)
        range.usedStart = proportionalTicks(t.inPoint, +1, d, saturatingSub(start, t.start), length);
    if (end != -1 && scalable) range.usedEnd = proportionalTicks(t.outPoint, -1, d, saturatingSub(t.end, end), length);

    if (t.isSpeedReversed) {
        const int64_t reversedStart = saturatingSub(sequence.originalDuration, range.usedEnd);
        const int64_t reversedEnd = saturatingSub(sequence.originalDuration, range.usedStart);
        range.usedStart = reversedStart;
        range.usedEnd = reversedEnd;
    }
    if (t.frameHoldType > 0) {
        if (t.frameHoldType == 1)
            range.usedStart = t.inPoint;
        else if (t.frameHoldType == 2)
            range.usedStart = saturatingSub(t.outPoint, frame);
        else
            range.usedStart = t.frameHoldStart;
        range.usedEnd = saturatingAdd(range.usedStart, frame);
    }
    return range;
}

UsedPartMerge mergeUsedPart(UsedParts& parts, int64_t start, int64_t end) {
    int64_t s = start;
    int64_t e = end;
    UsedPartMerge merge;
    // The list is unchanged only when the one pair taken out goes back as it was, where it was.
    int removed = 0;
    std::pair<int64_t, int64_t> firstRemoved;
    ptrdiff_t firstRemovedAt = 0;
    for (int round = 0;; ++round) {
        if (round == kMaxUsedPartMerges) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "operator ()",
                      "Security Index ERROR in while loop for Merged blocks usedInTimelineParts");
            merge.complete = false;
            break;
        }
        auto touching = std::find_if(parts.begin(), parts.end(), [&](const std::pair<int64_t, int64_t>& p) {
            const bool before = p.second != -1 && s != -1 && p.second < s;
            const bool after = p.first != -1 && e != -1 && e < p.first;
            return !before && !after;
        });
        if (touching == parts.end()) break;
        if (removed++ == 0) {
            firstRemoved = *touching;
            firstRemovedAt = touching - parts.begin();
        }
        s = (touching->first == -1 || s == -1) ? -1 : std::min(touching->first, s);
        e = (touching->second == -1 || e == -1) ? -1 : std::max(touching->second, e);
        parts.erase(touching);
    }
    auto at = std::find_if(parts.begin(), parts.end(), [&](const std::pair<int64_t, int64_t>& p) {
        return startSortKey(p.first) > startSortKey(s);
    });
    merge.changed =
        !(removed == 1 && firstRemoved == std::pair<int64_t, int64_t>{s, e} && at - parts.begin() == firstRemovedAt);
    parts.insert(at, {s, e});
    return merge;
}

bool isTrackDiscarded(const TrackInfos& track) {
    if (track.isMuted) return true;
    if (track.kind != 2 || track.isSolo) return false;
    const auto sequence = track.sequence.lock();
    if (!sequence) return false;
    for (const auto& entry : sequence->audioTracks)
        if (entry.second.isSolo) return true;
    return false;
}

std::vector<const TrackInfos*> selectTracksToVisit(const ProjectInfos& infos, const SequenceInfos& sequence,
                                                   const std::shared_ptr<TrackItemInfos>& parent) {
    std::vector<const TrackInfos*> tracks;
    if (!parent) {
        for (const auto& entry : sequence.videoTracks)
            tracks.push_back(&entry.second);
        for (const auto& entry : sequence.audioTracks)
            tracks.push_back(&entry.second);
        return tracks;
    }
    const auto& ofKind = parent->isAudioClip ? sequence.audioTracks : sequence.videoTracks;
    const bool onlyAngle = isNarrowedToAngle(infos, *parent);
    for (const auto& entry : ofKind) {
        if (onlyAngle) {
            if (entry.first == parent->multicamSelectedTrackIndex) {
                tracks.push_back(&entry.second);
                break;
            }
            continue;
        }
        tracks.push_back(&entry.second);
    }
    return tracks;
}

bool markTrackItemsUsedOfTrack::operator()(const TrackInfos& track) const {
    return !(m_infos.discardMutedTracks && isTrackDiscarded(track));
}

bool markTrackItemsUsedOfTrack::markItem(const std::shared_ptr<TrackItemInfos>& itemPtr,
                                         std::vector<FollowUp>& followUps) const {
    TrackItemInfos& item = *itemPtr;
    if (m_infos.discardDisabledTimelineClips && item.isMuted) return false;

    const auto [extentStart, extentEnd] = extentWithTransitions(item, m_sequence->sequenceFrameRateTicks);
    if (m_range.restricted && !(m_range.usedStart < extentEnd && extentStart < m_range.usedEnd)) return false;

    if (!m_sequence->isAEgraphicRef) item.isUsed = true;

    const int64_t partStart = (m_range.restricted && m_range.usedStart > item.start) ? m_range.usedStart : -1;
    const int64_t partEnd = (m_range.restricted && m_range.usedEnd < item.end) ? m_range.usedEnd : -1;
    addUsedPart(m_infos, item, partStart, partEnd);

    appendItemFollowUps(m_infos, m_depth, itemPtr, partStart, partEnd, followUps);
    if (auto media = item.mediaOtherDep.lock()) markMediaUsed(*media, !item.isAudioClip);
    return true;
}

void addUsedStateRecursively(ProjectInfos& infos, int depth, const std::shared_ptr<SequenceInfos>& sequence,
                             const std::shared_ptr<TrackItemInfos>& parent, int64_t start, int64_t end) {
    UsedStateWalk(infos).addSequence(depth, sequence, parent, start, end);
}

void setProjectItemUsedRecursively(ProjectInfos& infos, int depth, const std::shared_ptr<ProjectItemInfos>& item,
                                   bool video) {
    UsedStateWalk(infos).addProjectItem(depth, item, video);
}
