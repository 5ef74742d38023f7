/*
 * Builds the analysis project infos from the read XML model in ordered steps that share a
 * PassState: multicam sequences, media records, audio layouts, bins, clip and file project items,
 * sequences with merged-clip ones first, then links between placed track items. Media records are
 * found by the read media's address in a list sorted after step 2, and bin entries by child
 * ObjectUID in a list sorted after step 4. Problems the pass survives are logged and stored in the
 * returned result, each one overwriting the last. Missing parent bins, missing media and
 * conflicting image-sequence frame rates throw. The final link step may run on another thread
 * beside a follow-up callback.
 */
#include "analysis/prprojXML_ProjectInfosXML_fill.h"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/prprojXML_ProjectInfosXML_keyframes.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"
#include "prproj/prprojXML_Vocabulary.h"

namespace {

// Every line of the pass carries the pass's name, whichever helper writes it.
constexpr const char* kPassFunction = "fillProjectInfos";

// Unchecked downcast: the caller must know that the map holds records of type T. A wrong T does
// not yield null; using the result is then undefined.
template <typename T>
std::shared_ptr<T> as(const std::shared_ptr<TagXMLInfos>& record) {
    return std::static_pointer_cast<T>(record);
}

// The title of an After Effects project media up to its first "/": the composition name.
qvUtf8String compositionName(const qvUtf8String& title) {
    // Example: "Comp 1/Layer 2" gives "Comp 1"; a title with no slash is returned whole.
    size_t slash = title.find('/');
    return qvUtf8String(std::string_view(title).substr(0, slash == std::string::npos ? title.size() : slash));
}

// Whether the path's extension, lower-cased, is "aep".
bool isAepPath(const qvUtf8String& path) { return getExtension(path, true) == "aep"; }

// The bin entries by the ObjectUID of the item or bin each holds. The ObjectUIDs are the texts of
// the bins' item lists in the model, which the pass leaves as they are, not copies. Filled bin
// after bin, then sorted once before the first search; an ObjectUID listed twice keeps its last
// entry, as a map assigned entry after entry keeps it.
class BinEntriesByChild {
public:
    void reserve(size_t count) { m_entries.reserve(count); }
    // The view points into the bin's item text in the model, so it stays usable only while those
    // bin records are left unchanged.
    void add(std::string_view child, std::shared_ptr<BinRelativeInfos> entry) {
        m_entries.emplace_back(child, std::move(entry));
    }
    // The sort is stable, so equal keys keep the order they were added in. The loop keeps an
    // element only when the next key differs, which is the last one added. Example: a1, a2, b
    // leaves a2, b.
    void sort() {
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
        size_t kept = 0;
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (i + 1 == m_entries.size() || m_entries[i + 1].first != m_entries[i].first)
                m_entries[kept++] = std::move(m_entries[i]);
        m_entries.resize(kept);
    }
    // The entry that holds child; null when none does.
    const std::shared_ptr<BinRelativeInfos>* find(std::string_view child) const {
        // Binary search, so it is only meaningful after sort(); a search before sorting may miss
        // entries that are present.
        auto at = std::lower_bound(m_entries.begin(), m_entries.end(), child,
                                   [](const Entry& entry, std::string_view wanted) { return entry.first < wanted; });
        return at != m_entries.end() && at->first == child ? &at->second : nullptr;
    }

private:
    using Entry = std::pair<std::string_view, std::shared_ptr<BinRelativeInfos>>;
    std::vector<Entry> m_entries;
};

// State of one run of the pass.
struct PassState {
    ProjectInfosXML& model;
    ProjectInfos& infos;
    // Starts default-constructed; each problem the pass survives assigns it, so the last problem
    // recorded is the one returned.
    QvResult result;
    BinEntriesByChild binItemToBinRelativeInfos;
    // ObjectIDs of the sequences behind multicam-enabled master clips (step 1), handed on to the
    // sequence analysis.
    std::set<qvUtf8String> multicamSequenceIDs;
    // Master clip ObjectID to the key of the first clip project item met for it (step 6.3.1).
    ObjectIDMap masterClipToProjectItem;
    // Merged-clip sequence ObjectID to the key of the project item that holds it; entries are
    // assigned, so the last item met wins.
    ObjectIDMap mergedSequenceToProjectItem;
    // Object identifiers listed by smart bins, built on first need.
    bool smartBinItemsBuilt = false;
    std::unordered_set<std::string> smartBinItems;
    // Master clips whose name was already unescaped: a name is unescaped once, however many
    // project items share the master clip.
    std::unordered_set<const MasterClipXMLInfos*> unescapedMasterClips;

    // The media record made for each media read, by the read one's address, in the order made
    // and then sorted by address: the clips find their media here, where a search by path would
    // compare long paths down the map of every path.
    using MediaMade = std::pair<const MediaXMLInfos*, std::shared_ptr<MediaInfos>>;
    std::vector<MediaMade> mediaMadeFor;

