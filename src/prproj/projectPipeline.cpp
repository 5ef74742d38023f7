#include "prproj/projectPipeline.h"

#include <optional>
#include <ostream>
#include <string>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/cacheEntries.h"
#include "core/cacheEntryLock.h"
#include "core/qvLogging.h"
#include "platform/workFile.h"
#include "prproj/prprojXML_Converter.h"

namespace {

using platform::LockMode;

class RewriteRun {
public:
    explicit RewriteRun(const ProjectRewrite& rewrite) : m_rewrite(rewrite) {}

    int run();

private:
    void info(const qvUtf8String& text) const {
        QV_LOG_AS(qvLogLevels::INFO, m_rewrite.source.unit, m_rewrite.source.function, text);
    }
    int fail(const std::string& text) const { return reportFailure(m_rewrite.source, 1, text); }
    int failStep(const QvResult& result, const StepFailure& failure) const;
    // Runs a step of the command; false once its failure is reported (exit code 1).
    bool step(const ProjectStep& step, int& exitCode) const;
    QvResult declareFiles();
    QvResult lockEntries();
    bool removeEarlier(const qvUtf8String& path, const char* errorText, const char* doneText) const;
    bool makeCorrected();
    QvResult writeCorrected();

    const ProjectRewrite& m_rewrite;
    qvUtf8String m_projectOut;  // where the project out leads (writeThroughTarget)
    RewriteXml m_xml;
    DeclaredFiles m_files;
    platform::FileLock m_extractedLock;
    platform::FileLock m_correctedLock;
    // The corrected XML, made by makeCorrected and written by the work, each write compressed
    // into the project out as it is made (which the deflate step ends). The deflate goes last,
    // after the buffer's last bytes.
    std::optional<ProjectDeflate> m_deflate;
    platform::WorkFile m_corrected;
    std::optional<platform::WorkFileBuffer> m_correctedBuffer;
    std::optional<std::ostream> m_correctedOut;
};

int RewriteRun::failStep(const QvResult& result, const StepFailure& failure) const {
    const std::string message(result.messageText());
    if (!failure.text) return reportFailure(m_rewrite.source, 1, "Returning Error " + message, message);
    if (failure.logReason)
        QV_LOG_AS(qvLogLevels::ERR, m_rewrite.source.unit, m_rewrite.source.function, qvUtf8String(message));
    return reportFailure(m_rewrite.source, 1, failure.text);
}

bool RewriteRun::step(const ProjectStep& step, int& exitCode) const {
    if (!step.run) return true;
    if (step.before) info(qvUtf8String(step.before));
    const QvResult result = step.run(m_xml);
    if (result.error) {
        exitCode = failStep(result, step.failure);
        return false;
    }
    if (step.after) info(qvUtf8String(step.after));
    return true;
}

// Every file of the run before anything is written. A project rewritten in place is its own
// input: only whether the user may write it counts.
QvResult RewriteRun::declareFiles() {
    const LockMode extractedMode = m_rewrite.reuseExtracted ? LockMode::Shared : LockMode::Exclusive;
    m_files.reads(m_rewrite.projectIn, "Prproj File Input");
    for (const RoleFile& input : m_rewrite.inputs)
        m_files.reads(input.path, input.role);
    QvResult refused = m_files.worksThrough(m_xml.extracted, "Temp XML", extractedMode);
    if (!refused.error) refused = m_files.worksThrough(m_xml.corrected, "Corrected XML", LockMode::Exclusive);
    if (refused.error) return refused;
    // A link as project out is written through: the file it leads to is replaced and checked.
    // Links the system would not follow to their end are refused as it refuses them.
    refused = writeThroughTarget(m_rewrite.projectOut, m_projectOut);
    if (refused.error) return refused;
    if (isSameFile(m_projectOut, m_rewrite.projectIn))
        refused = DeclaredFiles().writes(m_projectOut, "Prproj File Output");
    else
        refused = m_files.writes(m_projectOut, "Prproj File Output");
    for (auto output = m_rewrite.outputs.begin(); !refused.error && output != m_rewrite.outputs.end(); ++output)
        refused = m_files.writesResult(output->path, output->role);
    return refused;
}

// Held until the corrected XML is compressed: another run's removals and writes wait.
QvResult RewriteRun::lockEntries() {
    QvResult locked = lockCacheEntry(m_xml.extracted, m_rewrite.reuseExtracted ? LockMode::Shared : LockMode::Exclusive,
                                     m_extractedLock);
    if (!locked.error) locked = lockCacheEntry(m_xml.corrected, LockMode::Exclusive, m_correctedLock);
    return locked;
}

bool RewriteRun::removeEarlier(const qvUtf8String& path, const char* errorText, const char* doneText) const {
    const QvResult removal = removeFile(path);
    if (removal.error) {
        QV_LOG_AS(qvLogLevels::ERR, m_rewrite.source.unit, m_rewrite.source.function,
                  qvUtf8String(errorText + std::string(removal.messageText())));
        return false;
    }
    info(qvUtf8String(doneText));
    return true;
}

// The corrected XML is made anew (a test run's earlier one is removed here) and written through
// this run's own descriptor, never through a link or into another program's file; what is written
// there is compressed as it is written, while the work goes on, and the project out is what the
// work wrote, whatever the entry's name leads to by the end. False when it cannot be made.
bool RewriteRun::makeCorrected() {
    (void)removeFile(m_xml.corrected);
    if (m_corrected.create(m_xml.corrected) != 0) return false;
    m_deflate.emplace(m_projectOut);
    m_corrected.copyWritesTo([this](std::string_view xml) { m_deflate->write(xml); });
    m_correctedBuffer.emplace(m_corrected);
    m_correctedOut.emplace(&*m_correctedBuffer);
    m_xml.correctedOut = &*m_correctedOut;
    return true;
}

QvResult RewriteRun::writeCorrected() {
    // An earlier run's extracted XML that cannot be opened: the work reports it as it opens its
    // input first, and the corrected XML is not made (an earlier one stays as it was).
    platform::InputFile extracted;
    if (!m_corrected.isOpen() && m_rewrite.reuseExtracted && openInputFile(m_xml.extracted, extracted).error) {
        std::ostream nowhere(nullptr);
        m_xml.correctedOut = &nowhere;
        const QvResult result = m_rewrite.work.run(m_xml);
        m_xml.correctedOut = nullptr;
        return result.error ? result : QvResult("Impossible to open in XML Stream");
    }
    extracted.close();
    if (!m_corrected.isOpen() && !makeCorrected()) {
        QV_LOG_AS(qvLogLevels::ERR, m_rewrite.source.unit, m_rewrite.source.function,
                  qvUtf8String("Impossible to open out XML Stream"));
        return QvResult("Impossible to open out XML Stream");
    }
    const QvResult result = m_rewrite.work.run(m_xml);
    if (!result.error && m_correctedBuffer->pubsync() != 0) return QvResult("Impossible to write Output XML Stream");
    return result;
}

int RewriteRun::run() {
    const ProjectRewrite& rewrite = m_rewrite;
    if (!rewrite.reuseExtracted && !pathExists(rewrite.projectIn)) return fail("Prproj File Input does not exist");
    int exitCode = 0;
    if (!step(rewrite.check, exitCode)) return exitCode;
    qvUtf8String cacheFolder;
    if (getCacheFolder(cacheFolder).error) return fail("Impossible to get QV AppData Folder");
    m_xml.extracted = joinPath(cacheFolder, extractedXmlName(rewrite.cacheName));
    m_xml.corrected = joinPath(cacheFolder, correctedXmlName(rewrite.cacheName));
    info("Processing PrProj at : " + rewrite.projectIn);
    info("Temp XML will be placed at : " + m_xml.extracted);
    info("Corrected XML will be write at : " + m_xml.corrected);

    // A refused file is reported as the step that would write it fails: "Returning Error " and
    // the refusal in the log, the refusal on standard error.
    const QvResult refused = declareFiles();
    if (refused.error) return failStep(refused, {});
    const QvResult locked = lockEntries();
    if (locked.error) return failStep(locked, {});
    if (!rewrite.reuseExtracted) {
        if (!removeEarlier(m_xml.extracted, "Removing existing XML path returned error ", "XML path removed")) return 2;
        if (!removeEarlier(m_xml.corrected, "Removing existing corrected XML path returned error ",
                           "corrected XML path removed"))
            return 2;
    }

    if (!step(rewrite.prepare, exitCode)) return exitCode;
    if (rewrite.nothingToDo && rewrite.nothingToDo()) return 0;  // the outputs went when declared
    if (!rewrite.reuseExtracted) {
        // A reader beside the inflate writes the corrected XML as the project is inflated.
        CheckedXmlReader* const reader =
            rewrite.readBesideInflate && makeCorrected() ? rewrite.readBesideInflate(m_xml) : nullptr;
        const ProjectStep inflate{"Converting PrProj to XML",
                                  [&rewrite, reader](const RewriteXml& xml) {
                                      return reader ? convertPrprojToXML(rewrite.projectIn, xml.extracted, *reader)
                                                    : convertPrprojToXML(rewrite.projectIn, xml.extracted);
                                  },
                                  nullptr, rewrite.inflateFailure};
        if (!step(inflate, exitCode)) {
            // What a reader beside it wrote of a project that could not be read is no corrected XML.
            if (m_corrected.isOpen()) (void)removeFile(m_xml.corrected);
            return exitCode;
        }
    }
    ProjectStep work = rewrite.work;
    if (work.run) work.run = [this](const RewriteXml&) { return writeCorrected(); };
    if (!step(work, exitCode)) return exitCode;
    // The results follow the project out: a run ended at any moment leaves no results, or results
    // beside the whole project they report. Results that cannot be written fail the command but
    // leave the project out: it has replaced what was there, the project in itself when in place.
    const ProjectStep deflate{"Converting XML to Prproj", [this](const RewriteXml&) { return m_deflate->finish(); }};
    if (!step(deflate, exitCode) || !step(rewrite.report, exitCode)) return exitCode;
    info("Process finished without error");
    return 0;
}

}  // namespace

int runProjectRewrite(const ProjectRewrite& rewrite) { return RewriteRun(rewrite).run(); }
