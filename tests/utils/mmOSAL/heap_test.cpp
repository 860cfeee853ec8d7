// Tracked heap: counters, areas, the allocation table and the leak report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "log_capture.h"
#include "mmOSAL.h"
#include "mmOSAL_heap_state.h"
#include "vsl.h"

namespace {

// The frame line that opens and closes the leak report; the comparison is exact, so the count of
// stars matters.
const std::string kStars(41, '*');

// Formats a pointer as the leak report does: the low 32 bits in hex without a prefix. On a 64-bit
// host the upper half is dropped, so the text cannot be turned back into an address.
std::string hex32(const void* p) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return b;
}

// The unknown-pointer messages print the low 32 bits as a signed decimal, so an address ending in
// 0xFFFFFFF0 appears as -16.
int dec32(const void* p) { return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }

// The tracker keeps its state in globals, so each test must start and end with no check point
// open. TearDown closes what is left before it compares the heap, because opening a check point
// allocates too, as CheckPointLockFailure shows. heap_ is taken when the fixture is built, so
// blocks a test leaves behind are found.
class TrackedHeap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(numMemDebugLockRefs, 0u); }
  void TearDown() override {
    while (numMemDebugLockRefs != 0) MM_Memory_ReleaseCheckPoint();
    EXPECT_EQ(heap_.leaked_blocks(), 0);
  }
  HeapSnapshot heap_;
};

TEST_F(TrackedHeap, CountersFollowAllocations) {
  ASSERT_EQ(MM_Memory_InitializeCheckPoint(), 0);
  void* a = MM_malloc(100, "fwk/a.cpp", 1);
  void* b = MM_malloc(50, "fwk/a.cpp", 2);
  MM_free(a, "fwk/a.cpp", 3);
  void* c = MM_malloc(20, "fwk/a.cpp", 4);
  // The peak is 100 + 50 = 150, reached before a is freed. The total adds every allocation, 100 +
  // 50 + 20 = 170, and never drops on a free, while the current count is 50 + 20 = 70.
  EXPECT_EQ(MMMallocMaxBytes, 150u);
  EXPECT_EQ(MMMallocTotalBytes, 170u);
  EXPECT_EQ(MMMallocCurrBytes, 70u);
  // A failed allocation is neither recorded nor counted.
  {
    FailNthAlloc fail(1);
    EXPECT_EQ(MM_malloc(1000, "fwk/a.cpp", 5), nullptr);
  }
  EXPECT_EQ(MMMallocTotalBytes, 170u);
  // Nor is a negative size, which is refused.
  EXPECT_EQ(MM_malloc(-8, "fwk/a.cpp", 6), nullptr);
  EXPECT_EQ(MMMallocCurrBytes, 70u);
  MM_free(b, "fwk/a.cpp", 7);
  // The block came from MM_malloc, so the _timg release must find entries made by the plain call
  // as well.
  MM_free_timg(c, "fwk/a.cpp", 8);
  EXPECT_EQ(MMMallocCurrBytes, 0u);
}

