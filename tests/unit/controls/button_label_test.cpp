/*
 * Tests for the button and label controls and for accelerator conversion. Each test adds controls
 * to the fixture's form, sets properties, and then either inspects the script text that Render
 * returns or sends browser events with Send and checks handlers and the form's ModalResult. Tests
 * that call RenderAndNext first expect later changes as setter calls on the rendered control, not
 * as a new configuration. Session.Response is cleared before a render whose output must stand
 * alone.
 */
#include <stdexcept>

#include "controls/button.h"
#include "controls/image_list.h"
#include "controls/label.h"
#include "controls_fixture.h"

namespace norva::testing {
namespace {

// Counts occurrences of what, overlaps included, because each search restarts one character past
// the last hit; "aaa" holds "aa" twice, and an empty what would count text.size()+1.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A doubled ampersand gives a literal one and a single one is dropped, so "a&&&b" reads as a
// literal ampersand then a dropped one, giving "a&b", and a lone "&" gives "".
TEST(AcceleratorTest, Conversion) {
  const std::pair<const char*, const char*> rows[] = {
      {"&&Save", "&Save"}, {"&Save", "Save"}, {"a&&&b", "a&b"}, {"&", ""}, {"&&", "&"}, {"plain", "plain"}, {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(ConvertAccelerators(in), out) << in;
}

class ButtonTest : public ControlsTest {};

// Each row builds one button and checks that a fragment is or is not in its script. Without
// images, height picks the scale: 41 gives medium, 64 gives large, and 25 and 31 send no scale.
// The 48-pixel list forces large even at height 25 and sends a size class and the image's URL. The
// 20-pixel list sends no scale at 41, so the image size overrides the height, and its named image
// becomes the icon class. bbs64x64 sends large at any height.
TEST_F(ButtonTest, ScaleFromSizeAndImage) {
  // images48's only entry has a URL and no name, and images20's has a name and no URL; both are
  // used at index 0.
  TNorvaImageList images48(48, 48), images20(20, 20);
  images48.Add("", "img/a.png");
  images20.Add("icon-print", "");
  struct Row {
    int height;
    TNorvaImageList* images;
    TNorvaButtonScale scale;
    const char* expected;  // configuration fragment
    bool present;
  };
  const Row rows[] = {
      {41, nullptr, TNorvaButtonScale::bbsAuto, "scale:\"medium\"", true},
      {25, nullptr, TNorvaButtonScale::bbsAuto, "scale:", false},
      {31, nullptr, TNorvaButtonScale::bbsAuto, "scale:", false},
      {64, nullptr, TNorvaButtonScale::bbsAuto, "scale:\"large\"", true},
      {25, &images48, TNorvaButtonScale::bbsAuto, "scale:\"large\"", true},
      {25, &images48, TNorvaButtonScale::bbsAuto, "iconCls:\"x-norva-btn-icon-48x48 x-norva-btn-icon\"", true},
      {25, &images48, TNorvaButtonScale::bbsAuto, "icon:\"img/a.png\"", true},
      {41, &images20, TNorvaButtonScale::bbsAuto, "scale:", false},
      {41, &images20, TNorvaButtonScale::bbsAuto, "iconCls:\"icon-print x-norva-btn-icon\"", true},
      {25, nullptr, TNorvaButtonScale::bbs64x64, "scale:\"large\"", true},
  };
  for (const Row& r : rows) {
    // Setup runs again for each row, so every row starts from the fixture's initial state.
    SetUp();
    auto* b = Add<TNorvaButton>("B");
    b->SetCaption("Go");
    b->SetHeight(r.height);
    b->SetScale(r.scale);
    if (r.images) {
      b->SetImages(r.images);
      b->SetImageIndex(0);
    }
    // Clears earlier output, so the search looks at this row's render only.
    Session.Response.clear();
    const std::string script = Render();
    EXPECT_EQ(script.find(r.expected) != std::string::npos, r.present) << r.height << " " << r.expected << "\n"
                                                                       << script;
  }
}

// With the icon at the right edge, the expected script stretches the inner text element to full
// width, gives the icon element a 3px right margin, and sends the align option and the image's
// class.
TEST_F(ButtonTest, IconLayoutAtTheEdge) {
  TNorvaImageList images;
  images.Add("i", "");
  auto* b = Add<TNorvaButton>("B");
  b->SetCaption("Go");
  b->SetImages(&images);
  b->SetImageIndex(0);
  b->SetIconAlign(TNorvaIconAlign::iaRight);
  b->SetIconPosition(TNorvaIconPosition::ipButtonEdge);
  const std::string script = Render();
  EXPECT_NE(script.find("iconAlign:\"right\""), std::string::npos);
  EXPECT_NE(script.find("setElProp(\"width\",\"100%\",1,\".x-btn-inner\");"), std::string::npos);
  EXPECT_NE(script.find("setElProp(\"margin-right\",\"3px\",1,\".x-btn-icon-el\");"), std::string::npos);
  EXPECT_NE(script.find("iconCls:\"i\""), std::string::npos) << script;
  // A later image change sends the classes with the setter.
  images.Add("j", "");
  // Cleared so the search cannot match the class sent in the first render.
  Session.Response.clear();
  b->SetImageIndex(1);
  EXPECT_NE(Render().find(".setIconCls(\"j\");"), std::string::npos);
}

// After the first render, changes go out as calls on MainName. The caption passes through
// accelerator conversion, so "&&Save" is sent as "&Save".
TEST_F(ButtonTest, CaptionAndScaleAfterRendering) {
  auto* b = Add<TNorvaButton>("B");
  RenderAndNext();
  b->SetCaption("&&Save");
  b->SetScale(TNorvaButtonScale::bbsMedium);
  const std::string script = Render();
  const std::string name = b->MainName();
  EXPECT_NE(script.find(name + ".setText(\"&Save\");"), std::string::npos) << script;
  EXPECT_NE(script.find(name + ".setScale(\"medium\");"), std::string::npos) << script;
}

// Gives every test a button B and a Log that handlers append to, so a test can check whether they
// ran and in what order.
class ButtonClickTest : public ControlsTest {
protected:
  TNorvaButton* Button = nullptr;
  std::vector<std::string> Log;
  void SetUp() override {
    ControlsTest::SetUp();
    Button = Add<TNorvaButton>("B");
  }
};

// A modal result alone makes the render attach a click listener, and the click sets ModalResult to
// 1 without any handler.
TEST_F(ButtonClickTest, ModalResultWithoutHandlerStillListens) {
  Button->SetModalResult(1);
  const std::string script = Render();
  EXPECT_NE(script.find(Button->MainName() + ".on(\"click\","), std::string::npos) << script;
  Send(Button, "click", {"this=" + Button->MainName()});
  EXPECT_EQ(Form->ModalResult(), 1);
}

TEST_F(ButtonClickTest, NoListenerWithoutHandlerOrModalResult) {
  EXPECT_EQ(Render().find(Button->MainName() + ".on(\"click\","), std::string::npos);
  // Assigning a handler later attaches it on the rendered button.
  Session.Response.clear();
  Button->SetOnClick([](TNorvaControl*) {});
  EXPECT_NE(Render().find(".on(\"click\","), std::string::npos);
}

// Pass 0 leaves the button visible but disabled, and pass 1 hides it but enables it. In both, the
// click must neither run the handler nor set the modal result.
TEST_F(ButtonClickTest, HiddenOrDisabledButtonsDoNothing) {
  Button->SetModalResult(2);
  Button->SetOnClick([this](TNorvaControl*) { Log.push_back("click"); });
  RenderAndNext();
  for (int hidden = 0; hidden < 2; ++hidden) {
    Button->SetVisible(!hidden);
    Button->SetEnabled(hidden);
    Send(Button, "click");
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(Form->ModalResult(), 0);
  }
  // Enabled is still true from the last loop pass, so only visibility is restored before the click
  // that works.
  Button->SetVisible(true);
  Send(Button, "click");
  EXPECT_EQ(Log, std::vector<std::string>{"click"});
  EXPECT_EQ(Form->ModalResult(), 2);
}

// The handler sees ModalResult 0, so the result is applied after it returns. It is applied even
// when the handler throws, and the exception reaches the caller of Send.
TEST_F(ButtonClickTest, ModalResultAppliedAfterTheHandlerAlsoWhenItRaised) {
  Button->SetModalResult(3);
  Button->SetOnClick([this](TNorvaControl*) {
    Log.push_back("result during handler " + std::to_string(Form->ModalResult()));
    throw std::runtime_error("handler failed");
  });
  RenderAndNext();
  EXPECT_THROW(Send(Button, "click"), std::runtime_error);
  EXPECT_EQ(Log, std::vector<std::string>{"result during handler 0"});
  EXPECT_EQ(Form->ModalResult(), 3);
}

// A handler that deletes its sender ends the click, and the modal result 4 is not applied.
TEST_F(ButtonClickTest, AHandlerThatFreesTheButtonEndsTheClick) {
  Button->SetModalResult(4);
  Button->SetOnClick([this](TNorvaControl* sender) {
    delete sender;
    Button = nullptr;
  });
  RenderAndNext();
  // Sends through a copy, because the handler sets Button to null during the click.
  TNorvaButton* b = Button;
  Send(b, "click");
  EXPECT_EQ(Button, nullptr);
  EXPECT_EQ(Form->ModalResult(), 0);
}

class LabelTest : public ControlsTest {};

// The regular caption drops its accelerator ampersand, is sent as text with angle brackets escaped
// as \x3C and \x3E, and turns its alignment into a text-align style. The HTML caption keeps its
// ampersand and is sent as html, escaped the same way.
TEST_F(LabelTest, RegularAndHtmlCaptions) {
  auto* regular = Add<TNorvaLabel>("L1");
  regular->SetCaption("&Name <b>");
  regular->SetAlignment(TAlignment::taCenter);
  auto* html = Add<TNorvaLabel>("L2");
  html->SetTextConversion(TNorvaTextConversion::txtHTML);
  html->SetCaption("a & <b>b</b>");
  html->SetAutoSize(false);
  const std::string script = Render();
  EXPECT_NE(script.find("new Ext.form.Label({id:\"" + regular->MainName() +
                        "_id\",text:\"Name \\x3Cb\\x3E\",style:{\"text-align\":\"center\"},x:0,y:0})"),
            std::string::npos)
      << script;
  // Only a label that is not auto-sized sends its size.
  EXPECT_NE(script.find("html:\"a & \\x3Cb\\x3Eb\\x3C/b\\x3E\",style:{\"text-align\":\"left\"},width:65,height:17"),
            std::string::npos)
      << script;
}

// Three caption changes in one request give a single setText with the last value, its ampersand
// removed. The HTML label's setText carries an extra false argument, which makes two calls for the
// two labels.
TEST_F(LabelTest, OneSetTextPerRequest) {
  auto* label = Add<TNorvaLabel>("L");
  auto* html = Add<TNorvaLabel>("H");
  html->SetTextConversion(TNorvaTextConversion::txtHTML);
  RenderAndNext();
  label->SetCaption("one");
  label->SetCaption("two");
  label->SetCaption("&three");
  html->SetCaption("<i>x</i>");
  std::string script = Render();
  EXPECT_EQ(Count(script, ".setText("), 2u) << script;
  EXPECT_NE(script.find(label->MainName() + ".setText(\"three\");"), std::string::npos) << script;
  EXPECT_NE(script.find(html->MainName() + ".setText(\"\\x3Ci\\x3Ex\\x3C/i\\x3E\",false);"), std::string::npos)
      << script;
  // Nothing changed: nothing sent.
  Session.Response.clear();
  EXPECT_EQ(Count(Render(), ".setText("), 0u);
}

// Only the label made non-transparent sends its colour, so 0x0000FF, written as #FF0000, appears
// once.
TEST_F(LabelTest, TransparentLabelsSendNoBackground) {
  auto* clear = Add<TNorvaLabel>("L1");
  clear->SetColor(0x0000FF);
  auto* painted = Add<TNorvaLabel>("L2");
  painted->SetTransparent(false);
  painted->SetColor(0x0000FF);
  const std::string script = Render();
  EXPECT_EQ(Count(script, "#FF0000"), 1u) << script;
}

}  // namespace
}  // namespace norva::testing
