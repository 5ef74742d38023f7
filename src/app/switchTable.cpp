/*
 * Binds the generic dispatcher to this program's table and provider.
 */
#include "app/switchTable.h"

#include "core/supportArchiveState.h"

int processFromCommandLine(std::vector<qvUtf8String>& args) {
    return processFromCommandLine(args, switchTable, supportArchiveContentProvider());
}
