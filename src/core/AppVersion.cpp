/*
 * Formats an AppVersion as dotted text and builds this program's version from the build's numbers.
 */
#include "core/AppVersion.h"

#include <string>

#include "core/buildIdentity.h"

qvUtf8String AppVersion::toString() const {
    std::string text;
    // Major 255 is replaced by the prefix, and minor and patch still follow it.
    if (major == 255) {
        text = "Unknown Version. Infos : ";
    } else {
        text = std::to_string(major) + ".";
    }
    text += std::to_string(minor) + "." + std::to_string(patch);
    if (beta != 0) text += ".beta" + std::to_string(beta);
    return qvUtf8String(std::move(text));
}

AppVersion wrenfoldVersion() { return AppVersion(WF_VERSION_MAJOR, WF_VERSION_MINOR, WF_VERSION_PATCH); }
