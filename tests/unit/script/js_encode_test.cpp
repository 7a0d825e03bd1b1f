/*
 * Tests the JavaScript encoders used when script is built: text quoting, float and date
 * formatting, enum names, parameter lists, URL values and function wrapping. It also tests the
 * session's finaliser, which replaces keyed numbers and removes comments and in-band control
 * marks. Results are checked as exact text, and several are also evaluated in node through
 * EvaluateInNode or finalised with Final, the way a response is.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <string>
#include <vector>

#include "script/ext_object.h"
#include "script/js_encode.h"
#include "script_test_support.h"

namespace norva::testing {
namespace {

using JsEncodeTest = ScriptTest;

// Line breaks of every kind (CR LF, CR, LF) become \n. A text starting with \x03 becomes a regular
// expression, and \x04 is dropped. "/" and "*" are escaped only where they would open or close a
// comment. "<" and ">" become \x3C and \x3E. Tab and the apostrophe stay as they are. A "%"
// followed by \x02 splices the expression after it, and a lone "%" stays text.
TEST_F(JsEncodeTest, QuoteJSSpecialCases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\r\nb\rc\nd", "\"a\\nb\\nc\\nd\""},
      {"a\x04"
       "b",
       "\"ab\""},
      {"\x03"
       "ab+c",
       "/ab+c/"},
      {"\x03"
       "/ab/gi",
       "/ab/gi"},
      {"x/*y*/z", "\"x\\/\\*y\\*\\/z\""},
      // Overlapping opener and closer: each "/" and "*" of a pair is escaped
      // once ("**/*/" used to read back as "**/\*/").
      {"**/*/", "\"*\\*\\/\\*\\/\""},
      {"/*/", "\"\\/\\*\\/\""},
      {"a\\b<i>", "\"a\\\\b\\x3Ci\\x3E\""},
      {"it's\t", "\"it's\t\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"total %\x02"
       "1 items",
       "\"total \"+%1+\" items\""},
      {"%\x02"
       "1",
       "%1"},
      {"50%", "\"50%\""},
  };
  std::string script = "var v=[";
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(QuoteJS(in), out) << "input: " << in;
    // Outputs holding a "%" carry a %1 placeholder and are not values on their own, so only the
    // others go into the script.
    if (out.find('%') == std::string::npos) script += out + ",";
  }
  script += "0];";
  // Text values pass the finaliser unchanged.
  Session.Response = script;
  EXPECT_EQ(Final(), script);
  // With its second argument true, EscapeJS doubles the backslash and drops the \x01 mark, and it
  // adds no quotes.
  EXPECT_EQ(EscapeJS("a\\\x01"
                     "b",
                     true),
            "a\\\\b");
}

// Texts that carry "%" as plain text (printer and file names, error messages)
// reach the browser unchanged: only "%" + the expression mark splices script.
TEST_F(JsEncodeTest, QuotedTextsEvaluateBackToThemselves) {
  // None of these carries the \x02 expression mark, so every "%" sequence must survive quoting and
  // finalising as plain text: %1, %20 and a trailing %.
  const std::vector<std::string> texts = {
      "a%20b",
      "save 10%5 now",
      "%1",
      "100%",
      "%",
      "50%;x",
      "C:\\print\\%1%2.pdf",
      "Error 100%1 \"done\"",
      "x%9<y>z",
      "%2F%2f/*c*/%3",
      "next\u2028%1",
      "it's\t<script>",
  };
  std::vector<std::string> expressions;
  for (const std::string& text : texts) {
    // Each text is finalised once inside a whole statement, as a response would be, and once on
    // its own for node to evaluate.
    Session.Response = "var v=" + QuoteJS(text) + ";";
    Final();
    expressions.push_back(Session.FinalizeScript(QuoteJS(text)));
  }
  const std::vector<std::string> values = EvaluateInNode(expressions);
  ASSERT_EQ(values.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(values[i], texts[i]) << "script: " << expressions[i];
}

// FloatToJS writes a point even under a decimal-comma locale, and it writes the shortest digits
// that read back as the same double: 1/3 gives 16 digits. The exponent form with a capital E
// starts at 1E15, while 1E14 is still written out in full. Small values such as 0.00001 stay
// plain, and 1E-7 uses the exponent form.
TEST_F(JsEncodeTest, FloatToJSIsShortestAndUsesAPoint) {
  // A decimal-comma locale for C++ streams (and for C when the system has one).
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // A numpunct facet with a comma makes the C++ global locale use a decimal comma. The previous
  // locale is kept so that it can be restored afterwards.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  // setlocale returns null when the system lacks this locale. In that case only the C++ side uses
  // a comma, and the C locale is not reset later.
  const char* c = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "1.5"},
      {0, "0"},
      {-2.25, "-2.25"},
      {100, "100"},
      {0.1, "0.1"},
      {1e20, "1E20"},
      {1e-7, "1E-7"},
      {123456.789, "123456.789"},
      {1e15, "1E15"},
      {1e14, "100000000000000"},
      {0.00001, "0.00001"},
      {1.0 / 3, "0.3333333333333333"},
      {-1.2345678901234567e-300, "-1.2345678901234568E-300"},
  };
  std::string script = "var f=[";
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(FloatToJS(value), text);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text << " reads back as another number";
    script += FloatToJS(value) + ",";
  }
  if (c) std::setlocale(LC_NUMERIC, "C");
  std::locale::global(previous);
  Session.Response = script + "0];";
  Final();
}

