#include "core/AtomicFileWriter.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/FileOperations.h"
#include "core/qvLogging.h"

namespace {

// Large enough that a big document goes out in few system calls, small enough
// to cost nothing for a short one.
constexpr size_t kBufferSize = size_t(1) << 18;

platform::FileSystem& fs() { return platform::fileSystem(); }

std::string failureText(int error, const char* what, const std::string& target) {
    return std::string(what) + " " + target + " : " + platform::errorText(error);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string target) { m_file.target = std::move(target); }

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

QvResult AtomicFileWriter::open() {
    if (isOpen()) return QvResult();
    if (m_file.target.empty()) return result(m_error = ENOENT, "Cannot open");
    const std::string target = m_file.target;
    m_error = fs().createTemporary(target, m_file);
    m_file.target = target;
    if (m_error != 0) {
        // Logged whole, with the system's reason: callers answer with texts of their own, and a
        // long path fills the 256 bytes of the result's message before the reason.
        QV_LOG(qvLogLevels::ERR, failureText(m_error, "Cannot open", target));
        return result(m_error, "Cannot open");
    }
    m_file.writeBehind = true;  // commit() flushes it anyway: the flush may as well start early
    m_used = 0;
    m_flushStarted = false;
    return QvResult();
}

QvResult AtomicFileWriter::result(int error, const char* what) const {
    if (error == 0) return QvResult();
    return QvResult::systemFailure(error, failureText(error, what, m_file.target));
}

bool AtomicFileWriter::makeRoom() {
    if (!isOpen()) return false;
    if (m_buffer) {
        flushBuffer();
        return true;
    }
    m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    m_capacity = kBufferSize;
    return true;
}

void AtomicFileWriter::write(std::string_view bytes) {
    if (bytes.empty()) return;
    // Large pieces go straight to the file; small ones are gathered first.
    if (bytes.size() >= kBufferSize || !isOpen()) {
        writeThrough(bytes);
        return;
    }
    if (m_capacity - m_used < bytes.size()) makeRoom();
    bytes.copy(m_buffer.get() + m_used, bytes.size());
    m_used += bytes.size();
}

void AtomicFileWriter::writeThrough(std::string_view bytes) {
    flushBuffer();
    if (bytes.empty()) return;
    if (m_error == 0 && isOpen()) m_error = fs().appendTemporary(m_file, bytes.data(), bytes.size());
    m_flushStarted = false;
}

void AtomicFileWriter::flushBuffer() {
    if (m_used != 0 && m_error == 0) {
        m_error = isOpen() ? fs().appendTemporary(m_file, m_buffer.get(), m_used) : EBADF;
        m_flushStarted = false;
    }
    m_used = 0;
}

QvResult AtomicFileWriter::flush() {
    if (!isOpen()) return result(m_error != 0 ? m_error : EBADF, "Cannot write");
    flushBuffer();
    if (m_error == 0) m_error = fs().flushTemporary(m_file);
    if (m_error != 0) abandon();
    return result(m_error, "Cannot write");
}

void AtomicFileWriter::startFlush() {
    flushBuffer();
    // A document started on its way when it was complete, then committed with others, is not
    // walked a second time.
    if (m_flushStarted || m_error != 0 || !isOpen()) return;
    fs().startFlushTemporary(m_file);
    m_flushStarted = true;
}

void AtomicFileWriter::replaceOnly(std::shared_ptr<const platform::HeldEntry> entry) {
    m_replacesOnlyKnown = true;
    m_replaceable = std::move(entry);
}

QvResult AtomicFileWriter::commit() {
    if (QvResult flushed = flush(); flushed.error) return flushed;
    m_file.replacesOnlyKnown = m_replacesOnlyKnown;
    m_file.replaceable = m_replaceable;
    m_error = fs().commitTemporary(m_file);
    m_buffer.reset();
    m_capacity = 0;
    return result(m_error, "Cannot replace");
}

QvResult commitTogether(std::span<AtomicFileWriter* const> writers, size_t& committed) {
    committed = 0;
    // Every file is on its way to the disk before any flush waits. Then each flush waits for the
    // disk: the first here, the others beside it on threads of their own (in turn where no thread
    // can be started). In turn on this thread they would end sooner on an idle disk (0.7 against
    // 0.9 ms for three results), but each waits for the device on its own: where every wait
    // costs a scheduler tick (a busy machine), three in turn took 11.8 ms against 4.4 ms.
    for (AtomicFileWriter* writer : writers)
        writer->startFlush();
    std::vector<QvResult> flushed(writers.size());
    std::vector<std::thread> helpers;
    helpers.reserve(writers.size());
    for (size_t i = 1; i < writers.size(); ++i) {
        try {
            helpers.emplace_back([&flushed, &writers, i] { flushed[i] = writers[i]->flush(); });
        } catch (const std::system_error&) {
            flushed[i] = writers[i]->flush();
        }
    }
    if (!writers.empty()) flushed[0] = writers[0]->flush();
    for (std::thread& helper : helpers)
        helper.join();
    for (size_t i = 0; i < writers.size(); ++i) {
        QvResult done = flushed[i].error ? flushed[i] : writers[i]->commit();
        if (done.error) {
            for (size_t later = i + 1; later < writers.size(); ++later)
                writers[later]->abandon();
            return done;
        }
        ++committed;
    }
    return QvResult();
}

void AtomicFileWriter::abandon() {
    if (isOpen()) fs().abandonTemporary(m_file);
    m_used = 0;
}
