// Client sessions and their close, through the client library as the
// application processor calls: a session's close takes down whatever it
// opened (use cases with their registry slots, engines, frameworks however
// far they got), no session holds more than its quota of handles, and the
// stroke use case, one for the device, passes from a closed session to the
// next. The stress runs sessions side by side, bounded in rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "aueInf.h"
#include "fake_afe.h"
#include "fwk_rig.h"
#include "remote_heap.h"
#include "vornic_touch_client.h"
#include "vsl.h"
#include "vt_handles.h"
#include "within.h"

namespace {

using namespace std::chrono_literals;

const std::vector<uint8_t>& packet() {
  static const std::vector<uint8_t> pkt = reference_packet();
  return pkt;
}

int registry_taken() {
  int n = 0;
  for (int i = 0; i < AUE_ION_ENTRIES; ++i) n += AueIonBufferEntry(i).ucHdl != nullptr ? 1 : 0;
  return n;
}

// One client session of the application processor and the numbers it holds.
struct Session {
  remote_handle64 mh = 0;
  Vornic_Touch_ZEB_HANDLE zeb = 0;
  Vornic_Touch_AUE_HANDLE aue = 0;

  Session() { EXPECT_EQ(vtc_open("vornic_touch", &mh), 0); }
  // A test that stops early leaves nothing open for the next.
  ~Session() {
    if (!closed) (void)close();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a framework and configures it with the reference packet (or
  // leaves it unconfigured).
  int framework(bool configure = true) {
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    const int r = vtc_ZEB_OpenSys(mh, &op, &zeb);
    return r != 0 || !configure ? r : this->configure();
  }
  int configure() {
    uint32_t bitmap = 0;
    return vtc_ZEB_SetParams(mh, zeb, packet().data(), static_cast<int>(packet().size()), &bitmap);
  }
  int init_and_start() {
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    const int r = vtc_ZEB_Init(mh, zeb, &ip);
    return r != 0 ? r : vtc_ZEB_Start(mh, zeb);
  }
  // Opens and initialises the use-case engine on the framework.
  int engine() {
    Vornic_Touch_AUE_INTERFACE_VER ver{1, 0};
    Vornic_Touch_AUE_INIT_PARAMS ip{16, 28};
    const int r = vtc_AUE_OpenSys(mh, &ver, zeb, &aue);
    return r != 0 ? r : vtc_AUE_Init(mh, aue, &ip);
  }
  int use_case(Vornic_Touch_AUE_USE_CASE_ID id, Vornic_Touch_AUE_CS_HANDLE* uc) {
    return vtc_AUE_UcInit(mh, id, aue, packet().data(), static_cast<int>(packet().size()), uc);
  }
  int close() {
    closed = true;
    return vtc_close(mh);
  }

  bool closed = false;
};

class SessionClose : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(packet().empty()); }
  void TearDown() override {
    rig.h = nullptr;
    EXPECT_EQ(VtHandle_LiveCount(), 0u);
    EXPECT_EQ(registry_taken(), 0);
  }

  // Frames of the fake AFE for the framework behind a session's number.
  void frames(const Session& s, int n) {
    rig.h = static_cast<zebHandle>(VtHandle_Get(VT_HANDLE_ZEB, s.zeb));
    ASSERT_NE(rig.h, nullptr);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(rig.frame({}));
    rig.h = nullptr;
  }

