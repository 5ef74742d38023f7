/*
 * Restores an item's earlier audio channel grouping in the extracted project XML in two passes.
 * getAudioChannelGroupsToRestore runs first. For each recorded action it reads the master clip's
 * current grouping and per-clip channel counts, translates the action's groups onto the relinked
 * clips, and builds replacement item lines and new serializer elements when the grouping differs.
 * It stores that text on the action under the channel-group vector's ObjectID and registers the
 * action under that ID. During the rewrite, the handler from makeChannelGroupHandler finds the
 * action by the element's ObjectID and splices the stored text into its lines. A single
 * ObjectIDCounter serves the whole first pass, so new identifiers are consecutive across items and
 * the file is scanned at most once.
 */
#include "rewrite/prprojXML_AudioChannelGroupsRestore.h"

#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

#include "prproj/timelineTools.h"
#include "core/FileOperations.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// Only clips of this kind are counted by getAudioClipChannelCounts. Clips of other kinds take no
// index, so source-clip indexes count audio clips only.
constexpr int kAudioClip = 2;
// Read size for getMaxObjectID. The block-boundary test places its samples around this same size.
constexpr size_t kScanBlock = size_t(1) << 20;
// Line counter of a channel-group vector once its ClipChannelVectors line was met.
constexpr int kVectorsListed = 2;

// Lets the handler tell which tag a line holds.
bool has(std::string_view line, std::string_view pattern) {
    return findInLine(line, pattern) != std::string_view::npos;
}

// The identifiers of one run: consecutive, above every ObjectID of the extracted XML. Scanned
// for at the first action that needs one.
class ObjectIDCounter {
public:
    explicit ObjectIDCounter(const qvUtf8String& xmlPath) : m_xmlPath(xmlPath) {}

    // The first of count new identifiers, or nothing when they would not fit in 64 bits.
    std::optional<uint64_t> take(uint64_t count) {
        // The scan is lazy. When every action is refused or already identical, the file is never
        // read.
        if (!m_scanned) {
            m_scanned = true;
            bool tooLarge = false;
            const uint64_t highest = getMaxObjectID(m_xmlPath, &tooLarge);
            // When highest is the 64-bit maximum, highest + 1 wraps to 0, so this flag, not
            // m_next, decides.
            m_exhausted = tooLarge || highest == std::numeric_limits<uint64_t>::max();
            m_next = highest + 1;
        }
        // m_next through the maximum is max - m_next + 1 identifiers, written so as not to
        // overflow. m_next is 0 only when m_exhausted is set, which is tested first. Example:
        // highest 18446744073709551610 leaves 5, exactly what the two example groups need.
        if (m_exhausted || count > std::numeric_limits<uint64_t>::max() - m_next + 1) {
            // A refusal sticks, so every later request is refused as well, however small.
            m_exhausted = true;
            return std::nullopt;
        }
        const uint64_t first = m_next;
        m_next += count;
        // The last identifier was the largest 64-bit number: nothing is left after it.
        if (m_next == 0) m_exhausted = true;
        return first;
    }

private:
    // Read only at the first take.
    qvUtf8String m_xmlPath;
    bool m_scanned = false;
    bool m_exhausted = false;
    uint64_t m_next = 0;
};

// Brings the action's signed counts to the unsigned form of getAudioClipChannelCounts, so both can
// be summed and compared.
std::vector<uint64_t> toCounts(const std::vector<int64_t>& values) {
    return std::vector<uint64_t>(values.begin(), values.end());
}

// The comparison depends on order: the same groups in another order, or a group's channels in
// another order, count as different and get rewritten.
bool sameGroups(const std::vector<AudioChannelGroup>& a, const std::vector<AudioChannelGroup>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].channels != b[i].channels) return false;
    return true;
}

