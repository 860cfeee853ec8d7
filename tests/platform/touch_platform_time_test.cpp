// The device's lifecycle (lazy open, close, failures), the microsecond time
// base on the virtual clock and the wall-clock text.
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "platform_test_fixture.h"

namespace {

// floor(ticks x 5 / 96), computed wide.
uint64_t exact_us(uint64_t ticks) { return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * 5 / 96); }

// Each case starts with the device closed: the open counts and handle totals below are absolute
// numbers, not differences from an earlier test.
class Lifecycle : public PlatformTest {};

// Closing with no handle returns OK, yet the failed-invoke line is still logged, with 0 as its
// code. The state stays as it was, with zero handles open.
TEST_F(Lifecycle, CloseWhenNeverOpenedSucceedsAndLogs) {
  LogCapture log;
  EXPECT_EQ(touch_platform_close(), RET_TS_PLATFORM_OK);
  EXPECT_EQ(log.count("touch_platform_close() : NDI invoke method failed! 0", 3), 1) << log.dump();
  EXPECT_EQ(host_touch_driver_state().open_handles, 0);
}

// A failed lazy open is not remembered. Both version and open try to get a handle, which makes two
// open calls; suspend adds none because it does not open the device. Once the driver is installed
// again, the next version call succeeds without any reset.
TEST_F(Lifecycle, NoDriverMeansNoHandleAndNothingInvoked) {
  host_touch_driver_uninstall();
  LogCapture log;
  uint32_t major = 0, minor = 0;
  EXPECT_EQ(touch_platform_version(&major, &minor), RET_TS_PLATFORM_EOTHER);
  EXPECT_EQ(touch_platform_open(2, 4, &hw_, sizeof hw_), RET_TS_PLATFORM_EOTHER);
  EXPECT_EQ(log.count("touch_platform_version() : Cannot obtain touch driver's NDI handle!", 3), 1);
  EXPECT_EQ(log.count("touch_platform_open() : Cannot obtain touch driver's NDI handle!", 3), 1);
  // Still not open: the next operation invokes nothing.
  EXPECT_EQ(touch_spi_suspend(), RET_TS_PLATFORM_EOTHER);
  EXPECT_EQ(host_ndi_open_calls(), 2u);
  ASSERT_EQ(host_touch_driver_install(), 0);
  EXPECT_EQ(touch_platform_version(&major, &minor), RET_TS_PLATFORM_OK);
}

// The open-call counter separates reuse from a close and reopen: two platform opens leave it at 1,
// and only the open after a close brings it to 2.
TEST_F(Lifecycle, SecondOpenReusesTheHandle) {
  open_platform();
  open_platform();
  EXPECT_EQ(host_ndi_open_calls(), 1u);
  EXPECT_EQ(host_ndi_open_count(kHostTouchDriverName), 1);
  EXPECT_EQ(touch_platform_close(), RET_TS_PLATFORM_OK);
  EXPECT_EQ(host_ndi_open_count(kHostTouchDriverName), 0);
  // After the close the device is opened afresh.
  open_platform();
  EXPECT_EQ(host_ndi_open_calls(), 2u);
}

// Lazy opens racing on several threads leave exactly one handle open, and
// the one close gives it back.
TEST_F(Lifecycle, ConcurrentFirstOpensKeepOneHandle) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The threads spin on this flag until all of them exist, so their first version calls overlap.
    // Without it an early thread could finish the open before the next one started, and nothing
    // would race.
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) {}
        uint32_t major = 0, minor = 0;
        if (touch_platform_version(&major, &minor) != RET_TS_PLATFORM_OK) ++failures;
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(host_ndi_open_count(kHostTouchDriverName), 1);
    // Fatal on failure, because the next round must begin with no handle; otherwise its calls
    // would reuse the old one and no first open would take place.
    ASSERT_EQ(touch_platform_close(), RET_TS_PLATFORM_OK);
    EXPECT_EQ(host_ndi_open_count(kHostTouchDriverName), 0);
  }
}

// A close the driver refuses with code 5 must leave the handle usable, otherwise the caller could
// not retry. The marker sent between the two closes proves it, and the final marker list shows
// that the one sent after the real close never arrived.
TEST_F(Lifecycle, RefusedCloseKeepsTheHandle) {
  open_platform();
  host_touch_driver_force_result(HOST_TD_CLOSE, 5);
  {
    LogCapture log;
    EXPECT_EQ(touch_platform_close(), RET_TS_PLATFORM_EOTHER);
    EXPECT_EQ(log.count("touch_platform_close() : NDI invoke method failed! 5", 3), 1) << log.dump();
  }
  // The handle still works.
  EXPECT_EQ(touch_trax_send_data("STILL_OPEN; ID : %d", 1), RET_TS_PLATFORM_OK);
  host_touch_driver_clear_forced();
  EXPECT_EQ(touch_platform_close(), RET_TS_PLATFORM_OK);
  // Empties the recorded calls, so the emptiness check below covers only the send made after the
  // close.
  host_touch_driver_clear_calls();
  EXPECT_EQ(touch_trax_send_data("CLOSED; ID : %d", 2), RET_TS_PLATFORM_EOTHER);
  EXPECT_TRUE(host_touch_driver_calls().empty());
  EXPECT_EQ(host_touch_driver_trace_markers(), (std::vector<std::string>{"STILL_OPEN; ID : 1"}));
}

