#include "prproj/prprojXML_Converter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "core/AtomicFileWriter.h"
#include "core/qvLogging.h"
#include "core/utf8Validity.h"
#include "platform/inputFile.h"
#include "platform/threadPlacement.h"
#include "prproj/prprojXML_GzipWriter.h"
#include "prproj/prprojXML_Inflater.h"
#include "prproj/prprojXML_WellFormedness.h"

namespace {

// Read size of the XML being compressed.
constexpr size_t kCompressReadSize = size_t(1) << 20;

constexpr const char* kInStreamError = "Error when convertingXML to Prproj - Impossible to open the in stream";
constexpr const char* kOutStreamError = "Error when convertingXML to Prproj - Impossible to open the out stream";
constexpr const char* kReadInStreamError = "Error when convertingXML to Prproj - Impossible to read the in stream";
constexpr const char* kWriteOutStreamError = "Error when convertingXML to Prproj - Impossible to write the out stream";

// Inputs are opened only when they are regular files (a FIFO would block), by their UTF-8
// bytes, whatever the process locale says about file names.
FILE* openInput(const std::string& utf8Path) {
    FILE* file = nullptr;
    if (utf8Path.empty() || platform::openStdioInput(utf8Path, file) != 0) return nullptr;
    return file;
}

// The markup check on a thread of its own, beside the inflate that hands it each block: the check
// costs about as much as the inflate, and the conversion waits for neither twice. The check reads
// each block where it was inflated: its memory stays as it is until checked() has passed it.
class CheckBeside {
public:
    // With a reader, each block checked without a fault goes to it, with its runs of character data.
    explicit CheckBeside(CheckedXmlReader* reader = nullptr) : reader_(reader), thread_([this] { run(); }) {}
    ~CheckBeside() { finish(); }
    CheckBeside(const CheckBeside&) = delete;
    CheckBeside& operator=(const CheckBeside&) = delete;

    void feed(const char* data, size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.emplace_back(data, size);
        const bool wake = checkerWaits_;
        lock.unlock();
        if (wake) ready_.notify_one();
    }

    // Waits until the blocks fed make `bytes` bytes in all (or more) and those bytes are checked.
    void waitChecked(long long bytes) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (checked_ >= bytes) return;
        ++feederWaits_;
        checkedSome_.wait(lock, [&] { return checked_ >= bytes; });
        --feederWaits_;
    }

    // Waits for the check of every block fed; the check, ended.
    XmlWellFormedness& finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
        return check_;
    }

    // What the reader threw, once finish() has returned; null when nothing.
    std::exception_ptr readerFailure() const { return readerFailure_; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (queued_.empty()) {
                if (ended_) return;
                checkerWaits_ = true;
                ready_.wait(lock, [this] { return !queued_.empty() || ended_; });
                checkerWaits_ = false;
                continue;
            }
            const std::string_view block = queued_.front();
            lock.unlock();
            if (reader_ != nullptr)
                checkForReader(block);
            else
                check_.feed(block);
            lock.lock();
            queued_.pop_front();
            checked_ += static_cast<long long>(block.size());
            if (feederWaits_ > 0) {
                lock.unlock();
                checkedSome_.notify_all();
                lock.lock();
            }
        }
    }

    void checkForReader(std::string_view block) {
        textRuns_.clear();
        check_.feed(block, &textRuns_);
        if (check_.fault() != XmlWellFormedness::Fault::None || readerFailure_) return;
        try {
            reader_->checked(block, textRuns_);
        } catch (...) {
            readerFailure_ = std::current_exception();
        }
    }

    XmlWellFormedness check_;
    CheckedXmlReader* const reader_;
    std::vector<XmlWellFormedness::TextRun> textRuns_;  // of the block being checked, for the reader
    std::exception_ptr readerFailure_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable checkedSome_;
    std::deque<std::string_view> queued_;  // fed and not checked yet, the first being checked
    long long checked_ = 0;                // bytes checked, in all
    bool checkerWaits_ = false;
    int feederWaits_ = 0;
    bool ended_ = false;
    std::thread thread_;  // last: started once the rest is made
};

// The inflate's output: a few blocks used in turn. The markup check reads each block where it was
// inflated while the next ones are inflated, and a reader beside the conversion copies the latest
// ones from here rather than reading them back from the file (and waiting for their write). A
// block's memory is lent again once the check is done with it and no reader copies from it; a
// reader that fell that far behind reads those bytes from the file, written by then. Four blocks
// of at most 1 MiB (their pages are touched as they are filled, unless the heap they come from is
// committed ahead as it grows): the memory does not grow with the project. lend() and filled() are the inflating
// thread's; copy() may be called from any.
class InflatedBlocks {
public:
    InflatedBlocks() = default;
    InflatedBlocks(const InflatedBlocks&) = delete;
    InflatedBlocks& operator=(const InflatedBlocks&) = delete;

