/*
 * Tests the check box, edit and memo controls: what their first render puts in the configuration,
 * how later changes go out once at the end of a request, and how posted browser values are read
 * back. Each test uses the fixture's bound session. It renders, clears Session.Response to start
 * the next request, changes state, and renders again so the script holds only the update.
 * Change-value handlers write to Log or to counters, so tests also check how often handlers fire,
 * in what order, and what state they see. An input mask table test and a test of the shared field
 * configuration order are also included.
 */
#include "controls/check_box.h"
#include "controls/edit.h"
#include "controls/memo.h"
#include "controls_fixture.h"

namespace norva::testing {
namespace {

// Counts overlapping hits, since each search resumes one character after the last hit; for
// example, "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// --- check box -------------------------------------------------------------------------------

class CheckBoxTest : public ControlsTest {
protected:
  TNorvaCheckBox* Box = nullptr;
  std::vector<std::string> Log;
  void SetUp() override {
    ControlsTest::SetUp();
    Box = Add<TNorvaCheckBox>("C");
    // The handler logs Checked at the moment it runs, so Log records both how many value changes
    // fired and the value each one saw.
    Box->SetOnChangeValue(
        [this](TNorvaControl*) { Log.push_back(std::string("value ") + (Box->Checked() ? "1" : "0")); });
  }
};

TEST_F(CheckBoxTest, ConfigurationAndPosition) {
  // Bounds are left, top, width and height; width, height and x appear unchanged in the expected
  // configuration.
  Box->SetBounds(224, 240, 97, 17);
  const std::string script = Render();
  EXPECT_NE(script.find("new Ext.form.field.Checkbox({id:\"" + Box->MainName() +
                        "_id\",boxLabel:\" \",checked:false,name:\"" + Box->MainName() +
                        "\",enableKeyEvents:true,width:97,height:17,x:224,y:236})"),
            std::string::npos)
      << script;
  // Starts the next request, so later holds only the updates caused by the caption and the checked
  // state.
  Session.Response.clear();
  // The ampersand does not reach the label sent to the browser, as the expected setBoxLabel text
  // shows.
  Box->SetCaption("&Print preview");
  Box->SetChecked(true);
  const std::string later = Render();
  EXPECT_NE(later.find(Box->MainName() + ".setBoxLabel(\"Print preview\");"), std::string::npos) << later;
  EXPECT_NE(later.find("_sfv_(" + Box->MainName() + ",0,true);"), std::string::npos) << later;
  // SetChecked fires OnChangeValue once, and the box already reads as checked when it does.
  EXPECT_EQ(Log, std::vector<std::string>{"value 1"});
}

TEST_F(CheckBoxTest, PostedValueMustBeExactlyTrue) {
  RenderAndNext();
  // Only the exact lower-case "true" checks the box; the repeated "true" after "True" shows that
  // the box turns back on.
  const std::pair<const char*, bool> rows[] = {
      {"true", true}, {"True", false}, {"true", true}, {"1", false}, {"", false}};
  for (const auto& [posted, checked] : rows) {
    Send(Box, "dummyevent", {Posted(Box, posted)});
    EXPECT_EQ(Box->Checked(), checked) << posted;
  }
  // Five rows give four entries, because the empty value arrives while the box is already
  // unchecked and so changes nothing.
  EXPECT_EQ(Log, (std::vector<std::string>{"value 1", "value 0", "value 1", "value 0"}));
  // Nothing goes back but the acknowledgements.
  EXPECT_EQ(Render().find("_sfv_"), std::string::npos);
}

TEST_F(CheckBoxTest, ChangeEventAppliesNewValueOnceThenClickThenChange) {
  // Assigned through the base, as the stored-form loader does.
  static_cast<TNorvaControl*>(Box)->SetOnClick(
      [this](TNorvaControl*) { Log.push_back(std::string("click ") + (Box->Checked() ? "1" : "0")); });
  Box->SetOnChange([this](TNorvaControl*) { Log.push_back(std::string("change ") + (Box->Checked() ? "1" : "0")); });
  const std::string script = Render();
  // One change listener for both handlers, no click listener.
  EXPECT_EQ(Count(script, Box->MainName() + ".on(\"change\","), 1u) << script;
  EXPECT_EQ(script.find(Box->MainName() + ".on(\"click\","), std::string::npos);
  Session.Response.clear();
  // Without "_fp_" the event's own newValue is applied.
  Send(Box, "change", {"This=" + Box->MainName(), "newValue=true", "oldValue=false"});
  // The value change runs first, then OnClick, then OnChange, and all three see the new checked
  // state.
  EXPECT_EQ(Log, (std::vector<std::string>{"value 1", "click 1", "change 1"}));
  RenderAndNext();
  // With the value in "_fp_", newValue (here stale) is not applied again.
  Log.clear();
  Send(Box, "change", {Posted(Box, "false"), "newValue=true", "oldValue=true"});
  // Same order as before, now with the posted false; a single value entry shows that newValue=true
  // did not flip the box back.
  EXPECT_EQ(Log, (std::vector<std::string>{"value 0", "click 0", "change 0"}));
  // The posted value gets exactly one acknowledgement.
  EXPECT_EQ(Count(Render(), "_rsov_("), 1u);
}

// --- edit ------------------------------------------------------------------------------------

class EditTest : public ControlsTest {
protected:
  TNorvaEdit* Edit = nullptr;
  int ValueChanges = 0;
  void SetUp() override {
    ControlsTest::SetUp();
    Edit = Add<TNorvaEdit>("E");
    // Counts every value change, both those set by the server and those posted.
    Edit->SetOnChangeValue([this](TNorvaControl*) { ++ValueChanges; });
  }
};

TEST_F(EditTest, ServerTextIsSentOncePerRequest) {
  Edit->SetText("127.0.0.1");
  // The first render carries the text in the configuration, so no _sfv_ call is expected.
  const std::string first = Render();
  EXPECT_NE(
      first.find("value:\"127.0.0.1\",name:\"" + Edit->MainName() + "\",enableKeyEvents:true,width:121,height:22"),
      std::string::npos)
      << first;
  EXPECT_EQ(first.find("_sfv_"), std::string::npos);
  Session.Response.clear();
  Edit->SetText("a");
  Edit->SetText("b");
  std::string script = Render();
  // Two SetText calls in one request give a single _sfv_ call, carrying the last text, "b".
  EXPECT_EQ(Count(script, "_sfv_("), 1u) << script;
  EXPECT_NE(script.find("_sfv_(" + Edit->MainName() + ",0,\"b\");"), std::string::npos) << script;
  Session.Response.clear();
  // Setting the text that was last sent gives no update.
  Edit->SetText("b");
  EXPECT_EQ(Render().find("_sfv_"), std::string::npos);
  EXPECT_EQ(ValueChanges, 3);
}

TEST_F(EditTest, UpperCaseIsStoredAndNotEchoed) {
  Edit->SetCharCase(TNorvaEditCharCase::ecUpperCase);
  const std::string first = Render();
  EXPECT_NE(first.find("fieldStyle:{\"text-transform\":\"uppercase\"}"), std::string::npos) << first;
  EXPECT_NE(first.find("norvaCase:\"up\""), std::string::npos) << first;
  Session.Response.clear();
  // Posted lower-case input is stored upper-cased.
  Send(Edit, "dummyevent", {Posted(Edit, "abc")});
  EXPECT_EQ(Edit->Text(), "ABC");
  EXPECT_EQ(ValueChanges, 1);
  // Only the acknowledgement goes back; the upper-cased text is not echoed to the browser.
  EXPECT_EQ(Render(), "_rsov_(" + Edit->MainName() + ",0);");
  Session.Response.clear();
  Edit->SetText("mixed Case");
  // Text set by the server is also upper-cased before it is sent.
  EXPECT_NE(Render().find(",\"MIXED CASE\");"), std::string::npos);
}

TEST_F(EditTest, InputOptions) {
  Edit->SetMaxLength(5);
  Edit->SetPasswordChar('*');
  Edit->SetCharEOL('\r');
  // With a key press handler and CharEOL set to carriage return, the client listener returns early
  // for any char code except 0x0D.
  Edit->SetOnKeyPress([](TNorvaControl*, char&) {});
  const std::string script = Render();
  EXPECT_NE(script.find("maxLength:5,enforceMaxLength:true,inputType:\"password\""), std::string::npos) << script;
  EXPECT_NE(script.find("{if(P1.getCharCode()!=0x000D)return;"), std::string::npos) << script;
  Session.Response.clear();
  // Changes made after the first render go out as DOM property updates on inputEl, not as
  // configuration.
  Edit->SetPasswordChar(0);
  Edit->SetMaxLength(8);
  const std::string later = Render();
  EXPECT_NE(later.find(Edit->MainName() + ".inputEl.dom.type=\"text\";"), std::string::npos) << later;
  EXPECT_NE(later.find(Edit->MainName() + ".setElProp(\"maxLength\",\"8\",2,null,false,\"inputEl\");"),
            std::string::npos)
      << later;
}

TEST(InputMaskTest, ReadRules) {
  struct Row {
    const char* text;
    bool unmask, removeMaskChar, removeWhite;
    const char* read;
  };
  // Traced with the mask "(999) 999-9999": unmasking keeps the characters at digit positions,
  // giving "12_45_6789". RemoveMaskChar turns each '_' into a blank, giving "12 45 6789".
  // RemoveWhiteSpace then drops the blanks, giving "12456789".
  const Row rows[] = {
      {"(12_) 45_-6789", false, false, false, "(12_) 45_-6789"},
      {"(12_) 45_-6789", true, false, false, "12_45_6789"},  // the blank is a literal of the mask
      {"(12_) 45_-6789", true, true, false, "12 45 6789"},
      {"(12_) 45_-6789", true, true, true, "12456789"},
  };
  for (const Row& r : rows) {
    TNorvaInputMask mask;
    mask.Mask = "(999) 999-9999";
    mask.UnmaskText = r.unmask;
    mask.RemoveMaskChar = r.removeMaskChar;
    mask.RemoveWhiteSpace = r.removeWhite;
    EXPECT_EQ(mask.Read(r.text), r.read) << r.text << r.unmask << r.removeMaskChar << r.removeWhite;
  }
}

// --- memo ------------------------------------------------------------------------------------

class MemoTest : public ControlsTest {
protected:
  TNorvaMemo* Memo = nullptr;
  std::vector<std::string> Log;
  void SetUp() override {
    ControlsTest::SetUp();
    Memo = Add<TNorvaMemo>("M");
    // The memo starts with one line, so the first render has content.
    Memo->Lines().Add("NorvaMemo1");
    // Logs the line count seen by each value change.
    Memo->SetOnChangeValue([this](TNorvaControl*) { Log.push_back("value " + std::to_string(Memo->Lines().Count())); });
  }
};

TEST_F(MemoTest, RenderedWithItsLinesAndWrap) {
  const std::string script = Render();
  // Each line is sent followed by a \n, including the last line.
  EXPECT_NE(script.find("value:\"NorvaMemo1\\n\",name:"), std::string::npos) << script;
  EXPECT_NE(script.find(Memo->MainName() + ".setElProp(\"wrap\",\"SOFT\",2,null,false,\"inputEl\");"),
            std::string::npos);
}

TEST_F(MemoTest, UpdatesAtTheEndOfTheRequest) {
  RenderAndNext();
  const std::string name = Memo->MainName();
  struct Row {
    const char* what;
    // change runs on the lines of an empty memo that has already been rendered; in expected, '@'
    // stands for the main name.
    std::function<void(TNorvaStringList&)> change;
    const char* expected;
  };
  const Row rows[] = {
      {"clear", [](TNorvaStringList& l) { l.Clear(); }, "_sfv_(@,0,\"\");"},
      {"two adds",
       [](TNorvaStringList& l) {
         // Appends made after a render go out as one append to the DOM value, with \r after each
         // line, followed by a scroll to the end.
         l.Add("HP 1");
         l.Add("Canon");
       },
       "var _d=@.inputEl.dom;_d.value+=\"HP 1\\rCanon\\r\";_d.scrollTop=_d.scrollHeight;_sfv_(@,0);"},
      {"add then clear",
       [](TNorvaStringList& l) {
         // When a clear follows the add, the add is not sent; only the full empty value goes out.
         l.Add("x");
         l.Clear();
       },
       "_sfv_(@,0,\"\");"},
      {"insert", [](TNorvaStringList& l) { l.Insert(0, "first"); }, "_sfv_(@,0,\"first\\n\");"},
      {"nothing", [](TNorvaStringList&) {}, ""},
  };
  // Each row starts from a cleared and rendered memo, so the final script holds only the effect of
  // r.change.
  for (const Row& r : rows) {
    Session.Response.clear();
    Memo->Lines().Clear();
    RenderAndNext();
    r.change(Memo->Lines());
    std::string expected = r.expected;
    // Replaces every '@' with the main name.
    for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@'))
      expected.replace(at, 1, name);
    EXPECT_EQ(Render(), expected) << r.what;
  }
}

TEST_F(MemoTest, SettingTextReplacesTheLines) {
  RenderAndNext();
  Log.clear();
  // \r\n, \r and \n each end a line, and a trailing break does not add an empty line.
  Memo->SetText("a\r\nb\rc\n");
  EXPECT_EQ(Memo->Lines().ToVector(), (std::vector<std::string>{"a", "b", "c"}));
  // The whole replacement fires one value change, which sees three lines.
  EXPECT_EQ(Log, std::vector<std::string>{"value 3"});
  EXPECT_EQ(Render(), "_sfv_(" + Memo->MainName() + ",0,\"a\\nb\\nc\\n\");");
  Session.Response.clear();
  // This gives the same three lines as before, so nothing is sent.
  Memo->SetText("a\nb\nc");
  EXPECT_EQ(Render(), "");
}

// Typed text that holds script mark characters (U+0001 would become a bare
// backslash, "%" U+0002 digit a spliced expression, U+0004 part of a client
// name) keeps only its plain characters, so the text a handler sends back is
// a plain string.
TEST_F(EditTest, PostedTextLeavesScriptMarksBehind) {
  RenderAndNext();
  // After decoding, the value holds U+0001, U+0002 and U+0004 between plain characters; those
  // three are dropped.
  Send(Edit, "dummyevent", {Posted(Edit, "a%01%22b%25%021%04")});
  EXPECT_EQ(Edit->Text(), "a\"b%1");
  Session.Response.clear();
  Edit->SetText(Edit->Text() + "!");
  // The kept quote is escaped again when the text is sent back.
  EXPECT_NE(Render().find(",\"a\\\"b%1!\");"), std::string::npos) << Session.Response;
}

TEST_F(MemoTest, PostedValueAndChangeEvent) {
  std::vector<std::string> seen;
  Memo->SetOnChange([&](TNorvaControl*) { seen = Memo->Lines().ToVector(); });
  RenderAndNext();
  // The posted "a\nb\n" is applied before OnChange runs, so the handler sees two lines.
  Send(Memo, "change", {Posted(Memo, "a%0Ab%0A"), "This=" + Memo->MainName()});
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // Only the acknowledgement goes back for the posted value.
  EXPECT_EQ(Render(), "_rsov_(" + Memo->MainName() + ",0);");
  Session.Response.clear();
  // The same change without "_fp_" leaves the lines as they were.
  Send(Memo, "change", {"This=" + Memo->MainName(), "newValue=zzz"});
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // Nothing is sent, since the lines did not change.
  EXPECT_EQ(Render(), "");
}

TEST_F(MemoTest, AppendAfterAnUnfinishedTypedLineStartsANewLine) {
  RenderAndNext();
  // The posted text ends without a line break, so in the browser "b" is an unfinished line.
  Send(Memo, "dummyevent", {Posted(Memo, "a%0Ab")});
  Session.Response.clear();
  Memo->Lines().Add("c");
  EXPECT_EQ(Memo->Lines().ToVector(), (std::vector<std::string>{"a", "b", "c"}));
  // Without the leading line break the browser would show "bc" as one line.
  EXPECT_EQ(Render(), "var _d=" + Memo->MainName() +
                          ".inputEl.dom;_d.value+=\"\\rc\\r\";_d.scrollTop=_d.scrollHeight;_sfv_(" + Memo->MainName() +
                          ",0);");
  // The browser's text now ends with a line break.
  Session.Response.clear();
  // The last append left a line break at the end, so no leading \r is needed this time.
  Memo->Lines().Add("d");
  EXPECT_NE(Render().find("_d.value+=\"d\\r\";"), std::string::npos);
}

}  // namespace
}  // namespace norva::testing

