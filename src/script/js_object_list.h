#pragma once

#include <string>
#include <utility>
#include <vector>

#include "script/ext_object.h"

namespace norva {

class TNorvaJSHelper;

// The client objects of one control: lines name=Ext JS class name, each with
// its handle. "@" is the control's main object; others are further objects
// ("window", "form", "viewport" for forms). Handles are created on first use
// and attached to the control through its helper.
class TJSObjectList {
public:
  explicit TJSObjectList(TNorvaJSHelper* helper = nullptr) : FHelper(helper) {}
  TJSObjectList(const TJSObjectList&) = delete;
  TJSObjectList& operator=(const TJSObjectList&) = delete;
  ~TJSObjectList();

  void SetMainClass(const std::string& extClassName) { SetClass("@", extClassName); }
  void SetClass(const std::string& name, const std::string& extClassName);
  std::string ClassOf(const std::string& name) const;

  // The handle of name, created on first use with JSCreate(class) (or the
  // handle class's Create for an empty class; a class "@" creates nothing).
  template <class T = TExtObject>
  T* Get(const std::string& name, const std::string& id = std::string()) {
    TLine& line = LineOf(name);
    if (!line.Handle) {
      const std::string& className = line.ClassName ? *line.ClassName : std::string();
      if (className == "@") return nullptr;
      T* handle = className.empty() ? TExtObject::Create<T>() : TExtObject::JSCreate<T>(className);
      handle->FIsMobile = FIsMobile;
      Put(line, handle, id);
    }
    return dynamic_cast<T*>(line.Handle);
  }
  TExtObject* Find(const std::string& name) const;
  // Puts an existing handle into a line (and attaches it).
  void Set(const std::string& name, TExtObject* handle, const std::string& id = std::string());
  // Clears the line of a handle that is being destroyed.
  void Forget(TExtObject* handle);

  bool FIsMobile = false;

private:
  struct TLine {
    std::string Name;
    const std::string* ClassName = nullptr;  // interned (InternText)
    TExtObject* Handle = nullptr;
  };
  TLine& LineOf(const std::string& name);
  void Put(TLine& line, TExtObject* handle, const std::string& id);

  TNorvaJSHelper* FHelper;
  std::vector<TLine> FLines;
};

}  // namespace norva
