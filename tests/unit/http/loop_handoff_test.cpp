// Handlers run on the loop thread that read their request; a handler that
// waits must not hold the other connections of its loop. These tests run
// the server with one loop, so that any stall shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "http_test_client.h"
#include "platform/blocking_scope.h"

using namespace norva;
using norva::testing::ProcessThreads;
using norva::testing::THttpReply;
using norva::testing::TTestClient;
using namespace std::chrono_literals;

namespace {

// A gate that handlers wait at until the test opens it (bounded, so that a
// failing test cannot hang).
class TGate {
public:
  // Waits inside a blocking scope (a known wait) or without one.
  void Wait(bool Announced) {
    std::unique_lock L(FLock);
    ++FWaiting;
    FChanged.notify_all();
    if (Announced) {
      L.unlock();
      TNorvaBlockingScope Blocking;
      L.lock();
    }
    FChanged.wait_for(L, 10s, [&] { return FOpen; });
  }
  // Counts as a waiter without waiting (a handler that only says it began).
  void Arrive() {
    std::lock_guard L(FLock);
    ++FWaiting;
    FChanged.notify_all();
  }
  bool WaitForWaiters(int N) {
    std::unique_lock L(FLock);
    return FChanged.wait_for(L, 5s, [&] { return FWaiting >= N; });
  }
  void Open() {
    std::lock_guard L(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  void Reset() {
    std::lock_guard L(FLock);
    FOpen = false;
    FWaiting = 0;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FWaiting = 0;
  bool FOpen = false;
};

class LoopHandoffTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server.SetDefaultPort(0);  // the system picks a free port (tests run side by side)
    Server.Bindings().push_back({"127.0.0.1", 0, TIdIPVersion::Id_IPv4, 0});
    Server.SetKeepAlive(true);
    Server.SetIOThreads(1);
    Server.SetTerminateWaitTime(3000);
    Server.OnCommandGet = [this](TIdContext&, TIdHTTPRequestInfo& Req, TIdHTTPResponseInfo& Resp) {
      ++Calls;
      if (Handler) Handler(Req.Document());
      Resp.SetContentText("done " + Req.Document());
    };
  }
  void TearDown() override {
    Gate.Open();
    Server.SetActive(false);
  }
  void Start() {
    Server.SetActive(true);
    Port = Server.Bindings()[0].BoundPort;
  }
  static std::string Get(const std::string& Doc) { return "GET " + Doc + " HTTP/1.1\r\nHost: h\r\n\r\n"; }

  TIdHTTPServer Server;
  std::uint16_t Port = 0;
  std::atomic<int> Calls{0};
  std::function<void(const std::string&)> Handler;
  TGate Gate;
};

}  // namespace

// A handler that waits keeps its connection: the loop goes on on another
// thread, a second client is answered while the first handler still waits,
// a request pipelined behind the waiting one waits its turn, and afterwards
// the first connection answers both in order and serves a further request.
// Announced waits move the loop at once (the watchdog is set far beyond the
// client's patience); unannounced ones after the watchdog's time, not after
// the handler's end (the handler is released only once the second client
// was answered).
TEST_F(LoopHandoffTest, AWaitingHandlerDoesNotHoldTheOtherConnectionsOfItsLoop) {
  struct TCase {
    const char* Name;
    bool Announced;
    int StallMs;
  };
  for (const TCase& Case : {TCase{"blocking scope", true, 60000}, TCase{"watchdog", false, 200}}) {
    SCOPED_TRACE(Case.Name);
    Server.SetHandlerStallMs(Case.StallMs);
    Handler = [&](const std::string& Doc) {
      if (Doc == "/wait") Gate.Wait(Case.Announced);
    };
    Start();
    const TIdHandlerFigures Before = Server.HandlerFigures();

    TTestClient First(Port, 10000);
    First.Send(Get("/wait"));
    ASSERT_TRUE(Gate.WaitForWaiters(1));
    const auto T0 = std::chrono::steady_clock::now();
    TTestClient Second(Port, 5000);
    Second.Send(Get("/other"));
    THttpReply R = Second.Read();
    const auto Took = std::chrono::steady_clock::now() - T0;
    ASSERT_TRUE(R.Complete);
    EXPECT_EQ(R.Body, "done /other");
    // A take-over comes half the stall time after the handler began at the
    // earliest (a quarter here: the handler began a moment before T0).
    if (!Case.Announced) {
      EXPECT_GE(Took, std::chrono::milliseconds(Case.StallMs / 4));
    }
    First.Send(Get("/pipelined"));  // reaches the new runner while the handler waits
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Calls.load(), 2);  // not started before the waiting one ends

    Gate.Open();
    EXPECT_EQ(First.Read().Body, "done /wait");
    EXPECT_EQ(First.Read().Body, "done /pipelined");
    First.Send(Get("/again"));
    EXPECT_EQ(First.Read().Body, "done /again");

    const TIdHandlerFigures After = Server.HandlerFigures();
    EXPECT_EQ(After.HandedOff - Before.HandedOff, Case.Announced ? 1 : 0);
    EXPECT_EQ(After.TakenOver - Before.TakenOver, Case.Announced ? 0 : 1);
    Server.SetActive(false);
    Gate.Reset();
    Calls = 0;
  }
}

