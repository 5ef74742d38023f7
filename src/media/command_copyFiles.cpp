#include "media/command_copyFiles.h"

#include "core/CommandVoice.h"
#include "core/DeclaredFiles.h"
#include "core/FileOperations.h"
#include "core/ThrottledRewrite.h"
#include "core/qvLogging.h"
#include "media/copyFileWin.h"

namespace {

std::string keyFailure(const std::string& key, size_t actionIndex, JsonError error) {
    const char* reason = error == JsonError::NotFound          ? "Key not found in Object"
                         : error == JsonError::ErrorJsonSyntax ? "Error Syntax"
                                                               : "Unknown Error";
    return "Error Reading Json : Object at key : " + key + " and Array Index : " + std::to_string(actionIndex) + reason;
}

// Reads "input_file", the optional flag (only a boolean true sets it) and
// "mediaStructureObject" / "outFilepath" of one entry, in that order.
QvResult readCopyFileInfos(JsonValue& entry, const char* flagKey, bool& flag, size_t actionIndex, CopyFileInfos& out) {
    JsonError rc = JsonDocument::getPath(entry, "input_file", out.inputFile, out.inputFileUsable);
    if (rc != JsonError::NoError) return QvResult(keyFailure("input_file", actionIndex, rc));
    bool value = false;
    flag = JsonDocument::getBool(entry, flagKey, value) == JsonError::NoError && value;
    JsonValue media;
    rc = JsonDocument::getObject(entry, "mediaStructureObject", media);
    if (rc != JsonError::NoError) return QvResult(keyFailure("mediaStructureObject", actionIndex, rc));
    rc = JsonDocument::getPath(media, "outFilepath", out.outFilepath, out.outFilepathUsable);
    if (rc != JsonError::NoError) return QvResult(keyFailure("outFilepath", actionIndex, rc));
    return QvResult();
}

QvResult readInternalAction(JsonValue& element, size_t actionIndex, size_t maxEntries, InternalAction& action) {
    if (QvResult rc = readCopyFileInfos(element, "onlyProxy", action.onlyProxy, actionIndex, action.mainFile); rc.error)
        return rc;
    JsonValue dependencies;
    const JsonError rc = JsonDocument::getArray(element, "dependencies", dependencies);
    if (rc != JsonError::NoError) return QvResult(keyFailure("dependencies", actionIndex, rc));
    for (JsonValue& entry : dependencies.GetArray()) {
        if (!entry.IsObject()) return QvResult("Error Reading Json : Element in Dependency Array is not Object");
        CopyFileInfos dependency;
        if (QvResult failed = readCopyFileInfos(entry, "isProxy", dependency.isProxy, actionIndex, dependency);
            failed.error)
            return failed;
        action.dependencies.push_back(std::move(dependency));
        if (action.dependencies.size() == maxEntries) {
            QV_LOG(qvLogLevels::ERR, qvUtf8String("Process Stopped because reached max Copy Dependencies !"));
            break;
        }
    }
    return QvResult();
}

QvResult readGroup(const std::string& name, JsonValue& value, size_t maxEntries, CopyAction& group) {
    if (!value.IsObject()) return QvResult("Error Reading Json : Group is not an Object : " + name);
    JsonValue actions;
    if (JsonDocument::getArray(value, "internalActions", actions) != JsonError::NoError)
        return QvResult("Error Reading Json : Impossible to get internalActions Array in Object : " + name);
    group.groupName = name;
    for (JsonValue& element : actions.GetArray()) {
        if (!element.IsObject())
            return QvResult("Error Reading Json : Element in Array is not Object for initial Obj : " + name);
        InternalAction action;
        if (QvResult rc = readInternalAction(element, group.internalActions.size(), maxEntries, action); rc.error)
            return rc;
        group.internalActions.push_back(std::move(action));
        if (group.internalActions.size() == maxEntries) {
            QV_LOG(qvLogLevels::ERR, qvUtf8String("Process Stopped because reached max Array Copy Command !"));
            break;
        }
    }
    return QvResult();
}

// Writes the results file whole: the root object around the members of the groups done; a
// failure is only logged. Whether it was written.
bool writeResults(const std::string& path, const JsonStreamWriter& groupsDone) {
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Writing JSON Output"));
    JsonStreamWriter file(path);
    file.startObject();
    file.appendMembers(groupsDone);
    file.endObject();
    const QvResult written = file.finish();
    if (written.error)
        QV_LOG(qvLogLevels::ERR,
               qvUtf8String("Error while writing Json Output : ") + std::string(written.messageText()));
    else
        QV_LOG(qvLogLevels::INFO, qvUtf8String("Json Output exported with success"));
    return !written.error;
}

// The copies of the group that succeeded, added to those whose data and names are still to be
// flushed to their devices.
void addCopiesDone(const CopyAction& group, std::vector<std::string>& unflushed) {
    for (const InternalAction& action : group.internalActions) {
        if (!action.onlyProxy && action.mainFile.success) unflushed.push_back(action.mainFile.outFilepath);
        for (const CopyFileInfos& dependency : action.dependencies) {
            if (dependency.success && (!action.onlyProxy || dependency.isProxy))
                unflushed.push_back(dependency.outFilepath);
        }
    }
}

// Flushes the copies done to their devices before any results file reports them, so that a copy
// reported done survives a power cut or a pulled drive: one flush per file system where it can,
// else per file (see FileSystem::flushToDevice). Whether they are flushed; those that are not stay
// to be flushed, and the results are not written meanwhile (the failure is logged).
bool flushCopies(std::vector<std::string>& unflushed) {
    if (unflushed.empty()) return true;
    if (const int rc = platform::fileSystem().flushToDevice(unflushed)) {
        QV_LOG(qvLogLevels::ERR, qvUtf8String("Error while writing Json Output : the copies could not be flushed to "
                                              "their device : ") +
                                     platform::errorText(rc));
        return false;
    }
    unflushed.clear();
    return true;
}

// The sources the run will read, as getTotalFilesSize counts them; each counted one is passed
// with whether it is the action's main file.
template <typename Visit>
void forEachCopiedSource(CopyActionList& groups, Visit visit) {
    for (const auto& group : groups) {
        for (InternalAction& action : group->internalActions) {
            if (!action.onlyProxy) visit(action.mainFile, true);
            for (CopyFileInfos& dependency : action.dependencies) {
                if (!action.onlyProxy || dependency.isProxy) visit(dependency, false);
            }
        }
    }
}

// What the command names, counted in one walk before the copies: its files (every main file and
// every dependency), and room for the results' text, made once before the first group: each
// file's paths (twice, for the escapes of a path of backslashes) and its members around them.
// The text of usual paths fits and never moves as it grows; a longer one grows from there.
struct NamedFiles {
    size_t files = 0;
    size_t resultsBytes = 0;
};

NamedFiles namedFiles(const CopyActionList& groups) {
    constexpr size_t kMembersOfAFile = 256;
    NamedFiles named;
    const auto add = [&](const CopyFileInfos& file) {
        ++named.files;
        named.resultsBytes += 2 * (file.inputFile.size() + file.outFilepath.size()) + kMembersOfAFile;
    };
    for (const auto& group : groups) {
        named.resultsBytes += 2 * group->groupName.size() + kMembersOfAFile;
        for (const InternalAction& action : group->internalActions) {
            add(action.mainFile);
            for (const CopyFileInfos& dependency : action.dependencies)
                add(dependency);
        }
    }
    return named;
}

}  // namespace

