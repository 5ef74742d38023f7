#include "app/commandStubs.h"

#include <iostream>
#include <string>

#include "core/qvLogging.h"

namespace {

int notImplemented() {
    std::cerr << "not implemented" << std::endl;
    return notImplementedExitCode;
}

// True when args holds at least `needed` elements; otherwise reports message.
bool hasArguments(const std::vector<qvUtf8String>& args, size_t needed, const char* message) {
    if (args.size() >= needed) return true;
    QV_LOG(qvLogLevels::ERR, message);
    std::cerr << message << std::flush;
    return false;
}

// The media commands accept "-logLevel <number>" first; the number must parse (an
// exception reaches the process entry) but changes nothing.
bool hasMediaArguments(const std::vector<qvUtf8String>& args, const char* tooFew, const char* tooFewWithLevel) {
    if (args.size() >= 2 && args[1] == "-logLevel") {
        if (!hasArguments(args, 5, tooFewWithLevel)) return false;
        (void)std::stoi(args[2]);
        return true;
    }
    return hasArguments(args, 3, tooFew);
}

}  // namespace

int stub_trim(const std::vector<qvUtf8String>& args) {
    if (!hasMediaArguments(args, "Impossible to call command_trimR3D with less than 2 parameters",
                           "Impossible to call command_trimR3D with less than 4 parameters"))
        return 2;
    return notImplemented();
}
