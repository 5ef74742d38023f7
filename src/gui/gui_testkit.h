#pragma once
// Test kit for the GUI library: starts the toolkit once for the whole test program (on the
// private X server that the test launcher gives it), turns the library's assertions into test
// failures, and drives controls with mouse events.

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "gui/qvDpiScale.h"

// The application object of the test program; it lets the tests delete destroyed windows.
class GuiTestApp : public wxApp {
public:
    using wxApp::DeletePendingObjects;
};

class GuiTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wxSetAssertHandler(
            [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
                ADD_FAILURE() << "wxWidgets assertion " << cond << " (" << msg << ") in " << func << " at " << file
                              << ":" << line;
            });
        wxApp::SetInstance(new GuiTestApp);
        int argc = 1;
        char name[] = "gui_tests";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: run the test under tests/tools/xvfb_run.py";
        ASSERT_TRUE(wxTheApp->CallOnInit());
    }
    void TearDown() override {
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
};

inline ::testing::Environment* const guiTestEnvironment = ::testing::AddGlobalTestEnvironment(new GuiTestEnvironment);

// A shown frame to put controls on, destroyed with its children when the test ends; the DPI
// scale is 1 unless the test sets another.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvSetDpiScaleOverride(1.0);
        m_frame = new wxFrame(nullptr, wxID_ANY, "gui test", wxPoint(0, 0), wxSize(400, 300));
        m_frame->Show();
    }
    void TearDown() override {
        m_frame->Destroy();
        processPending();
        qvSetDpiScaleOverride(0);
    }

    // Handles the queued events (clicks, toggles, tab choices) and deletes destroyed windows.
    static void processPending() {
        wxTheApp->ProcessPendingEvents();
        static_cast<GuiTestApp*>(wxTheApp)->DeletePendingObjects();
    }

    // Sends one mouse event of type at position (window coordinates) to window, as the toolkit would.
    static void mouse(wxWindow* window, wxEventType type, int x, int y) {
        wxMouseEvent event(type);
        event.SetEventObject(window);
        event.SetId(window->GetId());
        event.SetPosition(wxPoint(x, y));
        event.m_leftDown = type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK;
        window->GetEventHandler()->ProcessEvent(event);
    }

    wxFrame* m_frame = nullptr;
};
