#pragma once
// The user guide's web view comes from a library of its own, wrenfold-guide.so beside the GUI
// module, opened the first time the guide is shown: WebKit brings a hundred-odd libraries that
// every other start of the window would load for nothing.

#include <functional>
#include <string>

class wxWebView;
class wxWebViewEvent;
class wxWindow;

inline constexpr const char* kGuideLibraryFileName = "wrenfold-guide.so";
inline constexpr const char* kGuideViewEntryName = "wrenfoldCreateGuideView";

// Called for every navigation the view is about to make; it may veto it.
using GuideNavigating = std::function<void(wxWebViewEvent&)>;

// The library's entry: makes the hidden web view on parent, loading url, with navigating bound;
// null when WebKit is missing or refuses to start.
using GuideViewFactory = wxWebView* (*)(wxWindow* parent, const std::string& url, const GuideNavigating& navigating);

// The entry of the library found beside the program's modules, opened once per process; null
// when it cannot be had.
GuideViewFactory loadGuideViewFactory();
