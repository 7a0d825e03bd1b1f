/*
 * Tests for the string list behind item controls and for the combo box. They cover how item texts
 * are normalised, that item ids keep growing, and how each item operation on a rendered combo
 * becomes a call on its client-side store. RenderOnce records the combo's and the store's names
 * and clears the response. Expand puts those names in place of @ and $, so expected scripts can be
 * written before the names are known. Other tests cover item index and text rules, the remote
 * query answer, triggers, icon items and the order of configuration items.
 */
#include "controls/combo_box.h"
#include "controls/image_list.h"
#include "controls/string_list.h"
#include "controls_fixture.h"

namespace norva::testing {
namespace {

// Counts overlapping occurrences, since each search restarts one character after the last hit.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// In a default list, a tab becomes a space, a trailing newline disappears, and CRLF counts as one
// break, so "x\t\r\n\t" gives "x". Plain spaces such as those in " keep " stay.
TEST(StringListTest, ItemTextsAreNormalised) {
  const std::pair<const char*, const char*> rows[] = {
      {"a\tb\n", "a b"}, {"a\r\nb", "a b"}, {"a\rb\nc", "a b c"}, {"x\t\r\n\t", "x"}, {" keep ", " keep "},
  };
  TNorvaStringList list;
  for (const auto& [in, out] : rows) {
    list.Add(in);
    EXPECT_EQ(list[list.Count() - 1], out) << in;
  }
  // Memo lines keep their text.
  TNorvaStringList lines(false);
  lines.Add("a\tb");
  EXPECT_EQ(lines[0], "a\tb");
}

// Delete and Clear do not rewind the id counter: a, b and c take 0 to 2, d gets 3, and e, inserted
// before it, gets 4. A removed id is not found (-1), and StringFromId gives "" for an unknown id.
TEST(StringListTest, IdsAreNeverReused) {
  TNorvaStringList list;
  list.Assign(std::vector<std::string>{"a", "b", "c"});
  list.Delete(1);
  list.Clear();
  list.Add("d");
  list.Insert(0, "e");
  EXPECT_EQ(list.Id(0), 4);
  EXPECT_EQ(list.Id(1), 3);
  EXPECT_EQ(list.IndexOfId(3), 1);
  EXPECT_EQ(list.IndexOfId(0), -1);
  EXPECT_EQ(list.StringFromId(4), "e");
  EXPECT_EQ(list.StringFromId(-1), "");
  // Exchange moves the texts; the ids stay with the positions, as in the
  // browser's store.
  list.Exchange(0, 1);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(list.Id(0), 4);
  // Index 2 is past the two remaining items.
  EXPECT_THROW(list.Delete(2), std::out_of_range);
}

// Turning sorting on reorders the existing items, and Add then returns the sorted position, 1 for
// "b".
TEST(StringListTest, SortedListsKeepOrder) {
  TNorvaStringList list;
  list.Assign(std::vector<std::string>{"c", "a"});
  list.SetSorted(true);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(list.Add("b"), 1);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "b", "c"}));
}

// Every test gets a combo with three items, and ValueChanges counts OnChangeValue calls.
class ComboTest : public ControlsTest {
protected:
  TNorvaComboBox* Combo = nullptr;
  int ValueChanges = 0;
  std::string Name, Store;
  void SetUp() override {
    ControlsTest::SetUp();
    Combo = Add<TNorvaComboBox>("NorvaComboBox1");
    Combo->SetItems({"ceshi1", "ceshi2", "time3"});
    Combo->SetOnChangeValue([this](TNorvaControl*) { ++ValueChanges; });
  }
  // Renders, records the names Expand needs, and clears the response so the next Render shows only
  // later changes.
  std::string RenderOnce() {
    const std::string script = Render();
    Name = Combo->MainName();
    Store = Combo->Store()->PlainName();
    Session.Response.clear();
    return script;
  }
  // After each replacement, the next search starts past the inserted name, so a @ or $ inside a
  // name is left alone.
  std::string Expand(std::string text) const {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + Name.size()))
      text.replace(at, 1, Name);
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + Store.size()))
      text.replace(at, 1, Store);
    return text;
  }
};

