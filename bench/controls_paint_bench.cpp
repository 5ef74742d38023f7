// Painting the settings window's custom controls into a bitmap, beside the toolkit's native
// renderer (wxRendererNative, GTK's theme engine) drawing the same thing in the same run: a push
// button of the same size with its label, a checked check box of the same size, and for the tab
// bar one push button per tab with its label. Run it under an X server (tests/tools/xvfb_run.py
// build/release/bench/controls_paint_bench). Counters per benchmark:
//   custom_us, native_us   time of one paint of each
//   ratio                  median over the rounds of custom time over native time (target at most 0.5)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/renderer.h>

#include "gui/qvWXButton.h"
#include "gui/qvWXCheckbox.h"
#include "gui/qvWXTabs.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPaintsPerRound = 200;

// The toolkit and one shown frame holding one control of each kind, made on first use.
struct Controls {
    wxFrame* frame = nullptr;
    qvWXButton* button = nullptr;
    qvWXButton* primary = nullptr;
    qvWXCheckbox* box = nullptr;
    qvWXTabs* tabs = nullptr;
    bool ready = false;

    Controls() {
        static int argc = 1;
        static char name[] = "controls_paint_bench";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp);
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return;
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(600, 200));
        button = new qvWXButton(frame, 3, "Cancel");
        button->SetSize(button->GetMinSize());
        primary = new qvWXButton(frame, 2, "OK");
        primary->m_isPrimary = true;
        primary->makeBold();
        primary->SetSize(primary->GetMinSize());
        box = new qvWXCheckbox(frame, 101);
        box->m_checked = true;
        box->SetSize(box->GetMinSize());
        tabs = new qvWXTabs(frame);
        tabs->setTabs(
            {{"", false, "   "}, {"", true, "Settings"}, {"", true, "User Guide"}, {"", true, "About Wrenfold"}}, 1);
        tabs->SetSize(wxSize(600, tabs->GetMinSize().y));
        frame->Show();
        ready = true;
    }
};

Controls& controls() {
    static Controls instance;
    return instance;
}

double timeOf(const std::function<void(wxDC&)>& paint, const wxSize& size) {
    wxBitmap bitmap(size);
    wxMemoryDC dc(bitmap);
    const auto start = Clock::now();
    for (int i = 0; i < kPaintsPerRound; ++i)
        paint(dc);
    return std::chrono::duration<double>(Clock::now() - start).count() / kPaintsPerRound;
}

void nativeButton(wxWindow* window, wxDC& dc, const wxRect& rect, const wxString& label) {
    wxRendererNative::Get().DrawPushButton(window, dc, rect, 0);
    dc.DrawLabel(label, rect, wxALIGN_CENTRE);
}

// Rounds of both paints, in turn first; the ratio is the median of the rounds' ratios.
void compare(benchmark::State& state, wxWindow* control, const std::function<void(wxDC&)>& custom,
             const std::function<void(wxDC&)>& native) {
    if (!controls().ready) {
        state.SkipWithError("no display: run under tests/tools/xvfb_run.py");
        return;
    }
    const wxSize size = control->GetSize();
    std::vector<double> ratios;
    double customTotal = 0;
    double nativeTotal = 0;
    for (auto _ : state) {
        double c = 0;
        double n = 0;
        if (ratios.size() % 2 == 0) {
            c = timeOf(custom, size);
            n = timeOf(native, size);
        } else {
            n = timeOf(native, size);
            c = timeOf(custom, size);
        }
        customTotal += c;
        nativeTotal += n;
        ratios.push_back(c / n);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["custom_us"] = customTotal / static_cast<double>(ratios.size()) * 1e6;
    state.counters["native_us"] = nativeTotal / static_cast<double>(ratios.size()) * 1e6;
    state.counters["ratio"] = ratios[ratios.size() / 2];
}

void BM_Button(benchmark::State& state) {
    qvWXButton* button = controls().button;
    compare(
        state, button, [button](wxDC& dc) { button->draw(dc); },
        [button](wxDC& dc) { nativeButton(button, dc, wxRect(button->GetSize()), button->m_label); });
}

void BM_PrimaryButton(benchmark::State& state) {
    qvWXButton* button = controls().primary;
    compare(
        state, button, [button](wxDC& dc) { button->draw(dc); },
        [button](wxDC& dc) { nativeButton(button, dc, wxRect(button->GetSize()), button->m_label); });
}

void BM_CheckBox(benchmark::State& state) {
    qvWXCheckbox* box = controls().box;
    compare(
        state, box, [box](wxDC& dc) { box->draw(dc); },
        [box](wxDC& dc) { wxRendererNative::Get().DrawCheckBox(box, dc, wxRect(box->GetSize()), wxCONTROL_CHECKED); });
}

void BM_TabBar(benchmark::State& state) {
    qvWXTabs* tabs = controls().tabs;
    compare(
        state, tabs, [tabs](wxDC& dc) { tabs->draw(dc); },
        [tabs](wxDC& dc) {
            dc.Clear();
            for (const TabItem& item : tabs->m_items)
                nativeButton(tabs, dc,
                             wxRect(item.position, wxSize(static_cast<int>(item.width), static_cast<int>(item.height))),
                             item.label);
        });
}

BENCHMARK(BM_Button)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();
BENCHMARK(BM_PrimaryButton)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();
BENCHMARK(BM_CheckBox)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();
BENCHMARK(BM_TabBar)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

}  // namespace
