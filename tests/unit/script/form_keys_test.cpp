// Key handling of forms: the application's document keys, navigation and
// monitored keys written by the first form, a form's own keys on its panel,
// key preview, and the key events that come back to the form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form_fixtures.h"
#include "script/form_loader.h"
#include "session/main_module.h"

namespace norva::testing {
namespace {

TNorvaMonitoredKey Key(int ks, int ke, std::string cs, std::string ce, bool h) {
  return TNorvaMonitoredKey{ks, ke, std::move(cs), std::move(ce), h};
}

// Each case pairs the key settings with the exact script. The three flags are enabled, enable-all
// and handle-all. e and ea appear only when true. ha is written only as ha:false, so a true
// handle-all flag leaves it out.
TEST(KeyScriptTest, MonitoredKeys) {
  struct Case {
    TNorvaMonitoredKeys keys;
    std::string script;
  };
  // Within a key, h is written only as h:false. Both keys in the last case have h true and carry
  // no h at all. The first case shows that default settings still write ha:false and an empty
  // a:[].
  const Case cases[] = {
      {{}, "{ha:false,a:[]}"},
      {{true, true, true, {}}, "{e:true,ea:true,a:[]}"},
      {{true, false, false, {Key(112, 123, "", "", false)}}, "{e:true,ha:false,a:[{ks:112,ke:123,h:false}]}"},
      // Zero values are left out; characters are quoted.
      {{true, false, true, {Key(0, 0, "a", "\"", true), Key(13, 0, "", "", true)}},
       "{e:true,a:[{cs:\"a\",ce:\"\\\"\"},{ks:13}]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(MonitoredKeysScript(c.keys), c.script);
}

// Nothing is written unless Enabled is set, even with SelectText and Cycle on. Once enabled, st
// and c follow those flags, and all four slots gn, gp, gs and gc are written as {k,h,s}. Unset
// slots are filled with zeros.
TEST(KeyScriptTest, NavigateKeys) {
  TNorvaNavigateKeys keys;
  keys.SelectText = keys.Cycle = true;
  EXPECT_EQ(NavigateKeysScript(keys), "{}");  // not enabled
  keys.Enabled = true;
  keys.Next = {13, false, 0};
  // The submit slot takes key 13 with h true, and kCtrlBit is written into it as s:4.
  keys.KeySubmit = {13, true, kCtrlBit};
  EXPECT_EQ(NavigateKeysScript(keys),
            "{e:true,st:true,c:true,gn:{k:13,h:false,s:0},gp:{k:0,h:false,s:0},gs:{k:13,h:true,s:4},"
            "gc:{k:0,h:false,s:0}}");
}

// The output order is fixed as BS, tab, ESC, F5, all, rClick, whatever order the sets hold.
// boDisableChromeRefresh adds nothing to this script. A fresh module for each case keeps one
// case's options from reaching the next.
TEST(KeyScriptTest, DocumentKeyOptions) {
  using K = TNorvaDocumentKeyOption;
  using B = TNorvaBrowserOption;
  struct Case {
    std::set<K> keys;
    std::set<B> browser;
    std::string script;
  };
  const Case cases[] = {
      {{}, {}, "{}"},
      {{K::dkDisableBackSpace, K::dkDisableESC}, {B::boDisableChromeRefresh}, "{BS:true,ESC:true}"},
      {{K::dkDisableAll, K::dkDisableF5, K::dkDisableTab, K::dkDisableBackSpace, K::dkDisableESC},
       {B::boDisableMouseRightClick},
       "{BS:true,tab:true,ESC:true,F5:true,all:true,rClick:true}"},
      {{}, {B::boDisableMouseRightClick}, "{rClick:true}"},
  };
  for (const Case& c : cases) {
    TNorvaGUIMainModule m;
    m.SetDocumentKeyOptions(c.keys);
    m.SetBrowserOptions(c.browser);
    EXPECT_EQ(m.DocumentKeyOptionsScript(), c.script);
  }
  // The defaults.
  EXPECT_EQ(TNorvaGUIMainModule().DocumentKeyOptionsScript(), "{BS:true,ESC:true}");
}

// HandleTabs gives t:true, and KeyHandleAll = True drops ha. The shift set [ssShift, ssCtrl] is
// written as s:5. The prior and submit slots, not stored here, come out zero-filled.
TEST(KeyScriptTest, StoredKeysOfTheMainModule) {
  TNorvaGUIMainModule m;
  m.LoadSettings(ParseStoredResource(
      "object M: TNorvaMainModule\n"
      "  NavigateKeys.Enabled = True\n  NavigateKeys.HandleTabs = True\n"
      "  NavigateKeys.Next.Key = 13\n  NavigateKeys.KeyCancel.Key = 27\n"
      "  NavigateKeys.KeyCancel.Shift = [ssShift, ssCtrl]\n  NavigateKeys.KeyCancel.HandleBrowser = True\n"
      "  MonitoredKeys.Enabled = True\n  MonitoredKeys.KeyHandleAll = True\n"
      "  MonitoredKeys.Keys = <\n    item\n      KeyStart = 112\n      KeyEnd = 123\n    end\n"
      "    item\n      CharStart = 'a'\n      CharEnd = 'z'\n      HandleBrowser = True\n    end>\n"
      "end\n"));
  EXPECT_EQ(NavigateKeysScript(m.NavigateKeys()),
            "{e:true,t:true,gn:{k:13,h:false,s:0},gp:{k:0,h:false,s:0},gs:{k:0,h:false,s:0},gc:{k:27,h:true,s:5}}");
  EXPECT_EQ(MonitoredKeysScript(m.MonitoredKeys()), "{e:true,a:[{ks:112,ke:123,h:false},{cs:\"a\",ce:\"z\"}]}");
  // An item property the key item does not know, here Code, makes the load throw
  // EStoredResourceError.
  EXPECT_THROW(m.LoadSettings(ParseStoredResource(
                   "object M: TNorvaMainModule\n  MonitoredKeys.Keys = <\n item\n Code = 1\n end>\nend\n")),
               EStoredResourceError);
}

class MainFormKeysTest : public FormTest {
protected:
  // Loads the given properties into a fresh TBroken form with no handlers. It returns the
  // exception text, or "loaded" when nothing throws.
  static std::string LoadError(const std::string& properties) {
    TNorvaForm form("TBroken", TNorvaFormSettings{});
    try {
      LoadStoredForm(form, ParseStoredResource("object F: TBroken\n" + properties + "end\n"), TNorvaHandlerTable{});
    } catch (const std::exception& e) {
      return e.what();
    }
    return "loaded";
  }
  // Every test of this fixture runs as the main and first form of the session. The application's
  // document, navigation and monitored keys are already set. DocumentKeyOptions is given as
  // finished script text.
  void SetUp() override {
    Settings.MainForm = true;
    Settings.FirstForm = true;
    Settings.DocumentKeyOptions = "{BS:true,ESC:true}";
    Settings.NavigateKeys.Enabled = true;
    Settings.NavigateKeys.Next.Key = 13;
    Settings.MonitoredKeys.Enabled = true;
    Settings.MonitoredKeys.Keys = {Key(112, 123, "", "", false)};
  }
};

TEST_F(MainFormKeysTest, TheFirstFormWritesTheApplicationsKeys) {
  MakeForm();
  const std::string text = Show();
  // The application's keys come as one run in a fixed order: _cwk_(), the document key options,
  // then norvaVars.gNavigate and norvaVars.mKeys. Each is built from the settings in SetUp.
  EXPECT_NE(text.find("_cwk_();_dko_({BS:true,ESC:true});"
                      "norvaVars.gNavigate={e:true,gn:{k:13,h:false,s:0},gp:{k:0,h:false,s:0},"
                      "gs:{k:0,h:false,s:0},gc:{k:0,h:false,s:0}};"
                      "norvaVars.mKeys={e:true,ha:false,a:[{ks:112,ke:123,h:false}]};"),
            std::string::npos)
      << text;
  // No form keys of its own: nothing on the panel.
  const std::string panel = Form->JSForm()->PanelName();
  EXPECT_EQ(text.find(panel + ".mKeys="), std::string::npos) << text;
  EXPECT_EQ(text.find(panel + ".gNavigate="), std::string::npos) << text;
  EXPECT_EQ(text.find("keyprv"), std::string::npos) << text;
}

TEST_F(MainFormKeysTest, AFormsOwnKeysAndKeyPreviewGoOnItsPanel) {
  // Loaded from the stored form, as the designer writes them.
  MakeForm();
  LoadStoredForm(*Form,
                 ParseStoredResource("object MainForm: TMainForm\n  KeyPreview = True\n"
                                     "  MonitoredKeys.Enabled = True\n  MonitoredKeys.KeyEnableAll = True\n"
                                     "  MonitoredKeys.Keys = <>\nend\n"),
                 TNorvaHandlerTable{});
  // A handler that does nothing; with it assigned, the script is expected to carry the panel's
  // keydown call checked below.
  Form->OnKeyDown = [](TNorvaForm*, int&, int) {};
  const std::string text = Show();
  const std::string panel = Form->JSForm()->PanelName();
  // The application's monitored keys give way to the form's own.
  EXPECT_NE(text.find("_cwk_();_dko_({BS:true,ESC:true});norvaVars.gNavigate={e:true,"), std::string::npos) << text;
  // Once the form has monitored keys of its own, norvaVars.mKeys is not written at all, while the
  // navigation keys stay global.
  EXPECT_EQ(text.find("norvaVars.mKeys="), std::string::npos) << text;
  // KeyEnableAll gives ea:true, the unset KeyHandleAll gives ha:false, and the empty item list <>
  // gives a:[].
  EXPECT_NE(text.find(panel + ".mKeys={e:true,ea:true,ha:false,a:[]};"), std::string::npos) << text;
  EXPECT_EQ(text.find(panel + ".gNavigate="), std::string::npos) << text;
  EXPECT_NE(text.find(panel + ".keyprv=true;"), std::string::npos) << text;
  // Previewed key downs come back from the panel with the key and shift state.
  EXPECT_NE(text.find("Ext.xR(\"this=\"+P0.nm+\"&key=\"+_gkc_(P0, P1)+\"&ss=\"+_pss_(P0, P1)+\"\"+_gv_(" + panel +
                      ")," + panel + ",\"keydown\")"),
            std::string::npos)
      << text;
}

// Each browser event first calls its own handler and then OnAjaxEvent with the event name, so the
// log alternates between the two.
TEST_F(FormTest, KeyEventsReachTheFormsHandlers) {
  MakeForm();
  std::vector<std::string> log;
  Form->OnKeyDown = [&](TNorvaForm* f, int& key, int shift) {
    log.push_back((f == Form.get() ? "down " : "? ") + std::to_string(key) + "/" + std::to_string(shift));
  };
  Form->OnKeyUp = [&](TNorvaForm*, int& key, int) { log.push_back("up " + std::to_string(key)); };
  Form->OnKeyPress = [&](TNorvaForm*, char& key) { log.push_back(std::string("press ") + key); };
  Form->OnSubmit = [&](TNorvaForm*) { log.push_back("submit"); };
  Form->OnCancel = [&](TNorvaForm*) { log.push_back("cancel"); };
  Form->OnAjaxEvent = [&](TNorvaControl*, const std::string& e, const TNorvaStrings&) { log.push_back("ajax " + e); };
  Show();
  TNorvaJSForm* js = Form->JSForm();
  js->ProcessEvent(js->Panel(), "keydown", TNorvaStrings({"key=115", "ss=13"}));  // shift state masked to 7
  js->ProcessEvent(js->Panel(), "keyup", TNorvaStrings({"key=115"}));
  js->ProcessEvent(js->Panel(), "keypress", TNorvaStrings({"char=x"}));
  js->ProcessEvent(js->Panel(), "submit", TNorvaStrings());
  js->ProcessEvent(js->Panel(), "cancel", TNorvaStrings());
  // The shift state 13 reaches OnKeyDown as 5: 13 is binary 1101 and the mask 7 keeps 101. The key
  // press handler gets x as a char.
  EXPECT_EQ(log, (std::vector<std::string>{"down 115/5", "ajax keydown", "up 115", "ajax keyup", "press x",
                                           "ajax keypress", "submit", "ajax submit", "cancel", "ajax cancel"}));
}

// Stored window properties of a form and the main module's page background.
TEST_F(MainFormKeysTest, StoredWindowPropertiesAndTheBackground) {
  // BackgroundFit adds background-size: cover after the image url in the page style.
  Settings.BackgroundUrl = "/files/bg.png";
  Settings.BackgroundFit = true;
  MakeForm();
  LoadStoredForm(*Form,
                 ParseStoredResource("object MainForm: TMainForm\n  BorderIcons = [biSystemMenu]\n"
                                     "  FormStyle = fsStayOnTop\n  WindowState = wsMaximized\nend\n"),
                 TNorvaHandlerTable{});
  const std::string text = Show();
  const std::string window = Form->JSForm()->Window()->PlainName();
  EXPECT_NE(text.find("alwaysOnTop:true"), std::string::npos) << text;
  // A BorderIcons set holding only biSystemMenu turns off both the maximize and minimize buttons.
  EXPECT_NE(text.find("maximizable:false,minimizable:false"), std::string::npos) << text;
  // wsMaximized must come last: the whole script ends with the window's maximize() call.
  EXPECT_EQ(text.substr(text.size() - (window + ".maximize();").size()), window + ".maximize();") << text;
  EXPECT_NE(text.find("style:\"background:#004080;background-image: url(/files/bg.png);background-size: cover\""),
            std::string::npos)
      << text;
  // An unknown enumeration value fails the load, with an error naming the form and the property.
  EXPECT_EQ(LoadError("  WindowState = wsHuge\n"), "Error reading F.WindowState: Invalid property value wsHuge");
}

}  // namespace
}  // namespace norva::testing
