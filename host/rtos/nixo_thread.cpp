// Threads of the RTOS stand-in on pthreads. Each thread keeps a record of
// the attributes it was created with so tests can check what reached it.
// A created thread's record goes when the thread is joined, a foreign
// thread's when that thread ends; the attributes of the last joined threads
// stay queryable.
#include "nixo.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr size_t kMinHostStack = 256 * 1024;

struct ThreadRec {
  nixo_thread_t id = 0;
  host_thread_info_t info{};
  pthread_t pt{};
  bool has_pthread = false;  // created here (joinable), not a foreign thread
  bool join_started = false;
  int exit_status = 0;
  nixo_thread_entry_t entry = nullptr;
  void* arg = nullptr;
};

std::mutex g_lock;
std::map<nixo_thread_t, std::shared_ptr<ThreadRec>> g_threads;
// The attributes of the threads joined last (under g_lock).
constexpr size_t kJoinedKept = 64;
struct Joined {
  nixo_thread_t id;
  host_thread_info_t info;
};
Joined g_joined[kJoinedKept];
size_t g_joined_next = 0;
std::atomic<uint32_t> g_next_id{1};
std::atomic<int> g_fail_next{0};

thread_local nixo_thread_t tl_id = 0;
thread_local ThreadRec* tl_rec = nullptr;

// A foreign thread's record, removed when the thread ends.
struct ForeignRecord {
  nixo_thread_t id = 0;
  ~ForeignRecord() {
    if (id == 0) return;
    std::lock_guard<std::mutex> g(g_lock);
    g_threads.erase(id);
  }
};
thread_local ForeignRecord tl_foreign;

nixo_thread_t new_id() {
  uint32_t id = g_next_id.fetch_add(1);
  if (id == 0) id = g_next_id.fetch_add(1);  // 0 is never an id
  return id;
}

std::shared_ptr<ThreadRec> find(nixo_thread_t tid) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_threads.find(tid);
  return it == g_threads.end() ? nullptr : it->second;
}

// The attributes of a joined thread still kept (under g_lock); null when none.
const host_thread_info_t* joined_info(nixo_thread_t tid) {
  for (const Joined& j : g_joined) {
    if (tid != 0 && j.id == tid) return &j.info;
  }
  return nullptr;
}

void* trampoline(void* p) {
  auto* rec = static_cast<ThreadRec*>(p);
  tl_id = rec->id;
  tl_rec = rec;
  pthread_setname_np(pthread_self(), rec->info.name);
  rec->entry(rec->arg);
  rec->exit_status = 0;
  return nullptr;
}

}  // namespace