TEST_F(TrackedHeap, AreaOfABlockComesFromTheCallersPath) {
  struct Case {
    const char* file;
    uint32_t* counter;
  };
  // Several paths contain more than one area name: the first has aue in its file name but counts
  // as algo, the third has a fwk directory but counts as tafe. An empty path falls back to fwk.
  const Case cases[] = {
      {"/src/touch/algo/kora_aue_bridge.cpp", &MMMallocAlgoBytes},
      {"/src/touch/tafe/zor2/hal/afe.cpp", &MMMallocTafeBytes},
      {"/src/touch/tafe/fwk/zeb_afe.cpp", &MMMallocTafeBytes},
      {"/src/touch/aue/engine.cpp", &MMMallocAueBytes},
      {"/src/touch/fwk/zeb.cpp", &MMMallocFwkBytes},
      {"", &MMMallocFwkBytes},
  };
  ASSERT_EQ(MM_Memory_InitializeCheckPoint(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    uint32_t* all[] = {&MMMallocAlgoBytes, &MMMallocTafeBytes, &MMMallocAueBytes, &MMMallocFwkBytes};
    uint32_t before[4];
    // Area counters are not reset with a check point, so only differences can be compared. Looking
    // at all four also shows that no block is counted in two areas.
    for (int i = 0; i < 4; ++i) before[i] = *all[i];
    void* p = MM_malloc_timg(24, c.file, 10);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(*all[i] - before[i], all[i] == c.counter ? 24u : 0u) << i;
    MM_free_timg(p, "elsewhere", 11);  // the recorded path decides the area
    for (int i = 0; i < 4; ++i) EXPECT_EQ(*all[i], before[i]) << i;
  }
}

TEST_F(TrackedHeap, UnknownReleasesAreLoggedAndNotPassedOn) {
  {
    LogCapture log;
    MM_free(nullptr, "fwk/x.cpp", 1);  // tracking off: straight to the heap
    EXPECT_EQ(log.lines().size(), 0u);
  }
  void* before_tracking = MM_malloc(16, "fwk/x.cpp", 2);
  ASSERT_EQ(MM_Memory_InitializeCheckPoint(), 0);
  void* p = MM_malloc(16, "fwk/x.cpp", 3);
  MM_free(p, "fwk/x.cpp", 4);
  // Taken after the one valid release, so the later check for zero covers just the six bad calls:
  // none of them may obtain a block from the platform heap or give one back.
  HeapSnapshot after_first_free;
  LogCapture log;
  MM_free(nullptr, "fwk/x.cpp", 5);
  MM_free(p, "fwk/x.cpp", 6);                // twice
  MM_free(before_tracking, "fwk/x.cpp", 7);  // obtained before tracking
  MM_delete(before_tracking, "fwk/x.cpp", 8);
  EXPECT_EQ(MM_realloc(before_tracking, 32, "fwk/x.cpp", 9), nullptr);
  EXPECT_EQ(MM_realloc(nullptr, 32, "fwk/x.cpp", 10), nullptr);
  EXPECT_EQ(after_first_free.leaked_blocks(), 0);
  // Exactly one line per bad call, in call order. A null pointer is reported while tracking is on,
  // and realloc does not act as malloc for it but refuses.
  const std::string want[] = {
      "MM_Memory Unable to find malloc on free: [fwk/x.cpp:5] ptr=0",
      "MM_Memory Unable to find malloc on free: [fwk/x.cpp:6] ptr=" + std::to_string(dec32(p)),
      "MM_Memory Unable to find malloc on free: [fwk/x.cpp:7] ptr=" + std::to_string(dec32(before_tracking)),
      "MM_Memory Unable to find malloc on free: [fwk/x.cpp:8] ptr=" + std::to_string(dec32(before_tracking)),
      "MM_Memory Unable to find malloc on realloc: [fwk/x.cpp:9] ptr=" + std::to_string(dec32(before_tracking)) +
          ", 32 bytes",
      "MM_Memory Unable to find malloc on realloc: [fwk/x.cpp:10] ptr=0, 32 bytes",
  };
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), std::size(want)) << log.dump();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, want[i]);
    EXPECT_EQ(lines[i].level, 3);
  }
  // The block was obtained before tracking began, so MM_free can release it only once tracking is
  // off again; otherwise the fixture would find it missing.
  MM_Memory_ReleaseCheckPoint();
  MM_free(before_tracking, "fwk/x.cpp", 11);
}

