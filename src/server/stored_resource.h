// Stored resources: the text form in which the server module, the main module
// and the forms keep their settings.
//
//   object NorvaServerModule: TNorvaServerModule
//     Title = 'New Application'
//     Options = [soAutoPlatformSwitch, soWipeShadowSessions]
//     SSL.SSLOptions.KeyFile = 'key.pem'
//     CustomFiles.Strings = ( 'a.js' 'b.css' )
//     Bindings = < item IP = '0.0.0.0' Port = 8077 end >
//     object Child: TSomeClass ... end
//   end
//
// Strings are single-quoted ('' is a quote) and may be joined with '+' and
// character codes (#13#10); numbers may be negative, hexadecimal ($FF) or
// floating; identifiers carry Booleans and enumerations; binary blocks are
// written in braces as hexadecimal digits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

class EStoredResourceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TStoredValue;
using TStoredItem = std::vector<std::pair<std::string, TStoredValue>>;

struct TStoredValue {
  enum class Kind { Integer, Float, String, Identifier, Set, List, Collection, Binary };

  // Declared here and defaulted below the class: defining them inside would
  // make the standard library check std::pair<std::string, TStoredValue> (the
  // collection items) while TStoredValue is still incomplete.
  TStoredValue();
  TStoredValue(const TStoredValue&);
  TStoredValue(TStoredValue&&) noexcept;
  TStoredValue& operator=(const TStoredValue&);
  TStoredValue& operator=(TStoredValue&&) noexcept;
  ~TStoredValue();

  Kind kind = Kind::Integer;
  int64_t integer = 0;
  double number = 0;
  std::string text;                     // String, Identifier, Binary (raw bytes)
  std::vector<std::string> names;       // Set members
  std::vector<TStoredValue> items;      // List entries
  std::vector<TStoredItem> collection;  // Collection items (property lists)

  // Typed readers; they raise EStoredResourceError naming the expected kind.
  std::string AsString() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  std::vector<std::string> AsStrings() const;  // a list of strings
};

inline TStoredValue::TStoredValue() = default;
inline TStoredValue::TStoredValue(const TStoredValue&) = default;
inline TStoredValue::TStoredValue(TStoredValue&&) noexcept = default;
inline TStoredValue& TStoredValue::operator=(const TStoredValue&) = default;
inline TStoredValue& TStoredValue::operator=(TStoredValue&&) noexcept = default;
inline TStoredValue::~TStoredValue() = default;

struct TStoredObject {
  std::string name;
  std::string className;
  bool inherited = false;
  TStoredItem properties;  // in stored order; dotted names address sub-objects
  std::vector<TStoredObject> children;

  const TStoredValue* Find(std::string_view property) const;  // case-insensitive
};

// Parses one "object ... end" block (text may hold leading blank lines).
TStoredObject ParseStoredResource(std::string_view text);

// Resources compiled into the program register themselves here at start-up
// (the program's generated resource table; tests register their own).
void RegisterEmbeddedResource(std::string_view name, std::string_view data);

// Looks up a registered resource by its file name, or by the name without its
// extension; raises "Resource %s not found".
std::string_view FindEmbeddedResource(std::string_view name);

// A registry of published properties of one class: each name (dotted names
// for sub-objects, compared without regard to case) has a setter. Loading
// applies every stored property in stored order; an unknown name is an error
// unless it is listed as retired (read and ignored).
template <typename T>
class TPublishedProperties {
public:
  using Setter = std::function<void(T&, const TStoredValue&)>;

  TPublishedProperties& Add(std::string name, Setter setter) {
    setters_[Lower(name)] = std::move(setter);
    return *this;
  }
  TPublishedProperties& Retire(std::string name, Setter setter = nullptr) {
    if (!setter) setter = [](T&, const TStoredValue&) {};
    return Add(std::move(name), std::move(setter));
  }
  bool Has(std::string_view name) const { return setters_.count(name) != 0; }

  void Apply(T& target, const TStoredItem& properties, std::string_view owner) const {
    for (const auto& [name, value] : properties) ApplyOne(target, name, value, owner);
  }
  void ApplyOne(T& target, const std::string& name, const TStoredValue& value, std::string_view owner) const {
    auto it = setters_.find(std::string_view(name));
    if (it == setters_.end())
      throw EStoredResourceError("Error reading " + std::string(owner) + "." + name + ": Property " + name +
                                 " does not exist");
    try {
      it->second(target, value);
    } catch (const EStoredResourceError& e) {
      throw EStoredResourceError("Error reading " + std::string(owner) + "." + name + ": " + e.what());
    }
  }

private:
  // Names are kept in lower case and looked up without regard to case,
  // without a lower-case copy of every stored name.
  struct TLowerLess {
    using is_transparent = void;
    static char Low(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
    bool operator()(std::string_view a, std::string_view b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](char x, char y) { return Low(x) < Low(y); });
    }
  };
  static std::string Lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
  }
  std::map<std::string, Setter, TLowerLess> setters_;
};

// Stored enumerations and sets name their values as identifiers ("sslmServer",
// "[soLogSessionCreate, ...]"), read without regard to case: the maps are keyed
// by the lower-case names.
template <typename E>
E StoredEnumValue(const TStoredValue& v, const std::map<std::string, E>& names) {
  std::string key = v.AsString();
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto it = names.find(key);
  if (it == names.end()) throw EStoredResourceError("Invalid property value " + v.AsString());
  return it->second;
}

template <typename E>
std::set<E> StoredSetValue(const TStoredValue& v, const std::map<std::string, E>& names) {
  if (v.kind != TStoredValue::Kind::Set) throw EStoredResourceError("Invalid property value: set expected");
  std::set<E> out;
  for (const auto& n : v.names) {
    TStoredValue item;
    item.kind = TStoredValue::Kind::Identifier;
    item.text = n;
    out.insert(StoredEnumValue(item, names));
  }
  return out;
}

}  // namespace norva