// The grouping the channel-group vector holds now, or nothing when one of its references is
// invalid.
std::optional<std::vector<AudioChannelGroup>> currentGrouping(const ClipChannelGroupVectorSerializerXMLInfos& groups) {
    std::vector<AudioChannelGroup> result;
    // Each item names a channel vector, and each vector's items name serializers holding a
    // (SourceClipIndex, mSourceChannelIndex) pair. They are collected in document order.
    for (const auto& vectorRef : groups.ClipChannelVectorItem_ObjectRefs) {
        auto vector = validRef(vectorRef, false);
        // One dangling reference voids the whole grouping, so prepareOne logs ERR and leaves the
        // item alone rather than compare against a partial one.
        if (!vector) return std::nullopt;
        AudioChannelGroup group;
        group.type = static_cast<int64_t>(vector->ChannelType);
        for (const auto& channelRef : vector->ClipChannelItem_ObjectRefs) {
            auto channel = validRef(channelRef, false);
            if (!channel) return std::nullopt;
            group.channels.emplace_back(static_cast<int64_t>(channel->SourceClipIndex),
                                        static_cast<int64_t>(channel->mSourceChannelIndex));
        }
        result.push_back(std::move(group));
    }
    return result;
}

// The channel (source, channel) of the earlier file as a channel of the relinked file.
std::optional<std::pair<int64_t, int64_t>> translateChannel(std::pair<int64_t, int64_t> channel,
                                                            const std::vector<uint64_t>& original,
                                                            const std::vector<uint64_t>& relinked) {
    const auto source = static_cast<uint64_t>(channel.first);
    const auto index = static_cast<uint64_t>(channel.second);
    // A negative value becomes huge after the cast and fails this bounds check too.
    if (source >= original.size() || index >= original[source]) return std::nullopt;
    // Flattens to a channel number across all original clips: the counts of the earlier clips plus
    // index. Example: counts [2,2] and channel (1,1) give 2 + 1 = 3.
    uint64_t flat = std::accumulate(original.begin(), original.begin() + static_cast<ptrdiff_t>(source), index);
    // Subtracts each relinked clip's count until the flat number falls inside one. With [4], 3
    // becomes (0,3). prepareOne checks the totals first, so the loop cannot run off the end there.
    for (size_t clip = 0; clip < relinked.size(); ++clip) {
        if (flat < relinked[clip]) return std::make_pair(static_cast<int64_t>(clip), static_cast<int64_t>(flat));
        flat -= relinked[clip];
    }
    return std::nullopt;
}

// Any channel that cannot be translated rejects the whole set, so a partial grouping is never
// written. An empty list, a group of type -1 and a group without channels are rejected too, and
// the caller logs all of these as not found.
std::optional<std::vector<AudioChannelGroup>> translateGroups(const std::vector<AudioChannelGroup>& groups,
                                                              const std::vector<uint64_t>& original,
                                                              const std::vector<uint64_t>& relinked) {
    if (groups.empty()) return std::nullopt;
    // Works on a copy, so action.groups keeps its original coordinates until the caller accepts
    // the result.
    std::vector<AudioChannelGroup> translated = groups;
    for (AudioChannelGroup& group : translated) {
        if (group.type == -1 || group.channels.empty()) return std::nullopt;
        for (auto& channel : group.channels) {
            auto moved = translateChannel(channel, original, relinked);
            if (!moved) return std::nullopt;
            channel = *moved;
        }
    }
    return translated;
}

// One ObjectID per channel vector plus one per serializer, matching what generateElements
// consumes. The example groups need 2 + 3 = 5.
uint64_t identifiersNeeded(const std::vector<AudioChannelGroup>& groups) {
    uint64_t count = 0;
    for (const AudioChannelGroup& group : groups)
        count += 1 + group.channels.size();
    return count;
}

// Values are inserted unescaped; the callers pass only numbers and fixed identifiers.
std::string attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + value + "\"";
}

// Each piece starts with a newline rather than ending with one. Lines are held without their own
// newline, and these pieces are appended to the end of an existing line.
std::string newLine(int tabs, const std::string& text) { return "\n" + std::string(size_t(tabs), '\t') + text; }

