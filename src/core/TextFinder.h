#pragma once
// TextFinder: finds one text in longer ones in time linear in their length, whatever the text. A
// skipping search that compares the text from one end at each place costs the line's length times
// the text's in its worst case: a search text of thousands of "a" after a "b" over a line of "a"
// compares thousands of bytes at every byte of the line. This one splits the text once, where its
// two halves are compared without ever going back (the two-way search), and still skips ahead by
// the window's last byte, then to the next place of the text's last byte, many bytes at a time.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

class TextFinder {
public:
    explicit TextFinder(std::string_view text);

    // Where the text first starts in `haystack` at or after `from`; std::string_view::npos when it
    // does not. An empty text is found at `from` when `from` is at most the haystack's size.
    size_t find(std::string_view haystack, size_t from = 0) const;
    // Where the text next starts in `haystack` after `previous`, a place where it starts there (from
    // find or findAfter). The search goes on as find's own would past a match, so a walk over every
    // place, overlapping ones too, stays linear in the haystack's length.
    size_t findAfter(std::string_view haystack, size_t previous) const;

    const std::string& text() const { return text_; }
    size_t size() const { return text_.size(); }

private:
    // The two-way search from the window at `at`, whose first `known` bytes are known to match.
    size_t search(std::string_view haystack, size_t at, size_t known) const;

    std::string text_;
    size_t split_ = 0;   // where the right half starts
    size_t period_ = 1;  // the shift after the left half failed or matched: the text's period when it repeats
    size_t memory_ = 0;  // with a repeating text, how much of the next window is known to match
    // How far the window moves when its last byte is this one: from its last place in the text to
    // the end, the text's size when it holds none.
    std::array<size_t, 256> skip_{};
};
