/*
 * Function-local statics hold the provider, the skipped-file reasons and the summarized-file
 * count, each created on first call.
 */
#include "core/supportArchiveState.h"

LogZipIncludeCallback& supportArchiveContentProvider() {
    static LogZipIncludeCallback provider;
    return provider;
}

std::vector<qvUtf8String>& skippedFileReasons() {
    static std::vector<qvUtf8String> reasons;
    return reasons;
}

std::size_t& summarizedTaskDataFiles() {
    static std::size_t count = 0;
    return count;
}
