// Inflates a compressed project file with ISA-L's inflater: gzip members written one after the
// other (all of them, as gzip -dc does) or one zlib stream, told apart by the first two bytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

enum class InflateStatus {
    Done,         // every member inflated and checked
    Damaged,      // not compressed data, a bad block or check value, or data cut short
    ReadFailed,   // the file could not be read
    SinkStopped,  // the sink refused a block
};

struct InflateOutcome {
    InflateStatus status = InflateStatus::Done;
    // Bytes after the last member that do not start another gzip member were left alone.
    bool trailingBytesIgnored = false;
};

// The largest block the inflater hands over.
inline constexpr std::size_t kMostInflatedBlockBytes = std::size_t(1) << 20;

// Receives the inflated bytes in order, a block at a time; false stops the inflate. The first
// block is 16 KiB at most, a later one an eighth of the bytes before it at most (and
// kMostInflatedBlockBytes).
using InflateSink = std::function<bool(const char* data, std::size_t size)>;

// Reads `compressed` from its current position to its end.
InflateOutcome inflateProject(std::FILE* compressed, const InflateSink& sink);

// Lends the inflater the memory for its next block, of at most `size` bytes (never more than
// kMostInflatedBlockBytes). The inflater writes there until it hands the block to the sink;
// memory lent for a block that came out empty may be lent again for the next one. Never nullptr
// (it throws instead).
using InflateOutput = std::function<char*(std::size_t size)>;

// As above, each block inflated into memory that `output` lends, so that the caller may keep a
// block where it is after the sink has taken it.
InflateOutcome inflateProject(std::FILE* compressed, const InflateSink& sink, const InflateOutput& output);

// Opens the inflater's library and inflates a small member of its own, so that the inflater has
// picked its code for this processor (processor queries, slow in a virtual machine) before the
// first project: a thread about to inflate calls it while its input is being opened. Never
// throws: false when the library cannot be opened, memory runs out or the member does not come
// out whole; inflateProject then meets the same failure and reports it where it always does.
bool prepareInflater();