QvResult readJSONCopyCommand(const std::string& path, const std::shared_ptr<CopyActionList>& groups) {
    return readJSONCopyCommand(path, groups, kMaxCopyEntries);
}

QvResult readJSONCopyCommand(const std::string& path, const std::shared_ptr<CopyActionList>& groups,
                             size_t maxEntries) {
    JsonDocument document;
    if (const QvResult read = document.readFile(path); read.error)
        return QvResult::failure(read.kind(), "Error Reading Json : " + std::string(read.messageText()));
    if (!document.root().IsObject()) return QvResult("Error Reading Json : Json should be an Object");

    QvResult failure;
    bool stopped = false;
    JsonDocument::forEachMember(document, [&](const std::string& name, JsonValue& value) {
        if (stopped) return;
        auto group = std::make_shared<CopyAction>();
        failure = readGroup(name, value, maxEntries, *group);
        if (failure.error) {
            stopped = true;
            return;
        }
        groups->push_back(std::move(group));
        if (groups->size() == maxEntries) {
            QV_LOG(qvLogLevels::ERR, qvUtf8String("Process Stopped because reached max Copy Command !"));
            stopped = true;
        }
    });
    return failure;
}

std::uint64_t getTotalFilesSize(const std::shared_ptr<CopyActionList>& groups, DeclaredFiles& files) {
    std::uint64_t total = 0;
    forEachCopiedSource(*groups, [&](CopyFileInfos& file, bool mainFile) {
        // One look at each source: its identity for the destinations' checks, its size, and
        // what its copy finds.
        std::uint64_t size = 0;
        platform::FileInfo info;
        if (isAbsoluteCopyPath(file.inputFile, file.inputFileUsable) &&
            files.reads(file.inputFile, "Copied File", &info)) {
            file.countedSource = info;
            if (info.kind == platform::FileKind::File && info.size > 0) size = static_cast<std::uint64_t>(info.size);
        }
        if (size == 0 && mainFile)
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, "getTotalFilesSize",
                      qvUtf8String("Impossible to get FileSize for : ") + file.inputFile);
        total += size;
    });
    return total;
}

