// Handles against their close, through the client library: calls from other
// threads racing the close of the framework, engine and use-case handles
// they name; closes with blocking calls in flight; an engine that goes away
// after the framework went down; a framework closed with its engine open.
// Each race is bounded in rounds; a call either finds its object alive or
// gets the unknown-handle answer (1), never freed memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "aueInf.h"
#include "fwk_rig.h"
#include "log_capture.h"
#include "remote_heap.h"
#include "remote_framework.h"
#include "vornic_touch_client.h"
#include "vsl.h"
#include "vt_handles.h"
#include "within.h"

namespace {

using namespace std::chrono_literals;

// Threads calling against a closer. However the test ends they stop and are
// joined; wake first releases any of them blocked on a handle left open.
class Racers {
 public:
  ~Racers() {
    done.store(true);
    if (wake) wake();
    for (std::thread& t : threads_) t.join();
  }
  template <typename F>
  void start(int n, F f) {
    for (int i = 0; i < n; ++i) threads_.emplace_back(f, i);
  }
  std::atomic<bool> done{false};
  std::function<void()> wake;

 private:
  std::vector<std::thread> threads_;
};

const std::vector<uint8_t>& packet() {
  static const std::vector<uint8_t> pkt = reference_packet();
  return pkt;
}

class RemoteLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(packet().empty());
    ASSERT_EQ(vtc_open("vornic_touch", &mh), 0);
  }
  void TearDown() override {
    if (zeb != 0) remote_framework_down(mh, zeb);
    rig.h = nullptr;
    EXPECT_EQ(vtc_close(mh), 0);
    EXPECT_EQ(VtHandle_LiveCount(), 0u);
    for (int i = 0; i < AUE_ION_ENTRIES; ++i) EXPECT_EQ(AueIonBufferEntry(i).ucHdl, nullptr) << "registry slot " << i;
  }

  // Opens and configures the framework; init and start as asked.
  void framework(bool init, bool start) {
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    ASSERT_EQ(vtc_ZEB_OpenSys(mh, &op, &zeb), 0);
    rig.h = static_cast<zebHandle>(VtHandle_Get(VT_HANDLE_ZEB, zeb));
    ASSERT_NE(rig.h, nullptr);
    uint32_t bitmap = 0;
    ASSERT_EQ(vtc_ZEB_SetParams(mh, zeb, packet().data(), static_cast<int>(packet().size()), &bitmap), 0);
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    if (init) {
      ASSERT_EQ(vtc_ZEB_Init(mh, zeb, &ip), 0);
    }
    if (start) {
      ASSERT_EQ(vtc_ZEB_Start(mh, zeb), 0);
      frames(9);
    }
  }

  // n empty frames, the touch events they bring read.
  void frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(rig.frame({}));
    while (rig.queued_events() > 0) {
      Vornic_Touch_ZEB_EVENT ev{};
      Vornic_Touch_ZEB_LOG_INFO li{};
      if (vtc_ZEB_GetTouchEvent(mh, zeb, &ev, &li) != 0) break;
    }
  }

  void engine(Vornic_Touch_AUE_HANDLE* aue) {
    Vornic_Touch_AUE_INTERFACE_VER ver{1, 0};
    Vornic_Touch_AUE_INIT_PARAMS ip{16, 28};
    ASSERT_EQ(vtc_AUE_OpenSys(mh, &ver, zeb, aue), 0);
    ASSERT_EQ(vtc_AUE_Init(mh, *aue, &ip), 0);
  }

  int use_case(Vornic_Touch_AUE_USE_CASE_ID id, Vornic_Touch_AUE_HANDLE aue, Vornic_Touch_AUE_CS_HANDLE* uc) {
    return vtc_AUE_UcInit(mh, id, aue, packet().data(), static_cast<int>(packet().size()), uc);
  }

  FwkRig rig;
  remote_handle64 mh = 0;
  Vornic_Touch_ZEB_HANDLE zeb = 0;
};

