// Buffer queue: pool lending and return, push/pop order, refusals and their
// messages, initialisation failures, and the hand-over between two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "failing_alloc.h"
#include "utils_common_testing.h"
#include "zeb_bq.h"

namespace {

constexpr int kProgress = 2;
constexpr int kError = 3;

// Queues obtained through make() are released in TearDown, and only then is the heap compared with
// the snapshot from SetUp. A test that initialises its own handle has to release it itself, or the
// leak check fails.
class BqTest : public ::testing::Test {
 protected:
  void SetUp() override { heap_ = HeapSnapshot(); }
  void TearDown() override {
    for (BqHandle* q : made_) {
      BQ_DeInit(q);
    }
    EXPECT_EQ(heap_.leaked_blocks(), 0) << "queue leaked blocks";
  }
  // Takes the next element of queues_, with made_.size() as the index, so a test may call this at
  // most four times. The returned pointer stays valid for the whole test because the array does
  // not move.
  BqHandle* make(BQ_queue_semantics_type kind, uint32_t size, uint32_t depth) {
    BqHandle* q = &queues_[made_.size()];
    EXPECT_EQ(BQ_Init(q, kind, size, depth), 1);
    made_.push_back(q);
    return q;
  }
  BqHandle queues_[4]{};
  std::vector<BqHandle*> made_;
  HeapSnapshot heap_;
};

// Follows a pool of five through lending, exhaustion, partial return and flush. For a pool, the
// active count is the number of buffers out on loan and the free count is the number still to
// lend.
TEST_F(BqTest, PoolLendsEachBufferOnceAndReusesInReturnOrder) {
  constexpr uint32_t kSize = 64;
  BqHandle* q = make(BQ_BUFFER_POOL_SEMANTICS, kSize, 5);
  void* lent[5] = {};
  for (void*& p : lent) {
    ASSERT_EQ(BQ_GetBufferFromPool(q, &p), 1);
    std::memset(p, 0xA5, kSize);  // the whole buffer is usable
  }
  // Compares each pair once, ten pairs for five buffers, to show that no buffer is lent twice.
  for (int i = 0; i < 5; ++i) {
    for (int j = i + 1; j < 5; ++j) {
      EXPECT_NE(lent[i], lent[j]);
    }
  }
  EXPECT_EQ(BQ_IsFull(q), 1);
  LogCapture log;
  void* none = nullptr;
  EXPECT_EQ(BQ_GetBufferFromPool(q, &none), 0);
  // The refused loan must leave the caller's pointer as it was.
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(hasLine(log, kProgress, "BQ_GetBufferFromPool: Queue is Empty!!!")) << log.dump();

  // Returned in the order 3, 1: lent again in that order.
  ASSERT_EQ(BQ_ReturnBufferToPool(q, lent[3]), 1);
  ASSERT_EQ(BQ_ReturnBufferToPool(q, lent[1]), 1);
  void* again = nullptr;
  ASSERT_EQ(BQ_GetBufferFromPool(q, &again), 1);
  EXPECT_EQ(again, lent[3]);
  ASSERT_EQ(BQ_GetBufferFromPool(q, &again), 1);
  EXPECT_EQ(again, lent[1]);

  // Two buffers came back and two went out again, so all five are on loan here.
  EXPECT_EQ(BQ_GetActiveBufferCount(q), 5u);
  ASSERT_EQ(BQ_ReturnBufferToPool(q, lent[0]), 1);
  ASSERT_EQ(BQ_ReturnBufferToPool(q, lent[2]), 1);
  ASSERT_EQ(BQ_ReturnBufferToPool(q, lent[4]), 1);
  // Of five lent buffers three are back, which leaves lent[1] and lent[3] out: 2 active and 3
  // free.
  EXPECT_EQ(BQ_GetActiveBufferCount(q), 2u);
  EXPECT_EQ(BQ_GetFreeBufferCount(q), 3u);
  // The flush reclaims the two buffers that were not returned, so the counts go from 2 and 3 to 0
  // and 5 and the old pointers no longer count as lent.
  BQ_Flush(q);
  EXPECT_EQ(BQ_GetActiveBufferCount(q), 0u);
  EXPECT_EQ(BQ_GetFreeBufferCount(q), 5u);
  EXPECT_EQ(BQ_IsEmpty(q), 1);
  // After a flush a late return is refused.
  log.clear();
  // lent[1] was still out when the flush came. With nothing on loan any more, the refusal is the
  // empty-queue one and not the failed search for a node.
  EXPECT_EQ(BQ_ReturnBufferToPool(q, lent[1]), 0);
  EXPECT_TRUE(hasLine(log, kProgress, "BQ_ReturnBufferToPool: Queue is Empty!!!")) << log.dump();
}

// Tries pointers that are not the start of a buffer on loan, and checks after each that the counts
// have not moved.
TEST_F(BqTest, ReturnsThatMatchNoLentBufferChangeNothing) {
  BqHandle* q = make(BQ_BUFFER_POOL_SEMANTICS, 32, 3);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(BQ_GetBufferFromPool(q, &a), 1);
  ASSERT_EQ(BQ_GetBufferFromPool(q, &b), 1);
  // Buffer b stays lent on purpose. With one active buffer the return gets as far as searching for
  // the pointer; with none it would stop at the empty-queue refusal tested at the end.
  ASSERT_EQ(BQ_ReturnBufferToPool(q, a), 1);
  int foreign = 0;
  struct Case {
    const char* name;
    void* ptr;
    const char* message;
  };
  const Case cases[] = {
      {"returned twice", a, "BQ_ReturnBufferToPool: Could not find the Node!!!"},
      {"middle of a lent buffer", static_cast<char*>(b) + 4, "BQ_ReturnBufferToPool: Could not find the Node!!!"},
      {"never lent", &foreign, "BQ_ReturnBufferToPool: Could not find the Node!!!"},
      {"null", nullptr, "BQ_ReturnBufferToPool: pData is NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(BQ_ReturnBufferToPool(q, c.ptr), 0);
    EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    // A null pointer is logged as an error, while a pointer that matches no loan is logged at
    // progress level.
    EXPECT_TRUE(hasLine(log, c.ptr == nullptr ? kError : kProgress, c.message)) << log.dump();
    // One lent and two free add up to the depth of 3, so a refused return neither loses a buffer
    // nor adds one.
    EXPECT_EQ(BQ_GetActiveBufferCount(q), 1u);
    EXPECT_EQ(BQ_GetFreeBufferCount(q), 2u);
  }
  ASSERT_EQ(BQ_ReturnBufferToPool(q, b), 1);
  LogCapture log;
  // This is a second return of the same buffer, like the first case of the table, but now nothing
  // is on loan and so the message differs.
  EXPECT_EQ(BQ_ReturnBufferToPool(q, b), 0);
  EXPECT_TRUE(hasLine(log, kProgress, "BQ_ReturnBufferToPool: Queue is Empty!!!")) << log.dump();
}

// The queue carries the caller's own pointers: what is popped must be the address that was pushed,
// in push order, and a peek must show the next pop without removing it.
TEST_F(BqTest, PushPopIsFifoOfPointersAndPeekMatchesPop) {
  // Size 0 is accepted for this kind, because the queue needs no data buffers of its own. A pool
  // of size 0 is refused.
  BqHandle* q = make(BQ_PUSH_POP_SEMANTICS, 0, 4);
  int items[5] = {};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(BQ_PushBuffer(q, &items[i]), 1);
  }
  LogCapture log;
  EXPECT_EQ(BQ_PushBuffer(q, &items[4]), 0);
  EXPECT_TRUE(hasLine(log, kProgress, "BQ_PushBuffer: Queue is Empty!!!")) << log.dump();
  EXPECT_EQ(BQ_GetActiveBufferCount(q), 4u);

  for (int i = 0; i < 4; ++i) {
    void* peeked = nullptr;
    void* popped = nullptr;
    ASSERT_EQ(BQ_PeekBuffer(q, &peeked), 1);
    ASSERT_EQ(BQ_PopBuffer(q, &popped), 1);
    EXPECT_EQ(peeked, &items[i]);
    EXPECT_EQ(popped, &items[i]);
    // After items[0] and items[1] are popped, two places are free. items[4] then queues behind
    // items[2] and items[3], so it is the one left over after the loop.
    if (i == 1) {
      ASSERT_EQ(BQ_PushBuffer(q, &items[4]), 1);  // joins at the tail
    }
  }
  void* last = nullptr;
  ASSERT_EQ(BQ_PopBuffer(q, &last), 1);
  EXPECT_EQ(last, &items[4]);
  log.clear();
  void* none = nullptr;
  // On an empty queue both pop and peek refuse, log their own message and leave the output pointer
  // alone.
  EXPECT_EQ(BQ_PopBuffer(q, &none), 0);
  EXPECT_EQ(BQ_PeekBuffer(q, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(hasLine(log, kProgress, "BQ_PopBuffer: Queue is Empty!!!")) << log.dump();
  EXPECT_TRUE(hasLine(log, kProgress, "BQ_PeekBuffer: Queue is Empty!!!")) << log.dump();
  EXPECT_EQ(BQ_GetFreeBufferCount(q), 4u);
}

// Each case makes one call that must be refused with exactly one log line, and neither queue may
// change.
TEST_F(BqTest, OperationsOfTheOtherKindAndNullArgumentsAreRefused) {
  BqHandle* pool = make(BQ_BUFFER_POOL_SEMANTICS, 16, 2);
  BqHandle* fifo = make(BQ_PUSH_POP_SEMANTICS, 16, 2);
  int x = 0;
  void* out = nullptr;
  struct Case {
    const char* name;
    // One signature serves all cases: the pool, the FIFO, a data pointer and an output pointer.
    // The lambdas capture nothing, so they convert to this plain function pointer, and each uses
    // just the arguments it needs.
    Word32 (*op)(BqHandle*, BqHandle*, void*, void**);
    int level;
    const char* message;
  };
  const Case cases[] = {
      {"push on pool", [](BqHandle* p, BqHandle*, void* d, void**) { return BQ_PushBuffer(p, d); }, kProgress,
       "BQ_PushBuffer: QueueType does not match or buffer NULL"},
      {"pop on pool", [](BqHandle* p, BqHandle*, void*, void** o) { return BQ_PopBuffer(p, o); }, kProgress,
       "BQ_PopBuffer: QueueType does not match"},
      {"peek on pool", [](BqHandle* p, BqHandle*, void*, void** o) { return BQ_PeekBuffer(p, o); }, kProgress,
       "BQ_PeekBuffer: QueueType does not match"},
      {"loan from fifo", [](BqHandle*, BqHandle* f, void*, void** o) { return BQ_GetBufferFromPool(f, o); }, kProgress,
       "BQ_GetBufferFromPool: QueueType does not match"},
      {"return to fifo", [](BqHandle*, BqHandle* f, void* d, void**) { return BQ_ReturnBufferToPool(f, d); }, kProgress,
       "BQ_ReturnBufferToPool: QueueType does not match"},
      {"null handle", [](BqHandle*, BqHandle*, void*, void** o) { return BQ_PopBuffer(nullptr, o); }, kError,
       "BQ_PopBuffer: bQueueHandle is NULL"},
      {"null output", [](BqHandle* p, BqHandle*, void*, void**) { return BQ_GetBufferFromPool(p, nullptr); }, kError,
       "BQ_GetBufferFromPool: pData is NULL"},
      {"push null", [](BqHandle*, BqHandle* f, void*, void**) { return BQ_PushBuffer(f, nullptr); }, kError,
       "BQ_PushBuffer: pData is NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(c.op(pool, fifo, &x, &out), 0);
    EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_TRUE(hasLine(log, c.level, c.message)) << log.dump();
    // out is shared by all cases, so a refused call that wrote to it would be noticed here.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(BQ_GetActiveBufferCount(pool) + BQ_GetActiveBufferCount(fifo), 0u);
    // Both queues have depth 2, so four free entries and no active ones mean that both are
    // untouched.
    EXPECT_EQ(BQ_GetFreeBufferCount(pool) + BQ_GetFreeBufferCount(fifo), 4u);
  }
  LogCapture log;
  // With a null handle the queries answer 0, and this holds for empty and full alike. A 0 from
  // BQ_IsEmpty is therefore no proof that something is queued.
  EXPECT_EQ(BQ_GetActiveBufferCount(nullptr), 0u);
  EXPECT_EQ(BQ_IsEmpty(nullptr), 0);
  EXPECT_EQ(BQ_IsFull(nullptr), 0);
  BQ_Flush(nullptr);
  BQ_DeInit(nullptr);
  EXPECT_TRUE(hasLine(log, kError, "BQ_Flush: bQueueHandle is NULL")) << log.dump();
  EXPECT_TRUE(hasLine(log, kError, "BQ_DeInit: bQueueHandle is NULL")) << log.dump();
}

// Runs refused and accepted argument sets through BQ_Init and expects the heap to be back at its
// starting level after each.
TEST_F(BqTest, InitChecksArgumentsFirst) {
  struct Case {
    const char* name;
    bool nullHandle;
    // Held as a plain byte so that the table can also carry 7, which is not a supported kind; the
    // cast to the enum happens at the call.
    uint8_t kind;
    uint32_t size;
    uint32_t depth;
    Word32 result;
    const char* message;  // null: none expected
  };
  const Case cases[] = {
      {"null handle", true, BQ_BUFFER_POOL_SEMANTICS, 8, 2, 0, "BQ_Init: bQueueHandle is NULL"},
      {"depth 0", false, BQ_PUSH_POP_SEMANTICS, 8, 0, 0, "BQ_Init: CmdQueueSize is 0"},
      {"pool of size 0", false, BQ_BUFFER_POOL_SEMANTICS, 0, 2, 0,
       "BQ_Init: QueueDataSize is 0 for QUEUE_DeQUEUE_SEMANTICS"},
      {"unknown kind", false, 7, 8, 2, 0, "BQ_Init: QueueType 7 is not supported"},
      {"push/pop of size 0", false, BQ_PUSH_POP_SEMANTICS, 0, 2, 1, nullptr},
      {"pool", false, BQ_BUFFER_POOL_SEMANTICS, 8, 2, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses a local handle instead of make(), which expects success and would register the queue
    // for TearDown.
    BqHandle q{};
    LogCapture log;
    EXPECT_EQ(BQ_Init(c.nullHandle ? nullptr : &q, static_cast<BQ_queue_semantics_type>(c.kind), c.size, c.depth),
              c.result);
    if (c.message != nullptr) {
      EXPECT_TRUE(hasLine(log, kError, c.message)) << log.dump();
    } else {
      EXPECT_EQ(log.lines().size(), 0u) << log.dump();
      // A fresh queue has its full depth free, for push/pop queues as well as for pools.
      EXPECT_EQ(BQ_GetFreeBufferCount(&q), c.depth);
      BQ_DeInit(&q);
    }
    // Checked per case, so a leak is tied to the argument set that caused it.
    EXPECT_EQ(heap_.leaked_blocks(), 0);
  }
}

// Fails each allocation of BQ_Init in turn and expects the matching message and a complete
// clean-up by BQ_Init itself, since BQ_DeInit is not called here.
TEST_F(BqTest, EveryAllocationFailureOfInitLeavesNothingAllocated) {
  // Allocations: mutex, then per unit of depth a node and (pool) a buffer.
  constexpr uint32_t kDepth = 3;
  struct Kind {
    BQ_queue_semantics_type kind;
    int allocations;
  };
  // With depth 3 a pool makes 1 + 2 * 3 = 7 allocations and a push/pop queue 1 + 3 = 4. If BQ_Init
  // allocates differently, these counts and the message choice below have to follow.
  const Kind kinds[] = {{BQ_BUFFER_POOL_SEMANTICS, 1 + 2 * kDepth}, {BQ_PUSH_POP_SEMANTICS, 1 + kDepth}};
  for (const Kind& k : kinds) {
    for (int n = 1; n <= k.allocations; ++n) {
      SCOPED_TRACE("kind " + std::to_string(k.kind) + ", failing allocation " + std::to_string(n));
      BqHandle q{};
      LogCapture log;
      {
        // The inner scope confines the injected failure to BQ_Init, so the checks after it run
        // with normal allocation.
        FailNthAlloc fail(n);
        EXPECT_EQ(BQ_Init(&q, k.kind, 24, kDepth), 0);
        // Shows that the n-th allocation really took place; a count in the table that is too high
        // would fail here.
        EXPECT_TRUE(fail.fired());
      }
      // For a pool, allocation 1 is the mutex, 2 a node, 3 its buffer, 4 the next node and so on:
      // even numbers are nodes and odd ones from 3 are buffers. A push/pop queue allocates nodes
      // only after the mutex.
      const char* expected = n == 1 ? "BQ_Init: Mutex creation failed"
                             : (k.kind == BQ_PUSH_POP_SEMANTICS || n % 2 == 0)
                                 ? "BQ_AllocMem: Failed to allocate memory for Node!!!"
                                 : "BQ_AllocMem: Failed to allocate memory for Node Data!!!";
      EXPECT_TRUE(hasLine(log, kError, expected)) << log.dump();
      EXPECT_EQ(heap_.leaked_blocks(), 0);
    }
  }
}

// The frame road in miniature: a producer borrows a buffer from a pool,
// fills it and pushes it into a FIFO; the consumer pops, checks and returns
// it.
TEST_F(BqTest, PoolAndFifoHandBuffersBetweenThreads) {
  constexpr uint32_t kSize = 256;
  constexpr uint32_t kFrames = 5000;
  // Four buffers carry all 5000 frames, so the producer has to wait for returns and each buffer is
  // reused many times.
  BqHandle* pool = make(BQ_BUFFER_POOL_SEMANTICS, kSize, 4);
  BqHandle* fifo = make(BQ_PUSH_POP_SEMANTICS, 0, 4);
  std::thread producer([&] {
    // The counter moves only after a successful push, so a refused loan retries the same frame and
    // no sequence number is skipped.
    for (uint32_t i = 0; i < kFrames;) {
      void* buf = nullptr;
      if (BQ_GetBufferFromPool(pool, &buf) != 1) {
        std::this_thread::yield();
        continue;
      }
      std::memset(buf, static_cast<int>(i & 0xFF), kSize);
      // The sequence number overwrites the first four bytes of the fill and leaves the last byte
      // as a check on the rest. Frame 300, for example, starts with 300 and ends with 300 & 0xFF =
      // 44.
      std::memcpy(buf, &i, sizeof(i));
      while (BQ_PushBuffer(fifo, buf) != 1) {
        std::this_thread::yield();
      }
      ++i;
    }
  });
  // Results are gathered in a flag because a failing ASSERT inside the loop would return while the
  // producer is still joinable, and destroying such a std::thread terminates the program.
  bool ok = true;
  for (uint32_t expected = 0; expected < kFrames;) {
    void* buf = nullptr;
    if (BQ_PopBuffer(fifo, &buf) != 1) {
      std::this_thread::yield();
      continue;
    }
    uint32_t seq = 0;
    std::memcpy(&seq, buf, sizeof(seq));
    const unsigned char* bytes = static_cast<const unsigned char*>(buf);
    // One producer and one consumer share the FIFO, so frames must arrive in exact sequence. The
    // last byte shows that the fill was complete before the hand-over.
    ok = ok && seq == expected && bytes[kSize - 1] == (expected & 0xFF);
    ok = ok && BQ_ReturnBufferToPool(pool, buf) == 1;
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(BQ_GetActiveBufferCount(pool), 0u);
  EXPECT_EQ(BQ_GetActiveBufferCount(fifo), 0u);
}

}  // namespace
