#include "brawStandIn.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "platform/moduleFile.h"

namespace standin {

Stats& stats() {
    static Stats counters;
    return counters;
}

// Never stops the program; it only counts the misuse and prints it.
void violation(const std::string& what) {
    ++stats().violations;
    std::fprintf(stderr, "braw-standin violation: %s\n", what.c_str());
}

namespace {

// Strips spaces, tabs and carriage returns from both ends. An all-blank line gives an empty
// string.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Accepts a listed result name or any number that strtoll reads with base 0, so "0x10" and "-5"
// both work. Text that is neither gives 0, which is S_OK.
HRESULT parseResult(const std::string& text) {
    static const std::map<std::string, HRESULT> names = {{"S_OK", S_OK},
                                                         {"S_FALSE", S_FALSE},
                                                         {"E_FAIL", E_FAIL},
                                                         {"E_INVALIDARG", E_INVALIDARG},
                                                         {"E_NOINTERFACE", E_NOINTERFACE},
                                                         {"E_POINTER", E_POINTER},
                                                         {"E_OUTOFMEMORY", E_OUTOFMEMORY},
                                                         {"E_NOTIMPL", E_NOTIMPL},
                                                         {"E_UNEXPECTED", E_UNEXPECTED},
                                                         {"E_ACCESSDENIED", E_ACCESSDENIED},
                                                         {"E_ABORT", E_ABORT}};
    const auto named = names.find(text);
    if (named != names.end()) return named->second;
    return static_cast<HRESULT>(std::strtoll(text.c_str(), nullptr, 0));
}

struct LibrarySettings {
    std::mutex mutex;
    std::string configured;  // text of BrawStandIn_Configure
    // The configured settings with the conf file's values written over them, rebuilt whole on each
    // reload.
    Settings merged;
};

LibrarySettings& library() {
    static LibrarySettings settings;
    return settings;
}

// A missing file gives empty text, so having no conf file adds no settings.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Finds the module from this function's own address and keeps the path up to and including the
// last "/". A failed lookup, or a path with no "/", gives an empty folder, and the conf file is
// then skipped.
std::string libraryFolder() {
    std::string path;
    if (platform::getModuleFilePath(reinterpret_cast<const void*>(&libraryFolder), path) != 0) return {};
    return path.substr(0, path.rfind('/') + 1);
}

struct Holds {
    std::mutex mutex;
    std::condition_variable changed;
    // A held job waits until this passes the value it read before waiting.
    std::uint64_t generation = 0;  // FlushJobs calls and other waits for the jobs so far
};

// running holds the ids of threads between workerStarted and workerEnded. retired holds threads
// waiting to be joined.
struct Workers {
    std::mutex mutex;
    std::set<std::thread::id> running;
    std::vector<std::thread> retired;
};

// Every object ever made; freed when the library unloads, once no worker runs any more.
struct Registry {
    std::mutex mutex;
    std::unordered_set<Object*> objects;
    // Here, so that they are still there when the objects go.
    Holds holds;
    Workers workers;
    // Held jobs are let go first, so a worker blocked in waitWhileHeld can finish and be joined.
    // Objects are deleted only after the joins.
    ~Registry() {
        std::vector<Object*> all;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all.assign(objects.begin(), objects.end());
        }
        letHeldJobsGo();
        for (Object* object : all)
            object->beforeUnload();
        joinRetiredWorkers();
        // Only a worker that unloads the library itself can be left; it ends on its own.
        for (std::thread& worker : workers.retired)
            worker.detach();
        for (Object* object : objects)
            delete object;
    }
};

// free_released = 1: short-lived objects (jobs, frames, images, attribute copies) are freed at
// their last release instead of kept for the after-release checks, so long runs stay small.
std::atomic<bool> g_freeReleased{false};

// Holds and Workers are members here, so they are destroyed only after this destructor's body has
// finished using them.
Registry& registry() {
    static Registry objects;
    return objects;
}

Holds& holds() { return registry().holds; }
Workers& workers() { return registry().workers; }

}  // namespace

Settings parseSettings(const std::string& text) {
    Settings settings;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        // Skips blank lines, "#" comments and lines starting with BRAW-STANDIN. A repeated key
        // keeps its last value.
        if (line.empty() || line[0] == '#' || line.rfind("BRAW-STANDIN", 0) == 0) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        settings[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
    }
    return settings;
}

std::string settingOr(const Settings& settings, const std::string& key, const std::string& fallback) {
    const auto found = settings.find(key);
    return found == settings.end() ? fallback : found->second;
}

// strtol with base 0: a value that is not a number gives 0, not the fallback.
long numberSetting(const Settings& settings, const std::string& key, long fallback) {
    const auto found = settings.find(key);
    return found == settings.end() ? fallback : std::strtol(found->second.c_str(), nullptr, 0);
}