// 960 ticks give 960 x 5 / 96 = 50 us. After two refused opens another 96 ticks add 5, giving 55;
// a base restarted by either refusal would read 5 instead.
TEST_F(Lifecycle, PlatformOpenRefusedByTheDriverDoesNotRestartTheTimeBase) {
  host_clock_use_virtual(true);
  host_clock_set_auto_step(0);
  open_platform();
  host_clock_advance_ticks(960);
  EXPECT_EQ(touch_get_time_since_init_us(), 50u);
  LogCapture log;
  // The driver answers version 2: a major of 3 is refused.
  EXPECT_EQ(touch_platform_open(3, 0, &hw_, sizeof hw_), RET_TS_PLATFORM_EOTHER);
  // Here the version is acceptable and only the stated structure size, 100 bytes, is wrong.
  EXPECT_EQ(touch_platform_open(2, 4, &hw_, 100), RET_TS_PLATFORM_EOTHER);
  EXPECT_EQ(log.count("touch_platform_open() : NDI invoke of PLATFORM_OPEN method failed!", 3), 2);
  host_clock_advance_ticks(96);
  EXPECT_EQ(touch_get_time_since_init_us(), 55u);
}

// Time moves only when a test advances it, since the automatic step is 0. The nonzero starting
// count makes a result that wrongly used the raw counter, not the ticks since the open, stand out.
class TimeBase : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    host_clock_use_virtual(true);
    host_clock_set_auto_step(0);
    host_clock_set_ticks(123456);
  }
};

// Each gap's part below a whole microsecond is carried, so the base equals
// the total ticks converted at once, however the gaps fall.
TEST_F(TimeBase, KeepsTheRemainderOfEachGap) {
  struct Gap {
    uint64_t ticks;
    uint64_t total_us;
  };
  const std::vector<Gap> gaps = {
      {96, 5},                       // exactly 5 us
      {95, 9},                       // 4 more; 91 fifths carried
      {1, 10},                       // the carried rest completes a microsecond
      {0, 10}, {19, 10},             // 95 fifths carried
      {1, 11}, {19200000, 1000011},  // one second
  };
  open_platform();
  uint64_t total = 0;
  // In fifths of a tick, 95 ticks are 475 = 4 x 96 + 91, so 4 us are added and 91 carried; one
  // more tick brings 91 + 5 = 96, a whole microsecond. The second read at the same tick count must
  // return the same value, as a zero gap neither adds time nor loses the carried rest.
  for (const Gap& g : gaps) {
    SCOPED_TRACE(g.ticks);
    host_clock_advance_ticks(g.ticks);
    total += g.ticks;
    EXPECT_EQ(touch_get_time_since_init_us(), g.total_us);
    EXPECT_EQ(touch_get_time_since_init_us(), exact_us(total));
  }
}

// Gaps run from 95 to 101 ticks. Dropping the fraction at each read would lose about 2470 us over
// the 10000 reads, so comparing the last value alone is enough to show drift.
TEST_F(TimeBase, ManyOddGapsDoNotDrift) {
  open_platform();
  uint64_t total = 0;
  uint64_t us = 0;
  for (int i = 0; i < 10000; ++i) {
    const uint64_t gap = 95 + static_cast<uint64_t>(i % 7);
    host_clock_advance_ticks(gap);
    total += gap;
    us = touch_get_time_since_init_us();
  }
  EXPECT_EQ(us, exact_us(total));
}

// Five times 2^62 is already beyond 64 bits, so a plain ticks x 5 would wrap before the division.
// The expected value comes from the 128-bit helper.
TEST_F(TimeBase, HugeGapDoesNotOverflow) {
  open_platform();
  const uint64_t gap = (uint64_t{1} << 62) + 77;
  host_clock_advance_ticks(gap);
  EXPECT_EQ(touch_get_time_since_init_us(), exact_us(gap));
}

