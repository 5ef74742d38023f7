#include "prproj/prprojXML_Inflater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace {

// windowBits 15 + 16 for gzip framing, 15 for zlib framing.
std::string deflated(std::string_view bytes, int windowBits, int level = 6) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
std::string gzipped(const std::string& bytes) { return deflated(bytes, 15 + 16); }
std::string zlibbed(const std::string& bytes) { return deflated(bytes, 15); }

// Text that compresses a little only, so members span several input blocks.
std::string sampleText(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += "\t<Node ObjectID=\"" + std::to_string(random()) + "\">";
        text += static_cast<char>('a' + random() % 26);
        text += "</Node>\n";
    }
    text.resize(size);
    return text;
}

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// A temporary file holding `bytes`, read from its start.
FilePtr fileHolding(const std::string& bytes) {
    FilePtr file(std::tmpfile(), std::fclose);
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    std::rewind(file.get());
    return file;
}

struct Result {
    InflateOutcome outcome;
    std::string bytes;
};

Result inflateBytes(const std::string& compressed) {
    const FilePtr file = fileHolding(compressed);
    Result result;
    result.outcome = inflateProject(file.get(), [&](const char* data, size_t size) {
        result.bytes.append(data, size);
        return true;
    });
    return result;
}

TEST(ProjectInflater, InflatesEveryFramingTheConverterReads) {
    const std::string a = sampleText(3 << 20, 1);
    const std::string b = sampleText(5000, 2);
    struct Case {
        const char* name;
        std::string compressed;
        std::string expected;
        bool trailing;
    };
    const Case cases[] = {
        {"one gzip member over several input blocks", gzipped(a), a, false},
        {"zlib framing", zlibbed(a), a, false},
        {"three gzip members", gzipped(b) + gzipped(a) + gzipped(b), b + a + b, false},
        {"an empty member between two", gzipped(b) + gzipped("") + gzipped(b), b + b, false},
        {"zlib stream then a gzip member", zlibbed(b) + gzipped(b), b + b, false},
        {"one byte after the member", gzipped(b) + "x", b, true},
        {"text after the member", gzipped(b) + "not gzip\n", b, true},
        {"a gzip magic byte alone after the member", gzipped(b) + "\x1f", b, true},
    };
    for (const Case& c : cases) {
        const Result result = inflateBytes(c.compressed);
        EXPECT_EQ(result.outcome.status, InflateStatus::Done) << c.name;
        EXPECT_EQ(result.outcome.trailingBytesIgnored, c.trailing) << c.name;
        EXPECT_TRUE(result.bytes == c.expected) << c.name << ": " << result.bytes.size() << " bytes";
    }
}

// A gzip member of about `size` bytes (stored blocks, whose size follows the text's byte for byte
// but for the count of blocks) and the text it holds: a start of `pool`.
std::pair<std::string_view, std::string> memberOfSize(std::string_view pool, size_t size) {
    std::string_view text;
    std::string member;
    size_t textSize = size;
    for (int attempt = 0; attempt < 3 && member.size() != size; ++attempt) {
        text = pool.substr(0, textSize);
        member = deflated(text, 15 + 16, 0);
        textSize += size - member.size();
    }
    return {text, member};
}

// The input is read in pieces of growing size, then in whole blocks; a member may end anywhere
// around the end of one piece, with the next member's first bytes already in the inflater.
TEST(ProjectInflater, MembersEndingAroundEveryReadAreAllInflated) {
    const std::string pool = sampleText((1 << 20) + 64, 6);
    const std::string next = sampleText(5000, 5);
    const std::string nextMember = gzipped(next);
    // 16 KiB, then twice as much each time until the block of 1 MiB is full.
    for (const size_t readEnd : {size_t(16) << 10, size_t(48) << 10, size_t(112) << 10, size_t(1) << 20}) {
        for (int shift = -16; shift <= 16; shift += 8) {
            auto [first, compressed] = memberOfSize(pool, readEnd + shift);
            const std::string where = std::to_string(compressed.size()) + " bytes then a member";
            EXPECT_LE(std::max(compressed.size(), readEnd) - std::min(compressed.size(), readEnd), 40u) << where;
            compressed += nextMember;
            const Result result = inflateBytes(compressed);
            const std::string_view bytes = result.bytes;
            EXPECT_EQ(result.outcome.status, InflateStatus::Done) << where;
            EXPECT_FALSE(result.outcome.trailingBytesIgnored) << where;
            EXPECT_TRUE(bytes.size() == first.size() + next.size() && bytes.starts_with(first) && bytes.ends_with(next))
                << where << ": " << bytes.size() << " bytes";
        }
    }
}

