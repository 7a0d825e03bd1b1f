// The script buffer is a plain string that other code may edit directly; the
// layer's own edits keep an index of mark positions. These tests edit the
// buffer behind the layer's back and check that entries, moves and removals
// still land where the marks are.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "script/ext_container.h"
#include "script/ext_object.h"
#include "session/current_session_binding.h"
#include "script_test_support.h"

namespace norva::testing {
namespace {

const std::string kConfigTail =
    "<br/>is refering a previous request,<br/>it's not allowed in AJAX request or JS handler.<br/>Use "
    "equivalent Public Property or Method instead.";

using ScriptBufferTest = ScriptTest;

// One answer's operations: entries of two objects interleaved with
// statements, a lookup, a command taken back out of the buffer, a raw entry
// with a comment and an entry naming an object declared later (a move).
std::string BuildAnswer(bool batched) {
  TExtThread session;
  TCurrentSessionBinding bind(&session);
  std::optional<TExtThread::TConfigBatch> batch;
  if (batched) batch.emplace(session);
  auto* a = TExtObject::Create();
  auto* b = TExtObject::Create();
  a->JSCode("x:1");
  a->JSCode("y:\"t\"");
  a->JSCode("z:[1]");
  a->JSCode(a->JSName() + ".doIt();");  // statements at the end: entries of a go on
  b->JSCode("v:{}");
  b->JSCode(b->JSName() + ".go();");
  EXPECT_TRUE(a->IsConfigAvailable());
  EXPECT_EQ(a->TakeCommand(), a->JSName() + ".doIt()");
  a->JSCode("w:2");
  b->JSCode("c:/*note*/3");
  auto* later = TExtObject::Create();
  a->JSCode("r:" + later->JSName());
  a->JSCode("s:4");
  later->JSCode("q:5");
  batch.reset();
  return session.FinalizeScript(session.Response);
}

TEST(ScriptBufferBatchTest, CollectedEntriesGiveTheScriptOfEntriesPlacedOneByOne) {
  const std::string expected =
      " O2=new Object({q:5}); O0=new Object({x:1,y:\"t\",z:[1],w:2,r:O2,s:4});O0.nm=\"O0\"; "
      "O1=new Object({v:{},c:3});O1.nm=\"O1\";O1.go();O2.nm=\"O2\";";
  EXPECT_EQ(BuildAnswer(false), expected);
  EXPECT_EQ(BuildAnswer(true), expected);
}

TEST_F(ScriptBufferTest, ObjectOfAnEarlierAnswerIsRefusedInsideABatch) {
  auto* a = TExtObject::Create();
  Final();
  NextResponse();
  TExtThread::TConfigBatch batch(Session);
  auto* b = TExtObject::Create();
  b->JSCode("y:2");
  try {
    a->JSCode("q:1");
    FAIL() << "an entry for a literal of an earlier answer was accepted";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Config Option: O0->q:1" + kConfigTail);
  }
  b->JSCode("z:3");
  EXPECT_EQ(Final(), " O1=new Object({y:2,z:3});O1.nm=\"O1\";");
}

TEST_F(ScriptBufferTest, EntriesAndMovesFollowMarksAfterDirectEdits) {
  auto* a = TExtObject::Create();
  Session.Response.insert(0, "var pre=1;");  // every mark moves
  auto* b = TExtObject::Create();
  a->JSCode("x:1");
  b->JSCode("y:2");
  // An entry naming O1, declared later: O1's declaration moves in front of O0's.
  a->JSCode("z:" + b->JSName());
  Session.Response = "/*c*/" + Session.Response;  // replaced as a whole
  b->JSCode("w:3");
  EXPECT_EQ(Final(), "var pre=1; O1=new Object({y:2,w:3}); O0=new Object({x:1,z:O1});O0.nm=\"O0\";O1.nm=\"O1\";");
}

TEST_F(ScriptBufferTest, RemovedCommandShiftsLaterMarks) {
  auto* a = TExtObject::Create();
  a->JSCode(a->JSName() + ".doIt();");
  auto* b = TExtObject::Create();
  EXPECT_EQ(a->TakeCommand(), a->JSName() + ".doIt()");
  b->JSCode("v:1");
  EXPECT_EQ(Final(), " O0=new Object({});O0.nm=\"O0\"; O1=new Object({v:1});O1.nm=\"O1\";");
}

TEST_F(ScriptBufferTest, ReleasedAnswerKeepsNoMemoryAndTheNextAnswerStartsClean) {
  auto* a = TExtObject::Create();
  for (int i = 0; i < 200; ++i) a->JSCode("k" + std::to_string(i) + ":" + std::to_string(i));
  Final();
  Session.ReleaseScript();
  EXPECT_TRUE(Session.Response.empty());
  EXPECT_EQ(Session.Response.capacity(), std::string().capacity()) << "an idle session keeps no answer buffer";
  // The next answer: the old object's literal went out, a new one takes entries.
  auto* b = TExtObject::Create();
  b->JSCode("y:2");
  EXPECT_FALSE(a->IsConfigAvailable());
  EXPECT_THROW(a->JSCode("q:1"), std::exception);
  EXPECT_EQ(Final(), " O1=new Object({y:2});O1.nm=\"O1\";");
}

TEST_F(ScriptBufferTest, MarksOfAnEarlierResponseAreNotTrusted) {
  auto* a = TExtObject::Create();
  a->JSCode("x:1");
  NextResponse();  // the buffer is emptied without being finalised
  EXPECT_FALSE(a->IsConfigAvailable());
  std::string error;
  try {
    a->JSCode("q:1");
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Config Option: O0->q:1" + kConfigTail);
  // The mark reappears at another place (a buffer written directly): entries go there.
  Session.Response = "f({/*" + a->JSName() + "*/});";
  EXPECT_TRUE(a->IsConfigAvailable());
  a->JSCode("q:2");
  auto* c = TExtObject::Create();
  c->JSCode("k:1");
  EXPECT_EQ(Final(), "f({q:2}); O1=new Object({k:1});O1.nm=\"O1\";");
}

TEST_F(ScriptBufferTest, MembersAndListsAreMadeOnFirstUseAndWriteNothing) {
  auto* panel = TExtObject::JSCreate<TExtContainer>("Ext.panel.Panel");
  const std::string before = Session.Response;
  TExtObject* listeners = panel->Listeners();
  ASSERT_NE(listeners, nullptr);
  EXPECT_EQ(panel->Listeners(), listeners);
  EXPECT_EQ(listeners->PlainName(), "O0.listeners");
  EXPECT_EQ(panel->Style()->PlainName(), "O0.style");
  EXPECT_EQ(panel->LayoutConfig()->PlainName(), "O0.layoutConfig");
  // Lists take their names at declaration (O1..O7) and are made when used.
  EXPECT_EQ(panel->Items()->PlainName(), "O5");
  EXPECT_EQ(panel->Items(), panel->Items());
  EXPECT_EQ(panel->ItemsArray()->PlainName(), "O6");
  EXPECT_EQ(Session.Response, before);
  EXPECT_EQ(TExtObject::Create()->PlainName(), "O8");
  // A value handle that was never declared has no members.
  auto* value = TExtObject::CreateOwner<TExtComponent>(panel);
  EXPECT_EQ(value->Html(), nullptr);
  delete value;
  Final();
}

TEST_F(ScriptBufferTest, FinalisationWithoutExpressionKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/*b*/c\x03"
       "d\x04"
       "e;",
       "acde;"},
      {"x=\"/\x04*y*/\";", "x=\"/*y*/\";"},  // the opener is split by a name mark: no comment
      {"x=1;/* open", "x=1;/* open"},
      {"/*a*//*b*/q=\x04"
       "1;",
       "q=1;"},
      {"/*O\x04"
       "5\x04*/",
       ""},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(Session.FinalizeScript(raw), expected) << raw;
    // A request with expression keys finalises the rest of its text alike.
    Session.JSReturns = {{"-1879", "a()"}};
    EXPECT_EQ(Session.FinalizeScript(raw), expected) << raw;
  }
}

}  // namespace
}  // namespace norva::testing
