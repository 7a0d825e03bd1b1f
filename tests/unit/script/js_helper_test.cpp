/*
 * Tests TNorvaJSHelper, which writes a control's calls as script on its default Ext object. It
 * covers method and global calls, configuration while the object is still being declared, setter
 * calls after that, server events, dispatch, client listeners, value builders and deferred ids.
 * FakeControl is the controller: its object list creates the main object on the first Get("@").
 * The session sequence starts at 5, so that object is O5. Most tests call Final and NextResponse,
 * so the declaration stays out of the text they check.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/ext_component.h"
#include "script/js_encode.h"
#include "script/js_helper.h"
#include "script/js_object_list.h"
#include "script_test_support.h"

namespace norva::testing {
namespace {

// A control stand-in: a button Button1 on the form MainForm whose main object
// comes from its object list.
class FakeControl : public INorvaJSController {
public:
  // Enabled feeds HelperEnabled and HasObject decides whether DefaultObject returns the main
  // object. Prologue and Extra are returned for every event and object.
  std::unique_ptr<TNorvaJSHelper> Helper;
  TJSObjectList Objects;
  bool Enabled = true;
  bool HasObject = true;
  std::string Prologue;
  std::string Extra;

  // The object list needs the helper, and the helper needs this object, so the list starts with no
  // helper here.
  FakeControl() : Objects(nullptr) {}
  // Rebuilds the object list in place once the helper exists. Start must run before Main or any
  // helper call.
  void Start() {
    Helper = std::make_unique<TNorvaJSHelper>(this);
    Objects.~TJSObjectList();
    new (&Objects) TJSObjectList(Helper.get());
    Objects.SetMainClass("Ext.button.Button");
  }
  // The "@" entry is created on first use with the main class set in Start.
  TExtComponent* Main() { return Objects.Get<TExtComponent>("@"); }

  TExtObject* DefaultObject() override { return HasObject ? Main() : nullptr; }
  std::string ComponentName() const override { return "Button1"; }
  std::string ComponentClassName() const override { return "TNorvaButton"; }
  void* OwnerComponent() override { return this; }
  TExtObject::THandleEventIntercept EventIntercept() override { return {}; }
  bool HelperEnabled() const override { return Enabled; }
  std::string ExtraEventParams(const std::string&, TExtObject*) override { return Extra; }
  std::string ListenerPrologue(const std::string&, TExtObject*) override { return Prologue; }
  // These names form the path that StableId turns into deferred ids.
  std::vector<std::string> StableIdNames() override { return {"MainForm", "Button1"}; }
};

class JsHelperTest : public ScriptTest {
protected:
  FakeControl Control;
  void SetUp() override {
    // The sequence is set before Start, so the main object gets the name O5.
    Session.Sequence = 5;
    Control.Start();
  }
  TNorvaJSHelper& H() { return *Control.Helper; }
};

TEST_F(JsHelperTest, CallFormsInALaterResponse) {
  Control.Main();  // O5, declared with its id
  Final();
  NextResponse();
  // After the declaration has been sent, each call becomes a statement on O5. The delayed forms go
  // through Ext.defer with O5 as scope, and the Try forms are wrapped in try and catch.
  H().CallMethod("doLayout");
  H().CallMethod("setText", {"x"});
  H().CallMethodText("setSize", "1,2");
  H().CallMethodAssign("getValue", {}, "v");
  H().CallMethodDelayed("focus", {false}, 10);
  H().CallGlobal("alert", {1});
  H().CallGlobalAssign("f", {"a", 2}, "w");
  H().CallGlobalDelayed("g", {}, 5);
  H().TryCallMethod("blur", "");
  H().TryCallGlobal("h", "1");
  H().DeferFunction(H().MakeFunction("a", "return a;"), 20);
  H().CallFunctionObject(H().MakeFunctionFromExpression("x(%1);"), {1, 2});
  // The \x01 mark stands for the object's name, so this code becomes O5.focus().
  H().EmitCode("\x01.focus();");
  H().SetProperty("hidden", {true});
  H().SetPropertyRaw("el", "null");
  H().DeclareClientVar("a", {1});
  H().DeclareClientVar("b");
  H().DeleteClientVar("b");
  // Appended code is trimmed of surrounding white space, and text that is only white space adds
  // nothing.
  H().AppendToResponse("  x=1 \n");
  H().AppendToResponse("// c/");
  H().AppendToResponse(" \t");
  EXPECT_EQ(Final(),
            "O5.doLayout();O5.setText(\"x\");O5.setSize(1,2);v=O5.getValue();"
            "Ext.defer(function(){O5.focus(false);},10,O5);alert(1);w=f(\"a\",2);"
            "Ext.defer(function(){g();},5,O5);try{O5.blur()}catch(e){};try{h(1)}catch(e){};"
            "Ext.defer(function(a){return a;},20);(function(P0,P1){return x(P1);})(1,2);"
            "O5.focus();O5.hidden=true;O5.el=null;var a=1;var b;delete b;x=1;// c/");
}

// Before FlushPending, every config call adds to the constructor's options. Entries under one key,
// such as listeners, merge into one object. A plugin with a class goes through Ext.create, and an
// empty class gives a plain object.
TEST_F(JsHelperTest, ConfigurationWhileDeclaringAndSetterCallsLater) {
  H().SetConfig("text", {"OK"});
  H().SetConfigRaw("handler", "f");
  H().SetConfigPairs({"a-b", 1, "c", false});
  H().SetConfigOrCall("width", {10}, "setWidth");
  H().AddConfigObjectEntry("listeners", "a", {1});
  H().AddConfigObjectEntry("listeners", "b", {2});
  H().AddConfigObjectEntry("style", {"color", "red"});
  H().AddConfigArrayItems("cls", {"x", "y"});
  H().AddPlugin("Ext.ux.P", {"k", 1});
  H().AddPlugin("", {"k", 2});
  H().FlushPending();
  EXPECT_EQ(Final(),
            " O5=new Ext.button.Button({id:\"O5_id\",text:\"OK\",handler:f,\"a-b\":1,c:false,width:10,"
            "listeners:{a:1,b:2},style:{color:\"red\"},cls:[\"x\",\"y\"],"
            "plugins:[Ext.create(\"Ext.ux.P\",{k:1}),{k:2}]});O5.nm=\"O5\";");
  // Once O5 is sent, SetConfigOrCall calls the setter when one is named and does nothing
  // otherwise. SetConfig throws.
  NextResponse();
  H().SetConfigOrCall("width", {20}, "setWidth");
  H().SetConfigOrCall("text", {"x"});  // no setter: nothing
  H().SetConfigOrCallText("value", "v+1", "setValue");
  try {
    H().SetConfig("text", {"late"});
    ADD_FAILURE() << "config entry accepted after the object was sent";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Config Option: O5->text:\"late\"<br/>", 0), 0u) << e.what();
  }
  EXPECT_EQ(Final(), "O5.setWidth(20);O5.setValue(v+1);");
}

// Adding the same event, target and handler again is ignored, and event names match without regard
// to case. The prologue goes before the return, and the extra parameters are appended to the
// request text. The "el" target binds on O5.el, with O5 as scope and the given options.
TEST_F(JsHelperTest, ServerEventsAddOnceAndRemove) {
  Control.Main();  // O5, its lists O6..O8
  Final();
  NextResponse();
  int calls = 0;
  TNorvaEventHandler click{[&](TExtObject*, const std::string&, const TNorvaStrings*) { ++calls; }, this, "Click"};
  Control.Prologue = "a=1";
  H().AddServerEvent("click", {"x", "%1"}, click);
  H().AddServerEvent("click", {"x", "%1"}, click);  // same event, target and handler: nothing
  EXPECT_TRUE(H().HasServerEvent("CLICK"));
  EXPECT_TRUE(H().HasServerEvent());
  EXPECT_FALSE(H().HasServerEvent("resize"));
  Control.Prologue.clear();
  Control.Extra = "_x_()";
  TNorvaEventHandler resize{[](TExtObject*, const std::string&, const TNorvaStrings*) {}, this, "Resize"};
  H().AddServerEvent("resize", {"this", "%0.nm", "w", "%1", "h", "%2"}, resize,
                     TServerEventOptions{"el", "{single:true}", nullptr, std::nullopt});
  EXPECT_EQ(Final(),
            " O9=(function(P0,P1){a=1;return Ext.xR(\"x=\"+P1+\"\",O5,\"click\");});O9.nm=\"O9\";"
            "O5.on(\"click\",O9);"
            " OA=(function(P0,P1,P2){return Ext.xR(\"this=\"+P0.nm+\"&w=\"+P1+\"&h=\"+P2+\"\"+_x_(),O5,"
            "\"resize\");});OA.nm=\"OA\";O5.el.on(\"resize\",OA,O5,{single:true});");
  NextResponse();
  // Removing an event writes an un call and drops its function reference. RemoveAllServerEvents
  // with these arguments removes the resize event without writing anything, and no handler ran at
  // any point.
  H().RemoveServerEvent("dblclick");  // not registered: nothing
  H().RemoveServerEvent("Click");
  EXPECT_FALSE(Session.ExistsReference("O9"));
  H().RemoveAllServerEvents(nullptr, true);
  EXPECT_FALSE(H().HasServerEvent());
  EXPECT_EQ(Final(), "O5.un(\"click\",O9);");
  EXPECT_EQ(calls, 0);
}

// Handlers run in the order they were added and only for the matching event; the select entry is
// never called. Dispatch returns true when all of them ran. When a handler destroys the helper,
// dispatch returns false and the later handlers are skipped.
TEST_F(JsHelperTest, DispatchRunsHandlersInOrderAndStopsWhenTheHelperIsDestroyed) {
  Control.Main();
  std::vector<std::string> log;
  const TNorvaStrings* none = nullptr;
  TNorvaEventHandler first{[&](TExtObject*, const std::string& e, const TNorvaStrings*) { log.push_back("1" + e); },
                           this, "A"};
  TNorvaEventHandler killer{[&](TExtObject*, const std::string&, const TNorvaStrings*) {
                              log.push_back("kill");
                              Control.Helper.reset();
                            },
                            this, "B"};
  TNorvaEventHandler last{[&](TExtObject*, const std::string&, const TNorvaStrings*) { log.push_back("last"); }, this,
                          "C"};
  H().AddServerEvent("click", {}, first);
  H().AddServerEvent("select", {}, first);
  EXPECT_TRUE(H().DispatchServerEvent("CLICK", Control.Main(), none));
  EXPECT_EQ(log, std::vector<std::string>{"1CLICK"});
  H().AddServerEvent("click", {}, killer);
  H().AddServerEvent("click", {}, last);
  log.clear();
  EXPECT_FALSE(H().DispatchServerEvent("click", Control.Main(), none));
  EXPECT_EQ(log, (std::vector<std::string>{"1click", "kill"}));
  Final();
}

TEST_F(JsHelperTest, ClientListenersAndValueBuilders) {
  Control.Main();
  Final();
  NextResponse();
  // A listener can be a function, a named code, or bound on a sub-element ("inputEl") or on the
  // element. MakeObject and MakeArray take raw text, while the Of forms encode their values.
  H().AddClientListener("click", H().MakeFunction("", "go();"));
  H().AddClientListenerCode("blur", "onBlur");
  H().AddClientListener("inputEl", "focus", H().MakeRawObject("f"));
  H().AddElementListener("dblclick", H().MakeFunction("e", "e.stop();"));
  H().CallMethod("set",
                 {H().MakeObject("a:1"), H().MakeObjectOf({"b", 2}), H().MakeArray("1,2"), H().MakeArrayOf({"x", 3})});
  // IsExtClass compares whole names without regard to case, and ExtClassContains looks for a part
  // of the name.
  EXPECT_TRUE(H().IsExtClass("EXT.BUTTON.BUTTON"));
  EXPECT_TRUE(H().ExtClassContains("button"));
  EXPECT_FALSE(H().IsExtClass("Ext.Button"));
  EXPECT_EQ(Final(),
            "O5.on(\"click\",function(){go();});O5.on(\"blur\",onBlur);O5.inputEl.on(\"focus\",f);"
            "O5.el.on(\"dblclick\",function(e){e.stop();});O5.set({a:1},{b:2},[1,2],[\"x\",3]);");
}

TEST_F(JsHelperTest, DeferredIdsUseTheStableIdOfTheComponentPath) {
  // StableId lowercases the path names, joins them with "_" and adds the index; an empty path
  // leaves only "_2".
  EXPECT_EQ(StableId({"MainForm", "Button1"}, 0), "mainform_button1_0");
  EXPECT_EQ(StableId({}, 2), "_2");
  // With deferred ids, each object of the control takes the path id with its own index: _0 for the
  // main object and _1 for "menu". "menu" is named O9 because O6 to O8 belong to O5.
  H().SetDeferIds(true);
  auto* main = Control.Main();
  auto* other = Control.Objects.Get<TExtComponent>("menu");
  // An entry whose class is set to "@" is not created.
  Control.Objects.SetClass("@none", "@");
  EXPECT_EQ(Control.Objects.Get<TExtComponent>("@none"), nullptr);
  H().FlushPending();
  EXPECT_EQ(main->AttachedComponent(), &Control);
  EXPECT_EQ(Final(),
            " O5=new Ext.button.Button({id:\"mainform_button1_0\"});O5.nm=\"O5\";"
            " O9=new Ext.Component({id:\"mainform_button1_1\"});O9.nm=\"O9\";");
  // Freeing an object also removes it from the control's list.
  TExtObject::Free(other);
  EXPECT_EQ(Control.Objects.Find("menu"), nullptr);
}

// A disabled helper writes nothing. MakeObject returns null, and a made function is encoded as
// null. With no default object, a call throws, naming the component and its class.
TEST_F(JsHelperTest, DisabledHelperWritesNothingAndMissingObjectRaises) {
  Control.Enabled = false;
  TNorvaJSHelper disabled(&Control);
  disabled.CallMethod("show");
  disabled.SetConfig("a", {1});
  EXPECT_EQ(disabled.MakeObject("a:1"), nullptr);
  EXPECT_EQ(ParamsToString({disabled.MakeFunction("", "")}), "null");
  EXPECT_EQ(Session.Response, "");
  Control.HasObject = false;
  try {
    H().CallMethod("show");
    ADD_FAILURE() << "no error without a default object";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "There is no Default JavaScript Object. [Button1 : TNorvaButton]");
  }
}

}  // namespace
}  // namespace norva::testing
