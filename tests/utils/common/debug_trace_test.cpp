// Debug trace: routing of words to rings, ring wrap, the dump layout and its
// sizes, lock-creation failures, and tracing from several threads while the
// rings are set up and torn down.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "failing_alloc.h"
#include "utils_common_testing.h"
#include "zeb_debug_trace.h"

namespace {

constexpr int kError = 3;

// One dump of both images into exactly sized buffers.
struct Dump {
  // The fill pattern lets a test tell what the dump wrote from what was there before. The size
  // constants are in bytes, hence the division by 4.
  std::vector<uint32_t> big = std::vector<uint32_t>(ZEB_DEBUG_DUMP_BIMG_BYTES / 4, 0xCCCCCCCCu);
  std::vector<uint32_t> island = std::vector<uint32_t>(ZEB_DEBUG_DUMP_TIMG_BYTES / 4, 0xCCCCCCCCu);
  size_t result = 0;
  // Constructing a Dump takes the snapshot, so the place of the declaration in a test decides
  // which moment it shows.
  Dump() {
    result = ZebDebugTraceDump(big.data(), ZEB_DEBUG_DUMP_BIMG_BYTES, island.data(), ZEB_DEBUG_DUMP_TIMG_BYTES);
  }
};

// Where a ring lies in its dump block.
struct RingView {
  const char* name;
  bool island;
  uint32_t firstWord;
  uint32_t words;
  // Index of the header word that holds the ring's head, the slot the next word goes to.
  uint32_t headWord;
};
// Each block starts with 8 header words, followed by the error, info and data rings. The big block
// is 8 + 2048 + 1024 + 2048 = 5128 words or 20512 bytes; the island block is 8 + 512 + 512 + 1024
// = 2056 words or 8224 bytes.
constexpr RingView kBigErr{"big error", false, 8, 2048, ZEB_DUMP_WORD_ERR_HEAD};
constexpr RingView kBigInfo{"big info", false, 8 + 2048, 1024, ZEB_DUMP_WORD_INFO_HEAD};
constexpr RingView kBigData{"big data", false, 8 + 2048 + 1024, 2048, ZEB_DUMP_WORD_DATA_HEAD};
constexpr RingView kIslErr{"island error", true, 8, 512, ZEB_DUMP_WORD_ERR_HEAD};
constexpr RingView kIslInfo{"island info", true, 8 + 512, 512, ZEB_DUMP_WORD_INFO_HEAD};
constexpr RingView kIslData{"island data", true, 8 + 1024, 1024, ZEB_DUMP_WORD_DATA_HEAD};
const RingView* const kAllRings[] = {&kBigErr, &kBigInfo, &kBigData, &kIslErr, &kIslInfo, &kIslData};

const std::vector<uint32_t>& block(const Dump& d, const RingView& r) { return r.island ? d.island : d.big; }
uint32_t head(const Dump& d, const RingView& r) { return block(d, r)[r.headWord]; }
// The index is reduced modulo the ring size, so callers can pass positions beyond the end, such as
// head + 1.
uint32_t slot(const Dump& d, const RingView& r, uint32_t i) { return block(d, r)[r.firstWord + (i % r.words)]; }
// Gives the number of written words, as long as the ring was cleared by an init and the words
// traced are not zero themselves.
uint32_t nonZero(const Dump& d, const RingView& r) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < r.words; ++i) {
    n += slot(d, r, i) != 0 ? 1u : 0u;
  }
  return n;
}

// The trace state is global to the process. SetUp therefore tears it down first and takes the heap
// snapshot before the init, so that the locks made by the init count as allocated and must be gone
// after TearDown.
class DebugTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZebDebugTraceDeInit();
    heap_ = HeapSnapshot();
    ZebDebugTraceInit();
  }
  void TearDown() override {
    ZebDebugTraceDeInit();
    EXPECT_EQ(heap_.leaked_blocks(), 0) << "trace locks leaked";
  }
  HeapSnapshot heap_;
};

