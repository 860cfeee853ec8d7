// Threads: what reaches the RTOS at creation, exit codes, failures and the
// identity and priority calls.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "failing_alloc.h"
#include "mmOSAL.h"
#include "mmOSAL_records.h"
#include "nixo.h"

namespace {

// Shared between a test and the thread it starts. The plain fields are written before go is
// stored, and exiting_entry reads self and other after it has seen go, so it finds the finished
// values. exit_result starts at -100, which differs from the 0 and 1 used as results elsewhere.
struct Probe {
  std::atomic<nixo_thread_t> id{0};
  std::atomic<bool> ran{false};
  std::atomic<bool> go{false};  // lets the creator store the handle first
  MM_HANDLE self = nullptr;
  MM_HANDLE other = nullptr;
  int exit_code = 0;
  std::atomic<int> exit_result{-100};
  std::atomic<bool> after_exit{false};
};

// Returns normally instead of through MM_Thread_Exit, which is why a join on it expects exit code
// 0. It dereferences its argument, so tests that pass null also rely on the entry not running.
void record_entry(void* p) {
  auto* probe = static_cast<Probe*>(p);
  probe->id = nixo_thread_get_id();
  probe->ran = true;
}

void exiting_entry(void* p) {
  auto* probe = static_cast<Probe*>(p);
  while (!probe->go.load()) std::this_thread::yield();
  // The refused call returns and stores its result. The next call ends the thread before its own
  // assignment happens, so after the join the test still finds the 1 from this line.
  if (probe->other != nullptr) probe->exit_result = MM_Thread_Exit(probe->other, 99);
  probe->exit_result = MM_Thread_Exit(probe->self, probe->exit_code);
  probe->after_exit = true;
}

TEST(Thread, CreationAttributesReachTheRtos) {
  struct Case {
    const char* name;
    unsigned stack;
    int priority;
    const char* want_name;
    uint32_t want_stack;
    uint16_t want_priority;
  };
  // The rows cover three conversions: names are cut to 15 characters, stack sizes go up to the
  // next multiple of 8 (20481 to 20488, 1 to 8, 0 stays 0), and priorities keep their low 16 bits
  // (0x10032 becomes 0x32, which is 50, and -1 becomes 0xFFFF).
  const Case cases[] = {
      {"CONTROLLER_TOUCH", 20480, 50, "CONTROLLER_TOUC", 20480, 50},
      {"ABCDEFGHIJKLMNOPQRST", 20481, 0x10032, "ABCDEFGHIJKLMNO", 20488, 50},
      {"SPI_TOUCH", 1, -1, "SPI_TOUCH", 8, 0xFFFF},
      {"", 0, 0, "", 0, 0},
      {"AUE", 4095, 200, "AUE", 4096, 200},
  };
  for (bool island : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (island ? " island" : ""));
      HeapSnapshot heap;
      Probe probe;
      MM_HANDLE h = nullptr;
      std::string name = c.name;
      int rc = island ? MM_Thread_CreateEx_tImg(c.priority, 1, record_entry, &probe, c.stack, name.data(), &h)
                      : MM_Thread_CreateEx(c.priority, 1, record_entry, &probe, c.stack, name.data(), &h);
      ASSERT_EQ(rc, 0);
      int code = -1;
      // Joining comes before the probe is read: the entry has finished by then, so id and ran hold
      // their final values.
      ASSERT_EQ(MM_Thread_Join(h, &code), 0);
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(probe.ran);

      host_thread_info_t info{};
      ASSERT_EQ(host_thread_info(probe.id, &info), 0);
      EXPECT_STREQ(info.name, c.want_name);
      EXPECT_EQ(info.stack_size, c.want_stack);
      EXPECT_EQ(info.created_priority, c.want_priority);
      EXPECT_EQ(info.stack_addr, static_cast<MM_Thread*>(h)->pStackStart);
      // This holds for the row with stack size 0 too, which still owns a stack block.
      EXPECT_NE(info.stack_addr, nullptr);
      EXPECT_GE(info.host_stack_size, 256u * 1024u);
      EXPECT_EQ(static_cast<MM_Thread*>(h)->m_threadID, probe.id);

      // Record and the stack of the rounded size are the thread's blocks.
      EXPECT_EQ(heap.leaked_blocks(), 2);
      EXPECT_EQ(heap.leaked_bytes(), static_cast<long long>(sizeof(MM_Thread) + c.want_stack));
      ASSERT_EQ(island ? MM_Thread_Release_tImg(h) : MM_Thread_Release(h), 0);
      EXPECT_EQ(heap.leaked_blocks(), 0);
    }
  }
}

