/*
 * Tests font handling. It covers TNorvaFont's conversion between pixel height and point size and
 * its two CSS forms, how each control class puts its font into the first configuration, and how a
 * later change goes out once at the end of the request. It also covers ParentFont inheritance from
 * a panel and from the form, field label fonts, and fonts read from a stored form, including the
 * error raised for an unknown style.
 */
#include <functional>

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

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Builds a Tahoma font with the given size and style, leaving the other fields at their defaults.
TNorvaFont Tahoma(int size, uint8_t style = 0) {
  TNorvaFont f;
  f.Name = "Tahoma";
  f.Size = size;
  f.Style = style;
  return f;
}

// The object form uses quoted keys; with its opening brace cut off, it is spliced into a label's
// style object.
const std::string kBoldCSS =
    "{\"font-family\":\"Tahoma\",\"font-size\":\"8pt\",\"font-weight\":\"bold\",\"font-style\":\"normal\","
    "\"text-decoration\":\"none\"}";

TEST(FontCSSTest, SizeStyleAndColourRules) {
  struct Row {
    int height;
    TColor color;
    uint8_t style;
    int size;
    const char* css;
  };
  // Heights -11, -16 and -13 give 8, 12 and 10 pt. The low byte of the TColor becomes the first
  // CSS pair, so 0x0000FF gives #FF0000. Both kThemeColor and clNone leave the colour out, and
  // underline with strike-out joins into one text-decoration.
  const Row rows[] = {
      {-11, TNorvaFont::kThemeColor, 0, 8,
       "font-family:Tahoma;font-size:8pt;font-weight:normal;font-style:normal;text-decoration:none"},
      {-16, 0x0000FF, fsBold | fsItalic, 12,
       "font-family:Tahoma;font-size:12pt;color:#FF0000;font-weight:bold;font-style:italic;text-decoration:none"},
      {-13, 0xFF0000, fsUnderline | fsStrikeOut, 10,
       "font-family:Tahoma;font-size:10pt;color:#0000FF;font-weight:normal;font-style:normal;"
       "text-decoration:underline line-through"},
      {-11, clNone, fsUnderline, 8,
       "font-family:Tahoma;font-size:8pt;font-weight:normal;font-style:normal;text-decoration:underline"},
  };
  for (const Row& r : rows) {
    TNorvaFont f = Tahoma(0, r.style);
    f.SetHeight(r.height);
    f.Color = r.color;
    EXPECT_EQ(f.Size, r.size) << r.height;
    EXPECT_EQ(f.CSSText(), r.css) << r.height;
  }
  EXPECT_EQ(Tahoma(8, fsBold).CSSObject(), kBoldCSS);
  // The conversion also runs back: 8 pt gives -11, and 12 pt gives -16.
  EXPECT_EQ(Tahoma(8).Height(), -11);
  EXPECT_EQ(Tahoma(12).Height(), -16);
}

class FontTest : public ControlsTest {};

