// Stroke collection: per-frame touch points in, the collector's state after
// each frame out; the double tap, the limits, and the refused parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "aueStrokeCollect.h"
#include "failing_alloc.h"
#include "log_capture.h"

namespace {

// Fixed stroke settings the cases below are worked out on (not the shipped
// configuration's): 30 reports/s, 15 strokes, 3000 ms, shortest 50 ms, gap
// 300 ms, order 10, ratios 0.3, tap cluster 300 ms, 2000 um at 62.5 um.
StrokeParams referenceStroke() {
  StrokeParams s{};
  s.sPreProcParams = {0, 15, 3000, 50, 30, 300, 10, 0.2f, 0.3f, 0.3f};
  s.sDoubleTapParams = {300, 2000.0f, 62.5f, 62.5f};
  return s;
}

// At 30 reports/s the settings become 30 * 3000 / 1000 = 90 frames for the length limit, 30 * 300
// / 1000 = 9 frames for both the gap and the tap cluster, and 2000 / 62.5 = 32 px for the tap
// distance. The cases tune their own copy of this set.
StrokeCollectParams reference() {
  StrokeCollectParams p{};
  const StrokeParams s = referenceStroke();
  EXPECT_EQ(Aue_Stroke_Collect_Derive_Params(&s, &p), AUE_SUCCESS);
  return p;
}

// Both points are handed to the collector whatever n says; the helpers below leave a slot that is
// not in use at (0, 0).
struct Frame {
  int n;  // touches reported
  AueTouchPoint a, b;
};
Frame T(int x, int y) { return {1, {x, y}, {0, 0}}; }
Frame T2(int x0, int y0, int x1, int y1) { return {2, {x0, y0}, {x1, y1}}; }
const Frame Z = {0, {0, 0}, {0, 0}};

std::vector<Frame> hold(int frames, int x, int y) { return std::vector<Frame>(static_cast<size_t>(frames), T(x, y)); }
std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Collector {
 public:
  // ASSERT_EQ returns from the function and cannot be used in a constructor, so a failed Init is
  // reported here and the case runs on with h still null.
  explicit Collector(const StrokeCollectParams& p) { EXPECT_EQ(Aue_Stroke_Collect_Init(&p, &h), AUE_SUCCESS); }
  ~Collector() { Aue_Stroke_Collect_DeInit(&h); }
  // The destructor releases h, so a copy would release the same context a second time.
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // The state after each frame; event holds the last finished drawing.
  std::string feed(const std::vector<Frame>& frames) {
    // Each frame adds one digit, which works as long as the states stay below 10. The collector
    // keeps its state between calls, so a second feed goes on where the first one ended.
    std::string states;
    for (const Frame& f : frames) {
      AueTouchInfo ti{true, f.n, {f.a, f.b}};
      AueNoiseInfo ni{};
      // With the first field true the touches are to be collected, and the pointer to a finished
      // trajectory stays null. The other pointers refer to locals of this one frame.
      StrokeTouchInput in{true, &ti, &ni, nullptr};
      states += static_cast<char>('0' + Aue_Stroke_Collect_Proc(h, &in, &event));
    }
    return states;
  }

  StrokeCollectHandle h = nullptr;
  StrokeEvent* event = nullptr;
};

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

TEST(StrokeCollect, DerivesFramesAndPixelsFromTheReferenceSettings) {
  const StrokeCollectParams p = reference();
  EXPECT_EQ(p.nMaxStrokes, 15);
  EXPECT_EQ(p.nStrokeLenMax, 90);
  // 30 * 50 / 1000 is 1.5 and is cut to 1.
  EXPECT_EQ(p.nStrokeLenMin, 1);
  EXPECT_EQ(p.nMaxDeltaBetweenStrokes, 9);
  EXPECT_EQ(p.nDoubleTapMaxClusterLen, 9);
  EXPECT_EQ(p.nDoubleTapMaxDistance, 32.0f);
  EXPECT_EQ(Aue_Stroke_Collect_Check_Params(&p), AUE_SUCCESS);
}

TEST(StrokeCollect, DerivedProductsDoNotOverflow) {
  StrokeParams s = referenceStroke();
  s.sPreProcParams.nReportRate = 30;
  s.sPreProcParams.nStrokeLenMaxMs = std::numeric_limits<int32_t>::max();
  s.sPreProcParams.nMaxDeltaBetweenStrokesMs = std::numeric_limits<int32_t>::min();
  StrokeCollectParams p{};
  Aue_Stroke_Collect_Derive_Params(&s, &p);
  EXPECT_EQ(p.nStrokeLenMax, 64424509);  // 30 * (2^31 - 1) / 1000, in 64 bits
  // 30 * -2^31 / 1000 is about -64424509.4, cut toward zero.
  EXPECT_EQ(p.nMaxDeltaBetweenStrokes, -64424509);
  // The length is far beyond 360 samples and the gap is below 1, so each of the two is reason
  // enough to refuse the set.
  EXPECT_EQ(Aue_Stroke_Collect_Check_Params(&p), AUE_EBADPARAM);
}

struct Row {
  const char* name;
  void (*tune)(StrokeCollectParams&);
  std::vector<Frame> frames;
  std::string states;  // after each frame: 0 not started .. 5 double tap
};

void none(StrokeCollectParams&) {}
// With one stroke allowed the first lift decides the drawing, so it shows at once whether the
// budget is used up: four samples and a lift end in 4, five samples and a lift end in 3.
void budget5(StrokeCollectParams& p) {
  p.nStrokeLenMax = 5;
  p.nMaxStrokes = 1;
}
void oneStroke(StrokeCollectParams& p) { p.nMaxStrokes = 1; }
void twoStrokes(StrokeCollectParams& p) { p.nMaxStrokes = 2; }
// Keeps the 15 strokes of the reference, so a drawing here ends through the gap and not through
// the stroke count.
void gap3(StrokeCollectParams& p) { p.nMaxDeltaBetweenStrokes = 3; }
void interpMin3(StrokeCollectParams& p) {
  p.bInterpolationEnable = 1;
  p.nStrokeLenMin = 3;
  p.nMaxStrokes = 1;
}

class CollectTable : public ::testing::TestWithParam<Row> {};

TEST_P(CollectTable, StatesAfterEachFrame) {
  StrokeCollectParams p = reference();
  GetParam().tune(p);
  // Each row gets its own collector, created after the tuning, so no state carries over from
  // another row.
  Collector c(p);
  EXPECT_EQ(c.feed(GetParam().frames), GetParam().states);
}

// A string needs one digit per frame: 1 is a touch, 2 a touch-free frame in the gap, 3 an abort, 4
// a finished drawing. In TapsTooFarApartAreADrawing the taps are 100 px apart, over the 32 px
// allowed, so the second lift gives 2 and the third free frame gives 4. In
// TwoTapsWithTwoStrokesStillDoubleTap the same lift reaches the stroke limit and completes the
// double tap, and the double tap wins.
const Row kRows[] = {
    // The budget of N samples aborts the next frame, even the final lift.
    {"BudgetFilledAbortsEvenOnTheLift", budget5, hold(5, 400, 400) + std::vector<Frame>{Z}, "111113"},
    {"BudgetLessOneFinishes", budget5, hold(4, 400, 400) + std::vector<Frame>{Z}, "11114"},
    {"AfterAbortTheNextFrameStartsAfresh", budget5, hold(5, 400, 400) + std::vector<Frame>{Z, T(9, 9), Z}, "11111314"},
    // Two touches 135 px apart merge; 136 px is a second finger.
    {"TouchesAt135PixelsMerge", oneStroke, {T(300, 300), T2(300, 300, 435, 300), T(300, 300), Z}, "1114"},
    {"TouchesAt136PixelsAbortAtTheLift", oneStroke, {T(300, 300), T2(300, 300, 436, 300), T(300, 300), Z}, "1113"},
    {"ThreeMergesAccepted",
     oneStroke,
     {T2(300, 300, 310, 300), T2(300, 300, 310, 300), T2(300, 300, 310, 300), Z},
     "1114"},
    {"TheFourthMergeIsASecondFinger",
     oneStroke,
     {T2(300, 300, 310, 300), T2(300, 300, 310, 300), T2(300, 300, 310, 300), T2(300, 300, 310, 300), Z},
     "11113"},
    {"MultiTouchSurvivesIntoTheNextStroke", none, {T(300, 300), T2(300, 300, 800, 300), Z}, "113"},
    // (0, 0) is no touch; (-100, -100) a touch that becomes a missing sample.
    {"OriginIsNoTouch", oneStroke, {T(0, 0), T(0, 0)}, "00"},
    {"MissingSampleIsATouch", oneStroke, {T(-100, -100), T(500, 500), T(500, 500), T(500, 500), Z}, "11114"},
    {"OnlyMissingSamplesAbort", oneStroke, {T(-100, -100), T(-100, -100), Z}, "113"},
    {"TwoTapsAreADoubleTap", none, {T(500, 500), T(501, 500), Z, Z, T(510, 505), T(510, 506), Z}, "1122115"},
    {"LongStrokeThenTapIsADoubleTap", none, hold(20, 500, 500) + std::vector<Frame>{Z, T(520, 500), Z},
     repeat('1', 20) + "215"},
    {"TapsTooFarApartAreADrawing", gap3, {T(500, 500), Z, T(600, 500), Z, Z, Z}, "121224"},
    {"OneStrokeFinishesAtItsLift", oneStroke, {T(10, 10), T(20, 20), Z}, "114"},
    {"TwoTapsWithTwoStrokesStillDoubleTap", twoStrokes, {T(500, 500), Z, T(505, 500), Z}, "1215"},
    {"TwoStrokesFinishAtTheSecondLift", twoStrokes, {T(500, 500), Z, T(900, 500), Z}, "1214"},
    // The lift frame counts as the first touch-free frame.
    {"GapOfThreeEndsOnTheThirdFreeFrame", gap3, {T(10, 10), T(20, 20), Z, Z, Z}, "11224"},
    {"TouchInTheGapStartsTheNextStroke", gap3, {T(10, 10), Z, Z, T(300, 300), Z, Z, Z}, "1221224"},
    // With interpolation a stroke needs nStrokeLenMin + 1 valid samples.
    {"InterpolationMinimumMet", interpMin3, {T(10, 10), T(20, 20), T(30, 30), T(40, 40), Z}, "11114"},
    {"InterpolationMinimumMissed", interpMin3, {T(10, 10), T(20, 20), T(30, 30), Z}, "1113"},
};

// The row name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Frames, CollectTable, ::testing::ValuesIn(kRows),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(StrokeCollect, DoubleTapEventCarriesBothStrokes) {
  Collector c(reference());
  LogCapture log;
  ASSERT_EQ(c.feed({T(500, 500), T(500, 500), Z, T(510, 500), T(510, 500), Z}), "112115");
  ASSERT_NE(c.event, nullptr);
  EXPECT_EQ(c.event->nSymbolId, STROKE_SYMBOL_ID_DOUBLE_TAP);
  EXPECT_EQ(c.event->sTouchTrj.nNumStrokes, 2);
  EXPECT_EQ(c.event->sTouchTrj.aStrokeLen[0], 2);
  EXPECT_EQ(c.event->sTouchTrj.aStrokeLen[1], 2);
  EXPECT_EQ(c.event->sTouchTrj.aStrokeLen[2], 0);
  // The strokes lie one after another in a single array. The second starts at index aStrokeLen[0]
  // = 2, and 2 + 2 = 4 is the first index past both.
  EXPECT_EQ(c.event->sTouchTrj.aTouchPt[2].x, 510);
  EXPECT_EQ(c.event->sTouchTrj.aTouchPt[4].x, 0) << "nothing past the strokes";
  EXPECT_EQ(log.count_at_level(3), 0) << log.dump();
}

