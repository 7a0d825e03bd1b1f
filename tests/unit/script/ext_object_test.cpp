/*
 * Tests the client object layer that writes Ext JS script into the session's response. Objects are
 * named O plus an uppercase hexadecimal sequence number and registered in the session; within one
 * response their configuration entries and declarations are collected, and Final assembles them,
 * moving declarations in front of code that refers to them. Names in the raw buffer are marked
 * with chr(4) around the number until then. After NextResponse, setters become method calls,
 * options that can only be configured raise an error, and wrapper calls, list items, frees, AJAX
 * calls, URLs and expression keys each follow the rules checked here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "script/ext_container.h"
#include "script/ext_object.h"
#include "script/ext_object_list.h"
#include "script/js_encode.h"
#include "script_test_support.h"

namespace norva::testing {
namespace {

// Returns the message of any std::exception thrown by f, or "(no error)"; other exception types
// pass through.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Every config-option error ends with this text after the option.
const std::string kConfigTail =
    "<br/>is refering a previous request,<br/>it's not allowed in AJAX request or JS handler.<br/>Use "
    "equivalent Public Property or Method instead.";

using ExtObjectTest = ScriptTest;

TEST_F(ExtObjectTest, ClientNamesCountInUppercaseHexadecimalAndAreRegistered) {
  std::vector<TExtObject*> objects;
  for (int i = 0; i < 17; ++i) objects.push_back(TExtObject::Create());
  // Sequence numbers start at 0 and the name is O plus the number in uppercase hexadecimal: 10
  // gives OA and 16 gives O10.
  const std::vector<std::pair<int, std::string>> cases = {{0, "O0"}, {9, "O9"}, {10, "OA"}, {15, "OF"}, {16, "O10"}};
  for (const auto& [index, name] : cases) {
    EXPECT_EQ(objects[index]->PlainName(), name);
    EXPECT_EQ(objects[index]->JSSeq(), static_cast<uint32_t>(index));
    EXPECT_EQ(Session.FindObject(name), objects[index]);
  }
  // Only O0 to O10 exist, so this name is unknown.
  EXPECT_EQ(Session.FindObject("o1f"), nullptr);
  EXPECT_EQ(Session.FindObject("oa"), objects[10]) << "registry ignores letter case";
  Final();
}

TEST_F(ExtObjectTest, DeclaredButtonFinalisesToDeclarationAndNameStatement) {
  // Setting Sequence makes the next object O5.
  Session.Sequence = 5;
  auto* button = TExtObject::JSCreate<TExtComponent>("Ext.button.Button");
  button->JSCode("text:" + QuoteJS("OK"));
  button->SetId(button->JSName() + "_id");
  // Configuration entries and the id go into the constructor, and the nm assignment follows the
  // declaration.
  EXPECT_EQ(Final(), " O5=new Ext.button.Button({text:\"OK\",id:\"O5_id\"});O5.nm=\"O5\";");
}

// ConfigValue falls back to the class default until a setter stores a value of the object's own.
TEST_F(ExtObjectTest, SetterValuesShadowTheClassFieldDefaults) {
  auto* container = TExtObject::JSCreate<TExtContainer>("Ext.panel.Panel");
  auto* component = TExtObject::Create<TExtComponent>();
  auto* member = TExtObject::CreateInternal<TExtComponent>(container, "member");  // no InitDefaults
  const std::vector<std::tuple<TExtUtilObservable*, std::string, std::string>> cases = {
      {container, "AutoDestroy", "true"},
      {container, "ClearCls", "\"x-form-clear-left\""},
      {component, "DisabledClass", "\"x-item-disabled\""},
      {component, "LabelSeparator", "\":\""},
      {component, "AutoDestroy", "null"},  // a container default only
      {component, "Cls", "null"},
      {member, "AllowDomMove", "null"},
  };
  for (const auto& [object, property, expected] : cases)
    EXPECT_EQ(EncodeValues({object->ConfigValue(property)}), expected) << property;
  component->SetLabelSeparator("-");
  container->SetAutoDestroy(false);
  EXPECT_EQ(EncodeValues({component->ConfigValue("LabelSeparator")}), "\"-\"");
  EXPECT_EQ(EncodeValues({container->ConfigValue("AutoDestroy")}), "false");
  auto* other = TExtObject::Create<TExtComponent>();
  EXPECT_EQ(EncodeValues({other->ConfigValue("LabelSeparator")}), "\":\"") << "the default is shared, not changed";
  Final();
}

TEST_F(ExtObjectTest, LocalAndInitDeclarations) {
  TExtObject::CreateLocal();
  auto* task = new TExtObject();
  task->Init("Ext.TaskManager");
  // CreateLocal declares with var, and Init assigns an existing client expression instead of new;
  // neither writes an nm line, yet Init's object is still found by name.
  EXPECT_EQ(Final(), " var O0=new Object({}); O1=Ext.TaskManager;");
  EXPECT_EQ(Session.FindObject("O1"), task);
}

TEST_F(ExtObjectTest, ConfigEntriesFollowTheBraceAndAreCommaSeparatedInOrder) {
  auto* c = TExtObject::Create<TExtComponent>();
  c->SetCls("a");
  c->SetAutoScroll(true);
  c->SetX(3);
  c->SetWidth(1.5);
  c->SetRegion("rgCenter");
  c->SetHidden_(false);
  // Entries keep the order in which they were set, and rgCenter is written as "center"; SetHidden_
  // becomes a property assignment after the nm line, not an entry.
  EXPECT_EQ(Final(),
            " O0=new Ext.Component({cls:\"a\",autoScroll:true,x:3,width:1.5,region:\"center\"});"
            "O0.nm=\"O0\";O0.hidden=false;");
}

TEST_F(ExtObjectTest, LaterResponsesCallSettersOrRaiseTheConfigOptionError) {
  auto* c = TExtObject::Create<TExtComponent>();
  c->SetIsMobile(true);
  c->SetX(1);
  Final();
  NextResponse();
  c->SetWidth(100);
  c->SetHeight(20);
  // autoScroll can only be configured, so in a later response it throws, naming the object and
  // value, and writes nothing.
  EXPECT_EQ(ErrorOf([&] { c->SetAutoScroll(true); }), "Config Option: O0->autoScroll:true" + kConfigTail);
  // Width and height become setWidth and setHeight calls.
  EXPECT_EQ(Final(), "O0.setWidth(100);O0.setHeight(20);");
}

TEST_F(ExtObjectTest, PlacementErrors) {
  // A member call on a marked name that was never declared.
  EXPECT_EQ(ErrorOf([&] {
              // Code addressing a marked name that was never declared is refused, with the class
              // and member in the message.
              Session.JSCode(
                  "O\x04"
                  "9\x04.show();",
                  "TExtButton");
            }),
            "Public property or Method: 'TExtButton.show' requires explicit 'var' declaration.");
  EXPECT_EQ(ErrorOf([&] {
              Session.JSCode(
                  "O\x04"
                  "9\x04.text=1;",
                  "TExtButton");
            }),
            "Public property or Method: 'TExtButton.text' requires explicit 'var' declaration.");
  // Exempt: singleton classes and declarations.
  Session.JSCode(
      "O\x04"
      "9\x04.show();",
      "TExtQuickTipsSingleton");
  Session.JSCode(
      "\x03/*var*/ O\x04"
      "9\x04.x=1;",
      "TExtButton");
  // A configuration entry without ';' is refused; given a target name it becomes the config-option
  // error instead.
  EXPECT_EQ(ErrorOf([&] { Session.JSCode("text:1"); }), "Missing ';' in command: text:1");
  EXPECT_EQ(ErrorOf([&] {
              Session.JSCode("text:1", "",
                             "O\x04"
                             "7\x04");
            }),
            "Config Option: O7->text:1" + kConfigTail);
  EXPECT_EQ(Final(), "O9.show(); O9.x=1;");
}