// The fraction of the day is truncated to whole seconds, never rounded. 43200.5 seconds gives
// 12:00:00, and 86399.9999 seconds, or the double just below the next day, stays at 23:59:59 of
// the same day. A negative fraction counts back from day 0: -0.25 is 18:00 on the day before.
// Values past the range, and NaN, give the all-zero stamp.
TEST_F(JsEncodeTest, DateStampsAreTruncatedToTheSecond) {
  constexpr double kSecond = 1.0 / 86400;
  const double day = 45000;  // 2023-03-15
  const std::vector<std::pair<double, std::string>> cases = {
      {day, "20230315000000"},
      {day + 0.5, "20230315120000"},
      {day + 43201 * kSecond, "20230315120001"},  // not a hair below the second
      {day + 43200.5 * kSecond, "20230315120000"},
      {day + 86399 * kSecond, "20230315235959"},
      {day + 86399.7 * kSecond, "20230315235959"},
      {day + 86399.9999 * kSecond, "20230315235959"},
      {std::nextafter(day + 1, 0.0), "20230315235959"},
      {0, "18991230000000"},
      {-0.25, "18991229180000"},
      {59 + 0.999 * kSecond, "19000227000000"},
      {-693593, "00010101000000"},
      {2958465.99999, "99991231235959"},
      {2958466, "00000000000000"},
      {std::nan(""), "00000000000000"},
  };
  for (const auto& [days, stamp] : cases) {
    EXPECT_EQ(FormatDateStamp(days), stamp) << std::setprecision(17) << days;
    // A date parameter is written as a _pd_ call on its stamp.
    EXPECT_EQ(ParamsToString({TJSValue::Date(days)}), "_pd_(\"" + stamp + "\")");
  }
}

// The lowercase prefix is dropped and the rest is lowercased. umPerc is the case that maps to "%",
// and a name with no capital letter gives an empty text.
TEST_F(JsEncodeTest, EnumToJSValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rgCenter", "center"}, {"lyHbox", "hbox"}, {"xtTBButton", "tbbutton"}, {"umPerc", "%"}, {"none", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(EnumToJSValue(in), out) << in;
}

// With pairs set, names are written bare, or quoted when they are not identifiers ("a-b"), and a
// pair with an empty name is skipped. A count of 1 keeps only the first value. The fourth flag
// gives name=value pairs joined by "&", without quotes. A pointer is written as {} and a null as
// null. An odd count, or a name that is not text, throws.
TEST_F(JsEncodeTest, ParamsToStringModes) {
  EXPECT_EQ(ParamsToString({"a-b", 1, "", 2, "c", "x"}, true), "\"a-b\":1,c:\"x\"");
  EXPECT_EQ(ParamsToString({}), "");
  EXPECT_EQ(ParamsToString({"s", 2, true, 1.5, TJSValue::Null(), TJSValue::Pointer(this)}), "\"s\",2,true,1.5,null,{}");
  EXPECT_EQ(ParamsToString({"a", "b", "c"}, false, 1), "\"a\"");
  EXPECT_EQ(ParamsToString({"a-b", "x y", "n", 3}, true, 0, true), "a-b=x y&n=3");
  EXPECT_EQ(ParamsToString({TJSValue::Date(45000.5)}), "_pd_(\"20230315120000\")");
  auto* temp = JSObject("a:1");
  EXPECT_EQ(ParamsToString({"o", temp}, true), "o:{a:1}");  // temp is released by the encoder
  try {
    ParamsToString({"a", 1, "b"}, true);
    ADD_FAILURE() << "odd pair list accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Param count must be even");
  }
  try {
    ParamsToString({1, 1}, true);
    ADD_FAILURE() << "non-text name accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Name parameter must be string");
  }
}