// The new elements of one action, identifiers from first on: the items of the channel-group
// vector and the channel serializers and vectors they name, serializers before their vector.
void generateElements(const std::vector<AudioChannelGroup>& groups, uint64_t first, std::string& items,
                      std::string& elements) {
    // Each group takes its vector ID first, then one per channel. With first = 503 the example
    // gets vector 503, serializers 504 and 505, vector 506 and serializer 507.
    uint64_t next = first;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const std::string vectorID = std::to_string(next++);
        // Channel items are collected apart because they go inside the vector element, which is
        // written only after its serializers.
        std::string channelItems;
        for (size_t j = 0; j < groups[gi].channels.size(); ++j) {
            const auto [source, channel] = groups[gi].channels[j];
            const std::string serializerID = std::to_string(next++);
            channelItems += newLine(3, "<ClipChannelItem" + attribute("Index", std::to_string(j)) +
                                           attribute("ObjectRef", serializerID) + "/>");
            elements += newLine(1, "<ClipChannelSerializer" + attribute("ObjectID", serializerID) +
                                       attribute("ClassID", "5c89aa7a-89a6-4483-becd-f2b1def42316") +
                                       attribute("Version", "1") + ">");
            elements += newLine(2, "<mSourceChannelIndex>" + std::to_string(channel) + "</mSourceChannelIndex>");
            elements += newLine(2, "<SourceClipIndex>" + std::to_string(source) + "</SourceClipIndex>");
            elements += newLine(1, "</ClipChannelSerializer>");
        }
        elements += newLine(1, "<ClipChannelVectorSerializer" + attribute("ObjectID", vectorID) +
                                   attribute("ClassID", "333d203b-3a53-4195-8894-fc7523ff3dc7") +
                                   attribute("Version", "1") + ">");
        elements += newLine(2, "<ClipChannels" + attribute("Version", "1") + ">");
        elements += channelItems;
        elements += newLine(2, "</ClipChannels>");
        elements += newLine(2, "<ChannelType>" + std::to_string(groups[gi].type) + "</ChannelType>");
        elements += newLine(1, "</ClipChannelVectorSerializer>");
        // These lines go inside the group vector's list, two tabs deeper than the elements, with
        // Index counting groups from 0.
        items += newLine(3, "<ClipChannelVectorItem" + attribute("Index", std::to_string(gi)) +
                                attribute("ObjectRef", vectorID) + "/>");
    }
}