TEST_F(RemoteLifetime, FrameworkCallsRacingItsCloseFindTheInstanceOrNothing) {
  constexpr int kRounds = 2000;
  std::atomic<uint32_t> current{0};
  std::atomic<int> round{0};
  std::atomic<int> seen{0};  // callers that reached the current round's handle
  std::atomic<int> bad{0};
  Racers racers;
  auto caller = [&](int ttw) {
    int last = 0;
    while (!racers.done.load()) {
      const int r = round.load();
      if (r == last) {
        std::this_thread::yield();
        continue;
      }
      const uint32_t h = current.load();
      seen.fetch_add(1);
      // Calls on this round's handle until it is refused.
      for (int got = 0; got != 1 && !racers.done.load();) {
        int32_t size = 0;
        got = ttw ? vtc_ZEB_SetTTW(mh, h, 0x20) : vtc_ZEB_GetLogBufSize(mh, h, &size);
        if (got != 0 && got != 1) bad.fetch_add(1);
      }
      last = r;
    }
  };
  {
    // Both calls succeed on an open framework: a refusal means the handle.
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    Vornic_Touch_ZEB_HANDLE h = 0;
    ASSERT_EQ(vtc_ZEB_OpenSys(mh, &op, &h), 0);
    int32_t size = 0;
    EXPECT_EQ(vtc_ZEB_GetLogBufSize(mh, h, &size), 0);
    EXPECT_EQ(vtc_ZEB_SetTTW(mh, h, 0x20), 0);
    ASSERT_EQ(vtc_ZEB_CloseSys(mh, h), 0);
  }
  racers.start(2, caller);
  for (int i = 1; i <= kRounds && bad.load() == 0; ++i) {
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    Vornic_Touch_ZEB_HANDLE h = 0;
    ASSERT_EQ(vtc_ZEB_OpenSys(mh, &op, &h), 0);
    seen.store(0);
    current.store(h);
    round.store(i);
    // Both callers are on the handle (or about to be) when it closes.
    while (seen.load() < 2) std::this_thread::yield();
    ASSERT_EQ(vtc_ZEB_CloseSys(mh, h), 0) << "round " << i;
    int32_t size = 0;
    ASSERT_EQ(vtc_ZEB_GetLogBufSize(mh, h, &size), 1) << "a closed handle is unknown";
  }
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(RemoteLifetime, EngineAndUseCaseCallsRacingTheirCloseFindTheObjectOrNothing) {
  ASSERT_NO_FATAL_FAILURE(framework(true, false));
  constexpr int kRounds = 150;
  std::atomic<uint32_t> aueNow{0}, ucNow{0};
  std::atomic<int> round{0}, seen{0};
  std::atomic<int> bad{0};
  Racers racers;
  racers.wake = [&] { (void)vtc_AUE_CloseSys(mh, aueNow.load()); };
  // Use-case calls, and the blocking event fetch, on this round's handles
  // until they are gone.
  auto caller = [&](int kind) {
    int last = 0;
    std::vector<uint8_t> ev(sizeof(BlobEvent));
    while (!racers.done.load()) {
      const int r = round.load();
      if (r == last) {
        std::this_thread::yield();
        continue;
      }
      const uint32_t aue = aueNow.load(), uc = ucNow.load();
      seen.fetch_add(1);
      // Until refused (or, for the fetch, woken).
      for (int got = 0; got != 1 && !racers.done.load();) {
        if (kind == 0) {
          got = vtc_AUE_UcSetParam(mh, uc, packet().data(), static_cast<int>(packet().size()));
        } else if (kind == 1) {
          got = vtc_AUE_UcStartDetect(mh, uc);
          if (got == 0) got = vtc_AUE_UcStopDetect(mh, uc);
        } else {
          uint32_t id = 0;
          Vornic_Touch_AUE_BUFFER_INFO bi{};
          // Blocks until the close wakes it: no frames run.
          got = vtc_AUE_GetEvent(mh, aue, Vornic_TOUCH_AUE_UC_BLOB, &id, ev.data(), static_cast<int>(ev.size()), &bi);
        }
        if (got != 0 && got != 1) bad.fetch_add(1);
      }
      last = r;
    }
  };
  {
    // The calls succeed on a live use case: a refusal means the handle.
    Vornic_Touch_AUE_HANDLE aue = 0;
    Vornic_Touch_AUE_CS_HANDLE uc = 0;
    ASSERT_NO_FATAL_FAILURE(engine(&aue));
    ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_BLOB, aue, &uc), 0);
    EXPECT_EQ(vtc_AUE_UcSetParam(mh, uc, packet().data(), static_cast<int>(packet().size())), 0);
    EXPECT_EQ(vtc_AUE_UcStartDetect(mh, uc), 0);
    EXPECT_EQ(vtc_AUE_UcStopDetect(mh, uc), 0);
    ASSERT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
  }
  racers.start(3, caller);
  for (int i = 1; i <= kRounds && bad.load() == 0; ++i) {
    Vornic_Touch_AUE_HANDLE aue = 0;
    Vornic_Touch_AUE_CS_HANDLE uc = 0;
    ASSERT_NO_FATAL_FAILURE(engine(&aue));
    ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_BLOB, aue, &uc), 0) << "round " << i;
    seen.store(0);
    aueNow.store(aue);
    ucNow.store(uc);
    round.store(i);
    while (seen.load() < 3) std::this_thread::yield();
    // Each way down in turn: the use case first, the engine's de-init with
    // the use case still up, or the engine's close alone.
    auto closed = std::async(std::launch::async, [&, i] {
      if (i % 3 == 0) return vtc_AUE_UcDeInit(mh, uc) == 0 && vtc_AUE_CloseSys(mh, aue) == 0;
      if (i % 3 == 1) return vtc_AUE_DeInit(mh, aue) == 0 && vtc_AUE_CloseSys(mh, aue) == 0;
      return vtc_AUE_CloseSys(mh, aue) == 0;
    });
    ASSERT_TRUE(within(closed, "closing the engine")) << "round " << i;
    EXPECT_EQ(vtc_AUE_UcStartDetect(mh, uc), 1);
    const Vornic_Touch_AUE_INIT_PARAMS ip{16, 28};
    EXPECT_EQ(vtc_AUE_Init(mh, aue, &ip), 1);
  }
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(RemoteLifetime, ACloseWakesTheEventFetchAndRefusesWhileTouchEventsAreAwaited) {
  ASSERT_NO_FATAL_FAILURE(framework(true, false));
  Vornic_Touch_AUE_HANDLE aue = 0;
  ASSERT_NO_FATAL_FAILURE(engine(&aue));
  std::vector<uint8_t> ev(sizeof(StrokeEvent));
  auto fetch = std::async(std::launch::async, [&] {
    uint32_t id = 0;
    Vornic_Touch_AUE_BUFFER_INFO bi{};
    return vtc_AUE_GetEvent(mh, aue, Vornic_TOUCH_AUE_UC_STROKE, &id, ev.data(), static_cast<int>(ev.size()), &bi);
  });
  // The fetch may or may not be waiting yet: either way the close ends it.
  auto closed = std::async(std::launch::async, [&] { return vtc_AUE_CloseSys(mh, aue); });
  EXPECT_EQ(within(closed, "closing the engine"), 0);
  EXPECT_EQ(within(fetch, "the event fetch"), 1);

  // A touch-event wait is released by de-init only: the close is refused
  // meanwhile and leaves the framework working.
  auto wait = std::async(std::launch::async, [&] {
    Vornic_Touch_ZEB_EVENT e{};
    Vornic_Touch_ZEB_LOG_INFO li{};
    return vtc_ZEB_GetTouchEvent(mh, zeb, &e, &li);
  });
  // A call that arrives while a close is under way is refused: the close
  // starts once the wait is in.
  while (__atomic_load_n(&rig.ctx()->nTouchEventCallers, __ATOMIC_SEQ_CST) == 0) std::this_thread::yield();
  auto refused = std::async(std::launch::async, [&] { return vtc_ZEB_CloseSys(mh, zeb); });
  EXPECT_EQ(within(refused, "closing an initialised framework"), 1);
  int32_t size = 0;
  EXPECT_EQ(vtc_ZEB_GetLogBufSize(mh, zeb, &size), 0);
  ASSERT_EQ(vtc_ZEB_DeInit(mh, zeb), 0);
  EXPECT_EQ(within(wait, "the touch-event wait"), 3);
  EXPECT_EQ(vtc_ZEB_CloseSys(mh, zeb), 0);
  zeb = 0;
}

