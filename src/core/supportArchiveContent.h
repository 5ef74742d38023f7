#pragma once
// The support archive's content provider handed to the logger: archive folder name -> paths of
// the files or folders to put there. Until the support archive collects anything it offers
// nothing; the support library replaces this definition.

#include <map>
#include <vector>

#include "core/qvUtf8String.h"

std::map<qvUtf8String, std::vector<qvUtf8String>> getFilesOrFolderToAddInLogZip();
