/*
 * Rewrites the track lists of sequence track groups in a project XML, either reordering tracks or
 * dropping some, and renumbers the positions that remain. The two prepare functions run first.
 * They map the object ID of each affected group, and of each of its tracks, to the action in a
 * registry per action kind. The group handler then holds back the lines between an opening <Tracks
 * ...> and </Tracks>, rebuilds them, and writes them ahead of the closing tag. The track handler
 * rewrites the <Index> of each registered track element to match. A reorder entry takes precedence
 * over a removal for the same object ID, and only the group handler sets an action's success flag.
 */
#include "rewrite/prprojXML_SequenceTrackFix.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "prproj/timelineTools.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// Group kinds as stored in TrackGroupXMLInfos::kind; the handlers below get their own kind
// numbering, where video is 0.
constexpr int kVideoGroup = 1;
constexpr int kAudioGroup = 2;
// Handler kinds: 0 the video element, 1 the audio element.
constexpr int kVideoHandler = 0;
// Line counter of a track group while its Tracks list is being collected.
constexpr int kInsideTracks = 2;

bool has(std::string_view line, std::string_view pattern) {
    return findInLine(line, pattern) != std::string_view::npos;
}

template <typename Number>
std::string formatList(const std::vector<Number>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    return text + "]";
}

// Picks the video or audio old-to-new position list; an empty list means that kind of group is
// left alone.
const std::vector<int32_t>& orderFor(const SetSeqTrackOrderAction& action, bool video) {
    return video ? action.videoTrack_fromOldIndexToNew : action.audioTrack_fromOldIndexToNew;
}

// Positions removed for one kind, widened from uint16 so they can be searched with int positions.
std::set<int> removedFor(const RemoveSequenceTrackAction& action, bool video) {
    const std::vector<uint16_t>& list = video ? action.videoTrackIndices : action.audioTrackIndices;
    return std::set<int>(list.begin(), list.end());
}

// Removed positions below position: how far a kept track moves up.
int removedBelow(const std::set<int>& removed, int position) {
    // lower_bound stops at the first removed position not below position, so the distance counts
    // only strictly smaller ones: with removed {0,2} and position 3 the result is 2, and a removed
    // position never counts itself.
    return static_cast<int>(std::distance(removed.begin(), removed.lower_bound(position)));
}

// The first trackCount entries of order name every position 0 .. trackCount-1 once.
bool isPermutation(const std::vector<int32_t>& order, size_t trackCount) {
    // Only the first trackCount entries are checked, so a longer list can pass and a shorter one
    // never does; [1,0] for 2 tracks passes, [0,0] fails on the duplicate.
    if (order.size() < trackCount) return false;
    std::vector<bool> seen(trackCount, false);
    for (size_t i = 0; i < trackCount; ++i) {
        const int32_t to = order[i];
        if (to < 0 || static_cast<size_t>(to) >= trackCount || seen[static_cast<size_t>(to)]) return false;
        seen[static_cast<size_t>(to)] = true;
    }
    return true;
}

// The video (kind 1) or audio (kind 2) track groups of the sequence, valid ones only.
std::vector<std::shared_ptr<TrackGroupXMLInfos>> groupsOf(const SequenceXMLInfos& sequence) {
    std::vector<std::shared_ptr<TrackGroupXMLInfos>> groups;
    for (const auto& ref : sequence.TrackGroup_ObjectRefs) {
        auto group = validRef(ref, false);
        if (group && (group->kind == kVideoGroup || group->kind == kAudioGroup)) groups.push_back(group);
    }
    return groups;
}

void registerGroup(const TrackGroupXMLInfos& group, const PrProjActionPtr& action,
                   InsertionOrderedMap<qvUtf8String, PrProjActionPtr>& registry) {
    // The group and each of its valid tracks map to the same action, so the group handler and the
    // track handler can each find it by the object ID they are given.
    registry.set(group.ObjectID, action);
    for (const auto& entry : group.Track_ObjectURefs)
        if (auto track = validRef(entry.second, true)) registry.set(track->ObjectID, action);
}