    PassState(ProjectInfosXML& model, ProjectInfos& infos) : model(model), infos(infos) {}

    // Comparator in upper_bound's order: searched value first, entry second.
    static bool madeBefore(const MediaXMLInfos* wanted, const MediaMade& entry) {
        return std::less<const MediaXMLInfos*>()(wanted, entry.first);
    }
    // Stable, so two entries for the same address keep the order they were made in, and
    // findMedia's step back from upper_bound lands on the later one.
    void sortMediaMade() {
        std::stable_sort(mediaMadeFor.begin(), mediaMadeFor.end(), [](const MediaMade& a, const MediaMade& b) {
            return std::less<const MediaXMLInfos*>()(a.first, b.first);
        });
    }
    // The media record under the path of media: the one made last for it (its path is the one it
    // was made for), else the map's entry; null when there is none.
    const std::shared_ptr<MediaInfos>* findMedia(const MediaXMLInfos& media) const {
        // upper_bound followed by one step back reaches the last entry with this address, if there
        // is one.
        auto after = std::upper_bound(mediaMadeFor.begin(), mediaMadeFor.end(), &media, madeBefore);
        if (after != mediaMadeFor.begin() && std::prev(after)->first == &media) return &std::prev(after)->second;
        // Fallback for read media that step 2 did not record, looked up by the path as it now
        // stands in the model.
        auto found = infos.filePathToMediaInfos.find(media.FilePath);
        return found == infos.filePathToMediaInfos.end() ? nullptr : &found->second;
    }

    bool isListedBySmartBin(const qvUtf8String& id) {
        // Built lazily and only once: only items missing from every regular bin ask, so projects
        // where all items are placed never scan the smart bins.
        if (!smartBinItemsBuilt) {
            for (const auto& [key, record] : model.binProjectItemsInfos) {
                auto bin = as<BinProjectItemXMLInfos>(record);
                if (!bin->isSmartBin) continue;
                for (const auto& [index, child] : bin->Items)
                    smartBinItems.insert(child);
            }
            smartBinItemsBuilt = true;
        }
        return smartBinItems.count(id) != 0;
    }
};

// The bin entry names the project item.
void placeInBin(const std::shared_ptr<BinRelativeInfos>& entry, const std::shared_ptr<ProjectItemInfos>& item) {
    // Links both ways, and clears isBin on an entry that step 5 may already have marked.
    entry->isBin = false;
    entry->childProjectItem = item;
    item->binRelativeInfos = entry;
}

// Step 1.
void collectMulticamSequences(PassState& state) {
    // Per master clip, only the first clip that reaches a valid sequence counts. The break ends
    // the search there whether or not the master clip is multicam-enabled.
    for (const auto& [key, record] : state.model.masterClipsInfos) {
        auto masterClip = as<MasterClipXMLInfos>(record);
        if (!masterClip->filled) QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction, "Master Clip Not Init : " + key);
        for (const auto& clipRef : masterClip->Clip_ObjectRefs) {
            if (!isRefValid(clipRef, true)) continue;
            auto clip = clipRef.lock();
            if (!isRefValid(clip->SequenceSource_ObjectRef, false)) continue;
            auto source = clip->SequenceSource_ObjectRef.lock();
            if (!isRefValid(source->Sequence_ObjectURef, false)) continue;
            if (masterClip->MulticamEnabled)
                state.multicamSequenceIDs.insert(source->Sequence_ObjectURef.lock()->ObjectID);
            break;
        }
    }
}

// Step 2.
void collectMedias(PassState& state) {
    for (const auto& [key, record] : state.model.mediasInfos) {
        auto media = as<MediaXMLInfos>(record);
        if (!media->filled) QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction, "Media Not Init : " + key);
        bool audioValid = isRefValid(media->AudioStream_ObjectRef, false);
        bool videoValid = isRefValid(media->VideoStream_ObjectRef, false);
        // A transcription placeholder with neither an audio nor a video stream makes no media
        // record.
        if (media->FilePath == "Auto Generated Transcription" && !audioValid && !videoValid) continue;
        // What the warning for a path that normalises to nothing needs of the path as read, found
        // without a copy of it: a path that holds no "Offline File" byte for byte has no warning.
        const bool offlineAsRead = std::string_view(media->FilePath).find("Offline File") != std::string_view::npos &&
                                   !media->FilePath.isInteger() && media->FilePath.contains("Offline File");
        // Both paths are normalised in place in the model, so every later step sees the normalised
        // paths.
        processMediaPath(media->FilePath);
        processMediaPath(media->ActualMediaFilePath);
        if (media->FilePath.empty()) {
            if (offlineAsRead)
                QV_LOG_AS(qvLogLevels::WARN, __FILE__, kPassFunction,
                          "Found Media with empty Path after processing ! Media ID : " + key +
                              " - Actual MediaPath is : " + media->ActualMediaFilePath);
            continue;
        }
        // Read media whose normalised paths match share one record. The stream data merges into
        // it, and isProxy below only ever turns on.
        auto infos = state.infos.getOrCreateMediaInfos(media->FilePath);
        // Keyed by the read record's address so that clips reach this exact record later without
        // comparing paths.
        state.mediaMadeFor.emplace_back(media.get(), infos);
        infos->mediaPath = media->FilePath;
        if (!infos->isProxy) infos->isProxy = media->IsProxy;
        if (isAepPath(media->FilePath)) addIfAbsent(infos->aepCompNames, compositionName(media->Title));
        if (audioValid) applyAudioStreamToMedia(media->AudioStream_ObjectRef.lock(), infos);
        if (videoValid) applyVideoStreamToMedia(media->VideoStream_ObjectRef.lock(), infos, media->FilePath);
    }
    // Sorted once, after every push; findMedia's binary search relies on this.
    state.sortMediaMade();
}