TEST_F(ExtObjectTest, NoCurrentSessionRaises) {
  TCurrentSessionBinding none(nullptr);
  EXPECT_EQ(ErrorOf([] { TExtObject::Create(); }), "Attempt to access nil session reference");
}

TEST_F(ExtObjectTest, WrapperCallsChainAndReuseTheirCommand) {
  Session.Sequence = 5;
  auto* button = TExtObject::JSCreate<TExtComponent>("Ext.button.Button");
  Final();
  NextResponse();
  // The getter call is written into this response.
  button->GetEl();
  // A call through another client class is chained onto the getter.
  button->JSCode(button->JSName() + ".hide();", "TExtElement");
  EXPECT_EQ(Final(), "O5.getEl().hide();");
}

// A call of another client class is chained only onto a getter, whose result
// is the object it addresses; in every other case it is a statement of its own.
TEST_F(ExtObjectTest, CallsOfAnotherClassAreNeverLost) {
  Session.Sequence = 5;
  auto* button = TExtObject::JSCreate<TExtComponent>("Ext.button.Button");  // O5
  Final();
  NextResponse();
  button->GetEl();
  // With hide() in between, the element call is no longer chained onto getEl.
  button->Hide();
  button->JSCode(button->JSName() + ".addCls(\"x\");", "TExtElement");
  EXPECT_EQ(Final(), "O5.getEl();O5.hide();O5.addCls(\"x\");");

  // The getter of an earlier response is not in this buffer.
  NextResponse();
  button->GetEl();
  NextResponse();
  button->JSCode(button->JSName() + ".focus();", "TExtElement");
  EXPECT_EQ(Final(), "O5.focus();");
}

