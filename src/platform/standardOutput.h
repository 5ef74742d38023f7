#pragma once
// Keeps what third-party code prints from reaching the program's standard output: the panel reads
// that stream and takes every line on it as the program's own.

namespace platform {

// While it lives (or until restore), the standard output descriptor writes to the null device.
// Whatever was buffered before goes out first; whatever is buffered meanwhile is dropped.
class SilencedStandardOutput {
public:
    SilencedStandardOutput();
    ~SilencedStandardOutput();
    SilencedStandardOutput(const SilencedStandardOutput&) = delete;
    SilencedStandardOutput& operator=(const SilencedStandardOutput&) = delete;

    // Puts the original descriptor back; later calls do nothing.
    void restore();

private:
    int m_saved = -1;
};

}  // namespace platform
