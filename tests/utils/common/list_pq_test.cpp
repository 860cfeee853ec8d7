// Linked list and record queue: order, depth, misuse reports and allocation
// failures.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "failing_alloc.h"
#include "utils_common_testing.h"
#include "zeb_list.h"
#include "zeb_pq.h"

namespace {

// The TOUCH_ASSERT lines are expected at level 4 and the PQ_ messages at level 3. hasLine and
// countLines compare the level as well as the whole text, so the right message at the wrong level
// counts as absent.
constexpr int kAssert = 4;
constexpr int kError = 3;

// ---------------------------------------------------------------- list ----

struct ListFixture {
  ListHandle list{};
  std::array<int, 6> ids{};
  std::array<ListNode, 6> nodes{};
  ListFixture() {
    List_Init(&list);
    for (size_t i = 0; i < nodes.size(); ++i) {
      ids[i] = static_cast<int>(i);
      // A node carries the address of its id inside this same fixture. A copied fixture would
      // still point at the ids of the original, so pass it by reference.
      List_SetNodeData(&nodes[i], &ids[i]);
    }
  }
  ListNode* n(int i) { return &nodes[static_cast<size_t>(i)]; }
};

// The ids from head to tail; the walk back from the tail must agree and the
// end links must be null.
std::vector<int> contents(ListHandle* list) {
  std::vector<int> fwd;
  for (ListNode* p = List_GetHead(list); p != nullptr; p = List_GetNextNode(p)) {
    fwd.push_back(*static_cast<int*>(List_GetNodeData(p)));
    // A broken link can close the chain into a ring. The tests queue at most six nodes, so a
    // seventeenth entry proves it and keeps the walk from running forever.
    if (fwd.size() > 16) {
      ADD_FAILURE() << "list does not end";
      break;
    }
  }
  std::vector<int> back;
  for (ListNode* p = List_GetTail(list); p != nullptr; p = List_GetPrevNode(p)) {
    // Inserting at the front turns the tail-to-head walk into head-to-tail order, so the two
    // vectors can be compared directly.
    back.insert(back.begin(), *static_cast<int*>(List_GetNodeData(p)));
    // No failure is reported here: a runaway backward walk stops with 17 entries, which cannot
    // equal a forward walk that ended properly.
    if (back.size() > 16) {
      break;
    }
  }
  EXPECT_EQ(fwd, back) << "forward and backward links disagree";
  // Either both ends are null or neither is; a removal that clears just one of them is caught
  // here.
  EXPECT_EQ((list->pListHead == nullptr), (list->pListTail == nullptr));
  if (list->pListHead != nullptr) {
    EXPECT_EQ(list->pListHead->pPrevNode, nullptr);
    EXPECT_EQ(list->pListTail->pNextNode, nullptr);
  }
  EXPECT_EQ(List_GetSize(list), fwd.size());
  EXPECT_EQ(List_IsEmpty(list), fwd.empty() ? 1u : 0u);
  return fwd;
}

enum class Op { Head, Tail, After, Before, Remove, RemoveHead, RemoveTail };

struct ListStep {
  Op op;
  // For the inserts and Remove this is the node passed in; for RemoveHead and RemoveTail it is the
  // node the call must return.
  int node;
  int ref;  // -1: none
  std::vector<int> expect;
};

TEST(List, KeepsOrderThroughInsertsAndRemovals) {
  // All steps act on one list, so a row starts from the expect of the row before it and cannot be
  // moved alone. Nodes 3 and 4 are removed and later inserted again, which also shows that a
  // removed node can be reused without resetting it.
  const std::vector<ListStep> script = {
      {Op::Tail, 0, -1, {0}},
      {Op::Tail, 1, -1, {0, 1}},
      {Op::Head, 2, -1, {2, 0, 1}},
      {Op::After, 3, 1, {2, 0, 1, 3}},        // after the tail: new tail
      {Op::Before, 4, 2, {4, 2, 0, 1, 3}},    // before the head: new head
      {Op::After, 5, 2, {4, 2, 5, 0, 1, 3}},  // inner
      {Op::Remove, 5, -1, {4, 2, 0, 1, 3}},   // inner
      {Op::Remove, 4, -1, {2, 0, 1, 3}},      // head
      {Op::Remove, 3, -1, {2, 0, 1}},         // tail
      {Op::RemoveHead, 2, -1, {0, 1}},
      {Op::RemoveTail, 1, -1, {0}},
      {Op::Remove, 0, -1, {}},   // only node
      {Op::Before, 3, -1, {3}},  // empty list, null reference
      {Op::RemoveTail, 3, -1, {}},
      {Op::After, 4, -1, {4}},
  };
  ListFixture f;
  LogCapture log;
  for (size_t i = 0; i < script.size(); ++i) {
    const ListStep& s = script[i];
    ListNode* ref = s.ref >= 0 ? f.n(s.ref) : nullptr;
    switch (s.op) {
      case Op::Head: List_InsertHead(&f.list, f.n(s.node)); break;
      case Op::Tail: List_InsertTail(&f.list, f.n(s.node)); break;
      case Op::After: List_InsertAfter(&f.list, f.n(s.node), ref); break;
      case Op::Before: List_InsertBefore(&f.list, f.n(s.node), ref); break;
      case Op::Remove: List_RemoveNode(&f.list, f.n(s.node)); break;
      case Op::RemoveHead: EXPECT_EQ(List_RemoveHead(&f.list), f.n(s.node)) << "step " << i; break;
      case Op::RemoveTail: EXPECT_EQ(List_RemoveTail(&f.list), f.n(s.node)) << "step " << i; break;
    }
    EXPECT_EQ(contents(&f.list), s.expect) << "step " << i;
  }
  // Valid use must be silent, including a null reference node while the list is empty.
  EXPECT_EQ(log.lines().size(), 0u) << log.dump();
}

TEST(List, SearchFindsFirstMatchFromHead) {
  ListFixture f;
  // The extra node holds the same value as node 1 but sits behind it, so a search from the tail
  // would return the wrong one of the two matches.
  int dup = 1;
  ListNode extra{};
  List_SetNodeData(&extra, &dup);
  List_InsertTail(&f.list, f.n(0));
  List_InsertTail(&f.list, f.n(1));
  List_InsertTail(&f.list, &extra);
  // The callback gets the ListNode itself, not its data, and has to go through pData. A non-zero
  // result means a match.
  auto byValue = [](void* key, void* node) -> int {
    return *static_cast<int*>(static_cast<ListNode*>(node)->pData) == *static_cast<int*>(key);
  };
  int key = 1;
  EXPECT_EQ(List_SearchNode(&f.list, &key, byValue), f.n(1));
  key = 7;
  EXPECT_EQ(List_SearchNode(&f.list, &key, byValue), nullptr);
  EXPECT_EQ(List_CheckNode(&f.list, &extra), 1u);
  EXPECT_EQ(List_CheckNode(&f.list, f.n(4)), 0u);
  // A null list or node gives 0xFFFFFFFF rather than 0, so a caller that tests merely for non-zero
  // would take it as "found".
  EXPECT_EQ(List_CheckNode(nullptr, f.n(0)), 0xFFFFFFFFu);
  EXPECT_EQ(List_CheckNode(&f.list, nullptr), 0xFFFFFFFFu);
}

struct MisuseCase {
  const char* name;
  int initial;  // nodes 0..initial-1 queued at the tail
  // A plain function pointer, so the lambdas in the table cannot capture anything and receive the
  // fixture as their argument.
  void (*act)(ListFixture&);
  // Text after the "TOUCH_ASSERT : " prefix, matched exactly with its parentheses and spacing. The
  // reference node rule depends on the list: a filled list needs a reference that is a member, an
  // empty one needs null, hence "(NULL == pRefNode)".
  const char* assertion;
};

TEST(List, MisuseAssertsAndLeavesListUnchanged) {
  const MisuseCase cases[] = {
      {"remove head of empty", 0, [](ListFixture& f) { EXPECT_EQ(List_RemoveHead(&f.list), nullptr); },
       "(pListHandle->pListHead != NULL)"},
      {"remove tail of empty", 0, [](ListFixture& f) { EXPECT_EQ(List_RemoveTail(&f.list), nullptr); },
       "(pListHandle->pListTail != NULL)"},
      {"remove node of empty", 0, [](ListFixture& f) { List_RemoveNode(&f.list, f.n(0)); },
       "pListHandle->pListHead != NULL"},
      {"remove foreign node", 2, [](ListFixture& f) { List_RemoveNode(&f.list, f.n(4)); },
       "((List_CheckNode(pListHandle,pListNode)) != 0)"},
      {"remove null node", 2, [](ListFixture& f) { List_RemoveNode(&f.list, nullptr); }, "(pListNode != NULL)"},
      {"insert after foreign ref", 2, [](ListFixture& f) { List_InsertAfter(&f.list, f.n(3), f.n(5)); },
       "((List_CheckNode(pListHandle,pRefNode)) != 0)"},
      {"insert before foreign ref", 2, [](ListFixture& f) { List_InsertBefore(&f.list, f.n(3), f.n(5)); },
       "((List_CheckNode(pListHandle,pRefNode)) != 0)"},
      {"insert after ref into empty", 0, [](ListFixture& f) { List_InsertAfter(&f.list, f.n(3), f.n(5)); },
       "(NULL == pRefNode)"},
      {"insert after null ref", 2, [](ListFixture& f) { List_InsertAfter(&f.list, f.n(3), nullptr); },
       "(pListNode != NULL)"},
      {"insert after null new node", 2, [](ListFixture& f) { List_InsertAfter(&f.list, nullptr, f.n(0)); },
       "(pNewNode != NULL)"},
      {"insert head null node", 1, [](ListFixture& f) { List_InsertHead(&f.list, nullptr); }, "(pListNode != NULL)"},
      {"insert tail null handle", 1, [](ListFixture& f) { List_InsertTail(nullptr, f.n(3)); }, "(pListHandle != NULL)"},
      {"size of null handle", 1, [](ListFixture&) { EXPECT_EQ(List_GetSize(nullptr), 0u); }, "(pListHandle != NULL)"},
      {"is-empty of null handle", 1, [](ListFixture&) { EXPECT_EQ(List_IsEmpty(nullptr), 0xFFFFFFFFu); },
       "(pListHandle != NULL)"},
      {"data of null node", 1, [](ListFixture&) { EXPECT_EQ(List_GetNodeData(nullptr), nullptr); },
       "(pListNode != NULL)"},
  };
  for (const MisuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ListFixture f;
    for (int i = 0; i < c.initial; ++i) {
      List_InsertTail(&f.list, f.n(i));
    }
    // Taken before the capture starts, so that the log holds just what the misuse itself writes.
    const std::vector<int> before = contents(&f.list);
    LogCapture log;
    c.act(f);
    // Exactly one line means the call gave up at its first failed check. Removing from an empty
    // list, for example, must report the null head and not go on to report a foreign node as well.
    EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_TRUE(hasLine(log, kAssert, std::string("TOUCH_ASSERT : ") + c.assertion)) << log.dump();
    EXPECT_EQ(contents(&f.list), before);
  }
}

// --------------------------------------------------------------- queue ----

struct Rec {
  uint32_t seq;
  // Room for the largest tag: "r", the ten digits of 4294967295 and the terminator make 12 bytes.
  // As the tag follows from seq, comparing both reveals a record that was copied only in part.
  char tag[12];
};

Rec rec(uint32_t seq) {
  Rec r{};
  r.seq = seq;
  std::snprintf(r.tag, sizeof(r.tag), "r%u", seq);
  return r;
}

// Checks each queue test for leaks: the heap is recorded before the body runs and compared after
// the queue is freed. Tests that build a queue of their own must free it themselves, since
// TearDown knows only q_.
class PqTest : public ::testing::Test {
 protected:
  void SetUp() override { heap_ = HeapSnapshot(); }
  void TearDown() override {
    if (initialised_) {
      PQ_Free(&q_);
    }
    EXPECT_EQ(heap_.leaked_blocks(), 0) << "queue leaked blocks";
  }
  void init(uint32_t depth) {
    // On failure ASSERT_EQ returns before the flag is set, so TearDown does not free a queue that
    // was not built.
    ASSERT_EQ(PQ_Init(&q_, sizeof(Rec), depth), 1);
    initialised_ = true;
  }
  PqHandle q_{};
  bool initialised_ = false;
  HeapSnapshot heap_;
};

TEST_F(PqTest, DepthTenIsFifoAndRefusesSilentlyWhenFullOrEmpty) {
  init(10);
  LogCapture log;
  for (uint32_t i = 0; i < 10; ++i) {
    // This record dies at the end of the pass, so the pops below can match only if PQ_Push copied
    // it.
    Rec r = rec(i);
    EXPECT_EQ(PQ_Push(&q_, &r), 1);
  }
  EXPECT_EQ(PQ_IsFull(&q_), 1);
  Rec extra = rec(99);
  // Full is reported as 0, apart from the -1 for bad input, so a producer can tell "try later"
  // from misuse.
  EXPECT_EQ(PQ_Push(&q_, &extra), 0);
  EXPECT_EQ(PQ_GetSize(&q_), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    Rec out{};
    ASSERT_EQ(PQ_Pop(&q_, &out), 1);
    EXPECT_EQ(out.seq, i);
    EXPECT_STREQ(out.tag, rec(i).tag);
  }
  Rec out = rec(7);
  EXPECT_EQ(PQ_Pop(&q_, &out), 0);
  EXPECT_EQ(out.seq, 7u) << "an empty pop must not touch the output";
  EXPECT_EQ(PQ_Pop_Tail(&q_, &out), 0);
  EXPECT_EQ(PQ_IsEmpty(&q_), 1);
  // A full or empty queue is normal operation and logs nothing.
  EXPECT_EQ(log.lines().size(), 0u) << log.dump();
}

TEST_F(PqTest, PopTailTakesNewestAndNullOutputDiscards) {
  init(4);
  // Each step: push (>= 0) or pop head (-1), pop tail (-2), pop head without
  // output (-3), with the seq expected out.
  struct Step {
    // For a push the value is also the seq of the record, and expect is not read.
    int action;
    int expect;
  };
  // Traced: after 0, 1, 2 the tail gives 2 and the head 0, leaving 1. With 3 and 4 added the queue
  // is 1, 3, 4; the discard drops 1, the tail gives 4 and the head 3. Five pushes at depth 4 also
  // force a node to be reused.
  const Step steps[] = {
      {0, 0},  {1, 0},  {2, 0},   // pushes
      {-2, 2},                    // newest
      {-1, 0},                    // then the oldest
      {3, 0},  {4, 0},  {-3, 1},  // discarded
      {-2, 4}, {-1, 3},
  };
  for (const Step& s : steps) {
    if (s.action >= 0) {
      Rec r = rec(static_cast<uint32_t>(s.action));
      ASSERT_EQ(PQ_Push(&q_, &r), 1);
      continue;
    }
    if (s.action == -3) {
      // A pop without output does not show what it dropped, so the head is read first. The 999
      // matches no expected value and makes an empty queue fail here instead of dereferencing
      // null.
      EXPECT_EQ(PQ_Top(&q_) != nullptr ? static_cast<Rec*>(PQ_Top(&q_))->seq : 999u, static_cast<uint32_t>(s.expect));
      EXPECT_EQ(PQ_Pop(&q_, nullptr), 1);
      continue;
    }
    Rec out{};
    ASSERT_EQ(s.action == -1 ? PQ_Pop(&q_, &out) : PQ_Pop_Tail(&q_, &out), 1);
    EXPECT_EQ(out.seq, static_cast<uint32_t>(s.expect));
  }
  EXPECT_EQ(PQ_IsEmpty(&q_), 1);
  // All four nodes are free again.
  for (uint32_t i = 0; i < 4; ++i) {
    Rec r = rec(i);
    EXPECT_EQ(PQ_Push(&q_, &r), 1);
  }
  EXPECT_EQ(static_cast<Rec*>(PQ_Bottom(&q_))->seq, 3u);
}

TEST_F(PqTest, RefusalsAndTheirMessages) {
  LogCapture log;
  EXPECT_EQ(PQ_Init(&q_, sizeof(Rec), 0), -1);
  EXPECT_TRUE(hasLine(log, kAssert, "TOUCH_ASSERT : (CmdQueueSize > 0)")) << log.dump();
  PQ_Free(&q_);  // releases the mutex that stays created
  EXPECT_EQ(heap_.leaked_blocks(), 0);

  // The same handle is initialised again after PQ_Free, so freeing must leave it fit for reuse.
  init(2);
  // hasLine accepts a match anywhere in the capture, so older lines are dropped before the next
  // check.
  log.clear();
  EXPECT_EQ(PQ_Push(&q_, nullptr), -1);
  EXPECT_TRUE(hasLine(log, kError, "PQ_Push: input data is NULL")) << log.dump();
  EXPECT_EQ(PQ_GetSize(&q_), 0u);

  log.clear();
  // Unlike a pop, peeking into an empty queue logs an error; use PQ_IsEmpty to poll.
  EXPECT_EQ(PQ_Top(&q_), nullptr);
  EXPECT_EQ(PQ_Bottom(&q_), nullptr);
  EXPECT_TRUE(hasLine(log, kError, "PQ_Top: pNode is NULL")) << log.dump();
  EXPECT_TRUE(hasLine(log, kError, "PQ_Bottom: pNode is NULL")) << log.dump();
}

// Match callback for PQ_Find and PQ_Remove: the key points to a bare seq, not to a whole record.
int seqMatches(void* key, void* node) {
  return static_cast<Rec*>(static_cast<ListNode*>(node)->pData)->seq == *static_cast<uint32_t*>(key);
}

TEST_F(PqTest, RemoveAndFind) {
  init(5);
  for (uint32_t i = 0; i < 4; ++i) {
    Rec r = rec(i * 10);
    ASSERT_EQ(PQ_Push(&q_, &r), 1);
  }
  auto queued = [&] {
    std::vector<uint32_t> v;
    // Reads the list directly instead of through queue calls, so use it only while no other thread
    // works on the queue.
    for (ListNode* p = q_.ActiveList.pListHead; p != nullptr; p = p->pNextNode) {
      v.push_back(static_cast<Rec*>(p->pData)->seq);
    }
    return v;
  };
  LogCapture log;

  uint32_t key = 20;
  ListNode* found = PQ_Find(&q_, &key, seqMatches);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(static_cast<Rec*>(found->pData)->seq, 20u);
  // The third argument selects how the second is read: 1 means it is the node itself and needs no
  // callback, 0 means it is a key for the callback.
  PQ_Remove(&q_, found, 1, nullptr);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0, 10, 30}));

  key = 0;
  PQ_Remove(&q_, &key, 0, seqMatches);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{10, 30}));
  EXPECT_EQ(log.lines().size(), 0u) << log.dump();

  // Misses change nothing: a key no record has, and a node that is no
  // longer queued.
  key = 77;
  PQ_Remove(&q_, &key, 0, seqMatches);
  // The pointer is still valid because a removed node moves to FreeList and is not released before
  // PQ_Free.
  PQ_Remove(&q_, found, 1, nullptr);
  EXPECT_EQ(countLines(log, kError, "PQ_Remove: input node not found in list!"), 2u) << log.dump();
  EXPECT_EQ(queued(), (std::vector<uint32_t>{10, 30}));
  // Depth 5 minus the two queued records leaves 3; a miss that returned a node twice would raise
  // this.
  EXPECT_EQ(List_GetSize(&q_.FreeList), 3u);
  EXPECT_EQ(PQ_Find(&q_, &key, seqMatches), nullptr);
}

