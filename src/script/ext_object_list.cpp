/*
 * Keeps an ordered set of client objects that the server writes into script as one array, either
 * as a configuration entry of its owner or as a declared global when there is no owner. The three
 * factories differ only in the client name: a fresh one, a number drawn from the session's
 * Sequence earlier, or none. Add is the main path: on the first item it writes the empty array
 * with the list's mark inside, then it writes each item inline, by reference, or as an owner
 * add/insert call. Which form it uses depends on whether the object already exists on the client,
 * whether the list mark is still in the session buffer, and whether the request is ajax. Each
 * item's FOwnerList points back at the list; Forget and the destructor keep that link and the
 * slots consistent.
 */
#include "script/ext_object_list.h"

#include "server/script_marks.h"
#include "session/ext_thread.h"

namespace norva {

TExtObjectList* TExtObjectList::Create(TExtObject* owner, const std::string& attribute) {
  CheckSession();
  auto* list = new TExtObjectList();
  list->NewClientName();
  list->Attribute = attribute;
  list->Owner = owner;
  if (owner) owner->AdoptMember(list);
  return list;
}

// Same as Create, but the name comes from a number the caller drew earlier
// (TExtUtilObservable::DrawListName), so this factory does no session check of its own.
TExtObjectList* TExtObjectList::CreateNumbered(TExtObject* owner, const std::string& attribute, uint32_t number) {
  auto* list = new TExtObjectList();
  list->SetClientName(number);
  list->Attribute = attribute;
  list->Owner = owner;
  if (owner) owner->AdoptMember(list);
  return list;
}

// No owner and no client name are set: a later Add takes the no-owner branch and declares a global
// array under FJSName as it stands.
TExtObjectList* TExtObjectList::CreateSingleton(const std::string& attribute) {
  auto* list = new TExtObjectList();
  list->Attribute = attribute;
  return list;
}

TExtObjectList::~TExtObjectList() {
  // Detach every item first so that its destruction does not touch this list.
  std::vector<TExtObject*> items;
  // Swapping leaves FObjects empty before any item is freed, and each item's FOwnerList is
  // cleared, so an item being destroyed has no way back into this list.
  items.swap(FObjects);
  for (TExtObject* item : items)
    if (item) item->FOwnerList = nullptr;
  for (TExtObject* item : items) Free(item, false);
}

TExtObject* TExtObjectList::Item(int index) const {
  // Negative or past-end indices give nullptr, and so does a slot that Forget cleared, because
  // that slot stays in place.
  if (index < 0 || index >= Count()) return nullptr;
  return FObjects[static_cast<size_t>(index)];
}

// Every slot holding obj is cleared, duplicates included. Count does not change, so later items
// keep their indices.
void TExtObjectList::Forget(TExtObject* obj) {
  for (TExtObject*& slot : FObjects)
    if (slot == obj) slot = nullptr;
}

void TExtObjectList::Add(TExtObject* obj, int index) {
  if (!obj) return;
  TExtThread& session = CheckSession();
  const std::string listMark = "/*" + FJSName + "*/";
  const std::string ownerName = Owner ? Owner->JSName() : std::string();
  // Runs only for the first item. With an owner whose configuration is still open, the array
  // becomes the entry Attribute:[mark]. With no owner, it is declared as a global and registered
  // for garbage. An owner whose configuration is closed gets nothing here.
  if (FObjects.empty()) {
    if (Owner && Owner->IsConfigAvailable()) {
      Owner->JSCode(Attribute + ":[" + listMark + "]");
    } else if (!Owner) {
      session.JSCode(std::string(kDeclarationTag) + FJSName + "=[" + listMark + "];", std::string(), FJSName);
      session.AddToGarbage(FJSName, nullptr);
    }
  }
  // The item is recorded and linked back before its text is built, so Forget and the destructor
  // can find it.
  FObjects.push_back(obj);
  obj->FOwnerList = this;

  // The item can be written inline inside the array literal only while the list mark is still in
  // the session buffer.
  const bool listMarkPresent = session.FindMark(listMark) != std::string::npos;
  std::string itemText;
  // An object already on the client is written by name. The exception is a pending command that
  // starts with "<name>.clone": that command text is taken and used as the item.
  if (obj->FCreated && listMarkPresent) {
    if (obj->JSCommand().rfind(obj->JSName() + ".clone", 0) == 0)
      itemText = obj->TakeCommand();
    else
      itemText = obj->JSName();
  } else {
    std::string tmpl;
    // "%s" means the literal goes where the list mark stands. This happens when the request is not
    // ajax or the list has no owner, or (further down) for a new object while the mark is still
    // present.
    if (!session.FIsAjax || !Owner) {
      tmpl = "%s";
    } else if (obj->FCreated) {
      // Ajax with an owner and an existing object: owner "O1", object "X2" and index 3 give
      // "O1.insert(3,X2);". These templates have no "%s" and are used whole.
      tmpl = index < 0 ? ownerName + ".add(" + obj->JSName() + ");"
                       : ownerName + ".insert(" + std::to_string(index) + "," + obj->JSName() + ");";
    } else if (listMarkPresent) {
      tmpl = "%s";
    } else {
      tmpl = index < 0 ? std::string(kDeclarationTag) + obj->JSName() + "=" + ownerName + ".add(%s);"
                       : std::string(kDeclarationTag) + obj->JSName() + "=" + ownerName + ".insert(" +
                             std::to_string(index) + ",%s);";
      // A new object declared from the add/insert result is registered for garbage under its own
      // name.
      session.AddToGarbage(obj->JSName(), nullptr);
    }
    std::string literal;
    if (obj->FISConfigObject)
      literal = obj->JSName();
    else if (Attribute == "items")
      literal = "{/*" + obj->JSName() + "*/}";
    else
      literal = "new " + obj->ExtClassName() + "({/*" + obj->JSName() + "*/})";
    const size_t at = tmpl.find("%s");
    itemText = at == std::string::npos ? tmpl : tmpl.replace(at, 2, literal);
  }
  // Set before JSCode, so a second Add of the same object takes the by-reference path.
  obj->FCreated = true;
  obj->JSCode(itemText, FJSName, ownerName);
}

}  // namespace norva
