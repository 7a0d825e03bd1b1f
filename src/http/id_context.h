#pragma once

#include <cstdint>
#include <string>

namespace norva {

class TIdIOHandler;
class TIdCustomHTTPServer;

// Per-connection context, created by the server for every accepted
// connection (through its context factory) and freed when the connection
// ends. Subclasses carry what the application keeps per connection.
class TIdContext {
public:
  TIdContext() = default;
  virtual ~TIdContext() = default;
  TIdContext(const TIdContext&) = delete;
  TIdContext& operator=(const TIdContext&) = delete;

  const std::string& PeerIP() const { return FPeerIP; }
  std::uint16_t PeerPort() const { return FPeerPort; }
  // Local port the connection was accepted on.
  std::uint16_t LocalPort() const { return FLocalPort; }
  bool IsEncrypted() const { return FEncrypted; }
  // Longest accepted request or header line, in bytes (without the line end).
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int Value) { FMaxLineLength = Value > 0 ? Value : 1; }
  // Idle seconds after which TCP keep-alive probing starts on the
  // connection's socket; 0 = no probing. Read once, when the connection
  // starts.
  virtual int KeepAliveProbeIdleSecs() const { return 0; }
  // The transport; valid while the connection is open.
  TIdIOHandler* Connection() const { return FConnection; }
  TIdCustomHTTPServer* Server() const { return FServer; }

  // Called by the server before OnContextCreated.
  void Attach(TIdCustomHTTPServer* Server, TIdIOHandler* Connection, std::string PeerIP, std::uint16_t PeerPort,
              std::uint16_t LocalPort, bool Encrypted) {
    FServer = Server;
    FConnection = Connection;
    FPeerIP = std::move(PeerIP);
    FPeerPort = PeerPort;
    FLocalPort = LocalPort;
    FEncrypted = Encrypted;
  }

private:
  TIdCustomHTTPServer* FServer = nullptr;
  TIdIOHandler* FConnection = nullptr;
  std::string FPeerIP;
  std::uint16_t FPeerPort = 0, FLocalPort = 0;
  bool FEncrypted = false;
  int FMaxLineLength = 16384;
};

}  // namespace norva
