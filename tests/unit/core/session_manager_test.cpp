// Session registry, housekeeping, cache eraser and worker pool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cache_eraser.h"
#include "server/empty_folder.h"
#include "core/session_clock.h"
#include "core/session_id.h"
#include "core/session_manager.h"
#include "core/session_worker_thread.h"
#include "server/exceptions.h"

namespace norva {
namespace {

using namespace std::chrono_literals;

// Collects log lines as "[category]message" under a mutex, because the manager's housekeeping
// thread and the cache eraser may log while the test reads. Snapshot returns a copy taken under
// the lock.
struct TLogSink {
  std::mutex lock;
  std::vector<std::string> lines;
  void Add(const std::string& c, const std::string& m) {
    std::lock_guard<std::mutex> g(lock);
    lines.push_back("[" + c + "]" + m);
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> g(lock);
    return lines;
  }
};

// A session as the registry sees it; records its end.
class TFakeSession : public TNorvaManagedSession {
public:
  TFakeSession(TNorvaGUISessions& owner, const std::string& id, const std::string& ip, TLogSink& log,
               TNorvaGUISessionManager* manager)
      : TNorvaManagedSession(&owner, id, ip, 600000), FLog(log), FManager(manager) {}
  // On destruction it logs the id with its termination text, gives back its worker and queues the
  // session's cache folder for erasing. The shutdown-order and identifier-in-use tests depend on
  // these steps.
  ~TFakeSession() override {
    FLog.Add("ended", SessionIdentifier() + " " + TerminationReasonText(TerminationReason()));
    if (FManager) {
      FManager->ReleaseSessionWorker(this, true);
      FManager->CacheEraser().QueueErase(SessionIdentifier());
    }
  }
  void SetStartFacts(const TNorvaSessionStartFacts&) override {}
  void HandleRequest(TIdHTTPRequestInfo&, TIdHTTPResponseInfo&) override {}
  // Runs the test hook first, then declines when Extend is unset; otherwise it writes the
  // extension into extend and returns true.
  bool CallSessionTimeoutHandler(int32_t& extend) override {
    if (OnTimeout) OnTimeout();
    if (!Extend) return false;
    extend = *Extend;
    return true;
  }
  // Marks the session as real, which decides whether a timeout extension is honoured.
  void MakeReal() { SetBecameReal(); }
  const int32_t* Extend = nullptr;
  std::function<void()> OnTimeout;  // runs inside the timeout handler

private:
  TLogSink& FLog;
  TNorvaGUISessionManager* FManager;
};

std::string MakeTempFolder() {
  char tmpl[] = "/tmp/norva_core_XXXXXX";
  return std::string(mkdtemp(tmpl)) + "/";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path) { std::ofstream(path) << "x"; }

class SessionManagerTest : public ::testing::Test {
protected:
  // Builds a manager whose factory creates TFakeSession objects that log into this fixture's sink.
  // The purge interval is one hour, so passes happen only when a test calls PurgeSessions or
  // WakeUp.
  void Start(int node = -1, int poolSize = 250, int ajaxTimeout = 30000) {
    TNorvaSessionManagerConfig c;
    c.CacheRoot = root;
    c.NodeNumber = node;
    c.TrackRemovedSessions = true;
    c.ThreadPoolSize = poolSize;
    c.AjaxTimeoutMs = ajaxTimeout;
    c.PurgeIntervalMs = 3600000;  // passes are run by the tests themselves
    c.Log = [this](const std::string& cat, const std::string& msg) { log.Add(cat, msg); };
    // The factory's bool argument is ignored.
    c.Factory = [this](TNorvaGUISessions& owner, const std::string& id, const std::string& ip,
                       bool) -> TNorvaManagedSession* { return new TFakeSession(owner, id, ip, log, manager.get()); };
    manager = std::make_unique<TNorvaGUISessionManager>(c);
  }
  // The manager is destroyed first, ending its sessions and threads, and only then is the cache
  // root removed.
  void TearDown() override {
    manager.reset();
    std::string cmd = "rm -rf " + root;
    (void)std::system(cmd.c_str());
  }
  // CreateSession hands the session back busy, as the busy-count check in FindSessionRules shows.
  // It is cleared here so the session can be purged.
  TFakeSession* Create(const std::string& ip = "10.0.0.1") {
    auto* s = static_cast<TFakeSession*>(manager->Sessions().CreateSession(ip));
    manager->Sessions().ClearSessionBusy(s);
    return s;
  }
  // Moves the last access back by the timeout plus 1000 ms, converted to days. A 60000 ms timeout,
  // for example, moves it back 61000 ms, so the next purge sees the session as expired.
  static void Expire(TNorvaManagedSession* s) {
    s->SetLastTimeStamp(SessionNowDays() - (s->SessionTimeout() + 1000) / kMsPerDay);
  }
  bool Listed(const std::string& id) { return manager->Sessions().SessionExists(id); }

