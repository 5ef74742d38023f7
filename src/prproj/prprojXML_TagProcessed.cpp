#include "prproj/prprojXML_TagProcessed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/qvLogging.h"
#include "core/ByteScan.h"
#include "prproj/prprojXML_Tools.h"
#include "platform/inputFile.h"

namespace {

constexpr const char* kInputNotOpen = "Impossible to open Input XML Stream";
constexpr const char* kOutputWriteFailed = "Impossible to write Output XML Stream";
constexpr size_t kBlockSize = size_t(1) << 17;
// The smallest block read at once: a project of a few lines is read in one block of about its size.
constexpr size_t kSmallestBlock = size_t(1) << 12;
// The input buffer of processPrProjXMLFile, at most.
constexpr size_t kInputBufferSize = size_t(1) << 16;
// An input expected smaller than this is split into lines on the calling thread (see LineScanner).
constexpr long long kLeastBytesScannedAhead = 4ll << 20;

bool contains(std::string_view text, std::string_view pattern) {
    return findInLine(text, pattern) != std::string_view::npos;
}

// contains(line, "/>"), asked of every line that holds a begin pattern: such a line is most often
// a long opening tag with no "/" at all, which the C library's search crosses in fewer steps.
bool holdsEmptyTagEnd(std::string_view line) {
    if (line.size() < 2) return false;
    const char* at = line.data();
    const char* const last = line.data() + line.size() - 1;  // where a "/" can no longer be followed
    while ((at = static_cast<const char*>(std::memchr(at, '/', static_cast<size_t>(last - at)))) != nullptr) {
        if (at[1] == '>') return true;
        ++at;
    }
    return false;
}

// Tells which processors' begin patterns a line contains without searching every pattern in it.
// Patterns of the usual form "<Name " (a "<", a name, a blank), or such a start followed by more
// text ("<Markers ObjectID="), are found from each "<" of the line whose next byte starts such a
// pattern: the text up to the next blank is compared with the starts of its length, then the
// rest of the pattern with what follows. Any other pattern is searched for.
class BeginPatternIndex {
public:
    explicit BeginPatternIndex(const std::vector<TagProcessed>& processors) {
        patterns_.reserve(processors.size());
        startsUpTo_.reserve(processors.size());
        TagLine::MarkerSet starts;
        for (const TagProcessed& processor : processors) {
            patterns_.emplace_back(processor.beginPattern);
            starts.add(patterns_.back());
            startsUpTo_.push_back(starts);
        }
        for (int i = 0; i < static_cast<int>(patterns_.size()); ++i) {
            const std::string_view pattern = patterns_[i];
            const size_t blank = pattern.find(' ');
            // "< " followed by more text is left to the search.
            const bool tagShaped = pattern.size() >= 2 && pattern.front() == '<' && blank != std::string_view::npos &&
                                   (blank > 1 || blank + 1 == pattern.size());
            if (!tagShaped) {
                searched_.push_back(i);
                continue;
            }
            const size_t length = blank + 1;
            if (length >= byLength_.size()) byLength_.resize(length + 1);
            std::vector<Tag>& sameLength = byLength_[length];
            auto tag = std::find_if(sameLength.begin(), sameLength.end(),
                                    [&](const Tag& known) { return known.pattern == pattern; });
            if (tag == sameLength.end()) tag = sameLength.insert(sameLength.end(), Tag{pattern, {}});
            tag->indices.push_back(i);
            if (length > 2) nameStart_[static_cast<unsigned char>(pattern[1])] = true;
            if (length == 2) nameStart_[' '] = true;
            // "< " may be followed by any byte; "<X " has the blank second.
            if (length == 2) {
                for (int next = 0; next < 256; ++next)
                    notePair(' ', static_cast<char>(next));
            } else {
                notePair(pattern[1], pattern[2]);
            }
        }
        hasTags_ = !byLength_.empty();
    }

    // The indices, in increasing order, of the processors whose begin pattern occurs in line.
    void match(const TagLine& tagLine, std::vector<int>& matched) const {
        matched.clear();
        // Most lines are ruled out by the bytes after their "<", all patterns at once.
        if (tagLine.mayHoldAny(startsUpTo(INT_MAX))) matchHeld(tagLine, matched);
    }

    // The pairs of the patterns up to the last-th, for a caller that looks no further: a line
    // that may hold none of them needs no match().
    const TagLine::MarkerSet& startsUpTo(int last) const {
        if (startsUpTo_.empty()) return none_;
        return startsUpTo_[std::min(static_cast<size_t>(last), startsUpTo_.size() - 1)];
    }