// Stops silently when the item has no master clip or no channel-group vector, and logs every other
// refusal. The action is registered for the handler only at the very end.
void prepareOne(const ClipProjectItemXMLInfos& item, RestoreAudioChannelGroupsAction& action,
                const PrProjActionPtr& shared, ReplaceAndFixActions& actions, ObjectIDCounter& identifiers) {
    auto masterClip = validRef(item.MasterClip_ObjectURef, false);
    if (!masterClip) return;
    auto groupVector = validRef(masterClip->AudioClipChannelGroups_ObjectRef, false);
    if (!groupVector) return;
    const qvUtf8String& itemID = action.itemID;

    // Read before the count checks, so an unreadable project grouping is reported as ERR first.
    const auto current = currentGrouping(*groupVector);
    if (!current) {
        QV_LOG(qvLogLevels::ERR, "Restore audio channel groups - relinked mapping not readable for item " + itemID);
        return;
    }
    const std::vector<uint64_t> relinked = getAudioClipChannelCounts(*masterClip);
    const std::vector<uint64_t> original = toCounts(action.sourceClipChannelCounts);
    // Empty means the counts are unknown: the action carries none, or a relinked audio clip has no
    // channel layout. When both are empty, the original side is named.
    if (original.empty() || relinked.empty()) {
        QV_LOG(qvLogLevels::WARN, std::string("Restore audio channel groups - source grouping unknown (") +
                                      (original.empty() ? "original" : "relinked") + " file), not restored for item " +
                                      itemID);
        return;
    }
    const std::string counts = formatCountList(original) + " => " + formatCountList(relinked);
    // Translation only moves channels between clips, so differing totals mean no mapping exists.
    // Example: [2] => [4] is refused.
    if (std::accumulate(original.begin(), original.end(), uint64_t(0)) !=
        std::accumulate(relinked.begin(), relinked.end(), uint64_t(0))) {
        QV_LOG(qvLogLevels::WARN, "Restore audio channel groups - different channel count (sources " + counts +
                                      "), not restored for item " + itemID);
        return;
    }
    auto translated = translateGroups(action.groups, original, relinked);
    if (!translated) {
        QV_LOG(qvLogLevels::WARN,
               "Restore audio channel groups - original source channels not found in the relinked file (sources " +
                   counts + "), not restored for item " + itemID);
        return;
    }
    // Logged only when a channel moved, for example (1,1) becoming (0,3) for [2,2] => [4].
    if (!sameGroups(*translated, action.groups))
        QV_LOG(qvLogLevels::INFO,
               "Restore audio channel groups - item " + itemID + ": sources " + counts + ", channels translated");
    // From here on the action holds relinked coordinates, which is what the test's groups.size()
    // checks read.
    action.groups = std::move(*translated);
    // Compared in relinked coordinates. A match needs no new elements or identifiers and still
    // counts as success.
    if (sameGroups(*current, action.groups)) {
        action.alreadyIdentical = true;
        action.success = true;
        return;
    }

    // Identifiers are taken only after every refusal, so refused or identical items consume none
    // and the ranges stay consecutive.
    const auto first = identifiers.take(identifiersNeeded(action.groups));
    if (!first) {
        QV_LOG(qvLogLevels::ERR,
               "Restore audio channel groups - no ObjectID left in 64 bits, not restored for item " + itemID);
        return;
    }
    std::string items;
    std::string elements;
    generateElements(action.groups, *first, items, elements);
    QV_LOG(qvLogLevels::INFO, "Restore audio channel groups - item " + itemID + ": " + std::to_string(current->size()) +
                                  " => " + std::to_string(action.groups.size()) + " clip channels");
    // Both texts are keyed by the group vector's ObjectID, which the handler receives for every
    // line of that element.
    action.groupVectorItemsXML[groupVector->ObjectID] = std::move(items);
    action.serializerBlocksXML[groupVector->ObjectID] = std::move(elements);
    actions.objectIDToAction[kRestoreAudioChannelGroups].set(groupVector->ObjectID, shared);
}

}  // namespace

qvUtf8String formatCountList(const std::vector<uint64_t>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    return text + "]";
}

// A clip's count is the number of entries in its stream's AudioChannelLayout.
std::vector<uint64_t> getAudioClipChannelCounts(const MasterClipXMLInfos& masterClip) {
    std::vector<uint64_t> counts;
    for (const auto& clipRef : masterClip.Clip_ObjectRefs) {
        auto clip = validRef(clipRef, false);
        // Unresolved and non-audio clips are skipped and take no index.
        if (!clip || clip->kind != kAudioClip) continue;
        auto source = validRef(clip->MediaSource_ObjectRef, false);
        auto media = source ? validRef(source->Media_ObjectURef, false) : nullptr;
        auto stream = media ? validRef(media->AudioStream_ObjectRef, false) : nullptr;
        // A broken link from clip to source, media and stream, or an empty layout, voids every
        // count, because later indexes would shift.
        if (!stream || stream->AudioChannelLayout.empty()) return {};
        counts.push_back(stream->AudioChannelLayout.size());
    }
    return counts;
}

