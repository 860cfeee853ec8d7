// The model store over the host-shared buffer, and the working memory's life.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "failing_alloc.h"
#include "recognizer_fixture.h"

namespace {

using Store = RecognizerTest;

// Slots run from 0 to 4. Slot 4 is marked after SetModelPtr and is seen at once: the store reads
// the flag from the caller's buffer, which must outlive its use.
TEST_F(Store, FreshBufferHasNoDefinedSlotAndBadSlotsAreUndefined) {
  TrainedModelType buf{};
  store().SetModelPtr(&buf);
  for (int u = 0; u < 5; ++u) EXPECT_EQ(store().IsGestDefined(u), 0);
  buf.vDefinedSymbols[4] = 1;
  EXPECT_EQ(store().IsGestDefined(4), 1);
  EXPECT_EQ(store().IsGestDefined(5), 0);
  EXPECT_EQ(store().IsGestDefined(-1), 0);
}

// For one stroke only the counts and lengths are copied. The presets 99, 7 and LOWER survive, so a
// container reused between slots still holds the previous model's angles and signs, and those
// fields mustn't be read for a one-stroke model.
TEST_F(Store, SingleStrokeModelLeavesAnglesPositionsAndSignsOfTheCopy) {
  TrainedModelType buf{};
  CustGestVarContainer& src = buf.vTrainedVAMModel[1];
  src.GestID = 1;
  src.nNumStrokes = 1;
  src.fTotalTrajLength = 2.5f;
  src.aTrainedTrajLength[0] = 2.5f;
  src.aTrainedStrokeAngles[0] = 12.0f;
  store().SetModelPtr(&buf);
  CustGestVarContainer out{};
  out.aTrainedStrokeAngles[0] = 99.0f;
  out.aTrainedRelPos[0] = {7, 7};
  out.aTrainedStrokeSeq[0] = {LOWER, LOWER};
  store().GetARCModel(1, out);
  EXPECT_EQ(out.nNumStrokes, 1);
  EXPECT_EQ(out.fTotalTrajLength, 2.5f);
  EXPECT_EQ(out.aTrainedTrajLength[0], 2.5f);
  EXPECT_EQ(out.aTrainedStrokeAngles[0], 99.0f);
  EXPECT_EQ(out.aTrainedRelPos[0].XRelPos, 7);
  EXPECT_EQ(out.aTrainedStrokeSeq[0].XRelPos, LOWER);
}

// The copy loop is bounded at 15 entries, but the count itself is handed on unchanged as 1000 or
// -1. A caller that loops over the copy has to bound the count itself.
TEST_F(Store, StoredStrokeCountBeyondFifteenCopiesFifteen) {
  TrainedModelType buf{};
  for (int k = 0; k < 15; ++k) buf.vTrainedVAMModel[0].aTrainedStrokeAngles[k] = static_cast<float>(k);
  buf.vTrainedVAMModel[0].nNumStrokes = 1000;
  store().SetModelPtr(&buf);
  // The canary sits directly behind the container, so a write past its end shows up as a changed
  // byte.
  struct {
    CustGestVarContainer out;
    uint8_t canary[64];
  } probe;
  std::memset(&probe, 0xA5, sizeof(probe));
  store().GetARCModel(0, probe.out);
  EXPECT_EQ(probe.out.nNumStrokes, 1000);
  EXPECT_EQ(probe.out.aTrainedStrokeAngles[14], 14.0f);
  for (uint8_t b : probe.canary) ASSERT_EQ(b, 0xA5);
  buf.vTrainedVAMModel[0].nNumStrokes = -1;
  store().GetARCModel(0, probe.out);
  EXPECT_EQ(probe.out.nNumStrokes, -1);
}

TEST_F(Store, ResetClearsModelCountsLengthsAndAnglesButKeepsPositionsAndSigns) {
  TrainedModelType buf;
  // A non-zero fill makes any field that the reset skips visible.
  std::memset(&buf, 0x11, sizeof(buf));
  buf.vTrainedVAMModel[3].aTrainedRelPos[2] = {1, -1};
  buf.vTrainedVAMModel[3].aTrainedStrokeSeq[2] = {HIGHER, LOWER};
  store().SetModelPtr(&buf);
  // The reset writes straight into the caller's buffer. Positions and signs of the old symbol
  // remain there, so a slot's contents are only meaningful while vDefinedSymbols is set.
  store().ResetModel(3, true);
  EXPECT_EQ(buf.vDefinedSymbols[3], 0);
  const auto* hmm = reinterpret_cast<const uint8_t*>(&buf.vTrainedHMMModel[3]);
  for (size_t i = 0; i < sizeof(HMMParamSetFLOAT); ++i) ASSERT_EQ(hmm[i], 0) << i;
  const CustGestVarContainer& g = buf.vTrainedVAMModel[3];
  EXPECT_EQ(g.GestID, 0);
  EXPECT_EQ(g.nNumStrokes, 0);
  EXPECT_EQ(g.fTotalTrajLength, 0.0f);
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(g.aTrainedStrokeAngles[k], 0.0f);
    EXPECT_EQ(g.aTrainedTrajLength[k], 0.0f);
  }
  EXPECT_EQ(g.aTrainedRelPos[2].YRelPos, -1);
  EXPECT_EQ(g.aTrainedStrokeSeq[2].YRelPos, LOWER);
  EXPECT_EQ(buf.vDefinedSymbols[2], 0x11111111);  // other slots untouched
}

