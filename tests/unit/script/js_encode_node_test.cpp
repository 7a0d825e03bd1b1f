// Texts quoted by the JavaScript string encoder, finalised as an answer is and
// evaluated by node: each must read back as its text (less the in-band marks,
// with line breaks as "\n"). The texts are the encoder's fuzz seeds plus a
// generated set built from the pieces that need escaping.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../fuzz/js_text_expected.h"
#include "http/http_text.h"
#include "script/js_encode.h"
#include "script_test_support.h"
#include "server/js_text.h"

namespace norva::testing {
namespace {

using JsEncodeNodeTest = ScriptTest;

std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  const std::filesystem::path seeds = std::filesystem::path(NORVA_SOURCE_DIR) / "tests/fuzz/corpus/js_encode";
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    std::ifstream in(entry.path(), std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // NUL is left out: the node helper separates its expressions with it.
  static const std::string_view kPieces[] = {"\"",
                                             "\\",
                                             "/",
                                             "*",
                                             "<",
                                             ">",
                                             "\r",
                                             "\n",
                                             "\r\n",
                                             "'",
                                             "`",
                                             "${",
                                             "}",
                                             "\t",
                                             "\x1F",
                                             "\x7F",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\xE2\x80\xA8",
                                             "\xE2\x80\xA9",
                                             "</script>",
                                             "<!--",
                                             "-->",
                                             "a",
                                             "Z9",
                                             " ",
                                             "%",
                                             "%1",
                                             "\\u0041",
                                             "\\x3C",
                                             "\x01",
                                             "\x02",
                                             "\x03",
                                             "\x04"};
  std::mt19937 random(20261213);  // fixed: the same texts every run
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), length(0, 12);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (size_t n = length(random); n > 0; --n) text += kPieces[piece(random)];
    texts.push_back(text);
  }
  return texts;
}

TEST_F(JsEncodeNodeTest, QuotedTextsReadBackInNode) {
  std::vector<std::string> expressions, expected;
  for (const std::string& text : Texts()) {
    // Bytes that are not UTF-8 cannot travel as script text.
    if (!httptext::IsValidUtf8(text) || text.find('\0') != std::string::npos) continue;
    // Request text goes through the literal encoder; other text without marks
    // through QuoteJS, which must give the same value.
    expressions.push_back(Session.FinalizeScript(QuoteJSLiteral(text)));
    expected.push_back(ExpectedJSValue(text));
    if (text.find_first_of(std::string_view("\x01\x02\x03\x04", 4)) == std::string::npos) {
      expressions.push_back(Session.FinalizeScript(QuoteJS(text)));
      expected.push_back(ExpectedJSValue(text));
    }
  }
  ASSERT_GT(expressions.size(), 2000u);
  const std::vector<std::string> values = EvaluateInNode(expressions);
  ASSERT_EQ(values.size(), expressions.size());
  int wrong = 0;
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] != expected[i] && ++wrong <= 10)
      ADD_FAILURE() << "script: " << expressions[i] << "\nvalue:    " << values[i] << "\nexpected: " << expected[i];
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace norva::testing
