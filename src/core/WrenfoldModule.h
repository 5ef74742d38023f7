#pragma once
// What a module of the program exports. A module is a shared library beside the program
// (wrenfold-fftrim.so, wrenfold-gui.so) holding commands whose heavy libraries (FFmpeg, the
// GUI library) every other command must start without. It links libwrenfold-core.so, so
// it shares the program's logger, options, identity and platform hooks.
//
// A module names its commands in a table and declares its entry once; the program's modules
// have both generated from src/app/commandRegistry.txt:
//     const ModuleCommand commands[] = {{"-ffluskTool", command_ffluskTool}};
//     WRENFOLD_MODULE("fftrim", commands)

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/buildIdentity.h"
#include "core/qvUtf8String.h"

using ModuleCommandHandler = int (*)(const std::vector<qvUtf8String>& args);

struct ModuleCommand {
    const char* name;  // the switch, or the name the program calls it by
    ModuleCommandHandler handler;
};

inline constexpr std::uint32_t kWrenfoldModuleMagic = 0x57464d44;  // "WFMD"

// The C entry every module exports.
#define WRENFOLD_MODULE_ENTRY_NAME "wrenfoldModule"

// The first two members never move, so that the program can read the identity of a
// module of any build and refuse one that is not of its own build.
struct WrenfoldModule {
    std::uint32_t magic;        // kWrenfoldModuleMagic
    const char* buildIdentity;  // WF_BUILD_IDENTITY as the module was built
    const char* name;
    const ModuleCommand* commands;
    std::size_t commandCount;
};

// Defines the module's C entry. The identity text is compiled into the module itself.
#define WRENFOLD_MODULE(moduleName, commandTable)                                                             \
    extern "C" __attribute__((visibility("default"))) const WrenfoldModule* wrenfoldModule() {                \
        static const WrenfoldModule module{kWrenfoldModuleMagic, WF_BUILD_IDENTITY, moduleName, commandTable, \
                                           std::size(commandTable)};                                          \
        return &module;                                                                                       \
    }
