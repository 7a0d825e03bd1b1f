#pragma once
// In-band marks of generated script. They travel inside texts and inside the
// session's script buffer, and the response finaliser removes the ones that
// are still there before the browser sees anything; a text value can only
// carry them when a caller puts them there on purpose. Every reader and
// writer of a mark uses the constant below, never the character itself.
#include <algorithm>
#include <string>
#include <string_view>

namespace norva {

// In a text given to EscapeJS: stands for a backslash the caller wants
// written as it is (not doubled). Read by EscapeJSText.
inline constexpr char kRawBackslashMark = '\x01';

// In code given to the script helper: stands for the client name of the
// target object. Read by the helper's EmitCode, which replaces it.
inline constexpr char kTargetNameMark = '\x01';

// Directly after a "%" in a text value: the "%" and the digit after the mark
// start a script expression that is spliced into the string. Without this
// mark a "%" is plain text. Read by QuoteJSText.
inline constexpr char kExpressionMark = '\x02';

// At the start of a text value: the rest is a regular-expression literal.
// Read by QuoteJSText.
inline constexpr char kRegExpMark = '\x03';

// In the script buffer, before "/*var*/ ": start of a declaration that may be
// cut out and moved. Read by the session's MoveDeclarationBefore; removed by
// the finaliser.
inline constexpr char kDeclarationStart = '\x03';

// In the script buffer, before the client name in a statement that declares
// the object: such a statement may be moved and is exempt from the
// declared-object check. Read by the session's placement and move steps and by
// the command bookkeeping; it is a comment, so the finaliser removes it.
inline constexpr std::string_view kDeclarationTag = "/*var*/ ";

// In the script buffer, on both sides of the hexadecimal part of a client
// name ("O" + mark + digits + mark). Read by the declared-object check, the
// mark index, the command bookkeeping of the script objects and everything
// that prints a plain name; dropped by EscapeJSText and by the finaliser.
inline constexpr char kNameMark = '\x04';
// The start of a marked client name.
inline constexpr std::string_view kMarkedNameStart = "O\x04";

// Separates the statements in the command list of a script object. Never in
// the buffer; read by the command bookkeeping (PopCommand, DropCommand).
inline constexpr char kCommandSeparator = '\x05';

// In the script buffer, directly before the decimal text of an expression
// key (a negative number standing for a script expression): the finaliser
// replaces the key after the mark by its expression, and a key is replaced
// nowhere else, so that a text that merely reads like one (a caption, a
// posted value) stays as it is. Written by the script layer wherever it writes
// a key as a value (IntegerToJS, JSString); removed by the finaliser.
inline constexpr char kExpressionKeyMark = '\x06';

// In the script buffer, after the declaration statements of an object that
// was attached to its control: ends the object's movable set-up block.
// Written by the helper's AttachObject, read by MoveDeclarationBlock; it is a
// comment, so the finaliser removes it.
inline constexpr std::string_view kBlockEndMark = "/*\x04*/";

// In the script buffer, right after the block-end mark: kAttachMarkOpen +
// client name + kAttachMarkClose names the object that was attached. Written
// by the helper's AttachObject, found through the session's mark index by the
// controls that place statements after an object's set-up block; it is a
// comment, so the finaliser removes it.
inline constexpr std::string_view kAttachMarkOpen = "/*[";
inline constexpr std::string_view kAttachMarkClose = "]*/";

// Marks in posted field values (browser to server), written by the browser
// runtime when it collects the values of a form (web/src/common/10_values.js).

// A value with an id prefix: mark + id in hexadecimal + mark + display text +
// mark + the value. Read by the form controls when they take a posted value.
inline constexpr char kPostedValueIdMark = '\x02';

// A typed value: mark + type letter + mark + the value ("d": a date stamp).
// Read by the typed accessors of the request parameters.
inline constexpr char kPostedTypeMark = '\x03';

// Text that came from the browser must not carry script marks into a script
// text: there a user's U+0001 would become a bare backslash that ends the
// string, "%" U+0002 digit a spliced expression and U+0006 before a number
// an expression key. U+0003 stays: the browser runtime itself wraps typed
// values in it (kPostedTypeMark) and their readers need it.
inline bool IsForeignScriptMark(char c) {
  return c == kRawBackslashMark || c == kExpressionMark || c == kNameMark || c == kCommandSeparator ||
         c == kExpressionKeyMark;
}

// The text without the marks above.
inline std::string WithoutScriptMarks(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), IsForeignScriptMark), text.end());
  return text;
}

}  // namespace norva