// Compares a dump before and after a single write: the chosen ring must gain exactly the expected
// words, and the other five must keep both contents and heads.
TEST_F(DebugTraceTest, WordsGoToTheRingTheirAreaAndCallSelect) {
  struct Case {
    const char* name;
    // The common signature carries a value for the data calls; the plain trace calls ignore it.
    void (*write)(uint8_t, uint8_t, uint16_t, uint32_t);
    uint8_t area;
    const RingView* ring;
    bool pair;
  };
  const Case cases[] = {
      {"error area", [](uint8_t a, uint8_t f, uint16_t c, uint32_t) { ZebDebugTrace(a, f, c); }, 1, &kBigErr, false},
      {"info area", [](uint8_t a, uint8_t f, uint16_t c, uint32_t) { ZebDebugTrace(a, f, c); }, 129, &kBigInfo, false},
      {"data, error area", [](uint8_t a, uint8_t f, uint16_t c, uint32_t v) { ZebDebugData(a, f, c, v); }, 17,
       &kBigData, true},
      {"data, info area", [](uint8_t a, uint8_t f, uint16_t c, uint32_t v) { ZebDebugData(a, f, c, v); }, 145,
       &kBigData, true},
      {"island error", [](uint8_t a, uint8_t f, uint16_t c, uint32_t) { ZebDebugTrace_tImg(a, f, c); }, 33, &kIslErr,
       false},
      {"island info", [](uint8_t a, uint8_t f, uint16_t c, uint32_t) { ZebDebugTrace_tImg(a, f, c); }, 131, &kIslInfo,
       false},
      {"island data", [](uint8_t a, uint8_t f, uint16_t c, uint32_t v) { ZebDebugData_tImg(a, f, c, v); }, 132,
       &kIslData, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZebDebugTraceInit();  // every ring empty
    // Init clears the rings but not their heads, so the starting slot has to be read and cannot be
    // taken as 0.
    const Dump before;
    c.write(c.area, 0xAB, 0xBEEF, 0x12345678u);
    const Dump after;
    const uint32_t h = head(before, *c.ring);
    EXPECT_EQ(head(after, *c.ring), (h + (c.pair ? 2u : 1u)) % c.ring->words);
    // The area is in the top byte, the next argument in the byte below and the code in the low 16
    // bits: area 1 gives 0x01ABBEEF.
    EXPECT_EQ(slot(after, *c.ring, h), (static_cast<uint32_t>(c.area) << 24) | 0x00ABBEEFu);
    if (c.pair) {
      EXPECT_EQ(slot(after, *c.ring, h + 1), 0x12345678u);
    }
    for (const RingView* r : kAllRings) {
      EXPECT_EQ(nonZero(after, *r), r == c.ring ? (c.pair ? 2u : 1u) : 0u) << r->name;
      if (r != c.ring) {
        EXPECT_EQ(head(after, *r), head(before, *r)) << r->name;
      }
    }
  }
}

TEST_F(DebugTraceTest, RingsWrapAndOverwriteTheOldestSlot) {
  struct Case {
    const RingView* ring;
    void (*write)(uint16_t code);
    bool pair;
  };
  const Case cases[] = {
      {&kBigErr, [](uint16_t c) { ZebDebugTrace(1, 2, c); }, false},
      {&kBigInfo, [](uint16_t c) { ZebDebugTrace(129, 2, c); }, false},
      {&kBigData, [](uint16_t c) { ZebDebugData(1, 2, c, 0xD000u + c); }, true},
      {&kIslErr, [](uint16_t c) { ZebDebugTrace_tImg(33, 20, c); }, false},
      {&kIslInfo, [](uint16_t c) { ZebDebugTrace_tImg(132, 4, c); }, false},
      {&kIslData, [](uint16_t c) { ZebDebugData_tImg(4, 4, c, 0xD000u + c); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ring->name);
    // A data entry takes two words, so the 2048-word data ring holds 1024 entries, while the error
    // ring of the same size holds 2048.
    const uint32_t entries = c.pair ? c.ring->words / 2 : c.ring->words;
    const uint32_t step = c.pair ? 2 : 1;
    // Earlier writes may have left the head anywhere, so all positions below are relative to it.
    const uint32_t h0 = head(Dump(), *c.ring);
    // One entry more than the ring holds: the first one is overwritten.
    for (uint32_t i = 0; i <= entries; ++i) {
      c.write(static_cast<uint16_t>(i + 1));
    }
    const Dump d;
    // One full lap brings the head back to h0 and the extra entry moves it one step further.
    EXPECT_EQ(head(d, *c.ring), (h0 + step) % c.ring->words);
    bool ok = true;
    // Starts at 1 because entry 0 has been overwritten. Entry i carries code i + 1, and its
    // position may exceed the ring, which slot() reduces.
    for (uint32_t i = 1; i <= entries; ++i) {
      const uint32_t at = h0 + i * step;  // where entry i went
      const uint32_t code = i + 1;
      ok = ok && (slot(d, *c.ring, at) & 0xFFFFu) == code;
      if (c.pair) {
        ok = ok && slot(d, *c.ring, at + 1) == 0xD000u + code;
      }
    }
    EXPECT_TRUE(ok) << "ring content out of order";
    EXPECT_EQ(slot(d, *c.ring, h0) & 0xFFFFu, entries + 1) << "oldest slot holds the newest entry";
  }
}

// A repeated init zeroes the words but leaves the heads where they were, so a head other than 0
// does not mean that the ring holds anything.
TEST_F(DebugTraceTest, InitClearsRingsButHeadsKeepTheirValues) {
  ZebDebugTrace(1, 1, 5);
  ZebDebugTrace_tImg(33, 1, 5);
  const Dump before;
  ZebDebugTraceInit();
  const Dump after;
  for (const RingView* r : kAllRings) {
    EXPECT_EQ(nonZero(after, *r), 0u) << r->name;
    EXPECT_EQ(head(after, *r), head(before, *r)) << r->name;
  }
  EXPECT_EQ(after.result, ZEB_DEBUG_DUMP_TOTAL_BYTES);
}

TEST_F(DebugTraceTest, IslandWordsBeforeInitAreLostAndABigWordInitialisesBoth) {
  ZebDebugTraceDeInit();
  {
    const Dump d;
    // Only the two headers of 32 bytes each are delivered when neither image is ready.
    EXPECT_EQ(d.result, 64u);
    EXPECT_EQ(d.big[ZEB_DUMP_WORD_INITIALIZED], 0u);
    EXPECT_EQ(d.island[ZEB_DUMP_WORD_INITIALIZED], 0u);
  }
  ZebDebugTrace_tImg(33, 21, 0);
  ZebDebugData_tImg(33, 21, 0, 9);
  EXPECT_EQ(Dump().result, 64u) << "an island word must not initialise the rings";

  ZebDebugTrace(1, 2, 77);
  const Dump d;
  EXPECT_EQ(d.result, ZEB_DEBUG_DUMP_TOTAL_BYTES);
  // The newest word is one slot behind the head. Adding words - 1 instead of subtracting 1 avoids
  // unsigned underflow when the head is 0.
  EXPECT_EQ(slot(d, kBigErr, head(d, kBigErr) + kBigErr.words - 1), ZebDebugTraceWord(1, 2, 77));
  for (const RingView* r : kAllRings) {
    EXPECT_EQ(nonZero(d, *r), r == &kBigErr ? 1u : 0u) << r->name;
  }
  // A data word initialises lazily as well.
  ZebDebugTraceDeInit();
  ZebDebugData(1, 5, 3, 4096);
  EXPECT_EQ(Dump().result, ZEB_DEBUG_DUMP_TOTAL_BYTES);
}

TEST_F(DebugTraceTest, LockCreationFailureLeavesImagesUninitialisedAndNothingAllocated) {
  // Lock creations in order: big trace, big data, island trace, island data.
  struct Case {
    int failAt;
    // 64 stands for two bare headers; 20544 is the full big block of 20512 bytes plus the island
    // header of 32.
    size_t dumpResult;
    const char* message;
  };
  const Case cases[] = {
      {1, 64, "ZebDebugTraceInit: Cannot create ZEB Debug Trace Mutex"},
      {2, 64, "ZebDebugTraceInit: Cannot create ZEB Debug Data Mutex"},
      {3, 20544, "ZebDebugTraceInit: Cannot create ZEB Debug Trace Mutex"},
      {4, 20544, "ZebDebugTraceInit: Cannot create ZEB Debug Data Mutex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failing lock " + std::to_string(c.failAt));
    // Every case starts without locks. Otherwise the init would not create all four, and failAt
    // would point at the wrong one.
    ZebDebugTraceDeInit();
    ASSERT_EQ(heap_.leaked_blocks(), 0);
    LogCapture log;
    {
      FailNthAlloc fail(c.failAt);
      ZebDebugTraceInit();
      EXPECT_TRUE(fail.fired());
    }
    EXPECT_TRUE(hasLine(log, kError, c.message)) << log.dump();
    const Dump d;
    EXPECT_EQ(d.result, c.dumpResult);
    // Each image needs both its locks. A failure at lock 2 or 4 gives back the one made just
    // before it, while a failure in the island leaves the two locks of the finished big image in
    // place.
    EXPECT_EQ(heap_.leaked_blocks(), c.failAt <= 2 ? 0 : 2) << "a partial set of locks must be given back";
    // Island words are dropped while the island image failed.
    ZebDebugTrace_tImg(33, 1, 1);
    if (c.failAt > 2) {
      // This also needs the dump to clear the part it does not copy, as the fill pattern would
      // count as non-zero.
      EXPECT_EQ(nonZero(Dump(), kIslErr), 0u);
    }
  }
}

// Parts are copied in the order big header, error, info, data, then the same for the island, and
// the dump stops at the first ring that does not fit.
TEST_F(DebugTraceTest, DumpSizesAndShortBuffers) {
  struct Case {
    const char* name;
    size_t bigSize;
    size_t islandSize;
    // Bytes delivered up to the stop. With 12000 bytes for the big block, header and error ring
    // use 32 + 8192 = 8224, and the 3776 left cannot take the info ring's 4096.
    size_t result;
    const char* message;  // substring of the one expected line, or null
    uint32_t bigPresent;  // bits: 0 init, 1 err, 2 info, 3 data
    // A shortage in the big block ends the dump before the island header is filled, so these bits
    // are 0 there even though the island buffer is large enough.
    uint32_t islandPresent;
  };
  const Case cases[] = {
      {"full", 20512, 8224, 28736, nullptr, 0xF, 0xF},
      {"larger than needed", 30000, 9000, 28736, nullptr, 0xF, 0xF},
      {"no room for big error ring", 8000, 8224, 32,
       "Cannot collect bImage ERR_LOG due to limited space: Used 32 / Free 7968", 0x1, 0x0},
      {"no room for big info ring", 12000, 8224, 8224,
       "Cannot collect bImage INFO_LOG due to limited space: Used 8224 / Free 3776", 0x3, 0x0},
      {"no room for big data ring", 20000, 8224, 12320,
       "Cannot collect bImage DATA_LOG due to limited space: Used 12320 / Free 7680", 0x7, 0x0},
      {"no room for island error ring", 20512, 2000, 20544,
       "Cannot collect tImage ERR_LOG due to limited space: Used 20544 / Free 1968", 0xF, 0x1},
      {"no room for island info ring", 20512, 3000, 22592,
       "Cannot collect tImage INFO_LOG due to limited space: Used 22592 / Free 920", 0xF, 0x3},
      {"no room for island data ring", 20512, 8000, 24640,
       "Cannot collect tImage DATA_LOG due to limited space: Used 24640 / Free 3872", 0xF, 0x7},
      {"big buffer below header", 31, 8224, 0, "/ nTraceBufSize = 31", 0x0, 0x0},
      {"island buffer empty", 20512, 0, 0, "/ nTraceBufIslandSize = 0", 0x0, 0x0},
  };
  ZebDebugTrace(1, 1, 1);
  ZebDebugTrace(129, 1, 1);
  ZebDebugData(1, 1, 1, 1);
  ZebDebugTrace_tImg(33, 1, 1);
  ZebDebugTrace_tImg(131, 1, 1);
  ZebDebugData_tImg(4, 1, 1, 1);
  constexpr uint32_t kGuard = 0xDEADBEEFu;
  constexpr size_t kGuardWords = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight guard words follow the stated size, so an overrun lands inside the vector and can be
    // detected.
    std::vector<uint32_t> big(c.bigSize / 4 + kGuardWords, kGuard);
    std::vector<uint32_t> island(c.islandSize / 4 + kGuardWords, kGuard);
    LogCapture log;
    EXPECT_EQ(ZebDebugTraceDump(big.data(), c.bigSize, island.data(), c.islandSize), c.result);
    if (c.message == nullptr) {
      EXPECT_EQ(log.lines().size(), 0u) << log.dump();
    } else {
      ASSERT_EQ(log.lines().size(), 1u) << log.dump();
      EXPECT_NE(log.lines()[0].text.find(c.message), std::string::npos) << log.dump();
    }
    // Nothing is written past the sizes given.
    for (size_t i = c.bigSize / 4 + (c.bigSize % 4 != 0 ? 1 : 0); i < big.size(); ++i) {
      ASSERT_EQ(big[i], kGuard) << "big buffer overrun at word " << i;
    }
    for (size_t i = c.islandSize / 4 + (c.islandSize % 4 != 0 ? 1 : 0); i < island.size(); ++i) {
      ASSERT_EQ(island[i], kGuard) << "island buffer overrun at word " << i;
    }
    if (c.bigSize < 32) {
      continue;  // refused before anything was touched
    }
    // Packs the presence flags from header words 0, 1, 3 and 5 into bits 0 to 3, so a complete
    // block gives 1 + 2 + 4 + 8 = 0xF.
    auto present = [](const std::vector<uint32_t>& b) { return b[0] | (b[1] << 1) | (b[3] << 2) | (b[5] << 3); };
    EXPECT_EQ(present(big), c.bigPresent);
    if (c.islandSize >= 32) {
      EXPECT_EQ(present(island), c.islandPresent);
      EXPECT_EQ(island[7], 0u);
    }
    EXPECT_EQ(big[7], 0u);
    // The parts that were not copied are cleared.
    const size_t bigCopied = (c.bigPresent & 8) ? 20512 : (c.bigPresent & 4) ? 12320 : (c.bigPresent & 2) ? 8224 : 32;
    for (size_t i = bigCopied / 4; i < c.bigSize / 4; ++i) {
      ASSERT_EQ(big[i], 0u) << "big word " << i;
    }
    // The same sums for the smaller island rings: 32 + 2048 = 2080, plus 2048 = 4128, plus 4096 =
    // 8224.
    const size_t islCopied = (c.islandPresent & 8)   ? 8224
                             : (c.islandPresent & 4) ? 4128
                             : (c.islandPresent & 2) ? 2080
                                                     : 32;
    for (size_t i = islCopied / 4; i < c.islandSize / 4; ++i) {
      ASSERT_EQ(island[i], 0u) << "island word " << i;
    }
  }
  // A missing first buffer is refused too.
  uint32_t island[8];
  EXPECT_EQ(ZebDebugTraceDump(nullptr, 20512, island, sizeof(island)), 0u);
}

TEST_F(DebugTraceTest, DumpSizeDependsOnWhichImagesAreReady) {
  EXPECT_EQ(Dump().result, 28736u);
  ZebDebugTraceDeInit();
  EXPECT_EQ(Dump().result, 64u);
  {
    // The first two locks belong to the big image and succeed, so it becomes ready on its own.
    FailNthAlloc fail(3);  // island locks cannot be made
    ZebDebugTraceInit();
  }
  const Dump d;
  EXPECT_EQ(d.result, 20544u);
  EXPECT_EQ(d.big[0], 1u);
  EXPECT_EQ(d.island[0], 0u);
}

TEST_F(DebugTraceTest, ConcurrentFirstTracesInitialiseOnce) {
  constexpr int kThreads = 8;
  // 8 * 200 = 1600 stays below the 2048 slots, so nothing is overwritten and each word can be
  // counted.
  constexpr int kWords = 200;  // 1600 words fit the error ring
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ZebDebugTraceDeInit();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&go, t] {
        // The threads spin until all have been started, so that their first words race for the
        // lazy initialisation.
        while (!go.load(std::memory_order_acquire)) {}
        for (int i = 0; i < kWords; ++i) {
          // The thread number goes into the second byte, which is how the words are sorted back to
          // their threads below. Area 1 keeps every word non-zero.
          ZebDebugTrace(1, static_cast<uint8_t>(t + 1), static_cast<uint16_t>(i + 1));
        }
      });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& th : threads) {
      th.join();
    }
    // If two threads had both run the initialisation, a second set of locks would raise this to 8.
    EXPECT_EQ(heap_.leaked_blocks(), 4) << "one set of four locks";
    const Dump d;
    int perThread[kThreads] = {};
    for (uint32_t i = 0; i < kBigErr.words; ++i) {
      const uint32_t w = slot(d, kBigErr, i);
      if (w != 0) {
        const uint32_t file = (w >> 16) & 0xFF;
        // Checked with ASSERT because the value is used as an array index next.
        ASSERT_GE(file, 1u);
        ASSERT_LE(file, static_cast<uint32_t>(kThreads));
        ++perThread[file - 1];
      }
    }
    // A thread with fewer than 200 words would mean that the rings were cleared again after it had
    // started tracing, or that two threads wrote to one slot.
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(perThread[t], kWords) << "thread " << t << " lost words";
    }
  }
}

