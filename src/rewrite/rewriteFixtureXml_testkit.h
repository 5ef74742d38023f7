/*
 * Builds the XML text of small test projects, one element string per call. element is the base of
 * all the other builders: each turns its arguments into inner lines and hands them to element,
 * which indents each line two tabs under a one-tab opening tag. refList makes the indexed
 * reference lists that component and chain put inside their elements. A test joins header(), the
 * element strings in the order it wants, and footer() into one document. Nothing here checks that
 * the ids referenced between elements exist.
 */
#pragma once
// Builders of small project XML texts for the rewrite tests: one element per call, laid out as
// Premiere writes it (one tab before an element, one more per level inside). Only the test
// programs include this.

#include <string>
#include <vector>

namespace fixture {

using Lines = std::vector<std::string>;

// byUID picks ObjectUID over ObjectID, and ClassID and Version are fixed. Lines are written as
// given after two tabs, so a line with its own leading tabs sits deeper, as refList items do. For
// example, element("SubClip", "7", {"<Clip ObjectRef=\"3\"/>"}) gives three lines, the middle one
// two tabs in.
inline std::string element(const std::string& tag, const std::string& id, const Lines& lines, bool byUID = false) {
    std::string text =
        "\t<" + tag + (byUID ? " ObjectUID=\"" : " ObjectID=\"") + id + "\" ClassID=\"x\" Version=\"1\">\n";
    for (const std::string& line : lines)
        text += "\t\t" + line + "\n";
    return text + "\t</" + tag + ">\n";
}

// "<List Version="1">", one "<Item Index="i" ObjectRef="id"/>" per id, "</List>".
inline Lines refList(const std::string& list, const std::string& item, const std::vector<std::string>& ids) {
    Lines lines{"<" + list + " Version=\"1\">"};
    // Index is the position in ids, counting from 0. An empty ids still gives the opening and
    // closing list lines.
    for (size_t i = 0; i < ids.size(); ++i)
        lines.push_back("\t<" + item + " Index=\"" + std::to_string(i) + "\" ObjectRef=\"" + ids[i] + "\"/>");
    lines.push_back("</" + list + ">");
    return lines;
}

inline std::string param(const std::string& id, const std::string& keyframes,
                         const std::string& tag = "VideoComponentParam") {
    Lines lines{"<Name>p" + id + "</Name>"};
    // With empty keyframes the parameter holds only its name line.
    if (!keyframes.empty()) lines.push_back("<Keyframes>" + keyframes + "</Keyframes>");
    return element(tag, id, lines);
}

inline std::string component(const std::string& id, const std::vector<std::string>& params,
                             const std::vector<std::string>& subComponents = {},
                             const std::string& tag = "VideoFilterComponent") {
    Lines lines = refList("Params", "Param", params);
    // The SubComponents list is left out when empty, while Params is always written, even with no
    // ids.
    if (!subComponents.empty()) {
        Lines subs = refList("SubComponents", "SubComponent", subComponents);
        lines.insert(lines.end(), subs.begin(), subs.end());
    }
    return element(tag, id, lines);
}

// A compound component whose own chain is chainID.
inline std::string compound(const std::string& id, const std::string& chainID) {
    return element("CompoundComponent", id, {"<Components ObjectRef=\"" + chainID + "\"/>"});
}

inline std::string chain(const std::string& id, const std::vector<std::string>& components,
                         const std::string& tag = "VideoComponentChain") {
    return element(tag, id, refList("Components", "Component", components));
}

inline std::string clipProjectItem(const std::string& uid, const std::string& masterClipUID) {
    // Project items and master clips are keyed by ObjectUID, and the master clip is referenced
    // with ObjectURef, not ObjectRef.
    return element("ClipProjectItem", uid, {"<MasterClip ObjectURef=\"" + masterClipUID + "\"/>"}, true);
}

inline std::string masterClip(const std::string& uid, const std::string& videoChain,
                              const std::vector<std::string>& audioChains = {}) {
    Lines lines;
    // An empty videoChain leaves out the video line. Audio chains get Index values in the order
    // given, from 0.
    if (!videoChain.empty()) lines.push_back("<VideoComponentChain ObjectRef=\"" + videoChain + "\"/>");
    for (size_t i = 0; i < audioChains.size(); ++i)
        lines.push_back("<AudioComponentChain Index=\"" + std::to_string(i) + "\" ObjectRef=\"" + audioChains[i] +
                        "\"/>");
    return element("MasterClip", uid, lines, true);
}

inline std::string subClip(const std::string& id, const std::string& clipID) {
    return element("SubClip", id, {"<Clip ObjectRef=\"" + clipID + "\"/>"});
}

// A clip track item with its <ID>, its effects chain (none when empty) and its subclip.
inline std::string trackItem(const std::string& id, const std::string& itemID, const std::string& chainID,
                             const std::string& subClipID, const std::string& tag = "VideoClipTrackItem") {
    Lines lines{"<ClipTrackItem Version=\"6\">"};
    // The ComponentOwner block is written before TrackItem only when a chain is given. The ID and
    // the subclip reference are always written.
    if (!chainID.empty())
        lines.insert(lines.end(), {"\t<ComponentOwner Version=\"1\">",
                                   "\t\t<Components ObjectRef=\"" + chainID + "\"/>", "\t</ComponentOwner>"});
    lines.insert(lines.end(), {"\t<TrackItem Version=\"3\">", "\t\t<ID>" + itemID + "</ID>", "\t</TrackItem>",
                               "\t<SubClip ObjectRef=\"" + subClipID + "\"/>", "</ClipTrackItem>"});
    return element(tag, id, lines);
}

// header and footer carry no indentation. They wrap the joined elements into one document.
inline const char* header() { return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n"; }
inline const char* footer() { return "</PremiereData>\n"; }

}  // namespace fixture
