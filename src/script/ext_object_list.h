#pragma once

#include <string>
#include <vector>

#include "script/ext_function.h"

namespace norva {

// An array of client objects written under a configuration key (Attribute) of
// its owner, or declared as a global array when it has no owner.
class TExtObjectList : public TExtFunction {
public:
  TExtObjectList() = default;
  ~TExtObjectList() override;

  // List with a fresh client name, kept by its owner (when given).
  static TExtObjectList* Create(TExtObject* owner, const std::string& attribute);
  // The same with a name number drawn from Sequence earlier.
  static TExtObjectList* CreateNumbered(TExtObject* owner, const std::string& attribute, uint32_t number);
  // List without a name.
  static TExtObjectList* CreateSingleton(const std::string& attribute);

  const char* ClassName() const override { return "TExtObjectList"; }

  // Appends obj (index -1) or inserts it at index on the client.
  void Add(TExtObject* obj, int index = -1);
  int Count() const { return static_cast<int>(FObjects.size()); }
  // Item at index; nullptr outside the list or for a freed item.
  TExtObject* Item(int index) const;
  // Clears the slot of an item that is being destroyed (the slot stays).
  void Forget(TExtObject* obj);

  std::vector<TExtObject*> FObjects;
  std::string Attribute;
  TExtObject* Owner = nullptr;
};

}  // namespace norva
