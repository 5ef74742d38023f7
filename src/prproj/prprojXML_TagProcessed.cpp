#include "prproj/prprojXML_TagProcessed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/qvLogging.h"
#include "core/ByteScan.h"
#include "prproj/prprojXML_Tools.h"

namespace {

constexpr const char* kInputNotOpen = "Impossible to open Input XML Stream";
constexpr const char* kOutputWriteFailed = "Impossible to write Output XML Stream";
constexpr size_t kBlockSize = size_t(1) << 18;

bool contains(std::string_view text, std::string_view pattern) {
    return findInLine(text, pattern) != std::string_view::npos;
}

// Splits a stream buffer into lines by reading large blocks, and counts the bytes it hands out,
// so that the read position needs no stream call per line. The line feeds of the block are found
// 64 bytes at a time, as a bit mask of the current window.
class LineSource {
public:
    // The block is not cleared: only the bytes read into it are ever looked at. The window past
    // the last byte read may cover up to 63 more bytes, hence the padding.
    explicit LineSource(std::streambuf* buffer)
        : buffer_(buffer), data_(std::make_unique_for_overwrite<char[]>(kBlockSize + kWindow)), size_(kBlockSize) {}

    // The next line without its "\n" (valid until the next call); hasLineFeed tells whether a
    // "\n" ended it. False at the end of the input.
    bool next(std::string_view& line, bool& hasLineFeed) {
        for (;;) {
            if (lineFeeds_ != 0) {
                const size_t at = window_ + static_cast<size_t>(std::countr_zero(lineFeeds_));
                lineFeeds_ &= lineFeeds_ - 1;
                const size_t length = at - begin_;
                hasLineFeed = true;
                return hand(line, length, length + 1);
            }
            if (window_ + kWindow < end_) {
                window_ += kWindow;
                lineFeeds_ = lineFeedsAt(window_);
                continue;
            }
            // No line feed from begin_ to end_.
            if (atEnd_) {
                if (begin_ == end_) return false;
                hasLineFeed = false;
                return hand(line, end_ - begin_, end_ - begin_);
            }
            refill();
        }
    }

    // Bytes handed out so far, line feeds included: the read position after the last line.
    long long position() const { return position_; }

private:
    static constexpr size_t kWindow = 64;

    bool hand(std::string_view& line, size_t length, size_t consumed) {
        line = std::string_view(data_.get() + begin_, length);
        begin_ += consumed;
        position_ += static_cast<long long>(consumed);
        return true;
    }

    // The line feeds of the window at `from`, none past the bytes read.
    uint64_t lineFeedsAt(size_t from) const {
        const uint64_t mask = byteScan::mask64(data_.get() + from, '\n');
        const size_t valid = end_ - from;
        return valid >= kWindow ? mask : mask & ((uint64_t(1) << valid) - 1);
    }

    // Moves the unfinished line to the front, grows the block for very long lines, reads more,
    // and sets the window on the first byte that was not searched yet.
    void refill() {
        const size_t partial = end_ - begin_;
        if (begin_ > 0) {
            std::memmove(data_.get(), data_.get() + begin_, partial);
            begin_ = 0;
            end_ = partial;
        }
        if (end_ == size_) grow();
        const std::streamsize got = buffer_->sgetn(data_.get() + end_, static_cast<std::streamsize>(size_ - end_));
        if (got <= 0) {
            atEnd_ = true;
        } else {
            end_ += static_cast<size_t>(got);
        }
        window_ = partial & ~(kWindow - 1);
        lineFeeds_ = lineFeedsAt(window_) & ~((uint64_t(1) << (partial - window_)) - 1);
    }

    // Twice the room, for a line longer than the block.
    void grow() {
        auto larger = std::make_unique_for_overwrite<char[]>(size_ * 2 + kWindow);
        std::memcpy(larger.get(), data_.get(), end_);
        data_ = std::move(larger);
        size_ *= 2;
    }

