#pragma once
// Which addresses the user guide's web view may open itself. The guide's own pages, the
// analytics service and the video host's embedded player stay in the view; other web pages go to
// the default browser; anything that is neither http nor https is dropped.

#include <string>
#include <string_view>

enum class qvNavigation {
    Stay,        // the view opens it
    Browser,     // vetoed in the view, opened in the default browser
    Drop,        // vetoed and not opened anywhere
    LeaveAlone,  // the social network's tracking pixel: not vetoed, not opened elsewhere
};

// The guide's address less its fragment, query and trailing "/".
std::string qvGuideBase(std::string_view userGuideUrl);

qvNavigation qvDecideNavigation(std::string_view userGuideUrl, std::string_view target);

// Whether an address may be handed to the default browser: http and https only.
bool qvIsWebAddress(std::string_view url);
