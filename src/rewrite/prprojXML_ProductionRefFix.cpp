/*
 * Builds the two line callbacks of the production-reference fix. Each looks only at the current
 * line, drops it by setting removeLine, and marks the global fixProductionRef action successful
 * when it drops a ClipProjectItem reference flag or a MasterClip originating path. The MasterClip
 * callback uses the shared lineCounter as a marker between its calls.
 */
#include "rewrite/prprojXML_ProductionRefFix.h"

#include "prproj/prprojXML_Tools.h"

namespace {

// Line counter value of a MasterClip element once its originating path was dropped.
constexpr int kOriginatingPathDropped = 2;

void reportSuccess(ReplaceAndFixActions& actions) { (*actions.globalActions)[kFixProductionRef]->success = true; }

}  // namespace

TagCallback makeClipProjectItemProductionRefHandler(ReplaceAndFixActions& actions) {
    return [&actions](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String&, bool, int&,
                      bool& removeLine) {
        if (getStringBetween(line, "<BE.Project.ReferenceClip>", "</BE.Project.ReferenceClip>") != "true") return;
        removeLine = true;
        reportSuccess(actions);
    };
}

TagCallback makeMasterClipProductionRefHandler(ReplaceAndFixActions& actions) {
    return [&actions](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String&, bool,
                      int& lineCounter, bool& removeLine) {
        if (!getStringBetween(line, "<OriginatingProjectPath>", "</OriginatingProjectPath>").empty()) {
            removeLine = true;
            lineCounter = kOriginatingPathDropped;
            reportSuccess(actions);
            return;
        }
        // Guid and master-clip ID lines are dropped only after a path line set the marker, and
        // they report no success of their own.
        if (lineCounter != kOriginatingPathDropped) return;
        if (!getStringBetween(line, "<OriginatingProjectGuid>", "</OriginatingProjectGuid>").empty() ||
            !getStringBetween(line, "<OriginatingMasterClipID>", "</OriginatingMasterClipID>").empty())
            removeLine = true;
    };
}
