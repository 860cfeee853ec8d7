// The platform stand-ins: heap hooks, bounded copy, log capture, power
// records, the tick counter and the RTOS primitives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "failing_alloc.h"
#include "log_capture.h"
#include "nixo.h"
#include "vsl.h"

namespace {

// The hooks are called by their __wrap_ names. All counts are relative to the snapshot, which
// therefore has to come first.
TEST(Heap, CountsAndFailsTheKthAllocation) {
  HeapSnapshot snap;
  void* a = __wrap_malloc(10);
  void* b = __wrap_calloc(4, 8);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(static_cast<unsigned char*>(b)[31], 0);
  EXPECT_EQ(snap.leaked_blocks(), 2);
  // 10 + 4 * 8 = 42; growing the first block to 100 makes it 132.
  EXPECT_EQ(snap.leaked_bytes(), 42);
  a = __wrap_realloc(a, 100);
  EXPECT_EQ(snap.leaked_bytes(), 132);
  {
    // Counting starts here: the malloc is the first, the realloc is the second and fails, and the
    // third request goes through again.
    FailNthAlloc fail(2);
    void* first = __wrap_malloc(1);
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(fail.fired());
    EXPECT_EQ(__wrap_realloc(a, 200), nullptr);  // a stays valid
    EXPECT_TRUE(fail.fired());
    void* third = __wrap_malloc(1);
    EXPECT_NE(third, nullptr);
    __wrap_free(first);
    __wrap_free(third);
  }
  // The product overflows size_t and must be refused. Neither failed request may count as a block,
  // or the totals below wouldn't reach 0.
  EXPECT_EQ(__wrap_calloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(__wrap_malloc(SIZE_MAX), nullptr);
  __wrap_free(a);
  __wrap_free(b);
  __wrap_free(nullptr);
  EXPECT_EQ(snap.leaked_blocks(), 0);
  EXPECT_EQ(snap.leaked_bytes(), 0);
}

TEST(Memscpy, CopiesTheSmallerSize) {
  struct Case {
    size_t dst, src, want;
    bool null_dst;
  };
  const Case cases[] = {{4, 8, 4, false}, {8, 4, 4, false}, {0, 8, 0, false}, {8, 8, 8, false}, {8, 8, 0, true}};
  for (const Case& c : cases) {
    char src[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // Zeroed and one byte longer than the largest copy, so strlen gives the number of bytes
    // copied: 4 for "abcd" in the first case.
    char dst[9] = {};
    EXPECT_EQ(memscpy(c.null_dst ? nullptr : dst, c.dst, src, c.src), c.want);
    EXPECT_EQ(std::strlen(dst), c.null_dst ? 0 : c.want);
  }
}

TEST(Log, CaptureKeepsEveryLevelWithItsText) {
  LogCapture log;
  VSL_debug_v2(0, __FILE__, __LINE__, "low %d", 1);
  VSL_debug_v2(3, __FILE__, __LINE__, "error %s:%u", "x", 7u);
  // Takes a finished text without file and line, and lands in the same list.
  VSL_debug(4, "assert text");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, 0);
  EXPECT_EQ(lines[0].text, "low 1");
  EXPECT_EQ(lines[1].text, "error x:7");
  EXPECT_EQ(lines[2].level, 4);
  EXPECT_EQ(log.count_at_level(3), 1);
  EXPECT_TRUE(log.contains("assert"));
  log.clear();
  EXPECT_EQ(log.lines().size(), 0u);
}

TEST(Power, RecordsTheLastRequestAndCanRefuse) {
  host_power_reset();
  VSL_power_request_t r{};
  // After a reset there is no request to return, hence the non-zero status.
  EXPECT_NE(host_power_last(VSL_power_set_mips_bw, &r), 0);
  r.type = VSL_power_set_mips_bw;
  r.mips_bw.mipsTotal = 9;
  EXPECT_EQ(VSL_power_set(nullptr, &r), 0);
  host_power_set_refuse(3);
  r.mips_bw.mipsTotal = 11;
  // The refusal code comes back as given, yet the request is still recorded and counted: 11 is the
  // last value and the count is 2.
  EXPECT_EQ(VSL_power_set(nullptr, &r), 3);
  VSL_power_request_t got{};
  ASSERT_EQ(host_power_last(VSL_power_set_mips_bw, &got), 0);
  EXPECT_EQ(got.mips_bw.mipsTotal, 11u);
  EXPECT_EQ(host_power_call_count(), 2u);
  host_power_reset();
  uint64_t lo = 0, hi = 0;
  // Read as a baseline, so grow-size calls made before this test don't matter.
  unsigned before = host_mem_grow_size(nullptr, nullptr);
  EXPECT_EQ(VSL_mem_set_grow_size(4096, 4096), 0);
  EXPECT_EQ(host_mem_grow_size(&lo, &hi), before + 1);
  EXPECT_EQ(lo, 4096u);
  EXPECT_EQ(hi, 4096u);
}

TEST(Clock, RealAndVirtual) {
  uint64_t a = nixo_sysclock_get_hw_ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  uint64_t b = nixo_sysclock_get_hw_ticks();
  // At 19200 ticks a millisecond, a sleep of 2 ms takes at least 38400.
  EXPECT_GE(b - a, 2u * 19200u);

  host_clock_use_virtual(true);
  EXPECT_EQ(nixo_sysclock_get_hw_ticks(), 0u);  // then auto-advances by 1
  EXPECT_EQ(nixo_sysclock_get_hw_ticks(), 1u);
  host_clock_set_auto_step(0);
  // The two reads left the clock at 2, and 2 + 192 = 194.
  host_clock_advance_ticks(192);
  EXPECT_EQ(nixo_sysclock_get_hw_ticks(), 194u);
  EXPECT_EQ(nixo_sysclock_get_hw_ticks(), 194u);
  // 194 / 19.2 = 10.1, cut to 10 microseconds. This call counts as a clock read too, the fifth
  // since the switch to virtual time.
  EXPECT_EQ(VSL_perf_get_time_us(), 10u);
  EXPECT_EQ(host_clock_read_count(), 5u);
  host_clock_use_virtual(false);
  EXPECT_FALSE(host_clock_is_virtual());
  EXPECT_GE(nixo_sysclock_get_hw_ticks(), b);
}

int g_entry_runs = 0;
// The status is read through arg inside the new thread, so the int must stay alive until then; the
// test's join sees to that.
void exit_with(void* arg) {
  ++g_entry_runs;
  nixo_thread_exit(*static_cast<int*>(arg));
}

TEST(Rtos, ThreadsRecordAttributesAndExitStatus) {
  g_entry_runs = 0;
  nixo_thread_attr_t attr;
  nixo_thread_attr_init(&attr);
  nixo_thread_attr_set_name(&attr, "A_VERY_LONG_THREAD_NAME");
  nixo_thread_attr_set_priority(&attr, 77);
  nixo_thread_attr_set_stack_size(&attr, 8 * 1024 * 1024);
  int code = 13;
  nixo_thread_t tid = 0;
  ASSERT_EQ(nixo_thread_create(&tid, &attr, exit_with, &code), 0);
  ASSERT_NE(tid, 0u);
  int status = 0;
  ASSERT_EQ(nixo_thread_join(tid, &status), 0);
  EXPECT_EQ(status, 13);
  EXPECT_EQ(g_entry_runs, 1);
  // A thread can be joined once; its attribute record can still be read afterwards.
  EXPECT_NE(nixo_thread_join(tid, &status), 0);
  host_thread_info_t info{};
  ASSERT_EQ(host_thread_info(tid, &info), 0);
  // The 23-character name is cut to 15.
  EXPECT_STREQ(info.name, "A_VERY_LONG_THR");
  EXPECT_EQ(info.priority, 77);
  EXPECT_EQ(info.host_stack_size, 8u * 1024u * 1024u);  // larger requests are honoured
  EXPECT_TRUE(info.joined);

  // The failed create doesn't run the entry function, and it sets tid to 0 instead of leaving the
  // old id there.
  host_thread_fail_next_create(NIXO_ENOMEMORY);
  EXPECT_EQ(nixo_thread_create(&tid, &attr, exit_with, &code), NIXO_ENOMEMORY);
  EXPECT_EQ(tid, 0u);
  EXPECT_EQ(g_entry_runs, 1);
  EXPECT_LT(nixo_thread_get_priority(0xFFFFFFF0u), 0);
  EXPECT_NE(nixo_thread_get_id(), 0u);
}

TEST(Rtos, SignalWaitReturnsTheBitsAndMutexIsRecursive) {
  nixo_signal_t s;
  nixo_signal_init(&s);
  nixo_signal_set(&s, 0x6);
  // Returns all the bits that are set, not just those in the mask.
  EXPECT_EQ(nixo_signal_wait(&s, 0x4), 0x6u);  // does not clear
  nixo_signal_clear(&s, 0x6);
  EXPECT_EQ(nixo_signal_get(&s), 0u);
  // The result is masked because 0x8 is set by then as well.
  std::thread t([&] { EXPECT_EQ(nixo_signal_wait(&s, 0x1) & 0x1u, 0x1u); });
  while (host_signal_waiters(&s) != 1) std::this_thread::yield();
  nixo_signal_set(&s, 0x8);  // not in the mask: still parked
  EXPECT_EQ(host_signal_waiters(&s), 1);
  nixo_signal_set(&s, 0x1);
  t.join();
  nixo_signal_destroy(&s);

  nixo_mutex_t m;
  nixo_rmutex_init(&m);
  nixo_rmutex_lock(&m);
  EXPECT_EQ(nixo_rmutex_try_lock(&m), 0);
  int other = 0;
  // This needs a second thread, since a try by the owner succeeds, as above.
  std::thread u([&] { other = nixo_rmutex_try_lock(&m); });
  u.join();
  EXPECT_EQ(other, NIXO_EBUSY);
  // One unlock for each of the owner's two locks.
  nixo_rmutex_unlock(&m);
  nixo_rmutex_unlock(&m);
  nixo_rmutex_destroy(&m);
}

}  // namespace
