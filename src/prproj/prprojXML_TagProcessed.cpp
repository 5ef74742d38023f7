#include "prproj/prprojXML_TagProcessed.h"

#include <cstring>
#include <fstream>
#include <string>

#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"

namespace {

constexpr const char* kInputNotOpen = "Impossible to open Input XML Stream";
constexpr const char* kOutputWriteFailed = "Impossible to write Output XML Stream";
constexpr size_t kBlockSize = size_t(1) << 18;

bool contains(std::string_view text, std::string_view pattern) {
    return text.find(pattern) != std::string_view::npos;
}

// Splits a stream buffer into lines by reading large blocks, and counts the bytes it hands out,
// so that the read position needs no stream call per line.
class LineSource {
public:
    explicit LineSource(std::streambuf* buffer) : buffer_(buffer), data_(kBlockSize) {}

    // The next line without its "\n" (valid until the next call); hasLineFeed tells whether a
    // "\n" ended it. False at the end of the input.
    bool next(std::string_view& line, bool& hasLineFeed) {
        size_t scanFrom = begin_;
        for (;;) {
            const void* found = std::memchr(data_.data() + scanFrom, '\n', end_ - scanFrom);
            if (found != nullptr) {
                const size_t length = static_cast<const char*>(found) - (data_.data() + begin_);
                hasLineFeed = true;
                return hand(line, length, length + 1);
            }
            if (atEnd_) {
                if (begin_ == end_) return false;
                hasLineFeed = false;
                return hand(line, end_ - begin_, end_ - begin_);
            }
            scanFrom = refill();
        }
    }

    // Bytes handed out so far, line feeds included: the read position after the last line.
    long long position() const { return position_; }

private:
    bool hand(std::string_view& line, size_t length, size_t consumed) {
        line = std::string_view(data_.data() + begin_, length);
        begin_ += consumed;
        position_ += static_cast<long long>(consumed);
        return true;
    }

    // Moves the unfinished line to the front, grows the block for very long lines, reads more.
    // Returns where the search for the next "\n" goes on.
    size_t refill() {
        const size_t partial = end_ - begin_;
        if (begin_ > 0) {
            std::memmove(data_.data(), data_.data() + begin_, partial);
            begin_ = 0;
            end_ = partial;
        }
        if (end_ == data_.size()) data_.resize(data_.size() * 2);
        const std::streamsize got =
            buffer_->sgetn(data_.data() + end_, static_cast<std::streamsize>(data_.size() - end_));
        if (got <= 0) {
            atEnd_ = true;
        } else {
            end_ += static_cast<size_t>(got);
        }
        return partial;
    }

    std::streambuf* buffer_;
    std::vector<char> data_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atEnd_ = false;
    long long position_ = 0;
};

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

bool TagProcessed::update(qvUtf8String& line, bool& removeLine) {
    const std::string_view text = line;
    // The opening test comes first: a processor that meets its own begin pattern while inside
    // starts over on that line.
    if (contains(text, beginPattern) && !contains(text, "/>")) {
        currentObjectID = getStringBetween(text, idPrefix, idSuffix);
        if (currentObjectID.empty()) return true;
        QV_LOG(qvLogLevels::TRACE, qvUtf8String("Tag begin  : " + std::string(beginPattern) + " - " +
                                                std::string(text)));
        inside = true;
        lineCounter = 0;
        callback(infos, kind, line, currentObjectID, true, lineCounter, removeLine);
        return true;
    }
    if (!inside) return false;
    if (contains(text, endPattern)) {
        callback(infos, kind, line, currentObjectID, false, lineCounter, removeLine);
        QV_LOG(qvLogLevels::TRACE, qvUtf8String("Tag end : " + std::string(endPattern)));
        inside = false;
        lineCounter = 0;
        return true;
    }
    callback(infos, kind, line, currentObjectID, false, lineCounter, removeLine);
    return true;
}

QvResult processPrProjXMLFile(std::ifstream& input, float totalSize, std::ofstream& output,
                              std::vector<TagProcessed>& processors, std::function<void(float)> progress) {
    if (!input.is_open()) {
        QV_LOG(qvLogLevels::ERR, qvUtf8String(kInputNotOpen));
        return QvResult(std::string(kInputNotOpen));
    }
    std::streambuf* out = output.is_open() ? output.rdbuf() : nullptr;
    input.clear();
    input.seekg(0);

    LineSource source(input.rdbuf());
    qvUtf8String line;  // reused, so its buffer is allocated once per pass
    std::string_view raw;
    bool hasLineFeed = false;
    bool prevLineTaken = false;
    while (source.next(raw, hasLineFeed)) {
        const bool offered = prevLineTaken || raw.size() < 2 || (raw[0] == '\t' && raw[1] != '\t');
        bool removeLine = false;
        std::string_view toWrite = raw;
        if (offered) {
            prevLineTaken = false;
            line.assign(raw.data(), raw.size());
            for (TagProcessed& processor : processors) {
                if (processor.update(line, removeLine)) {
                    prevLineTaken = true;
                    break;
                }
            }
            toWrite = line;
        }
        if (out != nullptr && !removeLine && !writeLine(out, toWrite)) {
            output.setstate(std::ios_base::badbit);
            QV_LOG(qvLogLevels::ERR, qvUtf8String(kOutputWriteFailed));
            return QvResult(std::string(kOutputWriteFailed));
        }
        // Without a final line feed the stream would report no position (-1).
        const float position = hasLineFeed ? static_cast<float>(source.position()) : -1.0f;
        progress(position / totalSize);
    }
    // Leave the stream as a read loop that ran into the end of the file would.
    input.setstate(std::ios_base::eofbit | std::ios_base::failbit);

    if (out != nullptr && out->pubsync() != 0) {
        output.setstate(std::ios_base::badbit);
        QV_LOG(qvLogLevels::ERR, qvUtf8String(kOutputWriteFailed));
        return QvResult(std::string(kOutputWriteFailed));
    }
    return QvResult();
}
