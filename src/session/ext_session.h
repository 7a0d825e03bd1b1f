#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

class TIdHTTPRequestInfo;
class TExtRegisteredObject;

// Orders client names without regard to ASCII letter case (the registry is a
// sorted, case-insensitive name list).
struct TCaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Base of every session: the object registry, the raw parameters of the request
// being processed and the body being built for it.
class TIdExtSession {
public:
  struct TGarbageEntry {
    std::string Name;  // without name marks
    TExtRegisteredObject* Object;
  };
  // Sorted by name (TCaseInsensitiveLess). A vector rather than a tree with a
  // reverse index: a page registers a few dozen objects, and every session
  // would otherwise keep two nodes per object.
  using TGarbageList = std::vector<TGarbageEntry>;

  TIdExtSession();
  TIdExtSession(const TIdExtSession&) = delete;
  TIdExtSession& operator=(const TIdExtSession&) = delete;
  // Frees every registered object, from the last entry (in name order) to the first.
  virtual ~TIdExtSession();

  // Object registry. Names are stored without the chr(4) name marks.
  void AddToGarbage(const std::string& name, TExtRegisteredObject* object);
  TExtRegisteredObject* FindObject(const std::string& name) const;
  bool ExistsReference(const std::string& name) const;
  // Removes the object; with keepReference the name stays registered with no
  // object. nameHint: the name the object was registered under, when the
  // caller knows it (found without walking the registry); the registry is
  // searched for the object when the hint does not lead to it.
  void DeleteFromGarbage(TExtRegisteredObject* object, bool keepReference, std::string_view nameHint = {});
  // The name stays registered, its object is cleared.
  void DeleteFromGarbage(const std::string& name);
  const TGarbageList& GarbageCollector() const { return FGarbageCollector; }

  // Raw value of a parameter of the current request (name compared without
  // regard to case; "" when absent or when no request is being processed).
  std::string GetQuery(const std::string& name) const;
  // Value of a request header given as "HTTP_ACCEPT_LANGUAGE"; raises
  // "FRequest = nil" when no request is being processed.
  virtual std::string GetRequestHeader(const std::string& name) const;

  // The request being processed; its parameters are read through it.
  TIdHTTPRequestInfo* FCurrentRequest = nullptr;
  bool FIsXMLHttp = false;
  bool FIsUpload = false;
  bool FIsData = false;
  bool FIsAjax = false;
  std::string FSessionId;
  std::string FRemoteHost;
  int FSessionTimeout = 0;
  double FLastTimeStamp = 0;
  void* FOwner = nullptr;
  // The body being built for the current request.
  std::string Response;

protected:
  TGarbageList FGarbageCollector;

private:
  static std::string StripNameMarks(std::string_view name);
  // The entry of key (a name without marks), or end().
  TGarbageList::iterator Find(std::string_view key);
  TGarbageList::const_iterator Find(std::string_view key) const;
};

}  // namespace norva
