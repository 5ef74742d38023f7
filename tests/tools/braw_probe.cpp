// braw_probe: plays what the media jobs do with the Blackmagic RAW manager, for the tests.
//
//   braw_probe init
//   braw_probe trim CLIP OUT FIRST COUNT
//   braw_probe clips [--first-frame] CLIP...
//   braw_probe frames CLIP FIRST COUNT FORMAT [--reuse] [--out DIR]
//
// The logger starts as the program starts it (options file), on "Wrenfold_brawProbe.log". Output:
// one JSON object per line, first {"init": r, "error": "..."}, then the command's line, last
// {"standin": <stand-in self-check counters after Release> or null}. Exit code: init's result.
// Before Release the probe flushes the request queue, as the media jobs do.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/Clip.h"
#include "braw/Manager.h"
#include "braw/Request.h"
#include "braw/tqBufferManager.h"
#include "brawImageRequest.h"
#include "braw/SettingsInitData.h"
#include "braw/SourceSettingsInitialization.h"
#include "core/AppIdentity.h"
#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/JsonDocument.h"
#include "core/WrenfoldDebugOptions.h"
#include "core/qvLogging.h"
#include "platform/dynamicLibrary.h"

namespace {

std::string jsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// std::endl flushes after each line, so a test that reads the pipe gets each JSON object as soon
// as it is printed.
void printLine(const std::string& json) { std::cout << json << std::endl; }

// Trims through the codec as the trim routine does: a job whose user data is a TrimJobUserData.
void trimCommand(const std::vector<std::string>& args) {
    // Six words are needed: the program, "trim", then CLIP, OUT, FIRST and COUNT; any other count
    // prints a usage line with a null result.
    if (args.size() != 6) {
        printLine("{\"trim\": null, \"usage\": \"trim CLIP OUT FIRST COUNT\"}");
        return;
    }
    IBlackmagicRaw* codec = brawManager->m_codec;
    IBlackmagicRawClip* clip = nullptr;
    HRESULT result = codec->OpenClip(args[2].c_str(), &clip);
    // The callback may be called from the codec's threads, so the vector and the counter are
    // shared under this mutex; mainThreadCalls counts only the calls made on the thread that
    // started the trim.
    std::mutex progressMutex;
    std::vector<float> progress;
    int mainThreadCalls = 0;
    const std::thread::id mainThread = std::this_thread::get_id();
    // The job gets only the address of this record, so the record must stay alive until FlushJobs
    // below has returned.
    TrimJobUserData record;
    record.progressCallback = [&](float value) {
        std::lock_guard<std::mutex> lock(progressMutex);
        progress.push_back(value);
        if (std::this_thread::get_id() == mainThread) ++mainThreadCalls;
        return 1;
    };
    // When OpenClip fails, result keeps its code and the line reports an empty progress list; when
    // CreateJobTrim fails, result is that call's code.
    if (result == S_OK && clip) {
        IBlackmagicRawJob* job = nullptr;
        result =
            clip->CreateJobTrim(args[3].c_str(), std::stoull(args[4]), std::stoull(args[5]), nullptr, nullptr, &job);
        if (result == S_OK && job) {
            job->SetUserData(&record);
            // A job whose Submit fails is released here; a submitted job is not released by the
            // probe.
            if (job->Submit() != S_OK) job->Release();
            // The result code is read from the record only after FlushJobs has returned, so it is
            // the code the finished job wrote.
            codec->FlushJobs();
            result = record.resultCode;
        }
        clip->Release();
    }
    std::ostringstream line;
    line << "{\"trim\": " << result << ", \"progress\": [";
    for (std::size_t i = 0; i < progress.size(); ++i)
        line << (i ? ", " : "") << progress[i];
    line << "], \"mainThreadCalls\": " << mainThreadCalls << "}";
    printLine(line.str());
}

// Spells a four-character code with its highest byte first: 0x41424344 gives "ABCD".
std::string fourCCText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((code >> shift) & 0xFF);
    return text;
}