TEST(StrokeCollect, EventPointerIsWrittenOnlyWhenADrawingFinishes) {
  Collector c(reference());
  StrokeEvent sentinel{};
  c.event = &sentinel;
  // One sample and two free frames leave the drawing 2 frames into a gap of 9, so nothing has
  // finished yet and the pointer must still be the sentinel.
  c.feed({T(10, 10), Z, Z});
  EXPECT_EQ(c.event, &sentinel);
}

TEST(StrokeCollect, AbortsSayWhy) {
  StrokeCollectParams p = reference();
  p.nStrokeLenMax = 3;
  // One collector serves all the steps below, because an abort ends the drawing and the next frame
  // starts a new one.
  Collector c(p);
  LogCapture log;
  c.feed(hold(4, 50, 50));
  EXPECT_TRUE(log.contains("Input Exceeds Limit: 4 / 3")) << log.dump();
  // The touches are 490 px apart on each axis, far too much for a merge, so the lift aborts the
  // drawing.
  c.feed({T2(10, 10, 500, 500), Z});
  EXPECT_TRUE(log.contains("Multi Stroke Detected"));
  c.feed({T(-100, -100), Z});
  EXPECT_TRUE(log.contains("Incomplete Stroke"));
  // The log shows squared distances: 10 px apart gives 10 * 10 = 100, and the limit of 135 px
  // gives 135 * 135 = 18225.
  c.feed({T2(10, 10, 20, 10)});
  EXPECT_TRUE(log.contains("PeakMerge: PeakDist = 100, MaxTresh = 18225"));
}

