#include "analysis/command_getProjectInfos.h"

#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/Main_GetProjectInfos.h"
#include "analysis/analysisMemory.h"
#include "analysis/prprojXML_ProjectInfos_json.h"
#include "core/AppFolders.h"
#include "core/AppVersion.h"
#include "core/CommandVoice.h"
#include "core/AtomicFileWriter.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/HostId.h"
#include "core/DeclaredFiles.h"
#include "core/JsonDocument.h"
#include "core/cacheEntries.h"
#include "core/cacheEntryLock.h"
#include "core/commandLocale.h"
#include "core/qvLogging.h"
#include "core/supportArchiveState.h"
#include "prproj/prprojXML_Converter.h"
#include "prproj/projectPipeline.h"

namespace {

// The command identifier becomes part of a file name in the cache folder: any text the panel
// sends ("{GUID}", "job 1") is kept, except what could name another folder ("/", "\\", "." and
// "..") and NUL or other control characters.
bool isSafeCommandID(std::string_view id) {
    if (id == "." || id == "..") return false;
    for (unsigned char c : id) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

QvResult missingOption(const char* key) { return QvResult(std::string("Error Reading Json Option : no ") + key); }

// Every file of the run, declared before anything is written. A result that is the project or
// another result keeps the refusal of the options reader; one that is the options file, a cache
// entry of the program (this run's temporary XML among them) or its lock file is refused with the
// reason. A result the user may not write, or whose path is not a valid text, is refused too, and
// `unwritable` names it as its failure to be written does ("JSON", ...).
QvResult declareFiles(const qvUtf8String& optionsPath, const qvUtf8String& xmlPath, platform::LockMode xmlMode,
                      const ProjectInfos& infos, const char*& unwritable) {
    const struct {
        const qvUtf8String& path;
        bool usable;
        const char* role;
        const char* what;
    } results[] = {{infos.projectInfosResultPath, infos.projectInfosResultPathUsable, "JSON File", "JSON"},
                   {infos.binInfosResultPath, infos.binInfosResultPathUsable, "JSON Bin Infos File", "JSON Bin Infos"},
                   {infos.sequenceTreeInfosResultPath, infos.sequenceTreeInfosResultPathUsable,
                    "JSON Sequence Tree File", "JSON Sequence Tree"}};
    // A result path that is not a valid text (a NUL, bytes that are not UTF-8) names no file: it
    // could not be written.
    for (const auto& result : results) {
        if (result.usable) continue;
        unwritable = result.what;
        return QvResult(std::string(result.role) + " path is not a valid text : " + result.path);
    }
    // The program's cache entries are refused below, with the reason.
    DeclaredFiles kept(DeclaredFiles::CacheEntries::LeftAlone);
    kept.reads(infos.projectPath, "Prproj File Input");
    for (const auto& result : results) {
        // An empty path names no file: writing it fails on its own.
        if (!result.path.empty() && kept.writes(result.path, result.role).is(QvErrorKind::Refused))
            return QvResult("Error Reading Json Option : result path is the project or another result");
    }
    DeclaredFiles files;
    files.reads(optionsPath, "JSON Option File");
    files.reads(infos.projectPath, "Prproj File Input");
    QvResult refused = files.worksThrough(xmlPath, "Temp XML", xmlMode);
    for (const auto& result : results) {
        if (refused.error || result.path.empty()) continue;
        refused = files.writesResult(result.path, result.role);
        if (refused.is(QvErrorKind::PermissionDenied)) unwritable = result.what;
    }
    return refused;
}

// The command's log lines carry its documented function name.
const LogSource kCommand = QV_LOG_SOURCE("command_getProjectInfos");

// A step's failure: "Returning Error " and its message in the log, the message on standard error.
int failStep(int exitCode, const QvResult& result) {
    const std::string message(result.messageText());
    return reportFailure(kCommand, exitCode, "Returning Error " + message, message);
}

// Reports how writing one result document ended. The log and error texts name the document as
// what ("JSON", "JSON Bin Infos", ...).
void reportResultDocument(const std::string& what, bool written) {
    if (!written) {
        const std::string failure = "Impossible to write " + what + " File";
        reportFailure(kCommand, 2, failure, failure + "\n");
        return;
    }
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, "command_getProjectInfos", qvUtf8String(what + " Saved with success"));
}

// The main document and the bins document go to the file as they are written, without being
// built first.
QvResult writeStreamedDocument(AtomicFileWriter& file, const std::function<void(JsonStreamWriter&)>& addMembers) {
    JsonStreamWriter out(file);
    out.startObject();
    addMembers(out);
    out.endObject();
    return out.finish();
}

QvResult writeBuiltDocument(AtomicFileWriter& file, const std::function<void(JsonDocument&)>& fill) {
    JsonDocument document;
    document.init(true);
    fill(document);
    return document.writeTo(file);
}

// Writes the three result documents in order and stops at the first that fails. Each file waits
// for the disk before it replaces its target: the documents written are flushed together, then
// replace their targets in order, also when building a later one throws. False when one failed.
bool writeResultDocuments(ProjectInfos& infos) {
    struct Document {
        std::string what;
        AtomicFileWriter file;
        std::function<QvResult(AtomicFileWriter&)> write;
    };
    Document documents[] = {
        {"JSON", AtomicFileWriter(infos.projectInfosResultPath),
         [&](AtomicFileWriter& file) {
             return writeStreamedDocument(file,
                                          [&](JsonStreamWriter& out) { addProjectInfosMembersToJSON(infos, out); });
         }},
        {"JSON Bin Infos", AtomicFileWriter(infos.binInfosResultPath),
         [&](AtomicFileWriter& file) {
             return writeStreamedDocument(file, [&](JsonStreamWriter& out) { addBinsInfosToJSON(infos, out); });
         }},
        {"JSON Sequence Tree", AtomicFileWriter(infos.sequenceTreeInfosResultPath),
         [&](AtomicFileWriter& file) {
             return writeBuiltDocument(file, [&](JsonDocument& document) { addSequenceTreeToJSON(infos, document); });
         }},
    };
    std::vector<AtomicFileWriter*> written;
    // Commits what was written and reports every document up to the first one not committed.
    auto commitWritten = [&](size_t reported) {
        size_t committed = 0;
        // The count says which documents were replaced; each is reported by name below.
        (void)commitTogether(written, committed);
        for (size_t i = 0; i < reported; ++i) {
            reportResultDocument(documents[i].what, i < committed);
            if (i >= committed) return false;
        }
        return true;
    };
    for (Document& document : documents) {
        QvResult outcome;
        try {
            outcome = document.write(document.file);
        } catch (...) {
            commitWritten(written.size());
            throw;
        }
        if (outcome.error) break;
        // On its way to the disk while the next document is built.
        document.file.startFlush();
        written.push_back(&document.file);
    }
    return commitWritten(std::size(documents));
}

// One run of the command: its files and the conversion that inflates the project.
struct AnalysisRun {
    explicit AnalysisRun(const std::vector<qvUtf8String>& args) : optionsPath(args[1]) {
        if (args.size() >= 3) {
            if (args[2] == "test")
                testOptionsFile = "projectInfos_Options.json";
            else if (args[2] == "test2")
                testOptionsFile = "projectInfos_Options_ForControl.json";
        }
        // The project is inflated on a worker thread while this one reads the XML. Made now, the
        // worker gets ready while the options are read and the files are checked.
        if (!testOptionsFile) conversion.emplace();
    }

