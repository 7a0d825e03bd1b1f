/*
 * Exercises a page control with two tab sheets: the script of its first render, the single
 * statements sent for later server-side changes, the tab changes reported by the browser, and
 * loading from a stored form. The fixture adds the control, creates the sheets as its children in
 * order, and installs an OnChange that checks the sender and counts calls in Changes. Tests
 * compare Changes before and after each step. That is how they tell a user's tab change, which
 * calls OnChange, from a change made in server code, which does not.
 */
#include <stdexcept>

#include "controls/controls.h"
#include "controls/label.h"
#include "controls/page_control.h"
#include "controls_fixture.h"
#include "script/form_loader.h"

namespace norva::testing {
namespace {

class PageControlTest : public ControlsTest {
protected:
  TNorvaPageControl* Pages = nullptr;
  TNorvaTabSheet *First = nullptr, *Second = nullptr;
  // Counts OnChange calls. It stays 0 for changes made by server code.
  int Changes = 0;
  void SetUp() override {
    ControlsTest::SetUp();
    Pages = Add<TNorvaPageControl>("PC");
    Pages->SetBounds(5, 6, 300, 200);
    // The caption "&Status" is rendered as the title "Status", as the first test expects.
    First = Sheet("First", "&Status");
    Second = Sheet("Second", "Threads");
    Pages->SetOnChange([this](TNorvaControl* sender) {
      EXPECT_EQ(sender, Pages);
      ++Changes;
    });
  }
  TNorvaTabSheet* Sheet(const std::string& name, const std::string& caption) {
    // The form owns the sheet. Setting Pages as its parent adds it as the next page, so First gets
    // page index 0 and Second index 1.
    auto* s = new TNorvaTabSheet(Form.get());
    s->SetName(name);
    s->SetParent(Pages);
    s->SetCaption(caption);
    return s;
  }
  // Drops leading spaces only, so a lone statement can be compared whole. A string of spaces, or
  // an empty string, gives an empty result.
  static std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
  }
};

TEST_F(PageControlTest, ConfigurationOfPanelSheetsAndChildren) {
  auto* label = new TNorvaLabel(Form.get());
  label->SetName("L");
  label->SetParent(Second);
  label->SetBounds(10, 20, 50, 17);
  label->SetCaption("x");
  // A hidden tab is written as tabConfig:{hidden:true} on its sheet.
  Second->SetTabVisible(false);
  // Making the second sheet active writes activeTab:1 into the tab panel's config.
  Pages->SetActivePage(Second);
  const std::string script = Render();
  const std::string a = First->MainName(), b = Second->MainName(), l = label->MainName(), pc = Pages->MainName();
  const std::string expected[] = {
      a + "=new Ext.panel.Panel({id:\"" + a + "_id\",title:\"Status\",border:false,layout:\"absolute\"});",
      // The sheet's child is placed by Left and Top inside it; the sheet itself is not placed.
      l + "=new Ext.form.Label({id:\"" + l + "_id\",text:\"x\",style:{\"text-align\":\"left\"},x:10,y:20});",
      b + "=new Ext.panel.Panel({id:\"" + b + "_id\",title:\"Threads\",border:false,tabConfig:{hidden:true},items:[" +
          l + "],layout:\"absolute\"});",
      pc + "=new Ext.tab.Panel({id:\"" + pc + "_id\",items:[" + a + "," + b +
          "],activeTab:1,width:300,height:200,x:5,y:6});",
      "(function(P0,P1){return Ext.xR(\"index=\"+P0.items.indexOf(P1)+\"\"+_gv_(O4)," + pc + ",\"tabchange\");})",
  };
  for (const std::string& e : expected) EXPECT_NE(script.find(e), std::string::npos) << e << "\n" << script;
  EXPECT_EQ(Pages->ActivePageIndex(), 1);
}

TEST_F(PageControlTest, FirstPageIsActiveUntilChosen) {
  EXPECT_EQ(Pages->ActivePage(), First);
  EXPECT_EQ(Pages->ActivePageIndex(), 0);
  // While the first page is active, no activeTab is written at all.
  EXPECT_EQ(Render().find("activeTab"), std::string::npos);
  EXPECT_EQ(First->PageIndex(), 0);
  EXPECT_EQ(Second->PageIndex(), 1);
}

TEST_F(PageControlTest, ChangesAfterRenderingAreOneStatement) {
  RenderAndNext();
  const std::string a = First->MainName(), b = Second->MainName(), pc = Pages->MainName();
  struct Row {
    std::function<void()> change;
    std::string expected;
  };
  // The rows run in order and build on each other. SetActivePageIndex(1) after Second is already
  // active sends nothing, and the quotes in the new caption are escaped inside setTitle.
  const Row rows[] = {
      {[&] { Pages->SetActivePage(Second); }, pc + ".setActiveTab(" + b + ");"},
      {[&] { Pages->SetActivePageIndex(1); }, ""},
      {[&] { Pages->SetActivePageIndex(0); }, pc + ".setActiveTab(" + a + ");"},
      {[&] { Second->SetCaption("Pool \"1\""); }, b + ".setTitle(\"Pool \\\"1\\\"\");"},
      {[&] { Second->SetTabVisible(false); }, b + ".tab.setHidden(true);"},
      {[&] { Second->SetTabVisible(true); }, b + ".tab.setHidden(false);"},
  };
  for (const Row& r : rows) {
    r.change();
    EXPECT_EQ(Trimmed(Render()), r.expected);
    Session.Response.clear();
  }
  EXPECT_EQ(Changes, 0);  // the server's own changes are no user change
}

TEST_F(PageControlTest, UserTabChangeReachesTheServer) {
  RenderAndNext();
  struct Row {
    const char* index;
    TNorvaTabSheet* active;
    int changes;
  };
  // Only an index that names another existing page switches it. 7 is past the two pages and -1 is
  // no item, so both leave Second active and Changes unchanged.
  const Row rows[] = {
      {"1", Second, 1},  {"1", Second, 1},  // the echo of the page already known
      {"7", Second, 1},                     // no such page
      {"-1", Second, 1},                    // not an item
      {"0", First, 2},
  };
  for (const Row& r : rows) {
    // Each browser tab change is posted as index=N, the position of the chosen sheet in the tab
    // panel's items.
    Send(Pages, "tabchange", {std::string("index=") + r.index});
    EXPECT_EQ(Pages->ActivePage(), r.active) << r.index;
    EXPECT_EQ(Changes, r.changes) << r.index;
  }
  // Nothing goes back to the browser for a change it made itself.
  EXPECT_EQ(Render().find("setActiveTab"), std::string::npos);
}

TEST_F(PageControlTest, ForeignOrFreedPages) {
  auto* other = Add<TNorvaPageControl>("Other");
  auto* stranger = new TNorvaTabSheet(Form.get());
  stranger->SetParent(other);
  // A sheet whose parent is another page control is refused with std::invalid_argument.
  EXPECT_THROW(Pages->SetActivePage(stranger), std::invalid_argument);
  Pages->SetActivePage(Second);
  // Deleting the active sheet leaves First active and one page counted.
  delete Second;
  EXPECT_EQ(Pages->ActivePage(), First);
  EXPECT_EQ(Pages->PageCount(), 1);
}

// ActivePage = Resources names a sheet that appears later in the text, yet it is loaded as the
// active page. The hidden tab and the label under Status are loaded as well.
TEST_F(PageControlTest, StoredPagesWithTheirChildren) {
  RegisterNorvaControls();
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  object Book: TNorvaPageControl
    Left = 8
    Top = 8
    Width = 400
    Height = 300
    ActivePage = Resources
    OnChange = PageChanged
    object Status: TNorvaTabSheet
      Caption = 'Status'
      PageIndex = 0
      object Up: TNorvaLabel
        Left = 4
        Top = 4
        Caption = 'up'
      end
    end
    object Resources: TNorvaTabSheet
      Caption = 'Resources'
      TabVisible = False
      PageIndex = 1
    end
  end
end
)");
  TNorvaHandlerTable handlers;
  int changed = 0;
  handlers.Notify["PageChanged"] = [&](TNorvaForm&, TNorvaControl*) { ++changed; };
  LoadStoredForm(*Form, stored, handlers);
  TNorvaPageControl* book = nullptr;
  for (TNorvaControl* c : Form->JSForm()->Children())
    if (c->Name() == "Book") book = dynamic_cast<TNorvaPageControl*>(c);
  ASSERT_NE(book, nullptr);
  ASSERT_EQ(book->PageCount(), 2);
  EXPECT_EQ(book->ActivePage()->Name(), "Resources");
  EXPECT_FALSE(book->Pages()[1]->TabVisible());
  ASSERT_EQ(book->Pages()[0]->Children().size(), 1u);
  const std::string script = Render();
  EXPECT_NE(script.find("activeTab:1"), std::string::npos) << script;
  // A tab change from the browser calls the stored OnChange handler PageChanged once and moves the
  // active page to index 0.
  Send(book, "tabchange", {"index=0"});
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(book->ActivePageIndex(), 0);
}

}  // namespace
}  // namespace norva::testing