  FwkRig rig;  // the fake AFE; every framework here is opened through the client
};

// A host that goes away with its framework started: the controller would go
// on scanning for nobody, and every later framework's init be refused.
TEST_F(SessionClose, ClosingASessionTakesDownWhatItStartedAndTheNextSessionGetsTheController) {
  size_t blocks = 0;
  uint32_t areas = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Session a;
    ASSERT_EQ(a.framework(), 0);
    ASSERT_EQ(a.init_and_start(), 0);
    ASSERT_NO_FATAL_FAILURE(frames(a, 9));
    ASSERT_EQ(a.engine(), 0);
    Vornic_Touch_AUE_CS_HANDLE stroke = 0, blob = 0;
    ASSERT_EQ(a.use_case(Vornic_TOUCH_AUE_UC_STROKE, &stroke), 0);
    ASSERT_EQ(a.use_case(Vornic_TOUCH_AUE_UC_BLOB, &blob), 0);
    uint32_t size = 0, cnt = 0;
    uint64_t addr = 0;
    ASSERT_EQ(vtc_AUE_UcGetModelInfo(a.mh, stroke, &size, &cnt, &addr), 0);
    ASSERT_EQ(vtc_AUE_UcStartDetect(a.mh, blob), 0);
    ASSERT_NO_FATAL_FAILURE(frames(a, 2));
    EXPECT_EQ(VtHandle_LiveCount(), 4u);
    EXPECT_EQ(registry_taken(), 2);

    ASSERT_EQ(a.close(), 0);
    EXPECT_EQ(VtHandle_LiveCount(), 0u);
    EXPECT_EQ(registry_taken(), 0);
    // The framework's records, the engine's thread and the model buffer are
    // gone too: every round ends where the first did.
    if (round == 0) {
      blocks = host_heap_live_blocks();
      areas = remote_heap_get_counts().live_areas;
    } else {
      EXPECT_EQ(host_heap_live_blocks(), blocks);
      EXPECT_EQ(remote_heap_get_counts().live_areas, areas);
    }
  }
}

// The handle table has 32 slots: closed sessions used to keep theirs.
TEST_F(SessionClose, ManyMoreSessionsThanSlotsComeAndGoWithTheirFrameworksOpen) {
  for (uint32_t i = 0; i < VT_HANDLE_SLOTS + 8; ++i) {
    SCOPED_TRACE(testing::Message() << "session " << i);
    Session s;
    ASSERT_EQ(s.framework(), 0);
    // Every other one with an engine and a use case: three registry slots.
    if (i % 2 == 1) {
      ASSERT_EQ(s.engine(), 0);
      Vornic_Touch_AUE_CS_HANDLE blob = 0;
      ASSERT_EQ(s.use_case(Vornic_TOUCH_AUE_UC_BLOB, &blob), 0);
    }
    ASSERT_EQ(s.close(), 0);
    ASSERT_EQ(VtHandle_LiveCount(), 0u);
  }
}

TEST_F(SessionClose, NoSessionTakesMoreThanItsQuotaOfHandles) {
  Session a, b;
  std::vector<Vornic_Touch_ZEB_HANDLE> opened;
  for (uint32_t i = 0; i < VT_HANDLE_SLOTS; ++i) {
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    Vornic_Touch_ZEB_HANDLE z = 0;
    if (vtc_ZEB_OpenSys(a.mh, &op, &z) != 0) break;
    opened.push_back(z);
  }
  EXPECT_EQ(opened.size(), VT_HANDLE_SESSION_QUOTA);
  ASSERT_FALSE(opened.empty());
  // At its quota the session gets no engine either; the other session gets
  // its framework, engine and use case.
  Vornic_Touch_AUE_INTERFACE_VER ver{1, 0};
  Vornic_Touch_AUE_HANDLE extra = 0;
  EXPECT_EQ(vtc_AUE_OpenSys(a.mh, &ver, opened[0], &extra), 1);
  ASSERT_EQ(b.framework(), 0);
  ASSERT_EQ(b.engine(), 0);
  Vornic_Touch_AUE_CS_HANDLE blob = 0;
  ASSERT_EQ(b.use_case(Vornic_TOUCH_AUE_UC_BLOB, &blob), 0);
  // A framework closed makes room again.
  ASSERT_EQ(vtc_ZEB_CloseSys(a.mh, opened.back()), 0);
  Vornic_Touch_ZEB_OPEN_PARAMS op{};
  Vornic_Touch_ZEB_HANDLE again = 0;
  EXPECT_EQ(vtc_ZEB_OpenSys(a.mh, &op, &again), 0);
  ASSERT_EQ(a.close(), 0);
  EXPECT_EQ(VtHandle_LiveCount(), 3u) << "the other session's framework, engine and use case";
  EXPECT_EQ(vtc_AUE_UcSetParam(b.mh, blob, packet().data(), static_cast<int>(packet().size())), 0);
  EXPECT_EQ(b.close(), 0);
}

