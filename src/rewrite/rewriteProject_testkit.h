/*
 * Builds whole project documents for rewrite tests out of element strings, and pulls in what a
 * test needs to run the rewrite driver on them. Every builder returns text made by element, and
 * document wraps a list of such texts in the XML declaration and the root element. The ids that
 * link elements are plain strings from the caller: clipItem points at a master clip, masterClip at
 * clips, clip at a source and markers, sources at a media or a sequence, subClip at a master clip.
 * sequence is the largest builder: it writes a sequence, its one track group, its one track and
 * one track item per subclip, with ids derived from the sequence uid.
 */
#pragma once
// Test kit for the rewrite: small project XML texts built element by element, and a run of
// the two-pass driver on them.

#include <string>
#include <vector>

#include "rewrite/prprojXML_ReplaceMediaAndFix.h"
#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace testProject {

// Same layout as the other builders: one tab before the tag and two before each inner line. byUID
// picks ObjectUID over ObjectID.
inline std::string element(const std::string& name, bool byUID, const std::string& id,
                           const std::vector<std::string>& lines) {
    std::string text =
        "\t<" + name + (byUID ? " ObjectUID=\"" : " ObjectID=\"") + id + "\" ClassID=\"c\" Version=\"1\">\n";
    for (const std::string& line : lines)
        text += "\t\t" + line + "\n";
    return text + "\t</" + name + ">\n";
}

// Elements are joined in the given order with nothing between them, as each one already ends with
// a line feed.
inline std::string document(const std::vector<std::string>& elements) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n";
    for (const std::string& part : elements)
        text += part;
    return text + "</PremiereData>\n";
}

inline std::string clipItem(const std::string& uid, const std::string& master) {
    return element("ClipProjectItem", true, uid, {"<MasterClip ObjectURef=\"" + master + "\"/>"});
}

inline std::string masterClip(const std::string& uid, const std::vector<std::string>& clips) {
    std::vector<std::string> lines;
    // Each clip reference gets its position as Index, from 0. With no clips the master clip has no
    // inner lines.
    for (size_t i = 0; i < clips.size(); ++i)
        lines.push_back("<Clip Index=\"" + std::to_string(i) + "\" ObjectRef=\"" + clips[i] + "\"/>");
    return element("MasterClip", true, uid, lines);
}

// A VideoClip or AudioClip with its source and, when given, its markers.
inline std::string clip(const std::string& name, const std::string& id, const std::string& source,
                        const std::string& markers = "") {
    std::vector<std::string> lines = {"<Source ObjectRef=\"" + source + "\"/>"};
    // An empty markers id leaves the Markers reference out.
    if (!markers.empty()) lines.push_back("<Markers ObjectRef=\"" + markers + "\"/>");
    return element(name, false, id, lines);
}

// A boundary line is written only for a non-empty value, with one leading tab so that it nests
// inside the source block. Three empty values give no lines.
inline std::vector<std::string> boundaries(const std::string& start, const std::string& end, const std::string& hard) {
    std::vector<std::string> lines;
    if (!start.empty()) lines.push_back("\t<StartBoundary>" + start + "</StartBoundary>");
    if (!end.empty()) lines.push_back("\t<EndBoundary>" + end + "</EndBoundary>");
    if (!hard.empty()) lines.push_back("\t<BoundariesAreHard>" + hard + "</BoundariesAreHard>");
    return lines;
}

// A media source ("VideoMediaSource", "AudioMediaSource") of media, with boundary lines.
inline std::string mediaSource(const std::string& name, const std::string& id, const std::string& media,
                               const std::vector<std::string>& boundaryLines = {}) {
    std::vector<std::string> lines = {"<MediaSource Version=\"3\">", "\t<Content Version=\"10\">"};
    // The boundary lines get one more tab here because they sit inside Content, which is itself
    // inside MediaSource.
    for (const std::string& line : boundaryLines)
        lines.push_back("\t" + line);
    lines.insert(lines.end(), {"\t</Content>", "\t<Media ObjectURef=\"" + media + "\"/>", "</MediaSource>"});
    return element(name, false, id, lines);
}

