// The second library of the RED stand-in built "withpart": a part of the SDK that its main library
// needs and finds beside itself.
#include <cstdint>

#include "media/r3dSdk.h"

extern "C" __attribute__((visibility("default"))) std::uint32_t wfRedStandInPartVersion() {
    return kR3dSdkTableVersion;
}