    qvUtf8String optionsPath;
    // The test modes name their options file in the cache folder and read an earlier run's XML.
    const char* testOptionsFile = nullptr;
    qvUtf8String xmlPath;
    // Held until the XML has been read: a run with the same identifier waits instead of
    // overwriting it under this one. The test modes only read it, and share it.
    platform::FileLock xmlLock;
    std::optional<ProjectXmlConversion> conversion;  // none in the test modes
};

// A step's exit code when it ends the command.
using StepEnd = std::optional<int>;

void logNote(const char* text) { QV_LOG_AS(qvLogLevels::INFO, kCommand.unit, kCommand.function, qvUtf8String(text)); }

int optionsFailure(const QvResult& result) {
    return reportFailure(kCommand, 3,
                         "Error happened while reading Json Options : " + std::string(result.messageText()));
}

// Finds the options file, reads it and starts the logger it asks for.
StepEnd readOptions(AnalysisRun& run, ProjectInfos& infos) {
    if (!run.testOptionsFile && !pathExists(run.optionsPath))
        return reportFailure(kCommand, 1, "JSON Option File Input does not exist");
    qvUtf8String cacheFolder;
    if (getCacheFolder(cacheFolder).error) return reportFailure(kCommand, 1, "Impossible to get QV AppData Folder");
    if (run.testOptionsFile) run.optionsPath = joinPath(cacheFolder, run.testOptionsFile);
    if (const QvResult read = readProjectInfosOptions(run.optionsPath, infos); read.error) return optionsFailure(read);
    if (infos.automaticTestMode)
        initLogging(qvLogLevels::INFO, "Wrenfold_getProjectInfos.log", HostId(HostId::Desktop), wrenfoldVersion(),
                    supportArchiveContentProvider());
    std::cout.clear();
    run.xmlPath = joinPath(cacheFolder, analysisXmlName(infos.commandID));
    return {};
}

// Checks every file of the run and locks the temporary XML.
StepEnd lockFiles(AnalysisRun& run, const ProjectInfos& infos) {
    const platform::LockMode xmlMode = run.testOptionsFile ? platform::LockMode::Shared : platform::LockMode::Exclusive;
    const char* unwritable = nullptr;
    const QvResult declared = declareFiles(run.optionsPath, run.xmlPath, xmlMode, infos, unwritable);
    if (unwritable) {
        // Refused before any work, with the failure of writing it; the log says why.
        QV_LOG_AS(qvLogLevels::ERR, kCommand.unit, kCommand.function,
                  qvUtf8String(std::string(declared.messageText())));
        reportResultDocument(unwritable, false);
        return 2;
    }
    if (declared.error) return optionsFailure(declared);
    if (const QvResult locked = lockCacheEntry(run.xmlPath, xmlMode, run.xmlLock); locked.error)
        return failStep(1, locked);
    return {};
}

// A project XML is seldom more than this many times its compressed project file.
constexpr int64_t kXmlBytesPerProjectByte = 32;

// About how large the XML to read is (negative when unknown).
int64_t expectedXmlBytes(const AnalysisRun& run, const ProjectInfos& infos) {
    return run.testOptionsFile ? getFileSize(run.xmlPath) : getFileSize(infos.projectPath) * kXmlBytesPerProjectByte;
}

// Lets the worker inflate the project from now on (nothing in the test modes).
StepEnd startConversion(AnalysisRun& run, const ProjectInfos& infos) {
    if (!run.conversion) return {};
    // A project path that is not a valid text names no file, to open or not.
    if (!infos.projectPathUsable) return failStep(1, QvResult("Can not open PrProj file : " + infos.projectPath));
    if (const QvResult started = run.conversion->start(infos.projectPath, run.xmlPath); started.error)
        return failStep(1, started);
    return {};
}

// Reads the XML (as it is inflated, outside the test modes) and analyses it.
StepEnd analyse(AnalysisRun& run, ProjectInfos& infos, const AnalysisHooks& hooks) {
    QvResult result;
    if (!run.conversion) {
        result = fillJsonWithAllProjectInfos(run.xmlPath, infos, hooks);
    } else {
        QvResult conversionResult;
        result = fillJsonWithAllProjectInfos(*run.conversion, infos, conversionResult, hooks);
        if (conversionResult.error) return failStep(1, conversionResult);
        logNote("Convertion to XML Success");
        run.conversion.reset();
    }
    run.xmlLock.release();
    if (result.error) return failStep(2, result);
    logNote("Getting All Project infos without error");
    logNote("Let s fill the JSON now");
    return {};
}

}  // namespace