// Per class: where the font goes in the configuration and which call a later
// change sends at the end of the request.
TEST_F(FontTest, EachClassSendsItsFontToItsElement) {
  struct Row {
    const char* name;
    std::function<TNorvaControl*(TNorvaGUIBaseComponent*)> create;
    std::string config;  // "@" stands for the main object's name
    std::string update;
  };
  // The label merges its font into the style object after text-align; the button alone follows its
  // update with updateLayout.
  const Row rows[] = {
      {"label", [](TNorvaGUIBaseComponent* o) { return new TNorvaLabel(o); },
       "style:{\"text-align\":\"left\"," + kBoldCSS.substr(1), "@.setElProp(" + kBoldCSS + ",null,0);"},
      {"button", [](TNorvaGUIBaseComponent* o) { return new TNorvaButton(o); },
       "@.setElProp(" + kBoldCSS + ",null,1,\".x-btn-inner\");",
       "@.setElProp(" + kBoldCSS + ",null,1,\".x-btn-inner\");@.updateLayout();"},
      {"check box", [](TNorvaGUIBaseComponent* o) { return new TNorvaCheckBox(o); },
       "@.setElProp(" + kBoldCSS + ",null,1,\".x-form-cb-label\");",
       "@.setElProp(" + kBoldCSS + ",null,1,\".x-form-cb-label\");"},
      {"edit", [](TNorvaGUIBaseComponent* o) { return new TNorvaEdit(o); }, "fieldStyle:" + kBoldCSS,
       "@.setFieldStyle(" + kBoldCSS + ");"},
      {"memo", [](TNorvaGUIBaseComponent* o) { return new TNorvaMemo(o); }, "fieldStyle:" + kBoldCSS,
       "@.setFieldStyle(" + kBoldCSS + ");"},
      {"combo box", [](TNorvaGUIBaseComponent* o) { return new TNorvaComboBox(o); }, "fieldStyle:" + kBoldCSS,
       "@.setFieldStyle(" + kBoldCSS + ");"},
  };
  // Each search resumes after the inserted name, so an '@' inside a name is never replaced again.
  auto expand = [](std::string text, const std::string& name) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + name.size()))
      text.replace(at, 1, name);
    return text;
  };
  for (const Row& r : rows) {
    // Calling SetUp again gives each row a fresh form.
    SetUp();
    Session.Response.clear();
    TNorvaControl* c = r.create(Form.get());
    c->SetName("C");
    c->SetParent(Form->JSForm());
    c->SetFont(Tahoma(8, fsBold));
    // Setting a font turns ParentFont off.
    EXPECT_FALSE(c->ParentFont()) << r.name;
    const std::string first = Render();
    const std::string name = c->MainName();
    EXPECT_NE(first.find(expand(r.config, name)), std::string::npos) << r.name << "\n" << first;
    Session.Response.clear();

    // Two changes in one request: one update, with the last font.
    c->SetFont(Tahoma(10));
    c->SetFont(Tahoma(8, fsBold));
    // Setters only mark the change; nothing is written until the update step.
    EXPECT_EQ(Session.Response.find("font-family"), std::string::npos) << r.name << ": sent before the update step";
    const std::string next = Render();
    EXPECT_NE(next.find(expand(r.update, name)), std::string::npos) << r.name << "\n" << next;
    // A single font-family entry means one update, carrying the last font set.
    EXPECT_EQ(Count(next, "font-family"), 1u) << r.name << "\n" << next;
    Session.Response.clear();

    // Unchanged: nothing more.
    c->SetFont(Tahoma(8, fsBold));
    // Setting a font equal to the rendered one sends nothing.
    EXPECT_EQ(Render().find("font-family"), std::string::npos) << r.name;
  }
}

TEST_F(FontTest, SizeZeroSendsNothing) {
  auto* label = Add<TNorvaLabel>("L");
  TNorvaFont f = Tahoma(0, fsBold);
  // A font of size zero produces no font output at all.
  label->SetFont(f);
  const std::string script = Render();
  EXPECT_EQ(script.find("font"), std::string::npos) << script;
}

TEST_F(FontTest, ParentFontFollowsTheParent) {
  auto* panel = Add<TNorvaPanel>("P");
  auto* inherits = new TNorvaLabel(Form.get());
  inherits->SetName("Inherits");
  inherits->SetParent(panel);
  auto* own = new TNorvaLabel(Form.get());
  own->SetName("Own");
  own->SetParent(panel);
  // Own gets its font before the panel does, so the panel's font does not replace it.
  own->SetFont(Tahoma(12));
  panel->SetFont(Tahoma(8, fsBold));
  ASSERT_TRUE(inherits->Font());
  EXPECT_EQ(*inherits->Font(), Tahoma(8, fsBold));
  EXPECT_EQ(*own->Font(), Tahoma(12));
  // A child placed later takes the font when it is placed.
  auto* later = new TNorvaLabel(Form.get());
  // The font is taken at SetParent, not at render.
  later->SetParent(panel);
  ASSERT_TRUE(later->Font());
  EXPECT_EQ(*later->Font(), Tahoma(8, fsBold));
  RenderAndNext();

  // A new font of the rendered panel reaches the child that takes it, once,
  // at the end of the request; the child with its own font keeps it.
  panel->SetFont(Tahoma(10));
  const std::string script = Render();
  EXPECT_NE(script.find(inherits->MainName() + ".setElProp({\"font-family\":\"Tahoma\",\"font-size\":\"10pt\""),
            std::string::npos)
      << script;
  // The label with its own font gets no update.
  EXPECT_EQ(script.find(own->MainName() + ".setElProp("), std::string::npos) << script;
  // The panel's caption cell carries the font as well.
  panel->SetCaption("Title");
  // The caption HTML uses the inline CSS text form.
  EXPECT_NE(panel->CaptionHtml().find("style=\"font-family:Tahoma;font-size:10pt;"), std::string::npos)
      << panel->CaptionHtml();

  // ParentFont set again takes the parent's font.
  own->SetParentFont(true);
  EXPECT_EQ(*own->Font(), Tahoma(10));
}