// Step 3.
void collectAudioLayouts(PassState& state) {
    for (const auto& [key, record] : state.model.masterClipsInfos) {
        auto masterClip = as<MasterClipXMLInfos>(record);
        std::shared_ptr<MediaInfos> firstAudioMedia;
        for (const auto& clipRef : masterClip->Clip_ObjectRefs) {
            if (!isRefValid(clipRef, true)) continue;
            auto clip = clipRef.lock();
            // Only clips of kind 2 that have a valid media source take part in the layout search.
            if (clip->kind != 2 || !isRefValid(clip->MediaSource_ObjectRef, false)) continue;
            auto source = clip->MediaSource_ObjectRef.lock();
            if (!isRefValid(source->Media_ObjectURef, true)) continue;
            auto media = source->Media_ObjectURef.lock();
            if (media->FilePath.empty()) continue;
            const auto* known = state.findMedia(*media);
            // A media that step 2 did not record gets its record made here by path.
            auto mediaInfos = known ? *known : state.infos.getOrCreateMediaInfos(media->FilePath);
            // The first media reached fixes the record for this master clip. If that record
            // already holds a layout, the loop stops so that no more layouts are appended to it.
            if (!firstAudioMedia) {
                firstAudioMedia = mediaInfos;
                if (!firstAudioMedia->audioLayout.empty()) break;
            } else if (firstAudioMedia != mediaInfos) {
                QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction,
                          qvUtf8String("Master Clip has multiple different Audio Media Paths"));
                continue;
            }
            if (isRefValid(media->AudioStream_ObjectRef, false)) {
                const auto& layout = media->AudioStream_ObjectRef.lock()->AudioChannelLayout;
                // One layout entry for each qualifying clip. Example: two kind-2 clips on the same
                // media whose record starts empty append two layouts.
                firstAudioMedia->audioLayout.emplace_back(layout.begin(), layout.end());
            }
        }
    }
}

// Step 4. Every entry of a bin is registered under its own index, also when the indices have
// gaps; the gaps are still reported.
void collectBins(PassState& state) {
    // Counts the entries of the regular bins first so that the lookup vector is reserved once.
    size_t entries = 0;
    for (const auto& [key, record] : state.model.binProjectItemsInfos) {
        const auto& bin = static_cast<const BinProjectItemXMLInfos&>(*record);
        if (!bin.isSmartBin) entries += bin.Items.size();
    }
    state.binItemToBinRelativeInfos.reserve(entries);
    for (const auto& [key, record] : state.model.binProjectItemsInfos) {
        auto bin = as<BinProjectItemXMLInfos>(record);
        if (!bin->filled) QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction, "Media Not Init : " + key);
        auto binInfos = state.infos.getOrCreateBinInfos(key);
        binInfos->ID = bin->ID;
        binInfos->objectId = key;
        binInfos->isRootBin = bin->isRoot;
        binInfos->isSmartBin = bin->isSmartBin;
        // Unescapes the name in place in the model before it is copied.
        unescapeXMLEntities(bin->Name);
        binInfos->name = bin->Name;
        // Smart bins get no entries, so they never act as an item's parent bin.
        if (bin->isSmartBin || bin->Items.empty()) continue;

        const int count = static_cast<int>(bin->Items.size());
        // Uses the keys at begin and rbegin as the lowest and highest index. Example: indices
        // {0,2,3} give count 3 and a last index of 3 rather than 2, so the bin is irregular.
        bool regular = bin->Items.begin()->first == 0 && bin->Items.rbegin()->first == count - 1;
        if (!regular) {
            // Each missing index below count logs the header and the full list again and sets the
            // result. Example: {0,4,5} misses 1 and 2, so it reports twice.
            for (int i = 0; i < count; ++i) {
                if (bin->Items.count(i)) continue;
                QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction,
                          "Indices in Bin are not regular !! Name : " + binInfos->name + " - indices : ");
                // Checked first so that the per-entry lines are not built when errors are not
                // logged.
                if (isLogLevelEnabled(qvLogLevels::ERR)) {
                    for (const auto& [index, child] : bin->Items)
                        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction,
                                  "  - " + std::to_string(index) + " - " + child);
                }
                state.result = QvResult("Indices in Bin are not regular !!");
            }
        }
        binInfos->children.reserve(binInfos->children.size() + bin->Items.size());
        for (const auto& [index, child] : bin->Items) {
            // Each entry keeps the index it was read with, gaps included.
            auto entry = makeBinRelativeInfos();
            entry->index = index;
            entry->ownerBin = binInfos;
            // The child text is viewed rather than copied into the lookup.
            state.binItemToBinRelativeInfos.add(child, entry);
            binInfos->children.push_back(std::move(entry));
        }
    }
    // Sorted here, before any search in steps 5 to 7.
    state.binItemToBinRelativeInfos.sort();
}