    // Where the bytes of the block lent next end now: the check must have passed them first.
    long long nextLentEnd() const { return blocks_[next_].end; }

    // The memory for the next block (the inflater's InflateOutput): the oldest
    // block, no longer offered to readers, once none copies from it.
    char* lend() {
        Block& block = blocks_[next_];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            block.start = block.end = inflated_;
            if (block.copying > 0) {
                lenderWaits_ = true;
                copied_.wait(lock, [&] { return block.copying == 0; });
                lenderWaits_ = false;
            }
        }
        if (!block.data) block.data = std::make_unique_for_overwrite<char[]>(kMostInflatedBlockBytes);
        return block.data.get();
    }

    // The block lent last holds `size` bytes, which follow those before; offered to readers from now.
    void filled(size_t size) {
        Block& block = blocks_[next_];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inflated_ += static_cast<long long>(size);
            block.end = inflated_;
        }
        next_ = (next_ + 1) % kBlocks;
    }

    // Copies at most `size` bytes of the XML from `position` on into `to` when a block still holds
    // that position; the count copied, 0 when none does.
    size_t copy(long long position, char* to, size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        Block* const block = holding(position);
        if (block == nullptr) return 0;
        ++block->copying;
        const char* const from = block->data.get() + (position - block->start);
        const size_t count = std::min(size, static_cast<size_t>(block->end - position));
        lock.unlock();
        std::memcpy(to, from, count);
        lock.lock();
        --block->copying;
        const bool wake = lenderWaits_ && block->copying == 0;
        lock.unlock();
        if (wake) copied_.notify_one();
        return count;
    }

private:
    static constexpr size_t kBlocks = 4;

    struct Block {
        std::unique_ptr<char[]> data;
        long long start = 0;  // the XML bytes the block holds: [start, end)
        long long end = 0;
        int copying = 0;  // readers copying from it now
    };

    Block* holding(long long position) {
        for (Block& block : blocks_)
            if (block.start <= position && position < block.end) return &block;
        return nullptr;
    }

    Block blocks_[kBlocks];
    size_t next_ = 0;  // the block lent next
    std::mutex mutex_;
    std::condition_variable copied_;
    long long inflated_ = 0;
    bool lenderWaits_ = false;
};

// What a reader beside the conversion is told of each block: offered in memory, then written to
// the file; and, once every block is written, that the markup check passed the whole XML, before
// the file is committed.
class BlockListener {
public:
    virtual void offered(size_t size) = 0;
    virtual void written(size_t size) = 0;
    virtual void verified() = 0;

protected:
    ~BlockListener() = default;
};

// The fault of the inflated XML as the readers report it, or none. A project cut short and
// compressed whole (half of its XML, or an empty file) inflates without any error, and would
// otherwise be read as a smaller project; damaged markup would be copied by a rewrite into a
// project that no longer opens.
QvResult xmlFault(XmlWellFormedness& check, const std::string& projectFullPath) {
    switch (check.finish()) {
        case XmlWellFormedness::Fault::None:
            return QvResult();
        case XmlWellFormedness::Fault::Unfinished:
            return QvResult("PrProj XML ends before its end : " + projectFullPath);
        case XmlWellFormedness::Fault::NulByte:
            return QvResult("PrProj XML holds a NUL byte at line " + std::to_string(check.faultLine()) + " : " +
                            projectFullPath);
        case XmlWellFormedness::Fault::Declaration:
            return QvResult("PrProj XML declaration is not valid at line " + std::to_string(check.faultLine()) + " : " +
                            projectFullPath);
        case XmlWellFormedness::Fault::Markup:
            break;
    }
    return QvResult("PrProj XML is not well-formed at line " + std::to_string(check.faultLine()) + " : " +
                    projectFullPath);
}

