// braw_probe: plays what the media jobs do with the Blackmagic RAW manager, for the tests.
//
//   braw_probe init
//   braw_probe trim CLIP OUT FIRST COUNT
//   braw_probe clips CLIP...
//
// The logger starts as the program starts it (options file), on "Wrenfold_brawProbe.log". Output:
// one JSON object per line, first {"init": r, "error": "..."}, then the command's line, last
// {"standin": <stand-in self-check counters after Release> or null}. Exit code: init's result.

#include <cstdint>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/Clip.h"
#include "braw/Manager.h"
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

void printLine(const std::string& json) { std::cout << json << std::endl; }

// Trims through the codec as the trim routine does: a job whose user data is a TrimJobUserData.
void trimCommand(const std::vector<std::string>& args) {
    if (args.size() != 6) {
        printLine("{\"trim\": null, \"usage\": \"trim CLIP OUT FIRST COUNT\"}");
        return;
    }
    IBlackmagicRaw* codec = brawManager->m_codec;
    IBlackmagicRawClip* clip = nullptr;
    HRESULT result = codec->OpenClip(args[2].c_str(), &clip);
    std::mutex progressMutex;
    std::vector<float> progress;
    int mainThreadCalls = 0;
    const std::thread::id mainThread = std::this_thread::get_id();
    TrimJobUserData record;
    record.progressCallback = [&](float value) {
        std::lock_guard<std::mutex> lock(progressMutex);
        progress.push_back(value);
        if (std::this_thread::get_id() == mainThread) ++mainThreadCalls;
        return 1;
    };
    if (result == S_OK && clip) {
        IBlackmagicRawJob* job = nullptr;
        result =
            clip->CreateJobTrim(args[3].c_str(), std::stoull(args[4]), std::stoull(args[5]), nullptr, nullptr, &job);
        if (result == S_OK && job) {
            job->SetUserData(&record);
            if (job->Submit() != S_OK) job->Release();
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

std::string fourCCText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((code >> shift) & 0xFF);
    return text;
}

// Per clip as the metadata job does: register, fetch, read the cached values and the clip-level
// settings (a new record, then the read-out), give back.
void clipsCommand(const std::vector<std::string>& args) {
    for (std::size_t i = 2; i < args.size(); ++i) {
        std::uint64_t id = 0;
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
                line << (r ? ", " : "")
                     << jsonString(resolutionText(resolution.width, resolution.height) + ":" +
                                   fourCCText(resolution.scale));
            }
            line << "], \"immersive\": " << (clip->m_isImmersive ? "true" : "false")
                 << ", \"fov\": " << static_cast<int>(clip->m_horizontalFieldOfView);
            clip->m_sourceSettingsInitData = std::make_shared<tqSettingsInitData>();
            const QvResult readOut = initClipSourceSettingsInitData(*clip, brawManager->m_codec);
            line << ", \"result\": " << jsonString(readOut.messageText()) << ", \"settings\": ";
            if (clip->m_sourceSettingsInitData) {
                JsonDocument settings;
                JsonDocument::setObject(settings.root());
                clip->m_sourceSettingsInitData->toJSON(settings, settings.root());
                line << settings.toString();
            } else {
                line << "null";
            }
            releaseClip(clip);
        }
        line << "}";
        printLine(line.str());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2 || (args[1] != "init" && args[1] != "trim" && args[1] != "clips")) {
        std::cerr << "usage: braw_probe init | trim CLIP OUT FIRST COUNT | clips CLIP..." << std::endl;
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
    const int initResult = brawManager->init(instance);
    printLine("{\"init\": " + std::to_string(initResult) +
              ", \"error\": " + jsonString(brawManager->m_errorInfo.messageText()) + "}");

    // Our own handle keeps a loaded library in place after Release, for its counters.
    platform::LibraryHandle ownHandle = nullptr;
    if (blackmagicRawLoader().libraryModule && instance->libraryFolder) {
        std::string error;
        ownHandle = platform::openLibrary(bstrToUtf8(instance->libraryFolder) + kBlackmagicRawLibraryFileName, error);
    }

    if (initResult == 0 && args[1] == "trim") trimCommand(args);
    if (initResult == 0 && args[1] == "clips") clipsCommand(args);

    brawManager->Release();
    brawManager.reset();

    using StatsFn = int (*)(char*, int);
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