TEST(Thread, ExitFromInsideAndFromOutside) {
  struct Case {
    const char* what;
    bool exit_with_other_handle_first;
    int exit_code;
  };
  const Case cases[] = {{"own handle", false, 7}, {"other handle is refused, own works", true, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeapSnapshot heap;
    Probe probe;
    probe.exit_code = c.exit_code;
    MM_HANDLE main_handle = nullptr;
    // The call allocates a record for the calling thread. The test owns it and gives it back with
    // MM_free, or the leak check at the end would count it.
    ASSERT_EQ(MM_Thread_GetCurrent(&main_handle), 0);
    if (c.exit_with_other_handle_first) probe.other = main_handle;
    char name[] = "EXITER";
    ASSERT_EQ(MM_Thread_CreateEx(10, 0, exiting_entry, &probe, 1024, name, &probe.self), 0);
    probe.go = true;
    int code = 0;
    ASSERT_EQ(MM_Thread_Join(probe.self, &code), 0);
    EXPECT_EQ(code, c.exit_code);
    EXPECT_FALSE(probe.after_exit);  // the exit did not return
    if (c.exit_with_other_handle_first) {
      EXPECT_EQ(probe.exit_result, 1);
    }
    // The creating thread may not end a thread through its handle.
    EXPECT_EQ(MM_Thread_Exit(probe.self, 0), 1);
    MM_Thread_Release(probe.self);
    MM_free(main_handle, __FILE__, __LINE__);
    EXPECT_EQ(heap.leaked_blocks(), 0);
  }
}

TEST(Thread, FailedCreationLeavesNothingBehind) {
  struct Case {
    const char* what;
    int fail_alloc;   // k-th allocation fails, 0 none
    int rtos_status;  // RTOS refuses with this, 0 accepts
    int want;
  };
  // Allocation 1 is the thread record and allocation 2 the stack. A refusal by the RTOS comes back
  // with its status unchanged, and both blocks must be freed by then.
  const Case cases[] = {
      {"no memory for the record", 1, 0, 1},
      {"no memory for the stack", 2, 0, 1},
      {"the RTOS refuses", 0, NIXO_EFAILED, NIXO_EFAILED},
      {"the RTOS refuses with its own code", 0, 42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeapSnapshot heap;
    Probe probe;
    MM_HANDLE h = &probe;  // must stay untouched
    char name[] = "FAILING";
    host_thread_fail_next_create(c.rtos_status);
    {
      FailNthAlloc fail(c.fail_alloc);
      EXPECT_EQ(MM_Thread_CreateEx(50, 0, record_entry, &probe, 20480, name, &h), c.want);
    }
    host_thread_fail_next_create(0);
    EXPECT_EQ(h, &probe);
    EXPECT_FALSE(probe.ran);
    EXPECT_EQ(heap.leaked_blocks(), 0);
  }
  // A stack size that cannot be rounded within the allocator's range.
  HeapSnapshot heap;
  MM_HANDLE h = nullptr;
  char name[] = "HUGE";
  // Rounding 4294967295 up to a multiple of 8 gives 4294967296, which wraps to 0 in 32 bits. The
  // call must refuse it instead of going on with a tiny stack.
  EXPECT_EQ(MM_Thread_CreateEx(1, 0, record_entry, nullptr, 0xFFFFFFFFu, name, &h), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(heap.leaked_blocks(), 0);
}

TEST(Thread, IdentityAndPriority) {
  HeapSnapshot heap;
  Probe probe;
  MM_HANDLE worker = nullptr, me = nullptr, me_again = nullptr;
  char name[] = "PRIO";
  ASSERT_EQ(MM_Thread_CreateEx(50, 0, record_entry, &probe, 2048, name, &worker), 0);
  ASSERT_EQ(MM_Thread_GetCurrent(&me), 0);
  ASSERT_EQ(MM_Thread_GetCurrent(&me_again), 0);
  // The two calls gave separate records, both freed below, yet they compare as equal: 0 means the
  // same thread, 1 a different one or a null handle.
  EXPECT_EQ(MM_Thread_Compare(me, me_again), 0);
  EXPECT_EQ(MM_Thread_Compare(me, worker), 1);
  EXPECT_EQ(MM_Thread_Compare(me, nullptr), 1);

  int prio = -1;
  EXPECT_EQ(MM_Thread_GetPriority(worker, &prio), 0);
  EXPECT_EQ(prio, 50);
  EXPECT_EQ(MM_Thread_SetPriority(worker, 0x20040), 0);  // low 16 bits only
  EXPECT_EQ(MM_Thread_GetPriority(worker, &prio), 0);
  EXPECT_EQ(prio, 0x40);
  int susp = 0;
  // Suspend is expected to be refused, while Resume succeeds on a thread that was not suspended.
  EXPECT_EQ(MM_Thread_Suspend(worker, &susp), 1);
  EXPECT_EQ(MM_Thread_Resume(worker, &susp), 0);

  int code = -1;
  ASSERT_EQ(MM_Thread_Join(worker, &code), 0);
  EXPECT_NE(MM_Thread_Join(worker, &code), 0);  // joined once
  // The id stays known after the join.
  EXPECT_EQ(MM_Thread_GetPriority(worker, &prio), 0);
  EXPECT_EQ(prio, 0x40);
  MM_Thread_Release(worker);
  MM_free(me, __FILE__, __LINE__);
  MM_free(me_again, __FILE__, __LINE__);
  EXPECT_EQ(heap.leaked_blocks(), 0);
}

TEST(Thread, RefusedHandlesAndArguments) {
  MM_Thread unstarted{};  // id 0: never created by the RTOS
  int v = 0;
  char name[] = "X";
  MM_HANDLE h = nullptr;
  EXPECT_EQ(MM_Thread_CreateEx(1, 0, record_entry, nullptr, 64, name, nullptr), 1);
  EXPECT_EQ(MM_Thread_CreateEx(1, 0, nullptr, nullptr, 64, name, &h), 1);
  // MM_Thread_Create returns 0 here without producing a handle, so a caller cannot take its 0 as
  // proof that a thread exists.
  EXPECT_EQ(MM_Thread_Create(1, 0, record_entry, nullptr, 64, &h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(MM_Thread_GetCurrent(nullptr), 1);
  // The second handle points at a local record, so the release calls must refuse it before they
  // free anything.
  for (MM_HANDLE t : {static_cast<MM_HANDLE>(nullptr), static_cast<MM_HANDLE>(&unstarted)}) {
    EXPECT_EQ(MM_Thread_Join(t, &v), 1);
    EXPECT_EQ(MM_Thread_Exit(t, 0), 1);
    EXPECT_EQ(MM_Thread_Release(t), 1);
    EXPECT_EQ(MM_Thread_Release_tImg(t), 1);
    EXPECT_EQ(MM_Thread_GetPriority(t, &v), 1);
    EXPECT_EQ(MM_Thread_SetPriority(t, 3), 1);
    EXPECT_EQ(MM_Thread_Resume(t, &v), 1);
  }
  {
    FailNthAlloc fail(1);
    EXPECT_EQ(MM_Thread_GetCurrent(&h), 1);
  }
  EXPECT_EQ(MM_Thread_DefaultPriority, 0);
}

}  // namespace