// The recognizer's working memory and model store are the device's: one
// stroke use case at a time, whichever session holds it, and a closed
// session's goes with it.
TEST_F(SessionClose, TheStrokeUseCaseIsTheDevicesAndPassesOnWhenItsSessionCloses) {
  Session a, b;
  ASSERT_EQ(a.framework(), 0);
  ASSERT_EQ(a.engine(), 0);
  Vornic_Touch_AUE_CS_HANDLE strokeA = 0;
  ASSERT_EQ(a.use_case(Vornic_TOUCH_AUE_UC_STROKE, &strokeA), 0);
  uint32_t size = 0, cnt = 0;
  uint64_t addr = 0;
  ASSERT_EQ(vtc_AUE_UcGetModelInfo(a.mh, strokeA, &size, &cnt, &addr), 0);

  ASSERT_EQ(b.framework(), 0);
  ASSERT_EQ(b.engine(), 0);
  Vornic_Touch_AUE_CS_HANDLE strokeB = 0, blobB = 0;
  EXPECT_EQ(b.use_case(Vornic_TOUCH_AUE_UC_STROKE, &strokeB), 1) << "the stroke use case is taken";
  ASSERT_EQ(b.use_case(Vornic_TOUCH_AUE_UC_BLOB, &blobB), 0) << "the blob use case is each engine's";
  EXPECT_EQ(registry_taken(), 2);

  ASSERT_EQ(a.close(), 0);
  EXPECT_EQ(VtHandle_LiveCount(), 3u);
  EXPECT_EQ(registry_taken(), 1);
  ASSERT_EQ(b.use_case(Vornic_TOUCH_AUE_UC_STROKE, &strokeB), 0);
  ASSERT_EQ(vtc_AUE_UcGetModelInfo(b.mh, strokeB, &size, &cnt, &addr), 0);
  std::vector<uint8_t> model(size, 0);
  EXPECT_EQ(vtc_AUE_UcSetModel(b.mh, strokeB, model.data(), static_cast<int>(model.size()), cnt), 0);
  EXPECT_EQ(registry_taken(), 2);
  EXPECT_EQ(b.close(), 0);
}

// The session's own calls still waiting when it closes (another host thread
// of the same client) are released, and the close waits for them.
TEST_F(SessionClose, TheCloseReleasesTheSessionsWaitingCalls) {
  Session a;
  ASSERT_EQ(a.framework(), 0);
  ASSERT_EQ(a.init_and_start(), 0);
  ASSERT_NO_FATAL_FAILURE(frames(a, 9));
  ASSERT_EQ(a.engine(), 0);
  Vornic_Touch_AUE_CS_HANDLE blob = 0;
  ASSERT_EQ(a.use_case(Vornic_TOUCH_AUE_UC_BLOB, &blob), 0);
  ASSERT_EQ(vtc_AUE_UcStartDetect(a.mh, blob), 0);
  const zebHandle z = static_cast<zebHandle>(VtHandle_Get(VT_HANDLE_ZEB, a.zeb));
  const AueHandle e = static_cast<AueHandle>(VtHandle_Get(VT_HANDLE_AUE, a.aue));
  ASSERT_NE(z, nullptr);
  ASSERT_NE(e, nullptr);

  // The touch-event reader loops until it is refused or released.
  auto touch = std::async(std::launch::async, [&] {
    for (;;) {
      Vornic_Touch_ZEB_EVENT ev{};
      Vornic_Touch_ZEB_LOG_INFO li{};
      const int r = vtc_ZEB_GetTouchEvent(a.mh, a.zeb, &ev, &li);
      if (r != 0) return r;
    }
  });
  std::vector<uint8_t> ev(sizeof(BlobEvent));
  auto fetch = std::async(std::launch::async, [&] {
    uint32_t id = 0;
    Vornic_Touch_AUE_BUFFER_INFO bi{};
    return vtc_AUE_GetEvent(a.mh, a.aue, Vornic_TOUCH_AUE_UC_BLOB, &id, ev.data(), static_cast<int>(ev.size()), &bi);
  });
  while (__atomic_load_n(&z->pBImgCtxt->nTouchEventCallers, __ATOMIC_SEQ_CST) == 0 ||
         __atomic_load_n(&e->sMainThreadHdl.nEventWaiters, __ATOMIC_SEQ_CST) == 0) {
    std::this_thread::yield();
  }
  auto closed = std::async(std::launch::async, [&] { return a.close(); });
  EXPECT_EQ(within(closed, "closing the session"), 0);
  EXPECT_NE(within(touch, "the touch-event wait"), 0);
  EXPECT_EQ(within(fetch, "the event fetch"), 1);
}

