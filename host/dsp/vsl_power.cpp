// Power vote, performance timer and heap-growth setting of the stand-in.
#include "nixo.h"
#include "vsl.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::map<int, VSL_power_request_t> g_last;
unsigned g_calls = 0;
int g_refuse = 0;
uint64_t g_grow_min = 0;
uint64_t g_grow_max = 0;
unsigned g_grow_calls = 0;

}  // namespace

extern "C" {

int VSL_power_set(void* context, VSL_power_request_t* request) {
  (void)context;
  if (request == nullptr) return -1;
  std::lock_guard<std::mutex> g(g_lock);
  ++g_calls;
  // The request is recorded even when g_refuse makes the call fail, so host_power_last() also
  // shows refused votes. A later request of the same type replaces the earlier one.
  g_last[request->type] = *request;
  return g_refuse;
}

int host_power_last(int type, VSL_power_request_t* out) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_last.find(type);
  if (it == g_last.end() || out == nullptr) return 1;
  *out = it->second;
  return 0;
}

unsigned host_power_call_count(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_calls;
}

void host_power_set_refuse(int status) {
  std::lock_guard<std::mutex> g(g_lock);
  g_refuse = status;
}

// Leaves the heap-growth values and their call count untouched.
void host_power_reset(void) {
  std::lock_guard<std::mutex> g(g_lock);
  g_last.clear();
  g_calls = 0;
  g_refuse = 0;
}

// Ticks run at 19.2 per microsecond, hence the factor 10/192: 1920 ticks give 100. Multiplying
// first keeps the precision that an early division would lose.
uint64_t VSL_perf_get_time_us(void) { return nixo_sysclock_get_hw_ticks() * 10u / 192u; }

int VSL_mem_set_grow_size(uint64_t min_size, uint64_t max_size) {
  std::lock_guard<std::mutex> g(g_lock);
  g_grow_min = min_size;
  g_grow_max = max_size;
  ++g_grow_calls;
  return 0;
}

unsigned host_mem_grow_size(uint64_t* min_size, uint64_t* max_size) {
  std::lock_guard<std::mutex> g(g_lock);
  if (min_size != nullptr) *min_size = g_grow_min;
  if (max_size != nullptr) *max_size = g_grow_max;
  // The count tells a setting never made (0) from one made with zero sizes.
  return g_grow_calls;
}

}  // extern "C"