// Step 5.
void linkBinsToParents(PassState& state) {
    // A bin listed in another bin becomes that entry's child bin. A bin listed nowhere is accepted
    // only as the root; any other such bin stops the pass with an exception.
    for (const auto& [key, binInfos] : state.infos.idToBinInfos) {
        if (const auto* found = state.binItemToBinRelativeInfos.find(binInfos->objectId)) {
            (*found)->isBin = true;
            (*found)->childBin = binInfos;
            binInfos->parentBinRelativeInfos = *found;
        } else if (!binInfos->isRootBin) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction,
                      "binInfos : Child to Parent : Impossible to find parent Bin for bin : " + binInfos->objectId +
                          " - Name : " + binInfos->name);
            throw std::runtime_error("binInfos : Child to Parent : Impossible to find parent Bin for bin : " +
                                     binInfos->objectId);
        }
    }
}

void setSubclipBounds(ProjectItemInfos& item, int64_t start, int64_t end, bool hard) {
    // A pair of -1 bounds means no range, and the item is left as it is. Any other pair marks a
    // subclip, so the last call with bounds decides.
    if (start == -1 && end == -1) return;
    item.isSubclip = true;
    item.subclipStartOffset = start;
    item.subclipEndOffset = end;
    item.subclipHasHardBounds = hard ? 1 : 0;
}

// Makes the proxy's record by path if none exists yet, and appends the item to its proxy list each
// time it is called.
void setProxyMedia(PassState& state, const std::shared_ptr<ProjectItemInfos>& item,
                   const std::weak_ptr<MediaXMLInfos>& proxyRef) {
    if (!isRefValid(proxyRef, false)) return;
    const qvUtf8String& path = proxyRef.lock()->FilePath;
    // A proxy whose path normalised to nothing has no media record to point at.
    if (path.empty()) return;
    auto proxy = state.infos.getOrCreateMediaInfos(path);
    proxy->projectItemNodeIdListAsProxy.push_back(item);
    item->proxyMedia = proxy;
}