// Sx * Sx passes 32 bits for a long stroke far from the origin.
TEST(StrokeCollect, LongStrokeFarFromTheOriginThenATapIsADoubleTap) {
  StrokeCollectParams p = reference();
  // The reference limit of 90 would abort a stroke of 180 samples. Without interpolation 360 is
  // the longest limit the check accepts.
  p.nStrokeLenMax = 360;
  Collector c(p);
  // The coordinate sum reaches 180 * 1900 = 342000, whose square is about 1.17e11, while 2^31 is
  // about 2.1e9. The first stroke is also far longer than the 9-frame tap cluster, yet a tap 5 px
  // away still completes the double tap.
  const std::string s = c.feed(hold(180, 1900, 1900) + std::vector<Frame>{Z, T(1905, 1900), T(1905, 1901), Z});
  EXPECT_EQ(s, repeat('1', 180) + "2115");
  ASSERT_NE(c.event, nullptr);
  EXPECT_EQ(c.event->sTouchTrj.aStrokeLen[0], 180);
}

struct Refusal {
  const char* name;
  void (*tune)(StrokeCollectParams&);
};

class Refused : public ::testing::TestWithParam<Refusal> {};

// A refused set must change nothing on either path: Set_Params keeps the values of the live
// collector, and Init leaves the caller's handle as it was.
TEST_P(Refused, LeavesThePreviousParametersAndInitFails) {
  Collector c(reference());
  StrokeCollectParams bad = reference();
  GetParam().tune(bad);
  EXPECT_EQ(Aue_Stroke_Collect_Set_Params(c.h, &bad), AUE_EBADPARAM);
  EXPECT_EQ(c.h->sParams.nStrokeLenMax, 90);
  EXPECT_EQ(c.h->sParams.nMaxStrokes, 15);
  EXPECT_EQ(c.h->sParams.nPreprocFilterOrder, 10);
  // This address is just a non-null marker that the case compares and does not dereference.
  // Starting from null would not show whether Init had stored a null.
  StrokeCollectHandle h2 = reinterpret_cast<StrokeCollectHandle>(&c);
  EXPECT_EQ(Aue_Stroke_Collect_Init(&bad, &h2), AUE_EBADPARAM);
  EXPECT_EQ(h2, reinterpret_cast<StrokeCollectHandle>(&c)) << "no handle on failure";
}

