#include "core/supportArchiveContent.h"

std::map<qvUtf8String, std::vector<qvUtf8String>> getFilesOrFolderToAddInLogZip() {
    return {};
}
