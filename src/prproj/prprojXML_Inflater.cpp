#include "prproj/prprojXML_Inflater.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "core/onDemandLibrary.h"

namespace {

// What the inflater calls of ISA-L, opened on first use: only commands that read a project need it.
struct IsalCalls {
    decltype(&isal_inflate_init) init;
    decltype(&isal_inflate) inflate;
    decltype(&isal_inflate_reset) reset;
};

const IsalCalls& isal() {
    static const IsalCalls calls = [] {
        OnDemandLibrary library(WF_ISAL_PATH);
        return IsalCalls{WF_LIBRARY_FUNCTION(library, isal_inflate_init), WF_LIBRARY_FUNCTION(library, isal_inflate),
                         WF_LIBRARY_FUNCTION(library, isal_inflate_reset)};
    }();
    return calls;
}

constexpr std::size_t kInputBlock = std::size_t(1) << 20;
// The first reads and inflates are smaller, so that the first block reaches the sink without
// waiting for a whole megabyte of fresh memory: the reader of a small project waits for it, and
// every fresh page of it costs a fault. The reads double up to the block above.
constexpr std::size_t kFirstInputRead = std::size_t(16) << 10;
constexpr std::size_t kFirstOutput = std::size_t(16) << 10;
// An output block is at most this share of what was inflated before it (a power of two, at
// least the first block and at most the whole block). The reader reads the XML behind the
// inflate and waits for each block whole: blocks that doubled reached half of a 2 MB project in
// its last block, which the reader then read alone; kept to an eighth, the reader of the 1.7 MB
// bench project waited 0.7 ms less. Projects of more than 8 MB soon reach whole blocks.
constexpr std::size_t kGrowthShare = 8;

bool startsGzipMember(const std::uint8_t* data) { return data[0] == 0x1f && data[1] == 0x8b; }

// The compressed bytes, read a block at a time into the inflater's input.
class CompressedInput {
public:
    // The block is not cleared: only the bytes read into it are ever used.
    CompressedInput(std::FILE* file, inflate_state& state)
        : file_(file), state_(state), block_(std::make_unique_for_overwrite<std::uint8_t[]>(kInputBlock)) {}

    // Makes at least `wanted` bytes available unless the file ends first; false on a read error.
    // New bytes go after the unread ones while the block has room; only a full block moves its
    // unread bytes to the front.
    bool ensure(std::size_t wanted) {
        while (state_.avail_in < wanted && !atEnd_) {
            const std::size_t unread = state_.avail_in;
            if (filled_ == kInputBlock) {
                if (unread > 0) std::memmove(block_.get(), state_.next_in, unread);
                filled_ = unread;
            }
            const std::size_t room = std::min(readSize_, kInputBlock - filled_);
            const std::size_t got = std::fread(block_.get() + filled_, 1, room, file_);
            readSize_ = std::min(readSize_ * 2, kInputBlock);
            if (got == 0) {
                if (std::ferror(file_)) return false;
                atEnd_ = true;
            }
            filled_ += got;
            state_.next_in = block_.get() + filled_ - unread - got;
            state_.avail_in = static_cast<std::uint32_t>(unread + got);
        }
        return true;
    }

    // After the end of a member, whole bytes the inflater read ahead into its bit buffer belong
    // to what follows (it keeps them after a zlib stream): they go back to the input. They were
    // taken from the current block, just before next_in.
    void giveBackReadAhead() {
        const auto bytes = static_cast<std::uint32_t>(state_.read_in_length / 8);
        if (bytes == 0 || state_.next_in - block_.get() < static_cast<std::ptrdiff_t>(bytes)) return;
        state_.next_in -= bytes;
        state_.avail_in += bytes;
        state_.read_in = 0;
        state_.read_in_length = 0;
    }

private:
    std::FILE* file_;
    inflate_state& state_;
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t filled_ = 0;                  // the unread bytes end here
    std::size_t readSize_ = kFirstInputRead;  // the next read's size, at most
    bool atEnd_ = false;
};

// "<?xml version=\"1.0\"?>\n<a/>\n" as gzip -9 writes it: one member with a compressed block and a
// check value, so that every part of the inflater chooses its code.
constexpr std::uint8_t kSmallMember[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xb3, 0xb1,
                                         0xaf, 0xc8, 0xcd, 0x51, 0x28, 0x4b, 0x2d, 0x2a, 0xce, 0xcc, 0xcf, 0xb3,
                                         0x55, 0x32, 0xd4, 0x33, 0x50, 0xb2, 0xb7, 0xe3, 0xb2, 0x49, 0xd4, 0xb7,
                                         0xe3, 0x02, 0x00, 0xfe, 0x0b, 0x84, 0x3e, 0x1b, 0x00, 0x00, 0x00};
constexpr std::string_view kSmallMemberText = "<?xml version=\"1.0\"?>\n<a/>\n";

}  // namespace

