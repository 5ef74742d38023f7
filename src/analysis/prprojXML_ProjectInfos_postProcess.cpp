// Post-processing phases that complete media and project items: media timebases (phase 2) and
// bin paths (phase 4).

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "analysis/prprojXML_ProjectInfos.h"
#include "core/FileOperations.h"
#include "core/qvLogging.h"

namespace {

constexpr int kMaxBinDepth = 10000;

}  // namespace

void ProjectInfos::postProcessMediaTimebases() {
    for (const auto& [path, media] : filePathToMediaInfos) {
        if (media->timebaseFileTicks != 0)
            media->timebaseFile = static_cast<double>(kTicksPerSecond) / static_cast<double>(media->timebaseFileTicks);
        if (media->audioTimebaseTicks != 0) media->sampleRate = kTicksPerSecond / media->audioTimebaseTicks;
        if (media->timebaseFileTicks != 0)
            media->durationFile = media->durationFileTicks / media->timebaseFileTicks;
        else if (media->audioTimebaseTicks != 0)
            media->durationFile = media->durationFileTicks / media->audioTimebaseTicks;

        if (!media->isImageSequence) continue;
        for (const auto& itemRef : media->projectItemNodeIdList) {
            auto item = itemRef.lock();
            if (item && !item->isStillImage) item->isImageSequence = true;
        }
    }
}

void ProjectInfos::postProcessBinPaths() {
    // The items of one bin share its path: while no log line can be written (a bin without a
    // parent is logged for each of its items) it is made once per bin.
    const bool oncePerBin = !isLogLevelEnabled(qvLogLevels::ERR);
    std::unordered_map<const BinInfos*, qvUtf8String> pathOfBin;
    for (const auto& [id, item] : idToProjectItemInfos) {
        auto entry = item->binRelativeInfos.lock();
        if (!entry) continue;
        auto owner = entry->ownerBin.lock();
        if (!owner) continue;
        if (!oncePerBin) {
            item->binPath = getFullFilteredBinPathRecursively(*this, 0, owner);
            continue;
        }
        auto [known, isNew] = pathOfBin.try_emplace(owner.get());
        if (isNew) known->second = getFullFilteredBinPathRecursively(*this, 0, owner);
        item->binPath = known->second;
    }
}

// Walks up from bin to the root collecting the names, so a deep (or looping) bin tree cannot
// exhaust the stack; the level guard ends a loop of bins with the same error as before.
qvUtf8String getFullFilteredBinPathRecursively(ProjectInfos& /*infos*/, int depth,
                                               const std::shared_ptr<BinInfos>& bin) {
    std::vector<const BinInfos*> names;  // from bin upward, root excluded
    const int startDepth = depth;
    std::shared_ptr<BinInfos> current = bin;
    int level = depth;
    while (current) {
        if (level > kMaxBinDepth) {
            const qvUtf8String message =
                "Recursivity Infiity Loop getFullFilteredBinPathRecursively - Bin Object ID : " + current->objectId;
            QV_LOG(qvLogLevels::ERR, "ERROR - " + message);
            throw std::runtime_error(message);
        }
        if (current->isRootBin) break;
        names.push_back(current.get());
        auto parentEntry = current->parentBinRelativeInfos.lock();
        std::shared_ptr<BinInfos> parent = parentEntry ? parentEntry->ownerBin.lock() : nullptr;
        if (!parent) {
            QV_LOG(qvLogLevels::ERR, "Bin without parent bin, its path starts at it : " + current->objectId);
            break;
        }
        if (parent->isRootBin) break;
        current = parent;
        ++level;
    }

    qvUtf8String path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin()) path += "\\";
        path += makeValidFileName((*it)->name);
    }
    if (startDepth > 0 && !names.empty()) path += "\\";
    return path;
}
