// wrenfold-guide.so: the user guide's web view, the only code that needs WebKit.

#include <wx/log.h>
#include <wx/webview.h>

#include "gui/guideView.h"

// Exported unmangled and with default visibility, so the loader can find it by
// kGuideViewEntryName. With the library's messages silenced, it returns null when no web backend
// is available or the view cannot be made.
extern "C" __attribute__((visibility("default"))) wxWebView* wrenfoldCreateGuideView(
    wxWindow* parent, const std::string& url, const GuideNavigating& navigating) {
    wxLogNull quiet;
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) return nullptr;
    wxWebView* view = wxWebView::New(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                     wxWebViewBackendDefault, 0, "wxWebView");
    if (!view) return nullptr;
    view->SetWindowStyle(wxBORDER_NONE);
#ifdef __WXMSW__
    wxWebView::MSWSetEmulationLevel(wxWEBVIEWIE_EMU_IE11);
#endif
    // The view is made hidden, and showing it is left to the caller.
    view->Hide();
    view->LoadURL(wxString::FromUTF8(url));
    // The lambda keeps its own copy of navigating, so the caller's object need not outlive the
    // view.
    view->Bind(wxEVT_WEBVIEW_NAVIGATING, [navigating](wxWebViewEvent& event) { navigating(event); });
    view->Bind(wxEVT_WEBVIEW_LOADED, [](wxWebViewEvent&) { wxLogNull quiet; });
    return view;
}

// The factory's type and the entry's must agree.
[[maybe_unused]] static constexpr GuideViewFactory kEntry = wrenfoldCreateGuideView;