TEST_F(PqTest, EveryAllocationFailureOfInitLeavesNothingAllocated) {
  // Allocations: the mutex, then a node and a buffer per unit of depth.
  constexpr uint32_t kDepth = 3;
  // Depth 3 gives 1 + 2 * 3 = 7 allocations. If PQ_Init gains another one, the bound must grow or
  // that failure goes untested.
  for (int k = 1; k <= static_cast<int>(1 + 2 * kDepth); ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    PqHandle q{};
    // Starts as the success value, so a result that was not assigned cannot pass.
    Word32 r = 1;
    {
      FailNthAlloc fail(k);
      r = PQ_Init(&q, sizeof(Rec), kDepth);
      // Proves that the k-th allocation was really attempted; otherwise the pass would test an
      // ordinary init.
      EXPECT_TRUE(fail.fired());
    }
    // Losing the mutex gives -1, losing a node or buffer gives 0; neither is the success value 1.
    EXPECT_EQ(r, k == 1 ? -1 : 0);
    EXPECT_EQ(heap_.leaked_blocks(), 0);
    PQ_Free(&q);  // harmless after a failed init
    EXPECT_EQ(heap_.leaked_blocks(), 0);
  }
}

TEST_F(PqTest, FlushReportsScratchFailureAndKeepsRecords) {
  init(3);
  for (uint32_t i = 0; i < 3; ++i) {
    Rec r = rec(i);
    ASSERT_EQ(PQ_Push(&q_, &r), 1);
  }
  LogCapture log;
  {
    // The scope confines the failure to the first flush, so the second one can get its memory.
    FailNthAlloc fail(1);
    EXPECT_EQ(PQ_Flush(&q_), 0);
  }
  EXPECT_TRUE(hasLine(log, kError, "PQ_Flush: Scratch record allocation failed")) << log.dump();
  EXPECT_EQ(PQ_GetSize(&q_), 3u);

  EXPECT_EQ(PQ_Flush(&q_), 1);
  EXPECT_EQ(PQ_IsEmpty(&q_), 1);
  EXPECT_EQ(PQ_Flush(nullptr), -1);
  // The whole depth is usable again, in order.
  for (uint32_t i = 10; i < 13; ++i) {
    Rec r = rec(i);
    ASSERT_EQ(PQ_Push(&q_, &r), 1);
  }
  Rec out{};
  ASSERT_EQ(PQ_Pop(&q_, &out), 1);
  EXPECT_EQ(out.seq, 10u);
}