// The store carries ids 0 to 2 as strings and a proxy to the event URL with Evt=data. It must
// appear before the combo that names it in store:.
TEST_F(ComboTest, RenderingDeclaresTheStoreFirst) {
  const std::string script = RenderOnce();
  const std::string store =
      "new Ext.data.Store({id:\"" + Store +
      "_id\",autoDestroy:true,proxy:{type:\"ajax\",url:\"/HandleEvent?IsEvent=1&Obj=" + Store +
      "&Evt=data&\"+_S_ID,reader:{type:\"json\",responseType:\"\"},timeout:30000},storeId:\"" + Store +
      "_id\",fields:[\"id\",\"val\"],data:[[\"0\",\"ceshi1\"],[\"1\",\"ceshi2\"],[\"2\",\"time3\"]]})";
  const std::string combo = "new Ext.form.field.ComboBox({id:\"" + Name +
                            "_id\",queryMode:\"local\",minChars:1,value:\"\",editable:true,store:" + Store +
                            ",displayField:\"val\",valueField:\"val\",name:\"" + Name + "\",enableKeyEvents:true";
  ASSERT_NE(script.find(store), std::string::npos) << script;
  ASSERT_NE(script.find(combo), std::string::npos) << script;
  EXPECT_LT(script.find(store), script.find(combo));
}

// A new item gets id 3, the next after the stored 0 to 2. Inserting at index 3, the end, becomes
// add, and a blank " " is sent as &nbsp;. Exchange sends two set calls with the swapped texts.
TEST_F(ComboTest, StoreCallsForItemOperations) {
  RenderOnce();
  struct Row {
    const char* what;
    std::function<void(TNorvaStringList&)> change;
    const char* expected;
  };
  // Each row starts from the three stored items with the ids that follow.
  const Row rows[] = {
      {"add", [](TNorvaStringList& l) { l.Add("HP"); }, "$.add({id:\"3\",val:\"HP\"});"},
      {"insert", [](TNorvaStringList& l) { l.Insert(1, "HP"); }, "$.insert(1,{id:\"3\",val:\"HP\"});"},
      {"insert at end", [](TNorvaStringList& l) { l.Insert(3, " "); }, "$.add({id:\"3\",val:\"&nbsp;\"});"},
      {"set", [](TNorvaStringList& l) { l.SetStrings(2, "x"); }, "$.getAt(2).set(\"val\",\"x\");"},
      {"delete", [](TNorvaStringList& l) { l.Delete(0); }, "$.removeAt(0);"},
      {"exchange", [](TNorvaStringList& l) { l.Exchange(0, 2); },
       "$.getAt(0).set(\"val\",\"time3\");$.getAt(2).set(\"val\",\"ceshi1\");"},
      {"clear", [](TNorvaStringList& l) { l.Clear(); }, "$.removeAll(false);"},
  };
  for (const Row& r : rows) {
    SetUp();
    RenderOnce();
    r.change(Combo->Items());
    // The combo's text is re-sent (unchanged) at the end of the request.
    EXPECT_EQ(Render(), Expand(std::string(r.expected) + "_sfv_(@,0,\"\");")) << r.what;
  }
}

// Assigned items replace the store with ids 3 to 5 and clear the selection. Choosing index 0 then
// sets Text to "a" and sends only the field value.
TEST_F(ComboTest, AssigningItemsContinuesTheIds) {
  RenderOnce();
  Combo->SetItems({"a", "b", "c"});
  EXPECT_EQ(Render(), Expand("$.removeAll(false);$.add({id:\"3\",val:\"a\"});$.add({id:\"4\",val:\"b\"});"
                             "$.add({id:\"5\",val:\"c\"});_sfv_(@,0,\"\");"));
  EXPECT_EQ(Combo->ItemIndex(), -1);
  Session.Response.clear();
  Combo->SetItemIndex(0);
  EXPECT_EQ(Combo->Text(), "a");
  EXPECT_EQ(Render(), Expand("_sfv_(@,0,\"a\");"));
}

// The posted text matches no item, so ItemIndex stays -1, and clearing the items keeps the text
// and sends it again.
TEST_F(ComboTest, ClearKeepsTheTypedText) {
  RenderOnce();
  Send(Combo, "dummyevent", {Posted(Combo, "typed")});
  EXPECT_EQ(Combo->Text(), "typed");
  EXPECT_EQ(Combo->ItemIndex(), -1);
  Session.Response.clear();
  Combo->Items().Clear();
  EXPECT_EQ(Render(), Expand("$.removeAll(false);_sfv_(@,0,\"typed\");"));
  EXPECT_EQ(Combo->Text(), "typed");
}

// The selection follows its item's position: inserting at 0 moves ceshi2 from 1 to 2, and deleting
// index 2, that item, clears the selection.
TEST_F(ComboTest, SelectionFollowsItsTextThroughItemChanges) {
  RenderOnce();
  Send(Combo, "dummyevent", {Posted(Combo, "ceshi2")});
  EXPECT_EQ(Combo->ItemIndex(), 1);
  Combo->Items().Insert(0, "new");
  EXPECT_EQ(Combo->ItemIndex(), 2);
  Combo->Items().Delete(2);
  EXPECT_EQ(Combo->ItemIndex(), -1);
  // The text the user chose stays in the field.
  EXPECT_EQ(Combo->Text(), "ceshi2");
}

