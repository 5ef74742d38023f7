#pragma once
// What the chosen sequences really use: the walk that marks sequences, track items, project
// items and media as used, with the exact parts of each track item that lie in a used range.
//
// The walk follows nested sequences, remix sequences, multicam angles, effect dependencies,
// proxies and linked items. It keeps its own stack of visits instead of recursing, so a deep or
// looping nesting ends on the depth guards with their messages, never on the machine stack.
// A visit with the same inputs as one already made (the same sequence, parent kind, used range
// and tracks, or the same project item, kind and depth) can only set flags that are set and
// merge parts that are merged, so it is made once per walk, whichever starting point reaches
// it first: the cost grows with the number of distinct placements, not with the paths to them.
// Depths count in the inputs only below kMaxProjectItemUsedDepth + 1; a visit left out at
// another depth still ends the walk on the depth guard when the depths it reached, moved to
// the new one, pass it. A part whose start lies past its end (a clip whose out point comes
// before its in point) is the exception: it merges with nothing, so every visit adds it once
// more. Once such a part is met, a visit is made again unless its last run changed nothing and
// nothing has changed since; and a track item that holds more than kMaxInvertedUsedParts of
// them ends the walk, as the same part added once per path through a nesting lattice would
// make the result grow as 2^n. Distinct windows can still multiply along a lattice (each level
// showing halves of the one above): past kMaxUsedStateWork steps the walk ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/prprojXML_ProjectInfos.h"

// Deepest sequence nesting followed before "ERROR SEQUENCE USED RECURSIVITY" is thrown.
inline constexpr int kMaxSequenceUsedDepth = 10000;
// Deepest project-item dependency chain before "ERROR PROJECT ITEM USED RECURSIVITY".
inline constexpr int kMaxProjectItemUsedDepth = 100;
// Deepest graphic sequence nesting before "ERROR Graphic RECURSIVITY".
inline constexpr int kMaxGraphicDepth = 1000;
// Most merges of one new part into a track item's used parts.
inline constexpr int kMaxUsedPartMerges = 10000;
// Most used parts whose start lies past their end that one track item holds before
// "ERROR TRACK ITEM USED PARTS OVERFLOW" is thrown. Such a part merges with no other, so it is
// held once per path that reaches the item; only a nesting lattice makes that many paths.
inline constexpr size_t kMaxInvertedUsedParts = 1000;

// Most steps of one walk (visits made, track items marked, parts read by their merges,
// follow-ups taken) before "ERROR SEQUENCE USED TOO MUCH WORK" is thrown.
inline constexpr uint64_t kMaxUsedStateWork = 20000000;

// The part of a sequence's timeline that one visit uses; -1 bounds when not restricted.
struct UsedRange {
    bool restricted = false;
    int64_t usedStart = -1;
    int64_t usedEnd = -1;
};

// One used-state walk over any number of starting points: a visit made from one is not made
// again from the next. The records must not change while it lives. Its calls throw what
// addUsedStateRecursively throws.
class UsedStateWalk {
public:
    explicit UsedStateWalk(ProjectInfos& infos);
    ~UsedStateWalk();
    UsedStateWalk(const UsedStateWalk&) = delete;
    UsedStateWalk& operator=(const UsedStateWalk&) = delete;

    // addUsedStateRecursively within this walk.
    void addSequence(int depth, const std::shared_ptr<SequenceInfos>& sequence,
                     const std::shared_ptr<TrackItemInfos>& parent, int64_t start, int64_t end);
    // setProjectItemUsedRecursively within this walk.
    void addProjectItem(int depth, const std::shared_ptr<ProjectItemInfos>& item, bool video);

private:
    class Walker;
    std::unique_ptr<Walker> m_walker;
};

// Marks sequence as used, and everything it uses. parent is the track item through which the
// sequence is used (empty when used as a whole); start and end bound the parent's used part on
// the timeline that holds it (-1 for open). Throws std::runtime_error with
// "ERROR SEQUENCE USED RECURSIVITY" or "ERROR PROJECT ITEM USED RECURSIVITY" when the nesting
// goes deeper than the guards, and "ERROR TRACK ITEM USED PARTS OVERFLOW" when a track item
// holds more than kMaxInvertedUsedParts parts whose start lies past their end, and
// "ERROR SEQUENCE USED TOO MUCH WORK" past kMaxUsedStateWork steps.
void addUsedStateRecursively(ProjectInfos& infos, int depth, const std::shared_ptr<SequenceInfos>& sequence,
                             const std::shared_ptr<TrackItemInfos>& parent, int64_t start, int64_t end);

