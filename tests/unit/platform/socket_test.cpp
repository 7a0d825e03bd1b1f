#include "platform/socket.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace norva;

// Each connection takes a descriptor: the soft limit is lifted to the hard
// one at start, whatever it was.
TEST(NorvaSocket, RaiseDescriptorLimitLiftsTheSoftLimitToTheHardOne) {
  rlimit Saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Saved), 0);
  if (Saved.rlim_max != RLIM_INFINITY && Saved.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to lower";
  rlimit Low = Saved;
  Low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &Low), 0);
  long Now = TNorvaSocket::RaiseDescriptorLimit();
  rlimit After{};
  ::getrlimit(RLIMIT_NOFILE, &After);
  EXPECT_EQ(After.rlim_cur, Saved.rlim_max);
  if (Saved.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(Now, static_cast<long>(Saved.rlim_max));
  }
  ::setrlimit(RLIMIT_NOFILE, &Saved);
}
