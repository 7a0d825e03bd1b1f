#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/script_marks.h"
#include "session/ext_registered_object.h"
#include "session/ext_session.h"

namespace norva::testing {
namespace {

// Records its destruction; owns another registered object, which it
// unregisters and frees with itself (as a list does with its items).
class TProbe : public TExtRegisteredObject {
public:
  TProbe(std::string name, std::vector<std::string>& log, TIdExtSession* session = nullptr,
         TExtRegisteredObject* owned = nullptr)
      : FName(std::move(name)), FLog(log), FSession(session), FOwned(owned) {}
  ~TProbe() override {
    FLog.push_back(FName);
    if (FOwned) {
      FSession->DeleteFromGarbage(FOwned, false);
      delete FOwned;
    }
  }

private:
  std::string FName;
  std::vector<std::string>& FLog;
  TIdExtSession* FSession;
  TExtRegisteredObject* FOwned;
};

std::string Marked(const std::string& hex) { return std::string("O") + kNameMark + hex + kNameMark; }

TEST(ObjectRegistryTest, NamesIgnoreMarksAndCaseAndUnregisteringFindsTheObject) {
  std::vector<std::string> log;
  {
    TIdExtSession session;
    auto* a = new TProbe("a", log);
    auto* b = new TProbe("b", log);
    session.AddToGarbage(Marked("1F"), a);
    session.AddToGarbage("O2", b);
    session.AddToGarbage("O3", nullptr);  // a name without an object
    EXPECT_EQ(session.FindObject("o1f"), a);
    EXPECT_EQ(session.FindObject(Marked("2")), b);
    EXPECT_TRUE(session.ExistsReference("O3"));
    EXPECT_FALSE(session.ExistsReference("O4"));
    // Without a name, with a wrong hint and with the right one.
    session.DeleteFromGarbage(a, true);
    EXPECT_TRUE(session.ExistsReference("O1F"));
    EXPECT_EQ(session.FindObject("O1F"), nullptr);
    session.DeleteFromGarbage(b, false, "O3");
    EXPECT_FALSE(session.ExistsReference("O2"));
    EXPECT_TRUE(session.ExistsReference("O3")) << "the hint's entry holds another object";
    delete a;
    delete b;
    // A name given to another object: unregistering the first one leaves it.
    auto* c = new TProbe("c", log);
    auto* d = new TProbe("d", log);
    session.AddToGarbage("O5", c);
    session.AddToGarbage("O5", d);
    session.DeleteFromGarbage(c, false, "O5");
    EXPECT_EQ(session.FindObject("O5"), d);
    delete c;
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(ObjectRegistryTest, EndingSessionFreesFromTheLastNameAndSkipsWhatAFreedObjectFreed) {
  std::vector<std::string> log;
  {
    TIdExtSession session;
    auto* item = new TProbe("item", log);
    session.AddToGarbage("O1", item);
    // "O2" sorts after "O10": the list is freed first and frees its item.
    session.AddToGarbage("O2", new TProbe("list", log, &session, item));
    session.AddToGarbage("O10", new TProbe("other", log));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"list", "item", "other"}));
}

}  // namespace
}  // namespace norva::testing