// The return value is 0 for success and 1 for refusal. There is no reference count: one
// vammem_free releases the memory even after a refused second call, and it clears the global
// pointers along with the record.
TEST(WorkingMemory, ASecondAllocationIsRefusedAndKeepsTheFirst) {
  ASSERT_EQ(vammem_alloc(), 0);
  sVammemHeap* first = vammem_get();
  float* training = AllTrajs;
  EXPECT_EQ(vammem_alloc(), 1);
  EXPECT_EQ(vammem_get(), first);
  EXPECT_EQ(AllTrajs, training);
  vammem_free();
  EXPECT_EQ(vammem_get(), nullptr);
  EXPECT_EQ(AllTrajs, nullptr);
  vammem_free();  // twice is harmless
}

// Fails the first allocation, then the second, and so on, until a run completes without reaching
// the failing one. There are 1 + 16 + 1 = 18 allocations, so k = 19 is the first to succeed; a new
// buffer in vammem_alloc changes that number.
TEST(WorkingMemory, EveryFailedAllocationIsReportedAndLeavesNothing) {
  const HeapSnapshot before;
  for (int k = 1;; ++k) {
    int32_t r;
    bool fired;
    {
      // The inner scope ends the forced failure before the expectations run, as those may allocate
      // too.
      FailNthAlloc fail(k);
      r = vammem_alloc();
      fired = fail.fired();
    }
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(k, 19);  // the record, sixteen training buffers and the training scratch
      vammem_free();
      break;
    }
    EXPECT_EQ(r, 1) << "allocation " << k;
    EXPECT_EQ(vammem_get(), nullptr);
    EXPECT_EQ(aSingleSample, nullptr);
    EXPECT_EQ(before.leaked_blocks(), 0) << "allocation " << k;
  }
  EXPECT_EQ(before.leaked_blocks(), 0);
}

// The heap often hands back the block just freed, so the 0x5A pattern would reappear if
// vammem_alloc relied on fresh memory being zero. The training buffers are separate blocks and are
// checked on their own.
TEST(WorkingMemory, ComesClearedEvenWhereTheLastLifeWrote) {
  ASSERT_EQ(vammem_alloc(), 0);
  std::memset(static_cast<void*>(vammem_get()), 0x5A, sizeof(sVammemHeap));
  std::memset(mBMat, 0x5A, sizeof(double) * 800);
  vammem_free();
  ASSERT_EQ(vammem_alloc(), 0);
  const auto* p = reinterpret_cast<const uint8_t*>(vammem_get());
  for (int i = 0; i < vammem_size(); ++i) ASSERT_EQ(p[i], 0) << i;
  for (int i = 0; i < 800; ++i) ASSERT_EQ(mBMat[i], 0.0) << i;
  for (int i = 0; i < 400; ++i) ASSERT_EQ(aSingleSample[i], 0) << i;
  vammem_free();
}

