/*
 * Tests the browser-side timer control using a fixture that renders a form and sends events to its
 * controls. SetUp creates a timer named Tick on the fixture's form. Each test checks one of three
 * things: the script emitted at first render, the single statements emitted for later changes, or
 * which handler calls a sent timer event produces. A stored form checks that a timer declared
 * inside a panel gets no parent and is left out of the panel's items. The same stored timer still
 * keeps its interval, its enabled state and its OnTimer wiring.
 */
#include "controls/controls.h"
#include "controls/panels.h"
#include "controls/timer.h"
#include "controls_fixture.h"
#include "script/form_loader.h"

namespace norva::testing {
namespace {

class TimerTest : public ControlsTest {
protected:
  TNorvaTimer* Timer = nullptr;
  int Ticks = 0;
  void SetUp() override {
    ControlsTest::SetUp();
    // Created with the form as its owner argument; the name Tick is what the _cdo_ call later
    // registers.
    Timer = new TNorvaTimer(Form.get());
    Timer->SetName("Tick");
  }
  std::string Name() { return Timer->MainName(); }
  // Drops leading spaces only; an empty or all-space string gives an empty string.
  static std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
  }
};

TEST_F(TimerTest, CreatedWithItsIntervalAndNoPlacement) {
  Timer->SetInterval(250);
  Timer->SetEnabled(false);
  Timer->SetOnTimer([this](TNorvaControl*) { ++Ticks; });
  const std::string script = Render();
  const std::string n = Name();
  // One creation statement carries the interval and the disabled state in the config. It then sets
  // nm to the client name and calls _cdo_ with Tick, the object, null and the form.
  EXPECT_NE(script.find(n + "=new Ext.norva.Timer({id:\"" + n + "_id\",interval:250,disabled:true});" + n + ".nm=\"" +
                        n + "\";_cdo_(\"Tick\"," + n + ",null,TestForm);"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("(function(){return Ext.xR(\"\"+_gv_(O4)," + n + ",\"timer\");})"), std::string::npos)
      << script;
  // A listener for timer is attached only because SetOnTimer was given a handler.
  EXPECT_NE(script.find(n + ".on(\"timer\","), std::string::npos);
  // Nothing places or sizes it, now or later.
  EXPECT_EQ(script.find("_ssz_(" + n), std::string::npos);
  EXPECT_EQ(script.find("_sps_(" + n), std::string::npos);
}

TEST_F(TimerTest, NoListenerWithoutHandler) {
  const std::string script = Render();
  EXPECT_EQ(script.find(Name() + ".on(\"timer\""), std::string::npos) << script;
  // Without SetInterval the config carries an interval of 1000.
  EXPECT_NE(script.find("interval:1000"), std::string::npos) << script;
}

// Each change of a rendered timer is one statement, and only the change.
TEST_F(TimerTest, ChangesAfterRenderingAreOneStatement) {
  // After RenderAndNext the timer counts as rendered, so only update statements are expected from
  // here on.
  RenderAndNext();
  struct Row {
    std::function<void()> change;
    std::string expected;
  };
  const std::string n = Name();
  // The same value 300 is set twice: the second row expects an empty script, so an unchanged value
  // emits nothing.
  const Row rows[] = {
      {[&] { Timer->SetInterval(300); }, n + ".setInterval(300);"},
      {[&] { Timer->SetInterval(300); }, ""},
      {[&] { Timer->SetEnabled(false); }, n + ".setDisabled(true);"},
      {[&] { Timer->SetEnabled(true); }, n + ".setDisabled(false);"},
  };
  for (const Row& r : rows) {
    r.change();
    const std::string script = Render();
    // Leading spaces are cut before comparing, and an empty or all-space script compares as an
    // empty string.
    const size_t start = script.find_first_not_of(' ');
    EXPECT_EQ(start == std::string::npos ? std::string() : script.substr(start), r.expected);
    // Cleared so each row is compared only with its own output.
    Session.Response.clear();
  }
}

TEST_F(TimerTest, TickRunsTheHandlerOnlyWhileEnabled) {
  Timer->SetOnTimer([this](TNorvaControl* sender) {
    EXPECT_EQ(sender, Timer);
    ++Ticks;
  });
  RenderAndNext();
  Send(Timer, "timer");
  Send(Timer, "timer");
  EXPECT_EQ(Ticks, 2);
  // A tick that was on its way when the timer was disabled is dropped.
  Timer->SetEnabled(false);
  Send(Timer, "timer");
  EXPECT_EQ(Ticks, 2);
}

TEST_F(TimerTest, FreedTimerDestroysItsBrowserObject) {
  RenderAndNext();
  const std::string n = Name();
  // Deleting the timer after rendering emits exactly one destroy statement.
  delete Timer;
  EXPECT_EQ(Trimmed(Render()), n + ".destroy();");  // Ext.norva.Timer.destroy stops it
}

TEST_F(TimerTest, StoredTimerJoinsNoContainerAndWiresOnTimer) {
  RegisterNorvaControls();
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  object Box: TNorvaPanel
    object Poll: TNorvaTimer
      Left = 16
      Top = 8
      Interval = 2500
      Enabled = False
      OnTimer = Polled
    end
  end
end
)");
  TNorvaHandlerTable handlers;
  int polled = 0;
  handlers.Notify["Polled"] = [&](TNorvaForm&, TNorvaControl*) { ++polled; };
  LoadStoredForm(*Form, stored, handlers);
  TNorvaTimer* poll = nullptr;
  // Found by name among the form's components, since the timer has no parent container to search.
  for (TNorvaGUIBaseComponent* c : Form->Components())
    if (c->Name() == "Poll") poll = dynamic_cast<TNorvaTimer*>(c);
  ASSERT_NE(poll, nullptr);
  // Although the object sits inside Box and has Left and Top stored, the loaded timer has no
  // parent.
  EXPECT_EQ(poll->Parent(), nullptr);
  EXPECT_EQ(poll->Interval(), 2500);
  EXPECT_FALSE(poll->Enabled());
  const std::string script = Render();
  EXPECT_NE(script.find("new Ext.norva.Timer({id:\"" + poll->MainName() + "_id\",interval:2500,disabled:true})"),
            std::string::npos)
      << script;
  // Not among the panel's items.
  EXPECT_EQ(script.find("items:[" + poll->MainName()), std::string::npos) << script;
  // Enabled again before sending, since a disabled timer drops ticks.
  poll->SetEnabled(true);
  Send(poll, "timer");
  EXPECT_EQ(polled, 1);
}

}  // namespace
}  // namespace norva::testing
