/*
 * Tests how a form is shown, closed and freed, and how client events reach its handlers, by
 * comparing the script text the session writes. Each test makes a form with MakeForm and calls the
 * fixture's Show, whose returned text holds that first response. NextResponse then starts a new
 * response, so Final returns only what later steps write. MainFormTest turns on the main-form and
 * first-form settings before the form exists; this adds the viewport, the cinfo request and the
 * main-form variable to the shown script. Client events are fed in through the JS form's
 * ProcessEvent, as the browser would send them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form_fixtures.h"

namespace norva::testing {
namespace {

// Sets its flags in SetUp, before any test calls MakeForm, so that the form is built as the main
// and first form.
class MainFormTest : public FormTest {
protected:
  void SetUp() override {
    Settings.MainForm = true;
    Settings.FirstForm = true;
  }
};

// Pins the whole first response of a main form in window mode. The window's size is not the client
// size: a client area of 686 by 303 is sent as width 700 and height 340. The window is 14 wider
// and 37 taller than the client area in this output.
TEST_F(MainFormTest, ShowingTheMainFormInWindowMode) {
  MakeForm();
  Form->SetCaption("MainForm");
  Form->SetClientWidth(686);
  Form->SetClientHeight(303);
  EXPECT_EQ(Show(),
            // The window and the form panel, with the form's registration.
            " O0=new Ext.window.Window({id:\"O0_id\",retfalse:{},onEsc:Ext.emptyFn,layout:\"fit\","
            "norvaFMask:{beforeclose:true},closeToolText:\"\",closeAction:\"close\",maximizable:true,"
            "minimizable:true,resizable:true,title:\"MainForm\",width:700,height:340,x:0,y:0});O0.nm=\"O0\";"
            " O4=new Ext.form.Panel({id:\"O4_id\",border:false,uActive:false,"
            "tabItems:new Ext.util.MixedCollection(),layout:\"absolute\"});O4.nm=\"O4\";"
            "_cdo_(\"MainForm\");MainForm.ajxS=AjaxSuccess;MainForm.ajxF=AjaxFailure;O4.rootObj=true;"
            "MainForm.appRoot=\"/\";_cdo_(null,O0,\"window\",MainForm);_cdo_(null,O4,\"form\",MainForm);"
            "O0.add(O4);"
            // The window's own events.
            " O8=(function(){return Ext.xR(\"\"+_gv_(O4),O0,\"beforeclose\");});O8.nm=\"O8\";"
            "O0.on(\"beforeclose\",O8);"
            " O9=(function(P0){_saf_(P0);return Ext.xR(\"this=\"+P0.nm+\"\"+_gv_(O4),O0,\"activate\");});"
            "O9.nm=\"O9\";O0.on(\"activate\",O9);"
            " OA=(function(){return Ext.xR(\"\"+_gv_(O4),O0,\"deactivate\");});OA.nm=\"OA\";"
            "O0.on(\"deactivate\",OA);"
            "norvaVars._mFrm_=O4;O0.on(\"deactivate\",function(f){_sdf_(f)});"
            "ajaxRequest(O0,\"cinfo\",{ci:_gci_()});Ext.Msg.setAlwaysOnTop(10000000);"
            // Rendering: number format, the viewport, key handling, sizing events.
            "Ext.util.Format.decimalSeparator=\".\";Ext.util.Format.thousandSeparator=\",\";"
            "norvaVars._loginFrm=null;"
            " OB=new Ext.container.Viewport({id:\"OB_id\",layout:\"border\",scrollable:true,"
            "style:\"background:#004080;\"});OB.nm=\"OB\";_cdo_(null,OB,\"viewport\",MainForm);"
            "norvaVars._vport=OB;"
            "_cwk_();_dko_({});norvaVars.gNavigate={};norvaVars.mKeys={ha:false,a:[]};"
            " OF=(function(P0,P1,P2){return Ext.xR(\"this=\"+P0.nm+\"&w=\"+P1+\"&h=\"+P2+\"\"+_gv_(O4),O0,"
            "\"resize\");});OF.nm=\"OF\";O0.on(\"resize\",OF);"
            " O10=(function(P0,P1,P2){return Ext.xR(\"this=\"+P0.nm+\"&x=\"+P1+\"&y=\"+P2+\"\"+_gv_(O4),O0,"
            "\"move\");});O10.nm=\"O10\";O0.on(\"move\",O10);"
            " O11=(function(){return Ext.xR(\"\"+_gv_(O4),O0,\"maximize\");});O11.nm=\"O11\";"
            "O0.on(\"maximize\",O11);"
            " O12=(function(){return Ext.xR(\"\"+_gv_(O4),O0,\"minimize\");});O12.nm=\"O12\";"
            "O0.on(\"minimize\",O12);"
            " O13=(function(){return Ext.xR(\"\"+_gv_(O4),O0,\"restore\");});O13.nm=\"O13\";"
            "O0.on(\"restore\",O13);"
            " O14=(function(P0,P1,P2){return Ext.xR(\"this=\"+P0.nm+\"&w=\"+P1+\"&h=\"+P2+\"\"+_gv_(O4),OB,"
            "\"resize\");});O14.nm=\"O14\";OB.on(\"resize\",O14);"
            // Show.
            "O0.show(\"\");O0.retfalse.beforeclose=1;_axy_(O0);");
  // Showing a visible form again writes nothing.
  NextResponse();
  Form->Show();
  EXPECT_EQ(Final(), "");
}

// In page mode there is no window: the panel fills the page and is rendered into the body. Object
// names are read from the form, so the test looks for pieces rather than comparing the whole text.
TEST_F(MainFormTest, PageModeRendersThePanelIntoThePage) {
  Settings.PageMode = true;
  MakeForm();
  const std::string text = Show();
  const std::string panel = Form->JSForm()->PanelName();
  EXPECT_NE(text.find(" " + panel + "=new Ext.form.Panel({id:\"" + panel +
                      "_id\",border:false,uActive:false,tabItems:new Ext.util.MixedCollection(),width:\"100%\","
                      "height:\"100%\",layout:\"absolute\"});"),
            std::string::npos)
      << text;
  // The panel, not a window, carries the afterrender listener, and the panel is also the
  // listener's scope object.
  EXPECT_NE(text.find("(function(P0){return Ext.xR(\"this=\"+P0.nm+\"\"+_gv_(" + panel + ")," + panel +
                      ",\"afterrender\");})"),
            std::string::npos)
      << text;
  // The viewport background is none here, in place of the colour that window mode sets.
  EXPECT_NE(text.find("style:\"background:none\""), std::string::npos);
  // The response must end with the render into the body followed by _saf_ on the panel, and it
  // contains no show call at all.
  const std::string shown = "norvaVars.mKeys={ha:false,a:[]};" + panel + ".render(Ext.getBody());_saf_(" + panel + ");";
  EXPECT_EQ(text.substr(text.size() - shown.size()), shown) << text;
  EXPECT_EQ(text.find(".show("), std::string::npos);
  // Destroying it takes the panel along.
  NextResponse();
  // Destroying a page-mode form writes only the panel's destroy call.
  Form.reset();
  EXPECT_EQ(Final(), panel + ".destroy();");
}

// A form that is neither main nor first, kept on close. Its window hides instead of closing. With
// no caption, the title is a non-breaking space. It gets a hide listener, and it has none of the
// main-form parts: no _mFrm_, no viewport and no cinfo request.
TEST_F(FormTest, AnotherFormWithoutCaptionAndKeptOnClose) {
  MakeForm();
  Form->SetFreeOnClose(false);
  const std::string text = Show();
  // The window's name is read here, while the form exists, for the texts expected after Close and
  // after destruction.
  const std::string w = Form->JSForm()->Window()->PlainName();
  EXPECT_NE(text.find("closeAction:\"hide\""), std::string::npos) << text;
  EXPECT_NE(text.find(",title:\"&#160;\""), std::string::npos) << text;
  EXPECT_NE(text.find(",\"hide\");})"), std::string::npos) << text;  // the hide listener
  EXPECT_EQ(text.find("norvaVars._mFrm_"), std::string::npos);
  EXPECT_EQ(text.find("_vport"), std::string::npos);
  EXPECT_EQ(text.find("cinfo"), std::string::npos);
  // Closing keeps the form and hides its window.
  NextResponse();
  bool released = false;
  Form->Release = [&](TNorvaForm*) { released = true; };
  // With free-on-close off, Close neither calls Release nor frees the form. It hides the form and
  // writes only the hide call.
  Form->Close();
  EXPECT_FALSE(released);
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(Final(), w + ".hide();");
  // Destroying a window-mode form closes its client window for good.
  NextResponse();
  // Showing set the window's retfalse.beforeclose flag to 1. Destruction sets it back to 0 before
  // closing the client window.
  Form.reset();
  EXPECT_EQ(Final(), w + ".retfalse.beforeclose=0;" + w + ".close();");
}

// SetFreeOnClose(false) has no effect on the main form: Close still hands it to Release. The
// second Close adds no second entry, so Release sees the form exactly once.
TEST_F(MainFormTest, TheMainFormIsAlwaysFreedOnClose) {
  MakeForm();
  Form->SetFreeOnClose(false);
  Show();
  std::vector<TNorvaForm*> released;
  Form->Release = [&](TNorvaForm* f) { released.push_back(f); };
  Form->Close();
  Form->Close();  // already released: nothing more
  EXPECT_EQ(released, std::vector<TNorvaForm*>{Form.get()});
}

// Each SetModalResult call asks OnClose once. A refusal resets the result to mrNone and leaves the
// form visible. Once allowed, the result stays and the form is hidden.
TEST_F(FormTest, OnCloseCanRefuseAndModalResultCloses) {
  MakeForm();
  Show();
  NextResponse();
  bool allow = false;
  int asked = 0;
  Form->OnClose = [&](TNorvaForm*, bool& canClose) {
    ++asked;
    canClose = allow;
  };
  Form->SetModalResult(mrOk);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Form->ModalResult(), mrNone);  // refused: the result is cleared
  EXPECT_TRUE(Form->Visible());
  allow = true;
  Form->SetModalResult(mrCancel);
  EXPECT_EQ(Form->ModalResult(), mrCancel);
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(asked, 2);
}

// An exception thrown by OnBeforeShow goes to ErrorReport under the form's name and does not stop
// the show. OnShow then runs, and by that time the form is already visible.
TEST_F(FormTest, ShowHandlersAndTheirErrors) {
  MakeForm();
  std::vector<std::string> log;
  Form->ErrorReport = [&](const std::string& component, std::exception_ptr) { log.push_back("error " + component); };
  Form->OnBeforeShow = [&](TNorvaForm*) {
    log.push_back("before");
    throw std::runtime_error("x");
  };
  Form->OnShow = [&](TNorvaForm* f) { log.push_back(f->Visible() ? "show visible" : "show hidden"); };
  Show();
  EXPECT_EQ(log, (std::vector<std::string>{"before", "error MainForm", "show visible"}));
}

// A window event first runs the form's own handler (OnActivate) and then OnAjaxEvent. OnAjaxEvent
// reports the JS form as sender for both window and panel events, and Values gives an empty text
// for a missing parameter. The beforeclose event closes the form.
TEST_F(FormTest, TheFormReceivesItsOwnEventsAndOnAjaxEventSeesThem) {
  MakeForm();
  std::vector<std::string> log;
  Form->OnAjaxEvent = [&](TNorvaControl* sender, const std::string& e, const TNorvaStrings& p) {
    log.push_back((sender == Form->JSForm() ? "form " : "? ") + e + " " + p.Values("RES"));
  };
  Form->OnActivate = [&](TNorvaForm*) { log.push_back("activate"); };
  Show();
  NextResponse();
  TNorvaJSForm* js = Form->JSForm();
  js->ProcessEvent(js->Window(), "activate", TNorvaStrings());
  js->ProcessEvent(js->Panel(), "mycallback", TNorvaStrings({"RES=done"}));
  js->ProcessEvent(js->Window(), "beforeclose", TNorvaStrings());
  EXPECT_EQ(log, (std::vector<std::string>{"activate", "form activate ", "form mycallback done", "form beforeclose "}));
  EXPECT_FALSE(Form->Visible());
}

// Release frees the form in the middle of beforeclose processing. The null Form and the zero count
// show that nothing runs for it afterwards, OnAjaxEvent included.
TEST_F(FormTest, AFormReleasedByItsOwnCloseEventIsNotTouchedAfterwards) {
  MakeForm();
  int ajax = 0;
  Form->OnAjaxEvent = [&](TNorvaControl*, const std::string&, const TNorvaStrings&) { ++ajax; };
  Show();
  // The owner frees the form at once (no deferred release).
  Form->Release = [&](TNorvaForm*) { Form.reset(); };
  // The JS form is taken before the event, because Form is null once the event has run.
  TNorvaJSForm* js = Form->JSForm();
  js->ProcessEvent(js->Window(), "beforeclose", TNorvaStrings());
  EXPECT_EQ(Form, nullptr);
  EXPECT_EQ(ajax, 0);
}

// The uresize and bclose events go to SessionEvent, not to the form's ajax handler. A uresize with
// w=0 is dropped. A sized one reaches SessionEvent first and then OnScreenResize.
TEST_F(FormTest, SessionEventsGoToTheApplication) {
  MakeForm();
  std::vector<std::string> log;
  Form->SessionEvent = [&](const std::string& e, const TNorvaStrings& p) { log.push_back(e + " " + p.Values("w")); };
  Form->OnScreenResize = [&](TNorvaForm*) { log.push_back("screen"); };
  Show();
  TNorvaJSForm* js = Form->JSForm();
  js->ProcessEvent(js->Window(), "uresize", TNorvaStrings({"w=0", "h=0"}));  // no size: ignored
  js->ProcessEvent(js->Window(), "uresize", TNorvaStrings({"w=800", "h=600"}));
  js->ProcessEvent(js->Window(), "bclose", TNorvaStrings());
  EXPECT_EQ(log, (std::vector<std::string>{"uresize 800", "screen", "bclose "}));
}

// Size and position reported by the client are stored on the JS form: width 500 and left 30 here.
// AfterEvent then writes no setSize or setPosition call back to the client.
TEST_F(FormTest, ResizeAndMoveOfTheWindowAreNotSentBack) {
  MakeForm();
  Show();
  NextResponse();
  TNorvaJSForm* js = Form->JSForm();
  js->ProcessEvent(js->Window(), "resize", TNorvaStrings({"w=500", "h=400"}));
  js->ProcessEvent(js->Window(), "move", TNorvaStrings({"x=30", "y=40"}));
  EXPECT_EQ(js->Width(), 500);
  EXPECT_EQ(js->Left(), 30);
  Form->AfterEvent();
  EXPECT_EQ(Final(), "");
}

}  // namespace
}  // namespace norva::testing

namespace norva::testing {
namespace {

// An idle timeout of 31 seconds gives a runner interval of 31/2 = 15 whole seconds, that is 15000
// ms. The runner calls the timer request with the idle flag and registers itself in _timers.
TEST_F(MainFormTest, SessionIdleTimerOfTheMainForm) {
  Settings.IdleTimeoutSecs = 31;
  MakeForm();
  const std::string text = Show();
  // Half the timeout, rounded toward zero, in milliseconds.
  const size_t at = text.find("=new Ext.util.TaskRunner({interval:1000});");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string runner = text.substr(text.rfind(' ', at) + 1, at - text.rfind(' ', at) - 1);
  EXPECT_NE(
      text.find(runner +
                ".start({interval:15000,run:function(){ajaxRequest(MainForm,\"timer\",{idle:1,"
                "notSeq:1});}});" +
                runner + ".norvaStop=function(){this.stopAll()};norvaVars._timers[\"" + runner + "\"]=" + runner + ";"),
      std::string::npos)
      << text;
  // The runner is known to the session as a reference while the form lives, and destroying the
  // form removes that reference.
  EXPECT_TRUE(Session.ExistsReference(runner));
  Form.reset();
  EXPECT_FALSE(Session.ExistsReference(runner));
}

}  // namespace
}  // namespace norva::testing