// Steps 6a to 6c for one clip of the item's master clip.
void applyClipToProjectItem(PassState& state, const qvUtf8String& key, const std::shared_ptr<ProjectItemInfos>& item,
                            const MasterClipXMLInfos& masterClip, const ClipXMLInfos& clip) {
    // Sequence source: links the item and the sequence both ways. A merged clip also takes its
    // bounds and proxy from this source and is recorded for the sequence analysis.
    if (isRefValid(clip.SequenceSource_ObjectRef, false)) {
        auto source = clip.SequenceSource_ObjectRef.lock();
        if (isRefValid(source->Sequence_ObjectURef, true)) {
            auto sequence = source->Sequence_ObjectURef.lock();
            item->isMergedClip = sequence->IsMergedClip;
            auto sequenceInfos = state.infos.getOrCreateSequenceInfos(sequence->ObjectID);
            item->sequence = sequenceInfos;
            sequenceInfos->projectItem = item;
            sequenceInfos->originalDuration = source->OriginalDuration;
            sequenceInfos->isExtendedClip = masterClip.hasVariables;
            if (sequence->IsMergedClip) {
                setSubclipBounds(*item, source->StartBoundary, source->EndBoundary, source->BoundariesAreHard);
                setProxyMedia(state, item, source->ProxyMedia_ObjectURef);
                state.mergedSequenceToProjectItem[sequence->ObjectID] = key;
            }
        }
    }

    if (isRefValid(clip.MediaSource_ObjectRef, false)) {
        auto source = clip.MediaSource_ObjectRef.lock();
        // Bounds are set before the media lookup; with several clips, the last one that has bounds
        // wins.
        setSubclipBounds(*item, source->StartBoundary, source->EndBoundary, source->BoundariesAreHard);
        if (isRefValid(source->Media_ObjectURef, true)) {
            auto media = source->Media_ObjectURef.lock();
            // Only kinds 1 and 2 update the offline flag, and it is assigned, so the last such
            // clip decides.
            if (clip.kind == 1 || clip.kind == 2) item->isOfflineClip = !media->OfflineReason.empty();
            const std::shared_ptr<MediaInfos>* found = state.findMedia(*media);
            // A data source or an empty path may go without a record. Any other media must have
            // been recorded, or the pass throws.
            if (!found) {
                if (!source->isDataSource && !media->FilePath.empty()) {
                    QV_LOG_AS(qvLogLevels::WARN, __FILE__, kPassFunction,
                              "Media Should be found in XMLInfos List ! For : " + media->FilePath);
                    throw std::runtime_error("Media Should be found in XMLInfos List ! For : " + media->FilePath);
                }
            } else {
                (*found)->projectItemNodeIdList.push_back(item);
                item->medias.push_back(*found);
                if (clip.kind == 5) (*found)->isOtherData = true;
                if (isAepPath(media->FilePath)) item->aepCompName = compositionName(media->Title);
            }
            // These footage fields are assigned per clip, so the last clip whose media has a video
            // stream decides them.
            if (isRefValid(media->VideoStream_ObjectRef, false)) {
                auto stream = media->VideoStream_ObjectRef.lock();
                item->isInterpretedFootage = stream->IsFrameRateOverridden;
                item->footageInterpretationFrameRateTicks = stream->OveriddenFrameRate;
                item->isStillImage = stream->IsStill;
            }
        }
        setProxyMedia(state, item, source->ProxyMedia_ObjectURef);
    }

    // A marker list counts only when it holds at least one entry.
    if (isRefValid(clip.Markers_ObjectRef, false) && !clip.Markers_ObjectRef.lock()->Second_ObjectRefs.empty())
        item->hasMarkers = true;
}

bool hasKeyframedParam(const FilterComponentXMLInfos& component) {
    // True as soon as any valid parameter has at least one keyframe.
    for (const auto& ref : component.Param_ObjectRefs) {
        if (!isRefValid(ref, true)) continue;
        if (!ref.lock()->Keyframes.empty()) return true;
    }
    return false;
}

// Steps 6d (video, audio false) and 6e (audio true) for one component chain.
void collectEffects(PassState& state, const qvUtf8String& key, const std::shared_ptr<ProjectItemInfos>& item,
                    const ComponentChainXMLInfos& chain, bool audio) {
    for (const auto& ref : chain.Component_ObjectRefs) {
        if (!isRefValid(ref, true)) continue;
        auto component = ref.lock();
        // Compound video components get no effect entry of their own.
        if (!audio && component->isCompound) continue;
        EffectInfos& effect = addEffectInfos(item->effects, *component);
        if (hasKeyframedParam(*component)) {
            effect.hasKeyframes = true;
            // Audio keyframes mark only the effect; video ones also mark the project item.
            if (!audio) item->hasKeyFrames = true;
        }
        // A media dependency is logged and stored in the result, but the effect is kept.
        if (!component->mediaDependencies.empty()) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction,
                      qvUtf8String(audio ? "ERROR - mediaDeps on Audio Effect which is on Project Item "
                                           "! Never seen that before ! FilterCompID : "
                                         : "ERROR - mediaDeps on Effect which is on Project Item ! "
                                           "Never seen that before ! FilterCompID : ") +
                          component->ObjectID + " - ProjectItem ObjectRef : " + key + " ProjectItem ID : " + item->ID);
            state.result = QvResult("mediaDeps on Effect which is on Project Item ! Never seen that before !");
        }
    }
}

// All or nothing: one invalid group or channel reference drops every group and leaves the item's
// groups as they were.
void collectAudioChannelGroups(const MasterClipXMLInfos& masterClip, ProjectItemInfos& item) {
    // The caller has already checked that this reference is valid.
    auto vector = masterClip.AudioClipChannelGroups_ObjectRef.lock();
    std::vector<AudioChannelGroup> groups;
    bool complete = true;
    for (const auto& groupRef : vector->ClipChannelVectorItem_ObjectRefs) {
        if (!isRefValid(groupRef, false)) {
            complete = false;
            break;
        }
        auto groupXML = groupRef.lock();
        AudioChannelGroup group;
        group.type = static_cast<int64_t>(groupXML->ChannelType);
        for (const auto& channelRef : groupXML->ClipChannelItem_ObjectRefs) {
            if (!isRefValid(channelRef, false)) {
                complete = false;
                break;
            }
            auto channel = channelRef.lock();
            // The project writes -1 as the unsigned all-ones value.
            group.channels.emplace_back(static_cast<int64_t>(channel->SourceClipIndex),
                                        static_cast<int64_t>(channel->mSourceChannelIndex));
        }
        if (!complete) break;
        groups.push_back(std::move(group));
    }
    if (!complete) {
        QV_LOG_AS(qvLogLevels::WARN, __FILE__, kPassFunction,
                  "Audio channel interpretation not exported (object not found in the project) for master clip ID: " +
                      masterClip.ObjectID);
        return;
    }
    item.audioChannelGroups = std::move(groups);
}

