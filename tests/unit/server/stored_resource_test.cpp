/*
 * Tests ParseStoredResource, which reads an "object Name: TClass ... end" text into a
 * TStoredObject tree of typed property values and child objects, and throws EStoredResourceError
 * on bad input. The tests check that each value kind is read and typed, that errors carry the line
 * they occur on, and that integers and character codes are range-checked. They also check that
 * surrogate pairs are joined and that nesting depth is bounded. TPublishedProperties then maps the
 * parsed properties onto a struct through per-name setters, and the embedded-resource registry
 * finds stored texts by name.
 */
#include "server/stored_resource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace norva {
namespace {

TEST(StoredResource, ReadsEveryValueKind) {
  // The text has one property of each kind: quoted strings joined with # character codes and +,
  // decimal, negative, $-hexadecimal and exponent numbers, bare identifiers, dotted names, [ ]
  // sets, ( ) string lists, < item ... end > collections, { } binary data and a nested object.
  TStoredObject o = ParseStoredResource(R"(
object NorvaServerModule: TNorvaServerModule
  Title = 'It''s '#13#10'here' + ' too'
  Port = 8077
  Negative = -12
  Hex = $FF
  Ratio = 1.5E2
  Enabled = False
  SSL.SSLOptions.Method = sslvSSLv3
  Options = [soLogSessionCreate, soWipeShadowSessions]
  Empty = []
  Lines.Strings = (
    'a'
    'b')
  Bindings = <
    item
      IP = '127.0.0.1'
      Port = 9000
    end>
  Icon.Data = {0A0b ff}
  object Child: TChild
    Caption = #20013#25991
  end
end)");
  EXPECT_EQ(o.name, "NorvaServerModule");
  EXPECT_EQ(o.className, "TNorvaServerModule");
  // Find matches names without regard to case. Here it finds Title from "title". A doubled quote
  // inside a string stands for one quote, and #13#10 adds a carriage return and a line feed.
  EXPECT_EQ(o.Find("title")->AsString(), "It's \r\nhere too");
  EXPECT_EQ(o.Find("Port")->AsInteger(), 8077);
  EXPECT_EQ(o.Find("Negative")->AsInteger(), -12);
  // $FF is read as hexadecimal, so 15 * 16 + 15 = 255.
  EXPECT_EQ(o.Find("Hex")->AsInteger(), 255);
  // The exponent scales the mantissa: 1.5E2 = 1.5 * 100 = 150.
  EXPECT_DOUBLE_EQ(o.Find("Ratio")->AsFloat(), 150.0);
  EXPECT_FALSE(o.Find("Enabled")->AsBoolean());
  // An unquoted identifier is kept as text, and the whole dotted path is one property name.
  EXPECT_EQ(o.Find("SSL.SSLOptions.Method")->AsString(), "sslvSSLv3");
  EXPECT_EQ(o.Find("Options")->names, (std::vector<std::string>{"soLogSessionCreate", "soWipeShadowSessions"}));
  EXPECT_TRUE(o.Find("Empty")->names.empty());
  EXPECT_EQ(o.Find("Lines.Strings")->AsStrings(), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(o.Find("Bindings")->collection.size(), 1u);
  // Each collection item is a list of name/value pairs in source order. Index 1 is Port, which
  // comes after IP, so its value is 9000.
  EXPECT_EQ(o.Find("Bindings")->collection[0][1].second.AsInteger(), 9000);
  // Binary data is read as pairs of hex digits in either case, with spaces ignored, and each pair
  // gives one byte.
  EXPECT_EQ(o.Find("Icon.Data")->text, std::string("\x0A\x0B\xFF"));
  ASSERT_EQ(o.children.size(), 1u);
  // Character codes are Unicode code points, and they come out as UTF-8 text.
  EXPECT_EQ(o.children[0].Find("Caption")->AsString(), "中文");
}

TEST(StoredResource, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"object A: TA\n  X = 'open\nend", "line 2: line break in string"},
      {"object A: TA\n  X = 1\n", "'end' expected"},
      {"thing A: TA end", "'object' expected"},
      {"object A: TA\n  X 1\nend", "line 2: '=' expected"},
      {"object A: TA end trailing", "text after the end of the object"},
      {"object A: TA\n X = [a b]\nend", "',' or ']' expected"},
  };
  // Every case must throw. The test only checks that the message contains the expected part, so
  // the "line N:" prefix is tested only where the case gives it.
  for (const auto& c : cases) {
    try {
      ParseStoredResource(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EStoredResourceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(StoredResource, NumbersAreRangeChecked) {
  const auto read = [](const std::string& value) {
    return ParseStoredResource("object A: TA\n X = " + value + "\nend").Find("X")->integer;
  };
  // A minus sign in front of $ negates the hexadecimal magnitude. A magnitude of 2^63 is accepted
  // only with the sign, and it gives INT64_MIN.
  EXPECT_EQ(read("-$8000000000000000"), INT64_MIN);
  EXPECT_EQ(read("-$7FFFFFFFFFFFFFFF"), -INT64_MAX);
  EXPECT_EQ(read("$7FFFFFFFFFFFFFFF"), INT64_MAX);
  // Sixteen hexadecimal digits are the 64-bit pattern (colours and masks).
  EXPECT_EQ(read("$FFFFFFFFFFFFFFFF"), -1);
  // The decimal magnitude 2^63 is also accepted when it is negated.
  EXPECT_EQ(read("-9223372036854775808"), INT64_MIN);

  // A signed hexadecimal value must fit as a magnitude, so -$FFFFFFFFFFFFFFFF is refused even
  // though $FFFFFFFFFFFFFFFF gives -1. The value 1114112 is one past U+10FFFF, the highest code
  // point.
  const std::pair<std::string, std::string> bad[] = {
      {"-$8000000000000001", "line 2: number out of range"},
      {"-$FFFFFFFFFFFFFFFF", "line 2: number out of range"},
      {"$10000000000000000", "line 2: number out of range"},
      {"9223372036854775808", "line 2: number out of range"},
      {"-9223372036854775809", "line 2: number out of range"},
      {"1e400", "line 2: number out of range"},
      {"$", "line 2: hexadecimal digits expected"},
      {"-", "line 2: bad number -"},
      {"1.2.3", "line 2: bad number 1.2.3"},
      {"'a'#1114112", "line 2: character code out of range"},
      {"#99999999999", "line 2: character code out of range"},
  };
  for (const auto& [value, message] : bad) {
    try {
      ParseStoredResource("object A: TA\n X = " + value + "\nend");
      ADD_FAILURE() << "no error for " << value;
    } catch (const EStoredResourceError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << value << ": " << e.what();
    }
  }
}

// Characters beyond U+FFFF are stored as UTF-16 surrogate pairs.
TEST(StoredResource, SurrogatePairsBecomeOneCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"#55357#56832", "\xF0\x9F\x98\x80"},
      {"'a'#$D83D#$DE00'b'",
       "a\xF0\x9F\x98\x80"
       "b"},
      {"#55357", "\xEF\xBF\xBD"},  // high half alone
      {"#55357'x'",
       "\xEF\xBF\xBD"
       "x"},                                         // high half before text
      {"#56832#55357", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // halves in the wrong order
  };
  // Each case compares the raw UTF-8 text of X. An unpaired or reversed half becomes U+FFFD on its
  // own.
  for (const auto& [value, text] : cases)
    EXPECT_EQ(ParseStoredResource("object A: TA\n X = " + value + "\nend").Find("X")->text, text) << value;
}

// Deep nesting is refused with a message instead of exhausting the stack.
TEST(StoredResource, NestingDepthIsBounded) {
  const auto errorOf = [](const std::string& text) {
    try {
      ParseStoredResource(text);
    } catch (const EStoredResourceError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  // A depth of 100000 is far beyond the bound. Here only the message is checked, not the exact
  // limit.
  const int deep = 100000;
  EXPECT_EQ(errorOf("object A: TA\n X = " + std::string(deep, '(') + "\nend"),
            "Stored resource, line 2: nesting too deep");
  // After '<' the parser expects the identifier item. The second '<' therefore fails as a missing
  // identifier before any depth builds up.
  EXPECT_EQ(errorOf("object A: TA\n X = " + std::string(deep, '<') + "\nend"),
            "Stored resource, line 2: identifier expected");
  std::string items = "object A: TA\n X = ";
  // Each "< item Y =" opens a collection and an item whose value starts another collection, so the
  // depth grows by each repetition.
  for (int i = 0; i < deep; ++i) items += "< item Y = ";
  EXPECT_EQ(errorOf(items + "\nend"), "Stored resource, line 2: nesting too deep");
  std::string objects;
  for (int i = 0; i < 50000; ++i) objects += "object A: TA\n";
  EXPECT_EQ(errorOf(objects), "Stored resource, line 65: nesting too deep");

  // Nesting as deep as forms really use is read.
  std::string form;
  // There are 30 nested panels, each with X = ((1)), a list within a list. This depth must be read
  // without error.
  for (int i = 0; i < 30; ++i) form += "object P" + std::to_string(i) + ": TPanel\n X = ((1))\n";
  for (int i = 0; i < 30; ++i) form += "end\n";
  TStoredObject o = ParseStoredResource(form);
  const TStoredObject* inner = &o;
  // Walking down the first child 29 times reaches the innermost object, P29.
  for (int i = 1; i < 30; ++i) inner = &inner->children.at(0);
  EXPECT_EQ(inner->name, "P29");
  EXPECT_EQ(inner->Find("X")->items.at(0).items.at(0).integer, 1);
}

TEST(StoredResource, WrongKindAndUnknownPropertyAreErrors) {
  struct Target {
    int port = 0;
  } t;
  TPublishedProperties<Target> props;
  props.Add("Port", [](Target& x, const TStoredValue& v) { x.port = static_cast<int>(v.AsInteger()); });
  // A retired name is accepted and ignored, in any case, as "standaloneserver" shows, rather than
  // being reported as unknown.
  props.Retire("StandAloneServer");
  props.Apply(t, ParseStoredResource("object A: TA\n Port = 5\n standaloneserver = True\nend").properties, "A");
  EXPECT_EQ(t.port, 5);
  // The setter calls AsInteger on a string value, and that wrong kind surfaces as
  // EStoredResourceError.
  EXPECT_THROW(props.Apply(t, ParseStoredResource("object A: TA\n Port = 'x'\nend").properties, "A"),
               EStoredResourceError);
  try {
    props.Apply(t, ParseStoredResource("object A: TA\n Nope = 1\nend").properties, "A");
    ADD_FAILURE();
  } catch (const EStoredResourceError& e) {
    // The message is prefixed with the object name given to Apply and the property name as
    // written.
    EXPECT_STREQ(e.what(), "Error reading A.Nope: Property Nope does not exist");
  }
}

TEST(StoredResource, MissingResourceIsReportedByName) {
  RegisterEmbeddedResource("Present.settings", "object A: TA end");
  // Lookup ignores case and the file extension, so "present" finds "Present.settings".
  EXPECT_EQ(FindEmbeddedResource("present"), "object A: TA end");
  try {
    FindEmbeddedResource("Absent");
    ADD_FAILURE();
  } catch (const EStoredResourceError& e) {
    EXPECT_STREQ(e.what(), "Resource Absent not found");
  }
}

}  // namespace
}  // namespace norva
