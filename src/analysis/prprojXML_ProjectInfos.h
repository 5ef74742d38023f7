#pragma once
// The analysis model of a project: one record per media file, project item, bin, sequence,
// track item and transition, cross-linked by weak references, built from the tag records of
// ProjectInfosXML and read by the result writers.
//
// Records are owned by the maps of ProjectInfos (bin entries by their bin); every link between
// records is a weak reference, so destroying ProjectInfos frees everything. Maps are ordered by
// their text keys byte by byte, and every walk and every written document follows that order.
// Times, durations and rates are ticks: 254016000000 per second.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ByteOrderLess.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_AudioChannelGroup.h"
#include "prproj/prprojXML_EffectValues.h"
#include "prproj/prprojXML_RecordArena.h"

inline constexpr int64_t kTicksPerSecond = 254016000000LL;

// ---- Lists ----------------------------------------------------------------------------------

// A list that keeps its order and also knows, without a linear search, which entries it holds,
// so de-duplicated appends stay cheap on lists of thousands. Most lists hold a handful of
// entries: those are searched in place, and the index (an ordered or hashed set of the entries)
// is built only once a list grows past kSearchedInPlace. The index lies apart, so an empty or
// short list takes no more room in its record than its vector and one pointer.
template <typename Item, typename Index>
class IndexedList {
public:
    using value_type = Item;
    using const_iterator = typename std::vector<Item>::const_iterator;

    static constexpr size_t kSearchedInPlace = 16;

    IndexedList() = default;
    IndexedList(const IndexedList& other) : m_items(other.m_items) {
        if (other.m_index) m_index = std::make_unique<Index>(*other.m_index);
    }
    IndexedList(IndexedList&&) noexcept = default;
    IndexedList& operator=(const IndexedList& other) {
        if (this != &other) *this = IndexedList(other);
        return *this;
    }
    IndexedList& operator=(IndexedList&&) noexcept = default;

    // Plain append; duplicates allowed.
    void push_back(const Item& item) { push_back(Item(item)); }
    void push_back(Item&& item) {
        if (m_index) m_index->insert(item);
        m_items.push_back(std::move(item));
        if (!m_index && m_items.size() > kSearchedInPlace)
            m_index = std::make_unique<Index>(m_items.begin(), m_items.end());
    }

    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const Item& operator[](size_t i) const { return m_items[i]; }
    const std::vector<Item>& items() const { return m_items; }
    void clear() {
        m_items.clear();
        m_index.reset();
    }

protected:
    // Whether an entry is the same as item: through the index once there is one, else by `same`.
    template <typename Same>
    bool holdsSame(const Item& item, const Same& same) const {
        if (m_index) return m_index->count(item) != 0;
        for (const auto& entry : m_items)
            if (same(entry, item)) return true;
        return false;
    }

private:
    std::vector<Item> m_items;
    std::unique_ptr<Index> m_index;  // null while the list is searched in place
};

// The index of a list of references: the addresses of the records its entries referred to when
// they were appended, in one open-addressed table, where a search reads a slot or two side by side
// instead of following a path of tree nodes spread over the heap. A record is made with its
// reference counts in one block, kept until the last reference to it, weak or not, is gone, and is
// never shared under another pointer: while an entry refers to it, its address names it and no
// other record. An entry whose target was gone when appended is no record's and is not indexed.
template <typename T>
class RecordAddressIndex {
public:
    template <typename Iterator>
    RecordAddressIndex(Iterator first, Iterator last) {
        for (; first != last; ++first)
            insert(*first);
    }

    void insert(const std::weak_ptr<T>& ref) {
        if (const std::shared_ptr<T> record = ref.lock()) add(record.get());
    }
    size_t count(const std::weak_ptr<T>& ref) const {
        const std::shared_ptr<T> record = ref.lock();
        return record && contains(record.get()) ? 1 : 0;
    }

private:
    static constexpr size_t kFirstSlots = 64;

