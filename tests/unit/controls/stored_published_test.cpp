// One stored form per control class with every published property and event
// of the class: each loads, its events reach their handlers by name, and the
// form renders without a component error.
#include <string>
#include <vector>

#include "controls/controls.h"
#include "controls/edit.h"
#include "controls_fixture.h"
#include "http/http_request_info.h"
#include "script/form_loader.h"

namespace norva::testing {
namespace {

// Items every control class publishes (Parts of the base and of the visual controls).
const char* const kCommon = R"(
    Left = 8
    Top = 16
    Width = 120
    Height = 30
    Align = alNone
    Anchors = [akLeft, akTop]
    Enabled = True
    Visible = True
    Hint = 'hint'
    ShowHint = True
    ParentShowHint = False
    CreateOrder = 0
    RTL = False
    ParentRTL = True
    Cursor = crHandPoint
    ParentFont = False
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -11
    Font.Name = 'Tahoma'
    Font.Style = [fsBold]
    Constraints.MinWidth = 10
    Constraints.MaxWidth = 400
    Constraints.MinHeight = 10
    Constraints.MaxHeight = 300
    ClientEvents.Enabled = True
    ClientEvents.ExtEvents.Strings = (
      'OnAfterrender=function(sender){}')
    ClientEvents.NorvaEvents.Strings = (
      'afterCreate=function(sender){}')
    ScreenMask.Enabled = False
    ScreenMask.WaitData = True
    ScreenMask.ShowMessage = False
    ScreenMask.Message = 'Wait'
    ScreenMask.Target = Target
    ScreenMask.Color = clSilver
    ScreenMask.Opacity = 0.400000000000000000
    LayoutConfig.Cls = 'c'
    LayoutConfig.BodyCls = 'b'
    LayoutConfig.ComponentCls = 'k'
    LayoutConfig.Flex = 1
    LayoutConfig.Padding = '2'
    LayoutConfig.BodyPadding = '3'
    LayoutConfig.IgnorePosition = False
    LayoutConfig.Anchor = '100%'
    LayoutConfig.Split = True
    LayoutConfig.Region = 'center'
    LayoutConfig.Margin = '1'
    LayoutConfig.RowSpan = 1
    LayoutConfig.ColumnWidth = 0.500000000000000000
    LayoutConfig.ColSpan = 1
    LayoutConfig.DockWhenAligned = False
    TabOrder = 0
    OnAjaxEvent = Ajax
)";

// Items of every input field (the shared form-control configuration).
const char* const kField = R"(
    ReadOnly = False
    TabStop = True
    ParentColor = False
    Color = clWindow
    FieldLabel = 'Label'
    FieldLabelWidth = 80
    FieldLabelAlign = laTop
    FieldLabelSeparator = '-'
    FieldLabelFont.Charset = DEFAULT_CHARSET
    FieldLabelFont.Color = clWindowText
    FieldLabelFont.Height = -11
    FieldLabelFont.Name = 'Tahoma'
    FieldLabelFont.Style = []
    CheckChangeDelay = 100
    SelectOnFocus = True
    Draggable.Enabled = False
    LayoutConfig.Width = '50%'
    OnEndDrag = EndDrag
    OnChange = Notify
)";

// Items of the text fields (edit, memo, combo box).
const char* const kText = R"(
    EmptyText = 'empty'
    AllowTextDrop = True
    ClearButton = True
    BorderStyle = ubsSingle
    InputRTL = False
    BodyRTL = False
    OnChangeValue = Notify
    OnKeyDown = Key
    OnKeyUp = Key
    OnKeyPress = KeyPress
    OnExit = Notify
    OnEnter = Notify
    OnMouseDown = Mouse
    OnMouseUp = Mouse
    OnMouseEnter = Notify
    OnMouseLeave = Notify
    OnClick = Notify
)";

// One control class and the stored items written under its object line; Items begins with a
// newline, so it follows the class name on the object line directly.
struct TClassCase {
  const char* ClassName;
  std::string Items;
};

