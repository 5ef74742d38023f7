#include "gui/qvNavigation.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 2> kAllowedPrefixes = {
    "https://www.googletagmanager.com/",  // the guide's analytics
    "https://www.youtube.com/embed/",     // videos embedded in the guide
};
constexpr std::string_view kTrackingPath = "facebook.com/tr";

// Whether target lies under prefix, a scheme and host (and maybe a path) ending with "/":
// the prefix itself without its "/" counts, so "https://host" matches "https://host/", while
// "https://host.evil.net/" does not.
bool isUnder(std::string_view target, std::string_view prefix) {
    if (target.starts_with(prefix)) return true;
    const std::string_view bare = prefix.substr(0, prefix.size() - 1);
    if (!target.starts_with(bare)) return false;
    if (target.size() == bare.size()) return true;
    const char next = target[bare.size()];
    return next == '?' || next == '#';
}

}  // namespace

std::string qvGuideBase(std::string_view userGuideUrl) {
    std::string_view base = userGuideUrl.substr(0, userGuideUrl.find('#'));
    base = base.substr(0, base.find('?'));
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

bool qvIsWebAddress(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

qvNavigation qvDecideNavigation(std::string_view userGuideUrl, std::string_view target) {
    const std::string base = qvGuideBase(userGuideUrl);
    if (base.empty() || isUnder(target, base + "/")) return qvNavigation::Stay;
    for (std::string_view internal : {"res://", "javascript:"})
        if (target.starts_with(internal)) return qvNavigation::Stay;
    if (target == "about:blank") return qvNavigation::Stay;
    for (std::string_view prefix : kAllowedPrefixes)
        if (isUnder(target, prefix)) return qvNavigation::Stay;
    if (target.find(kTrackingPath) != std::string_view::npos) return qvNavigation::LeaveAlone;
    return qvIsWebAddress(target) ? qvNavigation::Browser : qvNavigation::Drop;
}
