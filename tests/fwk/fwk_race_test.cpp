// Start, stop, de-init and close raced from several host threads: whatever
// order the calls land in, each answer matches what happened, the framework
// and its AFE agree, and stop, de-init and close still take it down.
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
#include "mmOSAL_records.h"
#include "nixo.h"

namespace {

enum class Call { Start, Stop, DeInit, Close };

const char* name_of(Call c) {
  switch (c) {
    case Call::Start: return "start";
    case Call::Stop: return "stop";
    case Call::DeInit: return "de-init";
    case Call::Close: return "close";
  }
  return "?";
}

zebStatus run(Call c, zebHandle h) {
  switch (c) {
    case Call::Start: return Zeb_Start(h);
    case Call::Stop: return Zeb_Stop(h);
    case Call::DeInit: return Zeb_DeInit(h);
    case Call::Close: return Zeb_Close(h);
  }
  return ZEB_S_EFAIL;
}

// A framework call that does not come back is a wedge: the binary ends at
// once rather than hanging the run.
zebStatus bounded(const char* what, const std::function<zebStatus()>& f) {
  std::packaged_task<zebStatus()> task(f);
  std::future<zebStatus> done = task.get_future();
  std::thread t(std::move(task));
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "%s never returned: the framework is wedged\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  t.join();
  return done.get();
}

const std::vector<uint8_t>& packet() {
  static const std::vector<uint8_t> p = reference_packet();
  return p;
}

struct Race {
  const char* name;
  StateType from;
  std::vector<Call> calls;  // one thread each
};

void PrintTo(const Race& r, std::ostream* os) { *os << r.name; }

// Close joins only where no other call can follow a successful one: with a
// de-init alone, or where the state never reaches OPENED.
const Race kRaces[] = {
    {"StartAgainstDeInitFromInit", STATE_INIT, {Call::Start, Call::DeInit}},
    {"StartAgainstDeInitFromStopped", STATE_STOPPED, {Call::Start, Call::DeInit}},
    {"StopAgainstDeInitFromStarted", STATE_STARTED, {Call::Stop, Call::DeInit}},
    {"StartStopDeInitFromInit", STATE_INIT, {Call::Start, Call::Stop, Call::DeInit}},
    {"StartStopDeInitFromStarted", STATE_STARTED, {Call::Start, Call::Stop, Call::DeInit}},
    {"TwoDeInitsAndAStartFromStopped", STATE_STOPPED, {Call::DeInit, Call::DeInit, Call::Start}},
    {"StartStopCloseFromStarted", STATE_STARTED, {Call::Start, Call::Stop, Call::Close}},
    {"DeInitAgainstCloseFromStopped", STATE_STOPPED, {Call::DeInit, Call::Close}},
};

afe_hal_state afe_state_of(StateType s) {
  switch (s) {
    case STATE_INIT: return AFE_HAL_STATE_BEFINIT;
    case STATE_STARTED: return AFE_HAL_STATE_NORMAL;
    case STATE_STOPPED: return AFE_HAL_STATE_STANDBY;
    default: return AFE_HAL_STATE_CLOSED;
  }
}

class FwkRace : public ::testing::TestWithParam<Race> {};

TEST_P(FwkRace, EndsWhereStopDeInitAndCloseStillWork) {
  const Race& race = GetParam();
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FwkRig rig;
    ASSERT_TRUE(rig.open());
    ASSERT_EQ(rig.configure(packet()), ZEB_S_SUCCESS);
    zebInitParams ip{0};
    ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
    if (race.from != STATE_INIT) {
      ASSERT_EQ(Zeb_Start(rig.h), ZEB_S_SUCCESS);
    }
    if (race.from == STATE_STOPPED) {
      ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
    }

    // Each thread waits for the others, then lets a few yields pass that
    // differ from round to round, so that the calls meet in many orders.
    const size_t n = race.calls.size();
    std::vector<zebStatus> got(n, ZEB_S_EFAIL);
    std::atomic<size_t> ready{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < n) {}
        for (size_t k = 0; k < (round * (i + 1) * 7) % 23; ++k) std::this_thread::yield();
        got[i] = run(race.calls[i], rig.h);
      });
    }
    std::atomic<bool> joined{false};
    (void)bounded("a raced call", [&] {
      for (std::thread& t : threads) t.join();
      joined = true;
      return ZEB_S_SUCCESS;
    });
    ASSERT_TRUE(joined);

    bool closed = false, started = false, stoppedOrGone = false;
    std::string answers;
    for (size_t i = 0; i < n; ++i) {
      answers += std::string(name_of(race.calls[i])) + "=" + std::to_string(got[i]) + " ";
      EXPECT_TRUE(got[i] == ZEB_S_SUCCESS || got[i] == ZEB_S_EINVALSTATE) << answers;
      if (got[i] != ZEB_S_SUCCESS) continue;
      if (race.calls[i] == Call::Close) closed = true;
      if (race.calls[i] == Call::Start) started = true;
      if (race.calls[i] == Call::Stop || race.calls[i] == Call::DeInit) stoppedOrGone = true;
    }
    if (closed) {
      rig.h = nullptr;
      EXPECT_EQ(fake_afe::state(), AFE_HAL_STATE_CLOSED) << answers;
      continue;
    }
    const StateType s = rig.state();
    MM_CriticalSection_Enter(rig.ctx()->mStateLock);
    const bool worker = rig.ctx()->mThreadHandle != nullptr;
    MM_CriticalSection_Leave(rig.ctx()->mStateLock);
    EXPECT_EQ(worker, s != STATE_OPENED) << answers << "state " << s;
    EXPECT_EQ(fake_afe::state(), afe_state_of(s)) << answers << "state " << s;
    // Every answer tells what happened.
    if (started && !stoppedOrGone) {
      EXPECT_EQ(s, STATE_STARTED) << answers;
    }
    if (s == STATE_STARTED && race.from != STATE_STARTED) {
      EXPECT_TRUE(started) << answers;
    }

    if (s == STATE_STARTED) {
      ASSERT_EQ(bounded("stop", [&] { return Zeb_Stop(rig.h); }), ZEB_S_SUCCESS) << answers;
    }
    if (rig.state() != STATE_OPENED) {
      ASSERT_EQ(bounded("de-init", [&] { return Zeb_DeInit(rig.h); }), ZEB_S_SUCCESS) << answers;
    }
    ASSERT_EQ(bounded("close", [&] { return Zeb_Close(rig.h); }), ZEB_S_SUCCESS) << answers;
    rig.h = nullptr;
    EXPECT_EQ(fake_afe::state(), AFE_HAL_STATE_CLOSED);
  }
}