TEST_F(ExtObjectTest, ListItemAddedInAnEventAnswerIsAStatementOfTheOwner) {
  auto* panel = TExtObject::Create<TExtContainer>();                      // O0, items O5
  auto* item = TExtObject::JSCreate<TExtComponent>("Ext.button.Button");  // O8
  Final();
  NextResponse();
  Session.FIsAjax = true;
  // In an AJAX response, adding an already declared item becomes the owner's add() call after the
  // item's own statements.
  item->Show();
  panel->Items()->Add(item);
  EXPECT_EQ(Final(), "O8.show();O0.add(O8);");
}

TEST_F(ExtObjectTest, WrapperCallUsedAsFunctionValueIsTakenOutOfTheBuffer) {
  auto* button = TExtObject::Create<TExtComponent>();  // O0, lists O1..O3
  Final();
  NextResponse();
  button->Show();
  auto* target = TExtObject::Create<TExtComponent>();
  // Function wraps the button's pending show() call as the listener value: it leaves the buffer
  // and appears inside function(){return ...}.
  target->SetListeners(TJSValue::Function(button));
  EXPECT_EQ(Final(), " O4=new Ext.Component({listeners:function(){return O0.show();}});O4.nm=\"O4\";");
  // The setter took the handle out of the registry (its name stays): the
  // caller frees it.
  EXPECT_TRUE(Session.ExistsReference("O0"));
  EXPECT_EQ(Session.FindObject("O0"), nullptr);
  delete button;
  // A null object first in the list encodes as {}, but in the middle it is left out.
  EXPECT_EQ(EncodeValues({static_cast<TExtObject*>(nullptr), 1}), "{},1");
  EXPECT_EQ(EncodeValues({1, static_cast<TExtObject*>(nullptr), 2}), "1,2");
}

TEST_F(ExtObjectTest, ReferencedObjectDeclaredLaterMovesInFront) {
  auto* a = TExtObject::Create();
  auto* b = TExtObject::Create();
  a->JSCode("menu:" + b->JSName());
  // a names b in its configuration, so b's declaration moves in front of a's; the nm lines follow
  // in creation order.
  EXPECT_EQ(Final(), " O1=new Object({}); O0=new Object({menu:O1});O0.nm=\"O0\";O1.nm=\"O1\";");
}

TEST_F(ExtObjectTest, MoveDeclarationBlockMovesTheWholeSetUp) {
  auto* b = TExtObject::Create();
  auto* a = TExtObject::Create();
  a->JSCode(a->JSName() + ".show();");
  Session.Response += "/*\x04*/";
  // a's declaration, nm line and show() call move in front of b's declaration, and the appended
  // chr(4) comment does not appear in the result.
  MoveDeclarationBlock(a->JSName(), b->JSName());
  EXPECT_EQ(Final(), " O1=new Object({});O1.nm=\"O1\";O1.show(); O0=new Object({});O0.nm=\"O0\";");
}

TEST_F(ExtObjectTest, ContainerItemsAreListedInItsConfiguration) {
  auto* panel = TExtObject::Create<TExtContainer>();  // O0, its lists O1..O7 (items O5)
  auto* first = new TExtComponent();
  // Names used by each object's lists are skipped, so the second item is OC.
  first->JSAddTo("Ext.button.Button", panel->Items());  // O8, its lists O9..OB
  auto* second = new TExtComponent();
  second->JSAddTo("Ext.button.Button", panel->Items());  // OC
  EXPECT_EQ(panel->Items()->Count(), 2);
  EXPECT_EQ(panel->Items()->Item(1), second);
  // Past the last item, Item gives null.
  EXPECT_EQ(panel->Items()->Item(2), nullptr);
  EXPECT_EQ(Final(),
            " O8=new Ext.button.Button({}); OC=new Ext.button.Button({}); O0=new "
            "Ext.container.Container({items:[O8,OC]});O0.nm=\"O0\";O8.nm=\"O8\";OC.nm=\"OC\";");
  // A freed item leaves an empty slot.
  TExtObject::Free(first);
  // Freeing leaves the count unchanged and removes the name from lookup.
  EXPECT_EQ(panel->Items()->Count(), 2);
  EXPECT_EQ(panel->Items()->Item(0), nullptr);
  EXPECT_EQ(Session.FindObject("O8"), nullptr);
}