// A buffer the host kept across restarts may hold anything.
class HostileBuffer : public RecognizerTest {
 protected:
  // Whatever the buffer holds, the answer must be -1, a built-in number from 1 to 9, or 15 + slot,
  // which gives 15 to 19.
  void evaluateAll() {
    store().SetModelPtr(&buf);
    for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
      const int32_t g = evaluate(sample(m, 900 + m));
      EXPECT_TRUE(g == -1 || (g >= 1 && g <= 9) || (g >= 15 && g <= 19)) << g;
    }
    // Built-in models aren't scored for two strokes, so 1 to 9 would be wrong here.
    strokes::Drawing c = sample(0, 990);
    const int32_t g2 = evaluate({c[0], c[0]});
    EXPECT_TRUE(g2 == -1 || (g2 >= 15 && g2 <= 19)) << g2;
    // Taps have no extent; the point is that evaluation ends, whatever it returns.
    strokes::Drawing tap = {{{300, 300}}, {{302, 301}, {302, 301}}};
    (void)evaluate(tap);
  }
  // Not initialised here: each test fills it before use.
  TrainedModelType buf;
};

// The model tables are valid, so the stroke counts are the only damage.
TEST_F(HostileBuffer, StrokeCountsOf1000AndMinusOne) {
  std::memset(&buf, 0, sizeof(buf));
  for (int u = 0; u < 5; ++u) {
    putBuiltinInSlot(buf, u, u);
    buf.vTrainedVAMModel[u].nNumStrokes = (u % 2 == 0) ? 1000 : -1;
  }
  evaluateAll();
}

TEST_F(HostileBuffer, NaNEverywhereAndEverySlotDefined) {
  const float nan = std::nanf("");
  auto* f = reinterpret_cast<float*>(&buf);
  for (size_t i = 0; i < sizeof(buf) / sizeof(float); ++i) f[i] = nan;
  // The NaN pattern also landed in the integer fields. Flags and counts are set again so that the
  // slots aren't passed over for their stroke count: slots 0 to 2 meet the one-stroke drawings, 3
  // and 4 the two-stroke ones.
  for (int u = 0; u < 5; ++u) {
    buf.vDefinedSymbols[u] = 1;
    buf.vTrainedVAMModel[u].nNumStrokes = u < 3 ? 1 : 2;
  }
  evaluateAll();
}

TEST_F(HostileBuffer, RandomBytes) {
  // The fixed seed makes a failure repeatable; the generator runs on, so each round gets different
  // bytes.
  std::mt19937 gen(7);
  auto* b = reinterpret_cast<uint8_t*>(&buf);
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < sizeof(buf); ++i) b[i] = static_cast<uint8_t>(gen());
    evaluateAll();
  }
}

TEST_F(HostileBuffer, RandomDrawingsWithAnyClaimedLength) {
  std::memset(&buf, 0, sizeof(buf));
  putBuiltinInSlot(buf, 0, 0);
  store().SetModelPtr(&buf);
  std::mt19937 gen(11);
  // Values from -3 up put the markers -1 and -2 at arbitrary, also odd, positions.
  std::uniform_int_distribution<int> value(-3, 1200);
  // The claimed length may be negative or exceed the buffer, so the entry has to limit it before
  // reading.
  std::uniform_int_distribution<int> claim(-10, 600);
  for (int round = 0; round < 200; ++round) {
    std::vector<int16_t> in(VAM_MAX_INPUT_VALUES);
    for (auto& v : in) v = static_cast<int16_t>(value(gen));
    const int32_t g = VAMEvaluateSingleInput(in.data(), claim(gen), fix, custom, flags[0]);
    // Only slot 0 is defined, which leaves 15 as the one possible user result.
    EXPECT_TRUE(g == -1 || (g >= 1 && g <= 9) || g == 15) << g;
  }
}

TEST_F(RecognizerTest, NoWorkingMemoryIsNoGesture) {
  // From here until the next allocation store() would dereference null; evaluate() only passes
  // through the entry, which has to notice the missing memory.
  vammem_free();
  EXPECT_EQ(evaluate(sample(0, 5)), -1);
  ASSERT_EQ(vammem_alloc(), 0);
}

}  // namespace