    // match() on a line that may hold a pattern (mayHoldAny(startsUpTo(...))); false when it holds none.
    bool matchMayHeld(const TagLine& tagLine, std::vector<int>& matched) const {
        matched.clear();
        matchHeld(tagLine, matched);
        return !matched.empty();
    }

private:
    struct Tag {
        std::string_view pattern;  // a view into patterns_
        std::vector<int> indices;
    };

    // Kept out of line, as most lines are ruled out before.
    [[gnu::noinline]] void matchHeld(const TagLine& tagLine, std::vector<int>& matched) const {
        const std::string_view line = tagLine.text();
        if (hasTags_) {
            const char* const data = line.data();
            const size_t size = line.size();
            // Most "<" of a line are ruled out by the two bytes after them; the test stays inline.
            tagLine.forEachOpen([&](size_t open) __attribute__((always_inline)) {
                const char* const at = data + open;
                if (open + 1 == size || !nameStart_[static_cast<unsigned char>(at[1])]) return true;
                if (open + 2 < size && !hasPair(at[1], at[2])) return true;
                return matchAt(data, size, open, matched);
            });
        }
        for (int i : searched_) {
            if (contains(line, patterns_[i])) matched.push_back(i);
        }
        if (matched.size() > 1) {
            std::sort(matched.begin(), matched.end());
            matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
        }
    }

    // The patterns that start at the "<" at `open` of the line, appended to matched; false when no
    // later "<" of the line can start one.
    bool matchAt(const char* data, size_t size, size_t open, std::vector<int>& matched) const {
        const char* const at = data + open;
        // The longest name a pattern holds.
        const size_t longest = byLength_.size() - 3;
        // The blank that ends a pattern's name lies at most this far past the "<".
        const size_t window = std::min(size - open - 1, longest + 1);
        // Names are short: the blank is searched for here rather than through a library call.
        const size_t blank = byteScan::firstOf<' '>(at + 1, 0, window);
        // Without a blank there, no later "<" has one after it either when the window reached
        // the end of the line.
        if (blank == window) return window != size - open - 1;
        const size_t length = blank + 2;
        for (const Tag& tag : byLength_[length]) {
            // Length 2 is "< ", met already.
            if (length > 2 && (tag.pattern[1] != at[1] || std::memcmp(tag.pattern.data() + 2, at + 2, length - 3) != 0))
                continue;
            // Patterns that go on past the blank: the rest must follow it.
            const size_t rest = tag.pattern.size() - length;
            if (rest > 0 &&
                (size - open - length < rest || std::memcmp(tag.pattern.data() + length, at + length, rest) != 0))
                continue;
            // Most patterns belong to one processor.
            if (tag.indices.size() == 1)
                matched.push_back(tag.indices.front());
            else
                matched.insert(matched.end(), tag.indices.begin(), tag.indices.end());
        }
        return true;
    }

    static unsigned pairIndex(char first, char second) {
        return (static_cast<unsigned>(static_cast<unsigned char>(first)) << 8) | static_cast<unsigned char>(second);
    }
    void notePair(char first, char second) {
        const unsigned index = pairIndex(first, second);
        pairs_[index >> 6] |= uint64_t(1) << (index & 63);
    }
    bool hasPair(char first, char second) const {
        const unsigned index = pairIndex(first, second);
        return ((pairs_[index >> 6] >> (index & 63)) & 1) != 0;
    }

    std::vector<std::string> patterns_;
    std::vector<TagLine::MarkerSet> startsUpTo_;  // [i]: the patterns from the first to the i-th
    TagLine::MarkerSet none_;
    std::vector<std::vector<Tag>> byLength_;  // by the size of the pattern's start, "<" and blank included
    std::array<bool, 256> nameStart_{};       // the bytes that follow "<" in a pattern
    std::array<uint64_t, 1024> pairs_{};      // the two bytes that follow "<" in a pattern, one bit a pair
    bool hasTags_ = false;
    std::vector<int> searched_;
};

// The processors that are inside an element, a bit each in vector order.
class InsideSet {
public:
    explicit InsideSet(const std::vector<TagProcessed>& processors) : words_((processors.size() + 63) / 64) {
        for (int i = 0; i < static_cast<int>(processors.size()); ++i) {
            if (processors[i].inside) set(i, true);
        }
    }
    // Asked for every line: kept at hand.
    int first() const { return first_; }
    void set(int index, bool inside) {
        const size_t at = static_cast<size_t>(index);
        uint64_t& word = words_[at / 64];
        const uint64_t bit = uint64_t(1) << (at % 64);
        if (inside) {
            word |= bit;
            first_ = std::min(first_, index);
            return;
        }
        word &= ~bit;
        if (index == first_) noteFirstFrom(at / 64);
    }

private:
    // The first processor inside, none lying before the word `from`.
    void noteFirstFrom(size_t from) {
        first_ = INT_MAX;
        for (size_t w = from; w < words_.size(); ++w) {
            if (words_[w] != 0) {
                first_ = static_cast<int>(w * 64) + std::countr_zero(words_[w]);
                return;
            }
        }
    }

