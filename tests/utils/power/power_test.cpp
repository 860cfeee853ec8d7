// Power and island votes and the busy wait on the virtual tick counter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "nixo.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_power.h"

namespace {

TEST(PowerVote, RequestCarriesTheVotedValues) {
  struct Case {
    uint32_t mcps, latency, bw, timage;
    uint32_t want_per_thread;
  };
  // The value per thread is a third of the vote, rounded down: 100 gives 33, 2 gives 0, and
  // 4294967295 gives exactly 1431655765.
  const Case cases[] = {
      {100, 500, 200000000, 2, 33},
      {2, 10, 1, 0, 0},
      {0, 0, 0, 1, 0},
      {4294967295u, 4294967295u, 4294967295u, 2, 1431655765u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mcps);
    host_power_reset();
    LogCapture log;
    uint8_t island = Zeb_GetIslandStatus();
    ASSERT_EQ(Zeb_SetPowerState(c.mcps, c.latency, c.bw, c.timage), 0);
    EXPECT_EQ(host_power_call_count(), 1u);
    VSL_power_request_t r{};
    ASSERT_EQ(host_power_last(VSL_power_set_mips_bw, &r), 0);
    EXPECT_EQ(r.type, 1);
    EXPECT_TRUE(r.mips_bw.set_mips);
    EXPECT_EQ(r.mips_bw.mipsPerThread, c.want_per_thread);
    EXPECT_EQ(r.mips_bw.mipsTotal, c.mcps);
    EXPECT_TRUE(r.mips_bw.set_bus_bw);
    EXPECT_EQ(r.mips_bw.bwBytePerSec, static_cast<uint64_t>(c.bw));  // upper half 0
    EXPECT_EQ(r.mips_bw.busbwUsagePercentage, 100);
    EXPECT_TRUE(r.mips_bw.set_latency);
    // The latency is compared as a signed number, so a vote of 4294967295 is expected as -1.
    EXPECT_EQ(r.mips_bw.latency, static_cast<int32_t>(c.latency));
    EXPECT_EQ(Zeb_GetIslandStatus(), island);  // votes never move the flag
    EXPECT_EQ(log.count("Zeb_SetPowerState: Voted for mcps:", 2), 1) << log.dump();
  }
  LogCapture log;
  ASSERT_EQ(Zeb_SetPowerState(100, 500, 200000000, 2), 0);
  EXPECT_TRUE(log.contains("Zeb_SetPowerState: Voted for mcps:100, latency (usec):500, bw (bytes per sec):200000000"));
  EXPECT_EQ(Zeb_SetPowerOpentImage(), 0);
}

TEST(PowerVote, RefusedVoteIsReported) {
  host_power_reset();
  host_power_set_refuse(5);
  LogCapture log;
  // The caller gets -1, not the 5 that the host was told to refuse with.
  EXPECT_EQ(Zeb_SetPowerState(300, 100, 1000, 1), -1);
  EXPECT_EQ(log.count("ZEB power voting failed", 3), 1);
  EXPECT_FALSE(log.contains("Voted for"));
  host_power_reset();
}

// The island block of the trace dump: header, then error ring (512 words)
// and information ring (512 words).
struct IslandRings {
  std::vector<uint32_t> big = std::vector<uint32_t>(ZEB_DEBUG_DUMP_BIMG_BYTES / 4);
  std::vector<uint32_t> island = std::vector<uint32_t>(ZEB_DEBUG_DUMP_TIMG_BYTES / 4);
  // Constructing the object takes the snapshot, so the place of its declaration decides which
  // moment it shows. The vectors count 32-bit words while the dump call takes bytes, hence the
  // factor 4.
  IslandRings() { ZebDebugTraceDump(big.data(), big.size() * 4, island.data(), island.size() * 4); }
  uint32_t info_head() const { return island[ZEB_DUMP_WORD_INFO_HEAD]; }
  uint32_t err_head() const { return island[ZEB_DUMP_WORD_ERR_HEAD]; }
  // The information ring starts at word 520, after 8 header words and 512 error words. The slot
  // wraps, so 512 reads the same word as 0.
  uint32_t info(uint32_t slot) const { return island[8 + 512 + slot % 512]; }
  uint32_t err(uint32_t slot) const { return island[8 + slot % 512]; }
};

TEST(IslandStatus, EnterExitAndRefusal) {
  ZebDebugTraceInit();
  struct Case {
    uint8_t status;
    uint8_t want;  // result and flag afterwards
    const char* text;
    int level;
    bool info_word;  // else an error word
  };
  // The order matters because the flag carries over from row to row: 7 is refused while the flag
  // is 1 and 2 while it is 0, and both leave it as it was. Entering twice in a row is accepted and
  // logged both times.
  const Case cases[] = {
      {1, 1, "Enter tImage", 2, true}, {7, 1, "Invalid Island State = 7", 3, false},
      {0, 0, "Exit tImage", 2, true},  {2, 0, "Invalid Island State = 2", 3, false},
      {1, 1, "Enter tImage", 2, true}, {1, 1, "Enter tImage", 2, true},
      {0, 0, "Exit tImage", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Taken before the call, so its head index is the slot that the next word goes into.
    IslandRings before;
    LogCapture log;
    host_power_reset();
    EXPECT_EQ(Zeb_SetIslandStatus(c.status), c.want);
    EXPECT_EQ(Zeb_GetIslandStatus(), c.want);
    EXPECT_EQ(log.count(c.text, c.level), 1) << log.dump();
    EXPECT_EQ(host_power_call_count(), 0u);
    IslandRings after;
    uint32_t want_area = c.info_word ? 131u : 3u;
    if (c.info_word) {
      ASSERT_EQ(after.info_head(), (before.info_head() + 1) % 512);
      EXPECT_EQ(after.err_head(), before.err_head());
      // The shift binds before the or, so the upper half of the word must be 131 * 256 + 15 =
      // 33551 here and 3 * 256 + 15 = 783 for an error.
      EXPECT_EQ(after.info(before.info_head()) >> 16, want_area << 8 | 15u);
    } else {
      ASSERT_EQ(after.err_head(), (before.err_head() + 1) % 512);
      EXPECT_EQ(after.info_head(), before.info_head());
      EXPECT_EQ(after.err(before.err_head()) >> 16, want_area << 8 | 15u);
    }
  }
  ZebDebugTraceDeInit();
}

// The worker thread moves the flag while the use-case engine reads it on
// another thread.
TEST(IslandStatus, ReadersOnOtherThreadsSeeAWholeFlag) {
  std::atomic<bool> done{false};
  std::atomic<bool> sane{true};
  std::thread reader([&] {
    while (!done.load()) {
      const uint8_t v = Zeb_GetIslandStatus();
      if (v > 1) sane = false;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // The last round has i = 1999 and leaves the flag at 1, which is why it is set back to 0 after
    // the join.
    EXPECT_EQ(Zeb_SetIslandStatus(static_cast<uint8_t>(i & 1)), i & 1);
  }
  done = true;
  reader.join();
  EXPECT_TRUE(sane);
  EXPECT_EQ(Zeb_SetIslandStatus(0), 0);
}

class BusyWait : public ::testing::Test {
 protected:
  void SetUp() override { host_clock_use_virtual(true); }
  void TearDown() override { host_clock_use_virtual(false); }
};

TEST_F(BusyWait, WaitsAtLeastTheRequestedTime) {
  struct Case {
    uint32_t us;
    uint64_t start;
    uint64_t step;
    uint64_t want_ticks;  // at least this many ticks pass
  };
  // One microsecond is 19.2 ticks, and a fraction is rounded up so the wait is not short. The last
  // row needs more than 32 bits for its tick count; its step of 2^30 gets there in 77 steps.
  const Case cases[] = {
      {0, 1000, 1, 0},
      {1, 1000, 1, 20},  // 19.2 rounded up
      {10, 0, 1, 192},
      {5, 0, 1, 96},
      {3, 77, 1, 58},  // 57.6
      {1000, 0, 7, 19200},
      {10, UINT64_MAX - 50, 1, 192},  // the counter wraps during the wait
      {4294967295u, 0, 1u << 30, 82463372064ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.us);
    host_clock_use_virtual(true);
    host_clock_set_ticks(c.start);
    host_clock_set_auto_step(c.step);
    Zeb_BusyWait(c.us);
    uint64_t reads = host_clock_read_count();
    // The last reading is the one that ended the wait.
    uint64_t last = host_clock_peek_ticks() - c.step;
    // The counter steps after a reading, so one step is taken off above. Waiting 1 us from 1000
    // ends on reading 1020, a difference of 20. Unsigned subtraction also holds across the wrap:
    // from UINT64_MAX - 50 to 141 is 192.
    EXPECT_GE(last - c.start, c.want_ticks);
    if (c.want_ticks == 0) {
      // A zero wait ends on its first reading. It needs its own branch because the subtraction
      // below would wrap to a huge number for it.
      EXPECT_EQ(reads, 1u);
    } else {
      // Only the last reading reached the end: the one before was short.
      EXPECT_LT(last - c.step - c.start, c.want_ticks);
    }
  }
}

TEST_F(BusyWait, FrozenClockWaitsForAnotherThread) {
  host_clock_set_ticks(500);
  host_clock_set_auto_step(0);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    Zeb_BusyWait(10);  // 192 ticks
    done = true;
  });
  // Advance in steps once the waiter is polling; it ends only after 192.
  for (int i = 0; i < 19; ++i) {
    // Waiting for a new reading ensures that the waiter has its start value of 500 before the
    // clock first moves. With a later start, the 192 ticks given here would fall short and the
    // join would hang.
    uint64_t seen = host_clock_read_count();
    while (host_clock_read_count() == seen) std::this_thread::yield();
    host_clock_advance_ticks(10);
  }
  EXPECT_FALSE(done.load());  // 190 ticks so far
  // This brings the total to exactly 192, so the wait must end on reaching its target, not one
  // tick past it.
  host_clock_advance_ticks(2);
  waiter.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
