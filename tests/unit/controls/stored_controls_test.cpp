/*
 * Loads stored form text through ParseStoredResource and LoadStoredForm after
 * RegisterNorvaControls, and checks what arrives. It covers the published properties of each
 * control class, events bound by name to entries of a TNorvaHandlerTable, and the errors raised
 * for bad values, unknown references and handlers of the wrong signature. The handler table has
 * one map per signature, and a stored event name must be found in the map that matches its
 * property. After loading, tests render once, clear Session.Response and send browser events with
 * Send, so the handlers' log can be compared row by row.
 */
#include "controls/button.h"
#include "controls/check_box.h"
#include "controls/combo_box.h"
#include "controls/controls.h"
#include "controls/edit.h"
#include "controls/label.h"
#include "controls/memo.h"
#include "controls/panels.h"
#include "controls_fixture.h"
#include "script/form_loader.h"

namespace norva::testing {
namespace {

// A control that is absent, nested under another control, or of another type gives nullptr.
// Callers ASSERT on the result before using it.
template <class T>
T* Find(TNorvaForm& form, const std::string& name) {
  for (TNorvaControl* c : form.JSForm()->Children())
    if (c->Name() == name) return dynamic_cast<T*>(c);
  return nullptr;
}

class StoredControlsTest : public ControlsTest {};

// One stored form sets the published properties of each class. Each value is checked after
// loading, and then each bound event is fired once.
TEST_F(StoredControlsTest, EveryClassLoadsItsPublishedPropertiesAndEvents) {
  RegisterNorvaControls();
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  object NorvaButton4: TNorvaButton
    Left = 208
    Top = 79
    Width = 137
    Height = 41
    Caption = '&Get printers'
    ModalResult = 1
    Default = True
    Scale = bbsLarge
    IconAlign = iaTop
    IconCls = 'icon-x'
    Anchors = [akLeft, akTop]
    ParentFont = False
    TabOrder = 0
    OnClick = ButtonClick
  end
  object NorvaComboBox1: TNorvaComboBox
    Left = 208
    Top = 51
    Items.Strings = (
      'ceshi1'
      'ceshi2'
      'time3')
    ItemIndex = 1
    Style = csDropDownList
    AnyMatch = True
    FieldLabel = 'Printer'
    FieldLabelAlign = laTop
    OnSelect = Changed
    OnChange = Changed
  end
  object NorvaMemo1: TNorvaMemo
    Lines.Strings = (
      'NorvaMemo1')
    WordWrap = False
    ScrollBars = ssVertical
    OnChange = Changed
  end
  object NorvaEdit_ip: TNorvaEdit
    Text = '127.0.0.1'
    CharCase = ecUpperCase
    MaxLength = 15
    PasswordChar = '*'
    CharEOL = #13
    EmptyText = 'address'
    InputMask.Mask = '999.999.999.999'
    OnChangeValue = Changed
  end
  object NorvaLabel1: TNorvaLabel
    Caption = 'IP'
    Alignment = taRightJustify
    TextConversion = txtHTML
    AutoSize = False
    Transparent = False
  end
  object NorvaCheckBox_Preview: TNorvaCheckBox
    Caption = 'Preview'
    Checked = True
    OnClick = Changed
  end
end)");
  std::vector<std::string> log;
  TNorvaHandlerTable handlers;
  handlers.Notify["ButtonClick"] = [&](TNorvaForm&, TNorvaControl* s) { log.push_back("click " + s->Name()); };
  handlers.Notify["Changed"] = [&](TNorvaForm&, TNorvaControl* s) { log.push_back("changed " + s->Name()); };
  LoadStoredForm(*Form, stored, handlers);

  auto* button = Find<TNorvaButton>(*Form, "NorvaButton4");
  ASSERT_TRUE(button);
  // The caption keeps its & exactly as stored.
  EXPECT_EQ(button->Caption(), "&Get printers");
  EXPECT_EQ(button->Height(), 41);
  EXPECT_EQ(button->ModalResult(), 1);
  EXPECT_TRUE(button->Default());
  EXPECT_EQ(button->Scale(), TNorvaButtonScale::bbsLarge);
  EXPECT_EQ(button->IconAlign(), TNorvaIconAlign::iaTop);
  EXPECT_EQ(button->IconCls(), "icon-x");