// Built once on first call as a function-local static, so every test sees the same list. Each
// entry joins the shared item blocks with its class's own items; the edit, for example, gets the
// common, field and text blocks followed by its edit-only items.
const std::vector<TClassCase>& Cases() {
  static const std::vector<TClassCase> cases = {
      {"TNorvaButton", std::string(kCommon) + R"(
    Action = Action1
    Caption = '&Save'
    Cancel = True
    Default = True
    ModalResult = 1
    TabStop = True
    Scale = bbsMedium
    ScaleButton = True
    Images = Images1
    ImageIndex = 0
    IconAlign = iaTop
    IconPosition = ipButtonEdge
    IconCls = 'x-icon'
    Draggable.Enabled = False
    OnEndDrag = EndDrag
    OnClick = Notify
    OnMouseEnter = Notify
    OnMouseLeave = Notify
)"},
      {"TNorvaLabel", std::string(kCommon) + R"(
    Alignment = taCenter
    TextConversion = txtHTML
    AutoSize = False
    Caption = 'Label'
    ParentColor = True
    Color = clBtnFace
    Transparent = True
    OnDblClick = Notify
    OnClick = Notify
    OnMouseDown = Mouse
    OnMouseUp = Mouse
    OnMouseEnter = Notify
    OnMouseLeave = Notify
)"},
      {"TNorvaCheckBox", std::string(kCommon) + kField + R"(
    Checked = True
    Caption = 'Check'
    OnClick = Notify
)"},
      {"TNorvaEdit", std::string(kCommon) + kField + kText + R"(
    PasswordChar = '*'
    CharCase = ecUpperCase
    MaxLength = 20
    CharEOL = #13
    CharEOLEventType = ceKeyDown
    Alignment = taRightJustify
    Text = 'text'
    InputMask.Mask = '999'
    InputMask.MaskChar = '_'
    InputMask.UnmaskText = True
    InputMask.RemoveMaskChar = True
    InputMask.RemoveWhiteSpace = True
    InputType = 'email'
    OnDblClick = Notify
    OnResize = Resize
)"},
      {"TNorvaMemo", std::string(kCommon) + kField + kText + R"(
    Alignment = taCenter
    ScrollBars = ssVertical
    Lines.Strings = (
      'line')
    WordWrap = False
    OnDblClick = Notify
    OnResize = Resize
)"},
      {"TNorvaComboBox", std::string(kCommon) + kField + kText + R"(
    Style = csDropDownList
    MaxLength = 10
    Text = 'b'
    Items.Strings = (
      'a'
      'b')
    ItemIndex = 1
    Sorted = True
    MinQueryLength = 2
    RemoteFilter = False
    RemoteQuery = False
    RemoteQueryDelay = 300
    RemoteQueryCache = False
    RemoteQueryRetainResult = True
    ForceSelection = True
    AnyMatch = True
    CharCase = ecLowerCase
    MatchFieldWidth = False
    Triggers = <
      item
        ImageIndex = 0
        ButtonId = 1
        IconCls = 'x-form-search-trigger'
        Visible = True
        HandleClicks = True
        UseDefaultHandler = False
        Weight = 1
        Hint = 'find'
      end>
    Images = Images1
    HideTrigger = False
    HideDefaultTrigger = True
    CaseSensitive = True
    CacheQueryResults = True
    IconItems = <>
    OnSelect = Notify
    OnCloseUp = Notify
    OnDropDown = Notify
    OnInputClick = Notify
    OnRemoteQuery = Query
    OnTriggerEvent = Trigger
)"},
  };
  return cases;
}

class StoredPublishedTest : public ControlsTest {
protected:
  // Returns a fresh table in which every handler name used by the stored items is registered in
  // the map that matches its signature. The bodies do nothing, since the test only checks that the
  // names resolve and the form renders.
  TNorvaHandlerTable Handlers() {
    TNorvaHandlerTable h;
    h.Notify["Notify"] = [](TNorvaForm&, TNorvaControl*) {};
    h.Ajax["Ajax"] = [](TNorvaForm&, TNorvaControl*, const std::string&, const TNorvaStrings&) {};
    h.Key["Key"] = [](TNorvaForm&, TNorvaControl*, int&, int) {};
    h.KeyPress["KeyPress"] = [](TNorvaForm&, TNorvaControl*, char&) {};
    h.Mouse["Mouse"] = [](TNorvaForm&, TNorvaControl*, int, int, int, int) {};
    h.Resize["Resize"] = [](TNorvaForm&, TNorvaControl*, int, int) {};
    h.EndDrag["EndDrag"] = [](TNorvaForm&, TNorvaControl*, int, int) {};
    // The stored value is Query, while the map for this signature is RemoteQuery, so OnRemoteQuery
    // = Query resolves here.
    h.RemoteQuery["Query"] = [](TNorvaForm&, TNorvaControl*, const std::string&, std::vector<std::string>&) {};
    h.Trigger["Trigger"] = [](TNorvaForm&, TNorvaControl*, int) {};
    return h;
  }
};

