/*
 * Builds the server's OpenSSL context from the stored options, and turns the thread's OpenSSL
 * error queue into exception text. Init first drops any earlier context and fixes the protocol
 * floor and context flags. It then loads the cipher list, the verify locations, the certificate
 * chain and the key in that order. On the first failure it frees the half-built context and throws
 * EIdOSSLError. The key password comes from OnGetPassword through a callback that gets the handler
 * as user data, so the handler has to stay alive as long as its context.
 */
#include "http/ssl_handler.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstring>

#include "http/id_exception.h"

namespace norva {

// Calls ERR_get_error until it returns 0 and appends each code's text after ": ", so the queue is
// empty afterwards. An empty queue returns What unchanged, and each error text is cut to 255
// characters by the 256-byte buffer.
std::string SSLErrorText(const std::string& What) {
  std::string Msg = What;
  unsigned long Code;
  while ((Code = ERR_get_error()) != 0) {
    char Buf[256];
    ERR_error_string_n(Code, Buf, sizeof(Buf));
    Msg += ": ";
    Msg += Buf;
  }
  return Msg;
}

namespace {

// Only an existing regular file counts: an empty name, a folder or a failed stat gives false.
bool FileExists(const std::string& Name) {
  struct stat St;
  return !Name.empty() && ::stat(Name.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// Copies the password into OpenSSL's buffer and keeps room for the closing zero. With Size 4, a
// six-character password gives N = 3 and is cut, and a three-character one is copied whole (N =
// 3). An unset OnGetPassword yields an empty password and a return of 0.
int PasswordCallback(char* Buf, int Size, int, void* User) {
  auto* Self = static_cast<TNorvaSSLHandler*>(User);
  std::string Pw = Self->OnGetPassword ? Self->OnGetPassword() : std::string();
  if (Size <= 0) return 0;
  int N = static_cast<int>(Pw.size()) < Size ? static_cast<int>(Pw.size()) : Size - 1;
  std::memcpy(Buf, Pw.data(), static_cast<std::size_t>(N));
  Buf[N] = '\0';
  return N;
}

}  // namespace

TNorvaSSLHandler::~TNorvaSSLHandler() { Shutdown(); }

void TNorvaSSLHandler::Shutdown() {
  if (FContext) SSL_CTX_free(FContext);
  FContext = nullptr;
}

void TNorvaSSLHandler::Init() {
  // Freeing first means a failed Init leaves no context, so Initialized stays false until a later
  // call succeeds.
  Shutdown();
  // Old queued errors are dropped so the texts gathered by Fail belong to this call only.
  ERR_clear_error();
  SSL_CTX* Ctx = SSL_CTX_new(TLS_server_method());
  if (!Ctx) throw EIdOSSLError(SSLErrorText("Could not create the TLS context"));
  // Stored settings may still name SSLv3 or TLS 1.0/1.1 as the method. Those
  // protocols are broken (POODLE, BEAST, weak MACs), so the names are accepted
  // but nothing below TLS 1.2 is ever negotiated, whatever the method says.
  SSL_CTX_set_min_proto_version(Ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(Ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(Ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_default_passwd_cb(Ctx, PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(Ctx, this);

  // The message is built before the context is freed, so it carries the errors queued by the
  // failing step.
  auto Fail = [&](const std::string& What) {
    std::string Msg = SSLErrorText(What);
    SSL_CTX_free(Ctx);
    throw EIdOSSLError(Msg);
  };
  if (!FOptions.CipherList.empty() && SSL_CTX_set_cipher_list(Ctx, FOptions.CipherList.c_str()) != 1)
    Fail("Invalid cipher list \"" + FOptions.CipherList + "\"");
  // A root file that is missing or not a regular file is skipped without error, and verify
  // directories alone still load.
  if (FileExists(FOptions.RootCertFile) || !FOptions.VerifyDirs.empty()) {
    const char* File = FileExists(FOptions.RootCertFile) ? FOptions.RootCertFile.c_str() : nullptr;
    const char* Dirs = FOptions.VerifyDirs.empty() ? nullptr : FOptions.VerifyDirs.c_str();
    if (SSL_CTX_load_verify_locations(Ctx, File, Dirs) != 1)
      Fail("Could not load root certificate \"" + FOptions.RootCertFile + "\"");
  }
  // The chain is loaded before the key, so that check_private_key compares the key with the leaf
  // certificate just loaded.
  if (SSL_CTX_use_certificate_chain_file(Ctx, FOptions.CertFile.c_str()) != 1)
    Fail("Could not load certificate \"" + FOptions.CertFile + "\"");
  if (SSL_CTX_use_PrivateKey_file(Ctx, FOptions.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    Fail("Could not load key \"" + FOptions.KeyFile + "\"");
  if (SSL_CTX_check_private_key(Ctx) != 1) Fail("The key does not match the certificate");
  // An empty VerifyMode leaves OpenSSL's server default, which does not ask clients for
  // certificates.
  if (!FOptions.VerifyMode.empty()) {
    int Mode = 0;
    if (FOptions.VerifyMode.count(TIdSSLVerifyModeItem::sslvrfPeer)) Mode |= SSL_VERIFY_PEER;
    // The fail flag is combined with SSL_VERIFY_PEER because OpenSSL ignores
    // SSL_VERIFY_FAIL_IF_NO_PEER_CERT without it.
    if (FOptions.VerifyMode.count(TIdSSLVerifyModeItem::sslvrfFailIfNoPeerCert))
      Mode |= SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    if (FOptions.VerifyMode.count(TIdSSLVerifyModeItem::sslvrfClientOnce)) Mode |= SSL_VERIFY_CLIENT_ONCE;
    SSL_CTX_set_verify(Ctx, Mode, nullptr);
    // A depth of 0 or less keeps the library's default verify depth.
    if (FOptions.VerifyDepth > 0) SSL_CTX_set_verify_depth(Ctx, FOptions.VerifyDepth);
  }
  // The context is published only after every step succeeded.
  FContext = Ctx;
}

}  // namespace norva
