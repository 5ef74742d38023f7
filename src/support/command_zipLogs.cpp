#include "support/command_zipLogs.h"

#include "core/qvLogging.h"
#include "support/qvZipLogs.h"
#include "support/wfUtils.h"

int command_zipLogs(const std::vector<qvUtf8String>&) {
    zipExcludeCallback() = getFilesToExcludeFromLogZip;
    exportZipLogs();
    return 0;
}