    std::vector<uint64_t> words_;
    int first_ = INT_MAX;
};

// One line of the input as the scanning thread hands it over: its "<" noted and the processors
// whose begin pattern it holds found.
struct ScannedLine {
    explicit ScannedLine(std::string_view raw) : text(raw) {}

    TagLine text;
    uint32_t firstMatch = 0;  // where the matched processors start in the batch's matches, in increasing order
    bool opens = false;       // a begin pattern and no "/>"
};

// The lines of one read block, and the bytes they lie in.
struct LineBatch {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;  // bytes data holds, past which a scan window may still look 63 bytes
    size_t size = 0;      // bytes read into it, the previous block's unfinished line first
    std::vector<ScannedLine> lines;
    // The read position after each line, its line feed included; -1 after a last line without
    // one. Kept apart from the lines: the scanning thread works them out, and a caller that keeps
    // every position takes them as they stand.
    std::vector<long long> positions;
    std::vector<int> matches;
    bool last = false;           // the input ends with this batch
    std::exception_ptr failure;  // what reading the input threw, after the batch's lines
};

// Splits the input into lines on a thread of its own, block by block, and tests each line for the
// processors' begin patterns, while the calling thread hands the lines of the blocks before to
// the processors: on a large project these tests cost about a third of the reading, the
// processors the rest. The lines are scanned whether or not they will be offered, which depends on
// the processors. Without a thread (scanAhead false, or none to be had) the calling thread reads
// each block when it needs it, into one batch used over and over, and splits it as the pass goes,
// testing only the lines offered: for an input of a few blocks the thread's start, the hand-offs
// and the first writes to five more batches cost more than the overlap gains.
class LineScanner {
public:
    // The blocks are as large as a small input (sizeEstimate, in bytes, when known) needs.
    LineScanner(std::streambuf& input, const std::vector<TagProcessed>& processors, bool scanAhead,
                long long sizeEstimate)
        : input_(input), beginPatterns_(processors), blockSize_(blockSizeFor(sizeEstimate)) {
        // Made here, from the calling thread's heap, which gets their memory back for what it
        // builds after the reading: taken by the scanning thread they would stay in a heap of
        // that thread's own and add to the peak memory.
        for (size_t i = 0; i < (scanAhead ? kBatches : 1); ++i) {
            auto batch = std::make_unique<LineBatch>();
            reserve(*batch, blockSize_);
            if (scanAhead) {
                batch->lines.reserve(kBlockSize / kUsualLineBytes);
                batch->positions.reserve(kBlockSize / kUsualLineBytes);
                batch->matches.reserve(kBlockSize / kUsualLineBytes);
            }
            free_.push_back(std::move(batch));
        }
        if (!scanAhead) return;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Scanned on demand instead.
        }
    }

    ~LineScanner() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        room_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    LineScanner(const LineScanner&) = delete;
    LineScanner& operator=(const LineScanner&) = delete;

    // Whether the lines are split on the scanning thread (next()) or on the calling thread as the
    // pass goes (readEach()).
    bool scansAhead() const { return thread_.joinable(); }

    // The begin patterns, for the lines that readEach() hands over.
    const BeginPatternIndex& beginPatterns() const { return beginPatterns_; }