    size_t slotOf(const void* address) const {
        // Fibonacci hashing: the high bits of the product mix every bit of the address.
        return static_cast<size_t>((reinterpret_cast<std::uintptr_t>(address) * 0x9E3779B97F4A7C15ULL) >> m_shift);
    }
    void add(const void* address) {
        // At most half the slots are used, so that a search meets an empty slot soon.
        if ((m_used + 1) * 2 > m_slots.size()) grow();
        const size_t mask = m_slots.size() - 1;
        size_t at = slotOf(address);
        for (; m_slots[at] != nullptr; at = (at + 1) & mask)
            if (m_slots[at] == address) return;
        m_slots[at] = address;
        ++m_used;
    }
    bool contains(const void* address) const {
        if (m_slots.empty()) return false;
        const size_t mask = m_slots.size() - 1;
        for (size_t at = slotOf(address); m_slots[at] != nullptr; at = (at + 1) & mask)
            if (m_slots[at] == address) return true;
        return false;
    }
    void grow() {
        std::vector<const void*> old(std::max(kFirstSlots, m_slots.size() * 2), nullptr);
        old.swap(m_slots);
        m_shift = 64 - static_cast<unsigned>(std::countr_zero(m_slots.size()));
        m_used = 0;
        for (const void* address : old)
            if (address != nullptr) add(address);
    }

    std::vector<const void*> m_slots;  // a power of two of them; null where empty
    size_t m_used = 0;
    unsigned m_shift = 64;
};

// A list of weak references, indexed by their targets.
template <typename T>
class RefList : public IndexedList<std::weak_ptr<T>, RecordAddressIndex<T>> {
public:
    // Whether some entry refers to the same object as ref. References whose targets are gone
    // (or were never set) all count as the same.
    bool holds(const std::weak_ptr<T>& ref) const {
        if (ref.expired()) {
            for (const auto& item : *this)
                if (item.expired()) return true;
            return false;
        }
        return this->holdsSame(ref, [](const std::weak_ptr<T>& item, const std::weak_ptr<T>& wanted) {
            return !item.owner_before(wanted) && !wanted.owner_before(item);
        });
    }
};

// A list of texts with the same property, indexed by their bytes.
class TextList : public IndexedList<qvUtf8String, std::unordered_set<std::string>> {
public:
    bool holds(const qvUtf8String& text) const {
        return holdsSame(text, [](const qvUtf8String& item, const qvUtf8String& wanted) { return item == wanted; });
    }
};

// Appends text unless an equal text (same bytes; two empty texts are equal) is already there.
// True when it appended.
bool addIfAbsent(TextList& list, const qvUtf8String& text);

// Appends a copy of ref unless an entry refers to the same object (two references whose
// targets are gone count as the same). True when it appended.
template <typename T>
bool addIfAbsent(RefList<T>& list, const std::weak_ptr<T>& ref) {
    if (list.holds(ref)) return false;
    list.push_back(ref);
    return true;
}

// The reference made for the search is the one appended: one count operation, not three.
template <typename T>
bool addIfAbsent(RefList<T>& list, const std::shared_ptr<T>& ref) {
    std::weak_ptr<T> made(ref);
    if (list.holds(made)) return false;
    list.push_back(std::move(made));
    return true;
}

// ---- Texts ----------------------------------------------------------------------------------

// Texts that records keep for the whole run (a track item's name, identifier and label), copied
// into large blocks one after the other: a project has tens of thousands of track items, and each
// such text taken from the heap on its own costs an allocation on fresh memory. The views it
// gives stay valid, their bytes unchanged, as long as the store.
class TextStore {
public:
    TextStore() = default;
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    // A copy of text held by the store; an empty text is an empty view of no block.
    std::string_view keep(std::string_view text);

private:
    static constexpr size_t kBlockBytes = size_t(64) << 10;

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;  // the unused end of the last block
    size_t m_freeBytes = 0;
};

// ---- Records --------------------------------------------------------------------------------

// The record arena's allocator for the hashed maps' entries and the lists that mostly hold one:
// each single entry from the arena, one after the other beside the records, where the heap would
// take each on fresh memory of its own; arrays (the maps' buckets, longer lists) from the heap.
template <typename T>
struct EntryAllocator : RecordAllocator<T> {
    using RecordAllocator<T>::RecordAllocator;

