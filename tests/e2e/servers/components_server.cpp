// A server for the browser tests of the timer, page control, chart and grid:
// the real server module and session layer with a test main form that holds
// one of each and buttons whose handlers change them, and a second form with
// a timer of its own that a handler frees.
// Usage: components_test_server <port> <folder>; prints "READY" once it
// listens and ends on SIGTERM or SIGINT.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/norva_main_module.h"
#include "app/norva_server_module.h"
#include "controls/button.h"
#include "controls/chart.h"
#include "controls/controls.h"
#include "controls/grid.h"
#include "controls/label.h"
#include "controls/page_control.h"
#include "controls/timer.h"
#include "platform/signals.h"
#include "script/form_loader.h"
#include "server/server_module.h"
#include "server/stored_resource.h"
#include "session/gui_application.h"
#include "session/main_module.h"
#include "session/session_setup.h"

using namespace norva;

namespace {

// Main test form. Tick starts disabled at 150 ms. TickOut starts as "ticks=0", the text Ticked
// parses. Start, Stop and Slow share TimerOp, which tells them apart by sender name. HiddenPage is
// the third sheet, with its tab hidden until ShowThirdPage. The Live grid has two columns and no
// rows until SetRows.
constexpr const char* kMainForm = R"(object ComponentsForm: TComponentsTestForm
  Left = 0
  Top = 0
  ClientHeight = 560
  ClientWidth = 900
  Caption = 'Components'
  OnCreate = FormCreate
  object Tick: TNorvaTimer
    Interval = 150
    Enabled = False
    OnTimer = Ticked
  end
  object TickOut: TNorvaLabel
    Left = 10
    Top = 10
    Width = 300
    Height = 17
    AutoSize = False
    Caption = 'ticks=0'
  end
  object StartBtn: TNorvaButton
    Left = 10
    Top = 30
    Caption = 'Start'
    OnClick = TimerOp
  end
  object StopBtn: TNorvaButton
    Left = 90
    Top = 30
    Caption = 'Stop'
    OnClick = TimerOp
  end
  object SlowBtn: TNorvaButton
    Left = 170
    Top = 30
    Caption = 'Slow'
    OnClick = TimerOp
  end
  object OpenBtn: TNorvaButton
    Left = 250
    Top = 30
    Caption = 'Open'
    OnClick = OpenTimerForm
  end
  object FreeBtn: TNorvaButton
    Left = 330
    Top = 30
    Caption = 'Free'
    OnClick = FreeTimerForm
  end
  object Out: TNorvaLabel
    Left = 10
    Top = 60
    Width = 600
    Height = 17
    AutoSize = False
    Caption = ''
  end
  object Book: TNorvaPageControl
    Left = 10
    Top = 80
    Width = 400
    Height = 150
    OnChange = PageChanged
    object StatusPage: TNorvaTabSheet
      Caption = '&Status'
      object StatusLabel: TNorvaLabel
        Left = 12
        Top = 14
        Caption = 'on status'
      end
    end
    object ResourcesPage: TNorvaTabSheet
      Caption = 'Resources'
      object ResourcesLabel: TNorvaLabel
        Left = 30
        Top = 40
        Caption = 'on resources'
      end
    end
    object HiddenPage: TNorvaTabSheet
      Caption = 'Hidden'
      TabVisible = False
    end
  end
  object ThirdBtn: TNorvaButton
    Left = 420
    Top = 80
    Caption = 'Third'
    OnClick = ShowThirdPage
  end
  object PointBtn: TNorvaButton
    Left = 500
    Top = 80
    Caption = 'Point'
    OnClick = AddPoint
  end
  object ChartBtn: TNorvaButton
    Left = 580
    Top = 80
    Caption = 'Chart'
    OnClick = MakeChart
  end
  object RowsBtn: TNorvaButton
    Left = 660
    Top = 80
    Caption = 'Rows'
    OnClick = SetRows
  end
  object Live: TNorvaGrid
    Left = 450
    Top = 240
    Width = 430
    Height = 200
    Columns = <
      item
        Caption = 'Session'
        Width = 200
      end
      item
        Caption = 'Requests'
        Width = 100
        Alignment = taRightJustify
      end>
    OnSelect = RowSelected
    OnClick = RowClicked
  end
end
)";

// A cell with quotes, a backslash, a script end tag and U+2028.
const std::string kNastyCell = "q\"'\\</script>\xE2\x80\xA8";

// Second form, whose only component is a 100 ms timer. Each tick increments gFormTicks.
constexpr const char* kTimerForm = R"(object TimerForm: TTimerTestForm
  ClientHeight = 60
  ClientWidth = 200
  Left = 600
  Top = 300
  Caption = 'Timed'
  object FormTick: TNorvaTimer
    Interval = 100
    OnTimer = FormTicked
  end
end
)";

// Ticks of the second form's timer, for the test to read through the label.
std::atomic<int> gFormTicks{0};
// Turned on by the Slow button and never turned off. It is process-wide, so it affects Ticked in
// every session from then on.
std::atomic<bool> gSlow{false};