// Sessions side by side, each closed in another state: with the framework
// started, with an event fetch waiting, after a partial teardown, or merely
// opened. Controller ownership between frameworks is not what this drives:
// one framework at a time is configured and initialised, the others' stay
// unconfigured.
TEST_F(SessionClose, SessionsComeAndGoSideBySide) {
  constexpr int kClients = 4;
  constexpr int kRounds = 30;
  std::mutex controller;
  std::atomic<int> bad{0};
  auto round = [&](int kind) {
    Session s;
    if (s.framework(false) != 0 || s.engine() != 0) bad.fetch_add(1);
    // The device's three registry slots go to the first use cases that ask
    // (4 for the others), its one stroke use case to whoever asks first (1).
    Vornic_Touch_AUE_CS_HANDLE blob = 0, stroke = 0;
    const int gotBlob = s.use_case(Vornic_TOUCH_AUE_UC_BLOB, &blob);
    if (gotBlob != 0 && gotBlob != 4) bad.fetch_add(1);
    const int gotStroke = s.use_case(Vornic_TOUCH_AUE_UC_STROKE, &stroke);
    if (gotStroke != 0 && gotStroke != 1 && gotStroke != 4) bad.fetch_add(1);
    std::unique_lock<std::mutex> owner(controller, std::defer_lock);
    std::future<int> fetch;
    std::vector<uint8_t> ev(sizeof(BlobEvent));
    if (kind == 1) {
      owner.lock();
      if (s.configure() != 0 || s.init_and_start() != 0) bad.fetch_add(1);
    } else if (kind == 2) {
      fetch = std::async(std::launch::async, [&] {
        uint32_t id = 0;
        Vornic_Touch_AUE_BUFFER_INFO bi{};
        return vtc_AUE_GetEvent(s.mh, s.aue, Vornic_TOUCH_AUE_UC_BLOB, &id, ev.data(), static_cast<int>(ev.size()),
                                &bi);
      });
    } else if (kind == 3) {
      if ((blob != 0 && vtc_AUE_UcDeInit(s.mh, blob) != 0) || vtc_AUE_DeInit(s.mh, s.aue) != 0) bad.fetch_add(1);
    }
    int32_t size = 0;
    if (vtc_ZEB_GetLogBufSize(s.mh, s.zeb, &size) != 0) bad.fetch_add(1);
    if (s.close() != 0) bad.fetch_add(1);
    // However far the fetch got, it ends refused.
    if (fetch.valid() && within(fetch, "the event fetch") != 1) bad.fetch_add(1);
  };
  // The first round of each kind fills what the engine keeps for good.
  for (int kind = 0; kind < 4; ++kind) round(kind);
  const size_t blocks = host_heap_live_blocks();
  const uint32_t areas = remote_heap_get_counts().live_areas;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRounds; ++i) round((c + i) % 4);
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(VtHandle_LiveCount(), 0u);
  EXPECT_EQ(registry_taken(), 0);
  EXPECT_EQ(host_heap_live_blocks(), blocks);
  EXPECT_EQ(remote_heap_get_counts().live_areas, areas);
}

}  // namespace
