#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "script/js_value.h"

namespace norva {

class TExtObject;

// Escapes text for a double-quoted JavaScript string (see the session layer's
// EscapeJSText); QuoteJS is the one encoder for text values.
std::string EscapeJS(std::string_view text, bool keepSpecials = false);
std::string QuoteJS(std::string_view text);

// Shortest text that reads back as the same double, with "." as the decimal
// separator whatever the locale; exponent form "E" outside 1E-5 .. 1E15.
std::string FloatToJS(double value);

// Decimal text of an integer value. An expression key of the current request
// (JSExpression) gets the key mark in front, so that the finaliser replaces
// it here and not in a text that merely reads like it.
std::string IntegerToJS(int64_t value);

// Name of an enumeration value from its first uppercase letter on, lower-cased
// (rgCenter -> center); "perc" becomes "%"; no uppercase letter gives "".
std::string EnumToJSValue(std::string_view valueName);

// Encodes a list of values: an argument list (no flags), key:value entries
// (config), a single value (maxParams 1) or URL parameters (config + url).
std::string ParamsToString(const TJSValues& values, bool config = false, int maxParams = 0, bool isUrlParam = false);
// Appends ParamsToString(values, ...) to out, without a text of its own.
void AppendParams(std::string& out, const TJSValues& values, bool config = false, int maxParams = 0,
                  bool isUrlParam = false);

// As ParamsToString for argument lists, with the handle rules of the wrapper
// classes (an absent first handle writes "{}", function handles their command).
std::string EncodeValues(const TJSValues& values);
// Appends EncodeValues({value}) to out.
void AppendEncodedValue(std::string& out, const TJSValue& value);

// URL parameters from alternating names and values. A value that is not a
// text at a name position ends the list and makes emitter write an error box
// naming methodName (no exception).
std::string UrlParams(const TJSValues& values, TExtObject* emitter = nullptr,
                      const std::string& methodName = std::string());
// One URL value of a server call, for a double-quoted script string: a text
// with "%" and a digit or a name spliced in as a script expression, any other
// text (plain or percent-encoded) escaped so that the browser sends it as it is.
std::string UrlParamValue(const std::string& text);

// Replaces "%N" by "PN" and lists P0..Pk; with addReturn inserts "return ".
// Returns {parameter list, body}.
std::pair<std::string, std::string> FunctionParams(const std::string& body, bool addReturn);
// "function(" + parameters + "){" + body with return + "}".
std::string MakeJSFunction(const std::string& body);

// Date-time as days since 1899-12-30 -> "yyyymmddhhnnss".
std::string FormatDateStamp(double days);

}  // namespace norva
