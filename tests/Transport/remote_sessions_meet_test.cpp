// Several client sessions and threads meeting at one framework, through the
// client library as the application processor calls: calls in flight
// against the init and de-init of their framework, a stop while an
// inspection job runs, a close that the framework's state refuses, and the
// thread records that init rounds leave behind. Every race is bounded in
// rounds; a call that does not come back ends the binary.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fwk_rig.h"
#include "log_capture.h"
#include "mmOSAL_records.h"
#include "nixo.h"
#include "remote_framework.h"
#include "vornic_touch_client.h"
#include "vt_handles.h"
#include "within.h"

namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `done`; whether it came.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

const std::vector<uint8_t>& packet() {
  static const std::vector<uint8_t> pkt = reference_packet();
  return pkt;
}

struct Reply {
  int status = -1;
  int32_t result = 0;
  std::string text;
};

Reply console(remote_handle64 mh, Vornic_Touch_ZEB_HANDLE zeb, const std::string& name, std::vector<int32_t> args) {
  Reply r;
  std::vector<char> out(4096);
  uint32_t used = 0;
  r.status = vtc_ZEB_SendCommand(mh, zeb, &r.result, name.c_str(), static_cast<int>(name.size() + 1),
                                 args.empty() ? nullptr : args.data(), static_cast<int>(args.size()), &used, out.data(),
                                 static_cast<int>(out.size()), 0);
  if (r.status == 0 && used > 0) r.text.assign(out.data(), used - 1);
  return r;
}

class RemoteSessionsMeet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(packet().empty());
    ASSERT_EQ(vtc_open("vornic_touch", &mh), 0);
  }
  void TearDown() override {
    fake_afe::on_test(nullptr);
    if (zeb != 0) remote_framework_down(mh, zeb);
    rig.h = nullptr;
    EXPECT_EQ(vtc_close(mh), 0);
    EXPECT_EQ(VtHandle_LiveCount(), 0u);
  }

  // Opens a framework on session s, configured when asked.
  Vornic_Touch_ZEB_HANDLE open_framework(remote_handle64 s, bool configure = true) {
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    Vornic_Touch_ZEB_HANDLE h = 0;
    EXPECT_EQ(vtc_ZEB_OpenSys(s, &op, &h), 0);
    uint32_t bitmap = 0;
    if (configure) {
      EXPECT_EQ(vtc_ZEB_SetParams(s, h, packet().data(), static_cast<int>(packet().size()), &bitmap), 0);
    }
    return h;
  }

  // Session mh's framework, opened, configured and as far as asked.
  void framework(bool init, bool start) {
    zeb = open_framework(mh);
    rig.h = static_cast<zebHandle>(VtHandle_Get(VT_HANDLE_ZEB, zeb));
    ASSERT_NE(rig.h, nullptr);
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    if (init) {
      ASSERT_EQ(vtc_ZEB_Init(mh, zeb, &ip), 0);
    }
    if (start) {
      ASSERT_EQ(vtc_ZEB_Start(mh, zeb), 0);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.frame({}));
    }
  }

  FwkRig rig;
  remote_handle64 mh = 0;
  Vornic_Touch_ZEB_HANDLE zeb = 0;
};