// Stroke count and filter order are tried on both sides of their ranges. The NaN row has a reason
// of its own: NaN compares false with any bound, so a check for below 0 or above 1 would let it
// through.
const Refusal kRefusals[] = {
    {"Strokes16", [](StrokeCollectParams& p) { p.nMaxStrokes = 16; }},
    {"Strokes0", [](StrokeCollectParams& p) { p.nMaxStrokes = 0; }},
    {"Length181Interpolated",
     [](StrokeCollectParams& p) {
       // Interpolation doubles the length that has to fit, so 181 asks for 362 of 360 samples. The
       // same 181 is within the limit when interpolation is off.
       p.nStrokeLenMax = 181;
       p.bInterpolationEnable = 1;
     }},
    {"Length361", [](StrokeCollectParams& p) { p.nStrokeLenMax = 361; }},
    {"LengthNegative", [](StrokeCollectParams& p) { p.nStrokeLenMax = -5; }},
    {"LengthHugeInterpolated",
     [](StrokeCollectParams& p) {
       // Twice this value is 2^31, one more than an int32_t can hold. A doubled length that
       // wrapped to a negative number would slip under the upper limit.
       p.nStrokeLenMax = 0x40000000;
       p.bInterpolationEnable = 1;
     }},
    {"Gap0", [](StrokeCollectParams& p) { p.nMaxDeltaBetweenStrokes = 0; }},
    {"Order0", [](StrokeCollectParams& p) { p.nPreprocFilterOrder = 0; }},
    {"Order11", [](StrokeCollectParams& p) { p.nPreprocFilterOrder = 11; }},
    {"OrderNegative", [](StrokeCollectParams& p) { p.nPreprocFilterOrder = -1; }},
    {"MissingRatioAboveOne", [](StrokeCollectParams& p) { p.nPreprocMissingTouchRatioThreshold = 1.5f; }},
    {"ShiftRatioNegative", [](StrokeCollectParams& p) { p.nPreprocFreqShiftRatioThreshold = -0.1f; }},
    {"ShiftRatioNaN",
     [](StrokeCollectParams& p) { p.nPreprocFreqShiftRatioThreshold = std::numeric_limits<float>::quiet_NaN(); }},
    {"TapDistanceOfPitchZero",
     [](StrokeCollectParams& p) {
       // The pitch exists only in the settings, as the collector's parameters hold the distance
       // already in pixels. The row therefore goes through the derivation, and the check must
       // refuse what comes out of it.
       StrokeParams s = referenceStroke();
       s.sDoubleTapParams.nPixelPitchRxUm = 0.0f;
       Aue_Stroke_Collect_Derive_Params(&s, &p);
     }},
};