  std::string root = MakeTempFolder();
  TLogSink log;
  std::unique_ptr<TNorvaGUISessionManager> manager;
};

TEST_F(SessionManagerTest, IdentifierFormatAndRandomness) {
  Start();
  // Ten characters from the allowed set, followed by a lowercase hexadecimal time stamp.
  const std::regex form("^[qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM123456789]{10}([0-9a-f]+)$");
  std::set<char> seen;
  std::set<std::string> ids;
  for (int i = 0; i < 3000; ++i) {
    const std::string id = manager->Sessions().NewSessionId();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(id, m, form)) << id;
    // The hex part is the local time in days times 100000, matched within 2 units.
    const double stamp = static_cast<double>(std::stoull(m[1].str(), nullptr, 16));
    EXPECT_NEAR(stamp, LocalNowDays() * 100000.0, 2.0);
    seen.insert(id.begin(), id.begin() + 10);
    EXPECT_TRUE(ids.insert(id).second) << "duplicate " << id;
  }
  // Every one of the 61 characters is drawn (30000 draws), the final "0" never.
  EXPECT_EQ(seen.size(), 61u);
  EXPECT_EQ(seen.count('0'), 0u);
}

TEST(SessionIdTest, NodePrefixAndTimePart) {
  EXPECT_EQ(
      FormatSessionId("abcdefghij", 45000.5, 3), "3_abcdefghij" + [] {
        char b[32];
        std::snprintf(b, sizeof b, "%llx", 4500050000ULL);
        return std::string(b);
      }());
  EXPECT_EQ(FormatSessionId("abcdefghij", 1.0 / 100000.0 * 255, -1), "abcdefghijff");
}

TEST_F(SessionManagerTest, IdentifierStaysUsedUntilItsFolderIsErased) {
  Start();
  TFakeSession* s = Create();
  const std::string id = s->SessionIdentifier();
  ::mkdir((root + id).c_str(), 0755);
  ::mkdir((root + id + "/_SEQ").c_str(), 0755);
  WriteFile(root + id + "/_SEQ/12");
  // An identifier counts as in use while its cache folder exists, and also when asked in lower
  // case.
  EXPECT_TRUE(manager->Sessions().IsSessionIdInUse(id));
  {
    std::string lower = id;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(manager->Sessions().IsSessionIdInUse(lower));
  }
  // Purging ends the session, whose destructor queues its folder on the cache eraser. The
  // identifier stays in use until the eraser thread has removed the folder, so the loop polls for
  // up to 400 × 5 ms.
  Expire(s);
  manager->Sessions().PurgeSessions(false);
  EXPECT_FALSE(Listed(id));
  for (int i = 0; i < 400 && manager->Sessions().IsSessionIdInUse(id); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(manager->Sessions().IsSessionIdInUse(id));
  EXPECT_FALSE(Exists(root + id));
}

TEST_F(SessionManagerTest, FindSessionRules) {
  Start();
  TFakeSession* s = Create("10.0.0.1");
  const std::string id = s->SessionIdentifier();
  bool mismatch = false;
  // Case-sensitive identifier.
  std::string other = id;
  // Adding or subtracting 32 swaps the case of a letter, and turns a digit into a different
  // character. Either way the lookup must miss without setting mismatch.
  other[0] = other[0] >= 'a' ? static_cast<char>(other[0] - 32) : static_cast<char>(other[0] + 32);
  EXPECT_EQ(manager->Sessions().FindSession(other, "", mismatch), nullptr);
  EXPECT_FALSE(mismatch);
  // Another address: none, with the mismatch flag.
  EXPECT_EQ(manager->Sessions().FindSession(id, "10.0.0.2", mismatch), nullptr);
  EXPECT_TRUE(mismatch);
  EXPECT_EQ(s->FBusyCount.load(), 0);
  // No address given, or the same one in another letter case: found, busy.
  EXPECT_EQ(manager->Sessions().FindSession(id, "", mismatch), s);
  EXPECT_FALSE(mismatch);
  EXPECT_EQ(manager->Sessions().FindSession(id, "10.0.0.1", mismatch), s);
  // Only the two successful lookups raised the busy count, and each one needs its own
  // ClearSessionBusy.
  EXPECT_EQ(s->FBusyCount.load(), 2);
  manager->Sessions().ClearSessionBusy(s);
  manager->Sessions().ClearSessionBusy(s);
  // A lookup refreshes the last access time, except after a termination request.
  // (The time is set only slightly back: the housekeeping thread runs during
  // the test and would remove a session that looks expired.)
  const double old = SessionNowDays() - 10 / kMsPerDay;
  s->SetLastTimeStamp(old);
  std::this_thread::sleep_for(2ms);
  manager->Sessions().FindSession(id, "", mismatch);
  manager->Sessions().ClearSessionBusy(s);
  EXPECT_GT(s->LastTimeStamp(), old);
  // After ScheduleTermination the stamp is fixed: a later lookup still returns the session but
  // leaves the time unchanged.
  s->ScheduleTermination(60, trBrowserClosed);
  const double scheduled = s->LastTimeStamp();
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(manager->Sessions().FindSession(id, "", mismatch), s);
  manager->Sessions().ClearSessionBusy(s);
  EXPECT_EQ(s->LastTimeStamp(), scheduled);
}

TEST_F(SessionManagerTest, PurgeSkipsBusySessionsAndRemovesExpiredOnes) {
  Start();
  TFakeSession* busy = Create();
  TFakeSession* idle = Create();
  TFakeSession* fresh = Create();
  const std::string busyId = busy->SessionIdentifier(), idleId = idle->SessionIdentifier();
  bool mismatch;
  // The lookup leaves busy marked as busy, so the first purge skips it even though it is expired.
  // After ClearSessionBusy the second purge removes it, leaving only fresh.
  manager->Sessions().FindSession(busyId, "", mismatch);
  Expire(busy);
  Expire(idle);
  manager->Sessions().PurgeSessions(false);
  EXPECT_TRUE(Listed(busyId));
  EXPECT_FALSE(Listed(idleId));
  EXPECT_TRUE(Listed(fresh->SessionIdentifier()));
  manager->Sessions().ClearSessionBusy(busy);
  manager->Sessions().PurgeSessions(false);
  EXPECT_FALSE(Listed(busyId));
  EXPECT_EQ(manager->Sessions().Count(), 1);
  // The removed identifiers are reported once, until acknowledged.
  const std::string report = manager->RemovedSessionsReport();
  EXPECT_NE(report.find(busyId), std::string::npos);
  EXPECT_NE(report.find(idleId), std::string::npos);
  manager->AcknowledgeRemovedSessions();
  EXPECT_EQ(manager->RemovedSessionsReport(), "");
  // The list text ends each identifier with a semicolon.
  EXPECT_EQ(manager->SessionListText(), fresh->SessionIdentifier() + ";");
}

TEST_F(SessionManagerTest, SessionTimeoutHandlerExtendsOnlyRealSessions) {
  Start();
  const int32_t extend = 60000;
  TFakeSession* real = Create();
  TFakeSession* shadow = Create();
  TFakeSession* ending = Create();
  // All three offer the 60000 ms extension, but only real keeps it. shadow was never made real and
  // is removed; ending has a zero-second termination scheduled and is removed too.
  for (TFakeSession* s : {real, shadow, ending}) s->Extend = &extend;
  real->MakeReal();
  ending->MakeReal();
  ending->ScheduleTermination(0, trBrowserClosed);
  Expire(real);
  Expire(shadow);
  const std::string realId = real->SessionIdentifier();
  // The pause lets the zero-second termination fall due before the pass.
  std::this_thread::sleep_for(5ms);
  manager->Sessions().PurgeSessions(false);
  EXPECT_TRUE(Listed(realId));
  EXPECT_EQ(real->SessionTimeout(), 60000);
  EXPECT_EQ(manager->Sessions().Count(), 1);
}

TEST_F(SessionManagerTest, SessionTimeoutHandlerRunsOutsideTheRegistryLock) {
  Start();
  TFakeSession* slow = Create();
  TFakeSession* other = Create("10.0.0.2");
  const std::string slowId = slow->SessionIdentifier();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // The handler signals that it has started, then blocks until the test releases it, which holds
  // the purge thread inside the handler.
  slow->OnTimeout = [&entered, released] {
    entered.set_value();
    released.wait();
  };
  Expire(slow);
  std::thread purge([&] { manager->Sessions().PurgeSessions(false); });
  entered.get_future().wait();
  // While the application's handler runs, lookups go on; one of them uses the
  // session being asked about, which therefore stays.
  const std::string otherId = other->SessionIdentifier();
  auto lookups = std::async(std::launch::async, [&] {
    bool mismatch = false;
    for (const std::string& id : {otherId, slowId})
      manager->Sessions().ClearSessionBusy(manager->Sessions().FindSession(id, "", mismatch));
  });
  // Waits at most 2 s. If the lookups needed the lock the purge thread holds, they would still be
  // pending when this wait ran out.
  const bool lookupsDone = lookups.wait_for(2s) == std::future_status::ready;
  // Released only after the wait, so the purge cannot finish first and hide a blocked lookup.
  release.set_value();
  purge.join();
  lookups.wait();
  EXPECT_TRUE(lookupsDone) << "lookups waited for the timeout handler";
  // slow survives because the lookup of slowId refreshed its access time while the handler ran.
  EXPECT_TRUE(Listed(slowId));
  // Without a fresh access it goes at the next pass.
  slow->OnTimeout = nullptr;
  Expire(slow);
  manager->Sessions().PurgeSessions(false);
  EXPECT_FALSE(Listed(slowId));
  EXPECT_EQ(manager->Sessions().Count(), 1);
}

TEST_F(SessionManagerTest, ScheduledTerminationWaitsItsSeconds) {
  Start();
  TFakeSession* now = Create();
  TFakeSession* later = Create();
  const std::string nowId = now->SessionIdentifier(), laterId = later->SessionIdentifier();
  // trOnePerIP and trBrowserClosed produce the reason texts that are checked in the log at the
  // end.
  now->ScheduleTermination(0, trOnePerIP);
  later->ScheduleTermination(2, trBrowserClosed);
  std::this_thread::sleep_for(5ms);
  manager->Sessions().PurgeSessions(false);
  EXPECT_FALSE(Listed(nowId));
  EXPECT_TRUE(Listed(laterId));
  // At 1.5 s the two-second delay has not yet passed; after another 0.6 s, 2.1 s in all, it has.
  std::this_thread::sleep_for(1500ms);
  manager->Sessions().PurgeSessions(false);
  EXPECT_TRUE(Listed(laterId));
  std::this_thread::sleep_for(600ms);
  manager->Sessions().PurgeSessions(false);
  EXPECT_FALSE(Listed(laterId));
  const auto lines = log.Snapshot();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ended]" + nowId + " Limitation: One Session Per IP."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ended]" + laterId + " Browser Window Closed."), lines.end());
}

