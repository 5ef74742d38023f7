#pragma once
// The analysis driver: reads the inflated project XML into a project model in one streaming
// pass, printing progress lines, then builds and completes the analysis records.

#include <functional>
#include <iosfwd>
#include <memory>

#include "analysis/prprojXML_ProjectInfos.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "prproj/xmlProgressCallback.h"

class ProjectInfosXML;

// What the caller does beside the analysis; each may be empty.
struct AnalysisHooks {
    // Called on the calling thread with the XML's size once the whole XML has been read,
    // before the analysis.
    std::function<void(long long xmlBytes)> readingEnded;
    // Takes the project model once the analysis records are built from it, before the used-state
    // walk (they hold no reference into it). When empty, the model is freed there.
    std::function<void(std::shared_ptr<ProjectInfosXML> model)> modelDone;
    // An estimate of the XML's size in bytes (negative: unknown), from which the reading of an
    // inflated project chooses how to split it into lines: a small one is split on the calling
    // thread.
    long long xmlBytesExpected = -1;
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
