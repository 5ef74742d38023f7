/*
 * Holds the single provider, created empty on first call.
 */
#include "core/supportArchiveContent.h"

LogZipIncludeCallback& supportArchiveContentProvider() {
    static LogZipIncludeCallback provider;
    return provider;
}
