#pragma once
// The road of the commands that work on a project through files of fixed names in the cache
// folder, written once. A rewrite ("-replaceMediaAndFixPrproj", "-replaceStringByAnother"):
// the project checked, the cache folder found, every file of the run declared before anything
// is written (the cache entries and their lock files among them), the entries locked for the
// whole run, an earlier run's entries removed, then the project inflated into the extracted XML,
// worked into the corrected XML and deflated into the project out, and the results written. The
// handler declares its own files and steps; each step logs and reports its failure in the
// command's documented words.
//
//     ProjectRewrite rewrite{QV_LOG_SOURCE("command_x"), "x", projectIn, projectOut};
//     rewrite.work = {"Working", [&](const RewriteXml& xml) { return work(xml.extracted, xml.corrected); }};
//     return runProjectRewrite(rewrite);

#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "core/CommandVoice.h"
#include "core/DeclaredFiles.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "platform/fileLock.h"

class CheckedXmlReader;

// The two cache entries of a rewrite.
struct RewriteXml {
    qvUtf8String extracted;  // the inflated project
    qvUtf8String corrected;  // what the work makes of it
    // Where the work (or a reader beside the inflate) writes the corrected XML, once the run
    // has made the file anew, before either. The run compresses the bytes written here as they are
    // written, whatever the entry's name leads to meanwhile.
    std::ostream* correctedOut = nullptr;
};

// How a failed step ends the command (exit code 1): by default "Returning Error " and the step's
// message at ERR, the message on standard error. With a text: the message at ERR when logReason,
// then the text at ERR and on standard error.
struct StepFailure {
    const char* text = nullptr;
    bool logReason = false;
};

using StepWork = std::function<QvResult(const RewriteXml&)>;

// One step of the command's own, with an INFO line before and after it (null: none). A step
// without `run` is skipped.
struct ProjectStep {
    ProjectStep() = default;
    ProjectStep(const char* before, StepWork run, const char* after = nullptr, StepFailure failure = {})
        : before(before), run(std::move(run)), after(after), failure(failure) {}

    const char* before = nullptr;
    StepWork run;
    const char* after = nullptr;
    StepFailure failure;
};

// A file of the command besides the project and the cache entries, and its role in refusals.
struct RoleFile {
    qvUtf8String path;
    const char* role;
};

struct ProjectRewrite {
    ProjectRewrite(LogSource source, const char* cacheName, qvUtf8String projectIn, qvUtf8String projectOut)
        : source(source), cacheName(cacheName), projectIn(std::move(projectIn)), projectOut(std::move(projectOut)) {}

    LogSource source;       // the command's log columns
    const char* cacheName;  // names the entries (extractedXmlName, correctedXmlName)
    qvUtf8String projectIn;
    qvUtf8String projectOut;
    // The XML extracted by an earlier run is read again: the project need not exist, nothing is
    // removed or inflated, and the extracted entry is only read (a shared lock).
    bool reuseExtracted = false;
    std::vector<RoleFile> inputs;  // read by the command's steps
    // Results written by `report`, once the project out is in place; an earlier run's file there goes
    // once every file of the run is declared, before the entries are locked (DeclaredFiles::writesResult).
    std::vector<RoleFile> outputs;

    ProjectStep check;    // once the project is known to exist, before the cache folder
    ProjectStep prepare;  // once the earlier entries are removed
    // Asked after `prepare`: true ends the command with 0 and writes nothing (and leaves no
    // earlier run's file at the outputs' paths as this run's answer).
    std::function<bool()> nothingToDo;
    StepFailure inflateFailure;
    // A work that reads the XML in the inflate's own pass rather than from the extracted XML after
    // it: asked for its reader (CheckedXmlReader) just before the inflate; null: none. `work`
    // runs after the inflate all the same, to end what the reader began.
    std::function<CheckedXmlReader*(const RewriteXml&)> readBesideInflate;
    ProjectStep work;    // the extracted XML into the corrected XML, through correctedOut
    ProjectStep report;  // writes the outputs, once the project out is in place
};

// Runs the rewrite; returns the command's exit code: 0 done or nothing to do; 1 the project in
// missing ("Prproj File Input does not exist"), no cache folder ("Impossible to get QV AppData
// Folder"), a refused file (the refusal), a cache entry still busy after the wait (the waiting
// error), or a failed step (the work's also when the corrected XML cannot be made: "Impossible
// to open out XML Stream"; in a run that reuses the extracted XML, it is made only once that
// opens); 2 an earlier entry that cannot be removed (logged only). A project out that is a
// symbolic link is written through: the file it leads to is checked as the output and replaced
// by a rename beside it, and the link stays; one reached through more links than the system
// follows, or through a loop, is refused (writeThroughTarget). The outputs are written only once
// the project out is in place: a run ended at any moment leaves none, or them beside the whole
// project out. A project out that cannot be written leaves no outputs; outputs that cannot be
// written fail the command (the report's failure) and leave the project out in place.
int runProjectRewrite(const ProjectRewrite& rewrite);
