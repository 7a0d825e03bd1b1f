// TLS: a self-signed certificate made by the test, an encrypted key opened
// through the password hook, per-port encryption, and the TLS 1.2 floor.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "http/http_server.h"
#include "http/id_exception.h"
#include "http_test_client.h"

using namespace norva;

namespace {

// Writes a self-signed certificate and its key (encrypted with Password).
void MakeCertificate(const std::string& CertFile, const std::string& KeyFile, const std::string& Password) {
  EVP_PKEY* Key = EVP_EC_gen("P-256");
  ASSERT_NE(Key, nullptr);
  X509* Cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(Cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(Cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(Cert), 86400);
  X509_set_pubkey(Cert, Key);
  X509_NAME* Name = X509_get_subject_name(Cert);
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(Cert, Name);
  ASSERT_GT(X509_sign(Cert, Key, EVP_sha256()), 0);
  FILE* F = std::fopen(CertFile.c_str(), "w");
  PEM_write_X509(F, Cert);
  std::fclose(F);
  F = std::fopen(KeyFile.c_str(), "w");
  PEM_write_PrivateKey(F, Key, EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>(Password.c_str()));
  std::fclose(F);
  X509_free(Cert);
  EVP_PKEY_free(Key);
}

// A TLS client limited to [MinVersion, MaxVersion]; Handshake tells whether
// the handshake succeeded.
class TTlsClient {
public:
  TTlsClient(int Socket, int MinVersion, int MaxVersion) {
    FCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(FCtx, MinVersion);
    SSL_CTX_set_max_proto_version(FCtx, MaxVersion);
    // Old protocols need the lowest security level on the client side.
    SSL_CTX_set_cipher_list(FCtx, "DEFAULT:@SECLEVEL=0");
    FSSL = SSL_new(FCtx);
    SSL_set_fd(FSSL, Socket);
  }
  ~TTlsClient() {
    SSL_free(FSSL);
    SSL_CTX_free(FCtx);
  }
  bool Handshake() {
    ERR_clear_error();
    return SSL_connect(FSSL) == 1;
  }
  int Version() const { return SSL_version(FSSL); }
  // Sends Request and reads until Until has arrived (or the connection ends).
  std::string Ask(const std::string& Request, const std::string& Until) {
    SSL_write(FSSL, Request.data(), static_cast<int>(Request.size()));
    std::string Out;
    char Buf[4096];
    int N;
    while (Out.find(Until) == std::string::npos && (N = SSL_read(FSSL, Buf, sizeof(Buf))) > 0)
      Out.append(Buf, static_cast<std::size_t>(N));
    return Out;
  }
  // True when the connection ends without further data.
  bool Ended() {
    char C;
    return SSL_read(FSSL, &C, 1) <= 0;
  }
  std::string Exchange(const std::string& Request, int PauseMs = 0) {
    SSL_write(FSSL, Request.data(), static_cast<int>(Request.size()));
    if (PauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
    std::string Out;
    char Buf[4096];
    int N;
    while ((N = SSL_read(FSSL, Buf, sizeof(Buf))) > 0) Out.append(Buf, static_cast<std::size_t>(N));
    return Out;
  }

private:
  SSL_CTX* FCtx;
  SSL* FSSL;
};

class HttpTlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("norva_tls_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    Cert = (Dir / "cert.pem").string();
    Key = (Dir / "key.pem").string();
    MakeCertificate(Cert, Key, "s3cret");
    Handler = std::make_shared<TNorvaSSLHandler>();
    Handler->SSLOptions().CertFile = Cert;
    Handler->SSLOptions().KeyFile = Key;
    Handler->SSLOptions().RootCertFile = (Dir / "root.pem").string();  // missing: optional
    Handler->SSLOptions().Method = TIdSSLVersion::sslvSSLv3;           // an old stored name is still accepted
    Handler->OnGetPassword = [] { return std::string("s3cret"); };
    Server.SetSSLHandler(Handler);
    Server.SetDefaultPort(0);  // port 0 everywhere: the system picks free ports
    Server.Bindings().push_back({"127.0.0.1", 0, TIdIPVersion::Id_IPv4, 0});
    Server.Bindings().push_back({"127.0.0.1", 0, TIdIPVersion::Id_IPv4, 0});
    Server.SetKeepAlive(false);
    Server.SetReadTimeout(2000);
    Server.OnCommandGet = [](TIdContext& Ctx, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& R) {
      R.SetContentText(Ctx.IsEncrypted() ? "secure" : "plain");
    };
  }
  void TearDown() override {
    Server.SetActive(false);
    std::filesystem::remove_all(Dir);
  }
  // Starts with the first binding encrypted and the second plain.
  void Start() {
    Server.OnQuerySSLPort = [this](std::uint16_t Port) { return Port != PlainPort; };
    // The plain port is known only after binding: bind once to learn both.
    Server.SetActive(true);
    TlsPort = Server.Bindings()[0].BoundPort;
    PlainPort = Server.Bindings()[1].BoundPort;
    Server.SetActive(false);
    Server.Bindings()[0].Port = TlsPort;
    Server.Bindings()[1].Port = PlainPort;
    Server.SetActive(true);
  }

  std::filesystem::path Dir;
  std::string Cert, Key;
  std::shared_ptr<TNorvaSSLHandler> Handler;
  TIdExtHTTPServer Server;
  std::uint16_t TlsPort = 0, PlainPort = 0;
};

}  // namespace

TEST_F(HttpTlsTest, ModernClientIsServedAndPlainPortStaysPlain) {
  Start();
  int S = TNorvaSocket::Connect("127.0.0.1", TlsPort);
  {
    TTlsClient C(S, TLS1_2_VERSION, 0);
    ASSERT_TRUE(C.Handshake());
    EXPECT_GE(C.Version(), TLS1_2_VERSION);
    std::string Reply = C.Exchange("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Reply;
    EXPECT_NE(Reply.find("\r\n\r\nsecure"), std::string::npos);
  }
  ::close(S);
  norva::testing::TTestClient P(PlainPort);
  P.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(P.Read().Body, "plain");
}

TEST_F(HttpTlsTest, ClientsBelowTls12AreRefused) {
  Start();
  // Control: the same client does speak TLS 1.1 to a server that allows it,
  // so its failure below comes from the server's floor.
  {
    int Pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
    SSL_CTX* Old = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(Old, TLS1_VERSION);
    SSL_CTX_set_cipher_list(Old, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_default_passwd_cb_userdata(Old, const_cast<char*>("s3cret"));
    ASSERT_EQ(SSL_CTX_use_certificate_file(Old, Cert.c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(Old, Key.c_str(), SSL_FILETYPE_PEM), 1);
    std::thread Peer([&] {
      SSL* S = SSL_new(Old);
      SSL_set_fd(S, Pair[1]);
      SSL_accept(S);
      SSL_free(S);
    });
    {
      TTlsClient C(Pair[0], TLS1_1_VERSION, TLS1_1_VERSION);
      EXPECT_TRUE(C.Handshake());
    }
    ::close(Pair[0]);
    Peer.join();
    ::close(Pair[1]);
    SSL_CTX_free(Old);
  }
  for (int Version : {TLS1_VERSION, TLS1_1_VERSION}) {
    int S = TNorvaSocket::Connect("127.0.0.1", TlsPort);
    {
      TTlsClient C(S, Version, Version);
      EXPECT_FALSE(C.Handshake()) << Version;
    }
    ::close(S);
  }
  // The server goes on serving after the refused handshakes.
  int S = TNorvaSocket::Connect("127.0.0.1", TlsPort);
  {
    TTlsClient C(S, TLS1_2_VERSION, 0);
    EXPECT_TRUE(C.Handshake());
  }
  ::close(S);
}

TEST_F(HttpTlsTest, WrongKeyPasswordFailsActivation) {
  Handler->OnGetPassword = [] { return std::string("wrong"); };
  try {
    Server.SetActive(true);
    ADD_FAILURE() << "activation must fail";
  } catch (const EIdOSSLError& E) {
    EXPECT_NE(std::string(E.what()).find("Could not load key"), std::string::npos) << E.what();
  }
  EXPECT_FALSE(Server.Active());
}

TEST_F(HttpTlsTest, PlainTextOnTheTlsPortIsDroppedCleanly) {
  Start();
  norva::testing::TTestClient C(TlsPort, 3000);
  C.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(C.ClosedWithoutData(3000) || !C.Read().Complete);
  int S = TNorvaSocket::Connect("127.0.0.1", TlsPort);
  {
    TTlsClient T(S, TLS1_2_VERSION, 0);
    EXPECT_TRUE(T.Handshake());
  }
  ::close(S);
}

TEST_F(HttpTlsTest, KeptConnectionsServeSeveralRequestsAndStopAtOnce) {
  Server.SetKeepAlive(true);
  Server.SetKeepAliveTimeout(20000);
  Server.SetTerminateWaitTime(5000);
  Start();
  int Kept = TNorvaSocket::Connect("127.0.0.1", TlsPort);
  int Silent = TNorvaSocket::Connect("127.0.0.1", TlsPort);
  {
    TTlsClient K(Kept, TLS1_2_VERSION, 0), S(Silent, TLS1_2_VERSION, 0);
    ASSERT_TRUE(K.Handshake());
    ASSERT_TRUE(S.Handshake());
    for (int I = 0; I < 3; ++I) {
      std::string Reply = K.Ask("GET / HTTP/1.1\r\nHost: h\r\n\r\n", "\r\n\r\nsecure");
      EXPECT_NE(Reply.find("Connection: keep-alive\r\n"), std::string::npos) << Reply;
      EXPECT_NE(Reply.find("\r\n\r\nsecure"), std::string::npos) << Reply;
    }
    // Both now wait for a request; stopping does not wait for them.
    auto T0 = std::chrono::steady_clock::now();
    Server.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(1500));
    EXPECT_TRUE(K.Ended());
    EXPECT_TRUE(S.Ended());
  }
  ::close(Kept);
  ::close(Silent);
}

// On a non-blocking TLS connection a large answer is written as far as the
// socket takes it and resumed when the client reads, and a request
// pipelined behind it (already decrypted with the first) is answered after.
TEST_F(HttpTlsTest, ALargeAnswerResumesAndAPipelinedRequestFollows) {
  Server.SetKeepAlive(true);
  Server.SetIOThreads(1);
  Server.OnQueryHandlerPlace = [](TIdContext&, const TIdHTTPRequestInfo&) { return TIdHandlerPlace::AtOnce; };
  std::string Big;
  for (int I = 0; Big.size() < (16u << 20); ++I) Big += std::to_string(I) + ";";
  Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& R) {
    R.SetContentText(Req.Document() == "/big" ? Big : "after");
  };
  Start();
  int S = TNorvaSocket::Connect("127.0.0.1", TlsPort);
  {
    TTlsClient C(S, TLS1_2_VERSION, 0);
    ASSERT_TRUE(C.Handshake());
    const std::string Two =
        "GET /big HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    // Reads only after a pause, when the answer has long filled the socket.
    std::string Reply = C.Exchange(Two, 300);
    const std::size_t Body = Reply.find("\r\n\r\n");
    ASSERT_NE(Body, std::string::npos);
    EXPECT_TRUE(Reply.compare(Body + 4, Big.size(), Big) == 0) << "the large body differs";
    EXPECT_EQ(Reply.substr(Reply.size() - 9), "\r\n\r\nafter") << Reply.substr(Reply.size() - 200);
  }
  ::close(S);
}