// Marks a project item for the given kind, and what it depends on: effect dependencies,
// proxy, media, linked items.
void setProjectItemUsedRecursively(ProjectInfos& infos, int depth, const std::shared_ptr<ProjectItemInfos>& item,
                                   bool video);

// Sets usedVideo when video, else usedAudio.
void markProjectItemUsed(ProjectItemInfos& item, bool video);
void markMediaUsed(MediaInfos& media, bool video);

// The used range of sequence when it is visited through parent with the parent's used part
// start..end (on the parent's timeline; -1 for open).
UsedRange computeUsedRange(const ProjectInfos& infos, const SequenceInfos& sequence,
                           const std::shared_ptr<TrackItemInfos>& parent, int64_t start, int64_t end);

// What merging one part did to a track item's used parts.
struct UsedPartMerge {
    bool complete = true;  // false when the merge guard stopped it with pairs left that touch it
    bool changed = true;   // false when the list is exactly as it was
};

// Merges the part (start, end) into parts, which stays sorted by start and pairwise disjoint;
// pairs that touch or overlap the part are merged into it. -1 bounds are open.
UsedPartMerge mergeUsedPart(UsedParts& parts, int64_t start, int64_t end);

// Whether the solo rule or the mute flag keeps the walk out of track when muted tracks are
// discarded: a muted track, or an audio track that is not soloed while another audio track of
// its sequence is.
bool isTrackDiscarded(const TrackInfos& track);

// The tracks a visit walks, in the order it walks them: every video then every audio track
// without parent; the tracks of the parent's kind otherwise, narrowed to the selected angle of
// a multicam parent when only the used angle counts.
std::vector<const TrackInfos*> selectTracksToVisit(const ProjectInfos& infos, const SequenceInfos& sequence,
                                                   const std::shared_ptr<TrackItemInfos>& parent);

// The per-track step of the walk, one track of one visited sequence: marks the items of the
// track that lie in the used range and records what each one leads to. The walk calls it for
// every selected track; calling it alone marks the items and follows nothing.
class markTrackItemsUsedOfTrack {
public:
    // What an item leads to, followed by the walk after the item itself is marked.
    struct FollowUp {
        enum class Kind { ProjectItem, Sequence };
        Kind kind = Kind::ProjectItem;
        int depth = 0;  // the depth the followed visit starts at
        std::shared_ptr<ProjectItemInfos> item;
        bool video = true;
        bool onlyIfUnmarked = false;  // linked items: only when not yet marked for the kind
        std::shared_ptr<SequenceInfos> sequence;
        std::shared_ptr<TrackItemInfos> parent;
        int64_t start = -1;
        int64_t end = -1;
    };

    markTrackItemsUsedOfTrack(ProjectInfos& infos, int depth, std::shared_ptr<SequenceInfos> sequence, UsedRange range)
        : m_infos(infos), m_depth(depth), m_sequence(std::move(sequence)), m_range(range) {}

    // Whether the track is walked at all (mute and solo rules).
    bool operator()(const TrackInfos& track) const;
    // Marks one item of a walked track; appends what it leads to, in the order to follow.
    // False when the item is skipped.
    bool markItem(const std::shared_ptr<TrackItemInfos>& item, std::vector<FollowUp>& followUps) const;

    int depth() const { return m_depth; }

private:
    ProjectInfos& m_infos;
    int m_depth;
    std::shared_ptr<SequenceInfos> m_sequence;
    UsedRange m_range;
};

// Adds graphic to the graphic references of the project items on the video tracks of
// sequence and of the sequences they nest; at depth 0 the track items of sequence are marked
// as lying in a graphic sequence. Throws "ERROR Graphic RECURSIVITY" past the depth guard or
// on a nesting loop.
void addGraphicTrackItemRefsRecursively(int depth, const std::shared_ptr<SequenceInfos>& sequence,
                                        const std::shared_ptr<TrackItemInfos>& graphic);
