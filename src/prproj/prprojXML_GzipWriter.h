#pragma once
// Compresses a stream of bytes into one gzip member at zlib's default level (6), on several
// threads: the input is cut into blocks, each block is deflated on its own thread with the 32 KiB
// before it as dictionary and ended on a byte boundary (a sync flush), and the blocks are written
// in order, so the result is one deflate stream that any gzip reader inflates to the input.
// Written bytes go to an AtomicFileWriter, which the caller commits.

#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <string_view>

#include "core/QvResult.h"

class AtomicFileWriter;

class ParallelGzipWriter {
public:
    // threads: the number of blocks compressed at once (0: one per processor).
    explicit ParallelGzipWriter(AtomicFileWriter& out, unsigned threads = 0);
    ~ParallelGzipWriter();
    ParallelGzipWriter(const ParallelGzipWriter&) = delete;
    ParallelGzipWriter& operator=(const ParallelGzipWriter&) = delete;

    void write(std::string_view bytes);
    // Compresses what is left, ends the stream and writes the gzip trailer. Success, or the first
    // failure: the output's errno value as the kind errorKindOf gives it (IO for a full disk), or
    // IO without an errno value when zlib failed.
    QvResult finish();

private:
    struct Block {
        std::string output;
        uint32_t crc = 0;
        size_t inputSize = 0;
        bool ok = false;
    };

    static constexpr int kDeflateFailed = -1;

    QvResult outcome() const;
    static Block compressBlock(std::string input, std::string dictionary, bool last);
    void dispatch(bool last);
    void writeOldest();

    AtomicFileWriter& m_out;
    size_t m_maxInFlight;
    std::string m_pending;     // input of the block being filled
    std::string m_dictionary;  // the last 32 KiB handed to a block
    std::deque<std::future<Block>> m_inFlight;
    uint32_t m_crc = 0;
    uint64_t m_size = 0;
    // The first error: an errno value of the output, or kDeflateFailed.
    int m_error = 0;
    bool m_finished = false;
};
