#pragma once
// Progress lines of the commands that read a project's XML.

#include <iosfwd>
#include <memory>

// The reading-progress callback: prints "<<{"progress":p}>>" and flushes whenever the value
// grew by at least 0.01 since the last printed value.
class xmlProgressCallback {
public:
    explicit xmlProgressCallback(std::ostream& out);
    // One read among several of a command: the value is fraction * scale + offset, and the last
    // printed value is shared with the callbacks of the other reads.
    xmlProgressCallback(std::ostream& out, float scale, float offset, std::shared_ptr<float> lastPrinted);
    void operator()(float fraction);

    // For a reading that reports position / totalSize: the first position in [from, last] at
    // which operator() would print now, or -1 when none would, so that the positions before it
    // can go unreported. That needs the value to grow with the position; when scale or
    // totalSize is not positive the answer is `from` itself.
    long long firstPrintingPosition(long long from, long long last, float totalSize) const;

private:
    float valueOf(float fraction) const;
    bool prints(float value) const;

    std::ostream* m_out;
    float m_scale = 1.0f;
    float m_offset = 0.0f;
    std::shared_ptr<float> m_lastPrinted;
};