// Replaces every fault. A fail.X value is a result, optionally followed by " xN" to limit how
// often it fires; "E_FAIL x2" gives code E_FAIL and limit 2. null.X is on only when the value is
// exactly "1".
void Faults::load(const Settings& settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fail.clear();
    m_null.clear();
    for (const auto& [key, value] : settings) {
        if (key.rfind("fail.", 0) == 0) {
            Entry entry;
            std::string code = value;
            const auto space = value.find(" x");
            if (space != std::string::npos) {
                code = trim(value.substr(0, space));
                entry.limit = std::strtol(value.c_str() + space + 2, nullptr, 10);
            }
            entry.code = parseResult(code);
            // Stored without the "fail." prefix, so "fail.A.B" becomes "A.B".
            m_fail[key.substr(5)] = entry;
        } else if (key.rfind("null.", 0) == 0) {
            m_null[key.substr(5)] = value == "1";
        }
    }
}

// An "iface.method@qualifier" entry wins over plain "iface.method". Each returned fault counts a
// hit, and once hits reach a non-negative limit it yields S_OK, so "x2" fails only the first two
// calls.
HRESULT Faults::failure(const std::string& iface, const std::string& method, const std::string& qualifier) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string base = iface + "." + method;
    auto found = qualifier.empty() ? m_fail.end() : m_fail.find(base + "@" + qualifier);
    if (found == m_fail.end()) found = m_fail.find(base);
    if (found == m_fail.end()) return S_OK;
    Entry& entry = found->second;
    if (entry.limit >= 0 && entry.hits >= entry.limit) return S_OK;
    ++entry.hits;
    return entry.code;
}

bool Faults::forcesNull(const std::string& iface, const std::string& method, const std::string& qualifier) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string base = iface + "." + method;
    auto found = qualifier.empty() ? m_null.end() : m_null.find(base + "@" + qualifier);
    if (found == m_null.end()) found = m_null.find(base);
    return found != m_null.end() && found->second;
}

Faults& libraryFaults() {
    static Faults faults;
    return faults;
}

// Configured text comes first and the conf file overrides it key by key. The faults are loaded
// while the settings lock is held.
void reloadLibrarySettings() {
    LibrarySettings& settings = library();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.merged = parseSettings(settings.configured);
    const std::string folder = libraryFolder();
    if (!folder.empty())
        for (const auto& [key, value] : parseSettings(readFile(folder + "braw-standin.conf")))
            settings.merged[key] = value;
    libraryFaults().load(settings.merged);
    g_freeReleased = numberSetting(settings.merged, "free_released", 0) != 0;
}

Settings librarySettings() {
    LibrarySettings& settings = library();
    std::lock_guard<std::mutex> lock(settings.mutex);
    return settings.merged;
}

// A clip fault that fires wins and leaves the library entry's hit count untouched. Only when the
// clip yields S_OK is the library table asked.
HRESULT injected(Faults* clipFaults, const char* iface, const char* method, const std::string& qualifier) {
    if (clipFaults) {
        const HRESULT own = clipFaults->failure(iface, method, qualifier);
        if (own != S_OK) return own;
    }
    return libraryFaults().failure(iface, method, qualifier);
}

bool injectedNull(Faults* clipFaults, const char* iface, const char* method, const std::string& qualifier) {
    return (clipFaults && clipFaults->forcesNull(iface, method, qualifier)) ||
           libraryFaults().forcesNull(iface, method, qualifier);
}