    T* allocate(std::size_t count) {
        return count == 1 ? RecordAllocator<T>::allocate(1) : std::allocator<T>().allocate(count);
    }
    void deallocate(T* memory, std::size_t count) noexcept {
        if (count == 1)
            RecordAllocator<T>::deallocate(memory, 1);
        else
            std::allocator<T>().deallocate(memory, count);
    }
};

// The used parts of a track item in its source, (start, end) pairs; most items have one.
using UsedParts = std::vector<std::pair<int64_t, int64_t>, EntryAllocator<std::pair<int64_t, int64_t>>>;

struct MediaInfos;
struct ProjectItemInfos;
struct BinInfos;
struct BinRelativeInfos;
struct SequenceInfos;
struct TrackItemInfos;
struct TransitionInfos;

// One effect applied to a project item or a track item. Its dependencies come first: the walks
// over the timeline read them and nothing else.
struct EffectInfos {
    RefList<ProjectItemInfos> projectItemDeps;
    RefList<SequenceInfos> sequenceDeps;
    qvUtf8String displayName;
    qvUtf8String matchName;  // MatchName, or FilterMatchName when MatchName is empty
    qvUtf8String filterType;
    bool hasKeyframes = false;
};

// One media file, keyed by its processed path ("/" separators, entities unescaped).
struct MediaInfos {
    qvUtf8String mediaPath;
    int64_t durationFile = 0;       // frames, or samples without a video timebase
    int64_t durationFileTicks = 0;  // the longest stream duration
    qvUtf8String mediaType;         // "video", "audio" or empty
    int64_t sampleRate = 0;
    int64_t audioTimebaseTicks = 0;
    double timebaseFile = 0.0;  // frames per second
    int64_t timebaseFileTicks = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    bool isStillImage = false;
    bool isImageSequence = false;
    bool hasAudioStream = false;
    bool hasVideoStream = false;
    bool isProxy = false;
    bool isPreview = false;
    bool isFileShortcut = false;
    bool isOtherData = false;
    RefList<ProjectItemInfos> projectItemNodeIdList;
    RefList<ProjectItemInfos> projectItemNodeIdListAsProxy;
    qvUtf8String conformAudioPath;
    qvUtf8String audioPeakPath;
    bool usedVideo = false;
    bool usedAudio = false;
    RefList<TrackItemInfos> originalAudioTrackItems;
    RefList<TrackItemInfos> trackItemsDirectDep;
    bool hasAlphaChannel = false;
    bool isPremultAlpha = false;
    bool isAlphaTypeIgnored = false;
    TextList aepCompNames;
    std::vector<std::vector<uint16_t>> audioLayout;  // one channel layout per audio clip
};

// One clip, style, preset or file project item, keyed by its ObjectUID.
struct ProjectItemInfos {
    qvUtf8String ID;  // empty when the project's <ID> texts are not kept
    qvUtf8String objectId;
    qvUtf8String name;
    qvUtf8String binPath;
    std::weak_ptr<BinRelativeInfos> binRelativeInfos;
    RefList<MediaInfos> medias;
    qvUtf8String aepCompName;
    RefList<ProjectItemInfos> linkedProjectItems;
    qvUtf8String label;
    bool isFileShortcut = false;
    bool isReferenceClip = false;
    bool isMergedClip = false;
    bool isMulticamClip = false;
    bool isImageSequence = false;
    bool isStillImage = false;
    bool isOfflineClip = false;
    bool isParentStyle = false;
    bool isPreset = false;
    bool isHidden = false;
    std::vector<AudioChannelGroup> audioChannelGroups;
    std::weak_ptr<SequenceInfos> sequence;
    RefList<TrackItemInfos> graphicTrackItemRefs;
    bool hasKeyFrames = false;
    TextList compoundKeyframes;  // "<index path>:<first keyframe time>"
    bool hasMarkers = false;
    std::vector<EffectInfos> effects;
    bool isSubclip = false;
    int64_t subclipStartOffset = 0;
    int64_t subclipEndOffset = 0;
    uint8_t subclipHasHardBounds = 0;
    bool isInterpretedFootage = false;
    int64_t footageInterpretationFrameRateTicks = 0;
    std::weak_ptr<MediaInfos> proxyMedia;
    RefList<TrackItemInfos> trackItemNodeIdList;
    bool usedVideo = false;
    bool usedAudio = false;
};

