#include "support/module/supportModule.h"

#include "core/qvLogging.h"
#include "support/command_zipLogs.h"
#include "support/supportArchiveContent.h"

// The program installed its own copy of the content provider; the archive is written by this
// module's copy of the support library, whose state (the files it skipped) the provider reports.
int zipLogsInModule(const std::vector<qvUtf8String>& args) {
    if (zipIncludeCallback()) zipIncludeCallback() = getFilesOrFolderToAddInLogZip;
    return command_zipLogs(args);
}
