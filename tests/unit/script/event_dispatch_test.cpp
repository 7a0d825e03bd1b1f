/*
 * Tests how events and posted values reach controls. TNorvaStrings holds name=value parameters and
 * hands out typed readers through GetParam, and ParseClientEventLine splits a client event line
 * into key, event name and function text. DispatchTest renders a form with a button and an edit,
 * then calls ProcessEvent with parameters whose _fp_ entry carries the posted field values. The
 * cases check handler order, the keep-alive event, disabled and read-only controls, value-id
 * prefixes, double decoding, blocking, key events, and the _rsov_ acknowledgement of each applied
 * value. A final FormTest case checks how client event lines become registrations in the rendered
 * script.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form_fixtures.h"
#include "server/exceptions.h"

namespace norva::testing {
namespace {

TEST(NorvaParam, TypedReadersOfOneParameter) {
  // Values in the chr(3)-delimited form carry a marker between the two chr(3) and a payload after
  // them; plain values are read as they stand.
  TNorvaStrings params({"i=12.9", "bad=abc", "neg=-3.7", "n=42", "f=2.5",
                        "b=\x03"
                        "b\x03TRUE",
                        "t=\x03s\x03text",
                        "d=\x03"
                        "d\x03"
                        "20240229133005",
                        "dx=\x03"
                        "d\x03"
                        "20240229xxxxxx",
                        "dl=\x03"
                        "d\x03"
                        "202402291330",
                        "short=\x03"
                        "b\x03"});
  struct Row {
    const char* name;
    int asInteger;
    std::string asString;
    bool asBoolean;
  };
  // Columns: AsInteger with default 5, AsString, AsBoolean. Decimals are cut toward zero (12.9
  // gives 12, -3.7 gives -3), unreadable text gives the default, and a marked value without a
  // payload stays raw.
  const Row rows[] = {{"i", 12, "12.9", false},
                      {"bad", 5, "abc", false},
                      {"neg", -3, "-3.7", false},
                      {"n", 42, "42", false},
                      {"b", 5, "True", true},
                      {"t", 5, "text", false},
                      {"missing", 5, "", false},
                      {"short", 5,
                       "\x03"
                       "b\x03",
                       false}};
  for (const Row& r : rows) {
    TNorvaParam& p = params.GetParam(r.name);
    EXPECT_EQ(p.AsInteger(5), r.asInteger) << r.name;
    EXPECT_EQ(p.AsString(), r.asString) << r.name;
    EXPECT_EQ(p.AsBoolean(), r.asBoolean) << r.name;
  }
  // The marker b selects the Boolean kind; AsRawValue keeps the marked text unchanged.
  EXPECT_EQ(params.GetParam("b").VariantKind(), TNorvaParam::TKind::Boolean);
  EXPECT_EQ(params.GetParam("b").AsRawValue(),
            "\x03"
            "b\x03TRUE");
  EXPECT_DOUBLE_EQ(params.GetParam("f").AsDouble(0), 2.5);
  // AsDouble also falls back to its argument for text it cannot read.
  EXPECT_DOUBLE_EQ(params.GetParam("bad").AsDouble(7), 7);
  EXPECT_EQ(params.GetParam("neg").AsInt64(0), -3);
  // 2024-02-29 is day 45351; 13:30:05 is 48605 seconds into it.
  EXPECT_DOUBLE_EQ(params.GetParam("d").AsDateTime(), 45351 + 48605 / 86400.0);
  EXPECT_DOUBLE_EQ(params.GetParam("dx").AsDateTime(), 45351);  // the date part alone
  EXPECT_DOUBLE_EQ(params.GetParam("dl").AsDateTime(), 0);      // not 14 digits
  // One parameter object, refilled by every call.
  TNorvaParam& first = params.GetParam("n");
  params.GetParam("t");
  // A reference kept across a later GetParam therefore reads the later parameter.
  EXPECT_EQ(first.AsString(), "text");
}

TEST(ClientEventLines, NamesKeysAndFunctionsAreNormalised) {
  struct Row {
    const char* line;
    const char* key;
    const char* event;
    const char* function;
  };
  // The text before '=' gives an optional key before a dot (otherwise "@") and an event name with
  // any leading On removed, lowercased and quoted. The function loses its own name and trailing
  // whitespace, each line break character becomes a space, and // comments become block comments,
  // except inside a string.
  const Row rows[] = {
      {"window.OnShow=function f(){}", "window", "\"show\"", "function(){}"},
      {"OnClick=function(s){a(s);}", "@", "\"click\"", "function(s){a(s);}"},
      {"store.LOAD=function(){x()}", "store", "\"load\"", "function(){x()}"},
      {"onAfterRender=function(){ // done\r\n go('http://a//b'); //x\n}", "@", "\"afterrender\"",
       "function(){ /* done*/   go('http://a//b'); /*x*/ }"},
      {"change=function(){ location='http://x'; }\t", "@", "\"change\"", "function(){ location='http://x'; }"},
  };
  for (const Row& r : rows) {
    TNorvaClientEventLine parsed;
    ASSERT_TRUE(ParseClientEventLine(r.line, parsed)) << r.line;
    EXPECT_EQ(parsed.Key, r.key) << r.line;
    EXPECT_EQ(parsed.Event, r.event) << r.line;
    EXPECT_EQ(parsed.Function, r.function) << r.line;
  }
  TNorvaClientEventLine parsed;
  // A line of whitespace only is not parsed.
  EXPECT_FALSE(ParseClientEventLine("  \t ", parsed));
}