// One entry of a bin; owned by the bin's children.
struct BinRelativeInfos {
    int32_t index = -1;
    std::weak_ptr<BinInfos> ownerBin;
    bool isBin = false;
    std::weak_ptr<BinInfos> childBin;
    std::weak_ptr<ProjectItemInfos> childProjectItem;
};

// One bin, root bin or smart bin, keyed by its ObjectUID.
struct BinInfos {
    qvUtf8String ID;
    qvUtf8String name;
    qvUtf8String objectId;
    bool isRootBin = false;
    bool isSmartBin = false;
    std::weak_ptr<BinRelativeInfos> parentBinRelativeInfos;   // none for the root bin
    std::vector<std::shared_ptr<BinRelativeInfos>> children;  // in index order
};

// Entries by index, in index order, in one array, used as a std::map<int, V> is: operator[]
// adds a default entry where the index is missing. A track's items arrive in index order and
// are walked by every pass over the timeline, which then reads them one after the other instead
// of following tree nodes scattered over the heap.
template <typename V>
class IndexedEntries {
public:
    using value_type = std::pair<int, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    V& operator[](int index) {
        if (m_entries.empty() || m_entries.back().first < index) return m_entries.emplace_back(index, V()).second;
        auto at = std::lower_bound(m_entries.begin(), m_entries.end(), index,
                                   [](const value_type& entry, int wanted) { return entry.first < wanted; });
        if (at != m_entries.end() && at->first == index) return at->second;
        return m_entries.emplace(at, index, V())->second;
    }
    // Throws std::out_of_range where the index is missing.
    const V& at(int index) const {
        auto found = std::lower_bound(m_entries.begin(), m_entries.end(), index,
                                      [](const value_type& entry, int wanted) { return entry.first < wanted; });
        if (found == m_entries.end() || found->first != index) throw std::out_of_range("IndexedEntries::at");
        return found->second;
    }

    // Room for `count` entries, so that a track filled entry by entry takes one block.
    void reserve(size_t count) { m_entries.reserve(count); }

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

private:
    std::vector<value_type> m_entries;
};

// One track, held by value in a sequence's track map.
struct TrackInfos {
    int32_t kind = 0;  // 1 video, 2 audio, 3 caption or data
    qvUtf8String audioTrackType;
    IndexedEntries<std::weak_ptr<TrackItemInfos>> trackItems;
    IndexedEntries<std::weak_ptr<TransitionInfos>> transitions;
    std::weak_ptr<ProjectItemInfos> projectItem;  // caption tracks: the style item
    std::weak_ptr<SequenceInfos> sequence;
    bool isMuted = false;
    bool isSolo = false;
};

// One sequence, keyed by its ObjectUID.
struct SequenceInfos {
    qvUtf8String sequenceName;
    qvUtf8String ID;
    int64_t sequenceFrameRateTicks = 0;
    int64_t originalDuration = 0;
    uint8_t fieldType = 3;                          // 0 progressive, 1 upper first, 2 lower first, 3 unknown
    std::array<int32_t, 2> pixelAspectRatio{0, 1};  // numerator, denominator
    int32_t width = 0;
    int32_t height = 0;
    qvUtf8String colorSpace;
    int64_t sequenceSampleRateTicks = 0;
    bool isMergedClip = false;
    bool isMulticamClip = false;
    bool isAEgraphicRef = false;
    bool isRemixSequence = false;
    bool isExtendedClip = false;
    std::map<int, TrackInfos> videoTracks;
    std::map<int, TrackInfos> audioTracks;
    std::map<int, TrackInfos> dataTracks;
    std::map<int, qvUtf8String> previewPaths;
    bool isUsed = false;
    std::weak_ptr<ProjectItemInfos> projectItem;
    RefList<SequenceInfos> parentSequences;
    RefList<SequenceInfos> childrenSequence;
};