// Per clip as the metadata job does: register, fetch, read the cached values and the clip-level
// settings (a new record, then the read-out), give back. With --first-frame the settings come
// from getAllDataFromClip, the clip-level read-out and the first frame.
void clipsCommand(const std::vector<std::string>& args) {
    // The flag is recognised only as the first word after "clips"; at any later place it is taken
    // as a clip path.
    const bool firstFrame = args.size() > 2 && args[2] == "--first-frame";
    for (std::size_t i = firstFrame ? 3 : 2; i < args.size(); ++i) {
        std::uint64_t id = 0;
        // The clip is fetched and described only when AddClipIfNew returns 0; any other value
        // gives a line with just the path, that value and the id.
        const int added = brawManager->AddClipIfNew(args[i], id);
        std::ostringstream line;
        line << "{\"path\": " << jsonString(args[i]) << ", \"add\": " << added << ", \"id\": " << id;
        std::shared_ptr<qvBRAW_Clip> clip;
        if (added == 0) brawManager->GetClip(clip, id);
        if (clip) {
            line << ", \"open\": " << (clip->m_isOpen ? "true" : "false") << ", \"width\": " << clip->m_width
                 << ", \"height\": " << clip->m_height << ", \"frameRate\": " << clip->m_frameRate
                 << ", \"frameCount\": " << clip->m_frameCount << ", \"resolutions\": [";
            for (std::size_t r = 0; r < clip->m_resolutions.size(); ++r) {
                const ClipResolution& resolution = clip->m_resolutions[r];
                // Each resolution prints as resolutionText of its width and height, a colon, and
                // its scale spelled as four characters.
                line << (r ? ", " : "")
                     << jsonString(resolutionText(resolution.width, resolution.height) + ":" +
                                   fourCCText(resolution.scale));
            }
            line << "], \"immersive\": " << (clip->m_isImmersive ? "true" : "false")
                 << ", \"fov\": " << static_cast<int>(clip->m_horizontalFieldOfView);
            QvResult readOut;
            // In the first-frame path the settings object returned through data is not kept; what
            // is printed is what getAllDataFromClip left on the clip.
            if (firstFrame) {
                std::shared_ptr<tqSettingsInitData> data;
                readOut = brawManager->getAllDataFromClip(id, data);
            } else {
                // A fresh record replaces any settings the clip already held, so the read-out
                // below fills an empty one and the printed settings come from this read alone.
                clip->m_sourceSettingsInitData = std::make_shared<tqSettingsInitData>();
                readOut = initClipSourceSettingsInitData(*clip, brawManager->m_codec);
            }
            line << ", \"result\": " << jsonString(readOut.messageText()) << ", \"settings\": ";
            // Settings print as null when the clip holds no record after the read-out.
            if (clip->m_sourceSettingsInitData) {
                JsonDocument settings;
                settings.root().SetObject();
                clip->m_sourceSettingsInitData->toJSON(settings, settings.root());
                line << settings.toString();
            } else {
                line << "null";
            }
            // Each clip is given back before the next path is handled.
            releaseClip(clip);
        }
        line << "}";
        printLine(line.str());
    }
}

// 64-bit FNV-1a as 16 hexadecimal digits.
std::string fnvHex(const std::uint8_t* bytes, std::size_t size) {
    // These are the FNV-1a offset basis and prime; an empty input leaves the hash at the basis,
    // printed as cbf29ce484222325.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    char text[17];
    // %016llx pads with zeros to sixteen digits; the seventeenth byte holds the terminating NUL.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // A temporary stream opens, writes and closes the file in one statement; if the file cannot be
    // opened nothing is written and nothing is reported.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using DecodeFrameRawFn = long long (*)(const char*, std::uint64_t, std::uint32_t, std::uint32_t, int, void*,
                                       std::uint64_t);