TEST_F(TrackedHeap, FullTableKeepsServingButLosesTrack) {
  ASSERT_EQ(MM_Memory_InitializeCheckPoint(), 0);
  std::vector<void*> blocks;
  // Uses up all 1000 entries of the table; the loop index serves as the line number. The next
  // allocation still gets memory but has no entry left.
  for (int i = 0; i < 1000; ++i) blocks.push_back(MM_malloc(4, "fwk/fill.cpp", i));
  LogCapture log;
  void* extra = MM_malloc(12, "fwk/fill.cpp", 1000);
  ASSERT_NE(extra, nullptr);
  EXPECT_TRUE(log.contains("MM_Memory Unable to store malloc info: [fwk/fill.cpp:1000] 12 bytes"));
  // 1000 * 4 + 12 = 4012: the block without an entry is counted like the others. Since its release
  // is then refused, its 12 bytes stay in the current count to the end.
  EXPECT_EQ(MMMallocCurrBytes, 4012u);
  EXPECT_EQ(MMMallocTotalBytes, 4012u);
  HeapSnapshot before_free;
  MM_free(extra, "fwk/fill.cpp", 1001);
  EXPECT_EQ(log.count("MM_Memory Unable to find malloc on free: [fwk/fill.cpp:1001]", 3), 1);
  EXPECT_EQ(before_free.leaked_blocks(), 0);  // not released
  for (void* b : blocks) MM_free(b, "fwk/fill.cpp", 2000);
  EXPECT_EQ(MMMallocCurrBytes, 12u);  // the untracked block is still counted
  MM_Memory_ReleaseCheckPoint();
  // MM_free had refused the block, so it is handed to the heap wrapper directly to keep the
  // fixture's balance at zero.
  __wrap_free(extra);
}

// Check points nest by counting, and only closing the outermost one writes the report. Freed
// entries are used again from the front, so d is listed first although it was allocated last.
TEST_F(TrackedHeap, LeakReportListsEntriesInTableOrder) {
  ASSERT_EQ(MM_Memory_InitializeCheckPoint(), 0);
  ASSERT_EQ(MM_Memory_InitializeCheckPoint(), 0);  // nested
  void* a = MM_malloc(10, "fwk/a.cpp", 1);
  void* b = MM_malloc(20, "aue/b.cpp", 2);
  void* c = MM_malloc(30, "algo/c.cpp", 3);
  MM_free(a, "fwk/a.cpp", 4);
  void* d = MM_malloc(40, "tafe/d.cpp", 5);  // takes a's entry, slot 0
  {
    LogCapture log;
    EXPECT_EQ(MM_Memory_ReleaseCheckPoint(), 0);  // inner: only counts down
    EXPECT_EQ(log.lines().size(), 0u);
    EXPECT_EQ(numMemDebugLockRefs, 1u);
  }
  uint32_t algo = MMMallocAlgoBytes, aue = MMMallocAueBytes, tafe = MMMallocTafeBytes;
  LogCapture log;
  EXPECT_EQ(MM_Memory_ReleaseCheckPoint(), 0);
  // The total is 10 + 20 + 30 + 40 = 100. The maximum is 90, not 100, because a was freed before d
  // was allocated: 60 - 10 + 40.
  const std::string want[] = {
      kStars,
      "MM_DumpAllocated: MM_Memory total=100, max=90",
      "Leak detected - [tafe/d.cpp:5] ptr=" + hex32(d) + " size=40",
      "Leak detected - [aue/b.cpp:2] ptr=" + hex32(b) + " size=20",
      "Leak detected - [algo/c.cpp:3] ptr=" + hex32(c) + " size=30",
      kStars,
  };
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), std::size(want)) << log.dump();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, want[i]);
    EXPECT_EQ(lines[i].level, 3);
  }
  // Tracking is off; counters are reset, area counters only lose the leaks.
  EXPECT_EQ(numMemDebugLockRefs, 0u);
  EXPECT_EQ(MMMallocCurrBytes, 0u);
  EXPECT_EQ(MMMallocTotalBytes, 0u);
  EXPECT_EQ(MMMallocMaxBytes, 0u);
  EXPECT_EQ(algo - MMMallocAlgoBytes, 30u);
  EXPECT_EQ(aue - MMMallocAueBytes, 20u);
  EXPECT_EQ(tafe - MMMallocTafeBytes, 40u);
  // The leaked blocks were not released; with tracking off they go straight
  // to the platform heap.
  log.clear();
  for (void* p : {b, c, d}) MM_free(p, "fwk/a.cpp", 6);
  EXPECT_EQ(log.lines().size(), 0u);
  EXPECT_EQ(MM_Memory_ReleaseCheckPoint(), 0);  // nothing open
}

