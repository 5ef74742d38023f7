#pragma once
// The timelines of TimelineRecords with the analysis state the timeline analysis tests run on.

#include <memory>
#include <set>
#include <string>

#include "prproj/timelineRecords_testkit.h"
#include "analysis/prprojXML_ProjectInfosXML_fill.h"
#include "core/QvResult.h"

struct TimelineModel : TimelineRecords {
    ProjectInfos infos;
    QvResult result;
    std::set<qvUtf8String> multicamSequenceIDs;
    ObjectIDMap masterClipToProjectItem;
    ObjectIDMap mergedSequenceToProjectItem;

    SequenceAnalysisContext context() {
        return SequenceAnalysisContext{
            model, infos, result, multicamSequenceIDs, masterClipToProjectItem, mergedSequenceToProjectItem};
    }

    // Runs the per-sequence step on every sequence: merged-clip sequences first.
    void analyse() {
        const SequenceAnalysisContext ctx = context();
        for (bool merged : {true, false})
            for (const auto& [id, record] : model.sequencesInfos) {
                auto s = std::static_pointer_cast<SequenceXMLInfos>(record);
                if (s->IsMergedClip == merged) fillSequenceInfos(ctx, id, *s);
            }
    }
};
