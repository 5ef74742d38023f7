/*
 * Manages a temporary folder beside an output and the files moved out of it to their final names.
 * make and remove create and delete the folder; place records each moved file's guard and target
 * in two vectors kept index-aligned, which keepPlaced clears to keep the files and takeBackPlaced
 * clears after undoing them, along with the adopted folders. commitReport flushes every job's
 * placed files, then commits the results and keeps the files only when that commit succeeds.
 */
#include "core/WorkingFolder.h"

#include <cerrno>
#include <iterator>
#include <utility>

#include "core/AtomicFileWriter.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "platform/filesystem.h"
#include "platform/temporaryFiles.h"

namespace {

platform::FileSystem& fs() { return platform::fileSystem(); }

}  // namespace

// The folder goes first, then the placed files and adopted folders; the list of what could not be
// taken back is dropped here.
WorkingFolder::~WorkingFolder() {
    remove();
    takeBackPlaced();
}

QvResult WorkingFolder::make(const qvUtf8String& output) {
    // A second make first removes the earlier folder; m_path is set only on success, so after a
    // failure isMade is false.
    remove();
    std::string path;
    const int rc = fs().makeTemporaryFolder(output.toStdString(), path);
    if (rc != 0) {
        // ENOTDIR means a file lies where a folder is needed on the path; other errno values are
        // mapped by errorKindOf.
        const QvErrorKind kind = rc == ENOTDIR ? QvErrorKind::NotRegular : errorKindOf(rc);
        return QvResult::systemFailure(kind, rc, workingFolderFailureText(output, rc));
    }
    m_path = qvUtf8String(path);
    return QvResult();
}

std::vector<qvUtf8String> WorkingFolder::entryNames() const {
    std::vector<qvUtf8String> entries;
    if (!isMade()) return entries;
    std::vector<std::string> names;
    (void)fs().listFolder(m_path.toStdString(), false, names);
    for (std::string& name : names) {
        if (name != platform::kWorkingFolderMark) entries.emplace_back(std::move(name));
    }
    return entries;
}

std::vector<qvUtf8String> WorkingFolder::fileNames() const {
    std::vector<qvUtf8String> files;
    for (qvUtf8String& name : entryNames()) {
        platform::FileInfo info;
        // Entries whose info fails, and anything that is not a regular file, are left out.
        if (fs().info((m_path + "/" + name).toStdString(), false, info) == 0 && info.kind == platform::FileKind::File)
            files.push_back(std::move(name));
    }
    return files;
}

QvResult WorkingFolder::place(const qvUtf8String& file, const qvUtf8String& target) {
    platform::PlacedGuard guard = 0;
    const int rc = fs().placeNewFile(file.toStdString(), target.toStdString(), guard);
    if (rc != 0) return QvResult::systemFailure(rc, target.toStdString() + " : " + platform::errorText(rc));
    // Guard and target are pushed together and only after success, so index i in both vectors
    // names the same file.
    m_placed.push_back(guard);
    m_placedTargets.push_back(target.toStdString());
    return QvResult();
}

QvResult WorkingFolder::placeCopy(const qvUtf8String& from, const qvUtf8String& target) {
    const qvUtf8String made = pathFor(target);
    QvResult copied = simpleCopyFile(from, made);
    // A failed copy is returned without placing; what it left in the folder goes with the folder.
    return copied.error ? copied : place(made, target);
}

qvUtf8String WorkingFolder::pathFor(const qvUtf8String& target) const {
    // Only target's name is kept, so targets with the same name in different folders share one
    // path here.
    return m_path + "/" + FilePath(target).getFileName(true);
}

void WorkingFolder::adoptFoldersMade(std::vector<std::string>& made) {
    m_foldersMade.insert(m_foldersMade.end(), made.begin(), made.end());
    // Cleared so the caller no longer handles folders this object now owns.
    made.clear();
}

std::vector<std::string> WorkingFolder::takeBackPlaced() {
    std::vector<std::string> stayed;
    for (std::size_t i = 0; i < m_placed.size(); ++i) {
        // Another file there now is not the run's: it stays.
        const int rc = platform::takeBackPlacedFile(m_placed[i]);
        // A successful take-back adds nothing; ENOENT and other failures are reported with their
        // target.
        if (rc == ENOENT)
            stayed.push_back(m_placedTargets[i] + " : no longer the file placed");
        else if (rc != 0)
            stayed.push_back(m_placedTargets[i] + " : " + platform::errorText(rc));
    }
    m_placed.clear();
    m_placedTargets.clear();
    // Folders after files: they can be removed only once the files in them are gone.
    removeFoldersMade(m_foldersMade);
    return stayed;
}

void WorkingFolder::handFoldersLeftTo(std::vector<std::string>& run) {
    run.insert(run.end(), std::make_move_iterator(m_foldersMade.begin()), std::make_move_iterator(m_foldersMade.end()));
    m_foldersMade.clear();
}

void WorkingFolder::keepPlaced() {
    for (const platform::PlacedGuard placed : m_placed)
        platform::keepPlacedFile(placed);
    m_placed.clear();
    m_placedTargets.clear();
    keepFoldersMade(m_foldersMade);
}

void WorkingFolder::remove() {
    if (!isMade()) return;
    (void)fs().removeTemporaryFolder(m_path.toStdString());  // what stays, a later run's sweep takes
    m_path = qvUtf8String();
}

// Only forgets the path, so remove and the destructor no longer touch the folder.
void WorkingFolder::leave() { m_path = qvUtf8String(); }

std::string workingFolderFailureText(const qvUtf8String& output, int systemError) {
    return "Cannot make a working folder beside " + output.toStdString() + " : " + platform::errorText(systemError);
}

QvResult commitReport(AtomicFileWriter& results, const std::vector<WorkingFolder*>& jobs) {
    std::vector<platform::PlacedGuard> reported;
    std::vector<std::string> files;
    for (const WorkingFolder* job : jobs) {
        reported.insert(reported.end(), job->placed().begin(), job->placed().end());
        files.insert(files.end(), job->placedTargets().begin(), job->placedTargets().end());
    }
    // What the results will call done is on the device before they say so.
    if (const int rc = files.empty() ? 0 : fs().flushToDevice(files))
        return QvResult::systemFailure(rc, results.target() +
                                               " : the files it reports could not be flushed to their "
                                               "device : " +
                                               platform::errorText(rc));
    // A device written in place has no rename to decide by: its bytes are out already.
    const bool renamed = results.writtenPath() != results.target();
    // A false beginReport ends before the commit, returning ECANCELED; endReport is then not
    // called.
    if (renamed && !platform::beginReport(results.writtenPath(), results.target(), reported))
        return QvResult::systemFailure(ECANCELED, results.target() + " : the run is ending");
    QvResult committed = results.commit();
    // On a failed commit the guards stay, so takeBackPlaced or the destructor removes the files.
    if (!committed.error) {
        for (WorkingFolder* job : jobs)
            job->keepPlaced();
    }
    // Pairs every successful beginReport, whether or not the commit succeeded.
    if (renamed) platform::endReport();
    return committed;
}