TEST_F(PqTest, IslandVariantsPair) {
  PqHandle q{};
  ASSERT_EQ(PQ_Init_tImg(&q, sizeof(Rec), 2), 1);
  // One record pushed twice fills both places: the queue accepts duplicates.
  Rec r = rec(5);
  ASSERT_EQ(PQ_Push(&q, &r), 1);
  ASSERT_EQ(PQ_Push(&q, &r), 1);
  EXPECT_EQ(PQ_Flush_tImg(&q), 1);
  EXPECT_EQ(PQ_IsEmpty(&q), 1);
  PQ_Free_tImg(&q);
  EXPECT_EQ(heap_.leaked_blocks(), 0);
}

TEST_F(PqTest, ProducerAndConsumerThreadsLoseNothing) {
  init(10);
  constexpr uint32_t kCount = 20000;
  std::thread producer([&] {
    // The counter moves on only after a successful push, so a full queue makes the same seq be
    // tried again and no number is skipped.
    for (uint32_t i = 0; i < kCount;) {
      Rec r = rec(i);
      if (PQ_Push(&q_, &r) == 1) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  // The queries may run beside push and pop; they only ever see whole
  // states of the queue.
  std::atomic<bool> done{false};
  std::atomic<bool> sane{true};
  std::thread observer([&] {
    while (!done.load()) {
      // Push and pop can run between these three calls, so their answers may disagree with each
      // other. Each is therefore checked only against its own range.
      const UWord32 size = PQ_GetSize(&q_);
      const Word32 empty = PQ_IsEmpty(&q_);
      const Word32 full = PQ_IsFull(&q_);
      uint32_t key = kCount;  // never queued: the search walks every node
      if (PQ_Find(&q_, &key, seqMatches) != nullptr) {
        sane = false;
      }
      if (size > 10 || empty < 0 || empty > 1 || full < 0 || full > 1) {
        sane = false;
      }
    }
  });
  uint32_t expected = 0;
  bool inOrder = true;
  while (expected < kCount) {
    Rec out{};
    if (PQ_Pop(&q_, &out) == 1) {
      // Once false, inOrder stays false. The count still advances after a wrong record, so the
      // queue is drained and the threads can be joined before the failure is reported.
      inOrder = inOrder && out.seq == expected && std::strcmp(out.tag, rec(expected).tag) == 0;
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  // Set after the producer has ended, so the observer overlaps the whole exchange; without it the
  // join below would not return.
  done = true;
  observer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(sane);
  EXPECT_EQ(PQ_IsEmpty(&q_), 1);
  // After 20000 records through ten nodes, each node must be back in the free list exactly once.
  EXPECT_EQ(List_GetSize(&q_.FreeList), 10u);
}

}  // namespace
