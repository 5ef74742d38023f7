/*
 * Chooses, between the passes, which sources a fixSubclip or fixHardSubclip action changes, then
 * rewrites their boundary lines in the second pass. enterSources follows each item bound to an
 * action of the type down to its media and sequence sources and enters each matching source in
 * objectIDToAction under the source's ObjectID. The line handler looks the element up at its first
 * boundary line, marks the action successful and keeps its choice in the element's line counter,
 * so later lines of the same element follow that choice.
 */
#include "rewrite/prprojXML_SubclipFix.h"

#include <string>
#include <vector>

#include "prproj/timelineTools.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"
#include "rewrite/prprojXML_MediaPathFix.h"

namespace {

// Source handler line counter: no boundary line seen yet, the element kept, the element freed,
// the element given new boundaries.
constexpr int kUndecided = 0;
constexpr int kKept = 1;
constexpr int kFreed = 2;
constexpr int kNewBoundaries = 3;

// A source whose two boundaries are both -1 never matches; otherwise BoundariesAreHard must equal
// hard. Example: Start 100 and End -1 with hard true match only the hard fix.
template <typename Source>
bool hasBoundariesOfKind(const Source& source, bool hard) {
    if (source.StartBoundary == -1 && source.EndBoundary == -1) return false;
    return source.BoundariesAreHard == hard;
}

// type picks the action class: kFixSubclip entries hold SubClipFixAction, every other type is read
// as HardSubClipFixAction.
void enterSources(const ProjectInfosXML& model, ReplaceAndFixActions& actions, int type, bool hard) {
    auto& entered = actions.objectIDToAction[static_cast<size_t>(type)];
    for (const auto& [record, actionPtr] : actions.xmlInfosToAction[static_cast<size_t>(type)]) {
        const qvUtf8String& inputFile = type == kFixSubclip
                                            ? static_cast<const SubClipFixAction&>(*actionPtr).input_file
                                            : static_cast<const HardSubClipFixAction&>(*actionPtr).input_file;
        std::vector<std::shared_ptr<MediaSourceXMLInfos>> mediaSources;
        std::vector<std::shared_ptr<SequenceSourceXMLInfos>> sequenceSources;
        getMediaSourceFromProjectItem(model, std::static_pointer_cast<ClipProjectItemXMLInfos>(record), mediaSources,
                                      sequenceSources);
        for (const auto& source : mediaSources) {
            if (!hasBoundariesOfKind(*source, hard)) continue;
            // The media path is compared as read from the project model, so a relink in the same
            // run does not change what matches.
            auto media = validRef(source->Media_ObjectURef, true);
            if (media && normalisedMediaPath(*media) == inputFile) entered.set(source->ObjectID, actionPtr);
        }
        // Sequence sources have no media to compare, so each one with boundaries of the kind is
        // entered.
        for (const auto& source : sequenceSources)
            if (hasBoundariesOfKind(*source, hard)) entered.set(source->ObjectID, actionPtr);
    }
}

// Marks the element's action of the type as applied; false when the element has none.
bool takeAction(ReplaceAndFixActions& actions, int type, const qvUtf8String& objectID, const char* what) {
    // find returns a pointer into the map, or nullptr when the element was never entered for this
    // type.
    PrProjActionPtr* entry = actions.objectIDToAction[static_cast<size_t>(type)].find(objectID);
    if (entry == nullptr) return false;
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, "operator ()", what + objectID);
    (*entry)->success = true;
    return true;
}

// Nothing happens when the line held no value of this boundary or the action's ticks are -1, so -1
// keeps the old boundary. Example: "<StartBoundary>100</StartBoundary>" with ticks 0 has "100"
// replaced by "0".
void replaceBoundary(qvUtf8String& line, const qvUtf8String& text, int64_t ticks) {
    if (text.empty() || ticks == -1) return;
    const std::string value = std::to_string(ticks);
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, "operator ()",
              "  - Replacing " + text + " by " + value + " in line : " + line);
    ReplaceAll(line, text, value);
}

}  // namespace

QvResult getSubclipsToFix(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions) {
    enterSources(*model, actions, kFixSubclip, false);
    return QvResult();
}

QvResult getHardSubclipsToFix(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions) {
    enterSources(*model, actions, kFixHardSubclip, true);
    return QvResult();
}

TagCallback makeSourceBoundaryHandler(ReplaceAndFixActions& actions) {
    // The handler ignores the begin call; only boundary lines and BoundariesAreHard lines are
    // looked at.
    return [&actions](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String& objectID,
                      bool isBegin, int& lineCounter, bool& removeLine) {
        if (isBegin) return;
        const TagLine tagLine(line);
        const qvUtf8String startText = getStringBetween(tagLine, "<StartBoundary>", "</StartBoundary>");
        // The end value is read only when the line has no start value.
        const qvUtf8String endText =
            startText.empty() ? getStringBetween(tagLine, "<EndBoundary>", "</EndBoundary>") : qvUtf8String();
        bool hard = false;
        // Lines that carry none of the three values are left alone before any decision is taken.
        if (startText.empty() && endText.empty() &&
            !checkTagBool(tagLine, "<BoundariesAreHard>", "</BoundariesAreHard>", hard))
            return;
        // Both lookups run, so an element entered for both fixes has both actions marked
        // successful, and the hard fix's new boundaries win.
        if (lineCounter == kUndecided) {
            lineCounter = kKept;
            if (takeAction(actions, kFixSubclip, objectID, "Fixing Subclip - Tag ID ")) lineCounter = kFreed;
            if (takeAction(actions, kFixHardSubclip, objectID, "Fixing HardSubclip - Tag ID "))
                lineCounter = kNewBoundaries;
        }
        // Once freed, every later boundary line of the element is removed, including
        // BoundariesAreHard.
        if (lineCounter == kFreed) {
            QV_LOG_AS(qvLogLevels::INFO, __FILE__, "operator ()", "  - Removing Line : " + line);
            removeLine = true;
        } else if (lineCounter == kNewBoundaries) {
            // A BoundariesAreHard line passes through here with both texts empty and so stays as
            // it is.
            const auto& action =
                static_cast<const HardSubClipFixAction&>(**actions.objectIDToAction[kFixHardSubclip].find(objectID));
            replaceBoundary(line, startText, action.subclipInPointTicks);
            replaceBoundary(line, endText, action.subclipOutPointTicks);
        }
    };
}