    // The next batch, once scanned; hands the previous one back for reuse.
    LineBatch& next() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (current_) free_.push_back(std::move(current_));
        if (ready_.empty()) {
            readerWaits_ = true;
            scanned_.wait(lock, [this] { return !ready_.empty(); });
            readerWaits_ = false;
        }
        current_ = std::move(ready_.front());
        ready_.pop_front();
        const bool wake = scannerWaits_ && ready_.size() <= kFewReady;
        lock.unlock();
        if (wake) room_.notify_one();
        return *current_;
    }

    // Without the scanning thread: reads the next block and calls visit(text, position, hasLineFeed)
    // for each of its lines, in order, until visit returns false (see forEachLine). The lines get no
    // record: the caller tests those offered to the processors for begin patterns as it goes.
    // Returns the block, its end and failure told.
    template <class Visit>
    const LineBatch& readEach(Visit&& visit) {
        if (!current_) current_ = takeFree();
        LineBatch& block = *current_;
        readBlock(block);
        const char* const data = block.data.get();
        // Where the block starts in the input: its first line follows the last one visited.
        const long long start = position_;
        forEachLine(
            block, [&](size_t begin, size_t end, bool hasLineFeed) __attribute__((always_inline)) {
                position_ = start + static_cast<long long>(end) + (hasLineFeed ? 1 : 0);
                return visit(std::string_view(data + begin, end - begin), position_, hasLineFeed);
            });
        return block;
    }

private:
    static constexpr size_t kWindow = 64;
    // Blocks scanned ahead of the processors. The scanning thread fills the queue, then sleeps until
    // it is down to a few: each wake-up of a thread may wait for a processor on a busy machine, and
    // the queue keeps the processors going meanwhile. With the one being scanned and the one being
    // read, the batches in use.
    static constexpr size_t kMostReady = 4;
    static constexpr size_t kFewReady = 1;
    static constexpr size_t kBatches = kMostReady + 2;
    // Project lines are a few tens of bytes: room for a block of such lines is made at once.
    static constexpr size_t kUsualLineBytes = 32;

    void run() {
        for (;;) {
            std::unique_ptr<LineBatch> batch;
            try {
                batch = scanNext();
            } catch (...) {
                // Out of memory, most likely: the processors get the failure where the lines stop.
                batch = std::make_unique<LineBatch>();
                batch->failure = std::current_exception();
                batch->last = true;
            }
            const bool last = batch->last;
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.push_back(std::move(batch));
            const bool wake = readerWaits_;
            const bool full = ready_.size() >= kMostReady;
            lock.unlock();
            if (wake) scanned_.notify_one();
            if (last) return;
            lock.lock();
            if (full) {
                scannerWaits_ = true;
                room_.wait(lock, [this] { return ready_.size() <= kFewReady || stopping_; });
                scannerWaits_ = false;
            }
            if (stopping_) return;
        }
    }

    std::unique_ptr<LineBatch> takeFree() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return std::make_unique<LineBatch>();
        std::unique_ptr<LineBatch> batch = std::move(free_.back());
        free_.pop_back();
        return batch;
    }

    // Reads the next block after the unfinished line of the previous one and scans its lines.
    std::unique_ptr<LineBatch> scanNext() {
        std::unique_ptr<LineBatch> batch = takeFree();
        batch->lines.clear();
        batch->positions.clear();
        batch->matches.clear();
        readBlock(*batch);
        split(*batch);
        return batch;
    }

    // Reads the next block into the batch after the unfinished line of the previous one.
    void readBlock(LineBatch& batch) {
        batch.size = 0;
        reserve(batch, std::max(blockSize_, pending_.size() * 2));
        std::memcpy(batch.data.get(), pending_.data(), pending_.size());
        batch.size = pending_.size();
        pending_.clear();
        try {
            // A line longer than the block: read on until a line feed or the end arrives.
            for (;;) {
                if (batch.size == batch.capacity) reserve(batch, batch.capacity * 2);
                const std::streamsize got = input_.sgetn(batch.data.get() + batch.size,
                                                         static_cast<std::streamsize>(batch.capacity - batch.size));
                if (got <= 0) {
                    batch.last = true;
                    break;
                }
                const size_t before = batch.size;
                batch.size += static_cast<size_t>(got);
                if (std::memchr(batch.data.get() + before, '\n', static_cast<size_t>(got)) != nullptr) break;
            }
        } catch (...) {
            batch.failure = std::current_exception();
            batch.last = true;
        }
    }

    static size_t blockSizeFor(long long sizeEstimate) {
        if (sizeEstimate < 0 || sizeEstimate >= static_cast<long long>(kBlockSize)) return kBlockSize;
        return std::max(kSmallestBlock, static_cast<size_t>(sizeEstimate) + 1);
    }

    // Room for `bytes` in the batch, keeping what it holds.
    static void reserve(LineBatch& batch, size_t bytes) {
        if (batch.capacity >= bytes) return;
        auto larger = std::make_unique_for_overwrite<char[]>(bytes + kWindow);
        if (batch.size > 0) std::memcpy(larger.get(), batch.data.get(), batch.size);
        batch.data = std::move(larger);
        batch.capacity = bytes;
    }

    // Calls visit(begin, end, hasLineFeed) for the lines of the batch, in order, until it returns
    // false; the bytes after its last line feed wait for the next block, or are the last line when
    // the input ends here (and did not fail).
    template <class Visit>
    [[gnu::always_inline]] void forEachLine(const LineBatch& batch, Visit&& visit) {
        const char* const data = batch.data.get();
        size_t begin = 0;
        for (size_t window = 0; window < batch.size; window += kWindow) {
            uint64_t lineFeeds = byteScan::mask64(data + window, '\n');
            if (batch.size - window < kWindow) lineFeeds &= (uint64_t(1) << (batch.size - window)) - 1;
            for (; lineFeeds != 0; lineFeeds &= lineFeeds - 1) {
                const size_t at = window + static_cast<size_t>(std::countr_zero(lineFeeds));
                if (!visit(begin, at, true)) return;
                begin = at + 1;
            }
        }
        if (!batch.last) {
            pending_.assign(data + begin, batch.size - begin);
        } else if (begin < batch.size && !batch.failure) {
            visit(begin, batch.size, false);
        }
    }

    // The lines of the batch, each tested for the begin patterns.
    void split(LineBatch& batch) {
        forEachLine(
            batch, [&](size_t begin, size_t end, bool hasLineFeed) __attribute__((always_inline)) {
                add(batch, begin, end, hasLineFeed);
                return true;
            });
    }

    [[gnu::always_inline]] void add(LineBatch& batch, size_t begin, size_t end, bool hasLineFeed) {
        const std::string_view raw(batch.data.get() + begin, end - begin);
        position_ += static_cast<long long>(end - begin) + (hasLineFeed ? 1 : 0);
        // Made in place: a line's record is larger than most lines.
        ScannedLine& line = batch.lines.emplace_back(raw);
        batch.positions.push_back(hasLineFeed ? position_ : -1);
        beginPatterns_.match(line.text, matched_);
        if (matched_.empty()) return;
        line.firstMatch = static_cast<uint32_t>(batch.matches.size());
        batch.matches.insert(batch.matches.end(), matched_.begin(), matched_.end());
        line.opens = !holdsEmptyTagEnd(raw);
    }

    std::streambuf& input_;
    const BeginPatternIndex beginPatterns_;
    const size_t blockSize_;  // the bytes of a block read at once
    // The scanning side's own state.
    std::string pending_;  // the unfinished line at the end of the last block
    std::vector<int> matched_;
    long long position_ = 0;

    std::mutex mutex_;
    std::condition_variable scanned_;  // a batch is ready, for the reading thread
    std::condition_variable room_;     // the queue is down to a few, for the scanning thread
    std::deque<std::unique_ptr<LineBatch>> ready_;
    std::vector<std::unique_ptr<LineBatch>> free_;
    std::unique_ptr<LineBatch> current_;  // the calling thread's
    bool readerWaits_ = false;
    bool scannerWaits_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is made
};