// The Index attribute of a <Track Index=".." ObjectURef=".."/> line set to position.
void setListedPosition(std::string& line, int position) {
    // Reads the current value up to the quote before ObjectURef, then replaces the Index="old
    // prefix with the new number.
    const std::string old = getStringBetween(line, "Index=\"", "\" ObjectURef");
    ReplaceAll(line, "Index=\"" + old, "Index=\"" + std::to_string(position));
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The reordered Tracks lines, or nothing when the order does not fit the lines collected (the
// list then stays as it was).
bool reorderTracks(std::vector<std::string>& lines, const std::vector<int32_t>& order, const qvUtf8String& groupID) {
    const size_t count = lines.size();
    // A size mismatch is only logged; a longer order still goes through when its first count
    // entries form a permutation.
    if (order.size() != count) QV_LOG(qvLogLevels::ERR, "ERROR : Track Order has not the good size !" + groupID);
    if (!isPermutation(order, count)) {
        QV_LOG(qvLogLevels::ERR, "Need to ReOrder Tracks of group " + groupID + " - Track Order " + formatList(order) +
                                     " does not fit its " + std::to_string(count) + " listed tracks, kept as it was");
        return false;
    }
    std::vector<std::string> result(count);
    // Each line moves to the slot its order entry names and takes that slot as its Index: with
    // order [2,0,1] and lines A,B,C the result is B,C,A with Index 0,1,2.
    for (size_t i = 0; i < count; ++i) {
        setListedPosition(lines[i], order[i]);
        result[static_cast<size_t>(order[i])] = std::move(lines[i]);
    }
    lines = std::move(result);
    return true;
}

void removeTracks(std::vector<std::string>& lines, const std::set<int>& removed) {
    std::vector<std::string> kept;
    // Kept lines are renumbered by how many removed positions lie below them: with removed {1} and
    // lines A,B,C, A stays 0, B is dropped and C becomes 1. Removed positions past the end of the
    // list have no effect.
    for (size_t i = 0; i < lines.size(); ++i) {
        const int position = static_cast<int>(i);
        if (removed.count(position)) continue;
        setListedPosition(lines[i], position - removedBelow(removed, position));
        kept.push_back(std::move(lines[i]));
    }
    lines = std::move(kept);
}

}  // namespace

QvResult prepareSetSeqTrackOrder(std::shared_ptr<ProjectInfosXML>, ReplaceAndFixActions& actions) {
    auto& registry = actions.objectIDToAction[kSetSeqTrackOrder];
    for (const auto& [record, action] : actions.xmlInfosToAction[kSetSeqTrackOrder]) {
        const auto& order = static_cast<const SetSeqTrackOrderAction&>(*action);
        std::vector<std::shared_ptr<TrackGroupXMLInfos>> wanted;
        bool valid = true;
        // Groups are gathered in wanted and registered only after every non-empty order of the
        // sequence fits, so one bad order leaves both its video and audio groups unregistered and
        // the sequence unchanged.
        for (const auto& group : groupsOf(static_cast<const SequenceXMLInfos&>(*record))) {
            const std::vector<int32_t>& list = orderFor(order, group->kind == kVideoGroup);
            if (list.empty()) continue;
            const size_t trackCount = group->Track_ObjectURefs.size();
            // trackCount counts every Track_ObjectURefs entry, including refs that registerGroup
            // later skips as invalid.
            if (!isPermutation(list, trackCount)) {
                QV_LOG(qvLogLevels::ERR, "Need to ReOrder Tracks of sequence " + action->itemID + " - Track Order " +
                                             formatList(list) + " is not an order of the " +
                                             std::to_string(trackCount) + " tracks of group " + group->ObjectID +
                                             " - sequence left as it is");
                valid = false;
                break;
            }
            wanted.push_back(group);
        }
        if (!valid) continue;
        for (const auto& group : wanted)
            registerGroup(*group, action, registry);
    }
    return QvResult();
}

QvResult prepareRemoveSequenceTrack(std::shared_ptr<ProjectInfosXML>, ReplaceAndFixActions& actions) {
    auto& registry = actions.objectIDToAction[kRemoveSequenceTrack];
    for (const auto& [record, action] : actions.xmlInfosToAction[kRemoveSequenceTrack]) {
        const auto& removal = static_cast<const RemoveSequenceTrackAction&>(*action);
        // Unlike a reorder, removal indices are not checked against the track count; every group
        // of a kind with a non-empty list is registered.
        for (const auto& group : groupsOf(static_cast<const SequenceXMLInfos&>(*record))) {
            const bool video = group->kind == kVideoGroup;
            if ((video ? removal.videoTrackIndices : removal.audioTrackIndices).empty()) continue;
            registerGroup(*group, action, registry);
        }
    }
    return QvResult();
}

TagCallback makeTrackGroupHandler(ReplaceAndFixActions& actions) {
    // One buffer is shared by every call of the returned callback, so only one Tracks list can be
    // collected at a time; isBegin at each group start clears anything a previous group left.
    auto collected = std::make_shared<std::vector<std::string>>();
    return [&actions, collected](std::shared_ptr<ProjectInfosXML>, int kind, qvUtf8String& line,
                                 const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine) {
        if (isBegin) {
            collected->clear();
            return;
        }
        const PrProjActionPtr* reorder = actions.objectIDToAction[kSetSeqTrackOrder].find(objectID);
        // A group registered for both actions is only reordered, because the removal lookup is
        // skipped.
        const PrProjActionPtr* removal =
            reorder ? nullptr : actions.objectIDToAction[kRemoveSequenceTrack].find(objectID);
        // Outside the list, only the opening <Tracks line of a registered group matters; one that
        // is not self-closing switches lineCounter to kInsideTracks so the following lines are
        // collected.
        if (lineCounter != kInsideTracks) {
            if (!has(line, "<Tracks ") || (!reorder && !removal)) return;
            if (!has(line, "/>")) {
                lineCounter = kInsideTracks;
                return;
            }
            // A list written as one tag holds no track: it is rebuilt as it stands.
            (reorder ? *reorder : *removal)->success = true;
            return;
        }
        // Handler kind 0 is video here, unlike group kind 1 above.
        const bool video = kind == kVideoHandler;
        // The collected lines were removed from the output, so they are written back here, rebuilt
        // or untouched, in front of the </Tracks> line.
        if (has(line, "</Tracks>")) {
            bool rebuilt = true;
            if (reorder)
                rebuilt = reorderTracks(
                    *collected, orderFor(static_cast<const SetSeqTrackOrderAction&>(**reorder), video), objectID);
            else if (removal)
                removeTracks(*collected, removedFor(static_cast<const RemoveSequenceTrackAction&>(**removal), video));
            // success stays false when the order did not fit, yet the original lines are still
            // written back.
            if (rebuilt && (reorder || removal)) (reorder ? *reorder : *removal)->success = true;
            line = joinLines(*collected) + line;
            collected->clear();
            lineCounter = 0;
            return;
        }
        if (has(line, "</VideoTrackGroup>") || has(line, "</AudioTrackGroup>")) {
            // The list never closed: its lines go back unchanged rather than being lost.
            QV_LOG(qvLogLevels::ERR, "Tracks list of group " + objectID + " is not closed, written unchanged");
            line = joinLines(*collected) + line;
            collected->clear();
            lineCounter = 0;
            return;
        }
        // Each list line is held back and dropped from the output through removeLine, to be
        // written again at </Tracks>.
        collected->push_back(line);
        removeLine = true;
    };
}

TagCallback makeTrackHandler(ReplaceAndFixActions& actions) {
    return [&actions](std::shared_ptr<ProjectInfosXML>, int kind, qvUtf8String& line, const qvUtf8String& objectID,
                      bool, int&, bool&) {
        // Only the <Index> line of a track element is touched, and only when its object ID was
        // registered by a prepare function.
        if (!has(line, "<Index>")) return;
        const PrProjActionPtr* reorder = actions.objectIDToAction[kSetSeqTrackOrder].find(objectID);
        const PrProjActionPtr* removal =
            reorder ? nullptr : actions.objectIDToAction[kRemoveSequenceTrack].find(objectID);
        if (!reorder && !removal) return;
        const qvUtf8String text = getStringBetween(line, "<Index>", "</Index>");
        int position = 0;
        if (!text.toInt(position)) {
            QV_LOG(qvLogLevels::ERR, "Need to ReOrder Track : " + objectID + " - Line : " + line +
                                         " - Impossible to parse Index as Int : " + text);
            return;
        }
        const bool video = kind == kVideoHandler;
        if (reorder) {
            const std::vector<int32_t>& order = orderFor(static_cast<const SetSeqTrackOrderAction&>(**reorder), video);
            if (position < 0 || static_cast<size_t>(position) >= order.size()) {
                QV_LOG(qvLogLevels::ERR, "Need to ReOrder Track : " + objectID + " - Line : " + line +
                                             " - Old Index is not in vector : " + std::to_string(position) +
                                             " - Vector Size : " + std::to_string(order.size()));
                return;
            }
            // Maps the old position through the order: with order [2,0,1], Index 0 becomes 2.
            ReplaceAll(line, text, std::to_string(order[static_cast<size_t>(position)]));
            return;
        }
        // A removal shifts the index down by the removed positions below it: with removed {0,2},
        // Index 3 becomes 1; a line whose index does not move is left as written.
        const int moved =
            position -
            removedBelow(removedFor(static_cast<const RemoveSequenceTrackAction&>(**removal), video), position);
        if (moved < position) ReplaceAll(line, text, std::to_string(moved));
    };
}