// One clip track item, keyed by its ObjectID. The members that the walks over the timeline read
// (the links, the used state, the graphic references, the sequence tree) come first, beside the
// record's reference counts, so that each walk touches few cache lines of a record; the result
// writer reads the rest.
struct TrackItemInfos {
    int64_t start = 0;
    int64_t end = 0;
    std::weak_ptr<ProjectItemInfos> projectItem_ref;
    std::vector<EffectInfos> effects;
    std::weak_ptr<TransitionInfos> headTransition;  // this item is its outputTrackItem
    std::weak_ptr<TransitionInfos> tailTransition;  // this item is its inputTrackItem
    UsedParts usedInTimelineParts;
    std::weak_ptr<SequenceInfos> remixSequence;
    std::weak_ptr<MediaInfos> mediaOtherDep;
    bool isAudioClip = false;
    bool isMuted = false;
    bool isUsed = false;
    bool isMergedClipComponent = false;
    bool isInGraphicSequence = false;
    bool isRemixClip = false;
    bool isTimeRemap = true;      // true until the item's clip is read
    bool isSpeedReversed = true;  // true until the item's clip is read
    qvUtf8String objectId;
    qvUtf8String speed;
    std::string_view ID;    // held by ProjectInfos::texts
    std::string_view name;  // held by ProjectInfos::texts
    int64_t originalDuration = 0;
    int64_t inPoint = 0;
    int64_t outPoint = 0;
    bool isAdjustmentLayer = false;
    EffectValue<point> position{false, point{0.5, 0.5}};
    EffectValue<double> scaleHeight{false, 100.0};
    EffectValue<double> scaleWidth{false, 100.0};
    EffectValue<bool> uniformScale{false, true};
    EffectValue<double> rotation{false, 0.0};
    EffectValue<point> anchorPoint{false, point{0.5, 0.5}};
    EffectValue<double> opacity{false, 100.0};
    EffectValue<int> blendMode{false, 0};
    qvUtf8String audioGain;
    std::vector<EffectValue<double>> volume;  // one per internal volume component
    std::weak_ptr<MediaInfos> originalAudioMedia;
    RefList<TrackItemInfos> filteredLinkedTrackItems;
    bool isMulticam = false;
    int64_t multicamSelectedTrackIndex = -1;
    bool hasKeyFrames = false;
    TextList compoundKeyframes;
    std::string_view labelName;  // held by ProjectInfos::texts
    int32_t frameHoldType = -1;
    int64_t frameHoldStart = -1;
    bool isMaskAiUsed = false;
};

// One transition track item, keyed by its ObjectID.
struct TransitionInfos {
    bool isAudio = false;
    int64_t start = 0;
    int64_t end = 0;
    qvUtf8String typeTransition;
    std::weak_ptr<TrackItemInfos> inputTrackItem;
    std::weak_ptr<TrackItemInfos> outputTrackItem;
};

// A new bin entry: index -1, no references, not a bin. The caller fills it and appends it to
// its bin's children.
std::shared_ptr<BinRelativeInfos> makeBinRelativeInfos();

// The maps' entries lie in the record arena beside the records.
template <typename T>
using InfosMap = std::map<qvUtf8String, std::shared_ptr<T>, ByteOrderLess,
                          RecordAllocator<std::pair<const qvUtf8String, std::shared_ptr<T>>>>;

// The hash of the text keys of the analysis's hashed maps: the standard string hash, under which
// the standard library keeps each entry's hash beside it (it does so only for the hashes it knows
// to be slow: the standard string hash is one, std::hash<qvUtf8String> is not, though it hashes
// the same bytes the same way), so that a search or a growth of the map compares keys only where
// the hashes agree and never hashes an entry's key again.
using TextKeyHash = std::hash<std::string>;

// Records only ever searched by key, never walked in order (no result lists them in map order):
// hashed, which on a large project costs one or two cache misses a search instead of a walk down
// a tree of tens of thousands of keys. Entries stay where they are as the map grows.
template <typename T>
using InfosHashMap = std::unordered_map<qvUtf8String, std::shared_ptr<T>, TextKeyHash, std::equal_to<qvUtf8String>,
                                        EntryAllocator<std::pair<const qvUtf8String, std::shared_ptr<T>>>>;