  auto* combo = Find<TNorvaComboBox>(*Form, "NorvaComboBox1");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->Items().ToVector(), (std::vector<std::string>{"ceshi1", "ceshi2", "time3"}));
  EXPECT_EQ(combo->ItemIndex(), 1);
  // ItemIndex = 1 also sets the text to the second item.
  EXPECT_EQ(combo->Text(), "ceshi2");
  EXPECT_EQ(combo->Style(), TNorvaComboStyle::csDropDownList);
  EXPECT_TRUE(combo->AnyMatch());
  EXPECT_EQ(combo->FieldLabel(), "Printer");
  EXPECT_EQ(combo->FieldLabelAlign(), TNorvaLabelAlign::laTop);

  auto* memo = Find<TNorvaMemo>(*Form, "NorvaMemo1");
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->Lines().ToVector(), std::vector<std::string>{"NorvaMemo1"});
  EXPECT_FALSE(memo->WordWrap());
  EXPECT_EQ(memo->ScrollBars(), TNorvaScrollStyle::ssVertical);

  auto* edit = Find<TNorvaEdit>(*Form, "NorvaEdit_ip");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->Text(), "127.0.0.1");
  EXPECT_EQ(edit->CharCase(), TNorvaEditCharCase::ecUpperCase);
  EXPECT_EQ(edit->MaxLength(), 15);
  EXPECT_EQ(edit->PasswordChar(), '*');
  // #13 in the stored text is read as the character '\r'.
  EXPECT_EQ(edit->CharEOL(), '\r');
  EXPECT_EQ(edit->EmptyText(), "address");
  EXPECT_EQ(edit->InputMask().Mask, "999.999.999.999");

  auto* label = Find<TNorvaLabel>(*Form, "NorvaLabel1");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->Caption(), "IP");
  EXPECT_EQ(label->Alignment(), TAlignment::taRightJustify);
  EXPECT_EQ(label->TextConversion(), TNorvaTextConversion::txtHTML);
  EXPECT_FALSE(label->AutoSize());
  EXPECT_FALSE(label->Transparent());

  auto* box = Find<TNorvaCheckBox>(*Form, "NorvaCheckBox_Preview");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(box->Caption(), "Preview");

  // The events are wired to the named handlers.
  Form->Render();
  Session.Response.clear();
  Send(button, "click");
  Send(combo, "select");
  Send(memo, "change");
  // No browser event is needed for the edit: SetText on the server already calls its OnChangeValue
  // handler, as the log order shows.
  edit->SetText("x");
  // The check box's OnClick handler runs on a change event that carries newValue.
  Send(box, "change", {"newValue=false"});
  EXPECT_EQ(log, (std::vector<std::string>{"click NorvaButton4", "changed NorvaComboBox1", "changed NorvaMemo1",
                                           "changed NorvaEdit_ip", "changed NorvaCheckBox_Preview"}));
  // Clicking the button stored with ModalResult = 1 leaves the form's ModalResult at 1.
  EXPECT_EQ(Form->ModalResult(), 1);
}

TEST_F(StoredControlsTest, UnknownValuesStopLoading) {
  RegisterNorvaControls();
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  object B: TNorvaButton
    Scale = bbsHuge
  end
end)");
  // An enum value the class does not know, here bbsHuge, makes LoadStoredForm throw.
  EXPECT_THROW(LoadStoredForm(*Form, stored, TNorvaHandlerTable{}), std::exception);
}

