// Signal queues driven with real threads: order, auto-clear, handlers, slot
// limits, queue lifetime and the wake-up bit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "failing_alloc.h"
#include "mmOSAL.h"
#include "mmOSAL_records.h"
#include "nixo.h"

namespace {

using namespace std::chrono_literals;

// Waits (bounded, so a fault fails instead of hanging) until `n` threads are
// parked on the queue's RTOS signal object.
bool wait_parked(MM_HANDLE q, int n) {
  auto* sq = static_cast<MM_SignalQ*>(q);
  for (int i = 0; i < 20000; ++i) {
    if (host_signal_waiters(&sq->m_anysignal) == n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// A thread in one wait on a queue: the wait must return 0, and the argument
// it took comes out of `arg`. The caller joins `thread`.
struct WaitingThread {
  std::future<void*> arg;
  std::thread thread;
};

template <typename Wait>  // int wait(void** arg)
WaitingThread start_waiting(Wait wait) {
  std::promise<void*> done;
  WaitingThread w{done.get_future(), {}};
  w.thread = std::thread([wait, done = std::move(done)]() mutable {
    void* arg = nullptr;
    EXPECT_EQ(wait(&arg), 0);
    done.set_value(arg);
  });
  return w;
}

class SignalQTest : public ::testing::Test {
 protected:
  static constexpr int kSignals = 5;  // 0..3 under test, 4 releases a parked waiter
  void SetUp() override {
    ASSERT_EQ(MM_SignalQ_Create(&q_), 0);
    for (int i = 0; i < kSignals; ++i) ASSERT_EQ(MM_Signal_Create(q_, &tags_[i], nullptr, &sig_[i]), 0);
  }
  void TearDown() override {
    for (MM_HANDLE s : sig_) EXPECT_EQ(MM_Signal_Release(s), 0);
    EXPECT_EQ(MM_SignalQ_Release(q_), 0);
    EXPECT_EQ(heap_.leaked_blocks(), 0);
  }
  int index_of(void* arg) const {
    for (int i = 0; i < kSignals; ++i) {
      if (arg == &tags_[i]) return i;
    }
    return -1;
  }
  // The signal a wait takes, or -1 when the wait had to park (released by
  // signal 4 so the test goes on).
  int wait_or_park() {
    std::promise<int> done;
    auto result = done.get_future();
    std::thread waiter([&] {
      void* arg = nullptr;
      int rc = MM_SignalQ_Wait(q_, &arg);
      done.set_value(rc == 0 ? index_of(arg) : -100 - rc);
    });
    // Either the wait returns or the waiter parks on the RTOS object.
    auto* sq = static_cast<MM_SignalQ*>(q_);
    int got = -2;
    for (int i = 0; i < 20000 && got == -2; ++i) {
      if (result.wait_for(1ms) == std::future_status::ready) {
        got = result.get();
      } else if (host_signal_waiters(&sq->m_anysignal) == 1) {
        EXPECT_EQ(MM_Signal_Set(sig_[4]), 0);
        EXPECT_EQ(result.get(), 4);
        got = -1;
      }
    }
    if (got == -2) {
      ADD_FAILURE() << "wait neither returned nor parked";
      MM_Signal_Set(sig_[4]);
    }
    waiter.join();
    return got;
  }

  HeapSnapshot heap_;
  MM_HANDLE q_ = nullptr;
  MM_HANDLE sig_[kSignals] = {};
  int tags_[kSignals] = {};
};

struct Step {
  char op;  // 'S' set, 'R' reset, 'W' wait: expect signal `n`, or -1 for "parks"
  int n;
};

struct SeqCase {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(SignalQTest, SetResetWaitSequences) {
  const SeqCase cases[] = {
      {"lowest set signal wins, the other is returned next", {{'S', 2}, {'S', 1}, {'W', 1}, {'W', 2}, {'W', -1}}},
      {"a set signal set again is one event", {{'S', 1}, {'S', 1}, {'W', 1}, {'W', -1}}},
      {"set then reset: the wait parks", {{'S', 1}, {'R', 1}, {'W', -1}}},
      {"reset keeps the queue awake for another set signal", {{'S', 0}, {'S', 3}, {'R', 0}, {'W', 3}, {'W', -1}}},
      {"reset of an unset signal keeps a set one", {{'S', 2}, {'R', 1}, {'W', 2}, {'W', -1}}},
      {"a later lower signal overtakes an older one",
       {{'S', 1}, {'S', 3}, {'W', 1}, {'S', 0}, {'W', 0}, {'W', 3}, {'W', -1}}},
      {"reset after take changes nothing", {{'S', 2}, {'W', 2}, {'R', 2}, {'S', 3}, {'W', 3}}},
  };
  for (const SeqCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(i);
      if (s.op == 'S') {
        EXPECT_EQ(MM_Signal_Set(sig_[s.n]), 0);
      } else if (s.op == 'R') {
        EXPECT_EQ(MM_Signal_Reset(sig_[s.n]), 0);
      } else {
        EXPECT_EQ(wait_or_park(), s.n);
      }
    }
    for (MM_HANDLE h : sig_) MM_Signal_Reset(h);
  }
}

TEST_F(SignalQTest, WaitParksUntilAnotherThreadSets) {
  WaitingThread waiter = start_waiting([&](void** arg) { return MM_SignalQ_Wait(q_, arg); });
  ASSERT_TRUE(wait_parked(q_, 1));
  EXPECT_EQ(MM_Signal_Set(sig_[3]), 0);
  EXPECT_EQ(waiter.arg.get(), &tags_[3]);
  waiter.thread.join();
}

TEST_F(SignalQTest, TimedWaitTakesASetSignalOrReportsTheTimeOut) {
  void* arg = nullptr;
  int timed_out = 7;
  EXPECT_EQ(MM_SignalQ_TimedWait(q_, &arg, 20, &timed_out), 0);
  EXPECT_EQ(timed_out, 1);
  EXPECT_EQ(arg, nullptr);
  EXPECT_EQ(MM_SignalQ_TimedWait(q_, &arg, -1, &timed_out), 1) << "a negative time-out is refused";
  ASSERT_EQ(MM_Signal_Set(sig_[2]), 0);
  EXPECT_EQ(MM_SignalQ_TimedWait(q_, &arg, 20, &timed_out), 0);
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(arg, &tags_[2]);
  WaitingThread waiter = start_waiting([&](void** got) {
    int late = 7;
    const int rc = MM_SignalQ_TimedWait(q_, got, 60000, &late);
    EXPECT_EQ(late, 0);
    return rc;
  });
  ASSERT_TRUE(wait_parked(q_, 1));
  EXPECT_EQ(MM_Signal_Set(sig_[1]), 0);
  EXPECT_EQ(waiter.arg.get(), &tags_[1]);
  waiter.thread.join();
}

// The waiter is woken, but the signal is reset before it scans the flags.
TEST_F(SignalQTest, WakeUpWhoseSignalWasResetReturnsOne) {
  auto* sq = static_cast<MM_SignalQ*>(q_);
  void* arg = &tags_[0];
  std::promise<int> done;
  std::thread waiter([&] { done.set_value(MM_SignalQ_Wait(q_, &arg)); });
  ASSERT_TRUE(wait_parked(q_, 1));
  nixo_rmutex_lock(&sq->m_lock);  // the waiter cannot scan until we leave
  EXPECT_EQ(MM_Signal_Set(sig_[2]), 0);
  ASSERT_TRUE(wait_parked(q_, 0));
  EXPECT_EQ(MM_Signal_Reset(sig_[2]), 0);
  nixo_rmutex_unlock(&sq->m_lock);
  EXPECT_EQ(done.get_future().get(), 1);
  waiter.join();
  EXPECT_EQ(arg, &tags_[0]);  // nothing written
  EXPECT_EQ(wait_or_park(), -1);
}

TEST_F(SignalQTest, ParkedWaiterGetsASetFollowedByResetOfAnother) {
  auto* sq = static_cast<MM_SignalQ*>(q_);
  WaitingThread waiter = start_waiting([&](void** arg) { return MM_SignalQ_Wait(q_, arg); });
  ASSERT_TRUE(wait_parked(q_, 1));
  // Set and reset land together, before the waiter can look.
  nixo_rmutex_lock(&sq->m_lock);
  EXPECT_EQ(MM_Signal_Set(sig_[3]), 0);
  EXPECT_EQ(MM_Signal_Reset(sig_[0]), 0);
  nixo_rmutex_unlock(&sq->m_lock);
  std::future<void*>& result = waiter.arg;
  if (result.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "set signal stranded by the reset of another";
    MM_Signal_Set(sig_[3]);
  }
  EXPECT_EQ(result.get(), &tags_[3]);
  waiter.thread.join();
}

TEST_F(SignalQTest, ExitRequestIsNotStrandedByConcurrentResets) {
  // A producer keeps setting and resetting its data signal while another
  // thread asks the waiter to exit; the exit must always get through.
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> go{false};
    std::thread waiter([&] {
      for (;;) {
        void* arg = nullptr;
        if (MM_SignalQ_Wait(q_, &arg) == 0 && arg == &tags_[3]) return;
      }
    });
    std::thread producer([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 500; ++i) {
        MM_Signal_Set(sig_[0]);
        MM_Signal_Reset(sig_[0]);
      }
    });
    std::thread stopper([&] {
      while (!go.load()) std::this_thread::yield();
      MM_Signal_Set(sig_[3]);
    });
    go.store(true);
    producer.join();
    stopper.join();
    auto exited = std::async(std::launch::async, [&] { waiter.join(); });
    if (exited.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "exit request stranded in round " << round;
      MM_Signal_Set(sig_[3]);  // let the waiter go so the test can end
      exited.wait();
      return;
    }
    for (MM_HANDLE h : sig_) MM_Signal_Reset(h);
  }
}

TEST_F(SignalQTest, ManySettersOneWaiter) {
  constexpr int kSetters = 3;
  constexpr int kSets = 2000;
  std::atomic<int> taken[kSignals] = {};
  std::thread waiter([&] {
    for (;;) {
      void* arg = nullptr;
      if (MM_SignalQ_Wait(q_, &arg) != 0) continue;
      int i = index_of(arg);
      if (i == 4) return;
      taken[i].fetch_add(1);
    }
  });
  std::vector<std::thread> setters;
  for (int t = 0; t < kSetters; ++t) {
    setters.emplace_back([&, t] {
      for (int i = 0; i < kSets; ++i) EXPECT_EQ(MM_Signal_Set(sig_[t]), 0);
    });
  }
  for (auto& s : setters) s.join();
  // Everything set before the exit request is seen before or with it.
  ASSERT_EQ(MM_Signal_Set(sig_[4]), 0);
  waiter.join();
  for (int t = 0; t < kSetters; ++t) {
    EXPECT_GE(taken[t].load(), 1);
    EXPECT_LE(taken[t].load(), kSets);
  }
}

void* g_handler_arg = nullptr;
MM_HANDLE g_handler_resets = nullptr;
void record_handler(void* arg) {
  g_handler_arg = arg;
  // A handler runs under the queue's lock, which is recursive.
  if (g_handler_resets != nullptr) MM_Signal_Set(g_handler_resets);
}

TEST(SignalQ, HandlerIsCalledInsteadOfHandingBackTheArgument) {
  HeapSnapshot heap;
  MM_HANDLE q = nullptr, h = nullptr, plain = nullptr, noarg = nullptr;
  int tag = 0, plain_tag = 0;
  ASSERT_EQ(MM_SignalQ_Create(&q), 0);
  ASSERT_EQ(MM_Signal_Create(q, &tag, record_handler, &h), 0);
  ASSERT_EQ(MM_Signal_Create(q, &plain_tag, nullptr, &plain), 0);
  ASSERT_EQ(MM_Signal_Create(q, nullptr, nullptr, &noarg), 0);

  g_handler_arg = nullptr;
  g_handler_resets = plain;
  void* arg = &heap;
  ASSERT_EQ(MM_Signal_Set(h), 0);
  EXPECT_EQ(MM_SignalQ_Wait(q, &arg), 0);
  EXPECT_EQ(g_handler_arg, &tag);
  EXPECT_EQ(arg, &heap);  // untouched
  // The handler's own set is seen by the next wait without a further set.
  EXPECT_EQ(MM_SignalQ_Wait(q, &arg), 0);
  EXPECT_EQ(arg, &plain_tag);

  // A null user argument leaves the caller's variable alone.
  arg = &heap;
  ASSERT_EQ(MM_Signal_Set(noarg), 0);
  EXPECT_EQ(MM_SignalQ_Wait(q, &arg), 0);
  EXPECT_EQ(arg, &heap);
  g_handler_resets = nullptr;

  for (MM_HANDLE s : {h, plain, noarg}) MM_Signal_Release(s);
  MM_SignalQ_Release(q);
  EXPECT_EQ(heap.leaked_blocks(), 0);
}

TEST(SignalQ, SlotsAndAttributes) {
  HeapSnapshot heap;
  MM_HANDLE q = nullptr;
  ASSERT_EQ(MM_SignalQ_Create(&q), 0);
  MM_HANDLE s[32] = {};
  int tags[32] = {};
  for (int i = 0; i < 32; ++i) ASSERT_EQ(MM_Signal_Create(q, &tags[i], nullptr, &s[i]), 0) << i;
  MM_HANDLE extra = nullptr;
  EXPECT_EQ(MM_Signal_Create(q, nullptr, nullptr, &extra), 1);  // the 33rd
  EXPECT_EQ(extra, nullptr);

  // A slot released while set stays blocked until its flag is cleared.
  ASSERT_EQ(MM_Signal_Set(s[5]), 0);
  ASSERT_EQ(MM_Signal_Release(s[5]), 0);
  EXPECT_EQ(MM_Signal_Create(q, nullptr, nullptr, &extra), 1);
  EXPECT_EQ(MM_Signal_Set(s[5]), 1);  // not in use
  ASSERT_EQ(MM_Signal_Reset(s[5]), 0);
  ASSERT_EQ(MM_Signal_Create(q, &tags[5], nullptr, &extra), 0);
  EXPECT_EQ(extra, s[5]);

  // A signal without auto-clear stays set across waits until reset.
  MM_Signal_Release(s[0]);
  ASSERT_EQ(MM_Signal_CreateEx(q, &tags[0], nullptr, 0, &s[0]), 0);
  ASSERT_EQ(MM_Signal_Set(s[0]), 0);
  for (int i = 0; i < 3; ++i) {
    void* arg = nullptr;
    EXPECT_EQ(MM_SignalQ_Wait(q, &arg), 0);
    EXPECT_EQ(arg, &tags[0]);
  }
  MM_Signal_Reset(s[0]);

  for (MM_HANDLE h : s) MM_Signal_Release(h);
  MM_SignalQ_Release(q);
  EXPECT_EQ(heap.leaked_blocks(), 0);
}

TEST(SignalQ, QueueLifetime) {
  for (bool island : {false, true}) {
    SCOPED_TRACE(island ? "island" : "big image");
    HeapSnapshot heap;
    MM_HANDLE q = nullptr, a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(island ? MM_SignalQ_Create_tImg(&q) : MM_SignalQ_Create(&q), 0);
    ASSERT_EQ(MM_Signal_Create(q, nullptr, nullptr, &a), 0);
    ASSERT_EQ(MM_Signal_Create(q, nullptr, nullptr, &b), 0);
    long long blocks = heap.leaked_blocks();
    EXPECT_EQ(blocks, 1);

    // Released with live signals: kept, but refuses new signals and sets.
    EXPECT_EQ(island ? MM_SignalQ_Release_tImg(q) : MM_SignalQ_Release(q), 0);
    EXPECT_EQ(heap.leaked_blocks(), 1);
    EXPECT_EQ(MM_Signal_Create(q, nullptr, nullptr, &c), 1);
    EXPECT_EQ(MM_Signal_Set(a), 1);
    EXPECT_EQ(MM_Signal_Release(a), 0);
    EXPECT_EQ(heap.leaked_blocks(), 1);
    EXPECT_EQ(MM_Signal_Release(b), 0);  // the last one frees the queue
    EXPECT_EQ(heap.leaked_blocks(), 0);
  }
}

TEST(SignalQ, WaitExTakesOnlyListedSignals) {
  HeapSnapshot heap;
  MM_HANDLE q = nullptr, other = nullptr, s[3] = {}, foreign = nullptr;
  int tags[3] = {};
  ASSERT_EQ(MM_SignalQ_Create(&q), 0);
  ASSERT_EQ(MM_SignalQ_Create(&other), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(MM_Signal_Create(q, &tags[i], nullptr, &s[i]), 0);
  ASSERT_EQ(MM_Signal_Create(other, nullptr, nullptr, &foreign), 0);

  // Listed in the order 2, 1: both set, the first in list order wins; the
  // unlisted signal 0 stays set for a plain wait.
  MM_HANDLE list[2] = {s[2], s[1]};
  ASSERT_EQ(MM_Signal_Set(s[0]), 0);
  ASSERT_EQ(MM_Signal_Set(s[1]), 0);
  ASSERT_EQ(MM_Signal_Set(s[2]), 0);
  void* arg = nullptr;
  EXPECT_EQ(MM_SignalQ_WaitEx(q, &arg, list, 2), 0);
  EXPECT_EQ(arg, &tags[2]);
  EXPECT_EQ(MM_SignalQ_WaitEx(q, &arg, list, 2), 0);
  EXPECT_EQ(arg, &tags[1]);

  // Nothing listed set: parks although signal 0 is set.
  WaitingThread waiter = start_waiting([&](void** a) { return MM_SignalQ_WaitEx(q, a, list, 2); });
  ASSERT_TRUE(wait_parked(q, 1));
  ASSERT_EQ(MM_Signal_Set(s[1]), 0);
  EXPECT_EQ(waiter.arg.get(), &tags[1]);
  waiter.thread.join();
  EXPECT_EQ(MM_SignalQ_Wait(q, &arg), 0);
  EXPECT_EQ(arg, &tags[0]);

  MM_HANDLE with_null[2] = {s[0], nullptr};
  MM_HANDLE with_foreign[1] = {foreign};
  EXPECT_EQ(MM_SignalQ_WaitEx(q, &arg, with_null, 2), 1);
  EXPECT_EQ(MM_SignalQ_WaitEx(q, &arg, with_foreign, 1), 1);
  EXPECT_EQ(MM_SignalQ_WaitEx(q, &arg, list, 0), 1);
  EXPECT_EQ(MM_SignalQ_WaitEx(nullptr, &arg, list, 1), 1);

  for (MM_HANDLE h : s) MM_Signal_Release(h);
  MM_Signal_Release(foreign);
  MM_SignalQ_Release(q);
  MM_SignalQ_Release(other);
  EXPECT_EQ(heap.leaked_blocks(), 0);
}

TEST(SignalQ, RefusalsAndOutOfMemory) {
  HeapSnapshot heap;
  MM_Signal orphan{};
  MM_HANDLE h = nullptr;
  EXPECT_EQ(MM_SignalQ_Create(nullptr), 1);
  EXPECT_EQ(MM_SignalQ_Release(nullptr), 1);
  EXPECT_EQ(MM_Signal_Create(nullptr, nullptr, nullptr, &h), 1);
  EXPECT_EQ(MM_Signal_Set(nullptr), 1);
  EXPECT_EQ(MM_Signal_Set(&orphan), 1);
  EXPECT_EQ(MM_Signal_Reset(nullptr), 1);
  EXPECT_EQ(MM_Signal_Reset(&orphan), 1);
  EXPECT_EQ(MM_Signal_Release(nullptr), 1);
  EXPECT_EQ(MM_Signal_Release(&orphan), 1);
  EXPECT_EQ(MM_SignalQ_Wait(nullptr, nullptr), 1);
  EXPECT_EQ(MM_SignalQ_TimedWait(nullptr, nullptr, 10, nullptr), 1);
  {
    FailNthAlloc fail(1);
    EXPECT_EQ(MM_SignalQ_Create(&h), 1);
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(MM_SignalQ_Create(&h), 0);
  EXPECT_EQ(MM_Signal_Create(h, nullptr, nullptr, nullptr), 1);
  MM_SignalQ_Release(h);
  EXPECT_EQ(heap.leaked_blocks(), 0);
}

TEST(CriticalSection, RecursiveAndExclusive) {
  for (bool island : {false, true}) {
    SCOPED_TRACE(island ? "island" : "big image");
    HeapSnapshot heap;
    MM_HANDLE cs = nullptr;
    ASSERT_EQ(island ? MM_CriticalSection_Create_tImg(&cs) : MM_CriticalSection_Create(&cs), 0);

    // The owner nests; another thread cannot take it until the last leave.
    ASSERT_EQ(MM_CriticalSection_Enter(cs), 0);
    ASSERT_EQ(MM_CriticalSection_Enter(cs), 0);
    EXPECT_EQ(MM_CriticalSection_TryEnter(cs), 1);
    MM_CriticalSection_Leave(cs);
    auto try_other = [&] {
      int r = 0;
      std::thread t([&] {
        r = MM_CriticalSection_TryEnter(cs);
        if (r == 1) MM_CriticalSection_Leave(cs);
      });
      t.join();
      return r;
    };
    MM_CriticalSection_Leave(cs);
    EXPECT_EQ(try_other(), -1);
    MM_CriticalSection_Leave(cs);
    EXPECT_EQ(try_other(), 1);

    // Mutual exclusion between threads.
    int counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
      ts.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) {
          MM_CriticalSection_Enter(cs);
          ++counter;
          MM_CriticalSection_Leave(cs);
        }
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 20000);

    EXPECT_EQ(island ? MM_CriticalSection_Release_tImg(cs) : MM_CriticalSection_Release(cs), 0);
    EXPECT_EQ(heap.leaked_blocks(), 0);
  }
  EXPECT_EQ(MM_CriticalSection_Create(nullptr), 1);
  EXPECT_EQ(MM_CriticalSection_Enter(nullptr), 1);
  EXPECT_EQ(MM_CriticalSection_Leave(nullptr), 1);
  EXPECT_EQ(MM_CriticalSection_TryEnter(nullptr), 0);
  EXPECT_EQ(MM_CriticalSection_Release(nullptr), 1);
  MM_HANDLE cs = nullptr;
  FailNthAlloc fail(1);
  EXPECT_EQ(MM_CriticalSection_Create(&cs), 1);
  EXPECT_EQ(cs, nullptr);
}

}  // namespace