namespace norva::testing {
namespace {

TEST_F(ControlsTest, SharedFieldConfigurationInOrder) {
  auto* edit = Add<TNorvaEdit>("E");
  edit->SetEmptyText("address");
  edit->SetReadOnly(true);
  edit->SetAllowTextDrop(true);
  edit->SetSelectOnFocus(true);
  edit->SetCheckChangeDelay(200);
  edit->SetFieldLabel("IP");
  edit->SetFieldLabelAlign(TNorvaLabelAlign::laTop);
  edit->SetFieldLabelWidth(60);
  edit->SetFieldLabelSeparator("");
  edit->SetInputRTL(true);
  // An exit handler makes the control listen for blur.
  edit->SetOnExit([](TNorvaControl*) {});
  auto* plain = Add<TNorvaEdit>("P");
  const std::string script = Render();
  const std::string name = edit->MainName();
  EXPECT_NE(script.find("name:\"" + name +
                        "\",enableKeyEvents:true,emptyText:\"address\",readOnly:true,allowTextDrop:true,"
                        "selectOnFocus:true,checkChangeBuffer:200,fieldLabel:\"IP\",labelAlign:\"top\",labelWidth:60,"
                        "labelSeparator:\"\",width:121,height:22,x:0,y:0})"),
            std::string::npos)
      << script;
  // Right-to-left input goes out as a style property on inputEl, not in the configuration.
  EXPECT_NE(script.find(name + ".setElProp(\"direction\",\"rtl\",3,null,false,\"inputEl\");"), std::string::npos);
  EXPECT_NE(script.find(name + ".on(\"blur\","), std::string::npos);
  // Defaults send nothing of their own.
  EXPECT_NE(script.find("name:\"" + plain->MainName() + "\",enableKeyEvents:true,width:121,height:22,x:0,y:0})"),
            std::string::npos)
      << script;
  Session.Response.clear();
  // Label, empty text and label align changes after the render go out as setter calls, in the same
  // order these setters are called here.
  edit->SetFieldLabel("Address");
  edit->SetEmptyText("");
  edit->SetFieldLabelAlign(TNorvaLabelAlign::laLeft);
  EXPECT_EQ(Render(),
            name + ".setFieldLabel(\"Address\");" + name + ".setEmptyText(\"\");" + name + ".setLabelAlign(\"left\");");
}

}  // namespace
}  // namespace norva::testing
