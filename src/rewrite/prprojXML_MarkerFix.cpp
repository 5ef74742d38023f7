/*
 * Shifts the start times of clip markers in two steps. getMarkersToFix walks each bound item
 * through its master clip, every clip of it and that clip's marker list, and enters every marker's
 * ObjectID under the item's action. makeMarkerShiftHandler then rewrites the mStartTime of each
 * entered marker as its lines pass by. The handler reads the table through the captured reference,
 * so the actions object must outlive the callback and be filled before the second pass.
 */
#include "rewrite/prprojXML_MarkerFix.h"

#include "prproj/timelineTools.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// The text just before a marker's start ticks; the value runs from here up to the next closing
// brace.
constexpr const char* kStartTimeKey = "\"mStartTime\":{\"ticks\":";

}  // namespace

QvResult getMarkersToFix(std::shared_ptr<ProjectInfosXML> /*model*/, ReplaceAndFixActions& actions) {
    // set replaces an earlier entry, so when two actions reach one marker only the last bound
    // action moves it.
    auto& entered = actions.objectIDToAction[kFixMarkersProjectItem];
    for (const auto& [record, actionPtr] : actions.xmlInfosToAction[kFixMarkersProjectItem]) {
        const auto& item = static_cast<const ClipProjectItemXMLInfos&>(*record);
        auto master = validRef(item.MasterClip_ObjectURef, true);
        if (!master) continue;
        for (const auto& clipRef : master->Clip_ObjectRefs) {
            auto clip = validRef(clipRef, true);
            if (!clip) continue;
            auto markers = validRef(clip->Markers_ObjectRef, true);
            if (!markers) continue;
            for (const auto& markerRef : markers->Second_ObjectRefs)
                if (auto marker = validRef(markerRef, true)) entered.set(marker->ObjectID, actionPtr);
        }
    }
    return QvResult();
}

TagCallback makeMarkerShiftHandler(ReplaceAndFixActions& actions) {
    return [&actions](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String& objectID,
                      bool isBegin, int&, bool&) {
        if (isBegin) return;
        const qvUtf8String value = getStringBetween(line, kStartTimeKey, "}");
        if (value.empty()) return;
        PrProjActionPtr* entry = actions.objectIDToAction[kFixMarkersProjectItem].find(objectID);
        if (entry == nullptr) return;
        auto& action = static_cast<MarkersFixAction&>(**entry);
        double ticks = 0;
        if (!value.toDouble(ticks)) return;
        const qvUtf8String oldText = kStartTimeKey + value;
        // Example: a start of 1000 with a shift of 400 becomes "600.000000"; a negative result
        // such as -205 is written as it is.
        const qvUtf8String newText = kStartTimeKey + doubleToString(ticks - action.ticksShift, 6);
        QV_LOG_AS(qvLogLevels::INFO, __FILE__, "operator ()",
                  "Marker shifted for item " + action.itemID + " from " + oldText + " to " + newText);
        line.replaceString(oldText, newText);
        // Success means at least one marker line of the item was rewritten; an item whose markers
        // are never met stays unsuccessful.
        action.success = true;
    };
}