class DispatchTest : public FormTest {
protected:
  TestButton* Button = nullptr;
  TestEdit* Edit = nullptr;
  std::vector<std::string> Log;

  void SetUp() override {
    MakeForm();
    Button = Add<TestButton>("Button1", 0, 0);
    // Logs the edit's Text as it is when the click runs, which shows whether posted values were
    // applied before the handler.
    Button->SetOnClick([this](TNorvaControl*) { Log.push_back("click " + Edit->Text); });
    Button->OnAjaxEvent = [this](TNorvaControl*, const std::string& e, const TNorvaStrings& p) {
      Log.push_back("ajax " + e + " " + p.Values("x"));
    };
    Edit = Add<TestEdit>("Edit1", 0, 0);
    // Rendered and flushed, so every test starts in a fresh response with the controls already on
    // the client.
    Form->Render();
    Final();
    NextResponse();
  }
  int Send(TNorvaControl* c, const std::string& event, std::vector<std::string> params) {
    // Addresses the event to the control's main client object; the tests expect 0 for a handled
    // click and 1 for the keep-alive event.
    return c->ProcessEvent(c->MainObject(), event, TNorvaStrings(std::move(params)));
  }
  std::string Field() { return Edit->MainName(); }
};

TEST_F(DispatchTest, ListenerThenOnAjaxEventWithPostedValuesFirst) {
  // _fp_ carries the posted field values URL-encoded, as name%3Dvalue.
  EXPECT_EQ(Send(Button, "click", {"x=1", "_fp_=" + Field() + "%3Dtyped"}), 0);
  // The posted value reaches the edit before the listener runs, and OnAjaxEvent comes after the
  // listener.
  EXPECT_EQ(Log, (std::vector<std::string>{"click typed", "ajax click 1"}));
  EXPECT_FALSE(CurrentEventRecord().Valid);
  // Each applied value is acknowledged with _rsov_ and its value id, 0 when there is no id prefix.
  EXPECT_EQ(Final(), "_rsov_(" + Field() + ",0);");
  // Any event name reaches OnAjaxEvent, after the control's own handling.
  Log.clear();
  Send(Button, "mycallback", {"x=2"});
  EXPECT_EQ(Log, std::vector<std::string>{"ajax mycallback 2"});
}

TEST_F(DispatchTest, KeepAliveEventDoesNothing) {
  // The _DUMMY_ event runs no handler and applies no posted value.
  EXPECT_EQ(Send(Button, "_DUMMY_", {"_fp_=" + Field() + "%3Dz"}), 1);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Edit->Text, "");
  EXPECT_EQ(Final(), "");
}

TEST_F(DispatchTest, ADisabledControlRunsNoHandlerButItsFormTakesThePostedValues) {
  Button->SetEnabled(false);
  NextResponse();
  Send(Button, "click", {"_fp_=" + Field() + "%3Dstill"});
  EXPECT_TRUE(Log.empty());
  // The form still takes the posted value although the click handler was skipped.
  EXPECT_EQ(Edit->Text, "still");
  // "data" and "load" pass the enabled test.
  Send(Button, "load", {"x=3"});
  EXPECT_EQ(Log, std::vector<std::string>{"ajax load 3"});
}