// Console commands (the inspection job and its refusal, the idle time-out,
// grip rejection), input events and the logging calls run on one session's
// framework while its host brings it up and down again and again; a second
// session works its own framework meanwhile. No call meets a lock or an
// algorithm that a de-init destroyed, none hangs, and the frameworks still
// close.
TEST_F(RemoteSessionsMeet, CallsInFlightOutliveNothingThatInitAndDeInitMakeOrDestroy) {
  ASSERT_NO_FATAL_FAILURE(framework(false, false));
  remote_handle64 other = 0;
  ASSERT_EQ(vtc_open("vornic_touch", &other), 0);
  // Not configured: its AFE configuration would be the one the first
  // framework's bring-up reads.
  std::atomic<uint32_t> otherZeb{open_framework(other, false)};
  fake_afe::set_test_job({AFE_HAL_OK, 0, "job done\n"});

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> calls{0};
  auto expect_0_or_1 = [&](int r) {
    calls.fetch_add(1);
    if (r != 0 && r != 1) bad.fetch_add(1);
  };
  std::vector<std::thread> racers;
  racers.emplace_back([&] {
    while (!done.load()) expect_0_or_1(console(mh, zeb, "productionTest", {1}).status);
  });
  racers.emplace_back([&] {
    for (int i = 0; !done.load(); ++i) {
      expect_0_or_1(console(mh, zeb, i % 2 ? "setIdleTimeout" : "enableGripRejection", {i % 2}).status);
    }
  });
  racers.emplace_back([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      const Vornic_Touch_ZEB_INPUT_EVENT ev{Vornic_TOUCH_EVENT_USB, static_cast<Vornic_Touch_USB_STATE>(i & 1u),
                                            static_cast<Vornic_Touch_HDMI_STATE>(0)};
      expect_0_or_1(vtc_ZEB_SetInputEvent(mh, zeb, &ev));
      int32_t size = 0;
      expect_0_or_1(vtc_ZEB_GetLogBufSize(mh, zeb, &size));
      expect_0_or_1(vtc_ZEB_SetLogMask(mh, zeb, static_cast<int32_t>(i & 3u)));
    }
  });
  // The other session: its own framework, opened only, closed and opened
  // again now and then.
  racers.emplace_back([&] {
    for (int i = 1; !done.load(); ++i) {
      const uint32_t h = otherZeb.load();
      expect_0_or_1(console(other, h, "setIdleTimeout", {i}).status);
      const Vornic_Touch_ZEB_INPUT_EVENT ev{Vornic_TOUCH_EVENT_HDMI, static_cast<Vornic_Touch_USB_STATE>(0),
                                            static_cast<Vornic_Touch_HDMI_STATE>(i & 1)};
      expect_0_or_1(vtc_ZEB_SetInputEvent(other, h, &ev));
      if (i % 50 == 0) {
        if (vtc_ZEB_CloseSys(other, h) != 0) bad.fetch_add(1);
        otherZeb.store(open_framework(other, false));
      }
    }
  });

  constexpr int kRounds = 80;
  for (int round = 0; round < kRounds && bad.load() == 0; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    ASSERT_EQ(bounded("init", [&] { return vtc_ZEB_Init(mh, zeb, &ip); }), 0);
    ASSERT_EQ(bounded("start", [&] { return vtc_ZEB_Start(mh, zeb); }), 0);
    if (round % 4 == 0) {
      ASSERT_TRUE(rig.frame({}));
    }
    ASSERT_EQ(bounded("stop", [&] { return vtc_ZEB_Stop(mh, zeb); }), 0);
    ASSERT_EQ(bounded("de-init", [&] { return vtc_ZEB_DeInit(mh, zeb); }), 0);
  }
  done.store(true);
  (void)bounded("the racing calls", [&] {
    for (std::thread& t : racers) t.join();
    return 0;
  });
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(bounded("closing the other framework", [&] { return vtc_ZEB_CloseSys(other, otherZeb.load()); }), 0);
  EXPECT_EQ(vtc_close(other), 0);
  EXPECT_EQ(bounded("closing the framework", [&] { return vtc_ZEB_CloseSys(mh, zeb); }), 0);
  zeb = 0;
}

// Whether the worker has taken up the frame its wake-up signal announced.
bool frame_signal_taken(ZebCtxt_bImg* ctx) {
  auto* s = static_cast<MM_Signal*>(ctx->mThreadRequestSignals[BASIC_TOUCH_SIGNAL]);
  nixo_rmutex_lock(&s->m_pParentSignalQ->m_lock);
  const bool set = s->m_bSignalSet != 0;
  nixo_rmutex_unlock(&s->m_pParentSignalQ->m_lock);
  return !set;
}

// A touch frame handed over just before an inspection job began is waiting
// for the frame lock, which the job holds, when the host stops touch. The
// stop ends the job at once (the AFE's suspend ends a running job), and the
// job's reply says it was ended: result -1, not the success of a job that
// ran to its end.
TEST_F(RemoteSessionsMeet, AStopEndsAJobThatATouchFrameWaitsBehind) {
  ASSERT_NO_FATAL_FAILURE(framework(true, true));
  fake_afe::set_test_job({AFE_HAL_OK, 0, "job done\n"});
  std::atomic<bool> suspended{false};
  std::future<int> stop;
  fake_afe::on_test([&] {
    // The job holds the frame lock; the frame arrives as if just before the
    // sub-state changed, and the worker takes it up.
    rig.set_sub_state(SUB_STATE_ACTIVE);
    fake_afe::push(rig.touch_frame({}));
    const bool handed = fake_afe::wait_delivered();
    rig.set_sub_state(SUB_STATE_AFE_TEST);
    if (!handed || !eventually([&] { return frame_signal_taken(rig.ctx()); })) return;
    const int before = fake_afe::calls(fake_afe::Op::Suspend);
    stop = std::async(std::launch::async, [&] { return vtc_ZEB_Stop(mh, zeb); });
    // A job runs until a suspend ends it; one left running ends on its own.
    if (eventually([&] { return fake_afe::calls(fake_afe::Op::Suspend) > before; }, 3000ms)) {
      suspended.store(true);
      fake_afe::set_test_job({AFE_HAL_EOTHER, 0, "Test stopped\n"});
    }
  });
  LogCapture log;
  Reply r = bounded("the job", [&] { return console(mh, zeb, "productionTest", {1}); });
  ASSERT_TRUE(stop.valid()) << "the frame never reached the worker";
  EXPECT_EQ(within(stop, "the stop"), 0);
  EXPECT_TRUE(suspended.load()) << "the stop waited for the job";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.result, -1) << r.text;
  EXPECT_TRUE(log.contains("AFE test ended by a stop of touch")) << log.dump();

  // Touch comes back with the next start.
  fake_afe::on_test(nullptr);
  ASSERT_EQ(vtc_ZEB_Start(mh, zeb), 0);
  EXPECT_TRUE(rig.frame({}));
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE);
}

