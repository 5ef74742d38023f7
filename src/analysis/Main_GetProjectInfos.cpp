#include "analysis/Main_GetProjectInfos.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <locale>
#include <memory>
#include <span>
#include <sstream>
#include <vector>

#include "analysis/prprojXML_ProjectInfosXML_dump.h"
#include "analysis/prprojXML_ProjectInfosXML_fill.h"
#include "core/FileOperations.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Converter.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_Registration.h"
#include "prproj/prprojXML_TagProcessed.h"

namespace {

// The reading-progress callback of a reading that runs beside the conversion of the project:
// until the conversion is known to have succeeded nothing is printed and the read positions
// are kept; then they are reported over the whole size, as a reading of the finished file
// reports them.
class ProgressAfterConversion {
public:
    ProgressAfterConversion(const ProjectXmlConversion& conversion, xmlProgressCallback& progress)
        : conversion_(conversion), progress_(progress) {}

    // Takes the read positions of a run of lines: kept until the conversion is known to have
    // succeeded, then reported, those that would print nothing skipped.
    void operator()(std::span<const long long> positions) {
        if (!released_) {
            if (!conversion_.succeeded()) {
                keep(positions);
                return;
            }
            release();
        }
        // Positions grow line by line; only the last line of the XML may report -1.
        const bool unended = !positions.empty() && positions.back() < 0;
        const long long* const end = positions.data() + positions.size() - (unended ? 1 : 0);
        for (const long long* at = std::lower_bound(positions.data(), end, nextPrinting_); at != end;
             at = std::lower_bound(at + 1, end, nextPrinting_)) {
            report(*at);
            findNextPrinting(*at + 1);
        }
        if (unended) report(-1);
    }

    // After a successful conversion, once the reading has ended (at the end of the XML or where it
    // failed): reports what is still kept. The reading may take the last bytes before the
    // conversion has finished (its XML written but not yet flushed to disk and renamed) and then
    // report no further position.
    void releaseAfterReading() {
        if (!released_) release();
    }

    // Reports what was kept; only after a successful conversion.
    void release() {
        released_ = true;
        totalSize_ = static_cast<float>(conversion_.xmlSize());
        // As the positions reported after the release: those before the next printing one
        // would print nothing.
        findNextPrinting(0);
        long long position = 0;
        for (size_t i = 0; i < steps_.size();) {
            // Most steps print nothing: a chunk of them that ends before the next printing
            // position is passed over whole.
            if (!anyLongStep_ && i % kChunk == 0 && i / kChunk < chunkEnds_.size() &&
                chunkEnds_[i / kChunk] < nextPrinting_) {
                position = chunkEnds_[i / kChunk];
                i += kChunk;
                continue;
            }
            if (steps_[i] != kLongStep) {
                position += steps_[i];
                i += 1;
            } else {
                position += (static_cast<long long>(steps_[i + 1]) << 32) | steps_[i + 2];
                i += 3;
            }
            if (position < nextPrinting_) continue;
            report(position);
            findNextPrinting(position + 1);
        }
        if (endWithoutLineFeed_) report(-1);
        steps_ = {};
        chunkEnds_ = {};
        findNextPrinting(kept_ + 1);
    }

private:
    static constexpr std::uint32_t kLongStep = UINT32_MAX;
    static constexpr size_t kChunk = 64;

    // Positions grow line by line: their steps take four bytes a line (a step of 4 GiB or more
    // takes three). While every step takes one entry, the position after each chunk of kChunk
    // entries is kept too, for release() to pass over the chunk without adding its steps up.
    void keep(std::span<const long long> positions) {
        size_t count = positions.size();
        if (count > 0 && positions.back() < 0) {  // only the last line, and only without a line feed
            endWithoutLineFeed_ = true;
            --count;
        }
        if (count == 0) return;
        const long long* const at = positions.data();
        if (at[count - 1] - kept_ < kLongStep) {
            // No step of the run is that long: they are taken at once.
            const size_t used = steps_.size();
            steps_.resize(used + count);
            std::uint32_t* const to = steps_.data() + used;
            to[0] = static_cast<std::uint32_t>(at[0] - kept_);
            for (size_t i = 1; i < count; ++i)
                to[i] = static_cast<std::uint32_t>(at[i] - at[i - 1]);
            kept_ = at[count - 1];
            if (!anyLongStep_) {
                // The entries that end a chunk: used + i + 1 a multiple of kChunk.
                for (size_t i = kChunk - 1 - used % kChunk; i < count; i += kChunk)
                    chunkEnds_.push_back(at[i]);
            }
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            const long long step = at[i] - kept_;
            kept_ = at[i];
            if (step < kLongStep) {
                steps_.push_back(static_cast<std::uint32_t>(step));
                if (!anyLongStep_ && steps_.size() % kChunk == 0) chunkEnds_.push_back(kept_);
            } else {
                anyLongStep_ = true;
                steps_.insert(steps_.end(), {kLongStep, static_cast<std::uint32_t>(step >> 32),
                                             static_cast<std::uint32_t>(step & 0xFFFFFFFF)});
            }
        }
    }

    void report(long long position) { progress_(static_cast<float>(position) / totalSize_); }