// Step 6.2: the item's place in its bin; an item with no place of its own is hidden.
void placeClipProjectItem(PassState& state, const qvUtf8String& key, const ClipProjectItemXMLInfos& element,
                          const std::shared_ptr<ProjectItemInfos>& item) {
    // A compound parent gives the item the compound's bin entry only when the compound names this
    // item as its editing item; otherwise the item is hidden.
    auto compound = element.compoundProjectItem.lock();
    if (compound) {
        auto editing = compound->EditingProjectItem_ObjectURef.lock();
        const auto* entry = state.binItemToBinRelativeInfos.find(compound->ObjectID);
        if (editing && editing->ObjectID == key && entry)
            placeInBin(*entry, item);
        else
            item->isHidden = true;
    }
    // The item's own entry then places it, overriding the compound's entry. isHidden is never
    // reset, so a hidden item stays hidden.
    if (const auto* entry = state.binItemToBinRelativeInfos.find(key)) {
        placeInBin(*entry, item);
    } else if (element.isStyle) {
        item->isHidden = true;
        QV_LOG_AS(qvLogLevels::WARN, __FILE__, kPassFunction,
                  qvUtf8String("Special Unknown Case : Style Project Item without Associated Bin in PrProj .."));
    } else if (!compound) {
        // The first call here builds the smart-bin set.
        if (state.isListedBySmartBin(key))
            QV_LOG_AS(qvLogLevels::WARN, __FILE__, kPassFunction,
                      qvUtf8String("No Associated Bin : Project Item only in SmartBin (project item "
                                   "removed from normal bin)"));
        else
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction,
                      "binInfos : Child to Parent : Impossible to find parent Bin for project item : " + key +
                          " - Name : " + item->name);
        item->isHidden = true;
    } else {
        // A compound item without an entry of its own keeps whatever the compound branch gave it.
        QV_LOG_AS(qvLogLevels::WARN, __FILE__, kPassFunction,
                  qvUtf8String("No Associated Bin : Is Extended Media Useless Project Item"));
    }
}

// Step 6.3.1: every clip project item that shares a master clip lists all the others; the
// first one met stands for the master clip.
void linkItemsOfMasterClip(PassState& state, const qvUtf8String& key, const MasterClipXMLInfos& masterClip,
                           const std::shared_ptr<ProjectItemInfos>& item) {
    // Example: items A, B and C share a master clip. A is recorded; B links to A and A to B; C
    // links to A and B, and each of them links back to C.
    auto first = state.masterClipToProjectItem.find(masterClip.ObjectID);
    if (first == state.masterClipToProjectItem.end()) {
        state.masterClipToProjectItem.emplace(masterClip.ObjectID, key);
        return;
    }
    // Returns the existing record made for the first item's key.
    auto firstItem = state.infos.getOrCreateProjectItemInfos(first->second);
    item->linkedProjectItems.push_back(firstItem);
    // Walks the first item's list before this item is added to it, so the item is never linked to
    // itself.
    for (const auto& linkedRef : firstItem->linkedProjectItems) {
        auto linked = linkedRef.lock();
        item->linkedProjectItems.push_back(linkedRef);
        if (linked) linked->linkedProjectItems.push_back(item);
    }
    firstItem->linkedProjectItems.push_back(item);
}

// Steps 6d and 6e: the effects of the master clip's video chain with the compound keyframes
// nested in it, then those of its audio chains.
void collectMasterClipEffects(PassState& state, const qvUtf8String& key, const MasterClipXMLInfos& masterClip,
                              const std::shared_ptr<ProjectItemInfos>& item) {
    if (isRefValid(masterClip.VideoComponentChain_ObjectRef, false)) {
        auto chain = masterClip.VideoComponentChain_ObjectRef.lock();
        collectEffects(state, key, item, *chain, false);
        addCompoundKeyframes(state.model, chain, *item);
    }
    for (const auto& chainRef : masterClip.AudioComponentChain_ObjectRefs) {
        if (!isRefValid(chainRef, true)) continue;
        collectEffects(state, key, item, *chainRef.lock(), true);
    }
}