// A framework that is started cannot close. The close is refused at once,
// while a long inspection job is still in flight on the handle, and other
// calls on the handle go on meanwhile: a stop from another thread works.
TEST_F(RemoteSessionsMeet, ACloseTheStateRefusesIsRefusedAtOnceWhileAJobRuns) {
  ASSERT_NO_FATAL_FAILURE(framework(true, true));
  fake_afe::set_test_job({AFE_HAL_OK, 0, "job done\n"});
  std::atomic<bool> running{false}, release{false};
  fake_afe::on_test([&] {
    running.store(true);
    (void)eventually([&] { return release.load(); }, 20000ms);
  });
  auto job = std::async(std::launch::async, [&] { return console(mh, zeb, "productionTest", {1}); });
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  auto close = std::async(std::launch::async, [&] { return vtc_ZEB_CloseSys(mh, zeb); });
  const bool atOnce = close.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(atOnce) << "the close waited for the job";
  int stopped = -1;
  if (atOnce) stopped = vtc_ZEB_Stop(mh, zeb);
  release.store(true);
  EXPECT_EQ(within(close, "the close"), 1);
  EXPECT_EQ(stopped, 0) << "a stop during the refused close";
  EXPECT_EQ(within(job, "the job").status, 0);
  int32_t size = 0;
  EXPECT_EQ(vtc_ZEB_GetLogBufSize(mh, zeb, &size), 0) << "the handle stays";
}

// A de-init on a framework whose inspection job is still in flight (touch
// stopped under it) waits for the job to leave before the locks and
// components the job uses go.
TEST_F(RemoteSessionsMeet, ADeInitWaitsForTheJobInFlight) {
  ASSERT_NO_FATAL_FAILURE(framework(true, true));
  fake_afe::set_test_job({AFE_HAL_OK, 0, "job done\n"});
  std::atomic<bool> running{false};
  int stopped = -1;
  std::future<int> deinit;
  bool doneUnderTheJob = true;
  fake_afe::on_test([&] {
    running.store(true);
    auto stop = std::async(std::launch::async, [&] { return vtc_ZEB_Stop(mh, zeb); });
    if (stop.wait_for(10s) != std::future_status::ready) return;
    stopped = stop.get();
    deinit = std::async(std::launch::async, [&] { return vtc_ZEB_DeInit(mh, zeb); });
    // Long enough for a de-init that does not wait to have finished.
    doneUnderTheJob = deinit.wait_for(2s) == std::future_status::ready;
  });
  const Reply r = bounded("the job", [&] { return console(mh, zeb, "productionTest", {1}); });
  ASSERT_TRUE(running.load());
  ASSERT_EQ(stopped, 0) << "the stop under the job";
  ASSERT_TRUE(deinit.valid());
  EXPECT_FALSE(doneUnderTheJob) << "the de-init went on under the job";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(within(deinit, "the de-init"), 0);
  fake_afe::on_test(nullptr);
}

// Init and de-init rounds, each with its worker and the AFE's threads, end
// where the first ended: no thread's record stays behind.
TEST_F(RemoteSessionsMeet, InitRoundsLeaveNoThreadRecordsBehind) {
  ASSERT_NO_FATAL_FAILURE(framework(false, false));
  size_t first = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    ASSERT_EQ(vtc_ZEB_Init(mh, zeb, &ip), 0);
    ASSERT_EQ(vtc_ZEB_Start(mh, zeb), 0);
    ASSERT_TRUE(rig.frame({}));
    ASSERT_EQ(vtc_ZEB_Stop(mh, zeb), 0);
    ASSERT_EQ(vtc_ZEB_DeInit(mh, zeb), 0);
    // A helper thread that asked for an id ends with the round too.
    std::thread([] { (void)nixo_thread_get_id(); }).join();
    if (round == 0) {
      first = host_thread_records();
    } else {
      EXPECT_EQ(host_thread_records(), first);
    }
  }
}

}  // namespace
