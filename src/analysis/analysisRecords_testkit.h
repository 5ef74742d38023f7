#pragma once
// Test kit for the analysis: records of a ProjectInfos made with their key field set (every other
// field keeps its default, for the test to set), and the text of what the analysis throws.

#include <memory>
#include <stdexcept>
#include <string>

#include "analysis/prprojXML_ProjectInfos.h"

inline std::shared_ptr<SequenceInfos> addSequence(ProjectInfos& infos, const std::string& id) {
    auto sequence = infos.getOrCreateSequenceInfos(id);
    sequence->ID = id;
    return sequence;
}

inline std::shared_ptr<ProjectItemInfos> addProjectItem(ProjectInfos& infos, const std::string& id) {
    auto item = infos.getOrCreateProjectItemInfos(id);
    item->objectId = id;
    return item;
}

inline std::shared_ptr<MediaInfos> addMedia(ProjectInfos& infos, const std::string& path) {
    auto media = infos.getOrCreateMediaInfos(path);
    media->mediaPath = path;
    return media;
}

// A plain track item (no time remap, not reversed), registered under its ObjectID.
inline std::shared_ptr<TrackItemInfos> addTrackItem(ProjectInfos& infos, const std::string& id) {
    auto item = std::make_shared<TrackItemInfos>();
    item->objectId = id;
    item->isTimeRemap = false;
    item->isSpeedReversed = false;
    infos.objectIDToTrackItemInfos[id] = item;
    return item;
}

// The text of the runtime error f throws, or a note that it threw none.
template <typename F>
std::string thrownText(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}
