// A module for the loader's tests. Its command answers from the program's options
// record, so a test can tell whether module and program share one copy of it.

#include "core/WrenfoldDebugOptions.h"
#include "core/WrenfoldModule.h"
#include "core/qvLogging.h"

#ifdef WF_TEST_OTHER_BUILD
#undef WF_BUILD_IDENTITY
#define WF_BUILD_IDENTITY "0.0.1 build 1 0000000000000000"
#endif

namespace {

int logLevelPlusArguments(const std::vector<qvUtf8String>& args) {
    QV_LOG(qvLogLevels::ERR, "test module called with " + std::to_string(args.size()) + " arguments");
    return getWrenfoldDebugOptions().logLevel * 100 + static_cast<int>(args.size());
}

const ModuleCommand commands[] = {
    {"-answer", logLevelPlusArguments},
};

}  // namespace

#ifndef WF_TEST_NO_ENTRY
WRENFOLD_MODULE("test", commands)
#else
extern "C" __attribute__((visibility("default"))) int notTheEntry() { return commands[0].handler({}); }
#endif
