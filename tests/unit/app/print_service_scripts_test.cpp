// The scripts of the print page's buttons: the exact statement texts, and the
// printer name travelling through the print body whatever it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/print_service_scripts.h"
#include "node_eval.h"

namespace norva {
namespace {

// Eight U+00A0 no-break spaces, which the expected scripts hold inside their beforeSend bodies.
const std::string kNbsp8 = "\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0";

TEST(PrintServiceScriptsTest, PrinterListStatementsAreExact) {
  // The body's padding, with runs of spaces and four tabs before each member, is compared exactly,
  // so any change to the generated whitespace fails the test.
  const std::string body = "{" + std::string(52, ' ') + "\t\t\t\t\"method\":\"getprinterlist\"" + std::string(16, ' ') +
                           "\t\t\t\t,\"token\":\"zq\"" + std::string(28, ' ') + "\t\t\t\t,\"taskId\":\"3442911\"" +
                           std::string(22, ' ') + "\t\t\t\t}";
  EXPECT_EQ(PrinterListBody(), body);
  // In order: read ip and port from the edit fields, declare msg as the single-quoted body, enable
  // CORS, then a GET probe whose success handler POSTs msg and appends each returned name, plus a
  // newline, to the memo.
  const std::vector<std::string> expected = {
      "var ip = MainForm.NorvaEdit_ip.getValue();",
      "var port = MainForm.NorvaEdit_port.getValue();",
      "var msg = '" + body + "';",
      "jQuery.support.cors = true;",
      "$.get( \"http://\"+ip+\":\"+port+'/?time='+new Date().getTime(), function (data, status, jqxhr) { "
      "alert('链接成功'); jQuery.support.cors = true; $.ajax({ async : false, url : \"http://\"+ip+\":\"+port+\"/\", "
      "type : \"POST\", contentType: \"application/x-www-form-urlencoded\", dataType : \"json\", "
      "xhrFields: {withCredentials: false}, crossDomain: true, data : msg, beforeSend: function (XMLHttpRequest) {\t" +
          kNbsp8 +
          "}, success: function(data){ console.log(JSON.stringify(data)); if(data.status==\"ok\"){ "
          "alert(\"打印成功:\"+data.data); for(var o in data.data){ var printname = data.data[o].name; "
          "MainForm.NorvaMemo1.setValue(MainForm.NorvaMemo1.getValue()+printname+\"\\n\"); } }else{ "
          "alert(\"打印失败:\"+data.data); } }, error: function(data){ console.log(JSON.stringify(data)); "
          "alert(\"连接Quorla失败:\"+JSON.stringify(data)); } }); }).fail(function () { alert('链接失败'); "
          "window.open('Quorla://hello',\"_blank\"); });",
  };
  EXPECT_EQ(PrinterListStatements(), expected);
}

// nameText goes into the body unchanged, so callers pass text that is already escaped. The arrays
// end in "},]", which is why the node check reads leniently, and Data holds four identical rows,
// matching the node check's length of 4.
std::string ExpectedReportBody(const std::string& nameText, const std::string& preview) {
  const std::string img = kSampleImageUrl;
  const std::string row =
      "{\"快递单号\": \"1234567890\", \"发件人\": \"Varnholt\",\"发件人电话\": \"10000000001\",\"图像\": \"" + img +
      "\"},";
  return "{\"method\":\"printreport\",\"ReportType\":\"gridreport\",\"ReportName\":\"test.grf\",\"ReportVersion\":"
         "\"1\","
         "\"ReportUrl\":\"\",\"Copies\":\"1\",\"Duplex\":\"0\",\"vue\":\"0\",\"PrinterName\":\"" +
         nameText + "\",\"PrintOffsetX\":\"0\",\"PrintOffsetY\":\"0\",\"Preview\":\"" + preview +
         "\",\"token\":\"zq\",\"taskId\":\"3442911\",\"exportfilename\":\"\",\"exportfiletype\":\"\","
         "\"Control\": [{\"type\": \"AsMemoBox\", \"name\": \"MemoBox1\",\"value\": \"欢迎使用Quorla这个是页眉\","
         "\"required\": false},{\"type\": \"AsStaticBox\", \"name\": \"姓名\",\"value\": \"Ardel\",\"required\": "
         "false},"
         "{\"type\": \"AsStaticBox\", \"name\": \"性别\",\"value\": \"男\",\"required\": false},{\"type\": "
         "\"AsStaticBox\", \"name\": \"电话\",\"value\": \"10000000001\",\"required\": false},{\"type\": "
         "\"AsBarcode\", "
         "\"name\": \"二维码\",\"value\": \"1816976875465544\",\"required\": false},{\"type\": \"AsPictureBox\", "
         "\"name\": \"图片\",\"value\": \"" +
         img +
         "\",\"required\": false},],\"Parameter\": [{\"type\": \"\", \"name\": \"单号\",\"value\": "
         "\"1816976875465544\",\"required\": false},{\"type\": \"\", \"name\": \"日期\",\"value\": \"2019-09-09 "
         "12:21:12\",\"required\": false},{\"type\": \"\", \"name\": \"year\",\"value\": \"2018\",\"required\": "
         "false},],\"Field\": [{\"type\": \"ftString\", \"name\": \"快递单号\",\"size\": 255,\"required\": true},"
         "{\"type\": \"ftString\", \"name\": \"发件人\",\"size\": 255,\"required\": false},{\"type\": \"ftString\", "
         "\"name\": \"发件人电话\",\"size\": 255,\"required\": false},{\"type\": \"ftBlob\", \"name\": \"图像\","
         "\"size\": 0,\"required\": false},],\"Data\": [" +
         row + row + row + row + "]}";
}

TEST(PrintServiceScriptsTest, PrintStatementsAreExact) {
  // rfind with position 0 only matches at the start, so this checks a prefix.
  EXPECT_EQ(std::string(kSampleImageUrl).rfind("http://", 0), 0u);
  // Preview true is written as "1" and false as "0".
  EXPECT_EQ(PrintReportBody("Office Laser 2", true), ExpectedReportBody("Office Laser 2", "1"));
  EXPECT_EQ(PrintReportBody("", false), ExpectedReportBody("", "0"));
  const std::vector<std::string> expected = {
      "var ip = MainForm.NorvaEdit_ip.getValue();",
      "var port = MainForm.NorvaEdit_port.getValue();",
      " var msg = '" + ExpectedReportBody("ceshi2", "0") + "';",
      "console.log(\"------------------------------------------------\");",
      "console.log(msg);",
      "console.log(typeof msg);",
      "jQuery.support.cors = true;",
      "$.ajax({ async : false, url : \"http://\"+ip+\":\"+port+\"/\", type : \"POST\", processData: true, "
      "contentType: \"application/x-www-form-urlencoded\", dataType : \"json\", xhrFields: {withCredentials: false}, "
      "crossDomain: true, data : msg, beforeSend: function (XMLHttpRequest) {\t" +
          kNbsp8 +
          "}, success: function(data){ console.log(JSON.stringify(data)); if(data.status==\"ok\"){ "
          "alert(\"打印成功:\"+data.data); }else{ alert(\"打印失败:\"+data.data); } }, error: function(data){ "
          "console.log(JSON.stringify(data)); alert(\"连接Quorla失败:\"+JSON.stringify(data)); } });",
  };
  // "ceshi2" holds no character that needs escaping, so it appears unchanged.
  EXPECT_EQ(PrintReportStatements("ceshi2", false), expected);
}

// The characters that must not appear raw in the name's part of the script:
// they could end the script literal, the JSON string, an HTML script element
// or a comment, or are in-band marks of the script buffer.
TEST(PrintServiceScriptsTest, NameIsWrittenWithoutActiveCharacters) {
  // Quote, backslash, apostrophe, angle brackets, slash and ampersand sit beside control bytes,
  // DEL, U+2028 and U+2029, CJK text and a four-byte character.
  const std::string name = "a\"b\\c'd<e>f/g&h*i\n\r\t\x01\x02\x03\x04\x05\x7f\u2028\u2029 打印机 \xF0\x9F\x96\xA8 end";
  const std::string content = JsonStringContent(name);
  EXPECT_EQ(content,
            "a\\\"b\\\\c\\u0027d\\u003ce\\u003ef\\u002fg\\u0026h*i\\u000a\\u000d\\u0009\\u0001\\u0002\\u0003\\u0004"
            "\\u0005\\u007f\\u2028\\u2029 打印机 \xF0\x9F\x96\xA8 end");
  // Invalid UTF-8 (a lone continuation byte, a cut sequence, an overlong
  // slash, an encoded surrogate) becomes U+FFFD, one per byte.
  EXPECT_EQ(JsonStringContent("x\x80y\xE6\x89z\xC0\xAF\xED\xA0\x80"),
            "x\\ufffdy\\ufffd\\ufffdz\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd");
  // Only backslash, single quote, \n and \r are escaped here; the double quote stays raw inside a
  // single-quoted literal.
  EXPECT_EQ(SingleQuotedJSContent("a\\b'c\nd\re\"f"), "a\\\\b\\'c\\nd\\re\"f");
}

// The print statement as the browser evaluates it: msg, read leniently as
// JSON (arrays end in ",]"), carries exactly the name shown in the combo box.
TEST(PrintServiceScriptsTest, PrinterNameArrivesExactlyThroughTheScript) {
  // The empty name, quotes, backslashes, break-out attempts for the literal, the JSON string, a
  // script element and a comment, format markers, controls, the line separators, and a NUL that
  // the explicit length 10 keeps in the string.
  const std::vector<std::string> names = {
      "",
      "Canon \"LBP\" 6030",
      "\\\\server\\share\\printer",
      "O'Brien's printer",
      "'; alert(1); var x='",
      "\"}, \"Preview\": \"1",
      "two\nlines\r\nand a\ttab",
      "</script><script>alert(document.cookie)</script>",
      "a/*comment*/b // rest",
      "%s %1 %% \\u0041 \\x41",
      "条码打印机 №1 ✓ \xF0\x9F\x96\xA8",
      "\u2028\u2029",
      "\x01\x02\x03\x04\x05 marks",
      std::string("nul\0inside", 10),
  };
  std::vector<testing::TNodeCheck> checks;
  for (const std::string& name : names) {
    // Each name is tried with both preview values, so check i belongs to name i / 2.
    for (bool preview : {false, true}) {
      const std::vector<std::string> statements = PrintReportStatements(name, preview);
      testing::TNodeCheck c;
      // The page's edit fields and jQuery, as far as the statements before
      // the POST use them; node cannot send the POST itself.
      c.Script =
          "var MainForm={NorvaEdit_ip:{getValue:()=>'127.0.0.1'},NorvaEdit_port:{getValue:()=>'1'}};"
          "var jQuery={support:{}};";
      // i + 1 < size stops before the last statement, the $.ajax POST.
      for (size_t i = 0; i + 1 < statements.size(); ++i) c.Script += statements[i];
      c.ExpectedName = name;
      c.ExpectedPreview = preview ? "1" : "0";
      checks.push_back(c);
    }
  }
  const std::vector<std::string> results = testing::CheckPrintBodiesInNode(checks);
  // Fewer results than checks means node failed as a whole, and the result lines then carry its
  // error text.
  ASSERT_EQ(results.size(), checks.size());
  for (size_t i = 0; i < checks.size(); ++i)
    EXPECT_EQ(results[i], "ok") << "name #" << i / 2 << " preview " << checks[i].ExpectedPreview;
}

}  // namespace
}  // namespace norva
