// Stand-in RED R3D library for the tests: implements the operation table of media/r3dSdk.h over a
// synthetic clip file. First line "R3D-STANDIN 1", then "key = value" lines (blank lines and "#"
// comments skipped):
//   kind, frame_count, frame_rate, timecode_rate, width, height, start_timecode, video_tracks,
//   audio_channels, audio_samples, audio_block_max, meta.<name> (items in file order, duplicates
//   kept), frame_bytes, load_status, start_status, final_status, has_rmd, delay_ms.trim,
//   source_first (the first frame's number in the clip a trim came from), silent_trim (1: a trim
//   starts, writes nothing and never calls back, as a library that hangs), extra_files.trim (names,
//   separated by ",", of further files the trim writes into its destination folder, each holding
//   its name), and paths that order a trim with what else happens: signal_file.open (made once the
//   output file is made, before any frame), gate_file.open (then waited for), signal_file.trim
//   (made after the first frame's call), gate_file.trim (then waited for, at most a minute: until
//   then the trim is silent) and done_file.trim (made after the final call)
// A line "payload" ends the header; frame_count x frame_bytes bytes of frames follow it. A file
// that cannot be read, has another first line, or holds an unknown key opens with load status 2.
// With R3D_STANDIN_BANNER set in the environment, the library prints a line on standard output when
// its table is taken and when a clip opens, as vendor libraries are known to do.
//
// A clip "has an RMD" when "<clip>.RMD" lies beside it at open ("A_001.R3D" looks for "A.RMD"),
// or with has_rmd = 1. A trim writes "<clip>_<first>-<last>_001.R3D" into the destination folder
// on a thread of its own: the header with frame_count, start_timecode and source_first made the
// trimmed clip's (other keys kept), the kept frames' payload copied in the kernel, a code-1 call
// for every frame first..last (delay_ms.trim between), then one final call: 2 or final_status.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "media/r3dSdk.h"
#include "standInGates.h"
#ifdef WF_STANDIN_WITH_PART
#include "standInPart.h"
#endif