// Returns the first component of the form with this name and type T. A name that matches with
// another type is passed over. If nothing matches, it throws runtime_error, which fails the
// handler.
template <class T>
T& Find(TNorvaForm& form, const std::string& name) {
  for (TNorvaGUIBaseComponent* c : form.Components())
    if (c->Name() == name)
      if (auto* t = dynamic_cast<T*>(c)) return *t;
  throw std::runtime_error("no component " + name);
}

void Show(TNorvaForm& form, const std::string& text) { Find<TNorvaLabel>(form, "Out").SetCaption(text); }

// Finds the first open form of class TTimerTestForm in the current application. It gives nullptr
// when there is no application or no such form.
TNorvaForm* TimerForm() {
  TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
  if (!app) return nullptr;
  for (const auto& f : app->Forms())
    if (auto* form = dynamic_cast<TNorvaForm*>(f.get()); form && form->ClassName() == "TTimerTestForm") return form;
  return nullptr;
}

// The chart is made by code: at the form's creation (the page then carries
// the charts package) or, with the URL parameter late=1, by a click on a
// page that was built without it.
void MakeChart(TNorvaForm& f) {
  // The chart is constructed with &f and parented to the form's JS form. Each call makes a new
  // component named "Rates", and Find returns the first such one.
  auto* chart = new TNorvaChart(&f);
  chart->SetName("Rates");
  chart->SetParent(f.JSForm());
  chart->SetBounds(10, 240, 430, 250);
  // The second series is named kNastyCell, so its name must survive escaping into the page script.
  chart->AddSeries("Requests", 0x0000FF);
  chart->AddSeries(kNastyCell);
  chart->SetYAxisTitle("per second");
  chart->SetMaxPoints(5);
  // One starting point "p0", so PointCount is 1 right after creation.
  chart->AddPoint("p0", {1, 0.5});
}

