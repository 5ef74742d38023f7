#pragma once
// Files of Adobe's applications and of the panel that the support archive carries: the panel's
// CEP logs, the hosts' plug-in loading logs and Media Encoder's encoding logs, all found below
// the user's home folder in the Windows profile layout ("AppData/...", Documents). Only regular
// files are taken, never a link's target. Large logs are copied in part (copyFileTail).

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/HostId.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// A file with a label and its last write time (file-clock count); lists sort newest first.
struct DatedFile {
    qvUtf8String name;
    qvUtf8String path;
    std::int64_t writeTime = 0;
};

// Appends {name, path, write time} when the regular file's time can be read and is at or after
// minTime.
void addFileIfWrittenSince(std::vector<DatedFile>& files, const qvUtf8String& name, const qvUtf8String& path,
                           const std::int64_t& minTime);

// The name starts with prefix, then one or more ASCII digits, then text starting with suffix.
bool matchesNumberedPrefix(std::string_view name, std::string_view prefix, std::string_view suffix);

// The panel's CEP logs for the host in $HOME/AppData/Local/Temp, by file name.
std::map<qvUtf8String, qvUtf8String> getAdobeCEPLogsPaths(const HostId& host, const qvUtf8String& panelIdentifier);
// "Plugin Loading.log" of every version folder of the host, by version folder name.
std::map<qvUtf8String, qvUtf8String> getAdobePluginLoadingFilePath(const HostId& host);
// Media Encoder's two encoding logs of every version, by "<version>/<log name>".
std::map<qvUtf8String, qvUtf8String> getAdobeMediaEncoderLogsPaths();
// The same for the Beta release: ("Adobe Media Encoder (Beta)/<version>/<log name>", path).
std::vector<std::pair<qvUtf8String, qvUtf8String>> getAdobeMediaEncoderBetaLogsPaths();

// Copies at most maxBytes from the end of source into destination, behind a header line when
// the file was cut (the cut line dropped); UTF-16 little-endian text with its mark becomes UTF-8.
QvResult copyFileTail(const qvUtf8String& source, const qvUtf8String& destination, std::int64_t maxBytes);