namespace {

constexpr std::int32_t kUnreadableClip = 2;

struct ClipFile {
    std::int32_t kind = kR3dFileKindR3d;
    std::uint64_t frameCount = 1;
    float frameRate = 24.0f;
    float timecodeRate = 0.0f;  // 0: the frame rate rounded up
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::string startTimecode = "00:00:00:00";
    std::uint64_t videoTracks = 1;
    std::uint32_t audioChannels = 0;
    std::uint64_t audioSamples = 0;
    std::uint64_t audioBlockMax = 0;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::uint64_t frameBytes = 0;
    std::int32_t loadStatus = 0;
    std::int32_t startStatus = 0;
    std::int32_t finalStatus = 2;
    bool hasRmd = false;
    bool silentTrim = false;
    std::uint64_t trimDelayMs = 0;
    std::string signalFile;
    std::string gateFile;
    std::string doneFile;
    std::string openSignalFile;
    std::string openGateFile;
    std::string extraFiles;
    std::uint64_t sourceFirst = 0;
    std::uint64_t payloadOffset = 0;                         // 0: no payload
    std::vector<std::pair<std::string, std::string>> lines;  // the header's keys and values in order
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Key values by the type of their field; false when the text does not parse whole.
bool parseValue(const std::string& text, std::uint64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, 10);
    return *end == '\0';
}
bool parseValue(const std::string& text, std::uint32_t& out) {
    std::uint64_t value = 0;
    if (!parseValue(text, value)) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}
bool parseValue(const std::string& text, std::int32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = static_cast<std::int32_t>(std::strtol(text.c_str(), &end, 10));
    return *end == '\0';
}
bool parseValue(const std::string& text, float& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtof(text.c_str(), &end);
    return *end == '\0';
}
bool parseValue(const std::string& text, bool& out) {
    std::uint64_t flag = 0;
    if (!parseValue(text, flag)) return false;
    out = flag != 0;
    return true;
}
bool parseValue(const std::string& text, std::string& out) {
    out = text;
    return true;
}

// The keys of the clip file and the fields they set.
using ClipField = std::variant<std::int32_t ClipFile::*, std::uint64_t ClipFile::*, std::uint32_t ClipFile::*,
                               float ClipFile::*, bool ClipFile::*, std::string ClipFile::*>;
const std::pair<const char*, ClipField> kClipKeys[] = {
    {"kind", &ClipFile::kind},
    {"frame_count", &ClipFile::frameCount},
    {"frame_rate", &ClipFile::frameRate},
    {"timecode_rate", &ClipFile::timecodeRate},
    {"width", &ClipFile::width},
    {"height", &ClipFile::height},
    {"start_timecode", &ClipFile::startTimecode},
    {"video_tracks", &ClipFile::videoTracks},
    {"audio_channels", &ClipFile::audioChannels},
    {"audio_samples", &ClipFile::audioSamples},
    {"audio_block_max", &ClipFile::audioBlockMax},
    {"frame_bytes", &ClipFile::frameBytes},
    {"load_status", &ClipFile::loadStatus},
    {"start_status", &ClipFile::startStatus},
    {"final_status", &ClipFile::finalStatus},
    {"has_rmd", &ClipFile::hasRmd},
    {"silent_trim", &ClipFile::silentTrim},
    {"delay_ms.trim", &ClipFile::trimDelayMs},
    {"signal_file.trim", &ClipFile::signalFile},
    {"gate_file.trim", &ClipFile::gateFile},
    {"done_file.trim", &ClipFile::doneFile},
    {"signal_file.open", &ClipFile::openSignalFile},
    {"gate_file.open", &ClipFile::openGateFile},
    {"extra_files.trim", &ClipFile::extraFiles},
    {"source_first", &ClipFile::sourceFirst},
};

// One key of the clip file: false when the key is unknown or its value does not parse.
bool applyKey(ClipFile& clip, const std::string& key, const std::string& value) {
    if (key.rfind("meta.", 0) == 0) {
        clip.metadata.emplace_back(key.substr(5), value);
        return true;
    }
    for (const auto& [name, field] : kClipKeys)
        if (key == name) return std::visit([&](auto member) { return parseValue(value, clip.*member); }, field);
    return false;
}

// False for anything that is not a well-formed stand-in clip.
bool readClipFile(const char* path, ClipFile& clip) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || trimmed(line) != "R3D-STANDIN 1") return false;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        if (text == "payload") {
            clip.payloadOffset = static_cast<std::uint64_t>(in.tellg());
            return true;
        }
        const auto equals = text.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = trimmed(text.substr(0, equals));
        const std::string value = trimmed(text.substr(equals + 1));
        if (!applyKey(clip, key, value)) return false;
        clip.lines.emplace_back(key, value);
    }
    return in.eof();
}

std::uint32_t timecodeBase(const ClipFile& clip) {
    const float rate = clip.timecodeRate > 0.0f ? clip.timecodeRate : clip.frameRate;
    if (!(rate >= 1.0f) || !std::isfinite(rate)) return 1;
    return static_cast<std::uint32_t>(std::ceil(rate));
}

// "<clip>.RMD" beside the clip; the first file of a spanned clip ("A_001.R3D") names "A.RMD".
std::string rmdPathOf(const std::string& clipPath) {
    if (clipPath.size() < 4) return std::string();
    std::string base = clipPath.substr(0, clipPath.size() - 4);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, "_001") == 0 && base.find_last_of('/') < base.size() - 4)
        base.resize(base.size() - 4);
    return base + ".RMD";
}

std::string timecodeAt(const ClipFile& clip, std::uint64_t frame) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    std::sscanf(clip.startTimecode.c_str(), "%u:%u:%u:%u", &h, &m, &s, &f);
    const std::uint64_t base = timecodeBase(clip);
    const std::uint64_t frames = ((static_cast<std::uint64_t>(h) * 60 + m) * 60 + s) * base + f + frame;
    const std::uint64_t seconds = frames / base;
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>((seconds / 3600) % 24),
                  static_cast<unsigned long long>((seconds / 60) % 60), static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(frames % base));
    return text;
}

}  // namespace

extern "C" {

struct R3dClip {
    std::string path;
    ClipFile file;
    std::int32_t status = 0;
    std::string timecode;  // the last answer of timecodeOfFrame
    bool finishedFirst = false;
    bool finishedSecond = false;
};

}  // extern "C"