TEST_F(SessionManagerTest, TerminationOfGroups) {
  Start();
  TFakeSession* a1 = Create("10.0.0.1");
  TFakeSession* a2 = Create("10.0.0.1");
  TFakeSession* b = Create("10.0.0.2");
  // A blank address matches no session.
  manager->Sessions().TerminateSessionsOfAddress(" ");
  EXPECT_FALSE(a1->TerminationRequested());
  manager->Sessions().TerminateSessionsOfAddress("10.0.0.1");
  EXPECT_TRUE(a1->TerminationRequested());
  EXPECT_TRUE(a2->TerminationRequested());
  EXPECT_EQ(a1->TerminationReason(), trOnePerIP);
  EXPECT_FALSE(b->TerminationRequested());
  std::string upper = b->SessionIdentifier();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Termination by id matches the upper-case identifier, unlike FindSession, and records
  // trOnePerPC.
  manager->Sessions().TerminateSessionById(upper);
  EXPECT_TRUE(b->TerminationRequested());
  EXPECT_EQ(b->TerminationReason(), trOnePerPC);
}

TEST_F(SessionManagerTest, PurgedNodeRefusesSessionsAndStatusText) {
  Start(3);
  TFakeSession* s = Create();
  // Node 3 prefixes identifiers with 3_.
  EXPECT_EQ(s->SessionIdentifier().rfind("3_", 0), 0u);
  const std::string status = manager->StatusText();
  EXPECT_EQ(status.rfind("count=1;purged=false;mem_process=", 0), 0u) << status;
  EXPECT_NE(status.find(";mem_internal_peak="), std::string::npos);
  manager->SetPurged(true);
  try {
    manager->Sessions().CreateSession("10.0.0.1");
    FAIL() << "created a session on a purged node";
  } catch (const ENorvaNodePurgedException& e) {
    EXPECT_STREQ(e.what(), "Node is purged!");
  }
}