// Step 6 for one clip, style or preset project item.
void collectClipProjectItem(PassState& state, const qvUtf8String& key, ClipProjectItemXMLInfos& element) {
    // The name set here is replaced by the master clip's name when a master clip is found.
    auto item = state.infos.getOrCreateProjectItemInfos(key);
    item->objectId = key;
    item->ID = element.ID;
    item->name = element.Name;
    item->isReferenceClip = element.ReferenceClip;
    item->label = element.Label;
    item->isParentStyle = element.isStyle;
    item->isPreset = element.isPreset;
    placeClipProjectItem(state, key, element, item);

    // Styles and presets without a master clip keep only their own fields and placement.
    if (!isRefValid(element.MasterClip_ObjectURef, false)) {
        if (!element.isStyle && !element.isPreset) isRefValid(element.MasterClip_ObjectURef, true);
        return;
    }
    auto masterClip = element.MasterClip_ObjectURef.lock();
    linkItemsOfMasterClip(state, key, *masterClip, item);
    item->isMulticamClip = masterClip->MulticamEnabled;

    // Channel groups are read only when the infos ask for them.
    if (state.infos.exportAudioChannelGroups && isRefValid(masterClip->AudioClipChannelGroups_ObjectRef, false))
        collectAudioChannelGroups(*masterClip, *item);

    // insert().second is true only the first time a master clip is met. A second unescape would
    // turn "&amp;lt;" into "<" instead of "&lt;".
    if (state.unescapedMasterClips.insert(masterClip.get()).second) unescapeXMLEntities(masterClip->Name);
    item->name = masterClip->Name;

    for (const auto& clipRef : masterClip->Clip_ObjectRefs) {
        if (!isRefValid(clipRef, true)) continue;
        applyClipToProjectItem(state, key, item, *masterClip, *clipRef.lock());
    }
    collectMasterClipEffects(state, key, *masterClip, item);
}

// Step 7 for one file project item.
void collectFileProjectItem(PassState& state, const qvUtf8String& key, FileProjectItemXMLInfos& element) {
    auto item = state.infos.getOrCreateProjectItemInfos(key);
    item->objectId = key;
    item->ID = element.ID;
    item->isFileShortcut = true;
    unescapeXMLEntities(element.Name);
    item->name = element.Name;

    const auto* entry = state.binItemToBinRelativeInfos.find(key);
    // Unlike a clip item, a file item with no bin entry stops the pass with an exception.
    if (!entry) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kPassFunction,
                  "binInfos : Child to Parent : Impossible to find parent Bin for File Project Item : " + element.ID +
                      " - " + key + " - Name : " + item->name);
        throw std::runtime_error("binInfos : Child to Parent : Impossible to find parent Bin for File Project Item : " +
                                 key);
    }
    placeInBin(*entry, item);

    // Normalised in place; an empty result leaves the item placed but with no media.
    processMediaPath(element.FullPath);
    if (element.FullPath.empty()) return;
    auto media = state.infos.getOrCreateMediaInfos(element.FullPath);
    media->isFileShortcut = true;
    media->mediaPath = element.FullPath;
    media->projectItemNodeIdList.push_back(item);
    item->medias.push_back(media);
}

}  // namespace

void applyAudioStreamToMedia(const std::shared_ptr<AudioStreamXMLInfos>& stream,
                             const std::shared_ptr<MediaInfos>& media) {
    // A record already marked video stays video; the duration keeps the longest of the streams
    // met.
    if (media->mediaType != "video") media->mediaType = "audio";
    media->audioTimebaseTicks = stream->FrameRate;
    media->durationFileTicks = std::max(media->durationFileTicks, stream->Duration);
    media->hasAudioStream = true;
    processMediaPath(stream->ConformedAudioPath);
    // Compared with the peak path as read: it is normalised only below.
    if (!stream->ConformedAudioPath.empty() && stream->ConformedAudioPath != stream->PeakFilePath)
        media->conformAudioPath = stream->ConformedAudioPath;
    processMediaPath(stream->PeakFilePath);
    if (!stream->PeakFilePath.empty()) media->audioPeakPath = stream->PeakFilePath;
}

namespace {

// Whether the path's extension, lower-cased, is a still image's.
bool hasStillImageExtension(const qvUtf8String& path) {
    const qvUtf8String extension = getExtension(path, true);
    return std::find(stillImageExtensions.begin(), stillImageExtensions.end(), extension) != stillImageExtensions.end();
}

}  // namespace