inline std::string sequenceSource(const std::string& name, const std::string& id, const std::string& sequence,
                                  const std::vector<std::string>& boundaryLines = {}) {
    std::vector<std::string> lines = {"<SequenceSource Version=\"3\">"};
    // Unlike in mediaSource, the boundary lines go straight under SequenceSource, with only the
    // tab that boundaries already gave them.
    for (const std::string& line : boundaryLines)
        lines.push_back(line);
    lines.insert(lines.end(), {"\t<Sequence ObjectURef=\"" + sequence + "\"/>", "</SequenceSource>"});
    return element(name, false, id, lines);
}

inline std::string media(const std::string& uid, const std::vector<std::string>& lines) {
    return element("Media", true, uid, lines);
}

// A media whose relative, full and actual paths are the given path.
inline std::string mediaAt(const std::string& uid, const std::string& path) {
    // Only FilePath and ActualMediaFilePath take the path. The relative path and the title stay
    // fixed whatever path is given.
    return media(uid, {"<RelativePath>..\\rel\\x.mov</RelativePath>", "<FilePath>" + path + "</FilePath>",
                       "<Title>x.mov</Title>", "<ActualMediaFilePath>" + path + "</ActualMediaFilePath>"});
}

inline std::string markers(const std::string& id, const std::vector<std::string>& markerIds) {
    std::vector<std::string> lines;
    // Each marker id becomes one Second reference, in the given order.
    for (const std::string& marker : markerIds)
        lines.push_back("<Second ObjectRef=\"" + marker + "\"/>");
    return element("Markers", false, id, lines);
}

inline std::string markerLine(const std::string& ticks) {
    // The marker payload is JSON inside the element text. ticks is inserted unquoted, so it must
    // be number text for that JSON to parse. The marker id and the type are fixed.
    return "<DVAMarker>{\"DVAMarker\":{\"mMarkerID\":\"m\",\"mStartTime\":{\"ticks\":" + ticks +
           "},\"mType\":\"Comment\"}}</DVAMarker>";
}

inline std::string marker(const std::string& id, const std::string& ticks) {
    return element("Marker", false, id, {markerLine(ticks)});
}

// A sequence with one video track group holding one track whose clip items use the subclips.
inline std::string sequence(const std::string& uid, bool merged, const std::vector<std::string>& subClips) {
    std::vector<std::string> itemLines = {"<ClipTrack Version=\"1\">", "\t<ClipItems Version=\"1\">",
                                          "\t\t<TrackItems Version=\"1\">"};
    std::string items;
    for (size_t i = 0; i < subClips.size(); ++i) {
        // Track item ids are the uid, then "-item-", then the index. For example, uid "s" with two
        // subclips gives s-item-0 and s-item-1. Their elements are gathered in items and written
        // after the track.
        const std::string id = uid + "-item-" + std::to_string(i);
        itemLines.push_back("\t\t\t<TrackItem Index=\"" + std::to_string(i) + "\" ObjectRef=\"" + id + "\"/>");
        items += element("VideoClipTrackItem", false, id, {"<SubClip ObjectRef=\"" + subClips[i] + "\"/>"});
    }
    itemLines.insert(itemLines.end(), {"\t\t</TrackItems>", "\t</ClipItems>", "</ClipTrack>"});
    // The output order is the sequence, then its video track group (uid + "-group"), then the
    // track (uid + "-track", keyed by ObjectUID), then the track items. merged writes true or
    // false into the IsMergedClip line.
    return element("Sequence", true, uid,
                   {"<TrackGroups Version=\"1\">", "\t<TrackGroup Version=\"1\" Index=\"0\">",
                    "\t\t<Second ObjectRef=\"" + uid + "-group\"/>", "\t</TrackGroup>", "</TrackGroups>",
                    std::string("<BE.Sequence.IsMergedClip>") + (merged ? "true" : "false") +
                        "</BE.Sequence.IsMergedClip>"}) +
           element("VideoTrackGroup", false, uid + "-group",
                   {"<TrackGroup Version=\"1\">", "\t<Tracks Version=\"1\">",
                    "\t\t<Track Index=\"0\" ObjectURef=\"" + uid + "-track\"/>", "\t</Tracks>", "</TrackGroup>"}) +
           element("VideoClipTrack", true, uid + "-track", itemLines) + items;
}

inline std::string subClip(const std::string& id, const std::string& master) {
    // The subclip refers to its master clip with ObjectURef.
    return element("SubClip", false, id, {"<MasterClip ObjectURef=\"" + master + "\"/>"});
}

}  // namespace testProject