TEST_F(SessionManagerTest, HousekeepingThreadPurgesWhenWoken) {
  Start();
  TFakeSession* s = Create();
  const std::string id = s->SessionIdentifier();
  Expire(s);
  // WakeUp starts a housekeeping pass without waiting for the one-hour interval; the loop polls
  // for up to 2 s for it.
  manager->WakeUp();
  for (int i = 0; i < 400 && Listed(id); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(Listed(id));
}

TEST_F(SessionManagerTest, ShutdownEndsEverySessionInOrder) {
  Start();
  const std::string a = Create()->SessionIdentifier();
  const std::string b = Create()->SessionIdentifier();
  manager.reset();
  const auto lines = log.Snapshot();
  // Sessions end after the cache eraser stops and before the workers go, newest first: b was
  // created after a and ends before it.
  const std::vector<std::string> expected = {
      "[TNorvaGUISessionManager]Terminating Session manager.",
      "[TNorvaGUISessionManager]Stopping Cache Eraser...",
      "[TNorvaGUISessionManager]Cache Eraser Stopped.",
      "[ended]" + b + " Server Shutdown.",
      "[ended]" + a + " Server Shutdown.",
      "[TNorvaGUISessionManager]Destroying Worker Threads.",
      "[TNorvaGUISessionManager]Session manager terminated.",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(SessionManagerTest, WorkerPoolRunsEventsAndReportsExhaustion) {
  // One worker and a 2500 ms Ajax timeout, so the second request for a worker waits 500 ms.
  Start(-1, 1, 2500);
  TFakeSession* a = Create();
  TFakeSession* b = Create();
  TNorvaSessionWorkerThread* w = manager->GetSessionWorker(a);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(manager->GetSessionWorker(a), w);  // the session keeps its worker
  EXPECT_EQ(manager->WorkersBusy(), 1);
  // The single worker is attached to a: b waits min(2500 - 2000, 20000) ms and fails.
  const auto t0 = std::chrono::steady_clock::now();
  try {
    manager->GetSessionWorker(b);
    FAIL() << "got a second worker";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "TNorvaGUISessionManager.GetSessionWorker: Unable to create more worker threads.");
  }
  const auto waited = std::chrono::steady_clock::now() - t0;
  // Allows 10 ms of slack below the 500 ms wait.
  EXPECT_GE(waited, 490ms);
  EXPECT_LT(waited, 3000ms);
  // An event runs on the worker's own thread; the caller returns when it is done.
  std::thread::id ran;
  // QueueEvent returns only after the event has run, so ran is already set on the next line.
  w->QueueEvent(TNorvaSessionEvent{"click", [&](const std::string& name) {
                                     EXPECT_EQ(name, "click");
                                     ran = std::this_thread::get_id();
                                   }});
  EXPECT_NE(ran, std::thread::id());
  EXPECT_NE(ran, std::this_thread::get_id());
  // The worker went back to the pool, so b gets it now.
  for (int i = 0; i < 400 && manager->WorkersBusy() != 0; ++i) std::this_thread::sleep_for(5ms);
  // Once the event is done the worker is detached from a, which lets b take the same worker.
  EXPECT_EQ(a->FWorker, nullptr);
  EXPECT_EQ(manager->GetSessionWorker(b), w);
  EXPECT_THROW(w->ProcessEventQueue(), ENorvaGUIException);  // not the worker's thread
}

TEST(EmptyFolderTest, DeletesFilesAndSubFoldersButNotDotEntries) {
  const std::string dir = MakeTempFolder();
  WriteFile(dir + "a.txt");
  WriteFile(dir + ".keep");
  ::mkdir((dir + "short").c_str(), 0755);
  WriteFile(dir + "short/x");
  ::mkdir((dir + "a_long_folder_name").c_str(), 0755);
  ::mkdir((dir + "a_long_folder_name/deep").c_str(), 0755);
  WriteFile(dir + "a_long_folder_name/deep/y");
  TLogSink log;
  auto sink = [&](const std::string& c, const std::string& m) { log.Add(c, m); };
  // Minimum name length 10: "short" stays, the long one goes.
  EXPECT_EQ(EmptyFolder(dir, false, sink, 10), 2);
  EXPECT_TRUE(Exists(dir + ".keep"));
  EXPECT_TRUE(Exists(dir + "short/x"));
  EXPECT_FALSE(Exists(dir + "a_long_folder_name"));
  EXPECT_FALSE(Exists(dir + "a.txt"));
  // Everything (but dot entries), and the folder itself with the remove flag;
  // "\" separators are accepted.
  std::string windowsStyle = dir;
  for (char& c : windowsStyle)
    if (c == '/') c = '\\';
  // Only the leading character is set back to /, keeping the path absolute while every other
  // separator is a backslash.
  windowsStyle[0] = '/';
  // short, the one entry left besides .keep, goes now, so the count is 1.
  EXPECT_EQ(EmptyFolder(windowsStyle, false, sink, 0), 1);
  EXPECT_FALSE(Exists(dir + "short"));
  // A blank path and the root path both return 0.
  EXPECT_EQ(EmptyFolder("  ", true, sink, 0), 0);
  EXPECT_EQ(EmptyFolder("/", true, sink, 0), 0);
  ::unlink((dir + ".keep").c_str());
  // With .keep gone the folder is empty, so the count is 0, and the remove flag deletes the folder
  // itself.
  EXPECT_EQ(EmptyFolder(dir, true, sink, 0), 0);
  EXPECT_FALSE(Exists(dir));
  // None of these calls logged anything.
  EXPECT_TRUE(log.Snapshot().empty());
}

TEST(CacheEraserTest, ItemForms) {
  const std::string root = MakeTempFolder();
  const std::string other = MakeTempFolder();
  ::mkdir((root + "sessA").c_str(), 0755);
  WriteFile(root + "sessA/f1");
  WriteFile(other + "file.tmp");
  ::mkdir((other + "sub").c_str(), 0755);
  WriteFile(other + "sub/g");
  std::mutex lock;
  std::vector<std::string> released;
  TLogSink log;
  // The eraser works under root and reports each erased session through the third callback.
  TNorvaGUICacheEraser eraser(
      root, [&](const std::string& c, const std::string& m) { log.Add(c, m); },
      [&](const std::string& id) {
        std::lock_guard<std::mutex> g(lock);
        released.push_back(id);
      });
  eraser.Start();
  // A # prefix marks a full file path. A bare name such as sessA is a session folder under root,
  // and only that form reaches the release callback.
  eraser.QueueErase("#" + other + "file.tmp");
  eraser.QueueEraseFolder(other + "sub");
  // A blank folder name adds no log line.
  eraser.QueueEraseFolder("   ");
  // The missing file produces the one log line, with OS error 2.
  eraser.QueueErase("#" + other + "missing.tmp");
  eraser.QueueErase("sessA");
  // sessA is queued last; the loop waits up to 2 s for its release to arrive, and Stop follows.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (!released.empty()) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  eraser.Stop();
  EXPECT_FALSE(Exists(other + "file.tmp"));
  EXPECT_FALSE(Exists(other + "sub"));
  EXPECT_FALSE(Exists(root + "sessA"));
  EXPECT_EQ(released, std::vector<std::string>{"sessA"});
  const auto lines = log.Snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[TNorvaGUICacheEraser]Error deleting file: \"" + other + "missing.tmp\" [OS Error:2]");
  ::rmdir(root.c_str());
  ::rmdir(other.c_str());
}

}  // namespace
}  // namespace norva