void applyVideoStreamToMedia(const std::shared_ptr<VideoStreamXMLInfos>& stream,
                             const std::shared_ptr<MediaInfos>& media, const qvUtf8String& mediaPath) {
    const bool stillExtension = hasStillImageExtension(mediaPath);
    const bool wasImageSequence = media->isImageSequence;
    // A non-still stream counts as a sequence when it has numbered stills, or when it has a
    // still-image extension and a duration above its frame rate. Example: png, FrameRate 10,
    // Duration 50.
    const bool countsAsSequence =
        !stream->IsStill && (stream->IsNumberedStills || (stream->FrameRate < stream->Duration && stillExtension));

    media->mediaType = "video";
    // Meeting the same sequence again with the same frame rate is accepted; a different rate
    // throws.
    if (wasImageSequence && countsAsSequence && media->timebaseFileTicks != stream->FrameRate) {
        const qvUtf8String message(
            "An Image Sequence was imported Two Times with Two Different Frame Rate Settings ! This is not currently "
            "supported by Wrenfold. " +
            mediaPath);
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "operator ()", message);
        throw std::runtime_error(message);
    }
    // A still that arrives after the record became a sequence keeps the sequence's frame rate.
    if (!(stream->IsStill && wasImageSequence)) media->timebaseFileTicks = stream->FrameRate;
    if (!stream->IsStill) media->durationFileTicks = std::max(media->durationFileTicks, stream->Duration);
    // Both flags only ever turn on across streams.
    if (!media->isStillImage) media->isStillImage = stream->IsStill;
    if (!media->isImageSequence && !stream->IsStill)
        media->isImageSequence = stream->IsNumberedStills || (stream->FrameRate < stream->Duration && stillExtension);
    if (stream->AlphaType > 0) media->hasAlphaChannel = true;
    if (stream->AlphaType == 2) media->isPremultAlpha = true;
    if (stream->IgnoreAlpha) media->isAlphaTypeIgnored = true;
    // Size comes from the rect's corners: {0, 0, 1920, 1080} gives 1920 by 1080, stored in 16
    // bits.
    if (stream->FrameRect.size() >= 4) {
        media->width = static_cast<uint16_t>(stream->FrameRect[2] - stream->FrameRect[0]);
        media->height = static_cast<uint16_t>(stream->FrameRect[3] - stream->FrameRect[1]);
    }
    media->hasVideoStream = true;
}

// With no callback, the links are added on this thread.
QvResult fillProjectInfos(ProjectInfosXML& model, ProjectInfos& infos) { return fillProjectInfos(model, infos, {}); }

QvResult fillProjectInfos(ProjectInfosXML& model, ProjectInfos& infos, const std::function<void()>& next,
                          size_t minTrackItemsApart) {
    PassState state(model, infos);

    // Order matters: media records must exist before the audio-layout and clip steps search them,
    // and bin entries must be sorted before parents and items are placed.
    collectMulticamSequences(state);
    collectMedias(state);
    collectAudioLayouts(state);
    collectBins(state);
    linkBinsToParents(state);

    // Clip items come before file items; both search the sorted bin entries.
    for (const auto& [key, record] : model.clipProjectItemsInfos)
        collectClipProjectItem(state, key, *as<ClipProjectItemXMLInfos>(record));
    for (const auto& [key, record] : model.fileProjectItemsInfos)
        collectFileProjectItem(state, key, *as<FileProjectItemXMLInfos>(record));

    // One entry per clip track item read, most of them placed once: the map is sized for them
    // at once rather than rehashed as it grows.
    infos.objectIDToTrackItemInfos.reserve(infos.objectIDToTrackItemInfos.size() + model.clipTrackItemInfos.size());
    // The context is handed the state's result and the maps built in steps 1 and 6, which the
    // sequence analysis reads.
    SequenceAnalysisContext context{model,
                                    infos,
                                    state.result,
                                    state.multicamSequenceIDs,
                                    state.masterClipToProjectItem,
                                    state.mergedSequenceToProjectItem};
    // Likewise the list of placed items, made once instead of grown item by item.
    context.placedTrackItems.reserve(model.clipTrackItemInfos.size());
    // Merged-clip sequences first: their track items feed the model's merged-clip map, which
    // the track items of the other sequences read.
    for (const auto& [key, record] : model.sequencesInfos) {
        auto sequence = as<SequenceXMLInfos>(record);
        if (sequence->IsMergedClip) fillSequenceInfos(context, key, *sequence);
    }
    for (const auto& [key, record] : model.sequencesInfos) {
        auto sequence = as<SequenceXMLInfos>(record);
        if (!sequence->IsMergedClip) fillSequenceInfos(context, key, *sequence);
    }

    // Runs on this thread when there is no callback, when fewer than minTrackItemsApart items were
    // placed, or when ERR logging is enabled.
    if (!next || context.placedTrackItems.size() < minTrackItemsApart || isLogLevelEnabled(qvLogLevels::ERR)) {
        addFilteredLinksToTrackItems(model, infos, context.placedTrackItems);
        if (next) next();
        return state.result;
    }
    // Otherwise the links are added on another thread while next runs on this one.
    std::future<void> links = std::async([&] { addFilteredLinksToTrackItems(model, infos, context.placedTrackItems); });
    std::exception_ptr nextFailure;
    // A failure of next is held until the link task has finished, so the task never outlives the
    // state it uses by reference.
    try {
        next();
    } catch (...) {
        nextFailure = std::current_exception();
    }
    // get() rethrows a failure of the link step, which then surfaces in place of next's failure.
    links.get();
    if (nextFailure) std::rethrow_exception(nextFailure);
    return state.result;
}
