/*
 * Each call of the FileSystem interface is overridden here and passed to the target with its
 * arguments unchanged, and the target's result or errno value comes back as it is. A fake
 * therefore differs from the target only in the calls it overrides itself, and it can still reach
 * the target through target(). The wrapper owns nothing and keeps no state beyond the target
 * pointer, so one target can sit behind several wrappers at once.
 */
#pragma once
// A file system that hands every call to another one. A test fake derives from
// it and overrides only the calls it changes; everything else reaches the target.

#include "platform/filesystem.h"

namespace platform {

class FileSystemWrapper : public FileSystem {
public:
    // The default is realFileSystem(), not fileSystem(): a wrapper built while setFileSystem has a
    // fake installed still forwards to the real file system rather than to that fake, and an
    // installed wrapper never forwards to itself.
    explicit FileSystemWrapper(FileSystem& target = realFileSystem()) : m_target(&target) {}
    // Lets an override inject its failure or change and then do the real work by calling the
    // target directly.
    FileSystem& target() const { return *m_target; }

    bool exists(const std::string& path) override { return m_target->exists(path); }
    int info(const std::string& path, bool followLinks, FileInfo& out) override {
        return m_target->info(path, followLinks, out);
    }
    int mayWrite(const std::string& path) override { return m_target->mayWrite(path); }
    int resolvedPath(const std::string& path, std::string& out) override { return m_target->resolvedPath(path, out); }
    int linkText(const std::string& path, std::string& out) override { return m_target->linkText(path, out); }
    int listFolder(const std::string& folder, bool followLink, std::vector<std::string>& names) override {
        return m_target->listFolder(folder, followLink, names);
    }
    int makeFolder(const std::string& path, bool privateAccess) override {
        return m_target->makeFolder(path, privateAccess);
    }
    int makeFolders(const std::string& path, bool privateAccess) override {
        return m_target->makeFolders(path, privateAccess);
    }
    int makeTrackedFolder(const std::string& path) override { return m_target->makeTrackedFolder(path); }
    int removeFolder(const std::string& path) override { return m_target->removeFolder(path); }
    int removeFile(const std::string& path) override { return m_target->removeFile(path); }
    int rename(const std::string& from, const std::string& to) override { return m_target->rename(from, to); }
    int renameIfFree(const std::string& from, const std::string& to) override {
        return m_target->renameIfFree(from, to);
    }
    int createNewFile(const std::string& path, const std::string& bytes) override {
        return m_target->createNewFile(path, bytes);
    }
    // A TemporaryFile is used only through the file system that made it, and its handle, write-out
    // thread and flags are set by the target's createTemporary. An override of createTemporary
    // either passes on a file the target's append, seek, flush, commit and abandon can handle, or
    // overrides those calls too.
    int createTemporary(const std::string& target, TemporaryFile& file) override {
        return m_target->createTemporary(target, file);
    }
    int appendTemporary(TemporaryFile& file, const char* data, size_t size) override {
        return m_target->appendTemporary(file, data, size);
    }
    int seekTemporary(TemporaryFile& file, std::int64_t offset, int whence, std::int64_t& position) override {
        return m_target->seekTemporary(file, offset, whence, position);
    }
    int commitTemporary(TemporaryFile& file) override { return m_target->commitTemporary(file); }
    int flushTemporary(TemporaryFile& file) override { return m_target->flushTemporary(file); }
    void startFlushTemporary(TemporaryFile& file) override { m_target->startFlushTemporary(file); }
    void abandonTemporary(TemporaryFile& file) override { m_target->abandonTemporary(file); }
    int restrictTemporaryToOwner(TemporaryFile& file) override { return m_target->restrictTemporaryToOwner(file); }
    int makeUnnamedFile(const std::string& folder) override { return m_target->makeUnnamedFile(folder); }
    int makeTemporaryFolder(const std::string& beside, std::string& path) override {
        return m_target->makeTemporaryFolder(beside, path);
    }
    int removeTemporaryFolder(const std::string& path) override { return m_target->removeTemporaryFolder(path); }
    int placeNewFile(const std::string& from, const std::string& to, PlacedGuard& guard) override {
        return m_target->placeNewFile(from, to, guard);
    }
    int copyToTemporary(const std::string& from, const std::string& beside, std::string& tempPath) override {
        return m_target->copyToTemporary(from, beside, tempPath);
    }
    int copyInto(const std::string& from, const std::string& to) override { return m_target->copyInto(from, to); }
    // The override repeats no default for `known`: a call through a FileSystem reference gets
    // CopyTarget::Unknown when it is left out, while a call through this class's own type must
    // give it.
    int copyFileWithProgress(const std::string& from, const std::string& to, const CopyChunkFinished& chunkFinished,
                             CopyTarget known) override {
        return m_target->copyFileWithProgress(from, to, chunkFinished, known);
    }
    int readFile(const std::string& path, std::int64_t maxSize, const InputRules& rules, std::string& out) override {
        return m_target->readFile(path, maxSize, rules, out);
    }
    int openInput(const std::string& path, const InputRules& rules, InputFile& file) override {
        return m_target->openInput(path, rules, file);
    }
    int flushToDevice(const std::vector<std::string>& paths) override { return m_target->flushToDevice(paths); }
    int documentsFolder(std::string& out) override { return m_target->documentsFolder(out); }
    bool revealItem(const std::string& item, const std::string& folder) override {
        return m_target->revealItem(item, folder);
    }

private:
    // Set from a reference, so never null. The target is not owned and must outlive the wrapper.
    FileSystem* m_target;
};

}  // namespace platform
