#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http/ssl_options.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace norva {

// Server-side TLS through OpenSSL: loads the certificate (chain), the private
// key (asking OnGetPassword for its password) and the optional root
// certificate, and creates the context the connections are wrapped with.
// The minimum protocol version is always TLS 1.2.
// What + ": " + each queued OpenSSL error of this thread (the queue is emptied).
std::string SSLErrorText(const std::string& What);

class TNorvaSSLHandler {
public:
  TNorvaSSLHandler() = default;
  explicit TNorvaSSLHandler(TIdSSLOptions Options) : FOptions(std::move(Options)) {}
  ~TNorvaSSLHandler();
  TNorvaSSLHandler(const TNorvaSSLHandler&) = delete;
  TNorvaSSLHandler& operator=(const TNorvaSSLHandler&) = delete;

  TIdSSLOptions& SSLOptions() { return FOptions; }
  const TIdSSLOptions& SSLOptions() const { return FOptions; }
  // Answers the key-password request of the TLS layer.
  std::function<std::string()> OnGetPassword;

  // Builds the TLS context from the options; raises EIdOSSLError (with the
  // library's error text) when a file cannot be loaded. Called by the server
  // on activation; may be called again after the options changed.
  void Init();
  bool Initialized() const { return FContext != nullptr; }
  // The TLS context (nullptr before Init).
  SSL_CTX* Context() const { return FContext; }
  // Frees the TLS context.
  void Shutdown();

private:
  TIdSSLOptions FOptions;
  SSL_CTX* FContext = nullptr;
  std::string FPasswordBuffer;
};

}  // namespace norva