// Inflates the opened project into the opened XML writer through `blocks`, checking every block
// beside and telling `listener`, when given, of each; the converter's result. The warning for
// ignored trailing bytes is left to the caller's thread.
QvResult inflateIntoXml(FILE* projectFile, const std::string& projectFullPath, AtomicFileWriter& output,
                        CheckBeside& check, InflatedBlocks& blocks, BlockListener* listener, bool& trailingIgnored) {
    const std::string writeError = "Can not write XML file : " + output.target();
    const auto lend = [&](size_t) {
        check.waitChecked(blocks.nextLentEnd());
        return blocks.lend();
    };
    const auto sink = [&](const char* data, size_t size) {
        blocks.filled(size);
        if (listener) listener->offered(size);
        check.feed(data, size);
        // Whole blocks: gathered in the writer's buffer they would only be copied once more.
        output.writeThrough(std::string_view(data, size));
        if (output.error() != 0) return false;
        if (listener) listener->written(size);
        return true;
    };
    const InflateOutcome outcome = inflateProject(projectFile, sink, lend);
    trailingIgnored = outcome.trailingBytesIgnored;
    if (outcome.status == InflateStatus::SinkStopped) return QvResult(writeError);
    if (outcome.status != InflateStatus::Done)
        return QvResult("PrProj File Input seems not to be a good archive file : " + projectFullPath);
    // The disk stores the XML while the check of its last blocks ends: the commit's flush then
    // finds less to wait for. A faulty XML is removed all the same.
    output.startFlush();
    if (QvResult fault = xmlFault(check.finish(), projectFullPath); fault.error) return fault;
    if (listener) listener->verified();
    if (output.commit().error) return QvResult(writeError);
    return QvResult();
}

void logTrailingBytes(bool trailingIgnored) {
    if (trailingIgnored)
        QV_LOG(qvLogLevels::WARN, qvUtf8String("Bytes after the end of the compressed project are ignored"));
}

using FileCloser = std::unique_ptr<FILE, int (*)(FILE*)>;

// The opening steps shared by both forms of the conversion, in their order: the project, then
// the XML file.
QvResult openConversion(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath, std::string& projectFullPath,
                        FileCloser& project, std::unique_ptr<AtomicFileWriter>& output) {
    projectFullPath = nativeFullPath(prprojPath);
    project.reset(openInput(projectFullPath));
    if (!project) return QvResult("Can not open PrProj file : " + projectFullPath);
    QV_LOG(qvLogLevels::INFO, qvUtf8String("ZLib can handle GZIP : 1"));
    const std::string xmlFullPath = nativeFullPath(xmlPath);
    output = std::make_unique<AtomicFileWriter>(xmlFullPath);
    if (output->open().error) return QvResult("Can not write XML file : " + xmlFullPath);
    return QvResult();
}

}  // namespace

std::string nativeFullPath(std::string_view utf8Path) {
    std::string path;
    if (!isValidUtf8(utf8Path)) return path;
    path.reserve(utf8Path.size());
    for (const char c : utf8Path) {
        if (c == '/' && !path.empty() && path.back() == '/') continue;
        path.push_back(c);
    }
    return path;
}

namespace {

QvResult convertWithReader(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath, CheckedXmlReader* reader) {
    std::string projectFullPath;
    FileCloser project(nullptr, std::fclose);
    std::unique_ptr<AtomicFileWriter> output;
    QvResult result = openConversion(prprojPath, xmlPath, projectFullPath, project, output);
    if (result.error) return result;
    bool trailingIgnored = false;
    InflatedBlocks blocks;  // before the check, which reads them until it ends
    CheckBeside check(reader);
    result = inflateIntoXml(project.get(), projectFullPath, *output, check, blocks, nullptr, trailingIgnored);
    check.finish();
    if (const std::exception_ptr failure = check.readerFailure()) std::rethrow_exception(failure);
    logTrailingBytes(trailingIgnored && !result.error);
    return result;
}

}  // namespace

QvResult convertPrprojToXML(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath) {
    return convertWithReader(prprojPath, xmlPath, nullptr);
}

QvResult convertPrprojToXML(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath, CheckedXmlReader& reader) {
    return convertWithReader(prprojPath, xmlPath, &reader);
}

// The worker thread of a conversion, and the reader's side: the worker inflates at full speed
// into the XML file, and the reader takes each block from memory while the worker still holds it
// (see InflatedBlocks), else reads the file back up to the bytes written so far: the inflate never
// waits for the reader and memory does not grow with the project.
class ProjectXmlConversion::Worker : public std::streambuf, private BlockListener {
public:
    // The thread gets ready at once and waits for start(). It gets ready on another processor:
    // on the caller's, where a new thread starts, its set-up would wait for the caller to sleep
    // (the reader's first wait for the XML) or take the processor from the caller.
    Worker() : project_(nullptr, std::fclose), readBack_(nullptr, std::fclose), thread_([this] { run(); }) {
        platform::moveOffCallerProcessor(thread_);
    }

