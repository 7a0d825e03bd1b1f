// The stored-resource reader: settings files beside the program are read at
// start-up, so their text is as untrusted as anything an operator can edit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/stored_resource.h"

using namespace norva;

namespace {

// Reads every value back through the typed readers, as the property setters do.
void ReadAll(const TStoredValue& v, int depth) {
  if (depth > 64) return;
  for (auto reader :
       {+[](const TStoredValue& x) { (void)x.AsString(); }, +[](const TStoredValue& x) { (void)x.AsInteger(); },
        +[](const TStoredValue& x) { (void)x.AsFloat(); }, +[](const TStoredValue& x) { (void)x.AsBoolean(); },
        +[](const TStoredValue& x) { (void)x.AsStrings(); }}) {
    try {
      reader(v);
    } catch (const EStoredResourceError&) {
    }
  }
  for (const auto& item : v.items) ReadAll(item, depth + 1);
  for (const auto& entry : v.collection)
    for (const auto& [name, value] : entry) ReadAll(value, depth + 1);
}

void ReadAll(const TStoredObject& o, int depth) {
  if (depth > 64) return;
  for (const auto& [name, value] : o.properties) {
    ReadAll(value, depth + 1);
    (void)o.Find(name);
  }
  for (const auto& child : o.children) ReadAll(child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const TStoredObject o = ParseStoredResource(std::string_view(reinterpret_cast<const char*>(data), size));
    ReadAll(o, 0);
  } catch (const EStoredResourceError&) {
    // A malformed resource is refused with a message: that is the expected way out.
  }
  return 0;
}
