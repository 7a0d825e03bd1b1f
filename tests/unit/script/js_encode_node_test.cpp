// Texts quoted by the JavaScript string encoder, evaluated by node: each
// literal must read back as its text (less the in-band marks, with line
// breaks as "\n"). The texts are the encoder's fuzz seeds plus a generated
// set built from the pieces that need escaping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../fuzz/js_text_expected.h"
#include "http/http_text.h"
#include "script/js_encode.h"
#include "server/js_text.h"

namespace norva::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  const fs::path seeds = fs::path(NORVA_SOURCE_DIR) / "tests/fuzz/corpus/js_encode";
  for (const auto& entry : fs::directory_iterator(seeds)) {
    std::ifstream in(entry.path(), std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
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
                                             std::string_view("\0", 1),
                                             "\x7f",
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
    for (size_t n = length(random); n > 0; --n) {
      text += kPieces[piece(random)];
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(JsEncodeInNode, LiteralsEvaluateBackToTheirText) {
  const fs::path dir = fs::path(NORVA_BINARY_DIR) / ("js_encode_node_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // One case a line: expected value in hexadecimal, a tab, the literal (a
  // literal never holds a raw line break).
  {
    std::ofstream cases(dir / "cases.txt", std::ios::binary);
    auto hex = [](const std::string& s) {
      static const char kHex[] = "0123456789abcdef";
      std::string out;
      for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      return out;
    };
    int written = 0;
    for (const std::string& text : Texts()) {
      // Bytes that are not UTF-8 cannot travel as script text.
      if (!httptext::IsValidUtf8(text)) continue;
      const std::string expected = hex(ExpectedJSValue(text));
      cases << expected << '\t' << QuoteJSLiteral(text) << '\n';
      if (text.find_first_of(std::string("\x01\x02\x03\x04", 4)) == std::string::npos)
        cases << expected << '\t' << QuoteJS(text) << '\n';
      ++written;
    }
    ASSERT_GT(written, 1000);
  }
  std::ofstream(dir / "check.cjs")
      << "const fs=require('fs');let bad=0,n=0;\n"
         "for(const line of fs.readFileSync(process.argv[2],'utf8').split('\\n')){\n"
         "  if(!line)continue;n++;const tab=line.indexOf('\\t');\n"
         "  const hex=line.slice(0,tab),lit=line.slice(tab+1);let got;\n"
         "  try{got=Buffer.from(new Function('\"use strict\";return '+lit+';')(),'utf8').toString('hex')}\n"
         "  catch(e){got='error: '+e.message}\n"
         "  if(got!==hex){bad++;if(bad<20)console.log(JSON.stringify(lit)+' -> '+got+' expected '+hex)}}\n"
         "console.log(n+' literals, '+bad+' wrong');process.exit(bad?1:0);\n";
  const std::string command =
      "/usr/bin/node " + (dir / "check.cjs").string() + " " + (dir / "cases.txt").string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find(" 0 wrong"), std::string::npos) << output;
  std::error_code ec;
  if (status == 0) fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace norva::testing