bool prepareInflater() {
    try {
        const IsalCalls& calls = isal();
        auto state = std::make_unique_for_overwrite<inflate_state>();
        calls.init(state.get());
        state->crc_flag = ISAL_GZIP;
        std::uint8_t input[sizeof kSmallMember];
        std::memcpy(input, kSmallMember, sizeof input);
        char output[64];
        state->next_in = input;
        state->avail_in = sizeof input;
        state->next_out = reinterpret_cast<std::uint8_t*>(output);
        state->avail_out = sizeof output;
        return calls.inflate(state.get()) == ISAL_DECOMP_OK && state->block_state == ISAL_BLOCK_FINISH &&
               std::string_view(output, sizeof output - state->avail_out) == kSmallMemberText;
    } catch (const std::exception&) {
        return false;  // the library or memory missing: reported by the inflate that needs them
    }
}

InflateOutcome inflateProject(std::FILE* compressed, const InflateSink& sink) {
    // One block used over and over: each is handed over before the next is inflated.
    std::unique_ptr<char[]> block;
    return inflateProject(compressed, sink, [&block](std::size_t) {
        if (!block) block = std::make_unique_for_overwrite<char[]>(kMostInflatedBlockBytes);
        return block.get();
    });
}

InflateOutcome inflateProject(std::FILE* compressed, const InflateSink& sink, const InflateOutput& lend) {
    InflateOutcome outcome;
    // isal_inflate_init sets up every field the inflater reads: no need to clear its windows.
    auto state = std::make_unique_for_overwrite<inflate_state>();
    const IsalCalls& calls = isal();
    calls.init(state.get());
    CompressedInput input(compressed, *state);
    std::size_t outputSize = kFirstOutput;
    std::size_t inflated = 0;

    auto fail = [&outcome](InflateStatus status) {
        outcome.status = status;
        return outcome;
    };
    if (!input.ensure(2)) return fail(InflateStatus::ReadFailed);
    if (state->avail_in == 0) return fail(InflateStatus::Damaged);
    // One byte cannot start either framing: the inflater refuses it as a bad zlib header.
    state->crc_flag = state->avail_in >= 2 && startsGzipMember(state->next_in) ? ISAL_GZIP : ISAL_ZLIB;

    for (;;) {
        std::uint8_t* const output = reinterpret_cast<std::uint8_t*>(lend(outputSize));
        state->next_out = output;
        state->avail_out = static_cast<std::uint32_t>(outputSize);
        const std::uint32_t inputBefore = state->avail_in;
        if (calls.inflate(state.get()) != ISAL_DECOMP_OK) return fail(InflateStatus::Damaged);
        const std::size_t produced = outputSize - state->avail_out;
        inflated += produced;
        outputSize = std::clamp(std::bit_floor(inflated / kGrowthShare), kFirstOutput, kMostInflatedBlockBytes);
        if (produced > 0 && !sink(reinterpret_cast<const char*>(output), produced))
            return fail(InflateStatus::SinkStopped);

        if (state->block_state == ISAL_BLOCK_FINISH) {
            input.giveBackReadAhead();
            // Another gzip member may follow; anything else after the end is left alone.
            if (!input.ensure(2)) return fail(InflateStatus::ReadFailed);
            if (state->avail_in == 0) return outcome;
            if (state->avail_in < 2 || !startsGzipMember(state->next_in)) {
                outcome.trailingBytesIgnored = true;
                return outcome;
            }
            std::uint8_t* next = state->next_in;
            const std::uint32_t available = state->avail_in;
            calls.reset(state.get());
            state->next_in = next;
            state->avail_in = available;
            state->crc_flag = ISAL_GZIP;
            continue;
        }
        // The output block is full: more may be waiting inside the inflater.
        if (state->avail_out == 0) continue;
        // The inflater wants more input than it has.
        const std::uint32_t available = state->avail_in;
        if (available == 0 || (available == inputBefore && produced == 0)) {
            if (!input.ensure(available + 1)) return fail(InflateStatus::ReadFailed);
            if (state->avail_in == available) return fail(InflateStatus::Damaged);  // cut short inside a member
        }
    }
}