// The first read leaves 91 fifths over. If the second open kept them, the single tick after it
// would complete a microsecond and read 1 instead of 0; with a clean base, 1 + 95 ticks give
// exactly 5.
TEST_F(TimeBase, PlatformOpenRestartsTheBase) {
  open_platform();
  host_clock_advance_ticks(95);
  EXPECT_EQ(touch_get_time_since_init_us(), 4u);
  host_clock_advance_ticks(96 * 10);
  open_platform();  // the same handle, a fresh base without the carried rest
  EXPECT_EQ(host_ndi_open_calls(), 1u);
  EXPECT_EQ(touch_get_time_since_init_us(), 0u);
  host_clock_advance_ticks(1);
  EXPECT_EQ(touch_get_time_since_init_us(), 0u);
  host_clock_advance_ticks(95);
  EXPECT_EQ(touch_get_time_since_init_us(), 5u);
}

TEST_F(TimeBase, TickCountAndTickDifference) {
  EXPECT_EQ(touch_get_timetick(), 123456u);
  struct Diff {
    uint64_t start, end, us;
  };
  // The difference is taken modulo 2^64: from UINT64_MAX - 95 to 0 is 96 ticks, hence 5 us. The
  // last row has a difference whose product with 5 needs more than 64 bits.
  const std::vector<Diff> diffs = {
      {0, 96, 5},
      {0, 95, 4},
      {100, 100 + 19200000, 1000000},
      {UINT64_MAX - 95, 0, 5},  // the counter wrapped
      {0, UINT64_MAX, exact_us(UINT64_MAX)},
  };
  for (const Diff& d : diffs) {
    SCOPED_TRACE(d.end);
    EXPECT_EQ(touch_get_timediff_us(d.start, d.end), d.us);
  }
}

// The text has 25 characters, so 26 bytes is the smallest buffer accepted. A buffer that is too
// small gives an empty string and a written count of 0, not a cut-off text.
TEST(EpochText, FormatsUtcAndRefusesWhatDoesNotFit) {
  struct Row {
    time_t epoch;
    size_t size;
    eTouchAfeErr result;
    const char* text;
    size_t written;
  };
  const std::vector<Row> rows = {
      {0, 64, RET_TS_PLATFORM_OK, "1970-01-01 00:00:00 (UTC)", 25},
      {0, 26, RET_TS_PLATFORM_OK, "1970-01-01 00:00:00 (UTC)", 25},  // exact fit
      {1700000000, 64, RET_TS_PLATFORM_OK, "2023-11-14 22:13:20 (UTC)", 25},
      {-1, 64, RET_TS_PLATFORM_OK, "1969-12-31 23:59:59 (UTC)", 25},
      {0, 25, RET_TS_PLATFORM_EOTHER, "", 0},  // no room for the terminator
      {0, 1, RET_TS_PLATFORM_EOTHER, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.epoch) + " in " + std::to_string(r.size));
    char buf[64];
    // The filler and the 99 below ensure that the empty string and the zero count of a refusal
    // were really stored by the call, not left over from before.
    std::memset(buf, 'x', sizeof buf);
    size_t written = 99;
    LogCapture log;
    EXPECT_EQ(touch_convert_epoch_time(buf, r.size, &written, r.epoch), r.result);
    EXPECT_STREQ(buf, r.text);
    EXPECT_EQ(written, r.written);
    if (r.result == RET_TS_PLATFORM_OK) {
      EXPECT_EQ(log.count(std::string("[TouchAFE] Time = ") + r.text, 2), 1) << log.dump();
    } else {
      EXPECT_EQ(log.count_at_level(3), 1) << log.dump();
    }
  }
}

// Unlike a buffer that is too small, these refusals leave the outputs alone: the text and the
// count of 77 must survive all three calls.
TEST(EpochText, BadArgumentsAndUnrepresentableTimes) {
  char buf[64] = "untouched";
  size_t written = 77;
  {
    LogCapture log;
    EXPECT_EQ(touch_convert_epoch_time(nullptr, 64, &written, 0), RET_TS_PLATFORM_EOTHER);
    EXPECT_EQ(touch_convert_epoch_time(buf, sizeof buf, nullptr, 0), RET_TS_PLATFORM_EOTHER);
    EXPECT_EQ(log.count("[TouchAFE] NULL pointer received", 3), 2);
  }
  {
    LogCapture log;
    // LLONG_MAX seconds lies in a year too large for the int year field of struct tm, so the
    // conversion itself fails although the buffer is large enough.
    EXPECT_EQ(touch_convert_epoch_time(buf, sizeof buf, &written, static_cast<time_t>(LLONG_MAX)),
              RET_TS_PLATFORM_EOTHER);
    EXPECT_EQ(log.count("[TouchAFE] gmtime() failed", 3), 1);
  }
  EXPECT_EQ(written, 77u);
  EXPECT_STREQ(buf, "untouched");
}

}  // namespace