INSTANTIATE_TEST_SUITE_P(Params, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(StrokeCollect, LengthLimitsWithInterpolation) {
  StrokeCollectParams p = reference();
  p.bInterpolationEnable = 1;
  p.nStrokeLenMax = 180;
  EXPECT_EQ(Aue_Stroke_Collect_Check_Params(&p), AUE_SUCCESS);
  LogCapture log;
  p.nStrokeLenMax = 181;
  EXPECT_EQ(Aue_Stroke_Collect_Check_Params(&p), AUE_EBADPARAM);
  EXPECT_TRUE(log.contains("strokeSetParam - Max stroke length greater than allowed! Requested: 362, Max: 360"));
  // Back to an accepted length, so the next refusal can come from the stroke count alone.
  p.nStrokeLenMax = 90;
  p.nMaxStrokes = 16;
  EXPECT_EQ(Aue_Stroke_Collect_Check_Params(&p), AUE_EBADPARAM);
  EXPECT_TRUE(log.contains("strokeSetParam - Max strokes greater than allowed! Requested: 16, Max: 15"));
}

TEST(StrokeCollect, InitWithoutMemoryStoresNoHandle) {
  const StrokeCollectParams p = reference();
  // Taken before the first Init, so the count at the end covers the failed call as well as the
  // successful Init and DeInit.
  HeapSnapshot before;
  StrokeCollectHandle h = nullptr;
  {
    // Created before the failure is armed, so its own allocations cannot use it up. The block ends
    // both helpers before the second Init, which needs its memory.
    LogCapture log;
    FailNthAlloc fail(1);
    EXPECT_EQ(Aue_Stroke_Collect_Init(&p, &h), AUE_ENOSWRES);
    EXPECT_TRUE(log.contains("Aue_Stroke_Collect_Init - No memory to create stroke collect context"));
  }
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Aue_Stroke_Collect_Init(&p, &h), AUE_SUCCESS);
  EXPECT_EQ(Aue_Stroke_Collect_DeInit(&h), AUE_SUCCESS);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(before.leaked_blocks(), 0);
}

TEST(StrokeCollect, ResetKeepsTheParametersAndAnEmptyHandleIsLogged) {
  Collector c(reference());
  // Leaves a stroke open with two samples in it, so the cleared state and length below are the
  // work of the reset.
  c.feed({T(10, 10), T(20, 20)});
  Aue_Stroke_Collect_Reset_Ctxt(c.h);
  EXPECT_EQ(c.h->eState, SAMPLE_COLLECTION_NOT_STARTED);
  EXPECT_EQ(c.h->nTotalInputLen, 0);
  EXPECT_EQ(c.h->sParams.nStrokeLenMax, 90);
  LogCapture log;
  Aue_Stroke_Collect_Reset_Ctxt(nullptr);
  EXPECT_TRUE(log.contains("Invalid Handle"));
}

}  // namespace
