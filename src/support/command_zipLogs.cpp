/*
 * Installs the exclusion provider as the archive's exclude callback, then builds the archive.
 */
#include "support/command_zipLogs.h"

#include "core/qvLogging.h"
#include "support/archiveExclusions.h"
#include "support/qvZipLogs.h"

int command_zipLogs(const std::vector<qvUtf8String>&) {
    zipExcludeCallback() = getFilesToExcludeFromLogZip;
    exportZipLogs();
    return 0;
}