// Follows one block through a resize that works and one that fails, then covers MM_new and
// MM_delete, which only keep records.
TEST_F(TrackedHeap, ReallocNewAndDelete) {
  ASSERT_EQ(MM_Memory_InitializeCheckPoint(), 0);
  auto* p = static_cast<char*>(MM_malloc(8, "fwk/r.cpp", 1));
  std::snprintf(p, 8, "abcdefg");
  p = static_cast<char*>(MM_realloc(p, 64, "fwk/r.cpp", 2));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abcdefg");
  EXPECT_EQ(MMMallocCurrBytes, 64u);
  // A failed resize leaves the old block the caller's, still recorded.
  {
    FailNthAlloc fail(1);
    EXPECT_EQ(MM_realloc(p, 128, "fwk/r.cpp", 3), nullptr);
  }
  // The first resize replaced 8 by 64 in the current count but added its full new size to the
  // total, 8 + 64 = 72. The failed one changes neither.
  EXPECT_EQ(MMMallocCurrBytes, 64u);
  EXPECT_EQ(MMMallocTotalBytes, 72u);
  {
    LogCapture log;
    // Silence proves that the entry outlived the failed resize; without it, this free would be
    // reported as unknown.
    MM_free(p, "fwk/r.cpp", 4);
    EXPECT_EQ(log.lines().size(), 0u) << log.dump();
  }
  EXPECT_EQ(MMMallocCurrBytes, 0u);

  // MM_new records a block obtained elsewhere; MM_delete forgets it without
  // releasing it.
  alignas(8) static unsigned char outside[32];
  // The array is static storage, so passing it to the heap on MM_delete would be invalid. A null
  // pointer is handed back and not recorded, which is why the count stays at 32.
  EXPECT_EQ(MM_new(outside, 32, "algo/n.cpp", 5), outside);
  EXPECT_EQ(MM_new(nullptr, 32, "algo/n.cpp", 6), nullptr);
  EXPECT_EQ(MMMallocCurrBytes, 32u);
  MM_delete(outside, "algo/n.cpp", 7);
  EXPECT_EQ(MMMallocCurrBytes, 0u);
  MM_Memory_ReleaseCheckPoint();

  // Tracking off: realloc passes through, MM_new and MM_delete do nothing.
  void* q = MM_realloc(nullptr, 16, "fwk/r.cpp", 8);
  // With tracking off, a null pointer makes realloc allocate as in the C library, whereas the
  // tracked call refuses it.
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(MM_new(outside, 32, "fwk/r.cpp", 9), outside);
  MM_delete(outside, "fwk/r.cpp", 10);
  MM_free(q, "fwk/r.cpp", 11);
  EXPECT_EQ(MMMallocCurrBytes, 0u);
}

// Opening a check point needs an allocation of its own. When that fails the call returns 1 and
// must not raise the reference count, or tracking would count as active without its lock.
TEST_F(TrackedHeap, CheckPointLockFailure) {
  {
    FailNthAlloc fail(1);
    EXPECT_EQ(MM_Memory_InitializeCheckPoint(), 1);
  }
  EXPECT_EQ(numMemDebugLockRefs, 0u);
  // Still off: an unknown free is not reported.
  LogCapture log;
  MM_free(nullptr, "fwk/x.cpp", 1);
  EXPECT_EQ(log.lines().size(), 0u);
}

}  // namespace