    ~Worker() override { join(); }

    QvResult start(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath) {
        QvResult result = openConversion(prprojPath, xmlPath, projectFullPath_, project_, output_);
        if (result.error) return result;
        FILE* readBack = openInput(output_->writtenPath());
        if (readBack == nullptr) return QvResult("Can not write XML file : " + output_->target());
        readBack_.reset(readBack);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
        return result;
    }

    bool succeeded() const { return succeeded_.load(std::memory_order_acquire); }
    long long writtenBytes() const { return written_.load(std::memory_order_acquire); }

    QvResult finish() {
        join();
        if (failure_) std::rethrow_exception(failure_);
        logTrailingBytes(trailingIgnored_ && !result_.error);
        return result_;
    }

protected:
    int_type underflow() override {
        // Made at the first read of a byte at a time: most reads go straight into the reader's
        // buffer. Not cleared: underflow() hands out only the bytes it has read into the block.
        if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
        const size_t got = readWritten(block_.get(), kBlockSize);
        if (got == 0) return traits_type::eof();
        setg(block_.get(), block_.get(), block_.get() + got);
        return traits_type::to_int_type(*gptr());
    }

    // Large reads go straight into the caller's buffer, after what the get area still holds. A
    // read waits only while nothing at all is there: it returns the bytes inflated so far, up to
    // the count, so that the reader works on the first blocks while the next ones
    // are inflated rather than waiting for a whole read's worth. 0 only at the end.
    std::streamsize xsgetn(char* to, std::streamsize count) override {
        std::streamsize done = std::min<std::streamsize>(egptr() - gptr(), count);
        if (done > 0) {
            std::memcpy(to, gptr(), static_cast<size_t>(done));
            gbump(static_cast<int>(done));  // at most one block
        }
        while (done < count && (done == 0 || offered_.load(std::memory_order_acquire) > readPosition_)) {
            const size_t got = readWritten(to + done, static_cast<size_t>(count - done));
            if (got == 0) break;
            done += static_cast<std::streamsize>(got);
        }
        return done;
    }

private:
    static constexpr size_t kBlockSize = size_t(1) << 20;

    // Reads at most `size` bytes (and at most a block) of the XML inflated so far into `to`,
    // waiting until there are some: 0 at the end of a successful conversion; at the end of a
    // failed one, or when written bytes cannot be read back, throws ProjectConversionFailed.
    size_t readWritten(char* to, size_t size) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (offered_.load() <= readPosition_ && !finished_ && !verified_) {
                readerWaits_ = true;
                changed_.wait(lock, [this] { return offered_.load() > readPosition_ || finished_ || verified_; });
                readerWaits_ = false;
            }
            if (offered_.load() <= readPosition_) {
                // The end. Every byte read and the markup checked: the file may still be committed
                // (finish() tells how that ended).
                if (!verified_ && (failure_ || result_.error)) throw ProjectConversionFailed();
                return 0;
            }
        }
        const size_t wanted = std::min(size, kBlockSize);
        if (const size_t copied = blocks_.copy(readPosition_, to, wanted); copied > 0) {
            readPosition_ += static_cast<long long>(copied);
            return copied;
        }
        // The block left memory after it was written: the rest comes from the file.
        const long long available = written_.load(std::memory_order_acquire) - readPosition_;
        if (available <= 0) throw ProjectConversionFailed();
        if (filePosition_ != readPosition_) {
            if (std::fseek(readBack_.get(), static_cast<long>(readPosition_), SEEK_SET) != 0)
                throw ProjectConversionFailed();
            filePosition_ = readPosition_;
        }
        std::clearerr(readBack_.get());  // the file may have grown since it last reported its end
        const size_t got = std::fread(to, 1, std::min(wanted, static_cast<size_t>(available)), readBack_.get());
        if (got == 0) throw ProjectConversionFailed();  // the written bytes cannot be read back
        readPosition_ += static_cast<long long>(got);
        filePosition_ = readPosition_;
        return got;
    }

    // What needs no file is done while the caller opens them: the inflater's library and the
    // markup check's thread are ready when the first block is read. A check thread that cannot
    // be started fails the conversion once it is started, as any other failure of the worker.
    void run() {
        prepareInflater();
        std::optional<CheckBeside> check;
        std::exception_ptr notReady;
        try {
            check.emplace();
        } catch (...) {
            notReady = std::current_exception();
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return started_ || dropped_; });
            if (!started_) return;
        }
        try {
            if (notReady) std::rethrow_exception(notReady);
            bool trailing = false;
            QvResult result =
                inflateIntoXml(project_.get(), projectFullPath_, *output_, *check, blocks_, this, trailing);
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = result;
            trailingIgnored_ = trailing;
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
            succeeded_.store(!failure_ && !result_.error, std::memory_order_release);
        }
        changed_.notify_all();
    }

    // The block is in memory: the reader may take it, and is woken if it waits for it.
    void offered(size_t size) override {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            offered_.fetch_add(static_cast<long long>(size), std::memory_order_release);
            wake = readerWaits_;
        }
        if (wake) changed_.notify_all();
    }

    // The block is in the file: where the reader takes it once it has left memory.
    void written(size_t size) override { written_.fetch_add(static_cast<long long>(size), std::memory_order_release); }

    // Every block is offered and written, and the markup check passed them: a reader at the end of
    // them has read the whole XML, and need not wait for the file's commit.
    void verified() override {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            verified_ = true;
            wake = readerWaits_;
        }
        if (wake) changed_.notify_all();
    }

    // A worker that was never started stops waiting and ends.
    void join() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropped_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Set by start() before the worker is let go.
    std::string projectFullPath_;
    FileCloser project_;
    std::unique_ptr<AtomicFileWriter> output_;
    FileCloser readBack_;
    std::unique_ptr<char[]> block_;
    long long readPosition_ = 0;  // the reader's thread only, as the next
    long long filePosition_ = 0;  // where the file read back stands
    InflatedBlocks blocks_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool dropped_ = false;
    bool finished_ = false;
    bool readerWaits_ = false;
    bool verified_ = false;  // the whole XML is inflated, written and checked; see verified()
    QvResult result_;
    bool trailingIgnored_ = false;
    std::exception_ptr failure_;
    std::atomic<bool> succeeded_{false};
    std::atomic<long long> offered_{0};  // bytes in memory for the reader, from the first on
    std::atomic<long long> written_{0};  // bytes in the file
    std::thread thread_;                 // last: started once the rest is made
};