    // Where the next line would be printed, from `from` on: the read positions grow up to the
    // whole size, and so does the printed value (see firstPrintingPosition).
    void findNextPrinting(long long from) {
        const long long next = progress_.firstPrintingPosition(from, conversion_.xmlSize(), totalSize_);
        nextPrinting_ = next < 0 ? LLONG_MAX : next;
    }

    const ProjectXmlConversion& conversion_;
    xmlProgressCallback& progress_;
    bool released_ = false;
    float totalSize_ = 0.0f;
    std::vector<std::uint32_t> steps_;
    std::vector<long long> chunkEnds_;  // [c]: the position after the steps_ entries up to (c + 1) * kChunk
    long long kept_ = 0;
    bool endWithoutLineFeed_ = false;
    bool anyLongStep_ = false;    // a step of three entries was kept
    long long nextPrinting_ = 0;  // after the release: no position before it prints
};

// The processors of every family the analysis reads, filling a new model.
std::shared_ptr<ProjectInfosXML> newModel(const ProjectInfos& infos, std::vector<TagProcessed>& processors) {
    auto model = std::make_shared<ProjectInfosXML>();
    model->fillPrProIDs = infos.fillPrProIDs;
    addAllAnalysisTagProcessed(model, processors, infos.exportAudioChannelGroups);
    return model;
}

// After the reading: the analysis records from the model, then, when the reading succeeded,
// the used state.
QvResult completeAnalysis(std::shared_ptr<ProjectInfosXML> model, std::vector<TagProcessed>& processors,
                          ProjectInfos& infos, const QvResult& reading, long long xmlBytes,
                          const AnalysisHooks& hooks) {
    if (hooks.readingEnded) hooks.readingEnded(xmlBytes);
    if (isLogLevelEnabled(qvLogLevels::TRACE)) logAllXMLTagInfos(*model);
    // The pass logs its own failures; the reading's result is what the caller gets. The used
    // state walk runs while the pass makes its last links from the model.
    (void)fillProjectInfos(*model, infos, [&] {
        if (!reading.error) infos.postProcessFunction();
    });
    // The analysis records hold no reference into the model.
    processors.clear();
    if (hooks.modelDone) hooks.modelDone(std::move(model));
    model.reset();
    return reading;
}

}  // namespace

QvResult fillJsonWithAllProjectInfos(const qvUtf8String& xmlPath, ProjectInfos& infos, const AnalysisHooks& hooks) {
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Opening In XML Stream"));
    platform::InputFile input;
    // An unreadable XML is a failure, never an analysis of an empty project.
    if (openInputFile(xmlPath, input).error) {
        QvResult failure("Impossible to open Input XML Stream");
        QV_LOG(qvLogLevels::ERR, qvUtf8String("Impossible to open Input XML Stream : ") + xmlPath);
        return failure;
    }
    const std::int64_t totalSize = input.info().size;
    QV_LOG(qvLogLevels::INFO, qvUtf8String("XML is now opened"));

    std::vector<TagProcessed> processors;
    std::shared_ptr<ProjectInfosXML> model = newModel(infos, processors);
    std::ofstream unopenedOutput;
    xmlProgressCallback progress(std::cout);
    QvResult result = processPrProjXMLFile(input, static_cast<float>(totalSize), unopenedOutput, processors,
                                           [&progress](float fraction) { progress(fraction); });
    input.close();
    return completeAnalysis(std::move(model), processors, infos, result, totalSize, hooks);
}

QvResult fillJsonWithAllProjectInfos(ProjectXmlConversion& conversion, ProjectInfos& infos, QvResult& conversionResult,
                                     const AnalysisHooks& hooks) {
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Reading the XML while it is inflated"));
    std::vector<TagProcessed> processors;
    std::shared_ptr<ProjectInfosXML> model = newModel(infos, processors);
    xmlProgressCallback progress(std::cout);
    ProgressAfterConversion progressAfterConversion(conversion, progress);
    // The conversion's outcome comes first, as when it was awaited before the reading: a failed
    // conversion ends the command and prints nothing. After a successful one the progress is
    // printed up to where the reading stopped (its end, or where it or the analysis failed), as a
    // reading of the finished file prints it, whether the conversion ended before that (printed as
    // the lines were read) or after (kept until now). False when the conversion failed.
    const auto conversionSucceeded = [&] {
        conversionResult = conversion.finish();
        if (conversionResult.error) return false;
        progressAfterConversion.releaseAfterReading();
        return true;
    };
    QvResult result;
    try {
        result = readPrProjXML(conversion.xml(), nullptr, processors,
                               LinePositions([&](std::span<const long long> run) { progressAfterConversion(run); }),
                               hooks.xmlBytesExpected);
    } catch (...) {
        if (!conversionSucceeded()) return conversionResult;
        throw;
    }
    // The reading ends with the whole XML read and checked, while the file may still be committed
    // (flushed to the disk and renamed): the analysis runs meanwhile.
    QvResult analysed;
    try {
        analysed = completeAnalysis(std::move(model), processors, infos, result, conversion.xmlSize(), hooks);
    } catch (...) {
        if (!conversionSucceeded()) return conversionResult;
        throw;
    }
    if (!conversionSucceeded()) return conversionResult;
    return analysed;
}
