#include "prproj/prprojXML_GzipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <zlib.h>

#include "core/AtomicFileWriter.h"
#include "core/scopedState_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

// Inflates a gzip file: the bytes of its first member and whether that member took the whole
// file (one member, nothing after it).
std::string inflateOneMember(const std::string& gzip, bool& wholeFile) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
    stream.avail_in = static_cast<uInt>(gzip.size());
    char buffer[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    wholeFile = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return out;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Project-like text with some noise, so that blocks refer back across their borders.
std::string sampleText(size_t size) {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size)
        text += "\t\t<Clip ObjectRef=\"" + std::to_string(random() % 5000) + "\"/>\n";
    text.resize(size);
    return text;
}

TEST(ParallelGzipWriterTest, OneMemberThatInflatesToTheInputWhateverTheSizeAndThreads) {
    const ScratchFolder scratch("wf_gzip_");
    const size_t mib = size_t(1) << 20;
    const size_t sizes[] = {0, 1, 1000, mib - 1, mib, mib + 1, 3 * mib + 12345};
    for (size_t size : sizes) {
        for (unsigned threads : {1u, 3u}) {
            for (size_t piece : {size_t(1) << 16, size_t(333333)}) {
                SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads, pieces of " +
                             std::to_string(piece));
                const std::string input = sampleText(size);
                const std::string path = scratch.path("out.gz");
                AtomicFileWriter output(path);
                ASSERT_EQ(output.open(), 0);
                ParallelGzipWriter gzip(output, threads);
                for (size_t at = 0; at < input.size(); at += piece)
                    gzip.write(std::string_view(input).substr(at, piece));
                ASSERT_EQ(gzip.finish(), 0);
                ASSERT_EQ(output.commit(), 0);
                const std::string compressed = readAll(path);
                bool wholeFile = false;
                EXPECT_EQ(inflateOneMember(compressed, wholeFile), input);
                EXPECT_TRUE(wholeFile);
                // Compressed like zlib's level 6: far below the input for project text.
                if (size > 1000) {
                    EXPECT_LT(compressed.size(), input.size() / 3);
                }
            }
        }
    }
}

}  // namespace
