#pragma once
// The support archive's content provider, installed by the program entry into the logger's
// content slot: besides the program's own folders, the hosts' plug-in logs, the panel's CEP
// logs, the extras folder's files, "userOptions.json" and the kept tasks' files, by archive
// folder. It only chooses paths (the extras step writes its own files).

#include <map>
#include <vector>

#include "core/qvUtf8String.h"
#include "support/panelTasks.h"

using SupportArchiveContent = std::map<qvUtf8String, std::vector<qvUtf8String>>;

SupportArchiveContent getFilesOrFolderToAddInLogZip();

// Makes or empties "ZipLogsExtras" in the application-data folder, writes the extras files
// there (skipped-files list, Media Encoder log tails, crash summaries) and names them in content.
void addLogZipExtras(SupportArchiveContent& content, const qvUtf8String& appDataFolder,
                     const std::vector<PanelTask>& tasks);