// The engine detects with its frame callback registered when the framework
// goes down; the engine goes after it. The next session's frames must not
// reach the engine that is gone.
TEST_F(RemoteLifetime, AnEngineClosedAfterTheFrameworkWentDownLeavesNoFrameCallback) {
  ASSERT_NO_FATAL_FAILURE(framework(true, true));
  Vornic_Touch_AUE_HANDLE aue = 0;
  Vornic_Touch_AUE_CS_HANDLE blob = 0;
  ASSERT_NO_FATAL_FAILURE(engine(&aue));
  ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_BLOB, aue, &blob), 0);
  ASSERT_EQ(vtc_AUE_UcStartDetect(mh, blob), 0);
  EXPECT_EQ(rig.h->sCallback.nEnableFlag, 1);

  ASSERT_EQ(vtc_ZEB_Stop(mh, zeb), 0);
  ASSERT_EQ(vtc_ZEB_DeInit(mh, zeb), 0);
  EXPECT_EQ(vtc_AUE_UcStopDetect(mh, blob), 0);
  EXPECT_EQ(vtc_AUE_UcDeInit(mh, blob), 0);
  EXPECT_EQ(vtc_AUE_DeInit(mh, aue), 0);
  ASSERT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
  EXPECT_EQ(rig.h->sCallback.nEnableFlag, 0) << "the closed engine is still registered";
  EXPECT_EQ(rig.h->sCallback.pfCallback, nullptr);

  Vornic_Touch_ZEB_INIT_PARAMS ip{};
  ASSERT_EQ(vtc_ZEB_Init(mh, zeb, &ip), 0);
  ASSERT_EQ(vtc_ZEB_Start(mh, zeb), 0);
  frames(1);
}