TEST_F(ExtObjectTest, ListItemsAsLiteralsAndInLaterAjaxResponses) {
  auto* list = TExtObjectList::Create(nullptr, "buttons");  // O0
  auto* item = new TExtObject();
  // Given a marked name by hand, it is never declared and is written as new Object({}) in the
  // list.
  item->FJSName =
      "O\x04"
      "F\x04";
  list->Add(item);
  auto* config = JSObject("a:1");
  // The list does not dispose of this config object, so the test deletes it; as a config object it
  // is written as its literal.
  config->FAutoDispose = false;
  config->FISConfigObject = true;
  list->Add(config);
  // A list created with a key becomes an array literal declaration.
  EXPECT_EQ(Final(), " O0=[new Object({}),{a:1}];");
  EXPECT_TRUE(Session.ExistsReference("O0"));
  delete config;
  delete list;

  // An AJAX request adds to a container that the browser already has.
  auto* panel = TExtObject::Create<TExtContainer>();  // O1, items O6
  Final();
  NextResponse();
  Session.FIsAjax = true;
  auto* late = new TExtComponent();
  late->FJSName =
      "O\x04"
      "20\x04";
  // Inserting at index 0 in an AJAX response becomes an insert call whose result is assigned to
  // the item's name.
  panel->Items()->Add(late, 0);
  EXPECT_EQ(Final(), " O20=O1.insert(0,{});");
}

TEST_F(ExtObjectTest, FreeAndRegistryLifetime) {
  auto* never = new TExtObject();
  // An object that was never created has nothing to free.
  TExtObject::Free(never);  // never created: nothing happens
  delete never;
  auto* a = TExtObject::Create();
  auto* b = TExtObject::Create();
  // DeleteFromGarbage(true) removes b from lookup but keeps its name referenced.
  b->DeleteFromGarbage(true);
  EXPECT_TRUE(Session.ExistsReference("O1"));
  EXPECT_EQ(Session.FindObject("O1"), nullptr);
  Final();
  NextResponse();
  // Free with true also drops the reference; both deletions write norvaDelete calls in this
  // response.
  TExtObject::Free(a, true);
  EXPECT_FALSE(Session.ExistsReference("O0"));
  b->Delete();
  delete b;
  EXPECT_EQ(Final(), "norvaDelete(O0);norvaDelete(O1);");
}

TEST_F(ExtObjectTest, ComponentsDestroyThemselvesOnTheClient) {
  auto* c = TExtObject::Create<TExtComponent>();
  Final();
  NextResponse();
  TExtObject::Free(c, true);
  // A freed component is destroyed with destroy() instead of norvaDelete.
  EXPECT_EQ(Final(), "O0.destroy();");
}

TEST_F(ExtObjectTest, ServerCallsAndUrls) {
  Session.Sequence = 5;
  Session.FBasePath = "/app";
  auto* button = TExtObject::JSCreate<TExtComponent>("Ext.button.Button");
  Final();
  NextResponse();
  // With true the command is kept for MakeJSFunction and TakeCommand instead of being written, so
  // the response stays empty; %1 turns into the function's P1.
  button->Ajax("click", {"x", "%1"}, true);
  EXPECT_EQ(MakeJSFunction(button->JSCommand()),
            "function(P0,P1){return Ext.xR(\"x=\"+P1+\"\",O\x04"
            "5\x04,\"click\");}");
  EXPECT_EQ(button->TakeCommand(),
            "Ext.xR(\"x=\"+%1+\"\",O\x04"
            "5\x04,\"click\")");
  EXPECT_EQ(Session.Response, "");
  button->FAsyncCall = false;
  auto* raw = JSObject("this.getValue()", "", false);
  raw->FHasStatement = true;
  // A method name instead of an event gives Ext.xReq to the base path plus "Save"; the statement
  // object is inlined as an expression, numbers and booleans as literals, the extra text is
  // appended, and false follows FAsyncCall.
  button->Ajax("Save", {"v", raw, "n", 2, "b", true}, false, "_x_()");
  // EventURL carries Obj, Root and Evt; DataURL uses the event data.
  Session.Response += "var u=" + EventURL(button, "click", "R") + ",d=" + DataURL(button) + ";";
  Session.Response += "var m=\"" + MethodURI("Get", {"a", 1}) + "\";";
  EXPECT_EQ(Final(),
            "Ext.xReq(\"/app/Save\",\"v=\"+this.getValue()+\"&n=2&b=true\"+_x_(),O5,\"Save\",false);"
            "var u=\"/app/HandleEvent?IsEvent=1&Obj=O5&Root=R&Evt=click&\"+_S_ID,"
            "d=\"/app/HandleEvent?IsEvent=1&Obj=O5&Evt=data&\"+_S_ID;var m=\"/app/Get?a=1\";");
}