    std::streambuf* buffer_;
    std::unique_ptr<char[]> data_;
    size_t size_;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t window_ = 0;       // where the 64 bytes of lineFeeds_ start
    uint64_t lineFeeds_ = 0;  // the line feeds of the window not handed out yet
    bool atEnd_ = false;
    long long position_ = 0;
};

// Tells which processors' begin patterns a line contains without searching every pattern in it.
// Patterns of the usual form "<Name " (a "<", a name, a blank), or such a start followed by more
// text ("<Markers ObjectID="), are found from each "<" of the line whose next byte starts such a
// pattern: the text up to the next blank is compared with the starts of its length, then the
// rest of the pattern with what follows. Any other pattern is searched for.
class BeginPatternIndex {
public:
    explicit BeginPatternIndex(const std::vector<TagProcessed>& processors) {
        patterns_.reserve(processors.size());
        for (const TagProcessed& processor : processors)
            patterns_.emplace_back(processor.beginPattern);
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
        const std::string_view line = tagLine.text();
        if (hasTags_) {
            const char* const data = line.data();
            const size_t size = line.size();
            // Most "<" of a line are ruled out by the two bytes after them; the test stays inline.
            tagLine.forEachOpen([&](size_t open) {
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

private:
    struct Tag {
        std::string_view pattern;  // a view into patterns_
        std::vector<int> indices;
    };

    // The patterns that start at the "<" at `open` of the line, appended to matched; false when no
    // later "<" of the line can start one.
    bool matchAt(const char* data, size_t size, size_t open, std::vector<int>& matched) const {
        const char* const at = data + open;
        // The longest name a pattern holds.
        const size_t longest = byLength_.size() - 3;
        // The blank that ends a pattern's name lies at most this far past the "<".
        const size_t window = std::min(size - open - 1, longest + 1);
        const void* blank = std::memchr(at + 1, ' ', window);
        // Without a blank there, no later "<" has one after it either when the window reached
        // the end of the line.
        if (blank == nullptr) return window != size - open - 1;
        const size_t length = static_cast<size_t>(static_cast<const char*>(blank) - at) + 1;
        for (const Tag& tag : byLength_[length]) {
            // Length 2 is "< ", met already.
            if (length > 2 && (tag.pattern[1] != at[1] || std::memcmp(tag.pattern.data() + 2, at + 2, length - 3) != 0))
                continue;
            // Patterns that go on past the blank: the rest must follow it.
            const size_t rest = tag.pattern.size() - length;
            if (rest > 0 &&
                (size - open - length < rest || std::memcmp(tag.pattern.data() + length, at + length, rest) != 0))
                continue;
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
    std::vector<std::vector<Tag>> byLength_;  // by the size of the pattern's start, "<" and blank included
    std::array<bool, 256> nameStart_{};       // the bytes that follow "<" in a pattern
    std::array<uint64_t, 1024> pairs_{};      // the two bytes that follow "<" in a pattern, one bit a pair
    bool hasTags_ = false;
    std::vector<int> searched_;
};

// The processors that are inside an element, in vector order.
class InsideSet {
public:
    explicit InsideSet(const std::vector<TagProcessed>& processors) {
        for (int i = 0; i < static_cast<int>(processors.size()); ++i) {
            if (processors[i].inside) indices_.push_back(i);
        }
    }
    int first() const { return indices_.empty() ? INT_MAX : indices_.front(); }
    void set(int index, bool inside) {
        const auto at = std::lower_bound(indices_.begin(), indices_.end(), index);
        const bool present = at != indices_.end() && *at == index;
        if (inside && !present) indices_.insert(at, index);
        if (!inside && present) indices_.erase(at);
    }

private:
    std::vector<int> indices_;
};

// update() on the line with the given number: a number out of range in it gets that number.
template <class Line>
bool updateOnLine(TagProcessed& processor, Line& line, bool& removeLine, bool opens, size_t lineNumber) {
    try {
        return processor.update(line, removeLine, opens);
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
                           TagLineReader reader)
    : TagProcessed(
          std::move(infos), kind, beginPattern, endPattern, idPrefix, idSuffix,
          TagCallback([reader](const std::shared_ptr<ProjectInfosXML>& model, int elementKind, qvUtf8String& line,
                               const qvUtf8String& objectID, bool isBegin, int& counter, bool& remove) {
              reader(model, elementKind, TagLine(line), objectID, isBegin, counter, remove);
          })) {
    lineReader = reader;
}

bool TagProcessed::update(qvUtf8String& line, bool& removeLine) {
    const std::string_view text = line;
    return update(line, removeLine, contains(text, beginPattern) && !contains(text, "/>"));
}

// The line that opens the element: its ObjectID, then the first call (isBegin), unless it has none.
template <class Call>
void TagProcessed::begin(std::string_view text, const Call& call) {
    currentObjectID = getStringBetween(text, idPrefix, idSuffix);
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
        lineReader(infos, kind, line, currentObjectID, isBegin, lineCounter, removeLine);
    };
    if (opensElement)
        begin(line.text(), call);
    else
        end(call);
    return true;
}

QvResult readPrProjXML(std::streambuf& input, std::ostream* output, std::vector<TagProcessed>& processors,
                       const std::function<long long(long long)>& position) {
    std::streambuf* out = output != nullptr ? output->rdbuf() : nullptr;
    LineSource source(&input);
    // The processor that takes an offered line is the first one, in vector order, that either
    // opens on it (its begin pattern and no "/>") or is inside an element: the same processor
    // that trying each one with update() in turn would find, without trying the others.
    const BeginPatternIndex beginPatterns(processors);
    InsideSet insideSet(processors);
    std::vector<int> matched;
    qvUtf8String line;  // reused, so its buffer is allocated once per pass
    std::string_view raw;
    bool hasLineFeed = false;
    bool prevLineTaken = false;
    size_t lineNumber = 0;
    long long wanted = 0;  // the next position to report
    while (source.next(raw, hasLineFeed)) {
        ++lineNumber;
        const bool offered = prevLineTaken || raw.size() < 2 || (raw[0] == '\t' && raw[1] != '\t');
        bool removeLine = false;
        std::string_view toWrite = raw;
        if (offered) {
            prevLineTaken = false;
            // The tests read the line where it was read, its "<" noted once for all of them; a
            // line that a processor takes is copied only for a callback that may edit it.
            const TagLine scanned(raw);
            beginPatterns.match(scanned, matched);
            const bool opens = !matched.empty() && !contains(raw, "/>");
            const int taker = std::min(opens ? matched.front() : INT_MAX, insideSet.first());
            if (taker != INT_MAX) {
                TagProcessed& processor = processors[static_cast<size_t>(taker)];
                // matched is sorted: the taker opens on the line only when it comes first there.
                const bool takerOpens = opens && matched.front() == taker;
                const bool wasInside = processor.inside;
                if (processor.lineReader != nullptr) {
                    prevLineTaken = updateOnLine(processor, scanned, removeLine, takerOpens, lineNumber);
                } else {
                    line.assign(raw.data(), raw.size());
                    prevLineTaken = updateOnLine(processor, line, removeLine, takerOpens, lineNumber);
                    toWrite = line;
                }
                if (processor.inside != wasInside) insideSet.set(taker, processor.inside);
            }
        }
        if (out != nullptr && !removeLine && !writeLine(out, toWrite)) {
            output->setstate(std::ios_base::badbit);
            QV_LOG(qvLogLevels::ERR, qvUtf8String(kOutputWriteFailed));
            return QvResult(std::string(kOutputWriteFailed));
        }
        // Without a final line feed a stream would report no position (-1).
        if (!hasLineFeed) {
            position(-1);
        } else if (source.position() >= wanted) {
            wanted = position(source.position());
        }
    }
    if (out != nullptr && out->pubsync() != 0) {
        output->setstate(std::ios_base::badbit);
        QV_LOG(qvLogLevels::ERR, qvUtf8String(kOutputWriteFailed));
        return QvResult(std::string(kOutputWriteFailed));
    }
    return QvResult();
}

QvResult processPrProjXMLFile(std::ifstream& input, float totalSize, std::ofstream& output,
                              std::vector<TagProcessed>& processors, std::function<void(float)> progress) {
    if (!input.is_open()) {
        QV_LOG(qvLogLevels::ERR, qvUtf8String(kInputNotOpen));
        return QvResult(std::string(kInputNotOpen));
    }
    input.clear();
    input.seekg(0);
    const QvResult result =
        readPrProjXML(*input.rdbuf(), output.is_open() ? &output : nullptr, processors, [&](long long position) {
            progress(static_cast<float>(position) / totalSize);
            return 0LL;
        });
    // Leave the stream as a read loop that ran into the end of the file would.
    if (!result.error || input.rdbuf()->sgetc() == std::char_traits<char>::eof())
        input.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    return result;
}