uint64_t getMaxObjectID(const qvUtf8String& path, bool* tooLarge) {
    constexpr std::string_view kPattern = "ObjectID=\"";
    // A number this long no longer fits in 64 bits.
    constexpr size_t kMaxDigits = 20;
    if (tooLarge) *tooLarge = false;
    platform::InputFile input;
    // An unopenable file gives 0, so the counter then starts at 1.
    if (openInputFile(path, input).error) return 0;

    uint64_t highest = 0;
    std::string buffer;
    // A fixed block plus a carry-over buffer keeps memory near one block, whatever the file size.
    std::string block(kScanBlock, '\0');
    for (bool atEnd = false; !atEnd;) {
        size_t got = 0;
        // A failed read ends the scan, as the end of the file does.
        atEnd = input.readFull(block.data(), block.size(), got) != 0 || got < block.size();
        buffer.append(block.data(), got);
        // Kept for the next block: a pattern cut at the end, or a number cut there.
        size_t keepFrom = buffer.size() >= kPattern.size() ? buffer.size() - (kPattern.size() - 1) : 0;
        for (size_t at = findInLine(buffer, kPattern); at != std::string::npos;
             at = findInLine(buffer, kPattern, at + kPattern.size())) {
            const size_t digits = at + kPattern.size();
            size_t end = digits;
            uint64_t value = 0;
            bool overflow = false;
            // Parsing continues past an overflow, so end still reaches the last digit.
            for (; end < buffer.size() && buffer[end] >= '0' && buffer[end] <= '9'; ++end) {
                const auto digit = static_cast<uint64_t>(buffer[end] - '0');
                if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
                value = value * 10 + digit;
            }
            // A run reaching the buffer end may go on in the next block, so the match is kept and
            // rescanned once more data arrives. A run past kMaxDigits is judged now.
            if (end == buffer.size() && !atEnd && end - digits <= kMaxDigits) {
                // Later matches all lie beyond at, so they are rescanned along with it.
                keepFrom = std::min(keepFrom, at);
                break;
            }
            if (overflow) {
                if (tooLarge) *tooLarge = true;
                // Only the overflowing value is skipped, so tooLarge and a valid highest can both
                // result.
                continue;
            }
            // An empty digit run gives 0 and changes nothing.
            highest = std::max(highest, value);
        }
        buffer.erase(0, keepFrom);
    }
    return highest;
}

QvResult getAudioChannelGroupsToRestore(std::shared_ptr<ProjectInfosXML>, ReplaceAndFixActions& actions,
                                        const qvUtf8String& xmlPath) {
    // One counter for the whole pass.
    ObjectIDCounter identifiers(xmlPath);
    // Records and actions are cast to the item and restore types registered under
    // kRestoreAudioChannelGroups.
    for (const auto& [record, action] : actions.xmlInfosToAction[kRestoreAudioChannelGroups])
        prepareOne(static_cast<const ClipProjectItemXMLInfos&>(*record),
                   static_cast<RestoreAudioChannelGroupsAction&>(*action), action, actions, identifiers);
    // Refusals are only logged.
    return QvResult();
}

TagCallback makeChannelGroupHandler(ReplaceAndFixActions& actions) {
    // Called for the lines of a channel-group vector element. Elements without a registered action
    // pass through unchanged.
    return [&actions](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String& objectID,
                      bool isBegin, int& lineCounter, bool& removeLine) {
        // The opening tag line stays as it is.
        if (isBegin) return;
        const PrProjActionPtr* found = actions.objectIDToAction[kRestoreAudioChannelGroups].find(objectID);
        if (!found) return;
        auto& action = static_cast<RestoreAudioChannelGroupsAction&>(**found);
        const std::string& items = action.groupVectorItemsXML[objectID];
        // Every old item line is dropped; the new items were already attached to the list's
        // opening line.
        if (has(line, "<ClipChannelVectorItem ")) {
            removeLine = true;
        } else if (has(line, "<ClipChannelVectors ")) {
            // A self-closing list is opened, given the items and closed at once.
            if (has(line, "/>")) {
                ReplaceAll(line, "/>", ">");
                line += items + "\n\t\t</ClipChannelVectors>";
            } else {
                line += items;
            }
            // Records that the list was written, which the closing tag checks.
            lineCounter = kVectorsListed;
        } else if (has(line, "</ClipChannelGroupVectorSerializer>")) {
            // A vector written without any ClipChannelVectors line gets one, so that the new
            // elements are always named.
            if (lineCounter != kVectorsListed)
                line = "\t\t<ClipChannelVectors Version=\"1\">" + items + "\n\t\t</ClipChannelVectors>\n" + line;
            // The new elements follow the closing tag, right after the group vector. The elements
            // the old items named stay in the file.
            line += action.serializerBlocksXML[objectID];
            // Success is set only when the closing tag is reached, that is, once the text is
            // written.
            action.success = true;
        }
    };
}