TEST_F(StoredPublishedTest, EveryPublishedItemOfEveryClassLoads) {
  // Registration comes before any stored form is parsed or loaded.
  RegisterNorvaControls();
  for (const TClassCase& c : Cases()) {
    // Any failure inside the loop is labelled with the class under test.
    SCOPED_TRACE(c.ClassName);
    // Each class is loaded after its own SetUp call, rather than into the form left behind by the
    // previous class.
    SetUp();
    std::vector<std::string> errors;
    // Collects each component error as "component: message" by rethrowing the stored exception to
    // read its text. The list must stay empty for the class to pass.
    Form->ErrorReport = [&](const std::string& component, std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        errors.push_back(component + ": " + x.what());
      }
    };
    // Images1 and Target are declared before Control1, so the items Images = Images1 and
    // ScreenMask.Target = Target have objects to refer to. Each object block closes with end.
    const std::string text = std::string("object TestForm: TTestForm\n") +
                             "  object Images1: TNorvaImageList\n    Width = 16\n    Height = 16\n  end\n" +
                             "  object Target: TNorvaPanel\n  end\n" + "  object Control1: " + c.ClassName + c.Items +
                             "  end\nend\n";
    try {
      LoadStoredForm(*Form, ParseStoredResource(text), Handlers());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      // A load failure is recorded and the loop moves on to the next class without rendering this
      // one, so one failing class does not hide the results of the rest.
      continue;
    }
    // Errors raised while rendering reach ErrorReport, so the check directly after covers both
    // loading and rendering of this class.
    Render();
    EXPECT_EQ(errors, std::vector<std::string>{});
  }
}

// OnInputClick listens on the field's input element (attached through the
// element option, the element does not exist before rendering); a request
// that names the element runs it and not the component's OnClick.
TEST_F(StoredPublishedTest, InputClickAnswersOnlyClicksOnTheInputElement) {
  RegisterNorvaControls();
  std::vector<std::string> log;
  TNorvaHandlerTable h;
  // The two handlers log different words, so the test can tell which one a request reaches.
  h.Notify["Input"] = [&](TNorvaForm&, TNorvaControl*) { log.push_back("input"); };
  h.Notify["Click"] = [&](TNorvaForm&, TNorvaControl*) { log.push_back("click"); };
  LoadStoredForm(*Form, ParseStoredResource(R"(object TestForm: TTestForm
  object E: TNorvaEdit
    OnInputClick = Input
    OnClick = Click
  end
end)"),
                 h);
  // The edit is the only object in the stored form and so the first child of the JS form.
  auto* edit = dynamic_cast<TNorvaEdit*>(Form->JSForm()->Children().at(0));
  ASSERT_TRUE(edit);
  const std::string script = Render();
  const std::string name = edit->MainName();
  // The rendered script must attach the listener with the inputEl element option.
  EXPECT_NE(script.find(",{element:\"inputEl\"});"), std::string::npos) << script;
  // The listener's request must carry el_name=inputEl, which is what marks the click as one on the
  // input element.
  EXPECT_NE(script.find("\"this=\"+P0.nm+\"&el_name=inputEl\"+_gv_("), std::string::npos) << script;
  // Cleared so the later check sees only what clearing the handler emits.
  Session.Response.clear();

  // The request is a local object, so the session's pointer to it is set back to null right after
  // the send.
  TIdHTTPRequestInfo request;
  Session.FCurrentRequest = &request;
  // Names the edit, the click event and the input element: the same three values the rendered
  // listener sends.
  request.SetParamText("Obj=" + name + "&Evt=click&el_name=inputEl");
  Send(edit, "click");
  Session.FCurrentRequest = nullptr;
  // Only the input handler ran, although click is also the event OnClick answers.
  EXPECT_EQ(log, (std::vector<std::string>{"input"}));

  // Cleared on a rendered field: the listener goes.
  edit->SetOnInputClick(nullptr);
  // Removing the handler from a rendered field emits an un call for click, which detaches the
  // browser listener.
  EXPECT_NE(Session.Response.find(".un(\"click\","), std::string::npos) << Session.Response;
}

}  // namespace
}  // namespace norva::testing