TEST(ProjectInflater, DamagedDataIsReportedNeverEndedQuietly) {
    const std::string text = sampleText(200000, 3);
    const std::string whole = gzipped(text);
    std::string badCheck = whole;
    badCheck[badCheck.size() - 6] ^= 0x01;  // the CRC of the member
    std::string badLength = whole;
    badLength[badLength.size() - 1] ^= 0x01;  // the length of the member
    std::string badBlock = whole;
    for (size_t i = 100; i < 300; ++i)
        badBlock[i] = static_cast<char>(badBlock[i] ^ 0x5A);
    std::string badZlibCheck = zlibbed(text);
    badZlibCheck.back() ^= 0x01;
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"one byte", "\x1f"},
        {"plain text", text},
        {"cut inside the data", whole.substr(0, whole.size() / 2)},
        {"cut inside the trailer", whole.substr(0, whole.size() - 3)},
        {"cut inside the header", whole.substr(0, 5)},
        {"bad check value", badCheck},
        {"bad length", badLength},
        {"bad block", badBlock},
        {"bad zlib check value", badZlibCheck},
        {"second member cut short", whole + whole.substr(0, 40)},
    };
    for (const auto& [name, compressed] : cases)
        EXPECT_EQ(inflateBytes(compressed).outcome.status, InflateStatus::Damaged) << name;
}

// The small member inflated ahead of the first project must come out whole: a damaged one would
// leave the inflater's choice of code to the first project, silently.
TEST(ProjectInflater, PreparationInflatesItsOwnMember) { EXPECT_TRUE(prepareInflater()); }

// The reader of the XML follows the inflate a block behind: no block is more than an eighth of
// the bytes before it (16 KiB at first, 1 MiB at most).
TEST(ProjectInflater, BlocksGrowWithWhatCameBefore) {
    const std::string text = sampleText(12 << 20, 5);
    const std::string compressed = gzipped(text);
    const FilePtr file = fileHolding(compressed);
    std::vector<size_t> sizes;
    size_t before = 0;
    const InflateOutcome outcome = inflateProject(file.get(), [&](const char*, size_t size) {
        EXPECT_LE(size, std::clamp(before / 8, size_t(16) << 10, size_t(1) << 20)) << "after " << before;
        sizes.push_back(size);
        before += size;
        return true;
    });
    EXPECT_EQ(outcome.status, InflateStatus::Done);
    EXPECT_EQ(before, text.size());
    ASSERT_GT(sizes.size(), 2u);
    EXPECT_EQ(sizes.front(), size_t(16) << 10);
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), size_t(1) << 20);
}

// Blocks inflated into memory the caller lends, two buffers in turn: each block is handed over
// where it was inflated, and the inflater never reads back what it wrote there (the caller
// overwrites each block once the sink has taken it, as the next user of that memory would).
TEST(ProjectInflater, BlocksGoIntoTheLentMemory) {
    const std::string a = sampleText(3 << 20, 6);
    const std::string b = sampleText(70000, 7);
    const struct {
        const char* name;
        std::string compressed;
        std::string expected;
    } cases[] = {
        {"one gzip member", gzipped(a), a},
        {"zlib framing", zlibbed(a), a},
        {"three gzip members", gzipped(b) + gzipped(a) + gzipped(b), b + a + b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FilePtr file = fileHolding(c.compressed);
        std::vector<std::vector<char>> buffers(2, std::vector<char>(size_t(1) << 20));
        size_t lends = 0;
        char* lent = nullptr;
        size_t lentSize = 0;
        std::string bytes;
        const InflateOutcome outcome = inflateProject(
            file.get(),
            [&](const char* data, size_t size) {
                EXPECT_EQ(data, lent);
                EXPECT_LE(size, lentSize);
                bytes.append(data, size);
                std::fill_n(lent, size, 'X');
                return true;
            },
            [&](size_t size) {
                EXPECT_LE(size, size_t(1) << 20);
                lent = buffers[lends++ % 2].data();
                lentSize = size;
                return lent;
            });
        EXPECT_EQ(outcome.status, InflateStatus::Done);
        EXPECT_TRUE(bytes == c.expected);
    }
}

TEST(ProjectInflater, SinkCanStopTheInflate) {
    const std::string compressed = gzipped(sampleText(3 << 20, 4));
    const FilePtr file = fileHolding(compressed);
    int blocks = 0;
    const InflateOutcome outcome = inflateProject(file.get(), [&](const char*, size_t) { return ++blocks < 2; });
    EXPECT_EQ(outcome.status, InflateStatus::SinkStopped);
    EXPECT_EQ(blocks, 2);
}

}  // namespace
