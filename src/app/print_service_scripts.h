#pragma once
// The scripts the main form's two buttons hand to the browser: they read the
// print service's address and port from the page's own edit fields and call
// the service from the browser with JSON request bodies (the server never
// talks to the service). The bodies are written as text, byte for byte as
// the service expects them (arrays end in ",]").
#include <string>
#include <vector>

namespace norva {

// The printer-list request body, blanks and tabs included.
std::string PrinterListBody();
// The five statements of the printer-list button, in order.
const std::vector<std::string>& PrinterListStatements();

// The print-report request body as the service receives it. The printer name
// is written as a JSON string whose value is exactly printerName, whatever
// characters it holds (see JsonStringContent).
std::string PrintReportBody(const std::string& printerName, bool preview);
// The statements of the print button, in order: address and port, the body
// as the single-quoted constant msg, the console lines and the POST.
std::vector<std::string> PrintReportStatements(const std::string& printerName, bool preview);

// Text between the double quotes of a JSON string that decodes to text.
// Besides the quote, the backslash and control characters, the characters
// that could end an enclosing script literal or HTML script element (', <,
// >, /, &, U+2028, U+2029) are written as \u escapes too, so the result is
// safe inside any script string. Invalid UTF-8 bytes become U+FFFD, as the
// browser shows them.
std::string JsonStringContent(const std::string& text);

// Text between the quotes of a single-quoted JavaScript string that
// evaluates to text (backslash, apostrophe and line breaks escaped).
std::string SingleQuotedJSContent(const std::string& text);

// The sample JPEG image of the report, the same in all five places.
extern const char* const kSampleImageUrl;

}  // namespace norva