// An out-of-range index leaves index and text as they were and sends nothing. SetText with an
// item's text selects that item, and the changes of the request send one _sfv_.
TEST_F(ComboTest, ItemIndexRules) {
  RenderOnce();
  Combo->SetItemIndex(7);  // out of range: unchanged, the text of the current selection (none)
  EXPECT_EQ(Combo->ItemIndex(), -1);
  EXPECT_EQ(Combo->Text(), "");
  EXPECT_EQ(Render(), "");
  Combo->SetItemIndex(1);
  EXPECT_EQ(Combo->Text(), "ceshi2");
  Combo->SetItemIndex(7);
  EXPECT_EQ(Combo->ItemIndex(), 1);
  Combo->SetText("time3");
  EXPECT_EQ(Combo->ItemIndex(), 2);
  EXPECT_EQ(Count(Render(), "_sfv_("), 1u);
}

// A drop-down list is rendered not editable. Posted text that matches no item leaves Text empty,
// and an item's text is taken. Switching back after rendering sends setEditable(true).
TEST_F(ComboTest, DropDownListReportsTheSelectedItem) {
  Combo->SetStyle(TNorvaComboStyle::csDropDownList);
  EXPECT_NE(RenderOnce().find("editable:false"), std::string::npos);
  Combo->SetItemIndex(2);
  EXPECT_EQ(Combo->Text(), "time3");
  RenderOnce();
  Send(Combo, "dummyevent", {Posted(Combo, "typed")});
  EXPECT_EQ(Combo->Text(), "");  // "typed" is no item
  Send(Combo, "dummyevent", {Posted(Combo, "ceshi1")});
  EXPECT_EQ(Combo->Text(), "ceshi1");
  Session.Response.clear();
  Combo->SetStyle(TNorvaComboStyle::csDropDown);
  EXPECT_EQ(Render(), Expand("@.setEditable(true);"));
}

// The answer lists the items whose text starts with the query, case-insensitive by default, with
// their indexes as ids, so "ce" matches two. CaseSensitive makes "CE" match none, AnyMatch lets
// "3" match inside "time3", and an empty query matches all three.
TEST_F(ComboTest, RemoteQueryAnswers) {
  EXPECT_EQ(Combo->RemoteQueryAnswer("ce"),
            "{metaData:{\"totalProperty\":\"total\",\"root\":\"cols\"},success:true,total:2,cols:[{\"id\":0, "
            "\"val\":\"ceshi1\"},{\"id\":1, \"val\":\"ceshi2\"}]}");
  struct Row {
    const char* query;
    bool anyMatch, caseSensitive;
    const char* total;
  };
  const Row rows[] = {
      {"CE", false, false, "total:2"}, {"CE", false, true, "total:0"}, {"3", false, false, "total:0"},
      {"3", true, false, "total:1"},   {"", false, false, "total:3"},
  };
  for (const Row& r : rows) {
    Combo->SetAnyMatch(r.anyMatch);
    Combo->SetCaseSensitive(r.caseSensitive);
    EXPECT_NE(Combo->RemoteQueryAnswer(r.query).find(r.total), std::string::npos) << r.query;
  }
  // A handler decides alone; retained results answer the empty query.
  Combo->SetRemoteQueryRetainResult(true);
  // With OnRemoteQuery set, its result alone answers, and the quotes in it are escaped. Because
  // results are retained, the empty query then gets "p"'s result back, while "zz" gets none.
  Combo->OnRemoteQuery = [](const std::string& q, std::vector<std::string>& result) {
    if (q == "p") result = {"printer \"A\""};
  };
  EXPECT_NE(Combo->RemoteQueryAnswer("p").find("cols:[{\"id\":0, \"val\":\"printer \\\"A\\\"\"}]"), std::string::npos);
  EXPECT_NE(Combo->RemoteQueryAnswer("").find("total:1"), std::string::npos);
  EXPECT_NE(Combo->RemoteQueryAnswer("zz").find("total:0"), std::string::npos);
  // A throwing handler is answered with one item that holds the exception's message.
  Combo->OnRemoteQuery = [](const std::string&, std::vector<std::string>&) { throw std::runtime_error("no printers"); };
  EXPECT_NE(Combo->RemoteQueryAnswer("x").find("total:1,cols:[{\"id\":0, \"val\":\"no printers\"}]"),
            std::string::npos);
}

// Remote mode sends queryMode remote with a 500 ms delay and no inline data. Adding an item after
// rendering deletes the combo's lastQuery instead of calling the store.
TEST_F(ComboTest, RemoteCombosLoadFromTheServer) {
  Combo->SetRemoteQuery(true);
  const std::string script = RenderOnce();
  EXPECT_NE(script.find("queryMode:\"remote\",minChars:1,queryDelay:500"), std::string::npos) << script;
  EXPECT_EQ(script.find("data:[["), std::string::npos);
  Combo->Items().Add("x");
  EXPECT_EQ(Render(), Expand("delete @.lastQuery;_sfv_(@,0,\"\");"));
}

