#pragma once
// The analysis driver: reads the inflated project XML into a project model in one streaming
// pass, printing progress lines, then builds and completes the analysis records.

#include <functional>
#include <iosfwd>
#include <memory>

#include "analysis/prprojXML_ProjectInfos.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"

class ProjectInfosXML;

// What the caller does beside the analysis; each may be empty.
struct AnalysisHooks {
    // Called on the calling thread with the XML's size once the whole XML has been read,
    // before the analysis.
    std::function<void(long long xmlBytes)> readingEnded;
    // Takes the project model once the analysis records are built from it, before the used-state
    // walk (they hold no reference into it). When empty, the model is freed there.
    std::function<void(std::shared_ptr<ProjectInfosXML> model)> modelDone;
};

// Reads xmlPath and fills infos. An XML file that cannot be opened is an error, and nothing is
// analysed then. Exceptions of the readers and of the analysis pass through.
QvResult fillJsonWithAllProjectInfos(const qvUtf8String& xmlPath, ProjectInfos& infos, const AnalysisHooks& hooks = {});

class ProjectXmlConversion;

// The same, reading the XML while the started conversion inflates it. A failed conversion ends
// it at once: conversionResult holds the failure and is also returned; no progress line is
// printed before the conversion has succeeded.
QvResult fillJsonWithAllProjectInfos(ProjectXmlConversion& conversion, ProjectInfos& infos, QvResult& conversionResult,
                                     const AnalysisHooks& hooks = {});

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