TEST_F(DispatchTest, AHandlerCanStopTheEvent) {
  Button->SetOnClick([this](TNorvaControl*) {
    Log.push_back("click");
    // Setting Handled on the current record stops dispatch, so OnAjaxEvent is not reached.
    CurrentEventRecord().Handled = true;
  });
  Send(Button, "click", {});
  EXPECT_EQ(Log, std::vector<std::string>{"click"});
}

TEST_F(DispatchTest, HandlerExceptionsPropagateAfterTheRecordIsCleared) {
  Button->SetOnClick([](TNorvaControl*) { throw std::runtime_error("boom"); });
  // The exception reaches the caller, and the record is invalid all the same.
  EXPECT_THROW(Send(Button, "click", {}), std::runtime_error);
  EXPECT_FALSE(CurrentEventRecord().Valid);
}

TEST_F(DispatchTest, IdPrefixSetsValueIdAndPostedText) {
  // U+0002 A U+0002 x U+0002 hello
  Send(Button, "click", {"_fp_=" + Field() + "%3D%02A%02x%02hello"});
  // The first part sets ValueId, which also goes into _rsov_; the second part sets PostedText and
  // the third Text.
  EXPECT_EQ(Edit->ValueId(), 10);
  EXPECT_EQ(Edit->PostedText(), "x");
  EXPECT_EQ(Edit->Text, "hello");
  EXPECT_EQ(Final(), "_rsov_(" + Field() + ",10);");
}

