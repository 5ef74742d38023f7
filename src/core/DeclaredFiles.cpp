#include "core/DeclaredFiles.h"

#include <cerrno>

#include "core/FileOperations.h"
#include "platform/filesystem.h"

namespace {

std::string identityKey(char kind, std::uint64_t device, std::uint64_t inode) {
    return kind + std::to_string(device) + ":" + std::to_string(inode);
}

}  // namespace

const std::string& DeclaredFiles::folderKey(const std::string& foldedFolder) {
    auto found = m_folders.find(foldedFolder);
    if (found != m_folders.end()) return found->second;
    platform::FileInfo info;
    std::string key;  // empty: no such folder
    if (platform::fileSystem().info(foldedFolder, true, info) == 0 && info.kind == platform::FileKind::Folder)
        key = identityKey('F', info.device, info.inode) + "/";
    return m_folders.emplace(foldedFolder, std::move(key)).first->second;
}

std::vector<std::string> DeclaredFiles::keysOf(const std::string& path, bool& exists, platform::FileInfo& info) {
    std::vector<std::string> keys;
    exists = !path.empty() && platform::fileSystem().info(path, true, info) == 0;
    if (exists) keys.push_back(identityKey('E', info.device, info.inode));
    const std::string folded = foldedAbsolutePath(path);
    const size_t slash = folded.find_last_of('/');
    const std::string& folder = folderKey(slash == 0 ? "/" : folded.substr(0, slash));
    keys.push_back(folder.empty() ? "T" + folded : folder + folded.substr(slash + 1));
    return keys;
}

size_t DeclaredFiles::find(const std::vector<std::string>& keys) const {
    for (const std::string& key : keys) {
        auto found = m_keys.find(key);
        if (found != m_keys.end()) return found->second;
    }
    return std::string::npos;
}

void DeclaredFiles::remember(const std::vector<std::string>& keys, std::string_view role, std::string_view content) {
    m_files.push_back({std::string(role), std::string(content)});
    for (const std::string& key : keys)
        m_keys.emplace(key, m_files.size() - 1);  // the first file declared under a key keeps it
}

bool DeclaredFiles::reads(const qvUtf8String& path, std::string_view role, platform::FileInfo* info) {
    bool exists = false;
    platform::FileInfo found;
    remember(keysOf(path, exists, info ? *info : found), role);
    return exists;
}

QvResult DeclaredFiles::writes(const qvUtf8String& path, std::string_view role, int* systemError,
                               std::string_view content, bool* existed) {
    std::vector<std::string> keys;
    QvResult refused = refusal(path, role, systemError, content, keys, existed);
    if (!refused.error) remember(keys, role, content);
    return refused;
}

QvResult DeclaredFiles::checkWrite(const qvUtf8String& path, std::string_view role, int* systemError) {
    std::vector<std::string> keys;
    return refusal(path, role, systemError, {}, keys);
}

QvResult DeclaredFiles::refusal(const qvUtf8String& path, std::string_view role, int* systemError,
                                std::string_view content, std::vector<std::string>& keys, bool* existed) {
    int ignored = 0;
    int& error = systemError ? *systemError : ignored;
    error = 0;
    bool exists = false;
    platform::FileInfo info;
    keys = keysOf(path, exists, info);
    if (existed) *existed = exists;
    if (const size_t index = find(keys); index != std::string::npos) {
        if (!content.empty() && m_files[index].content == content) return QvResult();
        error = EINVAL;
        return QvResult(std::string(role) + " is the same file as the " + m_files[index].role + " : " +
                        path.toStdString());
    }
    // A rename would replace a file the user may not write: refused as writing into it would be.
    if (exists) {
        const int rc = platform::fileSystem().mayWrite(path);
        if (rc != 0 && rc != ENOENT) {
            error = rc;
            return QvResult(std::string(role) + " cannot be written : " + path.toStdString() + " : " +
                            platform::errorText(rc));
        }
    }
    return QvResult();
}