QvResult readProjectInfosOptions(const qvUtf8String& optionsPath, ProjectInfos& infos) {
    JsonDocument document;
    if (const QvResult read = document.readFile(optionsPath); read.error)
        return QvResult::failure(read.kind(), "Error Reading Json : " + std::string(read.messageText()));
    const JsonValue& root = document.root();
    if (!root.IsObject()) return QvResult("Error Reading Json : Json should be an Object");

    struct PathOption {
        const char* key;
        qvUtf8String* field;
        bool* usable;
    };
    struct BoolOption {
        const char* key;
        bool* field;
    };
    std::string text;
    for (const PathOption& option :
         {PathOption{"projectPath", &infos.projectPath, &infos.projectPathUsable},
          PathOption{"projectInfosResultPath", &infos.projectInfosResultPath, &infos.projectInfosResultPathUsable},
          PathOption{"binInfosResultPath", &infos.binInfosResultPath, &infos.binInfosResultPathUsable},
          PathOption{"sequenceTreeInfosResultPath", &infos.sequenceTreeInfosResultPath,
                     &infos.sequenceTreeInfosResultPathUsable}}) {
        if (JsonDocument::getPath(root, option.key, text, *option.usable) != JsonError::NoError)
            return missingOption(option.key);
        *option.field = text;
    }
    auto readBools = [&](std::initializer_list<BoolOption> options) -> QvResult {
        for (const BoolOption& option : options)
            if (JsonDocument::getBool(root, option.key, *option.field) != JsonError::NoError)
                return missingOption(option.key);
        return QvResult();
    };
    QvResult result = readBools({{"onlyUsedElements", &infos.onlyUsedElements}, {"fromSeqList", &infos.fromSeqList}});
    if (result.error) return result;
    std::vector<std::string> seqList;
    if (JsonDocument::getStringArray(root, "seqList", seqList) != JsonError::NoError) return missingOption("seqList");
    infos.seqList.assign(seqList.begin(), seqList.end());
    result = readBools({{"nestedSeqEntirelyUsed", &infos.nestedSeqEntirelyUsed},
                        {"multicamEntirelyUsed", &infos.multicamEntirelyUsed},
                        {"multicamOnlyUsedAngle", &infos.multicamOnlyUsedAngle},
                        {"getNestedSequencesInfos", &infos.getNestedSequencesInfos},
                        {"discardMutedTracks", &infos.discardMutedTracks},
                        {"discardDisabledTimelineClips", &infos.discardDisabledTimelineClips}});
    if (result.error) return result;
    // The identifier names a file of the cache folder: read whole, it may hold nothing that
    // would name another (a NUL, bytes that are not UTF-8, a separator).
    bool validID = true;
    if (JsonDocument::getText(root, "commandID", text, validID) != JsonError::NoError)
        return missingOption("commandID");
    if (!validID || !isSafeCommandID(text))
        return QvResult(std::string("Error Reading Json Option : commandID may not hold a path separator"));
    infos.commandID = text;
    result = readBools({{"fillPrProIDs", &infos.fillPrProIDs}});
    if (result.error) return result;

    JsonDocument::getBool(root, "automaticTestMode", infos.automaticTestMode);
    bool flag = false;
    if (JsonDocument::getBool(root, "qvWarpAllInfos", flag) == JsonError::NoError) infos.qvWarpAllInfos = flag;
    flag = false;
    if (JsonDocument::getBool(root, "exportAudioChannelGroups", flag) == JsonError::NoError)
        infos.exportAudioChannelGroups = flag;
    return QvResult();
}

int command_getProjectInfos(const std::vector<qvUtf8String>& args) {
    if (args.size() < 2)
        return reportFailure(kCommand, 2, "Impossible to call command_presetManager with less than 2 parameters");
    setCommandLocale();
    // Made before the run: the getting ready of the run's conversion loads a library under the
    // loader's lock, which the memory's set-up of this thread takes.
    AnalysisMemory memory;
    AnalysisRun run(args);
    ProjectInfos& infos = memory.records();
    if (const StepEnd end = readOptions(run, infos)) return *end;
    if (const StepEnd end = lockFiles(run, infos)) return *end;
    memory.growHeapFor(expectedXmlBytes(run, infos));
    // The worker inflates from here on while the helpers start: the reading then finds its first
    // blocks inflated instead of waiting for them.
    if (const StepEnd end = startConversion(run, infos)) return *end;
    memory.commitAhead();
    if (const StepEnd end = analyse(run, infos, memory.hooks())) return *end;
    memory.beforeResults();
    // A sequence tree too large to write ends the command before any result file is written.
    checkSequenceTreeSize(infos);
    return writeResultDocuments(infos) ? 0 : 2;
}