TEST_F(DispatchTest, MalformedIdPrefixesAreRefusedAfterTheAcknowledgement) {
  // Each malformed prefix throws with the message shown, but only after its value was acknowledged
  // with id 0; no handler runs.
  const std::pair<std::string, std::string> rows[] = {{"%02A", "Invalid Response Format: 2"},
                                                      {"%02zz%02t%02v", "Invalid Response Format: 0"},
                                                      {"%02B%02text", "Invalid Response Format: 1"}};
  for (const auto& [value, message] : rows) {
    NextResponse();
    try {
      Send(Button, "click", {"_fp_=" + Field() + "%3D" + value});
      ADD_FAILURE() << value;
    } catch (const ENorvaGUIException& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(Final(), "_rsov_(" + Field() + ",0);") << value;
    EXPECT_TRUE(Log.empty());
  }
  // A value the class refuses is acknowledged as well.
  NextResponse();
  Edit->FailNext = true;
  // With FailNext set the value raises runtime_error, and the acknowledgement is still written.
  EXPECT_THROW(Send(Button, "click", {"_fp_=" + Field() + "%3Dv"}), std::runtime_error);
  EXPECT_EQ(Final(), "_rsov_(" + Field() + ",0);");
}

TEST_F(DispatchTest, PostedValuesAreDecodedTwiceAndCleaned) {
  // As stored: the whole text once, each value once more; U+200B removed.
  Send(Button, "click", {"_fp_=_S_ID%3Dabc%26" + Field() + "%3Da%2526b%E2%80%8B%zz"});
  EXPECT_EQ(Edit->Text, "a&b%zz");
}

TEST_F(DispatchTest, ReadOnlyFieldsKeepTheirValue) {
  Edit->SetReadOnly(true);
  NextResponse();
  Send(Button, "click", {"_fp_=" + Field() + "%3Dnew"});
  // A read-only field keeps its value and sends no acknowledgement.
  EXPECT_EQ(Edit->Text, "");
  EXPECT_EQ(Final(), "");
}

TEST_F(DispatchTest, WrappedValuesGoLastAndNoValueMayBlock) {
  auto* second = Add<TestEdit>("Edit2", 0, 0);
  // AfterEvent renders the late Edit2 before the event is sent.
  Form->AfterEvent();
  NextResponse();
  // Edit1 (first in child order) gets a value wrapped in chr(3): it is
  // applied after Edit2's plain one.
  Edit->Text.clear();
  Send(Button, "click", {"_fp_=" + Field() + "%3D%03w%03%26" + second->MainName() + "%3Dplain"});
  // The wrapped value is stored with its chr(3) marks.
  EXPECT_EQ(Edit->Text, "\x03w\x03");
  EXPECT_EQ(second->Text, "plain");
  const std::string text = Final();
  // Edit2's acknowledgement is written first, so the wrapped value was applied last.
  EXPECT_LT(text.find("_rsov_(" + second->MainName()), text.find("_rsov_(" + Field())) << text;
  EXPECT_FALSE(TNorvaBlockingGuard::Active());
}

TEST_F(DispatchTest, BlockingIsRefusedWhileValuesAreApplied) {
  class Watching : public TestEdit {
  public:
    using TestEdit::TestEdit;
    bool SawGuard = false;

  protected:
    void SetClientValue(int slot, const std::string& v) override {
      // Records whether the blocking guard is active while a posted value is applied.
      SawGuard = TNorvaBlockingGuard::Active();
      TestEdit::SetClientValue(slot, v);
    }
  };
  auto* watching = new Watching(Form.get());
  watching->SetParent(Form->JSForm());
  Form->AfterEvent();
  Send(Button, "click", {"_fp_=" + watching->MainName() + "%3Dv"});
  // The guard was active during SetClientValue and is released once ProcessEvent returns.
  EXPECT_TRUE(watching->SawGuard);
  EXPECT_FALSE(TNorvaBlockingGuard::Active());
}

TEST_F(DispatchTest, KeyEventsOfFormControlsReadTheirParameters) {
  int key = 0, shift = 0;
  char ch = 0;
  Edit->SetOnKeyDown([&](TNorvaControl*, int& k, int s) {
    key = k;
    shift = s;
  });
  Edit->SetOnKeyPress([&](TNorvaControl*, char& c) { ch = c; });
  // keydown reads key and ss; the shift value 13 reaches the handler as 5, its low three bits.
  Send(Edit, "keydown", {"key=13", "ss=13"});
  EXPECT_EQ(key, 13);
  EXPECT_EQ(shift, 5);  // masked with 7
  // keypress passes only the first character of char.
  Send(Edit, "keypress", {"char=qx"});
  EXPECT_EQ(ch, 'q');
  const std::string text = Final();
  // The key handler was assigned after rendering, so this response holds its listener, which posts
  // key and ss through client helpers.
  EXPECT_NE(text.find("Ext.xR(\"this=\"+P0.nm+\"&key=\"+_gkc_(P0, P1)+\"&ss=\"+_pss_(P0, P1)+\"\"+_gv_("),
            std::string::npos)
      << text;
}

TEST_F(FormTest, ClientEventsOfAControl) {
  MakeForm();
  auto* button = Add<TestButton>("Button1", 0, 0);
  // ExtEvents lines become _coe_ calls and the empty line is skipped; a key such as "el" is passed
  // as the object argument.
  button->ClientEvents().ExtEvents = {"OnClick=function c(s){go(s)}", "", "el.mouseover=function(){}"};
  // Among NorvaEvents, afterCreate becomes the last argument of _cdo_, an On-prefixed event
  // becomes a _coxe_ call, and beforeinit goes into the configuration after the id.
  button->ClientEvents().NorvaEvents = {"afterCreate=function(){ready()}", "beforeinit=function(c){}",
                                        "OnShow=function(){}"};
  Form->Render();
  const std::string text = Final();
  const std::string b = button->MainName();
  EXPECT_NE(text.find(b + ".nm=\"" + b + "\";_cdo_(\"Button1\"," + b + ",null,MainForm,function(){ready()});" +
                      "_coe_(MainForm,\"Button1\",null,\"click\",function(s){go(s)});"
                      "_coxe_(MainForm,\"Button1\",null,\"show\",function(){});"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(b + "_id\",beforeinit:function(c){}"), std::string::npos) << text;
  // The key "el" names an object of the control: declared and registered too.
  EXPECT_NE(text.find("\"el\",\"mouseover\",function(){})"), std::string::npos) << text;
  // Without a Name nothing is emitted, and neither when disabled.
  NextResponse();
  auto* unnamed = Add<TestButton>("", 0, 0);
  unnamed->ClientEvents().ExtEvents = {"click=function(){}"};
  auto* off = Add<TestButton>("Off", 0, 0);
  off->ClientEvents().Enabled = false;
  off->ClientEvents().ExtEvents = {"click=function(){}"};
  off->ClientEvents().NorvaEvents = {"afterCreate=function(){}"};
  Form->AfterEvent();
  const std::string later = Final();
  EXPECT_EQ(later.find("_coe_"), std::string::npos) << later;
  // With ClientEvents disabled, _cdo_ has no afterCreate argument.
  EXPECT_NE(later.find("_cdo_(\"Off\"," + off->MainName() + ",null,MainForm);"), std::string::npos) << later;
}

}  // namespace
}  // namespace norva::testing