QvResult copy_and_fillJsonOutput(int groupIndex, const std::shared_ptr<CopyAction>& group, JsonStreamWriter& results,
                                 CopyProgress& progress, DeclaredFiles& files) {
    results.key(group->groupName);
    results.startObject();
    results.key("internalActions");
    results.startArray();
    for (InternalAction& action : group->internalActions) {
        CopyFileInfos& mainFile = action.mainFile;
        QV_LOG(qvLogLevels::INFO,
               qvUtf8String("Copying file at ") + mainFile.inputFile + " to " + mainFile.outFilepath);
        QvResult copied;
        if (action.onlyProxy)
            mainFile.success = true;
        else
            copied = copyFile(mainFile, groupIndex, progress, files);
        if (!copied.error) {
            for (CopyFileInfos& dependency : action.dependencies) {
                if (action.onlyProxy && !dependency.isProxy) continue;
                QV_LOG(qvLogLevels::INFO,
                       qvUtf8String("Copying dependency at ") + dependency.inputFile + " to " + dependency.outFilepath);
                copied = copyFile(dependency, groupIndex, progress, files);
            }
        }
        if (copied.error)
            QV_LOG(qvLogLevels::ERR,
                   qvUtf8String("Copy failed but with QvResult error ! ") + std::string(copied.messageText()));

        QV_LOG(qvLogLevels::INFO, qvUtf8String("Creating Current Json Result"));
        results.startObject();
        results.key("input_file");
        results.string(mainFile.inputFile);
        results.key("output_file");
        results.string(mainFile.outFilepath);
        if (action.onlyProxy) {
            results.key("onlyProxy");
            results.boolean(true);
        }
        results.key("dependencies");
        results.startArray();
        bool allGood = true;
        for (CopyFileInfos& dependency : action.dependencies) {
            // A dependency that was not to be copied counts as done.
            if (action.onlyProxy && !dependency.isProxy) dependency.success = true;
            results.startObject();
            results.key("input_file");
            results.string(dependency.inputFile);
            results.key("output_file");
            results.string(dependency.outFilepath);
            results.key("success");
            results.boolean(dependency.success);
            results.key("details");
            results.string(dependency.details);
            results.endObject();
            allGood = allGood && dependency.success;
        }
        results.endArray();
        if (!allGood) {
            QV_LOG(qvLogLevels::ERR, qvUtf8String("Some dependencies have not been copied correctly!"));
            mainFile.success = false;
            mainFile.details = "some dependencies have failed to copy";
        }
        results.key("success");
        results.boolean(mainFile.success);
        results.key("details");
        results.string(mainFile.details);
        results.endObject();
    }
    results.endArray();
    results.endObject();
    return QvResult();
}