// update() on the line with the given number: a number out of range in it gets that number.
// Inline: it is the reading loop's call of every taken line.
template <class Line, class... End>
[[gnu::always_inline]] inline bool updateOnLine(TagProcessed& processor, Line& line, bool& removeLine, bool opens,
                                                size_t lineNumber, const End&... end) {
    try {
        return processor.update(line, removeLine, opens, end...);
    } catch (const NumberOutOfRange& error) {
        throw NumberOutOfRange(error.element(), lineNumber);
    }
}

bool writeLine(std::streambuf* out, std::string_view line) {
    const auto size = static_cast<std::streamsize>(line.size());
    return out->sputn(line.data(), size) == size && out->sputc('\n') != std::char_traits<char>::eof();
}

}  // namespace

TagProcessed::TagProcessed(std::shared_ptr<ProjectInfosXML> infos, int kind, std::string_view beginPattern,
                           std::string_view endPattern, std::string_view idPrefix, std::string_view idSuffix,
                           TagCallback callback)
    : kind(kind),
      beginPattern(std::string(beginPattern)),
      endPattern(std::string(endPattern)),
      idPrefix(std::string(idPrefix)),
      idSuffix(std::string(idSuffix)),
      callback(std::move(callback)),
      infos(std::move(infos)) {}

