/*
 * Builds archive entry names by splitting prefix and name on "/", dropping empty, "." and ".."
 * levels, and joining the cleaned levels with single slashes.
 */
#include "support/zipEntryNames.h"

namespace {

void appendLevels(std::string& out, std::string_view path) {
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view level = path.substr(0, slash);
        // With no slash left, this level is the last one. A trailing slash leaves an empty rest,
        // which ends the loop.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (level.empty() || level == "." || level == "..") continue;
        if (!out.empty()) out += '/';
        out += zipNameLevel(level);
    }
}

}  // namespace

std::string zipNameLevel(std::string_view name) {
    std::string level(name);
    for (char& c : level) {
        if (c == '\\') c = '_';
    }
    return level;
}

std::string joinZipName(std::string_view prefix, std::string_view name) {
    std::string out;
    appendLevels(out, prefix);
    appendLevels(out, name);
    return out;
}
