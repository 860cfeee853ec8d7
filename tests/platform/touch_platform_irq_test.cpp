// The interrupt wait with real threads: each of its four results for the
// matching event, the events that arrive before a wait, and the order in
// which pending events are served.
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform_test_fixture.h"

namespace {

using namespace std::chrono_literals;

class IrqWait : public PlatformTest {
 protected:
  // Starts a thread blocked in touch_irq_wait and returns its future result.
  std::future<int> blocked_wait() {
    // The async policy forces a thread of its own. A deferred task would run only when its result
    // is fetched, and no waiter would ever show up below.
    auto f = std::async(std::launch::async, [] { return touch_irq_wait(); });
    // Returning only after the driver counts a waiter guarantees that the caller's trigger meets a
    // blocked wait. EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(host_touch_driver_wait_for_waiters(1, 10000)) << "the wait never blocked";
    return f;
  }

  static int result_of(std::future<int>& f) {
    // The wait is bounded because the destructor of a future from std::async blocks until its
    // thread ends; a stuck wait would otherwise hang the whole test program.
    if (f.wait_for(10s) != std::future_status::ready) {
      // Free the thread so the test can end, then fail.
      touch_irq_stop();
      ADD_FAILURE() << "the wait was not released";
      return -100;
    }
    return f.get();
  }
};

TEST_F(IrqWait, EachEventReleasesABlockedWaitWithItsResult) {
  struct Row {
    const char* event;
    std::function<void(IrqWait*)> prepare;  // before the wait blocks
    std::function<void(IrqWait*)> trigger;  // while it blocks
    int expected;
  };
  const std::vector<Row> rows = {
      {"controller interrupt", nullptr, [](IrqWait* t) { t->device_->raise(); }, TOUCH_IRQ_WAIT_INTERRUPT},
      {"driver closing", nullptr, [](IrqWait*) { EXPECT_EQ(touch_platform_close(), RET_TS_PLATFORM_OK); },
       TOUCH_IRQ_WAIT_CLOSING},
      {"interrupt line closing", nullptr, [](IrqWait*) { EXPECT_EQ(touch_irq_close(kIrqPin), RET_TS_PLATFORM_OK); },
       TOUCH_IRQ_WAIT_CLOSING},
      {"watchdog time-out",
       [](IrqWait*) {
         // With auto-step 0 the virtual clock moves only when the trigger advances it, so the 5 ms
         // timer cannot expire before the wait has blocked.
         host_clock_use_virtual(true);
         host_clock_set_auto_step(0);
         ASSERT_EQ(touch_set_timeout(TOUCH_TIMER_IRQ_WATCHDOG, 5, 1), RET_TS_PLATFORM_OK);
       },
       [](IrqWait*) { host_clock_advance_ticks(5 * kTicksPerMs); }, TOUCH_IRQ_WAIT_TIMEOUT},
      {"released by stop", nullptr, [](IrqWait*) { EXPECT_EQ(touch_irq_stop(), RET_TS_PLATFORM_OK); },
       TOUCH_IRQ_WAIT_STOPPED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    (void)touch_platform_close();
    // A row may have closed the platform or switched to the virtual clock, so each one starts
    // again from the real clock, a new install and a new session.
    host_clock_use_virtual(false);
    ASSERT_EQ(host_touch_driver_install(), 0);
    // The device object lives for the whole test, so it is attached again after each install.
    host_touch_driver_attach(device_.get());
    open_session();
    if (row.prepare) row.prepare(this);
    auto f = blocked_wait();
    row.trigger(this);
    EXPECT_EQ(result_of(f), row.expected);
    // A released wait must also leave the driver's waiter count, not just return the right value.
    EXPECT_EQ(host_touch_driver_state().irq_waiters, 0);
  }
}

TEST_F(IrqWait, TimerFiresOnlyWhenItsPeriodHasPassed) {
  host_clock_use_virtual(true);
  host_clock_set_auto_step(0);
  open_session();
  ASSERT_EQ(touch_set_timeout(TOUCH_TIMER_IRQ_WATCHDOG, 10, 1), RET_TS_PLATFORM_OK);
  auto f = blocked_wait();
  // The period is 10 * 19200 = 192000 ticks. After 191999 the wait must still block, and the one
  // tick added below completes the period.
  host_clock_advance_ticks(10 * kTicksPerMs - 1);
  // These 50 ms are real time, giving a wrongly released thread the chance to finish while the
  // virtual clock stands still.
  EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout) << "fired one tick early";
  host_clock_advance_ticks(1);
  EXPECT_EQ(result_of(f), TOUCH_IRQ_WAIT_TIMEOUT);
  // One-shot: the controller driver re-arms it with touch_timer_start.
  EXPECT_FALSE(host_touch_driver_state().timers[0].armed);
}

TEST_F(IrqWait, TimerRunsOnTheRealClock) {
  open_session();
  ASSERT_EQ(touch_set_timeout(TOUCH_TIMER_IRQ_WATCHDOG, 20, 1), RET_TS_PLATFORM_OK);
  // The thread is started directly, without blocked_wait: the 20 ms run in real time and could
  // pass before the helper sees a waiter, which would fail the test for no reason.
  auto f = std::async(std::launch::async, [] { return touch_irq_wait(); });
  EXPECT_EQ(result_of(f), TOUCH_IRQ_WAIT_TIMEOUT);
}

TEST_F(IrqWait, ClosingReleasesEveryWaiter) {
  open_session();
  auto a = std::async(std::launch::async, [] { return touch_irq_wait(); });
  auto b = std::async(std::launch::async, [] { return touch_irq_wait(); });
  // Both threads must be blocked before the close. One arriving later would find the handle gone
  // and return RET_TS_PLATFORM_EOTHER instead of the closing result.
  ASSERT_TRUE(host_touch_driver_wait_for_waiters(2, 10000));
  ASSERT_EQ(touch_platform_close(), RET_TS_PLATFORM_OK);
  EXPECT_EQ(result_of(a), TOUCH_IRQ_WAIT_CLOSING);
  EXPECT_EQ(result_of(b), TOUCH_IRQ_WAIT_CLOSING);
  // The handle is gone: a later wait invokes nothing and fails at once.
  EXPECT_EQ(touch_irq_wait(), RET_TS_PLATFORM_EOTHER);
}

// Events that come before the wait are kept for it, and pending events are
// served in the order close, stop, interrupt, time-out.
TEST_F(IrqWait, EventsBeforeTheWaitAreKeptAndServedInOrder) {
  host_clock_use_virtual(true);
  host_clock_set_auto_step(0);
  device_->raise();  // before the line is open: dropped
  open_session();
  EXPECT_EQ(host_touch_driver_state().irq_dropped, 1u);
  EXPECT_FALSE(host_touch_driver_state().irq_pending);

  struct Step {
    const char* what;
    std::function<void(IrqWait*)> before;
    std::vector<int> waits;  // results of consecutive waits
  };
  // The steps share one session, so each must consume every event it creates or it would disturb
  // the next one.
  const std::vector<Step> steps = {
      {"a stop before the wait", [](IrqWait*) { touch_irq_stop(); }, {TOUCH_IRQ_WAIT_STOPPED}},
      {"an edge while disabled is delivered after enable",
       [](IrqWait* t) {
         ASSERT_EQ(touch_irq_disable(kIrqPin), RET_TS_PLATFORM_OK);
         t->device_->raise();
         ASSERT_EQ(touch_irq_enable(kIrqPin), RET_TS_PLATFORM_OK);
       },
       {TOUCH_IRQ_WAIT_INTERRUPT}},
      {"an expired timer before the wait",
       [](IrqWait*) {
         ASSERT_EQ(touch_set_timeout(0, 1, 1), RET_TS_PLATFORM_OK);
         host_clock_advance_ticks(kTicksPerMs);
       },
       {TOUCH_IRQ_WAIT_TIMEOUT}},
      {"a stopped timer does not fire",
       [](IrqWait* t) {
         ASSERT_EQ(touch_set_timeout(0, 1, 1), RET_TS_PLATFORM_OK);
         host_clock_advance_ticks(kTicksPerMs);
         ASSERT_EQ(touch_timer_stop(0), RET_TS_PLATFORM_OK);
         // The edge gives the wait something to return with; with the timer stopped and the clock
         // standing still it would otherwise block for good.
         t->device_->raise();
       },
       {TOUCH_IRQ_WAIT_INTERRUPT}},
      {"stop before interrupt before time-out",
       [](IrqWait* t) {
         // The events are created in the reverse of the expected order, timer first and stop last,
         // so the results cannot simply follow arrival.
         ASSERT_EQ(touch_set_timeout(0, 1, 1), RET_TS_PLATFORM_OK);
         host_clock_advance_ticks(kTicksPerMs);
         t->device_->raise();
         touch_irq_stop();
       },
       {TOUCH_IRQ_WAIT_STOPPED, TOUCH_IRQ_WAIT_INTERRUPT, TOUCH_IRQ_WAIT_TIMEOUT}},
      {"two edges before a wait count as one",
       [](IrqWait* t) {
         // One wait takes the interrupt, and the irq_pending check after the step shows that the
         // second edge was not queued behind it.
         t->device_->raise();
         t->device_->raise();
       },
       {TOUCH_IRQ_WAIT_INTERRUPT}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.before(this);
    // The waits run on the test's own thread, which works only because an event is pending for
    // each of them.
    for (int expected : s.waits) EXPECT_EQ(touch_irq_wait(), expected);
    const auto st = host_touch_driver_state();
    EXPECT_FALSE(st.irq_pending);
    EXPECT_FALSE(st.stop_pending);
  }
}

TEST_F(IrqWait, WaitOnALineThatIsNotOpenFailsAtOnce) {
  open_platform();
  // The exact failure value is left open; what matters is that it cannot be mistaken for one of
  // the four wait results.
  const int r = touch_irq_wait();
  EXPECT_NE(r, TOUCH_IRQ_WAIT_INTERRUPT);
  EXPECT_NE(r, TOUCH_IRQ_WAIT_CLOSING);
  EXPECT_NE(r, TOUCH_IRQ_WAIT_TIMEOUT);
  EXPECT_NE(r, TOUCH_IRQ_WAIT_STOPPED);
}

}  // namespace