TEST_F(ExtObjectTest, UrlParamsWithAWrongNameWritesAnErrorBox) {
  auto* o = TExtObject::Create();
  Final();
  NextResponse();
  // Parameters are name/value pairs; the 2 in place #3 is not a name, so only a=1 is kept and an
  // error box is written into the response.
  EXPECT_EQ(UrlParams({"a", 1, 2, "x"}, o, "Load"), "a=1");
  EXPECT_EQ(Final(),
            "Ext.Msg.show({title:\"Error\",msg:\"Ajax method: Load has an invalid parameter name in place "
            "#3\",icon:Ext.Msg.ERROR,buttons:Ext.Msg.OK});");
}

TEST_F(ExtObjectTest, ExpressionKeysAreReplacedWhenFinalised) {
  Session.Sequence = 5;
  const int64_t key = JSExpression("%s.getValue()+%d", {"O5", 2});
  EXPECT_EQ(key, -0x757);
  // The key is written as a value and replaced by the formatted expression when finalised, which
  // also empties JSReturns.
  Session.Response += "x=" + IntegerToJS(key) + ";";
  auto* c = TExtObject::Create();  // O6: expression keys draw from the name counter
  EXPECT_EQ(c->PlainName(), "O6");
  EXPECT_EQ(Final(), "x=O5.getValue()+2; O6=new Object({});O6.nm=\"O6\";");
  EXPECT_TRUE(Session.JSReturns.empty());
}

// A key is replaced where it was written as a value, never inside a text
// that happens to read like one (a caption, a posted value echoed back).
TEST_F(ExtObjectTest, ExpressionKeysAreReplacedOnlyWhereTheyWereWritten) {
  Session.Sequence = 5;
  const int64_t width = JSExpression("O1.getWidth()");
  ASSERT_EQ(width, -1879);
  const int64_t height = JSExpression("%d/2", {width});  // -1895, holds the first key
  const std::string caption = "-1879 of -18799 and -1895";
  auto* o = TExtObject::Create();
  o->JSCode("text:" + QuoteJS(caption));
  // Keys written as values are replaced, including the first key inside the second; the same
  // digits in the quoted caption and in the UrlParams output stay.
  o->JSCode("width:" + ParamsToString({width}, false, 1));
  o->JSCode("height:" + ParamsToString({height}, false, 1));
  // Both keys drew from the name counter, so the object is O7.
  Session.Response += "f(" + JSString("g()") + ",\"" + UrlParams({"c", caption}) + "\");";
  EXPECT_EQ(Final(),
            " O7=new Object({text:\"-1879 of -18799 and -1895\",width:O1.getWidth(),height:O1.getWidth()/2});"
            "O7.nm=\"O7\";f(g(),\"c=-1879 of -18799 and -1895\");");
  EXPECT_TRUE(Session.JSReturns.empty());
}

TEST_F(ExtObjectTest, RequestDownloadAndFunctionValues) {
  Session.FBasePath = "/s/";
  auto* o = TExtObject::Create();
  // The returned function value sets Download.src to the method URL; the base path's trailing
  // slash is not doubled.
  auto* f = o->RequestDownload("GetFile", {"name", "a.txt"});
  // With a name, the function is written into the response; without one it is returned as a value
  // for ParamsToString.
  JSFunction("f", "a", "return a;");
  Session.Response += "var g=[" + ParamsToString({f, JSFunction("a", "return 1;")}) + "];";
  EXPECT_EQ(Final(),
            " O0=new Object({});O0.nm=\"O0\";function f(a){return a;};"
            "var g=[function(){Download.src=\"/s/GetFile?name=a.txt\";},function(a){return 1;}];");
}

}  // namespace
}  // namespace norva::testing