// Every event with a signature of its own, wired by name from a stored form:
// the listener it attaches and the parameters its handler receives.
TEST_F(StoredControlsTest, EventsOfEverySignatureReachTheirHandlers) {
  // Notify handlers are shared by many events, so they log only the sender's name. The other
  // handler kinds log their parameters so each row can check what arrived.
  RegisterNorvaControls();
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  object E: TNorvaEdit
    OnKeyDown = KeyDown
    OnKeyUp = KeyUp
    OnKeyPress = KeyPress
    OnMouseDown = Mouse
    OnMouseUp = Mouse
    OnMouseEnter = Notify
    OnMouseLeave = Notify
    OnEnter = Notify
    OnExit = Notify
    OnResize = Resize
    OnEndDrag = EndDrag
  end
  object C: TNorvaComboBox
    Items.Strings = (
      'ceshi1'
      'ceshi2')
    RemoteQuery = True
    OnRemoteQuery = Query
    OnTriggerEvent = Trigger
    OnSelect = Notify
    OnCloseUp = Notify
    OnDropDown = Notify
    OnKeyDown = KeyDown
    Triggers = <
      item
        ButtonId = 3
        IconCls = 'x-form-search-trigger'
      end>
  end
  object P: TNorvaPanel
    Collapsible = True
    OnCollapse = Notify
    OnExpand = Notify
  end
end)");
  std::vector<std::string> log;
  auto name = [](TNorvaControl* s) { return s->Name(); };
  TNorvaHandlerTable h;
  h.Notify["Notify"] = [&](TNorvaForm&, TNorvaControl* s) { log.push_back(name(s)); };
  // Key handlers receive the key by reference and the shift state as an int.
  h.Key["KeyDown"] = [&](TNorvaForm&, TNorvaControl* s, int& key, int shift) {
    log.push_back(name(s) + " down " + std::to_string(key) + "/" + std::to_string(shift));
  };
  h.Key["KeyUp"] = [&](TNorvaForm&, TNorvaControl* s, int& key, int shift) {
    log.push_back(name(s) + " up " + std::to_string(key) + "/" + std::to_string(shift));
  };
  h.KeyPress["KeyPress"] = [&](TNorvaForm&, TNorvaControl* s, char& key) {
    log.push_back(name(s) + " press " + std::string(1, key));
  };
  h.Mouse["Mouse"] = [&](TNorvaForm&, TNorvaControl* s, int button, int shift, int x, int y) {
    log.push_back(name(s) + " mouse " + std::to_string(button) + "," + std::to_string(shift) + "," + std::to_string(x) +
                  "," + std::to_string(y));
  };
  h.Resize["Resize"] = [&](TNorvaForm&, TNorvaControl* s, int w, int hh) {
    log.push_back(name(s) + " resize from " + std::to_string(w) + "x" + std::to_string(hh) + " to " +
                  std::to_string(s->Width()) + "x" + std::to_string(s->Height()));
  };
  h.EndDrag["EndDrag"] = [&](TNorvaForm&, TNorvaControl* s, int left, int top) {
    log.push_back(name(s) + " drag " + std::to_string(left) + "," + std::to_string(top));
  };
  // The query handler fills its result vector. The combo turns that vector into the answer text
  // checked at the end.
  h.RemoteQuery["Query"] = [&](TNorvaForm&, TNorvaControl* s, const std::string& q, std::vector<std::string>& r) {
    log.push_back(name(s) + " query " + q);
    r = {q + "1", q + "2"};
  };
  h.Trigger["Trigger"] = [&](TNorvaForm&, TNorvaControl* s, int id) {
    log.push_back(name(s) + " trigger " + std::to_string(id));
  };
  LoadStoredForm(*Form, stored, h);
  auto* edit = Find<TNorvaEdit>(*Form, "E");
  auto* combo = Find<TNorvaComboBox>(*Form, "C");
  TNorvaControl* panel = Find<TNorvaControl>(*Form, "P");
  ASSERT_TRUE(edit && combo && panel);
  // Each bound event attaches a browser listener. OnMouseEnter and OnMouseLeave listen to
  // mouseover and mouseout, and OnEnter and OnExit to focus and blur.
  const std::string script = Render();
  Session.Response.clear();
  const std::string e = edit->MainName();
  for (const char* event : {"keydown", "keyup", "keypress", "mousedown", "mouseup", "mouseover", "mouseout", "focus",
                            "blur", "resize", "enddrag"})
    EXPECT_NE(script.find(e + ".on(\"" + std::string(event) + "\","), std::string::npos) << event << "\n" << script;
  // The combo's key listener sends its typing state too.
  EXPECT_NE(script.find("_pss_(P0, P1)+\"\"+_gv_("), std::string::npos) << script;
  EXPECT_NE(script.find(")+_asst_(P0),"), std::string::npos) << script;
  // The stored trigger with ButtonId 3 posts trgclick with id 3.
  EXPECT_NE(script.find("ajaxRequest(" + combo->MainName() + ",\"trgclick\", {id:3})"), std::string::npos) << script;

  struct Row {
    TNorvaControl* control;
    const char* event;
    std::vector<std::string> params;
    std::string logged;
  };
  // Posted values are converted, not copied. X=7.9 arrives as 7, a missing Y as 0 and a missing
  // trigger id as 0, and keypress passes only the first character of char=xy. ss=13 arrives as
  // shift 5 and B=1 as button 2. The combo's selStart and selEnd are accepted without showing in
  // the log.
  const Row rows[] = {
      {edit, "keydown", {"key=13", "ss=13"}, "E down 13/5"},
      {edit, "keyup", {"key=65"}, "E up 65/0"},
      {edit, "keypress", {"char=xy"}, "E press x"},
      {edit, "mousedown", {"X=5", "Y=6", "B=1"}, "E mouse 2,0,5,6"},
      {edit, "mouseup", {"X=7.9", "B=2"}, "E mouse 1,0,7,0"},
      {edit, "mouseover", {}, "E"},
      {edit, "mouseout", {}, "E"},
      {edit, "focus", {}, "E"},
      {edit, "blur", {}, "E"},
      {edit, "resize", {"w=300", "h=40"}, "E resize from 121x22 to 300x40"},
      {edit, "enddrag", {"x=12", "y=34"}, "E drag 12,34"},
      {combo, "keydown", {"key=40", "ss=1", "selStart=0", "selEnd=0"}, "C down 40/1"},
      {combo, "trgclick", {"id=3"}, "C trigger 3"},
      {combo, "trgclick", {}, "C trigger 0"},
      {combo, "select", {}, "C"},
      {combo, "collapse", {}, "C"},
      {combo, "expand", {}, "C"},
      {panel, "collapse", {"w=10", "h=20"}, "P"},
      {panel, "expand", {"w=10", "h=20"}, "P"},
  };
  for (const Row& r : rows) {
    log.clear();
    // For resize, the handler receives the old size 121x22 while Width and Height already hold the
    // posted 300x40. The new size is therefore applied before the handler runs.
    Send(r.control, r.event, r.params);
    EXPECT_EQ(log, std::vector<std::string>{r.logged}) << r.control->Name() << " " << r.event;
  }
  // The browser already has the size and position it reported: nothing goes back.
  const std::string after = Render();
  EXPECT_EQ(after.find("_ssz_(" + e), std::string::npos) << after;
  EXPECT_EQ(after.find("_sps_(" + e), std::string::npos) << after;

  log.clear();
  Session.Response.clear();
  // RemoteQueryAnswer calls the Query handler with "ab" and writes its two results with total:2
  // and ids counted from 0.
  EXPECT_NE(combo->RemoteQueryAnswer("ab").find("total:2,cols:[{\"id\":0, \"val\":\"ab1\"}"), std::string::npos);
  EXPECT_EQ(log, std::vector<std::string>{"C query ab"});
}

