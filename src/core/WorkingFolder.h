#pragma once
// A folder of the run's own beside a job's output, where the job writes until it is done (an SDK
// that writes its clip while it trims, and names it itself), so that nothing of an unfinished job
// ever lies under a final name. Once the job is done its files are moved into place, each without
// replacing anything; a file placed stays the run's until the job is reported (keepPlaced): until
// then a termination signal, or takeBackPlaced, removes it again, while it is still the file
// placed. The folder goes with what it still holds when the object goes or remove() is called; a
// termination signal removes it too, and a later run writing beside it removes it once no running
// process holds it (after a run killed outright).
//
//     WorkingFolder working;
//     if (QvResult made = working.make(output); made.error) ...;
//     ... the job writes into working.path() ...
//     if (QvResult placed = working.place(working.path() + "/" + name, output); placed.is(QvErrorKind::Exists)) ...;
//     working.remove();
//     ... the results are written: commitReport(results, {&working}) keeps what they report ...

#include <string>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "platform/temporaryFiles.h"

class WorkingFolder {
public:
    WorkingFolder() = default;
    // remove() (unless left), and takeBackPlaced(): a job never reported leaves nothing.
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    // Makes the folder beside output, in output's folder (".wftmp-<pid>-...<output's name>"). The
    // failure keeps the errno value (NotFound: no such folder; NotRegular: a file on the way); its
    // message is the first bytes of workingFolderFailureText's, which the log takes whole.
    QvResult make(const qvUtf8String& output);
    bool isMade() const { return !m_path.empty(); }
    const qvUtf8String& path() const { return m_path; }
    // The names of what the job wrote into the folder (the folder's mark left out), in the order
    // the system lists them; fileNames: its regular files only.
    std::vector<qvUtf8String> entryNames() const;
    std::vector<qvUtf8String> fileNames() const;

    // Moves the file to target, on the same file system, without replacing anything: Exists when
    // an entry (a link too) is at target, with the message "<target> : <reason>"; any other failure
    // keeps its errno value. The file is then guarded as the run's until keepPlaced().
    QvResult place(const qvUtf8String& file, const qvUtf8String& target);
    // Copies the file `from` into the folder under target's name, then places it at target.
    QvResult placeCopy(const qvUtf8String& from, const qvUtf8String& target);
    // Where a file to be placed at target is written first: the folder and target's name.
    qvUtf8String pathFor(const qvUtf8String& target) const;
    bool hasPlaced() const { return !m_placed.empty(); }
    // The guards of the files placed and not kept or taken back, each this job's own, and their
    // final names (in the same order).
    const std::vector<platform::PlacedGuard>& placed() const { return m_placed; }
    const std::vector<std::string>& placedTargets() const { return m_placedTargets; }
    // Takes over folders made for the output (see makeMissingFolders), which `made` no longer
    // lists: they go with what was placed, each only while empty, and stay with it once kept.
    void adoptFoldersMade(std::vector<std::string>& made);
    // Removes every file placed and not kept, each only while it is still the file placed, then
    // the folders adopted, each while empty. What could not be taken back (another file at its
    // name now, or a removal the system refused) is returned, "<target> : <reason>" each. Folders
    // that hold something then (another job's files, in a folder the jobs share) stay adopted.
    std::vector<std::string> takeBackPlaced();
    // Moves the folders still adopted after takeBackPlaced to `run`, outermost first: the run
    // tries them again (removeFoldersMade) once the jobs that shared them are over.
    void handFoldersLeftTo(std::vector<std::string>& run);
    // The job is reported: what was placed stays, and is no longer removed on a signal.
    void keepPlaced();

    // Removes the folder with what it still holds; files already placed stay placed.
    void remove();
    // The job was given up on and may still write into the folder: it stays, held and removed on a
    // termination signal, until the process ends; a later run removes it then.
    void leave();

private:
    qvUtf8String m_path;
    std::vector<platform::PlacedGuard> m_placed;
    std::vector<std::string> m_placedTargets;  // beside m_placed
    std::vector<std::string> m_foldersMade;    // outermost first
};

// "Cannot make a working folder beside <output> : <the system's reason>", the whole text of a
// failure of make (systemError: its errno value): a long path leaves no room for the reason in
// the result's message.
std::string workingFolderFailureText(const qvUtf8String& output, int systemError);

class AtomicFileWriter;

// Commits results that report the jobs' placed files (the writer flushed already, see
// AtomicFileWriter::flush): the files, data and names, are flushed to their devices first (see
// FileSystem::flushToDevice), and are kept exactly when the results take their name, as one step
// also for a termination signal, whichever thread it reaches and whichever side of the rename it
// comes on. Once a signal's clean-up has begun no results are committed any more (failure:
// "<results> : the run is ending"); files that cannot be flushed are not reported ("<results> : the
// files it reports could not be flushed to their device : <reason>"). On a failure nothing is kept,
// and the caller takes the files back.
QvResult commitReport(AtomicFileWriter& results, const std::vector<WorkingFolder*>& jobs);