namespace {

void banner(const char* what) {
    if (std::getenv("R3D_STANDIN_BANNER")) std::printf("R3D stand-in: %s\n", what);
}

R3dClip* openClip(const char* path) {
    banner("opening a clip");
    auto* clip = new R3dClip;
    clip->path = path ? path : "";
    if (!path || !readClipFile(path, clip->file)) {
        clip->file = ClipFile{};
        clip->status = kUnreadableClip;
    } else {
        clip->status = clip->file.loadStatus;
        std::error_code ignored;
        clip->file.hasRmd = clip->file.hasRmd || std::filesystem::is_regular_file(rmdPathOf(clip->path), ignored);
    }
    return clip;
}

std::int32_t loadStatus(const R3dClip* clip) { return clip->status; }
void destroyClip(R3dClip* clip) { delete clip; }
// The finishing calls only mark the clip.
template <bool R3dClip::*Flag>
void finish(R3dClip* clip) {
    clip->*Flag = true;
}
// The operations that answer a value of the clip file as it stands.
template <auto Field>
auto fileValue(const R3dClip* clip) {
    return clip->file.*Field;
}
std::int32_t hasRmdSidecar(const R3dClip* clip) { return clip->file.hasRmd ? 1 : 0; }

// ---- Trims ----

std::mutex g_trimThreadsMutex;
// Joined by shutdown, or at exit when the program kept the library loaded without it.
struct TrimThreads : std::vector<std::thread> {
    ~TrimThreads() {
        for (std::thread& thread : *this)
            if (thread.joinable()) thread.join();
    }
};
TrimThreads g_trimThreads;

struct TrimJob {
    std::string source;
    std::string target;
    ClipFile file;  // the source's
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    void* user = nullptr;
    R3dTrimCallback callback = nullptr;
};

// The trimmed clip's header: the source's keys in order with the trimmed clip's values.
std::string trimmedHeader(const TrimJob& job) {
    std::vector<std::pair<std::string, std::string>> lines = job.file.lines;
    const auto set = [&lines](const std::string& key, const std::string& value) {
        for (auto& line : lines)
            if (line.first == key) {
                line.second = value;
                return;
            }
        lines.emplace_back(key, value);
    };
    set("frame_count", std::to_string(job.last - job.first + 1));
    set("start_timecode", timecodeAt(job.file, job.first));
    set("source_first", std::to_string(job.file.sourceFirst + job.first));
    std::string header = "R3D-STANDIN 1\n";
    for (const auto& [key, value] : lines)
        header += key + " = " + value + "\n";
    if (job.file.payloadOffset != 0) header += "payload\n";
    return header;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Copies length bytes from offset of in to the end of out, in the kernel where it can.
bool copyRange(int in, off_t offset, int out, std::uint64_t length) {
    while (length > 0) {
        const ssize_t n = ::copy_file_range(in, &offset, out, nullptr, length, 0);
        if (n > 0) {
            length -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) return false;  // the source is shorter than its header says
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        char buffer[1 << 16];
        const ssize_t got = ::pread(in, buffer, length < sizeof buffer ? length : sizeof buffer, offset);
        if (got <= 0 || !writeAll(out, std::string(buffer, static_cast<std::size_t>(got)))) return false;
        offset += got;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// The further files of a trim, each holding its name, beside its clip.
bool writeExtraFiles(const TrimJob& job) {
    const std::string folder = job.target.substr(0, job.target.find_last_of('/') + 1);
    std::size_t from = 0;
    while (from < job.file.extraFiles.size()) {
        const std::size_t comma = std::min(job.file.extraFiles.find(',', from), job.file.extraFiles.size());
        const std::string name = job.file.extraFiles.substr(from, comma - from);
        from = comma + 1;
        const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && writeAll(fd, name);
        if (fd >= 0) ::close(fd);
        if (!written) return false;
    }
    return true;
}

void runTrim(TrimJob job) {
    std::int32_t error = 0;  // 7 creating the output, 6 reading the source, 8 writing
    const int in = ::open(job.source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(job.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    standin::makeSignalFile(job.file.openSignalFile);
    standin::waitForGateFile(job.file.openGateFile);
    if (out < 0 || !writeExtraFiles(job))
        error = 7;
    else if (in < 0)
        error = 6;
    else if (!writeAll(out, trimmedHeader(job)))
        error = 8;
    const std::uint64_t bytes = job.file.payloadOffset != 0 ? job.file.frameBytes : 0;
    for (std::uint64_t frame = job.first; error == 0 && frame <= job.last; ++frame) {
        const off_t offset = static_cast<off_t>(job.file.payloadOffset + frame * bytes);
        if (bytes != 0 && !copyRange(in, offset, out, bytes)) {
            error = 8;
            break;
        }
        job.callback(1, job.user, frame);
        if (frame == job.first) {
            standin::makeSignalFile(job.file.signalFile);
            standin::waitForGateFile(job.file.gateFile);
        }
        if (job.file.trimDelayMs != 0 && frame != job.last)
            std::this_thread::sleep_for(std::chrono::milliseconds(job.file.trimDelayMs));
    }
    if (in >= 0) ::close(in);
    if (out >= 0 && ::close(out) != 0 && error == 0) error = 8;
    job.callback(error != 0 ? error : job.file.finalStatus, job.user, 0);
    standin::makeSignalFile(job.file.doneFile);
}

std::int32_t startTrim(R3dClip* clip, const char* destinationFolder, std::uint64_t firstFrame, std::uint64_t lastFrame,
                       std::int32_t, void* user, R3dTrimCallback callback) {
    if (clip->file.startStatus != 0) return clip->file.startStatus;
    if (clip->status != 0 || !destinationFolder || !callback) return 5;
    if (firstFrame > lastFrame || lastFrame >= clip->file.frameCount) return 4;
    struct stat folder {};
    if (::stat(destinationFolder, &folder) != 0 || !S_ISDIR(folder.st_mode)) return 11;
    std::string base = std::filesystem::path(clip->path).stem().string();
    if (base.size() > 4 && base.compare(base.size() - 4, 4, "_001") == 0) base.resize(base.size() - 4);
    TrimJob job{clip->path,
                std::string(destinationFolder) + "/" + base + "_" + std::to_string(firstFrame) + "-" +
                    std::to_string(lastFrame) + "_001.R3D",
                clip->file,
                firstFrame,
                lastFrame,
                user,
                callback};
    struct stat existing {};
    if (::lstat(job.target.c_str(), &existing) == 0) return 11;
    if (clip->file.silentTrim) return 0;
    std::lock_guard<std::mutex> lock(g_trimThreadsMutex);
    g_trimThreads.emplace_back(runTrim, std::move(job));
    return 0;
}

std::int32_t fileKind(const char* path) {
    ClipFile clip;
    return path && readClipFile(path, clip) ? clip.kind : 0;
}

const char* timecodeOfFrame(R3dClip* clip, std::uint64_t frame) {
    clip->timecode = timecodeAt(clip->file, frame);
    return clip->timecode.c_str();
}

std::uint64_t metadataCount(const R3dClip* clip) { return clip->file.metadata.size(); }
const char* metadataKey(const R3dClip* clip, std::uint64_t index) {
    return index < clip->file.metadata.size() ? clip->file.metadata[index].first.c_str() : "";
}
const char* metadataValue(const R3dClip* clip, std::uint64_t index) {
    return index < clip->file.metadata.size() ? clip->file.metadata[index].second.c_str() : "";
}
float timecodeFrameRate(const R3dClip* clip) { return static_cast<float>(timecodeBase(clip->file)); }
void audioBlocksMaxSize(const R3dClip* clip, std::uint64_t* size) {
    if (clip->file.audioSamples != 0) *size = clip->file.audioBlockMax;
}
// Ends the trims' threads before the library goes.
void shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_trimThreadsMutex);
        threads.swap(g_trimThreads);
    }
    for (std::thread& thread : threads)
        thread.join();
}

const R3dSdkTable operations = {
    kR3dSdkTableVersion,
    sizeof(R3dSdkTable),
    openClip,
    loadStatus,
    destroyClip,
    finish<&R3dClip::finishedFirst>,
    finish<&R3dClip::finishedSecond>,
    fileValue<&ClipFile::frameCount>,
    hasRmdSidecar,
    startTrim,
    fileKind,
    timecodeOfFrame,
    metadataCount,
    metadataKey,
    metadataValue,
    fileValue<&ClipFile::videoTracks>,
    timecodeFrameRate,
    fileValue<&ClipFile::frameRate>,
    audioBlocksMaxSize,
    fileValue<&ClipFile::width>,
    fileValue<&ClipFile::height>,
    fileValue<&ClipFile::audioSamples>,
    fileValue<&ClipFile::audioChannels>,
    shutdown,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const R3dSdkTable* WrenfoldR3dSdkTable(std::uint32_t version) {
    banner("table asked");
#ifdef WF_STANDIN_WITH_PART
    if (wfStandInPart() != kStandInPartAnswer) return nullptr;
#endif
    return version == kR3dSdkTableVersion ? &operations : nullptr;
}