TNorvaHandlerTable MainHandlers() {
  TNorvaHandlerTable h;
  h.Notify["FormCreate"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
    // Without an application, or without late=1, the chart is built during creation. With late=1
    // it appears only when the Chart button is clicked.
    if (!app || app->URLParam("late") != "1") MakeChart(f);
  };
  h.Notify["MakeChart"] = [](TNorvaForm& f, TNorvaControl*) {
    MakeChart(f);
    Show(f, "chart made");
  };
  h.Notify["AddPoint"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaChart& chart = Find<TNorvaChart>(f, "Rates");
    // n is the count before adding. With only "p0" present, n = 1, so "p1" gets values (10, 1) and
    // "q1" gets (15, 1.5).
    const int n = chart.PointCount();
    // Two points in one request: one loadData in the answer.
    chart.AddPoint("p" + std::to_string(n), {double(n) * 10, double(n)});
    chart.AddPoint("q" + std::to_string(n), {double(n) * 10 + 5, double(n) + 0.5});
    Show(f, "points=" + std::to_string(chart.PointCount()));
  };
  h.Notify["SetRows"] = [](TNorvaForm& f, TNorvaControl*) {
    // A function-local static, so the round count is shared by all sessions and persists for the
    // process. The first click anywhere gives round 1 in row 0.
    static int round = 0;
    ++round;
    // Row 1 holds kNastyCell. RowClicked compares it against the original to check the round trip.
    Find<TNorvaGrid>(f, "Live").SetRows({{"s-1", std::to_string(round)}, {kNastyCell, "20"}, {"s-3", "30"}});
    Show(f, "rows round " + std::to_string(round));
  };
  h.Notify["RowSelected"] = [](TNorvaForm& f, TNorvaControl*) {
    Show(f, "select row=" + std::to_string(Find<TNorvaGrid>(f, "Live").Row()));
  };
  h.Notify["RowClicked"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaGrid& grid = Find<TNorvaGrid>(f, "Live");
    // A negative Row() means no row is selected. Show returns void, so its call can be the return
    // expression.
    if (grid.Row() < 0) return Show(f, "click without row");
    Show(f,
         "click row=" + std::to_string(grid.Row()) + (grid.Cells(0, grid.Row()) == kNastyCell ? " intact" : " other"));
  };
  h.Notify["Ticked"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaLabel& out = Find<TNorvaLabel>(f, "TickOut");
    // substr(6) skips the six characters of "ticks=". For example, "ticks=4" parses as 4 and
    // becomes "ticks=5". A caption in any other form would make stoi throw.
    const int n = std::stoi(out.Caption().substr(6)) + 1;
    out.SetCaption("ticks=" + std::to_string(n));
    // A slow handler: the browser must skip ticks rather than queue them.
    if (gSlow) std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  // Each branch tests the sender's name. Any other sender only echoes its name into Out.
  h.Notify["TimerOp"] = [](TNorvaForm& f, TNorvaControl* sender) {
    TNorvaTimer& timer = Find<TNorvaTimer>(f, "Tick");
    if (sender->Name() == "StartBtn") timer.SetEnabled(true);
    if (sender->Name() == "StopBtn") timer.SetEnabled(false);
    if (sender->Name() == "SlowBtn") {
      gSlow = true;
      // Slow shortens the interval to 100 ms and turns on a 400 ms sleep in Ticked. Each handler
      // then outlasts several intervals.
      timer.SetInterval(100);
      timer.SetEnabled(true);
    }
    Show(f, sender->Name());
  };
  h.Notify["OpenTimerForm"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaGUIApplication* app = TNorvaGUIApplication::Current();
    // CreateForm is looked up by the registered class name. A missing application or a
    // non-TNorvaForm result throws.
    auto* form = app ? dynamic_cast<TNorvaForm*>(app->CreateForm("TTimerTestForm")) : nullptr;
    if (!form) throw std::runtime_error("no timer form");
    form->Show();
    Show(f, "opened");
  };
  h.Notify["FreeTimerForm"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaForm* form = TimerForm();
    if (!form) throw std::runtime_error("no timer form open");
    // The count is read right after Close. Ticks already queued may still change gFormTicks later.
    form->Close();
    Show(f, "freed after " + std::to_string(gFormTicks.load()));
  };
  h.Notify["PageChanged"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaPageControl& book = Find<TNorvaPageControl>(f, "Book");
    // Reports the active sheet as name@index, for example "ResourcesPage@1".
    Show(f, "page=" + book.ActivePage()->Name() + "@" + std::to_string(book.ActivePageIndex()));
  };
  h.Notify["ShowThirdPage"] = [](TNorvaForm& f, TNorvaControl*) {
    TNorvaPageControl& book = Find<TNorvaPageControl>(f, "Book");
    // Index 2 is HiddenPage. Its tab is made visible before it is made active.
    TNorvaTabSheet* hidden = book.Pages()[2];
    hidden->SetTabVisible(true);
    book.SetActivePage(hidden);
    Show(f, "server page=" + std::to_string(book.ActivePageIndex()));
  };
  return h;
}

TNorvaHandlerTable TimerFormHandlers() {
  TNorvaHandlerTable h;
  h.Notify["FormTicked"] = [](TNorvaForm&, TNorvaControl*) { ++gFormTicks; };
  return h;
}

void RegisterTestForms() {
  // Resource names are the class name plus ".form", matching the ClassName given to each form
  // class.
  RegisterEmbeddedResource("TComponentsTestForm.form", kMainForm);
  RegisterEmbeddedResource("TTimerTestForm.form", kTimerForm);
  TNorvaFormClass main;
  main.ClassName = "TComponentsTestForm";
  // Only the components form is marked as a main form class. The timer form is opened by
  // OpenTimerForm.
  main.MainFormClass = true;
  main.Create = [](const TNorvaFormSettings& s) { return new TNorvaForm("TComponentsTestForm", s); };
  main.Handlers = MainHandlers();
  RegisterNorvaFormClass(std::move(main));
  TNorvaFormClass timed;
  timed.ClassName = "TTimerTestForm";
  timed.Create = [](const TNorvaFormSettings& s) { return new TNorvaForm("TTimerTestForm", s); };
  timed.Handlers = TimerFormHandlers();
  RegisterNorvaFormClass(std::move(timed));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: components_test_server <port> <folder>\n");
    return 2;
  }
  // Read by the signal watcher on another thread. While it is nullptr, before the server starts or
  // after the main loop ends, a signal does nothing.
  std::atomic<TNorvaGUIServerModule*> current{nullptr};
  StartSignalWatcher([&current] {
    if (auto* m = current.load()) m->TerminateServer();
  });
  RegisterAppResources();
  RegisterApplicationClasses();
  RegisterNorvaControls();
  RegisterTestForms();
  // The default application classes are copied, and only the main form class is changed.
  TNorvaApplicationClasses classes = ApplicationClasses();
  classes.MainFormClass = "TComponentsTestForm";
  SetApplicationClasses(classes);

  TNorvaModuleStartup startup;
  // The port reaches the module as a /port= command-line argument.
  startup.Arguments = {std::string("/port=") + argv[1]};
  startup.ProgramFile = std::string(argv[2]) + "/componentsserver";
  // Must come before the module is constructed, because the module creates its session manager
  // through this factory.
  UseNorvaGUISessions(startup);
  auto module = std::make_unique<TNorvaGUIServerModule>(startup);
  // A server that did not start exits with 1, reporting the module's last error.
  if (!module->ServerStarted()) {
    std::fprintf(stderr, "components_test_server: %s\n", module->LastError().c_str());
    return 1;
  }
  current = module.get();
  // Flushed at once, because stdout to a pipe is fully buffered and the test waits for this line.
  std::printf("READY\n");
  std::fflush(stdout);
  module->RunMainLoop();
  // Cleared before the module is destroyed, so a late signal cannot reach a freed module.
  current = nullptr;
  module.reset();
  return 0;
}