// Handlers that end around the watchdog's take-over (a stall time of 1 ms
// against handlers of 0 to 3 ms, some of them announcing a wait): every
// request is answered once, in order, with its own answer, and the loop
// never stays without a runner (a later request would time out).
TEST_F(LoopHandoffTest, HandlersEndingAtATakeOverNeitherLoseNorDuplicateAnswers) {
  Server.SetHandlerStallMs(1);
  Handler = [](const std::string& Doc) {
    const int Us = std::stoi(Doc.substr(Doc.rfind('/') + 1));
    if (Us % 4 == 0) {
      TNorvaBlockingScope Blocking;
    }
    const auto End = std::chrono::steady_clock::now() + std::chrono::microseconds(Us);
    while (std::chrono::steady_clock::now() < End) {
    }
  };
  Start();
  constexpr int kClients = 6, kRequests = 150;
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Clients;
  for (int I = 0; I < kClients; ++I)
    Clients.emplace_back([&, I] {
      std::mt19937 Random(static_cast<unsigned>(I));
      TTestClient C(Port, 10000);
      for (int N = 0; N < kRequests; ++N) {
        const std::string Doc =
            "/" + std::to_string(I) + "/" + std::to_string(N) + "/" + std::to_string(Random() % 3000);
        // Every third request goes pipelined behind the next one.
        if (N % 3 == 0 && N + 1 < kRequests) {
          const std::string Next =
              "/" + std::to_string(I) + "/" + std::to_string(N + 1) + "/" + std::to_string(Random() % 3000);
          C.Send(Get(Doc) + Get(Next));
          if (C.Read().Body != "done " + Doc) ++Wrong;
          if (C.Read().Body != "done " + Next) ++Wrong;
          ++N;
          continue;
        }
        C.Send(Get(Doc));
        if (C.Read().Body != "done " + Doc) ++Wrong;
      }
    });
  for (auto& T : Clients) T.join();
  EXPECT_EQ(Wrong.load(), 0);
  EXPECT_EQ(Calls.load(), kClients * kRequests);
  const TIdHandlerFigures F = Server.HandlerFigures();
  EXPECT_GT(F.TakenOver, 0);  // the race was run
  EXPECT_GT(F.HandedOff, 0);
  TTestClient After(Port);
  After.Send(Get("/after/0/0"));
  EXPECT_EQ(After.Read().Body, "done /after/0/0");
}

// Stopping while handlers wait, announced and not: they finish and their
// answers go out, the stop returns once they did, and no thread that ran
// the loop or a handler is left.
TEST_F(LoopHandoffTest, StoppingWhileHandlersWaitFinishesThemAndLeavesNoThread) {
  const int ThreadsBefore = ProcessThreads();
  TGate SilentBegan;
  Server.SetHandlerStallMs(20);
  Handler = [&](const std::string& Doc) {
    if (Doc == "/announced") Gate.Wait(true);
    if (Doc == "/silent") {
      SilentBegan.Arrive();
      std::this_thread::sleep_for(300ms);
    }
  };
  Start();
  TTestClient Announced(Port, 10000), Silent(Port, 10000);
  Announced.Send(Get("/announced"));
  ASSERT_TRUE(Gate.WaitForWaiters(1));
  Silent.Send(Get("/silent"));
  // Stopping before the silent request was read would close its connection
  // unanswered, which is right but not what this test is about.
  ASSERT_TRUE(SilentBegan.WaitForWaiters(1));
  std::this_thread::sleep_for(50ms);  // long enough for the watchdog to take its loop over
  std::thread Opener([&] {
    std::this_thread::sleep_for(300ms);
    Gate.Open();
  });
  const auto T0 = std::chrono::steady_clock::now();
  Server.SetActive(false);
  const auto Took = std::chrono::steady_clock::now() - T0;
  Opener.join();
  EXPECT_LT(Took, 2s);
  EXPECT_EQ(Announced.Read().Body, "done /announced");
  EXPECT_EQ(Silent.Read().Body, "done /silent");
  // Ended threads leave the process a moment after they said so.
  int Threads = ProcessThreads();
  for (auto Until = std::chrono::steady_clock::now() + 2s;
       Threads > ThreadsBefore && std::chrono::steady_clock::now() < Until; Threads = ProcessThreads())
    std::this_thread::sleep_for(10ms);
  EXPECT_LE(Threads, ThreadsBefore);
}