extern "C" {

void nixo_thread_attr_init(nixo_thread_attr_t* attr) {
  if (attr != nullptr) *attr = nixo_thread_attr_t{};
}

void nixo_thread_attr_set_name(nixo_thread_attr_t* attr, const char* name) {
  if (attr == nullptr) return;
  std::memset(attr->name, 0, sizeof attr->name);
  if (name != nullptr) std::strncpy(attr->name, name, sizeof attr->name - 1);
}

void nixo_thread_attr_set_priority(nixo_thread_attr_t* attr, uint16_t priority) {
  if (attr != nullptr) attr->priority = priority;
}

void nixo_thread_attr_set_stack_addr(nixo_thread_attr_t* attr, void* stack) {
  if (attr != nullptr) attr->stack_addr = stack;
}

void nixo_thread_attr_set_stack_size(nixo_thread_attr_t* attr, uint32_t size) {
  if (attr != nullptr) attr->stack_size = size;
}

int nixo_thread_create(nixo_thread_t* tid, const nixo_thread_attr_t* attr, nixo_thread_entry_t entry, void* arg) {
  if (tid == nullptr || attr == nullptr || entry == nullptr) return NIXO_EINVALID;
  *tid = 0;
  int fail = g_fail_next.exchange(0);
  if (fail != 0) return fail;

  auto rec = std::make_shared<ThreadRec>();
  rec->id = new_id();
  std::memcpy(rec->info.name, attr->name, sizeof rec->info.name);
  rec->info.name[NIXO_THREAD_NAME_LEN - 1] = '\0';
  rec->info.priority = attr->priority;
  rec->info.created_priority = attr->priority;
  rec->info.stack_addr = attr->stack_addr;
  rec->info.stack_size = attr->stack_size;
  rec->entry = entry;
  rec->arg = arg;
  rec->has_pthread = true;

  size_t host_stack = std::max<size_t>(kMinHostStack, attr->stack_size);
  host_stack = (host_stack + 4095) & ~static_cast<size_t>(4095);
  rec->info.host_stack_size = static_cast<uint32_t>(host_stack);

  pthread_attr_t pa;
  if (pthread_attr_init(&pa) != 0) return NIXO_EFAILED;
  pthread_attr_setstacksize(&pa, host_stack);

  {
    std::lock_guard<std::mutex> g(g_lock);
    g_threads[rec->id] = rec;
  }
  // The id is visible to the creator before the thread runs, as on the DSP.
  *tid = rec->id;
  int rc = pthread_create(&rec->pt, &pa, trampoline, rec.get());
  pthread_attr_destroy(&pa);
  if (rc != 0) {
    *tid = 0;
    std::lock_guard<std::mutex> g(g_lock);
    g_threads.erase(rec->id);
    return NIXO_EFAILED;
  }
  return NIXO_EOK;
}

int nixo_thread_join(nixo_thread_t tid, int* status) {
  auto rec = find(tid);
  if (rec == nullptr || !rec->has_pthread || tid == tl_id) return NIXO_EINVALID;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (rec->join_started) return NIXO_EINVALID;
    rec->join_started = true;
  }
  if (pthread_join(rec->pt, nullptr) != 0) return NIXO_EFAILED;
  if (status != nullptr) *status = rec->exit_status;
  std::lock_guard<std::mutex> g(g_lock);
  rec->info.joined = 1;
  g_joined[g_joined_next] = Joined{tid, rec->info};
  g_joined_next = (g_joined_next + 1) % kJoinedKept;
  g_threads.erase(tid);
  return NIXO_EOK;
}

void nixo_thread_exit(int status) {
  if (tl_rec != nullptr) tl_rec->exit_status = status;
  pthread_exit(nullptr);
}

nixo_thread_t nixo_thread_get_id(void) {
  if (tl_id == 0) {
    // A thread the stand-in did not create (the process's main thread, a
    // test's std::thread) gets an id and a record on first use.
    auto rec = std::make_shared<ThreadRec>();
    rec->id = new_id();
    std::lock_guard<std::mutex> g(g_lock);
    g_threads[rec->id] = rec;
    tl_id = rec->id;
    tl_foreign.id = rec->id;
  }
  return tl_id;
}

int nixo_thread_get_priority(nixo_thread_t tid) {
  auto rec = find(tid);
  std::lock_guard<std::mutex> g(g_lock);
  if (rec != nullptr) return rec->info.priority;
  // A joined thread's id stays known.
  const host_thread_info_t* joined = joined_info(tid);
  return joined != nullptr ? static_cast<int>(joined->priority) : static_cast<int>(NIXO_EINVALID);
}

int nixo_thread_set_priority(nixo_thread_t tid, uint16_t priority) {
  auto rec = find(tid);
  if (rec == nullptr) return NIXO_EINVALID;
  std::lock_guard<std::mutex> g(g_lock);
  rec->info.priority = priority;
  return NIXO_EOK;
}

int nixo_thread_resume(nixo_thread_t tid) { return find(tid) == nullptr ? NIXO_EINVALID : NIXO_EOK; }

int host_thread_info(nixo_thread_t tid, host_thread_info_t* info) {
  if (info == nullptr || tid == 0) return NIXO_EINVALID;
  auto rec = find(tid);
  std::lock_guard<std::mutex> g(g_lock);
  if (rec != nullptr) {
    if (!rec->has_pthread) return NIXO_EINVALID;
    *info = rec->info;
    return NIXO_EOK;
  }
  const host_thread_info_t* joined = joined_info(tid);
  if (joined == nullptr) return NIXO_EINVALID;
  *info = *joined;
  return NIXO_EOK;
}

size_t host_thread_records(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_threads.size();
}

void host_thread_fail_next_create(int status) { g_fail_next.store(status); }

}  // extern "C"
