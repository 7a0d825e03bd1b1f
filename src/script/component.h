#pragma once
// Ownership tree of the component model: every component is created with an
// owner that frees it, and the owner keeps its components in creation order.
#include <string>
#include <vector>

namespace norva {

class TNorvaControl;
class TNorvaContainer;
class TNorvaFormControl;

class TNorvaGUIBaseComponent {
public:
  explicit TNorvaGUIBaseComponent(TNorvaGUIBaseComponent* owner);
  TNorvaGUIBaseComponent(const TNorvaGUIBaseComponent&) = delete;
  TNorvaGUIBaseComponent& operator=(const TNorvaGUIBaseComponent&) = delete;
  // Frees the owned components, the last created first.
  virtual ~TNorvaGUIBaseComponent();

  virtual std::string ClassName() const = 0;
  // Downcasts for the walks over the control tree that every event makes
  // (a dynamic_cast in this hierarchy costs hundreds of instructions).
  virtual TNorvaControl* AsControl() { return nullptr; }
  virtual TNorvaContainer* AsContainer() { return nullptr; }
  virtual TNorvaFormControl* AsFormControl() { return nullptr; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  TNorvaGUIBaseComponent* Owner() const { return FOwner; }
  const std::vector<TNorvaGUIBaseComponent*>& Components() const { return FComponents; }
  // True from the start of the destructor of this component or of an owner.
  bool Destroying() const;

protected:
  // Set by the most derived destructor that must not be re-entered.
  bool FDestroying = false;

private:
  TNorvaGUIBaseComponent* FOwner;
  std::string FName;
  std::vector<TNorvaGUIBaseComponent*> FComponents;
};

}  // namespace norva
