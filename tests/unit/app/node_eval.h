#pragma once
// Runs generated print-page statements in node, the way the browser runs the
// answer of an event request, and reads the print body they leave in msg as
// the print service does (JSON with the page's trailing commas).
#include <string>
#include <vector>

namespace norva::testing {

struct TNodeCheck {
  std::string Script;  // statements that declare msg
  std::string ExpectedName;
  std::string ExpectedPreview;
};

// One result per check: "ok" when msg parses and its PrinterName and Preview
// are the expected texts, else what went wrong.
std::vector<std::string> CheckPrintBodiesInNode(const std::vector<TNodeCheck>& checks);

}  // namespace norva::testing