// "%" with a digit or a name splices a script expression into the URL; a
// value that is already percent-encoded (a percent sign as %25, UTF-8 bytes
// as %C3%A9) and any plain value reach the browser's URL text unchanged.
TEST_F(JsEncodeTest, UrlParamValueSplicesExpressionsAndKeepsEncodedValues) {
  // "%" with a digit or a name closes the string and splices the expression with "+"; for a name,
  // the "%" itself goes.
  const std::vector<std::pair<std::string, std::string>> expressions = {
      {"%1", "\"+%1+\""},
      {"%0.nm", "\"+%0.nm+\""},
      {"_gkp_(%0, %1)", "\"+_gkp_(%0, %1)+\""},
      {"%this.getValue()", "\"+this.getValue()+\""},
      {"%Ext.id()", "\"+Ext.id()+\""},
  };
  for (const auto& [in, out] : expressions) EXPECT_EQ(UrlParamValue(in), out) << in;
  // Inside a value, a "%" followed by a digit is written as \x25, so it is not read as a
  // parameter; in %82 and %25 the "%" is escaped. A "%" followed by a letter, as in %C3, stays.
  // Node must read each quoted result back as its input.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"abc", "abc"},
      {"50%", "50%"},
      {"100%25", "100\\x2525"},
      {"caf%C3%A9", "caf%C3%A9"},
      {"%E2%82%AC%20%25", "%E2\\x2582%AC\\x2520\\x2525"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"say \"hi\"\n", "say \\\"hi\\\"\\n"},
  };
  std::vector<std::string> strings;
  for (const auto& [in, out] : values) {
    EXPECT_EQ(UrlParamValue(in), out) << in;
    strings.push_back("\"" + UrlParamValue(in) + "\"");
  }
  const std::vector<std::string> sent = EvaluateInNode(strings);
  ASSERT_EQ(sent.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(sent[i], values[i].first) << strings[i];
  // In a listener an encoded "%" and digit stay text, not a parameter.
  auto* o = TExtObject::Create();
  Final();
  NextResponse();
  o->Ajax("click", {"v", "100%25"}, true);
  EXPECT_EQ(WithoutMarks(MakeJSFunction(o->TakeCommand() + ";")),
            "function(){return Ext.xR(\"v=100\\x2525\",O0,\"click\");}");
}

// FunctionParams declares P0 up to the highest %N in the body and replaces each %N with PN. With
// its flag true, it puts "return" before the last statement. A "%" not followed by a digit, as in
// 50% or the first "%" of 100%%1, stays an operator.
TEST_F(JsEncodeTest, FunctionParamsAndMakeJSFunction) {
  struct Case {
    std::string body;
    std::string params;
    std::string withReturn;
  };
  const std::vector<Case> cases = {
      {"x(50%", "", "return x(50%"},
      {"f(%3);", "P0,P1,P2,P3", "return f(P3);"},
      {"a(%0);b(%12);", "P0,P1", "a(P0);return b(P12);"},
      {"100%%1", "P0,P1", "return 100%P1"},
  };
  for (const Case& c : cases) {
    const auto [params, body] = FunctionParams(c.body, true);
    EXPECT_EQ(params, c.params) << c.body;
    EXPECT_EQ(body, c.withReturn) << c.body;
  }
  EXPECT_EQ(FunctionParams("f(%1);", false).second, "f(P1);");
  EXPECT_EQ(MakeJSFunction("O5.doIt(%0);"), "function(P0){return O5.doIt(P0);}");
  Session.Response = "var f=" + MakeJSFunction("O5.doIt(%0);") + ";";
  Final();
}

// The session maps key numbers to expressions, and IntegerToJS marks a number as a key. -18799 is
// listed as well as -1879, so a key must match whole and not as a prefix. The bare -1879 has no
// mark and stays a number. Comments go even when they contain marks.
TEST_F(JsEncodeTest, FinaliserRemovesCommentsKeysAndMarks) {
  Session.JSReturns = {{"-1879", "a()"}, {"-18799", "b()"}};
  Session.Response = "\x03/*var*/ x=[" + IntegerToJS(-18799) + "," + IntegerToJS(-1879) +
                     ",-1879,\x06-1];/*O\x04"
                     "5\x04*/y=1;/* open";
  // A key without its mark is a plain number; a mark before a number that is
  // no key goes. An unclosed comment is left as it is (not valid script, so
  // not recorded).
  EXPECT_EQ(Session.FinalizeScript(Session.Response), " x=[b(),a(),-1879,-1];y=1;/* open");
}

// Alert writes an alert call on the quoted text. ErrorMessage writes an Ext.Msg.show error box,
// with an fn callback only when code is given.
TEST_F(JsEncodeTest, SessionMessages) {
  Session.Alert("it's \"done\"");
  Session.ErrorMessage("bad \"x\"\nline", "O1.focus();");
  Session.ErrorMessage("plain");
  EXPECT_EQ(Final(),
            "alert(\"it's \\\"done\\\"\");"
            "Ext.Msg.show({title:\"Error\",msg:\"bad \\\"x\\\"\\nline\",icon:Ext.Msg.ERROR,buttons:Ext.Msg.OK,"
            "fn:function(){O1.focus();}});"
            "Ext.Msg.show({title:\"Error\",msg:\"plain\",icon:Ext.Msg.ERROR,buttons:Ext.Msg.OK});");
}

}  // namespace
}  // namespace norva::testing
