/*
 * operator() maps a fraction through scale and offset. It prints a progress line only once the
 * value has passed the shared last printed value by 0.01, and then records the new value there.
 * firstPrintingPosition runs the same test over positions, so a reader can skip the reports that
 * would print nothing.
 */
#include "prproj/xmlProgressCallback.h"

#include <ostream>

#include "core/CommandVoice.h"

xmlProgressCallback::xmlProgressCallback(std::ostream& out)
    : m_out(&out), m_lastPrinted(std::make_shared<float>(0.0f)) {}

xmlProgressCallback::xmlProgressCallback(std::ostream& out, float scale, float offset,
                                         std::shared_ptr<float> lastPrinted)
    : m_out(&out), m_scale(scale), m_offset(offset), m_lastPrinted(std::move(lastPrinted)) {}

float xmlProgressCallback::valueOf(float fraction) const { return fraction * m_scale + m_offset; }

// A NaN compares false and never prints.
bool xmlProgressCallback::prints(float value) const { return value - *m_lastPrinted >= 0.01f; }

long long xmlProgressCallback::firstPrintingPosition(long long from, long long last, float totalSize) const {
    const auto printsAt = [&](long long position) { return prints(valueOf(static_cast<float>(position) / totalSize)); };
    // A non-positive scale or size gives no growing value, so nothing is skipped.
    if (!(m_scale > 0.0f) || !(totalSize > 0.0f)) return from <= last ? from : -1;  // no order to rely on
    // With a growing value, if the last position does not print, no earlier one does either.
    if (from > last || !printsAt(last)) return -1;
    // Throughout the loop, last prints, and the range narrows to the first position that does.
    while (from < last) {
        const long long middle = from + (last - from) / 2;
        if (printsAt(middle)) {
            last = middle;
        } else {
            from = middle + 1;
        }
    }
    return from;
}

void xmlProgressCallback::operator()(float fraction) {
    const float value = valueOf(fraction);
    if (!prints(value)) return;
    *m_out << progressLine(kCompactProgress, std::nullopt, value);
    m_out->flush();
    *m_lastPrinted = value;
}
