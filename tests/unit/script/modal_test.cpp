/*
 * Tests how a form's blocking calls (ShowModal, ShowMessage, MessageDlg, Prompt) wait, refuse or
 * return at once, and what script they write into the session response. FakeWaiter replaces the
 * real wait: each WaitStep runs a test-supplied Next that plays the browser, usually by posting an
 * event through Press or by setting the modal result. ModalTest renders the form, then finalises
 * and clears the response in SetUp, so each later Final() holds only what the test itself wrote.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "form_fixtures.h"
#include "server/exceptions.h"

namespace norva::testing {
namespace {

// Stands in for the session's worker thread: each wait step runs what the
// browser would send next.
class FakeWaiter : public TNorvaModalWaiter {
public:
  // Returned by Blocking(); when false the calls under test write their script and return mrNone
  // without waiting, as WithoutBlockingModeCallsReturnAtOnce shows.
  bool IsBlocking = true;
  // Returned by CanWait(); false makes every blocking call throw the "can not be called here"
  // error.
  bool OnWorker = true;
  // Counts WaitStep calls, so a test can check how many browser round trips a wait took before it
  // ended.
  int Steps = 0;
  // Must be set before any wait starts: WaitStep calls it unchecked.
  std::function<void()> Next;
  bool Blocking() override { return IsBlocking; }
  bool CanWait() override { return OnWorker; }
  void WaitStep() override {
    ++Steps;
    Next();
  }
};

// An edit that runs a handler when the browser posts its value.
class OnValueEdit : public TestEdit {
public:
  using TestEdit::TestEdit;
  std::function<void()> OnValue;

protected:
  // The base edit stores the value first, so OnValue already sees the new Text when it runs.
  void SetClientValue(int slot, const std::string& value) override {
    TestEdit::SetClientValue(slot, value);
    if (OnValue) OnValue();
  }
};

class ModalTest : public FormTest {
protected:
  std::shared_ptr<FakeWaiter> Waiter = std::make_shared<FakeWaiter>();
  // Render's script is finalised and then dropped, so the response starts empty for each test
  // body.
  void SetUp() override {
    MakeForm();
    Form->Waiter = Waiter;
    Form->Render();
    Final();
    NextResponse();
  }
  // Name of the form's window object as it appears in the generated script.
  std::string Window() { return Form->JSForm()->Window()->PlainName(); }
  // The browser answers a message box with the button.
  void Press(const std::string& event, std::vector<std::string> params) {
    TNorvaJSForm* js = Form->JSForm();
    // Dispatches the event to the window object, the way a browser request naming that window
    // would.
    js->ProcessEvent(js->Window(), event, TNorvaStrings(std::move(params)));
  }
};

TEST_F(ModalTest, BlockingShowModalWaitsForTheModalResult) {
  // While the wait is on the stack the form reports it, so that its owner
  // does not free it even after it has closed.
  std::vector<bool> waiting;
  Waiter->Next = [&] {
    // Steps is raised before Next runs, so the modal result is set on the second wait step;
    // waiting is recorded after that, so both entries must read true.
    if (Waiter->Steps == 2) Form->SetModalResult(mrOk);  // the second request closes it
    waiting.push_back(Form->Waiting());
  };
  EXPECT_FALSE(Form->Waiting());
  EXPECT_EQ(Form->ShowModal(), mrOk);
  EXPECT_EQ(Waiter->Steps, 2);
  EXPECT_EQ(waiting, (std::vector<bool>{true, true}));
  EXPECT_FALSE(Form->Waiting());
  EXPECT_FALSE(Form->Visible());
  const std::string text = Final();
  // The show, the beforeclose handling and the final hide are all written into the one response
  // while the call waits.
  EXPECT_EQ(text, Window() + ".show(\"\");" + Window() + ".retfalse.beforeclose=1;_axy_(" + Window() + ");" + Window() +
                      ".hide();");
  // A form that is already shown returns 0 at once and writes nothing.
  NextResponse();
  Form->Show();
  Final();
  NextResponse();
  // Show already made the form visible, so ShowModal returns mrNone without waiting.
  EXPECT_EQ(Form->ShowModal(), mrNone);
  EXPECT_EQ(Final(), "");
}

TEST_F(ModalTest, AnEndingSessionReleasesTheWaitingThreadAtOnce) {
  // An EAbort thrown from the wait leaves ShowModal unchanged, after exactly one step.
  Waiter->Next = [] { throw EAbort(); };
  EXPECT_THROW(Form->ShowModal(), EAbort);
  EXPECT_EQ(Waiter->Steps, 1);
  // The thread is free to wait again (no wait is left open on it).
  Form->Close();
  // Close first, then a message box answered with "ok": it has to complete, so the aborted wait
  // left no state behind.
  Waiter->Next = [&] { Press("callback", {"ButtonID=ok"}); };
  // The flags follow the order seen in the script tests below: Yes, No, OK, Cancel. Here only OK
  // is set.
  EXPECT_EQ(Form->MessageDlg("m", TMsgDlgType::mtInformation, {false, false, true, false}), mrOk);
}

TEST_F(ModalTest, BlockingCallsWhereTheThreadCannotWait) {
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"ShowModal()", [&] { Form->ShowModal(); }},
      {"ShowMessage()", [&] { Form->ShowMessage("x"); }},
      {"MessageDlg()",
       [&] {
         Form->MessageDlg("x", TMsgDlgType::mtWarning, {true, true, false, false});
       }},
      {"Prompt()",
       [&] {
         Form->Prompt("x", "", TMsgDlgType::mtCustom, {false, false, true, false});
       }},
  };
  // Close before each call, because ShowModal on a form that is already visible returns at once
  // and would not reach the refusal check.
  auto expectRefused = [&](const std::string& why) {
    for (const auto& [method, call] : calls) {
      Form->Close();
      try {
        call();
        ADD_FAILURE() << method << " waited " << why;
      } catch (const ENorvaGUIException& e) {
        EXPECT_EQ(e.what(), "Blocking method " + method + " can not be called here.") << why;
      }
    }
  };
  // Any wait step fails the test: every refusal has to happen before a wait begins.
  Waiter->Next = [] { FAIL() << "no wait expected"; };
  Waiter->OnWorker = false;
  expectRefused("off the worker thread");
  Waiter->OnWorker = true;
  {
    // While the guard is alive, blocking calls are refused; leaving the scope ends the
    // restriction.
    TNorvaBlockingGuard guard;
    expectRefused("while posted values are applied");
  }
  try {
    throw std::runtime_error("handled");
  } catch (...) {
    // Runs inside the catch block, so the call is made while an exception is being handled.
    expectRefused("inside exception handling");
  }
  // The nested refusals run from inside the outer ShowModal's wait; only then is the outer wait
  // ended with mrCancel.
  Waiter->Next = [&] {
    expectRefused("inside another wait");
    Form->SetModalResult(mrCancel);
  };
  Form->Close();
  EXPECT_EQ(Form->ShowModal(), mrCancel);
}

TEST_F(ModalTest, WithoutBlockingModeCallsReturnAtOnce) {
  Waiter->IsBlocking = false;
  Waiter->Next = [] { FAIL() << "no wait expected"; };
  EXPECT_EQ(Form->MessageDlg("Sure?", TMsgDlgType::mtConfirmation, {true, true, false, false}), mrNone);
  EXPECT_EQ(Form->ShowModal(), mrNone);
  // In non-blocking mode both calls still write their full script; only the wait is skipped.
  EXPECT_EQ(Final(),
            "var m=Ext.Msg.show({title:\"Confirm\",msg:\"Sure?\",buttons:Ext.MessageBox.YES+Ext.MessageBox.NO,"
            "icon:Ext.Msg.QUESTION});" +
                Window() + ".show(\"\");" + Window() + ".retfalse.beforeclose=1;_axy_(" + Window() + ");");
}

TEST_F(ModalTest, MessageBoxesWithCallbacks) {
  Waiter->IsBlocking = false;
  std::vector<int> results;
  auto record = [&](TNorvaForm*, int r) { results.push_back(r); };
  // Yes/No flags give YES+NO buttons. Because a callback is passed, the box posts "callback" with
  // the button id back to the window.
  Form->MessageDlg("Line 1\r\nLine 2\nLine 3", TMsgDlgType::mtConfirmation, {true, true, false, false}, record);
  const std::string w = Window();
  // Both "\r\n" and "\n" become an escaped line break tag in the message text.
  EXPECT_EQ(Final(),
            "var m=Ext.Msg.show({title:\"Confirm\",msg:\"Line 1\\x3Cbr\\x3ELine 2\\x3Cbr\\x3ELine 3\","
            "buttons:Ext.MessageBox.YES+Ext.MessageBox.NO,fn:function(bid,t){ajaxRequest(" +
                w + ",\"callback\",{ButtonID:bid})},icon:Ext.Msg.QUESTION});");
  Press("callback", {"ButtonID=no"});
  // A second answer finds no callback and records nothing.
  Press("callback", {"ButtonID=no"});  // the holder was emptied by the first answer
  EXPECT_EQ(results, std::vector<int>{mrNo});
  Form->ShowMessage("maybe", record);
  // An unknown button id is reported as mrNone.
  Press("callback", {"ButtonID=maybe"});
  EXPECT_EQ(results, (std::vector<int>{mrNo, mrNone}));
  // Localised captions that differ from the English words are sent.
  NextResponse();
  // "cancel" differs from "Cancel" only in letter case and is not sent, so the caption comparison
  // ignores case.
  Form->Captions.OK = "Gut";
  Form->Captions.Cancel = "cancel";
  // With the "@@" prefix the message is written without a title and without "var m=", and the
  // callback request carries two further arguments.
  Form->ShowMessage("@@Done", record);
  Form->MessageDlg("E", TMsgDlgType::mtError, {false, false, true, true});
  // mtCustom writes neither a title nor an icon.
  Form->MessageDlg("C", TMsgDlgType::mtCustom, {false, false, true, false});
  EXPECT_EQ(Final(),
            "Ext.Msg.show({title:\"\",msg:\"Done\",buttons:Ext.MessageBox.OK,buttonText:{ok:\"Gut\"},"
            "fn:function(bid){ajaxRequest(" +
                w +
                ",\"callback\",{ButtonID:bid},undefined,true)}});"
                "var m=Ext.Msg.show({title:\"Error\",msg:\"E\",buttons:Ext.MessageBox.OK+"
                "Ext.MessageBox.CANCEL,buttonText:{ok:\"Gut\"},icon:Ext.Msg.ERROR});"
                "var m=Ext.Msg.show({msg:\"C\",buttons:Ext.MessageBox.OK,buttonText:{ok:\"Gut\"}});");
}

TEST_F(ModalTest, PromptsAndToasts) {
  std::string got;
  // The "@*" prefix is stripped from the text and turns the input into a password field.
  Form->Prompt("@*Password?", "", TMsgDlgType::mtInformation, {false, false, true, true},
               [&](TNorvaForm*, int r, const std::string& t) { got = std::to_string(r) + ":" + t; });
  Form->ShowToast("Saved");
  const std::string w = Window();
  EXPECT_EQ(Final(),
            "var m=Ext.Msg.show({title:\"Information\",msg:\"Password?\",buttons:Ext.MessageBox.OK+"
            "Ext.MessageBox.CANCEL,fn:function(bid,t){ajaxRequest(" +
                w +
                ",\"promptcallback\",{ButtonID:bid,text:t})},prompt:true,multiline:false,value:\"\","
                "icon:Ext.Msg.INFO});m.textField.inputEl.dom.type=\"password\";"
                "Ext.toast({html:\"Saved\",closable:false,align:\"t\"});");
  Press("promptcallback", {"ButtonID=ok", "text=secret"});
  // "ok" maps to 1 (mrOk), so the callback sees "1:secret".
  EXPECT_EQ(got, "1:secret");
  // Blocking prompt: the text is kept for the caller.
  Waiter->Next = [&] { Press("promptcallback", {"ButtonID=cancel", "text=t"}); };
  // With the last argument true the prompt waits; the posted text is kept and can be read later
  // through LastPromptText.
  EXPECT_EQ(Form->Prompt("Name?", "x", TMsgDlgType::mtCustom, {false, false, true, true}, true), mrCancel);
  EXPECT_EQ(Form->LastPromptText(), "t");
}

TEST_F(ModalTest, ModalCallbackOnClose) {
  std::vector<int> results;
  // With free-on-close off, the form survives closing, so it can be shown modal a second time
  // below.
  Form->SetFreeOnClose(false);
  Form->ShowModal([&](TNorvaForm* f, int r) {
    EXPECT_EQ(f, Form.get());
    results.push_back(r);
  });
  // SetModalResult closes the form and runs the callback at once, without going through the
  // waiter.
  Form->SetModalResult(mrYes);
  EXPECT_EQ(results, std::vector<int>{mrYes});
  // A freed dialog reports its result before it goes.
  Form->SetFreeOnClose(true);
  bool released = false;
  // Checked inside Release: the second result must already have been recorded when the form is
  // handed over for freeing.
  Form->Release = [&](TNorvaForm*) {
    EXPECT_EQ(results.size(), 2u);
    released = true;
  };
  Form->ShowModal([&](TNorvaForm*, int r) { results.push_back(r); });
  // Closing from the browser, with no modal result set, reports mrNone.
  Press("beforeclose", {});
  EXPECT_TRUE(released);
  EXPECT_EQ(results, (std::vector<int>{mrYes, mrNone}));
}

TEST_F(ModalTest, ValueHandlersMayBlockOnlyInTheLessSafeMode) {
  for (bool lessSafe : {false, true}) {
    // Each pass builds a new form, because the setting is read by the new form and its edit.
    Settings.LessSafeSync = lessSafe;
    MakeForm();
    Form->Waiter = Waiter;
    auto* edit = Add<OnValueEdit>("Edit1", 10, 10);
    Form->Render();
    NextResponse();
    std::string outcome;
    edit->OnValue = [&] {
      try {
        outcome = std::to_string(Form->MessageDlg("Sure?", TMsgDlgType::mtConfirmation, {true, true, false, false}));
      } catch (const std::exception& e) {
        outcome = e.what();
      }
    };
    Waiter->Next = [&] { Press("callback", {"ButtonID=yes"}); };
    // The posted value is applied first in both modes; only whether the handler's MessageDlg may
    // wait differs. In less safe mode the "yes" answer gives 6 (mrYes).
    Form->JSForm()->ApplyPostedValues(edit->ValueObject(0)->PlainName() + "=v");
    EXPECT_EQ(edit->Text, "v");
    EXPECT_EQ(outcome, lessSafe ? "6" : "Blocking method MessageDlg() can not be called here.");
  }
}

}  // namespace
}  // namespace norva::testing
