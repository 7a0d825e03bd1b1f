#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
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
  using TGarbageMap = std::map<std::string, TExtRegisteredObject*, TCaseInsensitiveLess>;

  TIdExtSession();
  TIdExtSession(const TIdExtSession&) = delete;
  TIdExtSession& operator=(const TIdExtSession&) = delete;
  // Frees every registered object, from the last entry (in name order) to the first.
  virtual ~TIdExtSession();

  // Object registry. Names are stored without the chr(4) name marks.
  void AddToGarbage(const std::string& name, TExtRegisteredObject* object);
  TExtRegisteredObject* FindObject(const std::string& name) const;
  bool ExistsReference(const std::string& name) const;
  // Removes the object; with keepReference the name stays registered with no object.
  void DeleteFromGarbage(TExtRegisteredObject* object, bool keepReference);
  // The name stays registered, its object is cleared.
  void DeleteFromGarbage(const std::string& name);
  const TGarbageMap& GarbageCollector() const { return FGarbageCollector; }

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
  TGarbageMap FGarbageCollector;

private:
  static std::string StripNameMarks(std::string_view name);
  // Reverse index object -> registered name, so that unregistering a handle
  // does not walk the whole registry.
  std::unordered_map<TExtRegisteredObject*, std::string> FObjectNames;
};

}  // namespace norva