// A stop still queued behind another request when the de-init ends the
// worker: the de-init waits for that caller to leave parked on a signal,
// not spinning (on a DSP a spin at the de-init's priority can starve the
// caller it waits for), and both calls then answer.
TEST(FwkDeInit, WaitsForACallerStillInFlightParkedOnASignal) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  ZebCtxt_bImg* ctx = rig.ctx();
  // Another start or stop holds the request lock: the next one waits for it.
  MM_CriticalSection_Enter(ctx->mRequestLock);
  auto stop = std::async(std::launch::async, [&] { return Zeb_Stop(rig.h); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (__atomic_load_n(&ctx->nResponseWaiters, __ATOMIC_SEQ_CST) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_EQ(__atomic_load_n(&ctx->nResponseWaiters, __ATOMIC_SEQ_CST), 1u);
  auto deinit = std::async(std::launch::async, [&] { return Zeb_DeInit(rig.h); });
  auto* q = static_cast<MM_SignalQ*>(ctx->mCallerLeftSignalQ);
  bool parked = false;
  while (!parked && std::chrono::steady_clock::now() < until + std::chrono::seconds(5)) {
    parked = host_signal_waiters(&q->m_anysignal) > 0;
    std::this_thread::yield();
  }
  MM_CriticalSection_Leave(ctx->mRequestLock);
  EXPECT_TRUE(parked) << "the de-init never waited on the signal";
  EXPECT_EQ(bounded("the stop", [&] { return stop.get(); }), ZEB_S_EINVALSTATE) << "the worker was gone";
  EXPECT_EQ(bounded("the de-init", [&] { return deinit.get(); }), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.state(), STATE_OPENED);
}

INSTANTIATE_TEST_SUITE_P(Orders, FwkRace, ::testing::ValuesIn(kRaces),
                         [](const ::testing::TestParamInfo<Race>& i) { return std::string(i.param.name); });

}  // namespace