ProjectXmlConversion::ProjectXmlConversion() : worker_(std::make_unique<Worker>()) {}

ProjectXmlConversion::~ProjectXmlConversion() = default;

QvResult ProjectXmlConversion::start(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath) {
    return worker_->start(prprojPath, xmlPath);
}
std::streambuf& ProjectXmlConversion::xml() { return *worker_; }
bool ProjectXmlConversion::succeeded() const { return worker_->succeeded(); }
long long ProjectXmlConversion::xmlSize() const { return worker_->writtenBytes(); }
QvResult ProjectXmlConversion::finish() { return worker_->finish(); }

QvResult convertXMLToPrproj(const qvUtf8String& xmlPath, const qvUtf8String& prprojPath) {
    FILE* xmlFile = openInput(nativeFullPath(xmlPath));
    if (xmlFile == nullptr) return QvResult(std::string(kInStreamError));
    std::unique_ptr<FILE, int (*)(FILE*)> closeXml(xmlFile, std::fclose);
    ProjectDeflate deflate(prprojPath);
    if (!deflate.isOpen()) return deflate.finish();
    std::vector<char> buffer(kCompressReadSize);
    for (;;) {
        const size_t count = std::fread(buffer.data(), 1, buffer.size(), xmlFile);
        if (std::ferror(xmlFile)) return QvResult(std::string(kReadInStreamError));
        deflate.write(std::string_view(buffer.data(), count));
        if (count < buffer.size()) break;
    }
    return deflate.finish();
}

// The project path is used as given, not rebuilt.
ProjectDeflate::ProjectDeflate(const qvUtf8String& prprojPath)
    : output_(std::make_unique<AtomicFileWriter>(prprojPath)) {
    if (!output_->open().error) deflating_ = std::make_unique<ParallelGzipWriter>(*output_);
}

ProjectDeflate::~ProjectDeflate() = default;

bool ProjectDeflate::isOpen() const { return deflating_ != nullptr; }

void ProjectDeflate::write(std::string_view xml) {
    if (deflating_) deflating_->write(xml);
}

QvResult ProjectDeflate::finish() {
    if (!deflating_) return QvResult(std::string(kOutStreamError));
    if (deflating_->finish().error || output_->commit().error) return QvResult(std::string(kWriteOutStreamError));
    return QvResult();
}