TEST_F(FontTest, FieldLabelFont) {
  auto* edit = Add<TNorvaEdit>("E");
  edit->SetFieldLabel("Name");
  edit->SetFieldLabelFont(Tahoma(8, fsBold));
  const std::string first = Render();
  // At first render, the label font goes into labelStyle as CSS text.
  EXPECT_NE(first.find("labelStyle:\"font-family:Tahoma;font-size:8pt;font-weight:bold;font-style:normal;"
                       "text-decoration:none\""),
            std::string::npos)
      << first;
  // The control's own font is left unset, so no fieldStyle appears.
  EXPECT_EQ(first.find("fieldStyle"), std::string::npos) << "the field keeps the theme font\n" << first;
  Session.Response.clear();
  edit->SetFieldLabelFont(Tahoma(10));
  const std::string next = Render();
  EXPECT_NE(next.find(edit->MainName() + ".setElProp({\"font-family\":\"Tahoma\",\"font-size\":\"10pt\""),
            std::string::npos)
      << next;
  // Later label font changes target labelEl through setElProp.
  EXPECT_NE(next.find(",null,1,\"labelEl\");"), std::string::npos) << next;
}

TEST_F(FontTest, StoredFontsAndTheFormFont) {
  // Registers the control classes before the stored form refers to them by class name.
  RegisterNorvaControls();
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  object Inherits: TNorvaLabel
    Caption = 'a'
  end
  object Own: TNorvaEdit
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clRed
    Font.Height = -16
    Font.Name = 'Verdana'
    Font.Style = [fsBold, fsItalic]
    ParentFont = False
    FieldLabelFont.Height = -13
    FieldLabelFont.Style = [fsUnderline]
  end
end)");
  LoadStoredForm(*Form, stored, TNorvaHandlerTable{});
  TNorvaControl* inherits = Form->JSForm()->Children()[0];
  auto* own = dynamic_cast<TNorvaEdit*>(Form->JSForm()->Children()[1]);
  ASSERT_TRUE(own);
  ASSERT_TRUE(own->Font());
  EXPECT_EQ(own->Font()->Name, "Verdana");
  // Height -16 is read as 12 pt, and clRed is read as 0x0000FF.
  EXPECT_EQ(own->Font()->Size, 12);
  EXPECT_EQ(own->Font()->Color, 0x0000FF);
  EXPECT_EQ(own->Font()->Style, fsBold | fsItalic);
  ASSERT_TRUE(own->FieldLabelFont());
  // Height -13 gives 10 pt; the field label font's name is not listed.
  EXPECT_EQ(own->FieldLabelFont()->Size, 10);
  EXPECT_EQ(own->FieldLabelFont()->Style, fsUnderline);
  const std::string script = Render();
  // The label takes the form's font when it is rendered.
  ASSERT_TRUE(inherits->Font());
  // Inherits has no font of its own, so it takes the form's font of 8 pt Tahoma at render.
  EXPECT_EQ(*inherits->Font(), Tahoma(8));
  EXPECT_NE(script.find("\"font-family\":\"Verdana\",\"font-size\":\"12pt\",color:\"#FF0000\""), std::string::npos)
      << script;

  const TStoredObject bad = ParseStoredResource(R"(object TestForm: TTestForm
  object B: TNorvaButton
    Font.Style = [fsHeavy]
  end
end)");
  // The load must throw; if it returns, the test fails.
  try {
    LoadStoredForm(*Form, bad, TNorvaHandlerTable{});
    ADD_FAILURE() << "loaded";
  } catch (const EStoredResourceError& e) {
    // The message names the full property path and the rejected value.
    EXPECT_EQ(std::string(e.what()), "Error reading TestForm.B.Font.Style: Invalid property value fsHeavy");
  }
}

}  // namespace
}  // namespace norva::testing
