#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/current_session_binding.h"
#include "session/ext_thread.h"

namespace norva::testing {

// Saves a finalised script so that the syntax check at the end of the run
// hands it to node's parser.
void RecordScript(const std::string& text);

// Evaluates each script expression in node and returns the values as texts;
// an expression that does not parse or throws gives "error: " + the message.
std::vector<std::string> EvaluateInNode(const std::vector<std::string>& expressions);

// A session bound as the current session of the test thread.
class ScriptTest : public ::testing::Test {
protected:
  TExtThread Session;
  TCurrentSessionBinding Binding{&Session};

  // Finalises the buffer (and records the result for the syntax check).
  std::string Final() {
    std::string text = Session.FinalizeScript(Session.Response);
    RecordScript(text);
    return text;
  }
  // Starts a new response, as a later request would.
  void NextResponse() { Session.Response.clear(); }
};

}  // namespace norva::testing
