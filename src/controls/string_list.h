#pragma once
// The item list of item-bearing controls and the line list of memos: a list
// of texts in which every item also carries a numeric id. Ids only grow
// (Clear does not reset the counter), so an id the browser's store holds is
// never given to another item.
#include <cstdint>
#include <string>
#include <vector>

namespace norva {

// Told about every change of a list. Changing/Changed bracket one change or
// one update block (BeginUpdate/EndUpdate, Assign); the item notices in
// between describe what happened, one per elementary operation.
class INorvaStringListObserver {
public:
  virtual ~INorvaStringListObserver() = default;
  virtual void ListChanging() {}
  virtual void ListChanged() {}
  virtual void ListCleared() {}
  // byAdd: the item came from Add (not Insert).
  virtual void ItemInserted(int /*index*/, bool /*byAdd*/) {}
  virtual void ItemSet(int /*index*/) {}
  virtual void ItemDeleted(int /*index*/) {}
  virtual void ItemsExchanged(int /*a*/, int /*b*/) {}
};

class TNorvaStringList {
public:
  struct TItem {
    std::string Text;
    int64_t Id = 0;
  };

  // normalizeItems: item texts lose trailing tabs and line breaks, and every
  // inner line break or tab becomes one blank (combo items). Memo lines keep
  // their text.
  explicit TNorvaStringList(bool normalizeItems = true) : FNormalize(normalizeItems) {}
  TNorvaStringList(const TNorvaStringList&) = delete;
  TNorvaStringList& operator=(const TNorvaStringList&) = delete;

  void SetObserver(INorvaStringListObserver* observer) { FObserver = observer; }

  int Count() const { return static_cast<int>(FIxs.size()); }
  const std::string& operator[](int index) const;
  const std::string& Strings(int index) const { return (*this)[index]; }
  void SetStrings(int index, const std::string& text);
  std::vector<std::string> ToVector() const;

  int Add(const std::string& text);
  void Insert(int index, const std::string& text);
  void Delete(int index);
  void Exchange(int a, int b);
  void Clear();
  void Assign(const TNorvaStringList& source);
  void Assign(const std::vector<std::string>& lines);
  int IndexOf(const std::string& text) const;

  // Sorted lists keep their items in order; Add places the item where it belongs.
  bool Sorted() const { return FSorted; }
  void SetSorted(bool v);

  // Text: every item followed by a line break; setting it splits at CR LF,
  // CR or LF (a final line break adds no empty item).
  std::string Text() const;
  void SetText(const std::string& text);

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  int64_t Id(int index) const;
  int IndexOfId(int64_t id) const;
  std::string StringFromId(int64_t id) const;
  int64_t NextId() const { return FIdCounter; }

  // The item text rule of normalising lists.
  static std::string NormalizeItem(const std::string& text);
  static std::vector<std::string> SplitLines(const std::string& text);

  static constexpr const char* kLineBreak = "\n";

private:
  void InsertItem(int index, const std::string& text, bool byAdd);
  void CheckIndex(int index) const;
  std::vector<TItem> FIxs;
  int64_t FIdCounter = 0;
  bool FNormalize;
  bool FSorted = false;
  int FUpdateCount = 0;
  INorvaStringListObserver* FObserver = nullptr;
};

}  // namespace norva