// De-init ends the use cases: their numbers go with them, and after the
// engine is initialised again the old numbers still find nothing, though
// the engine runs and new use cases live where the old ones did.
TEST_F(RemoteLifetime, AnEngineDeInitRetiresItsUseCaseNumbers) {
  ASSERT_NO_FATAL_FAILURE(framework(true, false));
  Vornic_Touch_AUE_HANDLE aue = 0;
  Vornic_Touch_AUE_CS_HANDLE stroke = 0, blob = 0;
  ASSERT_NO_FATAL_FAILURE(engine(&aue));
  ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_STROKE, aue, &stroke), 0);
  ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_BLOB, aue, &blob), 0);
  uint32_t size = 0, cnt = 0;
  uint64_t addr = 0;
  ASSERT_EQ(vtc_AUE_UcGetModelInfo(mh, stroke, &size, &cnt, &addr), 0);

  ASSERT_EQ(vtc_AUE_DeInit(mh, aue), 0);
  EXPECT_EQ(VtHandle_Get(VT_HANDLE_UC, stroke), nullptr);
  EXPECT_EQ(VtHandle_Get(VT_HANDLE_UC, blob), nullptr);
  EXPECT_EQ(VtHandle_LiveCount(), 2u) << "the framework and the engine";
  for (int i = 0; i < AUE_ION_ENTRIES; ++i) EXPECT_EQ(AueIonBufferEntry(i).ucHdl, nullptr) << "registry slot " << i;

  const Vornic_Touch_AUE_INIT_PARAMS ip{16, 28};
  ASSERT_EQ(vtc_AUE_Init(mh, aue, &ip), 0);
  Vornic_Touch_AUE_CS_HANDLE again = 0;
  ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_BLOB, aue, &again), 0);
  EXPECT_NE(again, blob);
  LogCapture log;
  const uint8_t* pkt = packet().data();
  const int len = static_cast<int>(packet().size());
  EXPECT_EQ(vtc_AUE_UcSetParam(mh, blob, pkt, len), 1);
  EXPECT_EQ(vtc_AUE_UcSetModel(mh, stroke, pkt, len, 1), 1);
  EXPECT_EQ(log.count("unknown use-case handle"), 2) << log.dump();
  EXPECT_EQ(vtc_AUE_UcSetParam(mh, again, pkt, len), 0);
  ASSERT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
}

// The engine answers a second init of a use case with the one it has.
TEST_F(RemoteLifetime, ASecondInitOfAUseCaseGivesItsNumberAgain) {
  ASSERT_NO_FATAL_FAILURE(framework(true, false));
  Vornic_Touch_AUE_HANDLE aue = 0;
  Vornic_Touch_AUE_CS_HANDLE first = 0, second = 0;
  ASSERT_NO_FATAL_FAILURE(engine(&aue));
  ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_BLOB, aue, &first), 0);
  ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_BLOB, aue, &second), 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ(AueIonBufferEntry(1).ucHdl, nullptr) << "one registry slot per use case";
  ASSERT_EQ(vtc_AUE_UcDeInit(mh, first), 0);
  EXPECT_EQ(vtc_AUE_UcStartDetect(mh, second), 1);
  EXPECT_EQ(vtc_AUE_UcDeInit(mh, second), 1);
  ASSERT_EQ(vtc_AUE_CloseSys(mh, aue), 0);
}

