// The application's stored main form, rendered with the real control
// classes: what the browser receives for each control, and the printer-list
// flow (memo change refills the combo) at the level of the script.
#include <fstream>
#include <sstream>

#include "controls/combo_box.h"
#include "controls/controls.h"
#include "controls/memo.h"
#include "controls_fixture.h"
#include "script/form_loader.h"

namespace norva::testing {
namespace {

// Reads the whole file as bytes. If the file cannot be opened the result is empty, and the
// ASSERT_FALSE in SetUp turns that into a failed setup rather than a load of nothing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MainFormControlsTest : public ControlsTest {
protected:
  void SetUp() override {
    ControlsTest::SetUp();
    RegisterNorvaControls();
    // The path is built from NORVA_SOURCE_DIR, so the test depends on that macro naming the source
    // tree at build time.
    const std::string text = ReadFile(std::string(NORVA_SOURCE_DIR) + "/src/app/resources/TMainForm.form");
    ASSERT_FALSE(text.empty());
    TNorvaHandlerTable handlers;
    // A name the stored form binds must be in the table, or loading stops with "Handler ... not
    // found". The two buttons therefore get handlers that do nothing.
    for (const char* name : {"NorvaButton4Click", "NorvaButton8Click"})
      handlers.Notify[name] = [](TNorvaForm&, TNorvaControl*) {};
    // The printer-list handler: the memo's lines become the combo's items and
    // the first one is selected.
    handlers.Notify["NorvaMemo1Change"] = [this](TNorvaForm&, TNorvaControl*) {
      // Assign copies the memo's lines into the combo. SetItemIndex(0) then makes the first line
      // the combo's text, which the second test checks.
      Combo()->Items().Assign(Memo()->Lines());
      Combo()->SetItemIndex(0);
    };
    handlers.Ajax["NorvaFormAjaxEvent"] = [](TNorvaForm&, TNorvaControl*, const std::string&, const TNorvaStrings&) {};
    LoadStoredForm(*Form, ParseStoredResource(text), handlers);
  }
  template <class T>
  T* Get(const std::string& name) {
    // Only the form's direct children are searched. A name that is absent, nested under another
    // control, or of another type gives nullptr.
    for (TNorvaControl* c : Form->JSForm()->Children())
      if (c->Name() == name) return dynamic_cast<T*>(c);
    return nullptr;
  }
  TNorvaComboBox* Combo() { return Get<TNorvaComboBox>("NorvaComboBox1"); }
  TNorvaMemo* Memo() { return Get<TNorvaMemo>("NorvaMemo1"); }
};

TEST_F(MainFormControlsTest, RenderedControls) {
  const std::string script = Render();
  const std::string button4 = Get<TNorvaControl>("NorvaButton4")->MainName();
  const std::string button8 = Get<TNorvaControl>("NorvaButton8")->MainName();
  const struct {
    std::string fragment;
    bool present;
  } rows[] = {
      {button4 + "=new Ext.button.Button({id:\"" + button4 + "_id\",text:\"获取打印机列表\",scale:\"medium\"", true},
      {button8 + "=new Ext.button.Button({id:\"" + button8 + "_id\",text:\"打印示例报表\",tabIndex", true},
      {"data:[[\"0\",\"ceshi1\"],[\"1\",\"ceshi2\"],[\"2\",\"time3\"]]", true},
      {"queryMode:\"local\",minChars:1,value:\"\",editable:true,store:", true},
      {"value:\"NorvaMemo1\\n\"", true},
      {"value:\"127.0.0.1\"", true},
      {"value:\"12345\"", true},
      {"boxLabel:\"打印预览\",checked:false", true},
      {"text:\"端口\",style:{\"text-align\":\"left\"}", true},
  };
  // Each fragment must be found exactly when its flag is true. The fragment is streamed with a
  // failure so the failing row can be told apart.
  for (const auto& r : rows) EXPECT_EQ(script.find(r.fragment) != std::string::npos, r.present) << r.fragment;
  // The smaller button has no scale of its own.
  const size_t at = script.find(button8 + "=new");
  EXPECT_EQ(script.substr(at, script.find("});", at) - at).find("scale:"), std::string::npos);
}

TEST_F(MainFormControlsTest, PrinterNamesFromTheMemoRefillTheCombo) {
  // The first render is consumed here, so the Render() at the end holds only the reply to the memo
  // change.
  RenderAndNext();
  const std::string memo = Memo()->MainName(), combo = Combo()->MainName(), store = Combo()->Store()->PlainName();
  // The posted memo value is URL-encoded: %20 is a space and %0A a line break. The three lines
  // with a trailing break become three items, not four.
  Send(Memo(), "change", {Posted(Memo(), "HP%20LaserJet%0APDF%0AFax%0A"), "This=" + memo});
  EXPECT_EQ(Combo()->Items().ToVector(), (std::vector<std::string>{"HP LaserJet", "PDF", "Fax"}));
  EXPECT_EQ(Combo()->Text(), "HP LaserJet");
  // The store is emptied and refilled in place. The new items get ids 3, 4 and 5, after the 0 to 2
  // of the stored items, and the combo's value is then set to the first one.
  EXPECT_EQ(Render(), "_rsov_(" + memo + ",0);" + store + ".removeAll(false);" + store +
                          ".add({id:\"3\",val:\"HP LaserJet\"});" + store + ".add({id:\"4\",val:\"PDF\"});" + store +
                          ".add({id:\"5\",val:\"Fax\"});_sfv_(" + combo + ",0,\"HP LaserJet\");");
}

}  // namespace
}  // namespace norva::testing
