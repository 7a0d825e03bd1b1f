/*
 * Keeps one control's client objects as a small vector of lines, each with a name, an interned
 * class name and a handle. LineOf finds or appends a line. Put stores a handle, points the handle
 * back at this list and attaches it through the helper when one is set. The destructor and Forget
 * clear these links from either side.
 */
#include "script/js_object_list.h"

#include "script/js_helper.h"

namespace norva {

TJSObjectList::~TJSObjectList() {
  // Each held handle's back pointer is cleared so no handle keeps pointing at this destroyed list.
  for (TLine& line : FLines)
    if (line.Handle) line.Handle->FOwnerJSObjects = nullptr;
}

TJSObjectList::TLine& TJSObjectList::LineOf(const std::string& name) {
  for (TLine& line : FLines)
    if (line.Name == name) return line;
  // Most controls have one object, forms three: no spare capacity.
  FLines.reserve(FLines.size() + 1);
  FLines.push_back(TLine{name, nullptr, nullptr});
  return FLines.back();
}

void TJSObjectList::SetClass(const std::string& name, const std::string& extClassName) {
  LineOf(name).ClassName = &InternText(extClassName);
}

std::string TJSObjectList::ClassOf(const std::string& name) const {
  for (const TLine& line : FLines)
    if (line.Name == name) return line.ClassName ? *line.ClassName : std::string();
  return std::string();
}

TExtObject* TJSObjectList::Find(const std::string& name) const {
  for (const TLine& line : FLines)
    if (line.Name == name) return line.Handle;
  return nullptr;
}

void TJSObjectList::Set(const std::string& name, TExtObject* handle, const std::string& id) {
  Put(LineOf(name), handle, id);
}

void TJSObjectList::Put(TLine& line, TExtObject* handle, const std::string& id) {
  line.Handle = handle;
  // A null handle only empties the line; nothing is marked or attached.
  if (!handle) return;
  handle->FOwnerJSObjects = this;
  if (FHelper) FHelper->AttachObject(handle, id);
}

void TJSObjectList::Forget(TExtObject* handle) {
  for (TLine& line : FLines)
    if (line.Handle == handle) line.Handle = nullptr;
}

}  // namespace norva
