#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

class TExtObject;

// One value of a generated argument or configuration list. Call sites stay
// readable through implicit construction:
//   helper.CallMethod("setText", {"x"});   helper.SetConfig("width", {120});
//   helper.SetConfigPairs({"text", "OK", "hidden", false});
class TJSValue {
public:
  enum class TKind {
    Null,     // variant null: "null"
    Integer,  // decimal digits
    Boolean,  // true / false
    Text,     // QuoteJS of the text
    Float,    // FloatToJS
    Handle,   // a TExtObject: its client name (or its command as a function)
    Date,     // date-time (days since 1899-12-30): _pd_("yyyymmddhhnnss")
    Pointer,  // an untyped pointer or other object: "{}" when set, "null" when not
  };

  TJSValue() = default;
  TJSValue(int v) : FKind(TKind::Integer), FInt(v) {}
  TJSValue(unsigned v) : FKind(TKind::Integer), FInt(v) {}
  TJSValue(long v) : FKind(TKind::Integer), FInt(v) {}
  TJSValue(long long v) : FKind(TKind::Integer), FInt(v) {}
  TJSValue(bool v) : FKind(TKind::Boolean), FBool(v) {}
  TJSValue(double v) : FKind(TKind::Float), FFloat(v) {}
  TJSValue(char c) : FKind(TKind::Text), FText(1, c) {}
  TJSValue(const char* s) : FKind(TKind::Text), FText(s ? s : "") {}
  TJSValue(std::string s) : FKind(TKind::Text), FText(std::move(s)) {}
  TJSValue(std::string_view s) : FKind(TKind::Text), FText(s) {}
  TJSValue(TExtObject* h) : FKind(TKind::Handle), FHandle(h) {}

  static TJSValue Null() { return TJSValue(); }
  // A handle that EncodeValues writes as a function made of its last command.
  static TJSValue Function(TExtObject* h) {
    TJSValue v(h);
    v.FAsFunction = true;
    return v;
  }
  static TJSValue Date(double days) {
    TJSValue v;
    v.FKind = TKind::Date;
    v.FFloat = days;
    return v;
  }
  static TJSValue Pointer(const void* p) {
    TJSValue v;
    v.FKind = TKind::Pointer;
    v.FBool = p != nullptr;
    return v;
  }

  TKind Kind() const { return FKind; }
  bool IsText() const { return FKind == TKind::Text; }
  bool IsHandle() const { return FKind == TKind::Handle; }
  int64_t AsInteger() const { return FInt; }
  bool AsBoolean() const { return FBool; }
  double AsFloat() const { return FFloat; }
  const std::string& AsText() const { return FText; }
  TExtObject* AsHandle() const { return FHandle; }
  bool AsFunction() const { return FAsFunction; }
  bool PointerSet() const { return FBool; }

private:
  TKind FKind = TKind::Null;
  int64_t FInt = 0;
  double FFloat = 0;
  bool FBool = false;
  bool FAsFunction = false;
  std::string FText;
  TExtObject* FHandle = nullptr;
};

using TJSValues = std::vector<TJSValue>;

}  // namespace norva
