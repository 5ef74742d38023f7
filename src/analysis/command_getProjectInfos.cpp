#include "analysis/command_getProjectInfos.h"

#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/Main_GetProjectInfos.h"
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
#include "core/cacheEntryLock.h"
#include "core/commandLocale.h"
#include "core/qvLogging.h"
#include "core/supportArchiveState.h"
#include "platform/heapTuning.h"
#include "platform/threadPlacement.h"
#include "platform/pagesCommittedAhead.h"
#include "prproj/prprojXML_Converter.h"
#include "prproj/prprojXML_RecordArena.h"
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
// another result keeps the refusal of the options reader; one that is the options file, the
// temporary XML or its lock file is refused with the reason. A result the user may not write is
// refused too, and `unwritable` names it as its failure to be written does ("JSON", ...).
QvResult declareFiles(const qvUtf8String& optionsPath, const qvUtf8String& xmlPath, platform::LockMode xmlMode,
                      const ProjectInfos& infos, const char*& unwritable) {
    const struct {
        const qvUtf8String& path;
        const char* role;
        const char* what;
    } results[] = {{infos.projectInfosResultPath, "JSON File", "JSON"},
                   {infos.binInfosResultPath, "JSON Bin Infos File", "JSON Bin Infos"},
                   {infos.sequenceTreeInfosResultPath, "JSON Sequence Tree File", "JSON Sequence Tree"}};
    DeclaredFiles kept;
    kept.reads(infos.projectPath, "Prproj File Input");
    for (const auto& result : results) {
        // An empty path names no file: writing it fails on its own.
        if (!result.path.empty() && kept.writes(result.path, result.role).is(QvErrorKind::Refused))
            return QvResult("Error Reading Json Option : result path is the project or another result");
    }
    DeclaredFiles files;
    files.reads(optionsPath, "JSON Option File");
    files.reads(infos.projectPath, "Prproj File Input");
    QvResult refused = declareCacheEntry(files, xmlPath, "Temp XML", xmlMode);
    for (const auto& result : results) {
        if (refused.error || result.path.empty()) continue;
        refused = files.writes(result.path, result.role);
        if (refused.is(QvErrorKind::PermissionDenied)) unwritable = result.what;
    }
    return refused;
}

// A project XML is seldom more than this many times its compressed project file.
constexpr int64_t kXmlBytesPerProjectByte = 32;

// The project model and then the result documents take about as much heap as the XML: grown at
// once in large pages, the heap costs a page fault per 2 MiB instead of per 4 KiB. Below this
// size the heap stays in small pages: the few megabytes of a small project fault in for less
// than the zeroing of whole large pages and the helper thread that commits them ahead.
constexpr int64_t kLeastXmlBytesForLargePages = int64_t(16) << 20;

platform::HeapSpan reserveHeapFor(int64_t xmlBytes) {
    if (xmlBytes < kLeastXmlBytesForLargePages) {
        // A small project's buffers of a megabyte or so (the conversion's blocks, the line
        // reader's) go back to the heap when freed: unmapped, each would stop every processor
        // running a thread of the command (the helpers) to flush its address cache.
        platform::keepFreedBlocksInHeap();
        return {};
    }
    return platform::growHeapInLargePages(static_cast<size_t>(xmlBytes));
}

// Large pages of the grown heap committed ahead of the analysis on a helper thread: one is enough
// to keep the zeroing of fresh pages off this thread. Once the XML's size is known (the reading
// has ended) no page is committed ahead past this share of it: a page committed and never used
// would otherwise add to the peak memory, which comes at the end of the analysis and must stay
// under 1.6 times the XML.
constexpr size_t kHeapPagesAhead = 1;
constexpr double kMostResidentPerXmlByteWithPagesAhead = 1.5;

