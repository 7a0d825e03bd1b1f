#pragma once
// Plain-text encoding of strings for generated JavaScript. The script layer's
// QuoteJS delegates to these so that every piece of generated script (error
// pages of the router included) quotes text the same way.
#include <string>
#include <string_view>

namespace norva {

// Escapes a text for use inside a double-quoted JavaScript string literal.
// Without keepSpecials, backslashes are doubled and "<" / ">" are written as
// \x3C / \x3E. chr(4) is dropped, comment openers and closers are escaped so
// that they survive the response finaliser, quotes are escaped, chr(1) is a
// caller's literal backslash, line breaks become \n and U+2028/U+2029 become
// their \u escapes.
std::string EscapeJSText(std::string_view text, bool keepSpecials = false);

// Quotes a text as a JavaScript value: normally a double-quoted string
// literal; a text starting with kRegExpMark is a regular-expression literal; a
// text with "%" + kExpressionMark + digit embeds a script expression into the
// string (any other "%" is plain text).
std::string QuoteJSText(std::string_view text);
// Quotes a text as a plain double-quoted string literal and nothing else:
// for text that comes from a request (paths, parameters, messages that carry
// them). The marker characters chr(1) to chr(4) and "%" have no meaning in it,
// so request text can neither end the literal nor become an expression.
std::string QuoteJSLiteral(std::string_view text);
// Appends QuoteJSText(text) to out.
void AppendQuotedJSText(std::string& out, std::string_view text);

}  // namespace norva