// Each message names the form, control and property path. It then says whether the handler is
// missing, has another signature, or the property does not exist on the class, as with
// OnTriggerEvent on an edit.
TEST_F(StoredControlsTest, HandlerOfTheWrongSignatureStopsLoading) {
  RegisterNorvaControls();
  struct Row {
    const char* item;
    std::string message;
  };
  const Row rows[] = {
      {"OnKeyDown = Clicked", "Error reading TestForm.E.OnKeyDown: Handler Clicked has an incompatible signature"},
      {"OnClick = KeyDown", "Error reading TestForm.E.OnClick: Handler KeyDown has an incompatible signature"},
      {"OnMouseDown = Missing", "Error reading TestForm.E.OnMouseDown: Handler Missing not found"},
      {"OnTriggerEvent = Clicked", "Error reading TestForm.E.OnTriggerEvent: Property OnTriggerEvent does not exist"},
  };
  TNorvaHandlerTable h;
  h.Notify["Clicked"] = [](TNorvaForm&, TNorvaControl*) {};
  h.Key["KeyDown"] = [](TNorvaForm&, TNorvaControl*, int&, int) {};
  for (const Row& r : rows) {
    // SetUp runs again before each row, so each load starts from a fresh fixture form.
    SetUp();
    const TStoredObject stored = ParseStoredResource("object TestForm: TTestForm\n  object E: TNorvaEdit\n    " +
                                                     std::string(r.item) + "\n  end\nend");
    // Only EStoredResourceError is caught. A load that succeeds is reported with ADD_FAILURE.
    try {
      LoadStoredForm(*Form, stored, h);
      ADD_FAILURE() << r.item << " loaded";
    } catch (const EStoredResourceError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

// Icon items also fill Items with their captions, and all three triggers are loaded even though
// the third is not visible.
TEST_F(StoredControlsTest, ImageListsTriggersAndIconItems) {
  RegisterNorvaControls();
  // The image list comes after the controls that name it, as designers write it.
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  object C: TNorvaComboBox
    Images = Icons
    HideTrigger = True
    HideDefaultTrigger = False
    IconItems = <
      item
        Caption = 'Printer'
        ImageIndex = 0
      end
      item
        Caption = 'PDF'
        ImageIndex = 1
      end>
    Triggers = <
      item
        ButtonId = 4
        ImageIndex = 1
        Hint = 'Pick'
        Weight = 2
      end
      item
        IconCls = 'x-form-date-trigger'
        UseDefaultHandler = True
      end
      item
        IconCls = 'hidden'
        Visible = False
      end>
  end
  object Icons: TNorvaImageList
    Width = 24
    Height = 24
    Images = <
      item
        CssClass = 'icon-printer'
      end
      item
        Url = '/files/pdf.png'
      end>
  end
end)");
  LoadStoredForm(*Form, stored, TNorvaHandlerTable{});
  auto* combo = Find<TNorvaComboBox>(*Form, "C");
  ASSERT_TRUE(combo && combo->Images());
  EXPECT_EQ(combo->Images()->Width(), 24);
  EXPECT_EQ(combo->Images()->Url(1), "/files/pdf.png");
  ASSERT_TRUE(combo->IconItems());
  EXPECT_EQ(combo->IconItems()->size(), 2u);
  EXPECT_EQ(combo->Items().ToVector(), (std::vector<std::string>{"Printer", "PDF"}));
  // The invisible trigger is kept in the list with Visible false.
  ASSERT_EQ(combo->Triggers().size(), 3u);
  EXPECT_FALSE(combo->Triggers()[2].Visible);
  const std::string script = Render();
  const std::string n = combo->MainName();
  EXPECT_NE(script.find("hideTrigger:true"), std::string::npos) << script;
  // Only the two visible triggers are written, as t1 and t2. The one with ButtonId 4 posts
  // trgclick with that id, and the one with UseDefaultHandler calls the combo's onTriggerClick.
  EXPECT_NE(script.find("triggers:{t1:{cls:\"x-form-trigger-btn\",tooltip:\"Pick\",weight:2,handler:function(){"
                        "ajaxRequest(" +
                        n + ",\"trgclick\", {id:4})}},t2:{cls:\"x-form-date-trigger\",handler:function(){" + n +
                        ".onTriggerClick();},focusOnMousedown:true,scope:this}}"),
            std::string::npos)
      << script;
  EXPECT_EQ(script.find("getPickerTrigger"), std::string::npos) << script;
  // The script also adds x-form-field-date to the combo, alongside the date trigger.
  EXPECT_NE(script.find(n + ".addCls(\"x-form-field-date\");"), std::string::npos) << script;
  // An image given by CssClass is written as iconStr and one given by Url as iconUrl. The 24 by 24
  // image size goes into hasIcon.
  EXPECT_NE(script.find("{iconStr:\"icon-printer\"}],[\"1\",\"PDF\", {iconUrl:\"/files/pdf.png\"}]"), std::string::npos)
      << script;
  EXPECT_NE(script.find("hasIcon:{width:\"24px\",height:\"24px\"}"), std::string::npos) << script;

  const TStoredObject missing = ParseStoredResource(R"(object TestForm: TTestForm
  object B: TNorvaButton
    Images = Nowhere
  end
end)");
  // The second load runs against a fresh fixture form.
  SetUp();
  try {
    LoadStoredForm(*Form, missing, TNorvaHandlerTable{});
    ADD_FAILURE() << "loaded";
  } catch (const EStoredResourceError& e) {
    // An Images name that matches no component in the text is reported as an invalid property
    // value.
    EXPECT_EQ(std::string(e.what()), "Error reading TestForm.B.Images: Invalid property value Nowhere");
  }
}

}  // namespace
}  // namespace norva::testing
