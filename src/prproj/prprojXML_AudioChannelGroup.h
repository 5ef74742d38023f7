#pragma once
// The audio channel groups of a master clip as the analysis reports them and the rewrite
// restores them.

#include <cstdint>
#include <utility>
#include <vector>

// One audio channel group of a master clip: its channel type (-1 when not given) and its
// channels as (source clip index, channel index) pairs.
struct AudioChannelGroup {
    AudioChannelGroup() = default;
    int64_t type = -1;
    std::vector<std::pair<int64_t, int64_t>> channels;
};
