#include "platform/dynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/fileDescriptor_posix.h"
#include "platform/regularInput_posix.h"
#include "platform/sharedObjectFile_posix.h"

namespace platform {

void* librarySymbol(LibraryHandle library, const char* name) {
    if (!library) return nullptr;
    return ::dlsym(library, name);
}

namespace {

// A library file open, examined and accepted, with what its dynamic section names.
struct CheckedLibrary {
    std::string path;
    Fd file{-1};
    struct stat status {};
    SharedObjectLinks links;
};

std::string untrustedEntryReason(const std::string& path, const struct stat& info) {
    if (info.st_mode & S_IWOTH) return "writable by everyone: " + path;
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return "owned by user " + std::to_string(info.st_uid) + ", neither us nor root: " + path;
    return {};
}

std::string cannotExamine(const std::string& path, int errorNumber) {
    return "cannot examine " + path + ": " + std::strerror(errorNumber);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string folderOf(const std::string& path) {
    const auto separator = path.rfind('/');
    return separator == 0 ? "/" : path.substr(0, separator);
}

// Opens the file at path and accepts it when it may be loaded: a regular file, trusted with its
// folder, a complete shared library for this machine whose dynamic section can be read.
std::string examine(const std::string& path, CheckedLibrary& library) {
    library.path = path;
    int descriptor = -1;
    const int rc = openRegularInput(path, descriptor, library.status, false);
    library.file = Fd(descriptor);
    if (rc != 0) return rc == EISDIR || rc == EINVAL ? "not a regular file: " + path : cannotExamine(path, rc);
    std::string reason = untrustedEntryReason(path, library.status);
    if (!reason.empty()) return reason;
    const std::string folder = folderOf(path);
    struct stat parent {};
    if (::stat(folder.c_str(), &parent) != 0) return cannotExamine(folder, errno);
    reason = untrustedEntryReason(folder, parent);
    if (!reason.empty()) return reason;
    reason = damagedSharedObjectReason(library.file.get(), library.status.st_size);
    if (!reason.empty()) return reason;
    return readSharedObjectLinks(library.file.get(), library.status.st_size, library.links);
}

// "$ORIGIN" or "${ORIGIN}": the folder of the library itself.
bool isOwnFolder(std::string entry) {
    while (entry.size() > 1 && entry.back() == '/')
        entry.pop_back();
    return entry == "$ORIGIN" || entry == "${ORIGIN}";
}

bool usesOrigin(const std::string& text) { return text.find("ORIGIN") != std::string::npos; }

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Where the loader finds the needed library name: its path when that is the library's own folder
// (the first folder of its search path holding such a file is "$ORIGIN"), else empty.
std::string besideIt(const CheckedLibrary& library, const std::string& name) {
    for (const std::string& entry : library.links.searchPath) {
        if (isOwnFolder(entry)) {
            const std::string candidate = folderOf(library.path) + "/" + name;
            if (exists(candidate)) return candidate;
        } else if (!entry.empty() && entry[0] == '/' && entry.find('$') == std::string::npos &&
                   exists(entry + "/" + name)) {
            return {};
        }
    }
    return {};
}

// True when a library of that name is loaded already: the loader takes that one.
bool loadedAlready(const std::string& name) {
    void* loaded = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    (void)::dlerror();
    if (loaded) ::dlclose(loaded);
    return loaded != nullptr;
}

// The libraries to load, those the last one needs from its own folder first.
struct LoadPlan {
    std::vector<CheckedLibrary> order;
    std::set<std::string> planned;
    // Whether each can be loaded through its open descriptor: the loader then takes a library's
    // folder to be /proc/self/fd, so what it needs from its own folder must be loaded before it
    // and known by the name it is needed by, and nothing may be found relative to that folder.
    bool byDescriptor = true;
};

constexpr int kDeepestDependency = 16;

// Checks what library needs from its own folder, depth first, and adds it with them to plan.
std::string planLoad(CheckedLibrary library, LoadPlan& plan, int depth) {
    for (const std::string& entry : library.links.searchPath)
        if (usesOrigin(entry) && !isOwnFolder(entry)) plan.byDescriptor = false;
    for (const std::string& name : library.links.needed) {
        if (name.find('/') != std::string::npos) {
            if (usesOrigin(name)) plan.byDescriptor = false;
            continue;
        }
        if (plan.planned.count(name)) continue;
        const std::string path = besideIt(library, name);
        if (path.empty() || loadedAlready(name)) continue;
        if (depth >= kDeepestDependency)
            return "needed library " + path + " : more than " + std::to_string(kDeepestDependency) +
                   " levels of libraries";
        CheckedLibrary needed;
        std::string reason = examine(path, needed);
        if (needed.links.soname != name) plan.byDescriptor = false;
        plan.planned.insert(name);
        if (reason.empty()) reason = planLoad(std::move(needed), plan, depth + 1);
        if (!reason.empty()) return "needed library " + path + " : " + reason;
    }
    plan.order.push_back(std::move(library));
    return {};
}

// The loads of openLibrary still open, with what each loaded before its library, and the
// descriptors whose /proc/self/fd names the loader took. The loader knows a library by every
// name it was loaded by and matches a later load by name first, so such a number must not name
// another file while that library stays loaded: each stays open until no library is loaded by it.
struct Opening {
    LibraryHandle library;
    std::vector<LibraryHandle> needed;
};
struct NamedDescriptor {
    dev_t device;
    ino_t inode;
    int descriptor;
};
struct Loads {
    std::recursive_mutex lock;
    std::vector<Opening> openings;
    std::vector<NamedDescriptor> named;
    std::vector<char*> formerNames;  // given back by nameLoaded, never freed
};

Loads& loads() {
    static auto* state = new Loads();
    return *state;
}

std::string descriptorName(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// The loader's text with the descriptor's name told as the library's path.
std::string loaderError(const std::string& name, const std::string& path) {
    const char* text = ::dlerror();
    std::string error = text ? text : "dlopen failed";
    for (auto at = error.find(name); at != std::string::npos; at = error.find(name, at + path.size()))
        error.replace(at, name.size(), path);
    return error;
}

// The loader names a library by the path it was loaded by: dladdr and dl_iterate_phdr give that
// name (a library finding its own folder, a check of what is loaded), and a later load by the
// same path matches it. So a library loaded through its descriptor is named by its real path.
void nameLoaded(Loads& state, LibraryHandle library, const std::string& path) {
    struct link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return;
    if (std::strncmp(map->l_name, "/proc/self/fd/", 14) != 0) return;  // loaded before by another name
    char* name = ::strdup(path.c_str());
    if (!name) return;
    // The loader frees the name it holds when it unloads the library; the former one may still be
    // read by another thread going through the loaded libraries.
    state.formerNames.push_back(map->l_name);
    map->l_name = name;
}

// Loads the checked library through a descriptor of the very file that was checked, so that a
// file put at its path meanwhile cannot be what is mapped.
LibraryHandle loadChecked(Loads& state, CheckedLibrary& library, std::string& error) {
    NamedDescriptor* known = nullptr;
    for (NamedDescriptor& named : state.named)
        if (named.device == library.status.st_dev && named.inode == library.status.st_ino) known = &named;
    // The same file (its descriptor reads what was just checked): its name already is the loader's.
    const int descriptor = known ? known->descriptor : library.file.get();
    const std::string name = descriptorName(descriptor);
    LibraryHandle loaded = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded) {
        error = loaderError(name, library.path);
        return nullptr;
    }
    nameLoaded(state, loaded, library.path);
    if (!known) state.named.push_back({library.status.st_dev, library.status.st_ino, library.file.release()});
    return loaded;
}

// Closes the descriptors by whose names no library is loaded any more.
void forgetUnloadedNames(Loads& state) {
    for (auto named = state.named.begin(); named != state.named.end();) {
        void* still = ::dlopen(descriptorName(named->descriptor).c_str(), RTLD_LAZY | RTLD_NOLOAD);
        (void)::dlerror();
        if (still) {
            ::dlclose(still);
            ++named;
            continue;
        }
        ::close(named->descriptor);
        named = state.named.erase(named);
    }
}

LibraryHandle loadPlanned(Loads& state, LoadPlan& plan, std::string& error) {
    Opening opening{nullptr, {}};
    for (CheckedLibrary& library : plan.order) {
        LibraryHandle loaded = loadChecked(state, library, error);
        if (!loaded) {
            for (auto it = opening.needed.rbegin(); it != opening.needed.rend(); ++it)
                ::dlclose(*it);
            forgetUnloadedNames(state);
            return nullptr;
        }
        opening.needed.push_back(loaded);
    }
    opening.library = opening.needed.back();
    opening.needed.pop_back();
    state.openings.push_back(std::move(opening));
    return state.openings.back().library;
}

// A library that cannot be loaded through its descriptor is loaded by its path, which must still
// name the file that was checked.
LibraryHandle loadByPath(const CheckedLibrary& library, std::string& error) {
    struct stat now {};
    if (::stat(library.path.c_str(), &now) != 0 || !sameFile(now, library.status)) {
        error = "changed while it was examined: " + library.path;
        return nullptr;
    }
    LibraryHandle loaded = ::dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded) error = loaderError(library.path, library.path);
    return loaded;
}

}  // namespace

LibraryHandle openLibrary(const std::string& absolutePath, std::string& error) {
    if (absolutePath.empty() || absolutePath[0] != '/') {
        error = "not an absolute path: " + absolutePath;
        return nullptr;
    }
    Loads& state = loads();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    CheckedLibrary library;
    error = examine(absolutePath, library);
    LoadPlan plan;
    if (error.empty()) error = planLoad(std::move(library), plan, 0);
    if (!error.empty()) return nullptr;
    return plan.byDescriptor ? loadPlanned(state, plan, error) : loadByPath(plan.order.back(), error);
}

void closeLibrary(LibraryHandle library) {
    if (!library) return;
    Loads& state = loads();
    std::lock_guard<std::recursive_mutex> hold(state.lock);
    ::dlclose(library);
    for (auto opening = state.openings.rbegin(); opening != state.openings.rend(); ++opening) {
        if (opening->library != library) continue;
        for (auto it = opening->needed.rbegin(); it != opening->needed.rend(); ++it)
            ::dlclose(*it);
        state.openings.erase(std::next(opening).base());
        forgetUnloadedNames(state);
        return;
    }
}

namespace {

int findLoaded(struct dl_phdr_info* info, size_t, void* data) {
    const auto* wanted = static_cast<const std::string*>(data);
    if (!info->dlpi_name || !*info->dlpi_name) return 0;
    const char* name = std::strrchr(info->dlpi_name, '/');
    name = name ? name + 1 : info->dlpi_name;
    return *wanted == name ? 1 : 0;
}

}  // namespace

bool isLibraryLoaded(const std::string& fileName) {
    return ::dl_iterate_phdr(findLoaded, const_cast<std::string*>(&fileName)) != 0;
}

}  // namespace platform