// Image requests at full scale through ProcessFrameSync, one per frame or one re-armed; per frame
// the hash of the final image beside the stand-in's own bytes of the frame.
void framesCommand(const std::vector<std::string>& args, platform::LibraryHandle library) {
    // Options may stand anywhere after "frames"; "--out" takes the next word as its folder only
    // when one follows, otherwise "--out" itself counts as a positional word.
    std::vector<std::string> rest(args.begin() + 2, args.end());
    bool reuse = false;
    std::string outFolder;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--reuse")
            reuse = true;
        else if (rest[i] == "--out" && i + 1 < rest.size())
            outFolder = rest[++i];
        else
            positional.push_back(rest[i]);
    }
    // Exactly four positional words are needed, and pixelFormatFromName must give a non-negative
    // format for the fourth; otherwise only the usage line is printed.
    const int format = positional.size() == 4 ? pixelFormatFromName(positional[3]) : -1;
    if (format < 0) {
        printLine("{\"frames\": null, \"usage\": \"frames CLIP FIRST COUNT FORMAT [--reuse] [--out DIR]\"}");
        return;
    }
    std::uint64_t id = 0;
    std::shared_ptr<qvBRAW_Clip> clip;
    if (brawManager->AddClipIfNew(positional[0], id) == 0) brawManager->GetClip(clip, id);
    if (!clip) {
        printLine("{\"frames\": null, \"error\": \"clip not opened\"}");
        return;
    }
    // When the symbol is not found, raw stays null and every rawHash is the hash of no bytes.
    auto raw = reinterpret_cast<DecodeFrameRawFn>(platform::librarySymbol(library, "BrawStandIn_DecodeFrameRaw"));
    const std::uint64_t first = std::stoull(positional[1]);
    const std::uint64_t count = std::stoull(positional[2]);
    std::shared_ptr<ImageRequest> reused;
    // With --reuse the request made for the first frame is kept and re-armed for each later frame;
    // without it each frame gets a new request and a new buffer manager.
    for (std::uint64_t frame = first; frame < first + count; ++frame) {
        std::shared_ptr<ImageRequest> request = reused;
        tqBufferManager* buffers = nullptr;
        if (!request) {
            request = std::make_shared<ImageRequest>();
            buffers = new tqBufferManager(brawManager->m_resourceManager, brawManager->m_manualDecoderCPU,
                                          brawManager->m_manualDecoderGPU);
        }
        if (reuse) reused = request;
        std::ostringstream line;
        line << "{\"frame\": " << frame;
        try {
            request->arm(id, frame, clip->m_frameCount, clip->m_width, clip->m_height,
                         static_cast<std::uint8_t>(format), buffers);
        } catch (const std::exception& error) {
            // The buffers are deleted only if arm threw before the request took them; once
            // m_bufferManager points at them they are left to the request.
            if (buffers && request->m_bufferManager != buffers) delete buffers;
            line << ", \"setup\": " << jsonString(error.what()) << "}";
            printLine(line.str());
            continue;
        }
        const int sync = brawManager->ProcessFrameSync(request);
        // A frame counts as decoded only when the sync call, the error kind and the process result
        // are all zero and the request has finished.
        const bool ok = sync == 0 && request->m_errorKind == 0 && request->m_finished && request->m_processResult == 0;
        line << ", \"sync\": " << sync << ", \"errorKind\": " << request->m_errorKind
             << ", \"error\": " << jsonString(request->m_finished ? request->m_errorMessage : std::string());
        std::vector<std::uint8_t> rawBytes;
        if (ok && raw) {
            // The first call passes no buffer and a size of 0 to learn the byte count; a negative
            // count skips the second call, which fills a buffer of that size.
            const long long size =
                raw(positional[0].c_str(), frame, request->m_resourceFormat, brawFourCC("full"), 3, nullptr, 0);
            if (size >= 0) {
                rawBytes.resize(static_cast<std::size_t>(size));
                raw(positional[0].c_str(), frame, request->m_resourceFormat, brawFourCC("full"), 3, rawBytes.data(),
                    rawBytes.size());
            }
        }
        if (ok) {
            line << ", \"hash\": \"" << fnvHex(request->m_finalImage.data(), request->m_finalImage.size()) << "\""
                 << ", \"rawHash\": \"" << fnvHex(rawBytes.data(), rawBytes.size()) << "\"";
            if (!outFolder.empty()) {
                writeFile(outFolder + "/final_" + std::to_string(frame) + ".bin", request->m_finalImage);
                writeFile(outFolder + "/raw_" + std::to_string(frame) + ".bin", rawBytes);
            }
        } else {
            line << ", \"hash\": null, \"rawHash\": null";
        }
        printLine(line.str() + "}");
    }
    // The probe's hold on the re-armed request is dropped before the clip is given back.
    reused.reset();
    releaseClip(clip);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv, argv + argc);
    // A missing or unknown first word prints the usage to standard error and exits with 2 before
    // the logger or the manager is started.
    if (args.size() < 2 || (args[1] != "init" && args[1] != "trim" && args[1] != "clips" && args[1] != "frames")) {
        std::cerr << "usage: braw_probe init | trim CLIP OUT FIRST COUNT | clips [--first-frame] CLIP... | frames CLIP "
                     "FIRST COUNT "
                     "FORMAT [--reuse] [--out DIR]"
                  << std::endl;
        return 2;
    }
    setAppIdentity();
    WrenfoldDebugOptions& options = getWrenfoldDebugOptions();
    options.load();
    if (options.logLevel != qvLogLevels::DESACTIVATED)
        initLogging(options.logLevel, "Wrenfold_brawProbe.log", HostId(HostId::Desktop), wrenfoldVersion(), nullptr);

    auto* instance = new Instance();
    instance->searchAndInitBM();
    brawManager = std::make_unique<qvBRAW_Manager>();
    // init's result is printed with the manager's error text whether or not it failed.
    const int initResult = brawManager->init(instance);
    printLine("{\"init\": " + std::to_string(initResult) +
              ", \"error\": " + jsonString(brawManager->m_errorInfo.messageText()) + "}");

    // Our own handle keeps a loaded library in place after Release, for its counters.
    platform::LibraryHandle ownHandle = nullptr;
    // The library is opened a second time only when the loader has loaded it and the instance
    // knows its folder; the file name is appended to the folder text as it stands.
    if (blackmagicRawLoader().libraryModule && instance->libraryFolder) {
        std::string error;
        ownHandle = platform::openLibrary(bstrToUtf8(instance->libraryFolder) + kBlackmagicRawLibraryFileName, error);
    }

    // Commands run only after a successful init; the first and last lines are printed either way.
    if (initResult == 0 && args[1] == "trim") trimCommand(args);
    if (initResult == 0 && args[1] == "clips") clipsCommand(args);
    if (initResult == 0 && args[1] == "frames") framesCommand(args, ownHandle);

    // The request queue is flushed only after a successful init, but Release and the reset of the
    // manager always run.
    if (initResult == 0) brawManager->FlushQueue();
    brawManager->Release();
    brawManager.reset();

    using StatsFn = int (*)(char*, int);
    // The counters are read after Release through the handle opened above; if the symbol is not
    // found the last line reports null.
    auto stats = reinterpret_cast<StatsFn>(platform::librarySymbol(ownHandle, "BrawStandIn_Stats"));
    if (stats) {
        char text[256] = {};
        stats(text, sizeof text);
        printLine(std::string("{\"standin\": ") + text + "}");
    } else {
        printLine("{\"standin\": null}");
    }
    platform::closeLibrary(ownHandle);
    return initResult;
}