// Most significant byte first, so 0x41424344 gives "ABCD".
std::string fourCCText(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

std::uint64_t flushGeneration() {
    std::lock_guard<std::mutex> lock(holds().mutex);
    return holds().generation;
}

// Only a hold.<stage> setting of "flush" blocks. With submittedAt 3, the wait ends when a
// letHeldJobsGo raises generation to 4.
void waitWhileHeld(const char* stage, std::uint64_t submittedAt) {
    if (settingOr(librarySettings(), std::string("hold.") + stage, "") != "flush") return;
    std::unique_lock<std::mutex> lock(holds().mutex);
    holds().changed.wait(lock, [submittedAt] { return holds().generation > submittedAt; });
}

// Bumps the generation under the lock and notifies after dropping it, so woken waiters can take
// the mutex at once.
void letHeldJobsGo() {
    {
        std::lock_guard<std::mutex> lock(holds().mutex);
        ++holds().generation;
    }
    holds().changed.notify_all();
}

void workerStarted() {
    std::lock_guard<std::mutex> lock(workers().mutex);
    workers().running.insert(std::this_thread::get_id());
}

void workerEnded() {
    std::lock_guard<std::mutex> lock(workers().mutex);
    workers().running.erase(std::this_thread::get_id());
}

bool onWorkerThread() {
    std::lock_guard<std::mutex> lock(workers().mutex);
    return workers().running.count(std::this_thread::get_id()) != 0;
}

void retireWorker(std::thread worker) {
    std::lock_guard<std::mutex> lock(workers().mutex);
    workers().retired.push_back(std::move(worker));
}

// Joins every retired thread except the calling one, which cannot join itself and so stays listed.
// The joins run outside the lock, so an ending worker can still call workerEnded.
void joinRetiredWorkers() {
    std::vector<std::thread> joining;
    {
        std::lock_guard<std::mutex> lock(workers().mutex);
        std::vector<std::thread>& retired = workers().retired;
        for (auto it = retired.begin(); it != retired.end();) {
            if (it->get_id() == std::this_thread::get_id()) {
                ++it;
                continue;
            }
            joining.push_back(std::move(*it));
            it = retired.erase(it);
        }
    }
    for (std::thread& worker : joining)
        worker.join();
}

long liveWorkers() {
    std::lock_guard<std::mutex> lock(workers().mutex);
    return static_cast<long>(workers().running.size());
}

// Each object is registered and counted live here. It leaves the registry only through a freed
// final release or the library unload.
Object::Object(const char* iface) : m_iface(iface) {
    ++stats().liveObjects;
    Registry& objects = registry();
    std::lock_guard<std::mutex> lock(objects.mutex);
    objects.objects.insert(this);
}

// A compare-exchange loop, so a count at zero is never revived; AddRef on it reports a violation
// and returns 0.
ULONG Object::addRef() {
    long current = m_references.load();
    do {
        if (current == 0) {
            violation(std::string("AddRef on a released ") + m_iface);
            return 0;
        }
    } while (!m_references.compare_exchange_weak(current, current + 1));
    return static_cast<ULONG>(current + 1);
}

// Only the thread that moves the count from 1 to 0 runs finalRelease and any deletion. Otherwise
// the object stays registered at zero, so alive can catch later calls.
ULONG Object::release() {
    long current = m_references.load();
    do {
        if (current == 0) {
            violation(std::string("double release of ") + m_iface);
            return 0;
        }
    } while (!m_references.compare_exchange_weak(current, current - 1));
    if (current == 1) {
        --stats().liveObjects;
        finalRelease();
        if (g_freeReleased && shortLived()) {
            {
                Registry& objects = registry();
                std::lock_guard<std::mutex> lock(objects.mutex);
                // Unregistered before deletion, so the unload destructor never deletes it a second
                // time.
                objects.objects.erase(this);
            }
            delete this;
        }
    }
    return static_cast<ULONG>(current - 1);
}

bool Object::alive(const char* method) const {
    if (m_references.load() > 0) return true;
    violation(std::string("call after release: ") + m_iface + "." + method);
    return false;
}

// Checks liveness, then the clip's faults, then the library's, with no qualifier. S_OK means the
// method should go ahead.
HRESULT Object::enter(const char* method) {
    if (!alive(method)) return E_FAIL;
    return injected(clipFaults(), m_iface, method);
}

// An injected failure still wins; otherwise the result is E_NOTIMPL.
HRESULT Object::notYet(const char* method) {
    const HRESULT entered = enter(method);
    return entered != S_OK ? entered : E_NOTIMPL;
}

}  // namespace standin

extern "C" {

// Replaces the settings given by earlier calls; faults take effect at once. Returns 0.
__attribute__((visibility("default"))) int BrawStandIn_Configure(const char* text) {
    {
        // The lock is released before reloading, because reloadLibrarySettings takes this same
        // non-recursive mutex.
        auto& settings = standin::library();
        std::lock_guard<std::mutex> lock(settings.mutex);
        // A null text clears the configured settings.
        settings.configured = text ? text : "";
    }
    standin::reloadLibrarySettings();
    return 0;
}

// Writes {"liveObjects": n, "liveResources": n, "liveJobs": n, "liveWorkers": n, "violations": n}
// into buffer; returns the length of the text.
__attribute__((visibility("default"))) int BrawStandIn_Stats(char* buffer, int size) {
    // With size 0, snprintf writes nothing but still returns the full length, so a caller can size
    // its buffer first. A negative size counts as 0.
    standin::Stats& counters = standin::stats();
    return std::snprintf(
        buffer, size > 0 ? static_cast<size_t>(size) : 0,
        "{\"liveObjects\": %ld, \"liveResources\": %ld, \"liveJobs\": %ld, \"liveWorkers\": %ld, \"violations\": %ld}",
        counters.liveObjects.load(), counters.liveResources.load(), counters.liveJobs.load(), standin::liveWorkers(),
        counters.violations.load());
}
}
