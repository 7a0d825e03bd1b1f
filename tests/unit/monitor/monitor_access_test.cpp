// Who may use the control panel: the loopback rule (with the proxy headers
// that would make a remote client look local), the password hash and the
// back-off after wrong passwords.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "http/http_request_info.h"
#include "monitor/login_throttle.h"
#include "monitor/password_hash.h"
#include "monitor/server_monitor.h"

namespace norva {
namespace {

using namespace std::chrono_literals;

// Any 127.x.y.z address counts as loopback, as do ::1 with or without brackets and the IPv4-mapped
// form ::ffff:127.0.0.1. Host names, the empty string, a five-part dotted string and other
// addresses do not.
TEST(Loopback, AddressesOfThisMachineOnly) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.10.20.30", true}, {"::1", true},       {"[::1]", true},
      {"::ffff:127.0.0.1", true}, {"128.0.0.1", false},   {"10.0.0.1", false}, {"::2", false},
      {"::ffff:10.0.0.1", false}, {"localhost", false},   {"", false},         {"127.0.0.1.5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
}

// A forwarded loopback address keeps a request local. Any non-loopback entry makes it remote, even
// one listed after a loopback entry the client wrote itself.
TEST(Loopback, AProxyHeaderNamingAnotherClientMakesTheRequestRemote) {
  const struct {
    const char* remote;
    const char* header;
    bool local;
  } cases[] = {
      {"127.0.0.1", "", true},
      {"127.0.0.1", "X-Forwarded-For: 127.0.0.1", true},
      {"127.0.0.1", "X-Forwarded-For: 203.0.113.9", false},
      // a client that writes a loopback address itself, behind a proxy that appends its own
      {"127.0.0.1", "X-Forwarded-For: 127.0.0.1, 203.0.113.9", false},
      {"127.0.0.1", "X-Real-IP: 203.0.113.9", false},
      {"127.0.0.1", "Forwarded: for=203.0.113.9", false},
      {"10.0.0.7", "", false},
  };
  for (const auto& c : cases) {
    TIdHTTPRequestInfo r;
    r.SetRemoteIP(c.remote);
    if (*c.header) {
      const std::string h = c.header;
      r.RawHeaders().SetValues(h.substr(0, h.find(':')), h.substr(h.find(':') + 2));
    }
    EXPECT_EQ(IsLoopbackClient(r), c.local) << c.remote << " " << c.header;
  }
}

TEST(PasswordHash, VerifiesItsPasswordOnlyAndCarriesSchemeCountAndSalt) {
  const std::string h = MakeMonitorPasswordHash("correct horse", 1000);
  // rfind(prefix, 0) == 0 is a starts-with test. The hash begins with the scheme and the iteration
  // count, each followed by '$'.
  EXPECT_EQ(h.rfind("pbkdf2-sha256$1000$", 0), 0u) << h;
  EXPECT_TRUE(IsMonitorPasswordHash(h));
  EXPECT_TRUE(VerifyMonitorPassword("correct horse", h));
  EXPECT_FALSE(VerifyMonitorPassword("correct hors", h));
  EXPECT_FALSE(VerifyMonitorPassword("", h));
  EXPECT_NE(MakeMonitorPasswordHash("correct horse", 1000), h) << "a fresh salt every time";
}

TEST(PasswordHash, AMalformedSettingAcceptsNoPassword) {
  const std::string good = MakeMonitorPasswordHash("pw", 10);
  // Each bad setting below keeps the valid salt and hash. It changes the scheme, makes the count
  // zero, too large or non-numeric, or truncates or extends the end. Both the format check and
  // verification must reject every one.
  const std::string parts = good.substr(good.find('$', good.find('$') + 1));  // "$salt$hash"
  for (const std::string& bad :
       {std::string(), std::string("pw"), "pbkdf2-sha1$10" + parts, "pbkdf2-sha256$0" + parts,
        "pbkdf2-sha256$99999999" + parts, "pbkdf2-sha256$x" + parts, good.substr(0, good.size() - 8), good + "$"}) {
    EXPECT_FALSE(IsMonitorPasswordHash(bad)) << bad;
    EXPECT_FALSE(VerifyMonitorPassword("pw", bad)) << bad;
  }
}

// The documented command prints a hash that verifies the password it read.
TEST(PasswordHash, TheProgramsHashCommandPrintsAHashOfTheLineItReads) {
  // NORVA_BINARY_DIR is a compile-time path. The test needs the built program to exist there.
  const std::string program = (std::filesystem::path(NORVA_BINARY_DIR) / "bin/norvaprint").string();
  ASSERT_TRUE(std::filesystem::exists(program));
  // The shell pipes one line, ending in a newline, into the hash command. Its output is read until
  // fread returns 0, and pclose returning 0 means the command exited with status 0.
  FILE* p = ::popen(("printf 's3cret pass\\n' | " + program + " --monitor-password-hash").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  ASSERT_FALSE(out.empty());
  // The printed hash ends with a newline, which is removed before the prefix check and the
  // verification.
  ASSERT_EQ(out.back(), '\n');
  out.pop_back();
  EXPECT_EQ(out.rfind("pbkdf2-sha256$" + std::to_string(kMonitorHashIterations) + "$", 0), 0u) << out;
  EXPECT_TRUE(VerifyMonitorPassword("s3cret pass", out));
  EXPECT_FALSE(VerifyMonitorPassword("s3cret pass\n", out)) << "the line end is not part of the password";
}

TEST(LoginThrottle, EachWrongPasswordDoublesTheWaitOfItsAddressUpToTheCap) {
  TNorvaLoginThrottle t;
  const auto t0 = TNorvaLoginThrottle::TClock::now();
  // The worked sequence: the first failure costs 1000 ms, so 400 ms later 600 ms remain and
  // another address waits nothing. At 1 s the wait is over, and the next two failures give 2000 ms
  // and 4000 ms.
  EXPECT_EQ(t.Wait("a", t0), 0ms);
  EXPECT_EQ(t.Failed("a", t0), 1000ms);
  EXPECT_EQ(t.Wait("a", t0 + 400ms), 600ms);
  EXPECT_EQ(t.Wait("b", t0 + 400ms), 0ms) << "per address";
  EXPECT_EQ(t.Wait("a", t0 + 1s), 0ms);
  EXPECT_EQ(t.Failed("a", t0 + 1s), 2000ms);
  EXPECT_EQ(t.Failed("a", t0 + 3s), 4000ms);
  auto when = t0 + 7s;
  std::chrono::milliseconds last{};
  // Ten more failures, 61 s apart, keep doubling until the wait stops at kMaxBackOff.
  for (int i = 0; i < 10; ++i, when += 61s) last = t.Failed("a", when);
  EXPECT_EQ(last, TNorvaLoginThrottle::kMaxBackOff);
  t.Succeeded("a");
  EXPECT_EQ(t.Wait("a", when), 0ms);
  EXPECT_EQ(t.Failed("a", when), 1000ms) << "a success starts afresh";
  // A gap longer than kForgetAfter since the last failure resets the count, so the next failure
  // costs 1000 ms again.
  EXPECT_EQ(t.Failed("a", when + TNorvaLoginThrottle::kForgetAfter + 1s), 1000ms) << "so does a long quiet";
}

}  // namespace
}  // namespace norva