// Stress run without checks on the contents: tracing, dumping, init and teardown overlap, and the
// test passes if nothing crashes or hangs and no lock is left over.
TEST_F(DebugTraceTest, TracersSurviveRepeatedDeInitAndInit) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stop, t] {
      uint16_t i = 0;
      while (!stop.load(std::memory_order_acquire)) {
        // Big-image words initialise the rings on demand, so these threads keep bringing the trace
        // back up while the main thread takes it down.
        ZebDebugTrace(static_cast<uint8_t>(t % 2 ? 129 : 1), 1, i);
        ZebDebugData(1, 1, i, i);
        ZebDebugTrace_tImg(33, 1, i);
        ZebDebugData_tImg(4, 1, i, i);
        ++i;
      }
    });
  }
  std::vector<uint32_t> big(ZEB_DEBUG_DUMP_BIMG_BYTES / 4);
  std::vector<uint32_t> island(ZEB_DEBUG_DUMP_TIMG_BYTES / 4);
  for (int i = 0; i < 300; ++i) {
    ZebDebugTraceDeInit();
    // Two rounds in three skip the explicit init, so the dump meets rings that are down or are
    // just being set up by a tracer.
    if (i % 3 == 0) {
      ZebDebugTraceInit();
    }
    // The result is ignored, because it depends on how far the tracers have got.
    ZebDebugTraceDump(big.data(), ZEB_DEBUG_DUMP_BIMG_BYTES, island.data(), ZEB_DEBUG_DUMP_TIMG_BYTES);
  }
  stop.store(true, std::memory_order_release);
  for (std::thread& th : threads) {
    th.join();
  }
  // Comes after the joins, since a tracer still running could initialise the rings again and leave
  // its locks behind.
  ZebDebugTraceDeInit();
  EXPECT_EQ(heap_.leaked_blocks(), 0);
}

}  // namespace