// The records of a large project are millions of small blocks, and freeing them one by one
// right before the process ends gives back nothing anyone uses: the command's records stay
// reachable until the process ends. A later command in the same process (tests) frees the
// previous one's records first.
ProjectInfos& recordsKeptUntilExit() {
    static ProjectInfos* kept = nullptr;
    delete kept;
    kept = new ProjectInfos();
    return *kept;
}

// The project model, once the records are built from it, likewise: taking apart its millions of
// small blocks one by one costs about a tenth of the command on a large project, and the memory
// they would free is more than the few result documents still to build need.
void keepModelUntilExit(std::shared_ptr<ProjectInfosXML> model) {
    static auto* kept = new std::shared_ptr<ProjectInfosXML>();
    *kept = std::move(model);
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

}  // namespace

QvResult readProjectInfosOptions(const qvUtf8String& optionsPath, ProjectInfos& infos) {
    JsonDocument document;
    if (const QvResult read = document.readFile(optionsPath); read.error)
        return QvResult::failure(read.kind(), "Error Reading Json : " + std::string(read.messageText()));
    const JsonValue& root = document.root();
    if (!root.IsObject()) return QvResult("Error Reading Json : Json should be an Object");

    struct TextOption {
        const char* key;
        qvUtf8String* field;
    };
    struct BoolOption {
        const char* key;
        bool* field;
    };
    std::string text;
    for (const TextOption& option : {TextOption{"projectPath", &infos.projectPath},
                                     TextOption{"projectInfosResultPath", &infos.projectInfosResultPath},
                                     TextOption{"binInfosResultPath", &infos.binInfosResultPath},
                                     TextOption{"sequenceTreeInfosResultPath", &infos.sequenceTreeInfosResultPath}}) {
        if (JsonDocument::getString(root, option.key, text) != JsonError::NoError) return missingOption(option.key);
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
    if (JsonDocument::getString(root, "commandID", text) != JsonError::NoError) return missingOption("commandID");
    // getString stops at a NUL: the identifier is checked whole.
    const JsonValue& id = root["commandID"];
    if (!isSafeCommandID(std::string_view(id.GetString(), id.GetStringLength())))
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
    // The model of a large project is millions of small blocks freed before the result
    // documents are built: merged at once, they hold those documents too.
    platform::mergeFreedSmallBlocks();

    qvUtf8String optionsPath = args[1];
    const char* testOptionsFile = nullptr;
    if (args.size() >= 3) {
        if (args[2] == "test")
            testOptionsFile = "projectInfos_Options.json";
        else if (args[2] == "test2")
            testOptionsFile = "projectInfos_Options_ForControl.json";
    }
    // The panel waits on this thread and the helpers it starts: in short turns, on a busy machine
    // each is picked up soon after it waits, and a helper just started waits for this thread's turn
    // to end instead of taking its processor at once.
    platform::runInShortTurns();
    // The project is inflated on a worker thread while this one reads the XML. Made now, the
    // worker gets ready while the options are read and the files are checked. Its getting ready
    // loads the inflater's library, which holds the loader's lock that this thread's record set-up
    // takes: that set-up comes first.
    recordArena::prepareCallingThread();
    std::optional<ProjectXmlConversion> conversion;
    if (!testOptionsFile) conversion.emplace();
    if (!testOptionsFile && !pathExists(optionsPath))
        return reportFailure(kCommand, 1, "JSON Option File Input does not exist");
    qvUtf8String cacheFolder;
    if (getCacheFolder(cacheFolder).error) return reportFailure(kCommand, 1, "Impossible to get QV AppData Folder");
    if (testOptionsFile) optionsPath = joinPath(cacheFolder, testOptionsFile);

    ProjectInfos& infos = recordsKeptUntilExit();
    QvResult result = readProjectInfosOptions(optionsPath, infos);
    if (result.error)
        return reportFailure(kCommand, 3,
                             "Error happened while reading Json Options : " + std::string(result.messageText()));
    if (infos.automaticTestMode)
        initLogging(qvLogLevels::INFO, "Wrenfold_getProjectInfos.log", HostId(HostId::Desktop), wrenfoldVersion(),
                    supportArchiveContentProvider());
    std::cout.clear();

    const qvUtf8String xmlPath = joinPath(cacheFolder, "prprojXMLTemp_" + infos.commandID + ".xml");
    // Held until the XML has been read: a run with the same identifier waits instead of
    // overwriting it under this one. The test modes only read an earlier run's XML.
    const platform::LockMode xmlMode = testOptionsFile ? platform::LockMode::Shared : platform::LockMode::Exclusive;
    const char* unwritable = nullptr;
    result = declareFiles(optionsPath, xmlPath, xmlMode, infos, unwritable);
    if (unwritable) {
        // Refused before any work, with the failure of writing it; the log says why.
        QV_LOG(qvLogLevels::ERR, qvUtf8String(std::string(result.messageText())));
        reportResultDocument(unwritable, false);
        return 2;
    }
    if (result.error)
        return reportFailure(kCommand, 3,
                             "Error happened while reading Json Options : " + std::string(result.messageText()));
    platform::FileLock xmlLock;
    result = lockCacheEntry(xmlPath, xmlMode, xmlLock);
    if (result.error) return failStep(1, result);
    const int64_t xmlBytesExpected =
        testOptionsFile ? getFileSize(xmlPath) : getFileSize(infos.projectPath) * kXmlBytesPerProjectByte;
    const platform::HeapSpan heap = reserveHeapFor(xmlBytesExpected);
    // The worker inflates from now, while the helpers below are started: the reading then finds
    // its first blocks inflated instead of waiting for them.
    QvResult conversionResult;
    if (!testOptionsFile) conversionResult = conversion->start(infos.projectPath, xmlPath);
    if (conversionResult.error) return failStep(1, conversionResult);
    // The reading makes its records from the first lines on: their pages are committed ahead on
    // a helper from now.
    recordArena::commitAheadOfRecords();
    platform::PagesCommittedAhead heapCommitted(heap.start, heap.bytes, kHeapPagesAhead);
    // A heap left in small pages grows a little at a time: each growth is committed on a helper
    // while the project is read and analysed, up to about the heap a project of that size uses.
    std::optional<platform::HeapGrowthCommitted> heapGrowthCommitted;
    if (heap.bytes == 0 && xmlBytesExpected > 0) heapGrowthCommitted.emplace(static_cast<size_t>(xmlBytesExpected));
    AnalysisHooks hooks;
    hooks.readingEnded = [&heapCommitted](long long xmlBytes) {
        heapCommitted.limitResidentTo(
            static_cast<size_t>(static_cast<double>(xmlBytes) * kMostResidentPerXmlByteWithPagesAhead));
    };
    hooks.modelDone = keepModelUntilExit;
    hooks.xmlBytesExpected = xmlBytesExpected;
    if (testOptionsFile) {
        result = fillJsonWithAllProjectInfos(xmlPath, infos, hooks);
    } else {
        result = fillJsonWithAllProjectInfos(*conversion, infos, conversionResult, hooks);
        if (conversionResult.error) return failStep(1, conversionResult);
        QV_LOG(qvLogLevels::INFO, qvUtf8String("Convertion to XML Success"));
        conversion.reset();
    }
    xmlLock.release();
    if (result.error) return failStep(2, result);
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Getting All Project infos without error"));
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Let s fill the JSON now"));
    // The result documents' buffers are cut from the heap whole and filled only as far as each
    // document goes: committed with the heap's growth, their unused ends would add to the peak.
    // Both helpers end on their own meanwhile, so that joining them later, at the command's end
    // and at the exit, waits for nothing.
    if (heapGrowthCommitted) heapGrowthCommitted->stopSoon();
    recordArena::stopCommittingAhead();
    // A sequence tree too large to write ends the command before any result file is written.
    checkSequenceTreeSize(infos);

    return writeResultDocuments(infos) ? 0 : 2;
}