// ---- The holder -----------------------------------------------------------------------------

// Everything one analysis run knows: the command's options, then the records.
class ProjectInfos {
public:
    // Options, as read from the options file.
    qvUtf8String projectPath;
    qvUtf8String projectInfosResultPath;
    qvUtf8String binInfosResultPath;
    qvUtf8String sequenceTreeInfosResultPath;
    // False for a path above that is not a valid text (JsonDocument::isValidText; shown by
    // showText): it names no file, and the run refuses it as a project it cannot open or a result
    // it cannot write.
    bool projectPathUsable = true;
    bool projectInfosResultPathUsable = true;
    bool binInfosResultPathUsable = true;
    bool sequenceTreeInfosResultPathUsable = true;
    bool onlyUsedElements = false;  // kept; nothing reads it
    bool fromSeqList = false;
    std::vector<qvUtf8String> seqList;
    bool nestedSeqEntirelyUsed = false;
    bool multicamEntirelyUsed = false;
    bool multicamOnlyUsedAngle = true;
    bool getNestedSequencesInfos = true;
    bool discardMutedTracks = true;
    bool discardDisabledTimelineClips = true;
    bool qvWarpAllInfos = false;
    bool exportAudioChannelGroups = false;
    qvUtf8String commandID;
    bool fillPrProIDs = true;
    bool automaticTestMode = false;

    // Texts the records refer to; declared before the records, so that it outlives them.
    TextStore texts;

    // Records.
    InfosMap<BinInfos> idToBinInfos;
    InfosMap<SequenceInfos> idToSequenceInfos;
    InfosMap<ProjectItemInfos> idToProjectItemInfos;
    InfosMap<MediaInfos> filePathToMediaInfos;
    InfosHashMap<TrackItemInfos> objectIDToTrackItemInfos;
    InfosHashMap<TransitionInfos> idToTransitionInfos;

    // Set by the used-state walk once it has merged a used part that merging again would not
    // leave as it is (a part whose start lies past its end, or a merge cut short by its guard).
    // From then on the walk repeats visits it has already made, as each repeat may add to a part,
    // unless the last such visit changed nothing and nothing has changed since.
    bool usedPartsIrregular = false;
    // Counts what the used-state walk changed that a later visit depends on: a track item's used
    // parts, a project item's used kinds.
    std::uint64_t usedStateChanges = 0;

    // The record under key, created with its defaults when missing. The record's own key
    // field (ID, objectId, mediaPath) is left for the caller to set.
    std::shared_ptr<SequenceInfos> getOrCreateSequenceInfos(const qvUtf8String& key);
    std::shared_ptr<ProjectItemInfos> getOrCreateProjectItemInfos(const qvUtf8String& key);
    std::shared_ptr<MediaInfos> getOrCreateMediaInfos(const qvUtf8String& key);
    std::shared_ptr<BinInfos> getOrCreateBinInfos(const qvUtf8String& key);
    std::shared_ptr<TransitionInfos> getOrCreateTransitionInfos(const qvUtf8String& key);

    // Completes the records once the analysis pass is done: phases 1 to 5 below, in order.
    // Throws std::runtime_error on the recursion guards and on an unknown chosen sequence.
    void postProcessFunction();

    // Phase 1: graphic track items and the items their sequences use.
    void postProcessGraphicTrackItems();
    // Phase 2: frame rates, sample rates and durations of media; image sequences of items.
    void postProcessMediaTimebases();
    // Phase 3: the used state, from every sequence or from seqList.
    void postProcessUsedState();
    // Phase 4: the bin path of every project item that has a bin entry.
    void postProcessBinPaths();
    // Phase 5: parents and children of the sequence tree.
    void postProcessSequenceTree();
};

// The bin path of bin ("A\B" for B inside A inside the root; empty for the root), names made
// valid as file names. Walks up the parents without recursion; more than 10000 levels (a loop
// of bins) is logged and thrown as std::runtime_error.
qvUtf8String getFullFilteredBinPathRecursively(ProjectInfos& infos, int depth, const std::shared_ptr<BinInfos>& bin);
