// The mark index only gives hints; whatever edits the buffer went through,
// FindMark must answer as a plain search of the buffer would.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/script_marks.h"
#include "session/ext_thread.h"

namespace norva {
namespace {

std::string Name(int n) { return std::string(kMarkedNameStart) + std::to_string(n) + kNameMark; }

// Config mark, declaration tag and attach mark of client name n.
std::vector<std::string> MarksOf(int n) {
  return {"/*" + Name(n) + "*/", std::string(kDeclarationTag) + Name(n),
          std::string(kAttachMarkOpen) + Name(n) + std::string(kAttachMarkClose)};
}

TEST(MarkIndexTest, FindsWhatASearchFindsAfterInsertsErasesAndMoves) {
  TExtThread session;
  std::mt19937 random(7);
  const auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % (n + 1)); };
  int names = 0;
  for (int step = 0; step < 600; ++step) {
    const std::string& text = session.Response;
    switch (random() % 5) {
      case 0:  // a declaration with its marks, appended
      case 1: {
        const std::vector<std::string> marks = MarksOf(names++);
        session.InsertScript(text.size(),
                             marks[1] + "=new X({" + marks[0] + "});" + std::string(kBlockEndMark) + marks[2]);
        break;
      }
      case 2:  // an entry or statement inserted anywhere, often before marks
        session.InsertScript(pick(text.size()), std::string(random() % 40, 'a'));
        break;
      case 3:
        if (!text.empty()) {
          const size_t at = pick(text.size() - 1);
          session.EraseScript(at, std::min<size_t>(random() % 12, text.size() - at));
        }
        break;
      case 4:
        if (text.size() > 2) {
          const size_t to = pick(text.size() - 2);
          const size_t from = to + 1 + pick(text.size() - to - 2);
          session.MoveScript(to, from, from + 1 + pick(text.size() - from - 1));
        }
        break;
    }
    // Every few steps, every mark (some were cut by the erases) and a search
    // that starts part-way.
    if (step % 7 != 0) continue;
    for (int n = 0; n < names; ++n)
      for (const std::string& mark : MarksOf(n)) {
        ASSERT_EQ(session.FindMark(mark), text.find(mark)) << "step " << step << ", name " << n;
        const size_t from = pick(text.size());
        ASSERT_EQ(session.FindMark(mark, from), text.find(mark, from)) << "step " << step << ", name " << n;
      }
  }
  EXPECT_GT(names, 100);
}

}  // namespace
}  // namespace norva