int command_copyFiles(const std::vector<qvUtf8String>& args) {
    if (args.size() < 3)
        return reportFailure(QV_LOG_SOURCE("command_copyFiles"), 2,
                             "Impossible to call command_copyFiles with less than 3 parameters");
    const std::string inputPath = args[1];
    const std::string outputPath = args[2];
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Start copying process with jsonInputFilepath: ") + inputPath +
                                  " - jsonOutputFilepath: " + outputPath);

    auto groups = std::make_shared<CopyActionList>();
    if (const QvResult read = readJSONCopyCommand(inputPath, groups); read.error)
        return reportFailure(QV_LOG_SOURCE("command_copyFiles"), -1, read.messageText());

    DeclaredFiles files;
    files.reads(inputPath, "Json Copy Command File");
    const NamedFiles named = namedFiles(*groups);
    files.expect(2 * named.files + 1);  // each file's source and destination, and the results
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Getting Size of every files which need to be copied"));
    const std::uint64_t total = getTotalFilesSize(groups, files);
    // Results over a file the run reads could not be written: nothing is copied, the way a
    // results file that cannot be written is reported.
    if (const QvResult refused = files.writesResult(outputPath, "Json Results File"); refused.error) {
        QV_LOG(qvLogLevels::ERR, qvUtf8String(std::string(refused.messageText())));
        QV_LOG(qvLogLevels::ERR,
               qvUtf8String("Error while writing Json Output : ") + getJsonErrorText(JsonError::ErrorWriting));
        return 0;
    }
    CopyProgress progress = startCopyProgress(total);
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Total Size to copy : ") + std::to_string(total));

    // The panel reads partial results while the groups go on; the rewrites are paced so that a
    // run of many small groups does not rewrite a growing document after each of them. A
    // group's results never change once it is done: its text is written once, and each
    // rewrite puts the texts of the groups done inside the root object.
    JsonStreamWriter root;
    root.startObject();
    std::string room;
    room.reserve(named.resultsBytes);
    JsonStreamWriter results = root.memberPart(std::move(room));
    size_t groupsDone = 0;
    size_t groupsOnDisk = 0;             // in the results file this run wrote last
    std::vector<std::string> unflushed;  // copies done that no results file written reports yet
    auto write = [&] {
        if (flushCopies(unflushed) && writeResults(outputPath, results)) groupsOnDisk = groupsDone;
    };
    ThrottledRewrite rewrite(write);
    for (size_t index = 0; index < groups->size(); ++index) {
        // Each group's outcome is in its results entry; one failed group does not stop the others.
        (void)copy_and_fillJsonOutput(static_cast<int>(index), (*groups)[index], results, progress, files);
        addCopiesDone(*(*groups)[index], unflushed);
        ++groupsDone;
        rewrite.changed();
    }
    // Once more at the end, whole, whatever the pacing left pending.
    const size_t onDiskBefore = groupsOnDisk;
    write();
    // A failed last write would leave an earlier, partial results file standing as the answer
    // of a run that exits with 0: it is removed instead.
    if (groupsOnDisk < groupsDone && onDiskBefore > 0) {
        QV_LOG(qvLogLevels::ERR, qvUtf8String("Removing the partial results file : ") + outputPath);
        (void)removeResultFile(outputPath);  // a failure leaves it as the write did; both are logged
    }
    return 0;
}
