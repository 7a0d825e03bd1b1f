/*
 * Builds the JavaScript statements that make the browser ask the print service for its printer
 * list, or send it a print-report request. The JSON bodies come from constant pieces cached in
 * function-local statics; only the printer name and the preview flag vary. The name is escaped
 * twice. JsonStringContent first turns it into the content of a JSON string. SingleQuotedJSContent
 * then lets the whole body sit inside a single-quoted JavaScript literal. Both POST requests share
 * PostRequestOpening and kErrorCallback. The service's address and port are read from the form's
 * edit fields in the browser.
 */
#include "app/print_service_scripts.h"

#include <cstdint>
#include <cstdio>

namespace norva {

const char* const kSampleImageUrl = "http://example.com/quorla/sample.jpg";

namespace {

// The empty body of the requests' beforeSend callback: a tab and eight
// no-break spaces, as the service's sample page wrote it.
const std::string kEmptyCallbackBody = "\t\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0";

// These are read in the browser when the script runs, so edited values take effect without a
// server round trip.
const char* const kReadAddress = "var ip = MainForm.NorvaEdit_ip.getValue();";
const char* const kReadPort = "var port = MainForm.NorvaEdit_port.getValue();";
const char* const kEnableCors = "jQuery.support.cors = true;";

// The POST of a body held in msg, up to its success callback's own work.
std::string PostRequestOpening(bool processData) {
  // The text ends inside the success callback's body; callers append the rest, close it with "},
  // ", then add kErrorCallback and "});".
  return std::string("$.ajax({ async : false, url : \"http://\"+ip+\":\"+port+\"/\", type : \"POST\", ") +
         (processData ? "processData: true, " : "") +
         "contentType: \"application/x-www-form-urlencoded\", dataType : \"json\", "
         "xhrFields: {withCredentials: false}, crossDomain: true, data : msg, "
         "beforeSend: function (XMLHttpRequest) {" +
         kEmptyCallbackBody + "}, success: function(data){ console.log(JSON.stringify(data)); ";
}

const char* const kErrorCallback =
    "error: function(data){ console.log(JSON.stringify(data)); alert(\"连接Quorla失败:\"+JSON.stringify(data)); } ";

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 for an
// invalid one (overlong forms, surrogates and values past U+10FFFF included).
size_t DecodeUtf8(const std::string& text, size_t i, uint32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // The caller guarantees i < text.size().
  const unsigned char b = byte(i);
  size_t len;
  uint32_t min;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    // Example: "é" is 0xC3 0xA9, so len is 2 and cp starts as 0x03. The loop gives (0x03<<6)|0x29
    // = 0xE9, which is at least 0x80, so 2 is returned.
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    // Stray continuation bytes (10xxxxxx) and lead bytes 0xF8 and above end up here.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // min rejects overlong forms: 0xC0 0xAF decodes to 0x2F, which is below 0x80, so it returns 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string UnicodeEscape(uint32_t cp) {
  char buf[8];
  // This gives lowercase hex with at least four digits. Every caller here passes a value at or
  // below 0xFFFF, so the result is six characters and fits buf.
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

std::string JsonStringContent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) {
      out += UnicodeEscape(0xFFFD);
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\'':
      case '<':
      case '>':
      case '/':
      case '&':
      case 0x7F:
      case 0x2028:
      case 0x2029:
        out += UnicodeEscape(cp);
        break;
      default:
        if (cp < 0x20)
          out += UnicodeEscape(cp);
        else
          out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

// Works byte by byte and only handles backslash, single quote, LF and CR. After JsonStringContent,
// a name containing " is \" and becomes \\"; the browser reads that back as \", and JSON parsing
// as ".
std::string SingleQuotedJSContent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string PrinterListBody() {
  // The padding is JSON whitespace. The body holds no single quote, backslash or line break, so it
  // goes into the single-quoted literal unescaped.
  const std::string tabs(4, '\t');
  return "{" + std::string(52, ' ') + tabs + "\"method\":\"getprinterlist\"" + std::string(16, ' ') + tabs +
         ",\"token\":\"zq\"" + std::string(28, ' ') + tabs + ",\"taskId\":\"3442911\"" + std::string(22, ' ') + tabs +
         "}";
}

// The POST is nested in the GET's success callback, so the list is requested only after the
// service answered the GET. Each name returned is appended to the memo with a newline.
const std::vector<std::string>& PrinterListStatements() {
  // The same text for every click: built once.
  static const std::vector<std::string> statements{
      kReadAddress,
      kReadPort,
      "var msg = '" + PrinterListBody() + "';",
      kEnableCors,
      "$.get( \"http://\"+ip+\":\"+port+'/?time='+new Date().getTime(), function (data, status, jqxhr) { "
      "alert('链接成功'); jQuery.support.cors = true; " +
          PostRequestOpening(false) +
          "if(data.status==\"ok\"){ alert(\"打印成功:\"+data.data); for(var o in data.data){ "
          "var printname = data.data[o].name; "
          "MainForm.NorvaMemo1.setValue(MainForm.NorvaMemo1.getValue()+printname+\"\\n\"); } "
          "}else{ alert(\"打印失败:\"+data.data); } }, " +
          kErrorCallback + "}); }).fail(function () { alert('链接失败'); window.open('Quorla://hello',\"_blank\"); });",
  };
  return statements;
}

namespace {

// The print-report body is constant apart from the printer name and the
// preview flag: the text before the name, and the text after it for each
// flag, are built once.
const std::string& ReportBodyHead() {
  // The head ends with the opening quote of the PrinterName value; the tail starts with its
  // closing quote.
  static const std::string head =
      "{\"method\":\"printreport\",\"ReportType\":\"gridreport\",\"ReportName\":\"test.grf\","
      "\"ReportVersion\":\"1\",\"ReportUrl\":\"\",\"Copies\":\"1\",\"Duplex\":\"0\",\"vue\":\"0\","
      "\"PrinterName\":\"";
  return head;
}

std::string BuildReportBodyTail(bool preview) {
  // The same image URL fills the picture box and every data row.
  const std::string image = kSampleImageUrl;
  std::string body = std::string("\",\"PrintOffsetX\":\"0\",\"PrintOffsetY\":\"0\",\"Preview\":\"") +
                     (preview ? "1" : "0") +
                     "\",\"token\":\"zq\",\"taskId\":\"3442911\",\"exportfilename\":\"\",\"exportfiletype\":\"\",";
  // Every array element is followed by a comma, the last one too.
  body +=
      "\"Control\": ["
      "{\"type\": \"AsMemoBox\", \"name\": \"MemoBox1\",\"value\": \"欢迎使用Quorla这个是页眉\",\"required\": false},"
      "{\"type\": \"AsStaticBox\", \"name\": \"姓名\",\"value\": \"Ardel\",\"required\": false},"
      "{\"type\": \"AsStaticBox\", \"name\": \"性别\",\"value\": \"男\",\"required\": false},"
      "{\"type\": \"AsStaticBox\", \"name\": \"电话\",\"value\": \"10000000001\",\"required\": false},"
      "{\"type\": \"AsBarcode\", \"name\": \"二维码\",\"value\": \"1816976875465544\",\"required\": false},"
      "{\"type\": \"AsPictureBox\", \"name\": \"图片\",\"value\": \"" +
      image + "\",\"required\": false},],";
  body +=
      "\"Parameter\": ["
      "{\"type\": \"\", \"name\": \"单号\",\"value\": \"1816976875465544\",\"required\": false},"
      "{\"type\": \"\", \"name\": \"日期\",\"value\": \"2019-09-09 12:21:12\",\"required\": false},"
      "{\"type\": \"\", \"name\": \"year\",\"value\": \"2018\",\"required\": false},],";
  body +=
      "\"Field\": ["
      "{\"type\": \"ftString\", \"name\": \"快递单号\",\"size\": 255,\"required\": true},"
      "{\"type\": \"ftString\", \"name\": \"发件人\",\"size\": 255,\"required\": false},"
      "{\"type\": \"ftString\", \"name\": \"发件人电话\",\"size\": 255,\"required\": false},"
      "{\"type\": \"ftBlob\", \"name\": \"图像\",\"size\": 0,\"required\": false},],";
  const std::string row =
      "{\"快递单号\": \"1234567890\", \"发件人\": \"Varnholt\",\"发件人电话\": \"10000000001\",\"图像\": \"" + image +
      "\"},";
  // Four identical rows.
  body += "\"Data\": [" + row + row + row + row + "]}";
  return body;
}

const std::string& ReportBodyTail(bool preview) {
  // Both tails are built on the first call, whichever flag it carries.
  static const std::string tails[2] = {BuildReportBodyTail(false), BuildReportBodyTail(true)};
  return tails[preview ? 1 : 0];
}

}  // namespace

std::string PrintReportBody(const std::string& printerName, bool preview) {
  // Returns the body as JSON text, without the JavaScript-literal escaping that
  // PrintReportStatements adds.
  return ReportBodyHead() + JsonStringContent(printerName) + ReportBodyTail(preview);
}

std::vector<std::string> PrintReportStatements(const std::string& printerName, bool preview) {
  // SingleQuotedJSContent escapes character by character, so the constant
  // parts of the body are escaped once and only the name on every click.
  // The leading blank falls to AppendScript's trimming.
  static const std::string msgHead = " var msg = '" + SingleQuotedJSContent(ReportBodyHead());
  // Indexed like ReportBodyTail: 0 without preview, 1 with it. Each entry closes the literal and
  // the statement.
  static const std::string msgTails[2] = {SingleQuotedJSContent(ReportBodyTail(false)) + "';",
                                          SingleQuotedJSContent(ReportBodyTail(true)) + "';"};
  static const std::string post =
      PostRequestOpening(true) +
      "if(data.status==\"ok\"){ alert(\"打印成功:\"+data.data); }else{ alert(\"打印失败:\"+data.data); } }, " +
      kErrorCallback + "});";
  // ip, port and msg must be declared before the POST statement, which refers to all three.
  return {
      kReadAddress,
      kReadPort,
      msgHead + SingleQuotedJSContent(JsonStringContent(printerName)) + msgTails[preview ? 1 : 0],
      "console.log(\"------------------------------------------------\");",
      "console.log(msg);",
      "console.log(typeof msg);",
      kEnableCors,
      post,
  };
}

}  // namespace norva
