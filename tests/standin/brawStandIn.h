#pragma once
// Internals of the stand-in Blackmagic RAW library: a synthetic clip format (a text file), fault
// injection by configuration keys, self-checks of how the program uses the interfaces, and a
// pool of worker threads that runs jobs and calls back as the vendor's library does.
//
// Configuration keys come from `BrawStandIn_Configure`, from "braw-standin.conf" beside the
// library (read at each factory creation) and, for one clip, from its clip file:
//   fail.<Interface>.<Method>[@<frame|FourCC|name>] = <HRESULT>[ x<n>]   (first n calls only)
//   null.<Interface>.<Method> = 1        success with a null out-pointer
//   fail.Job.Trim = <HRESULT>            the trim job ends with that result
//   delay_ms.<read|decode|process|trim> = <ms>,  pipelines = cuda,cpub,  workers = <n>
//   hold.<read|decode|process|trim> = flush   jobs wait for a FlushJobs (see Held stages)
//   signal_file.write, gate_file.write = <path>   a trim makes the first file once its clip is
//                                        written, still open, then waits for the second
//   null.Job.ReadFrame = 1               the read calls back without a frame (E_FAIL)
//   fail.Job.<ReadFrame|Decode|Process>  the job calls back with that result
//   processed.format = <fourcc>          processed images say they have that format
//   free_released = 1                    per-frame objects are freed at their last release

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "braw/BlackmagicRawAPI.h"

namespace standin {

// ---- Self-checks ----

struct Stats {
    std::atomic<long> liveObjects{0};
    std::atomic<long> liveResources{0};
    std::atomic<long> liveJobs{0};
    std::atomic<long> violations{0};
    std::atomic<long> liveFrameAttributes{0};
};
Stats& stats();
// Counts a misuse by the program and names it on standard error.
void violation(const std::string& what);

// ---- Configuration and faults ----

using Settings = std::map<std::string, std::string>;

// Parses "key = value" lines; blank lines, "#" comments and the clip header are skipped.
Settings parseSettings(const std::string& text);
std::string settingOr(const Settings& settings, const std::string& key, const std::string& fallback);
long numberSetting(const Settings& settings, const std::string& key, long fallback);

// The fault table of the library, or of one clip.
class Faults {
public:
    void load(const Settings& settings);
    // The injected result of Interface.Method (qualifier first, then without), or S_OK.
    HRESULT failure(const std::string& iface, const std::string& method, const std::string& qualifier);
    bool forcesNull(const std::string& iface, const std::string& method, const std::string& qualifier);

private:
    struct Entry {
        HRESULT code = S_OK;
        long limit = -1;  // -1: every call
        long hits = 0;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_fail;
    std::map<std::string, bool> m_null;
};

// The library-wide settings: BrawStandIn_Configure text, then braw-standin.conf.
Settings librarySettings();
Faults& libraryFaults();
void reloadLibrarySettings();

// A clip's own faults come first; the library's follow.
HRESULT injected(Faults* clipFaults, const char* iface, const char* method, const std::string& qualifier = {});
bool injectedNull(Faults* clipFaults, const char* iface, const char* method, const std::string& qualifier = {});

std::string fourCCText(std::uint32_t code);

// Clip processing attributes read from a clip's settings, and the codec's tone curves.
IBlackmagicRawClipProcessingAttributes* newClipAttributes(const Settings& clipSettings);
IBlackmagicRawToneCurve* newToneCurve();
// A frame's processing attributes, from the clip's frame.<fourcc> settings.
IBlackmagicRawFrameProcessingAttributes* newFrameAttributes(const Settings& clipSettings);

// ---- Worker threads ----

// The codecs' worker threads are known library-wide, so that none outlives the library. A codec
// joins its workers at its last release. A worker cannot join itself: when its codec goes during
// one of its callbacks it is handed over here and joined by the next factory release or, at the
// latest, when the library unloads.
//
// Which thread is a worker is kept here, not in thread-local variables: the library is opened
// with dlopen, and the sanitizer runtime of the test build misreads such a library's dynamic TLS
// blocks (one that starts 16 bytes past a page boundary is taken for an old glibc layout), which
// crashes the leak checker when the process exits.
void workerStarted();
void workerEnded();
bool onWorkerThread();
void retireWorker(std::thread worker);
// Joins the retired workers, all but the calling thread.
void joinRetiredWorkers();
// Worker threads running now, retired ones included.
long liveWorkers();

// ---- Held stages ----

// hold.<stage> = flush keeps the jobs of a stage (read, decode, process, trim) at their start
// until a FlushJobs call after their submission gets past its injected failures, so that a test
// sees a job in flight however slowly the machine runs. Whatever waits for the jobs lets them go,
// and so does unloading the library.
std::uint64_t flushGeneration();
void waitWhileHeld(const char* stage, std::uint64_t submittedAt);
void letHeldJobsGo();

// ---- Objects ----

// Lifetime of every interface object: a released object keeps its memory until the library
// unloads, so a later call on it is counted as a violation instead of touching freed memory.
class Object {
public:
    explicit Object(const char* iface);
    virtual ~Object() = default;
    ULONG addRef();
    ULONG release();
    // False (and a violation) once the last reference went.
    bool alive(const char* method) const;
    const char* iface() const { return m_iface; }
    // Runs when the library unloads, on every object before any is freed.
    virtual void beforeUnload() {}

protected:
    // Runs once, when the last reference goes.
    virtual void finalRelease() {}
    // Objects made per frame, which free_released may free at their last release.
    virtual bool shortLived() const { return false; }
    // The clip faults its calls look up before the library's; none by default.
    virtual Faults* clipFaults() { return nullptr; }

    // S_OK when a call of method may go on: the object is alive and no failure of
    // <interface>.<method> is injected; else what the call returns.
    HRESULT enter(const char* method);
    // The usual shapes of a call: a getter that answers value, a setter that keeps it, a call
    // that is accepted and does nothing, and one the stand-in does not implement.
    template <typename T, typename V>
    HRESULT give(const char* method, T* out, V value) {
        if (const HRESULT entered = enter(method); entered != S_OK) return entered;
        if (!out) return E_POINTER;
        *out = static_cast<T>(value);
        return S_OK;
    }
    template <typename T, typename V>
    HRESULT keep(const char* method, T& field, V value) {
        if (const HRESULT entered = enter(method); entered != S_OK) return entered;
        field = static_cast<T>(value);
        return S_OK;
    }
    HRESULT accept(const char* method) { return enter(method); }
    HRESULT notYet(const char* method);

private:
    const char* m_iface;
    std::atomic<long> m_references{1};
};

template <typename Interface>
class Com : public Interface, public Object {
public:
    explicit Com(const char* iface) : Object(iface) {}
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT QueryInterface(REFIID iid, LPVOID* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!alive("QueryInterface")) return E_FAIL;
        return queryOther(iid, out);
    }

protected:
    // Other interfaces this object hands out; E_NOINTERFACE by default.
    virtual HRESULT queryOther(REFIID, LPVOID*) { return E_NOINTERFACE; }
};

// Checks that an object is alive and looks up an injected failure; the macro returns early.
#define STANDIN_ENTER(clipFaults, iface, method, qualifier)                                      \
    do {                                                                                         \
        if (!alive(method)) return E_FAIL;                                                       \
        const HRESULT injected_ = standin::injected((clipFaults), (iface), (method), qualifier); \
        if (injected_ != S_OK) return injected_;                                                 \
    } while (0)

}  // namespace standin