TagProcessed::TagProcessed(std::shared_ptr<ProjectInfosXML> infos, int kind, std::string_view beginPattern,
                           std::string_view endPattern, std::string_view idPrefix, std::string_view idSuffix,
                           TagLineReader reader, const TagLine::MarkerSet* innerLineMarkers)
    : TagProcessed(
          std::move(infos), kind, beginPattern, endPattern, idPrefix, idSuffix,
          TagCallback([reader](const std::shared_ptr<ProjectInfosXML>& model, int elementKind, qvUtf8String& line,
                               const qvUtf8String& objectID, bool isBegin, int& counter, bool& remove) {
              reader(model, elementKind, TagLine(line), objectID, isBegin, counter, remove);
          })) {
    lineReader = reader;
    if (innerLineMarkers != nullptr) {
        readMarkers = *innerLineMarkers;
        readMarkersOrEnd = *innerLineMarkers;
        readMarkersOrEnd.add(endPattern);
    }
}

bool TagProcessed::update(qvUtf8String& line, bool& removeLine) {
    const std::string_view text = line;
    return update(line, removeLine, contains(text, beginPattern) && !holdsEmptyTagEnd(text));
}

// The line that opens the element: its ObjectID, then the first call (isBegin), unless it has none.
template <class Call>
void TagProcessed::begin(std::string_view text, const Call& call) {
    // Copied into the identifier's own buffer, which most opening lines reuse: over the bytes of
    // the last identifier when it has as many, as the identifiers that follow each other mostly do.
    const std::string_view objectID = getViewBetween(text, idPrefix, idSuffix);
    if (!objectID.empty() && objectID.size() == currentObjectID.size())
        std::memcpy(currentObjectID.data(), objectID.data(), objectID.size());
    else
        currentObjectID.assign(objectID.data(), objectID.size());
    if (currentObjectID.empty()) return;
    QV_LOG(qvLogLevels::TRACE, qvUtf8String("Tag begin  : " + std::string(beginPattern) + " - " + std::string(text)));
    inside = true;
    lineCounter = 0;
    call(true);
}

// The line that closes the element: the last call, then the processor is outside again.
template <class Call>
void TagProcessed::end(const Call& call) {
    call(false);
    QV_LOG(qvLogLevels::TRACE, qvUtf8String("Tag end : " + std::string(endPattern)));
    inside = false;
    lineCounter = 0;
}

bool TagProcessed::update(qvUtf8String& line, bool& removeLine, bool opensElement) {
    if (lineReader != nullptr) return update(TagLine(line), removeLine, opensElement);
    const std::string_view text = line;
    const auto call = [&](bool isBegin) {
        callback(infos, kind, line, currentObjectID, isBegin, lineCounter, removeLine);
    };
    // The opening test comes first: a processor that meets its own begin pattern while inside
    // starts over on that line.
    if (opensElement) {
        begin(text, call);
        return true;
    }
    if (!inside) return false;
    if (contains(text, endPattern))
        end(call);
    else
        call(false);
    return true;
}

bool TagProcessed::openOrClose(const TagLine& line, bool& removeLine, bool opensElement) {
    const auto call = [&](bool isBegin) {
        if (isBegin || line.mayHoldAny(readMarkers))
            lineReader(infos, kind, line, currentObjectID, isBegin, lineCounter, removeLine);
    };
    if (opensElement)
        begin(line.text(), call);
    else
        end(call);
    return true;
}

namespace {

// Hands each line's position to the caller as soon as the line is done, skipping those before
// the position the caller asks for next.
class EachPosition {
public:
    explicit EachPosition(const std::function<long long(long long)>& position) : position_(position) {}

    void line(const LineBatch& batch, size_t index) { lineAt(batch.positions[index]); }
    // -1: a last line without a line feed, for which a stream would report no position either.
    void lineAt(long long position) {
        if (position < 0) {
            position_(-1);
        } else if (position >= wanted_) {
            wanted_ = position_(position);
        }
    }
    void endBatch(const LineBatch&, size_t) {}
    void endBlock() {}

private:
    const std::function<long long(long long)>& position_;
    long long wanted_ = 0;  // the next position to report
};

// Hands the positions of a batch's lines over as the scanning thread wrote them, or gathers
// those of a block's lines as they are done (lineAt), once the batch or block is done, or before
// the pass returns or throws in the middle of it.
class RunOfPositions {
public:
    explicit RunOfPositions(const LinePositions& positions) : positions_(positions) {}

