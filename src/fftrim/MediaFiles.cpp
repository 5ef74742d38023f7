/*
 * Connects FFmpeg's custom I/O to the platform file layer. MediaOutput wraps a write-only
 * AVIOContext whose write and seek callbacks go to a platform temporary file. open must succeed
 * before context() is used. commit flushes and frees the context, and only when no write error was
 * recorded does it hand the file to commitTemporary. formatOpeningFurtherFiles probes a file
 * through a read-only AVIOContext over a stdio stream and returns the format name when it is on a
 * fixed list.
 */
#include "fftrim/MediaFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/inputFile.h"

namespace {

// Probe buffer size for formatOpeningFurtherFiles.
constexpr int kBufferSize = 64 * 1024;
// Output buffer: fewer, larger writes; still small enough to stay in the processor's cache.
constexpr int kOutputBufferSize = 256 * 1024;

platform::FileSystem& fs() { return platform::fileSystem(); }

// FFmpeg 7 gives the bytes to write as const.
#if defined(FF_API_AVIO_WRITE_NONCONST) && !FF_API_AVIO_WRITE_NONCONST
using WrittenBytes = const uint8_t*;
#else
using WrittenBytes = uint8_t*;
#endif

// FFmpeg expects the count written, so success returns size; a platform error code rc becomes
// AVERROR(rc).
int writeTemporary(void* opaque, WrittenBytes bytes, int size) {
    auto* file = static_cast<platform::TemporaryFile*>(opaque);
    const int rc = fs().appendTemporary(*file, reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    return rc == 0 ? size : AVERROR(rc);
}

int64_t seekTemporary(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<platform::TemporaryFile*>(opaque);
    int64_t position = 0;
    // AVSEEK_SIZE asks for the size without moving: the position is saved, the end measured, and
    // the saved position restored.
    if (whence & AVSEEK_SIZE) {
        int64_t current = 0, size = 0;
        if (int rc = fs().seekTemporary(*file, 0, SEEK_CUR, current)) return AVERROR(rc);
        if (int rc = fs().seekTemporary(*file, 0, SEEK_END, size)) return AVERROR(rc);
        if (int rc = fs().seekTemporary(*file, current, SEEK_SET, position)) return AVERROR(rc);
        return size;
    }
    // AVSEEK_FORCE is a flag for FFmpeg, so it is masked off before whence reaches the platform
    // seek.
    if (int rc = fs().seekTemporary(*file, offset, whence & ~AVSEEK_FORCE, position)) return AVERROR(rc);
    return position;
}

int readInput(void* opaque, uint8_t* bytes, int size) {
    std::FILE* file = static_cast<std::FILE*>(opaque);
    const size_t got = std::fread(bytes, 1, static_cast<size_t>(size), file);
    // fread returns 0 both on error and at the end of the file; ferror tells the two apart.
    if (got == 0) return std::ferror(file) ? AVERROR(EIO) : AVERROR_EOF;
    return static_cast<int>(got);
}

int64_t seekInput(void* opaque, int64_t offset, int whence) {
    std::FILE* file = static_cast<std::FILE*>(opaque);
    if (whence & AVSEEK_SIZE) {
        const off_t current = ::ftello(file);
        if (current < 0 || ::fseeko(file, 0, SEEK_END) != 0) return AVERROR(errno);
        const off_t size = ::ftello(file);
        ::fseeko(file, current, SEEK_SET);
        return size;
    }
    if (::fseeko(file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ::ftello(file);
}

void freeContext(AVIOContext*& context) {
    if (!context) return;
    av_freep(&context->buffer);
    avio_context_free(&context);
}

}  // namespace

MediaOutput::MediaOutput(const char* target) { m_file.target = target ? target : ""; }

MediaOutput::~MediaOutput() {
    freeContext(m_context);
    fs().abandonTemporary(m_file);
}

int MediaOutput::open() {
    // Saved before createTemporary, which writes into m_file, and put back afterwards.
    const std::string target = m_file.target;
    if (int rc = fs().createTemporary(target, m_file)) return AVERROR(rc);
    m_file.target = target;
    m_file.writeBehind = true;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBufferSize));
    if (buffer)
        m_context = avio_alloc_context(buffer, kOutputBufferSize, 1, &m_file, nullptr, writeTemporary, seekTemporary);
    // Either allocation may fail; a null buffer leaves m_context null, and av_free of null does
    // nothing.
    if (!m_context) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    return 0;
}

int MediaOutput::commit() {
    if (!m_context) return AVERROR(EBADF);
    avio_flush(m_context);
    // Read before freeContext, because the error field lives in the context being freed.
    const int written = m_context->error;
    freeContext(m_context);
    // A write error skips the commit and leaves the temporary file for the destructor to abandon.
    if (written < 0) return written;
    const int rc = fs().commitTemporary(m_file);
    return rc == 0 ? 0 : AVERROR(rc);
}

bool opensFurtherFiles(const char* formatName) {
    if (!formatName) return false;
    for (const char* name : {"hls", "dash", "concat", "imf"}) {
        if (std::strcmp(formatName, name) == 0) return true;
    }
    return false;
}

const char* formatOpeningFurtherFiles(const char* path) {
    std::FILE* file = nullptr;
    if (!path || platform::openStdioInput(path, file) != 0) return nullptr;
    const char* refused = nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    AVIOContext* context =
        buffer ? avio_alloc_context(buffer, kBufferSize, 0, file, readInput, nullptr, seekInput) : nullptr;
    // When avio_alloc_context fails the buffer is freed here; otherwise freeContext frees it along
    // with the context.
    if (!context) av_free(buffer);
    const AVInputFormat* format = nullptr;
    if (context && av_probe_input_buffer2(context, &format, path, nullptr, 0, 0) >= 0 && format &&
        opensFurtherFiles(format->name))
        refused = format->name;
    freeContext(context);
    std::fclose(file);
    return refused;
}
