/*
 * Implements ProjectInfos' record lookups, TextStore's block copying and the text-list append.
 * Each getOrCreate member passes its map to one of two templates: ordered maps are searched once
 * and then filled through a hint, hashed maps are searched and then filled. New records come from
 * makeRecord.
 */
#include "analysis/prprojXML_ProjectInfos.h"

#include <algorithm>

#include "prproj/prprojXML_RecordArena.h"

namespace {

template <typename T>
std::shared_ptr<T> getOrCreate(InfosMap<T>& map, const qvUtf8String& key) {
    // A single tree search serves both cases: lower_bound finds the key or the place it belongs,
    // and emplace_hint inserts there without a second search.
    auto it = map.lower_bound(key);
    if (it != map.end() && it->first == key) return it->second;
    return map.emplace_hint(it, key, makeRecord<T>())->second;
}

template <typename T>
std::shared_ptr<T> getOrCreate(InfosHashMap<T>& map, const qvUtf8String& key) {
    // A hashed map gives no hint, so a miss costs a second lookup inside emplace.
    auto it = map.find(key);
    if (it != map.end()) return it->second;
    return map.emplace(key, makeRecord<T>()).first->second;
}

}  // namespace

std::string_view TextStore::keep(std::string_view text) {
    // An empty text copies nothing and takes no block.
    if (text.empty()) return {};
    if (text.size() > m_freeBytes) {
        // A text longer than a quarter block takes a block of its own, and the free end of the
        // current block stays for the texts that follow.
        if (text.size() > kBlockBytes / 4) {
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
            std::copy(text.begin(), text.end(), m_blocks.back().get());
            return std::string_view(m_blocks.back().get(), text.size());
        }
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
        m_free = m_blocks.back().get();
        m_freeBytes = kBlockBytes;
    }
    char* const at = m_free;
    std::copy(text.begin(), text.end(), at);
    m_free += text.size();
    m_freeBytes -= text.size();
    return std::string_view(at, text.size());
}

bool addIfAbsent(TextList& list, const qvUtf8String& text) {
    // Once the list holds more than 16 entries, holds searches the index, and push_back keeps that
    // index current.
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
