#include "core/TextFinder.h"

#include <algorithm>
#include <cstring>

namespace {

// The text's maximal suffix under the byte order, or under the reverse order: where it starts
// and its period. The later start of the two orders splits the text so that the right half is
// compared from its start and the left half from its end, neither ever again from an earlier
// byte (the critical factorization).
struct Suffix {
    size_t start;
    size_t period;
};

Suffix maximalSuffix(std::string_view text, bool reversed) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    size_t best = 0;  // the start of the best suffix so far
    size_t next = 1;  // the start of the suffix compared with it
    size_t k = 0;     // how many bytes of the two matched
    size_t period = 1;
    while (next + k < text.size()) {
        const unsigned char a = byte(best + k);
        const unsigned char b = byte(next + k);
        if (a == b) {
            if (++k == period) {
                next += period;
                k = 0;
            }
        } else if (reversed ? a < b : a > b) {
            next += k + 1;
            k = 0;
            period = next - best;
        } else {
            best = next++;
            k = 0;
            period = 1;
        }
    }
    return Suffix{best, period};
}

}  // namespace

TextFinder::TextFinder(std::string_view text) : text_(text) {
    const size_t size = text_.size();
    skip_.fill(size);
    for (size_t at = 0; at < size; ++at)
        skip_[static_cast<unsigned char>(text_[at])] = size - 1 - at;
    if (size < 2) return;
    const Suffix forward = maximalSuffix(text_, false);
    const Suffix backward = maximalSuffix(text_, true);
    const Suffix critical = forward.start >= backward.start ? forward : backward;
    split_ = critical.start;
    if (std::memcmp(text_.data(), text_.data() + critical.period, split_) == 0) {
        // The text repeats with that period: after a left half failed, the next window's first
        // size - period bytes are known to match.
        period_ = critical.period;
        memory_ = size - critical.period;
    } else {
        // No match starts before the window moves past one half.
        period_ = std::max(split_, size - split_ + 1);
        memory_ = 0;
    }
}

size_t TextFinder::find(std::string_view haystack, size_t from) const {
    const size_t size = text_.size();
    if (from > haystack.size() || haystack.size() - from < size) return std::string_view::npos;
    if (size == 0) return from;
    const char* const hay = haystack.data();
    if (size == 1) {
        const void* hit = std::memchr(hay + from, text_[0], haystack.size() - from);
        return hit ? size_t(static_cast<const char*>(hit) - hay) : std::string_view::npos;
    }
    return search(haystack, from, 0);
}

size_t TextFinder::findAfter(std::string_view haystack, size_t previous) const {
    if (text_.size() < 2) return find(haystack, previous + 1);
    // No place starts less than a period after a match, and with a repeating text the window a
    // period on is known to match all but its last period.
    return search(haystack, previous + period_, memory_);
}

size_t TextFinder::search(std::string_view haystack, size_t at, size_t known) const {
    const size_t size = text_.size();
    const char* const hay = haystack.data();
    const char* const text = text_.data();
    const size_t last = haystack.size() - size;  // the last window's start
    while (at <= last) {
        if (const size_t skip = skip_[static_cast<unsigned char>(hay[at + size - 1])]; skip != 0) {
            // A repeating text whose window matched all but its end: no match before that part.
            at += std::max(skip, known);
            known = 0;
            if (at > last) break;
            // The next window that can match ends with the text's last byte: found many bytes at
            // a time, that byte being rare in the line or the skips short.
            const void* end = std::memchr(hay + at + size - 1, text[size - 1], last - at + 1);
            if (!end) break;
            at = size_t(static_cast<const char*>(end) - hay) - (size - 1);
            continue;
        }
        size_t k = std::max(split_, known);
        while (k < size && text[k] == hay[at + k])
            ++k;
        if (k < size) {
            at += k - split_ + 1;
            known = 0;
            continue;
        }
        for (k = split_; k > known && text[k - 1] == hay[at + k - 1];)
            --k;
        if (k <= known) return at;
        at += period_;
        known = memory_;
    }
    return std::string_view::npos;
}