// The trigger renders as t1 with its class, its hint, and a handler that sends trgclick with
// ButtonId, and the script hides the picker trigger. select posts the chosen text, so OnSelect
// sees "time3", and trgclick passes id 7 to OnTriggerEvent.
TEST_F(ComboTest, SelectAndTriggerEvents) {
  std::vector<std::string> log;
  Combo->SetOnSelect([&](TNorvaControl*) { log.push_back("select " + Combo->Text()); });
  Combo->OnTriggerEvent = [&](TNorvaControl*, int id) { log.push_back("trigger " + std::to_string(id)); };
  TNorvaComboTrigger t;
  t.ButtonId = 7;
  t.IconCls = "x-form-search-trigger";
  t.Hint = "Find";
  Combo->Triggers().push_back(t);
  const std::string script = RenderOnce();
  EXPECT_NE(script.find(Expand("triggers:{t1:{cls:\"x-form-search-trigger\",tooltip:\"Find\",handler:function(){"
                               "ajaxRequest(@,\"trgclick\", {id:7})}}}")),
            std::string::npos)
      << script;
  EXPECT_NE(script.find(Expand("@.getPickerTrigger().hide();")), std::string::npos) << script;
  EXPECT_NE(script.find(Expand("@.on(\"select\",")), std::string::npos) << script;
  Send(Combo, "select", {Posted(Combo, "time3"), "this=" + Name});
  Send(Combo, "trgclick", {"id=7"});
  EXPECT_EQ(log, (std::vector<std::string>{"select time3", "trigger 7"}));
}

// SetIconItems fills Items with the captions and adds an icon per item: a class name as iconStr, a
// URL as iconUrl, and an empty object for -1. The list's 20 by 24 size reaches listConfig, which
// comes before forceSelection.
TEST_F(ComboTest, IconItemsCarryTheirIconsInTheStore) {
  TNorvaImageList images(20, 24);
  images.Add("icon-printer", "");
  images.Add("", "/files/pdf.png");
  Combo->SetImages(&images);
  Combo->SetIconItems({{"Printer", 0}, {"PDF", 1}, {"Plain", -1}});
  EXPECT_EQ(Combo->Items().ToVector(), (std::vector<std::string>{"Printer", "PDF", "Plain"}));
  Combo->SetForceSelection(true);
  const std::string script = RenderOnce();
  EXPECT_NE(script.find(Expand("fields:[\"id\",\"val\",\"icon\"],data:[[\"0\",\"Printer\", "
                               "{iconStr:\"icon-printer\"}],[\"1\",\"PDF\", {iconUrl:\"/files/pdf.png\"}],"
                               "[\"2\",\"Plain\", {}]]")),
            std::string::npos)
      << script;
  // The list configuration comes first, with the image size.
  const size_t list = script.find("listConfig:{getInnerTpl:function(){return ");
  ASSERT_NE(list, std::string::npos) << script;
  EXPECT_NE(script.find("hasIcon:{width:\"20px\",height:\"24px\"}}", list), std::string::npos) << script;
  EXPECT_LT(list, script.find("forceSelection:true")) << script;
  EXPECT_NE(script.find("width:20px;height:24px;", list), std::string::npos) << script;
}

// The items are checked as one contiguous string, so their order is fixed, and ecUpperCase appears
// as norvaCase "up". Changing HideTrigger after rendering sends only its setter.
TEST_F(ComboTest, ConfigurationItemsInOrder) {
  Combo->SetCharCase(TNorvaEditCharCase::ecUpperCase);
  Combo->SetForceSelection(true);
  Combo->SetCaseSensitive(true);
  Combo->SetHideTrigger(true);
  Combo->SetRemoteQueryCache(false);
  Combo->SetRemoteQuery(true);
  Combo->SetAnyMatch(true);
  Combo->SetText("ceshi2");
  Combo->SetStyle(TNorvaComboStyle::csDropDown);
  Combo->SetMatchFieldWidth(false);
  const std::string script = RenderOnce();
  EXPECT_NE(script.find("norvaCase:\"up\",forceSelection:true,caseSensitive:true,hideTrigger:true,"
                        "queryCaching:false,queryMode:\"remote\",minChars:1,queryDelay:500,anyMatch:true,"
                        "value:\"ceshi2\",editable:true,matchFieldWidth:false,"),
            std::string::npos)
      << script;
  Combo->SetHideTrigger(false);
  EXPECT_EQ(Render(), Expand("@.setHideTrigger(false);"));
}

}  // namespace
}  // namespace norva::testing