    void line(const LineBatch&, size_t) {}
    void lineAt(long long position) { kept_.push_back(position); }
    // The first `done` lines of the batch are done.
    void endBatch(const LineBatch& batch, size_t done) {
        if (done != 0) positions_(std::span<const long long>(batch.positions.data(), done));
    }
    void endBlock() {
        if (kept_.empty()) return;
        positions_(std::span<const long long>(kept_.data(), kept_.size()));
        kept_.clear();
    }

private:
    const LinePositions& positions_;
    std::vector<long long> kept_;  // the positions of the block's lines done
};

// Hands the offered lines to the processors: the processor that takes an offered line is the
// first one, in vector order, that either opens on it (its begin pattern and no "/>") or is
// inside an element: the same processor that trying each one with update() in turn would find,
// without trying the others.
class LineOffers {
public:
    explicit LineOffers(std::vector<TagProcessed>& processors) : processors_(processors), insideSet_(processors) {
        // Each processor's end pattern, tested on every line inside its elements. The processors
        // stay where they are during the pass.
        endMarkers_.reserve(processors.size());
        for (const TagProcessed& processor : processors)
            endMarkers_.emplace_back(std::string_view(processor.endPattern));
    }

    // The first processor inside an element (INT_MAX: none): a begin pattern of a later one
    // cannot change which processor takes a line.
    int firstInside() const { return insideSet_.first(); }

    // Whether the line is offered to the processors.
    bool offered(std::string_view raw) const {
        return prevLineTaken_ || raw.size() < 2 || (raw[0] == '\t' && raw[1] != '\t');
    }

    // Offers the line to the processors; `matched` the processors whose begin pattern it holds,
    // in increasing order (read only when opens, which says it holds one and no "/>"). Returns
    // the text to write out.
    [[gnu::always_inline]] std::string_view offer(const TagLine& text, bool opens, const int* matched,
                                                  size_t lineNumber, bool& removeLine) {
        prevLineTaken_ = false;
        const std::string_view raw = text.text();
        const int taker = std::min(opens ? matched[0] : INT_MAX, insideSet_.first());
        if (taker == INT_MAX) return raw;
        TagProcessed& processor = processors_[static_cast<size_t>(taker)];
        // matched is sorted: the taker opens on the line only when it comes first there.
        const bool takerOpens = opens && matched[0] == taker;
        const bool wasInside = processor.inside;
        std::string_view toWrite = raw;
        // A line that a processor takes is copied only for a callback that may edit it.
        if (processor.lineReader != nullptr) {
            prevLineTaken_ = updateOnLine(processor, text, removeLine, takerOpens, lineNumber,
                                          endMarkers_[static_cast<size_t>(taker)]);
        } else {
            line_.assign(raw.data(), raw.size());
            prevLineTaken_ = updateOnLine(processor, line_, removeLine, takerOpens, lineNumber);
            toWrite = line_;
        }
        if (processor.inside != wasInside) insideSet_.set(taker, processor.inside);
        return toWrite;
    }

private:
    std::vector<TagProcessed>& processors_;
    InsideSet insideSet_;
    std::vector<TagLine::Marker> endMarkers_;
    qvUtf8String line_;  // reused, so its buffer is allocated once per pass
    bool prevLineTaken_ = false;
};

QvResult writeFailed(std::ostream& output) {
    output.setstate(std::ios_base::badbit);
    QV_LOG(qvLogLevels::ERR, qvUtf8String(kOutputWriteFailed));
    return QvResult(std::string(kOutputWriteFailed));
}

// The reading pass without output over the batches of the scanning thread, their lines scanned
// ahead.
template <class Report>
QvResult readScanned(LineScanner& scanner, LineOffers& offers, Report& report) {
    size_t lineNumber = 0;
    for (bool last = false; !last;) {
        const LineBatch& batch = scanner.next();
        last = batch.last;
        const size_t count = batch.lines.size();
        size_t done = 0;  // the lines of the batch done
        try {
            for (; done < count; ++done) {
                const ScannedLine& scanned = batch.lines[done];
                ++lineNumber;
                bool removeLine = false;
                if (offers.offered(scanned.text.text()))
                    (void)offers.offer(scanned.text, scanned.opens, batch.matches.data() + scanned.firstMatch,
                                       lineNumber, removeLine);
                report.line(batch, done);
            }
        } catch (...) {
            report.endBatch(batch, done);
            throw;
        }
        report.endBatch(batch, done);
        if (batch.failure) std::rethrow_exception(batch.failure);
    }
    return QvResult();
}

// The reading pass splitting each block as it goes: only the lines offered get a TagLine and the
// test for begin patterns.
template <class Report>
QvResult readInline(LineScanner& scanner, std::ostream* output, LineOffers& offers, Report& report) {
    std::streambuf* out = output != nullptr ? output->rdbuf() : nullptr;
    const BeginPatternIndex& beginPatterns = scanner.beginPatterns();
    std::vector<int> matched;
    size_t lineNumber = 0;
    bool failedWrite = false;
    // The begin patterns that can change which processor takes a line: those up to the first
    // processor inside, looked up again only when that one changes.
    int startsFor = INT_MIN;
    const TagLine::MarkerSet* starts = nullptr;
    // Inline in the walk over the block: it is the work of every line.
    const auto visit = [&](std::string_view raw, long long position, bool hasLineFeed) __attribute__((always_inline)) {
        ++lineNumber;
        bool removeLine = false;
        std::string_view toWrite = raw;
        if (offers.offered(raw)) {
            const TagLine text(raw);
            if (offers.firstInside() != startsFor) {
                startsFor = offers.firstInside();
                starts = &beginPatterns.startsUpTo(startsFor);
            }
            const bool opens =
                text.mayHoldAny(*starts) && beginPatterns.matchMayHeld(text, matched) && !holdsEmptyTagEnd(raw);
            toWrite = offers.offer(text, opens, matched.data(), lineNumber, removeLine);
        }
        if (out != nullptr && !removeLine && !writeLine(out, toWrite)) {
            failedWrite = true;
            return false;
        }
        report.lineAt(hasLineFeed ? position : -1);
        return true;
    };
    for (bool last = false; !last;) {
        const LineBatch* block = nullptr;
        try {
            block = &scanner.readEach(visit);
        } catch (...) {
            report.endBlock();
            throw;
        }
        last = block->last;
        report.endBlock();
        if (failedWrite) return writeFailed(*output);
        if (block->failure) std::rethrow_exception(block->failure);
    }
    return QvResult();
}

// The reading pass, its positions reported through `report` (EachPosition or RunOfPositions).
template <class Report>
QvResult readLines(std::streambuf& input, std::ostream* output, std::vector<TagProcessed>& processors, Report& report,
                   long long sizeEstimate) {
    // A pass that writes its lines is split as it goes: writing each line out keeps the calling
    // thread busier than splitting it, while the scanning thread would make a record of every
    // line for the processors, which in such a pass take few of them (a rewrite's second pass of
    // 53 MB: 0.34 s against 0.43 s).
    const bool scanAhead = output == nullptr && (sizeEstimate < 0 || sizeEstimate >= kLeastBytesScannedAhead);
    LineScanner scanner(input, processors, scanAhead, sizeEstimate);
    LineOffers offers(processors);
    QvResult result =
        scanner.scansAhead() ? readScanned(scanner, offers, report) : readInline(scanner, output, offers, report);
    if (result.error) return result;
    if (output != nullptr && output->rdbuf()->pubsync() != 0) return writeFailed(*output);
    return QvResult();
}

}  // namespace

