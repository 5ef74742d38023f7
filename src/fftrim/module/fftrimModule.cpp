// Entry of wrenfold-fftrim.so: the trimming tool and the FFmpeg libraries it needs,
// loaded only by the commands that trim.

#include "core/WrenfoldModule.h"
#include "fftrim/command_ffluskTool.h"

namespace {

const ModuleCommand commands[] = {
    {"-ffluskTool", command_ffluskTool},
};

}  // namespace

WRENFOLD_MODULE("fftrim", commands)
