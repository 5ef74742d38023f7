// Entry of wrenfold-support.so: "-zipLogs" and the zip streams of wxWidgets' base library it
// writes with, loaded only by the command that builds the support archive.

#include "core/WrenfoldModule.h"
#include "core/qvLogging.h"
#include "support/command_zipLogs.h"
#include "support/supportArchiveContent.h"

namespace {

// The program installed its own copy of the content provider; the archive is written by this
// module's copy of the support library, whose state (the files it skipped) the provider reports.
int zipLogs(const std::vector<qvUtf8String>& args) {
    if (zipIncludeCallback()) zipIncludeCallback() = getFilesOrFolderToAddInLogZip;
    return command_zipLogs(args);
}

const ModuleCommand commands[] = {
    {"-zipLogs", zipLogs},
};

}  // namespace

WRENFOLD_MODULE("support", commands)
