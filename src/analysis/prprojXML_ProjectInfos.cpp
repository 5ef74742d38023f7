#include "analysis/prprojXML_ProjectInfos.h"

#include "prproj/prprojXML_RecordArena.h"

namespace {

template <typename T>
std::shared_ptr<T> getOrCreate(InfosMap<T>& map, const qvUtf8String& key) {
    auto it = map.lower_bound(key);
    if (it != map.end() && it->first == key) return it->second;
    return map.emplace_hint(it, key, makeRecord<T>())->second;
}

template <typename T>
std::shared_ptr<T> getOrCreate(InfosHashMap<T>& map, const qvUtf8String& key) {
    auto it = map.find(key);
    if (it != map.end()) return it->second;
    return map.emplace(key, makeRecord<T>()).first->second;
}

}  // namespace

bool addIfAbsent(TextList& list, const qvUtf8String& text) {
    if (list.holds(text)) return false;
    list.push_back(text);
    return true;
}

std::shared_ptr<BinRelativeInfos> makeBinRelativeInfos() { return makeRecord<BinRelativeInfos>(); }

std::shared_ptr<SequenceInfos> ProjectInfos::getOrCreateSequenceInfos(const qvUtf8String& key) {
    return getOrCreate(idToSequenceInfos, key);
}

std::shared_ptr<ProjectItemInfos> ProjectInfos::getOrCreateProjectItemInfos(const qvUtf8String& key) {
    return getOrCreate(idToProjectItemInfos, key);
}

std::shared_ptr<MediaInfos> ProjectInfos::getOrCreateMediaInfos(const qvUtf8String& key) {
    return getOrCreate(filePathToMediaInfos, key);
}

std::shared_ptr<BinInfos> ProjectInfos::getOrCreateBinInfos(const qvUtf8String& key) {
    return getOrCreate(idToBinInfos, key);
}

std::shared_ptr<TransitionInfos> ProjectInfos::getOrCreateTransitionInfos(const qvUtf8String& key) {
    return getOrCreate(idToTransitionInfos, key);
}