// Three such closes used to leave every registry slot taken.
TEST_F(RemoteLifetime, ClosingTheFrameworkClosesTheEngineAndUseCasesOnIt) {
  size_t blocks = 0;
  uint32_t areas = 0;
  for (int round = 0; round < 4; ++round) {
    ASSERT_NO_FATAL_FAILURE(framework(true, true));
    Vornic_Touch_AUE_HANDLE aue = 0;
    Vornic_Touch_AUE_CS_HANDLE stroke = 0, blob = 0;
    ASSERT_NO_FATAL_FAILURE(engine(&aue));
    ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_STROKE, aue, &stroke), 0) << "round " << round;
    ASSERT_EQ(use_case(Vornic_TOUCH_AUE_UC_BLOB, aue, &blob), 0) << "round " << round;
    uint32_t size = 0, cnt = 0;
    uint64_t addr = 0;
    ASSERT_EQ(vtc_AUE_UcGetModelInfo(mh, stroke, &size, &cnt, &addr), 0);
    ASSERT_EQ(vtc_AUE_UcStartDetect(mh, blob), 0);
    frames(2);
    ASSERT_EQ(vtc_ZEB_Stop(mh, zeb), 0);
    // Initialised, the framework does not close, and its engine stays.
    EXPECT_EQ(vtc_ZEB_CloseSys(mh, zeb), 1);
    EXPECT_NE(VtHandle_Get(VT_HANDLE_AUE, aue), nullptr);
    EXPECT_EQ(vtc_AUE_UcStopDetect(mh, blob), 0);
    ASSERT_EQ(vtc_AUE_UcStartDetect(mh, blob), 0);
    ASSERT_EQ(vtc_ZEB_DeInit(mh, zeb), 0);
    ASSERT_EQ(vtc_ZEB_CloseSys(mh, zeb), 0);
    const Vornic_Touch_ZEB_HANDLE old = zeb;
    zeb = 0;
    rig.h = nullptr;
    EXPECT_EQ(vtc_AUE_UcStartDetect(mh, stroke), 1);
    EXPECT_EQ(vtc_AUE_DeInit(mh, aue), 1);
    EXPECT_EQ(vtc_ZEB_Start(mh, old), 1);
    EXPECT_EQ(VtHandle_LiveCount(), 0u);
    for (int i = 0; i < AUE_ION_ENTRIES; ++i) EXPECT_EQ(AueIonBufferEntry(i).ucHdl, nullptr) << "slot " << i;
    // The engine's records, thread and model buffer are gone too: every
    // round ends where the first did.
    if (round == 0) {
      blocks = host_heap_live_blocks();
      areas = remote_heap_get_counts().live_areas;
    } else {
      EXPECT_EQ(host_heap_live_blocks(), blocks) << "round " << round;
      EXPECT_EQ(remote_heap_get_counts().live_areas, areas) << "round " << round;
    }
  }
}

// A call that arrives while its handle is closing finds nothing, even while
// an earlier call still holds the close back: the close frees the object as
// soon as that one leaves.
TEST(RemoteHandles, ACallArrivingWhileItsHandleClosesIsRefused) {
  int obj = 0;
  const uint32_t h = VtHandle_Put(VT_HANDLE_ZEB, &obj, 0);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(VtHandle_Acquire(VT_HANDLE_ZEB, h, "the call in flight", false), &obj);
  auto close = std::async(std::launch::async, [&] { return VtHandle_BeginClose(VT_HANDLE_ZEB, h, "the close"); });
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!VtHandle_Closing(h) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
  ASSERT_TRUE(VtHandle_Closing(h));
  void* late = VtHandle_Acquire(VT_HANDLE_ZEB, h, "the late call", false);
  EXPECT_EQ(late, nullptr) << "a call reached a closing handle";
  if (late != nullptr) VtHandle_Release(h, false);
  VtHandle_Release(h, false);
  ASSERT_EQ(close.wait_for(10s), std::future_status::ready) << "the close still waits";
  EXPECT_EQ(close.get(), &obj);
  VtHandle_EndClose(h, true);
  EXPECT_EQ(VtHandle_Get(VT_HANDLE_ZEB, h), nullptr);
  EXPECT_EQ(VtHandle_LiveCount(), 0u);
}

}  // namespace
