// The 19.2 MHz hardware tick counter: real monotonic time, or a virtual
// counter that tests drive.
#include "nixo.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_ticks{0};
std::atomic<uint64_t> g_step{1};
std::atomic<uint64_t> g_reads{0};
std::atomic<host_clock_move_hook_t> g_hook{nullptr};

void moved(uint64_t ticks) {
  if (host_clock_move_hook_t h = g_hook.load()) h(ticks);
}

uint64_t real_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 19.2 ticks per microsecond = 192 ticks per 10,000 ns.
  return static_cast<uint64_t>(ts.tv_sec) * NIXO_SYSCLOCK_HZ + static_cast<uint64_t>(ts.tv_nsec) * 192u / 10000u;
}

}  // namespace

extern "C" {

uint64_t nixo_sysclock_get_hw_ticks(void) {
  if (!g_virtual.load()) return real_ticks();
  const uint64_t step = g_step.load();
  uint64_t t = g_ticks.fetch_add(step);
  // Counted after the value is taken: a test that advances the clock once it
  // sees a read knows that read is done.
  g_reads.fetch_add(1);
  if (step != 0) moved(t + step);
  return t;
}

void host_clock_use_virtual(bool on) {
  if (on) {
    g_ticks.store(0);
    g_step.store(1);
    g_reads.store(0);
  }
  g_virtual.store(on);
  moved(UINT64_MAX);  // every deadline is to be read again on the new clock
}

bool host_clock_is_virtual(void) { return g_virtual.load(); }
void host_clock_set_auto_step(uint64_t ticks_per_read) { g_step.store(ticks_per_read); }
void host_clock_advance_ticks(uint64_t ticks) { moved(g_ticks.fetch_add(ticks) + ticks); }
void host_clock_set_ticks(uint64_t ticks) {
  g_ticks.store(ticks);
  moved(ticks);
}
void host_clock_set_move_hook(host_clock_move_hook_t hook) { g_hook.store(hook); }

uint64_t host_clock_peek_ticks(void) { return g_virtual.load() ? g_ticks.load() : real_ticks(); }

uint64_t host_clock_read_count(void) { return g_reads.load(); }

}  // extern "C"
