#include "prproj/prprojXML_GzipWriter.h"

#include <algorithm>
#include <thread>

#include <zlib.h>

#include "core/AtomicFileWriter.h"
#include "core/onDemandLibrary.h"

namespace {

// What the writer calls of zlib, opened on first use: only commands that write a project need it.
struct ZlibCalls {
    decltype(&crc32) crc;
    decltype(&crc32_combine) crcCombine;
    decltype(&deflateInit2_) init;
    decltype(&deflateSetDictionary) setDictionary;
    decltype(&deflateBound) bound;
    decltype(&deflate) compress;
    decltype(&deflateEnd) end;
};

const ZlibCalls& zlib() {
    static const ZlibCalls calls = [] {
        OnDemandLibrary library(WF_ZLIB_PATH);
        return ZlibCalls{
            WF_LIBRARY_FUNCTION(library, crc32),         WF_LIBRARY_FUNCTION(library, crc32_combine),
            WF_LIBRARY_FUNCTION(library, deflateInit2_), WF_LIBRARY_FUNCTION(library, deflateSetDictionary),
            WF_LIBRARY_FUNCTION(library, deflateBound),  WF_LIBRARY_FUNCTION(library, deflate),
            WF_LIBRARY_FUNCTION(library, deflateEnd)};
    }();
    return calls;
}

constexpr size_t kBlockSize = size_t(1) << 20;
constexpr size_t kDictionarySize = size_t(32) * 1024;
constexpr int kLevel = 6;  // zlib's default (-1)
constexpr int kRawDeflate = -15;
constexpr int kMemLevel = 8;
// Magic, deflate, no flags, no time, no extra flags, OS Unix: what zlib's own gzip header holds.
constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

void putLittleEndian32(AtomicFileWriter& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Runs on a worker thread and touches nothing shared.
ParallelGzipWriter::Block ParallelGzipWriter::compressBlock(std::string input, std::string dictionary, bool last) {
    const ZlibCalls& z = zlib();
    Block result;
    result.inputSize = input.size();
    result.crc =
        static_cast<uint32_t>(z.crc(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
    z_stream stream{};
    if (z.init(&stream, kLevel, Z_DEFLATED, kRawDeflate, kMemLevel, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
               static_cast<int>(sizeof(z_stream))) != Z_OK)
        return result;
    bool ok = dictionary.empty() || z.setDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                    static_cast<uInt>(dictionary.size())) == Z_OK;
    // Room for what a project's XML deflates to (about a twentieth of it), grown by the loop when
    // short: the bound, which only data that does not compress needs, zero-filled for every block
    // cost a sixth of the whole rewrite in the page faults of its fresh memory.
    result.output.resize(std::min<size_t>(z.bound(&stream, static_cast<uLong>(input.size())), input.size() / 8) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    size_t produced = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (ok) {
        if (produced == result.output.size()) result.output.resize(result.output.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(result.output.data() + produced);
        stream.avail_out = static_cast<uInt>(result.output.size() - produced);
        const int rc = z.compress(&stream, flush);
        produced = result.output.size() - stream.avail_out;
        // Done: the stream ended, or (sync flush) all input was taken and the output not filled.
        if (last ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR) && stream.avail_out != 0) break;
        ok = rc == Z_OK || (rc == Z_BUF_ERROR && stream.avail_out == 0);
    }
    z.end(&stream);
    result.output.resize(produced);
    result.ok = ok;
    return result;
}

ParallelGzipWriter::ParallelGzipWriter(AtomicFileWriter& out, unsigned threads) : m_out(out) {
    zlib();  // opened here, so that a library that cannot be opened ends the command on its own thread
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // Two blocks per thread keep every thread busy while the oldest is written.
    m_maxInFlight = size_t(threads) * 2;
    m_out.write(std::string_view(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader));
    m_pending.reserve(kBlockSize);
}

ParallelGzipWriter::~ParallelGzipWriter() {
    for (auto& block : m_inFlight)
        block.wait();
}

void ParallelGzipWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t take = std::min(bytes.size(), kBlockSize - m_pending.size());
        m_pending.append(bytes.data(), take);
        bytes.remove_prefix(take);
        if (m_pending.size() == kBlockSize) dispatch(false);
    }
}

void ParallelGzipWriter::dispatch(bool last) {
    if (m_inFlight.size() == m_maxInFlight) writeOldest();
    std::string input;
    input.swap(m_pending);
    m_pending.reserve(kBlockSize);
    std::string dictionary = m_dictionary;
    // The next block's dictionary: the last 32 KiB of the input so far.
    if (input.size() >= kDictionarySize) {
        m_dictionary.assign(input, input.size() - kDictionarySize, kDictionarySize);
    } else {
        m_dictionary.append(input);
        if (m_dictionary.size() > kDictionarySize) m_dictionary.erase(0, m_dictionary.size() - kDictionarySize);
    }
    m_inFlight.push_back(std::async(std::launch::async, &ParallelGzipWriter::compressBlock, std::move(input),
                                    std::move(dictionary), last));
}

void ParallelGzipWriter::writeOldest() {
    Block block = m_inFlight.front().get();
    m_inFlight.pop_front();
    if (!block.ok && m_error == 0) m_error = kDeflateFailed;
    m_crc = static_cast<uint32_t>(zlib().crcCombine(m_crc, block.crc, static_cast<z_off_t>(block.inputSize)));
    m_size += block.inputSize;
    m_out.write(block.output);
}

QvResult ParallelGzipWriter::finish() {
    if (m_finished) return outcome();
    m_finished = true;
    dispatch(true);
    while (!m_inFlight.empty())
        writeOldest();
    putLittleEndian32(m_out, m_crc);
    putLittleEndian32(m_out, static_cast<uint32_t>(m_size & 0xFFFFFFFFu));
    if (m_error == 0) m_error = m_out.error();
    return outcome();
}

QvResult ParallelGzipWriter::outcome() const {
    if (m_error == 0) return QvResult();
    if (m_error == kDeflateFailed) return QvResult::failure(QvErrorKind::IO, "Cannot compress the stream");
    return QvResult::systemFailure(m_error, "Cannot write the compressed stream");
}