QvResult readPrProjXML(std::streambuf& input, std::ostream* output, std::vector<TagProcessed>& processors,
                       const std::function<long long(long long)>& position, long long sizeEstimate) {
    EachPosition report(position);
    return readLines(input, output, processors, report, sizeEstimate);
}

QvResult readPrProjXML(std::streambuf& input, std::ostream* output, std::vector<TagProcessed>& processors,
                       const LinePositions& positions, long long sizeEstimate) {
    RunOfPositions report(positions);
    return readLines(input, output, processors, report, sizeEstimate);
}

QvResult processPrProjXMLFile(platform::InputFile& input, float totalSize, std::ofstream& output,
                              std::vector<TagProcessed>& processors, std::function<void(float)> progress) {
    return processPrProjXMLFile(input, totalSize, output.is_open() ? &output : nullptr, processors,
                                std::move(progress));
}

QvResult processPrProjXMLFile(platform::InputFile& input, float totalSize, std::ostream* output,
                              std::vector<TagProcessed>& processors, std::function<void(float)> progress) {
    if (!input.isOpen()) {
        QV_LOG(qvLogLevels::ERR, qvUtf8String(kInputNotOpen));
        return QvResult(std::string(kInputNotOpen));
    }
    // The file's size chooses where its lines are split: a small project is read on this thread,
    // in blocks of about its size. The blocks are read past the buffer, which takes only the
    // rest of a block begun with an unfinished line.
    const long long size = input.info().size;
    platform::InputFileBuffer buffer(
        input, std::clamp<size_t>(static_cast<size_t>(std::max(size, 0ll)) + 1, kSmallestBlock, kInputBufferSize));
    buffer.pubseekpos(0);
    return readPrProjXML(
        buffer, output, processors,
        [&](long long position) {
            progress(static_cast<float>(position) / totalSize);
            return 0LL;
        },
        size);
}
