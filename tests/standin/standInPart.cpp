// The second library of the stand-ins built "withpart": a part of the SDK that its main library
// needs and finds beside itself through its run path "$ORIGIN".
#include "standInPart.h"

std::uint32_t wfStandInPart() { return kStandInPartAnswer; }
