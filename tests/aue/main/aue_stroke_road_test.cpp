// The stroke use case through the whole engine: touch reports handed over by
// the framework's callback path, the engine thread's frame job, the stroke
// collector and AueGetEvent for use case 0 -- byte for byte what the collector
// itself gives for the same frames. Also the use case's own operations.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "aueCfg.h"
#include "aueStroke.h"
#include "aue_rig.h"
#include "aue_stroke_rig.h"
#include "failing_alloc.h"
#include "log_capture.h"

using namespace std::chrono_literals;

namespace {

// Tests the stroke use case at two levels. StrokeRoad sends touch reports through the framework
// callback, the engine thread and AueGetEvent, while a second collector fed the same samples
// supplies the expected event; StrokeOps calls the use case's operations directly. A counting
// wrapper around strokeProc lets frame() wait until the engine thread has run one report before
// the next is pushed. Tests that use push() or the framework handle directly leave the second
// collector behind, so they must not rely on the expected event.
constexpr int kTx = 30;
constexpr int kRx = 16;

// Raised on the engine thread and read by the test, hence atomic. It outlives each fixture, so
// SetUp resets it.
std::atomic<int> gStrokeFrames{0};

// Counts after strokeProc has returned, so whoever sees the new count knows the collector has
// taken the sample. What the engine does with the returned event comes after the count.
int countingStrokeProc(AueUcHandle h, StrokeTouchInput* in, StrokeEvent** pp) {
  const int r = strokeProc(h, in, pp);
  ++gStrokeFrames;
  return r;
}

struct Pt {
  int x, y;  // (0, 0): no touch
};

class StrokeRoad : public testing::Test {
 protected:
  void SetUp() override {
    packet = reference_config_packet();
    if (packet.empty()) GTEST_SKIP() << "touchcfg is not built in this configuration";
    ASSERT_TRUE(rig.open());
    AueParam p{kTx, kRx, 1080, 1920};
    ASSERT_EQ(AueInit(rig.h, &p), 0);
    // Replaced after AueInit, which sets up the operation table, and before any report is pushed,
    // so that no frame escapes the count.
    rig.h->pBImgCtxt->sUcFrameFunc.strokeProc = countingStrokeProc;
    AueCfgParamPkt pkt{packet.data(), static_cast<int32_t>(packet.size())};
    ASSERT_EQ(AueUcInit(AUE_UC_STROKE, rig.h, &pkt, &uc), 0);
    ASSERT_NE(uc, nullptr);
    ASSERT_EQ(AueUcStartDetect(uc), 0);
    gStrokeFrames = 0;
    // The same collector on its own, for the expected events.
    StrokeCollectParams cp{};
    // Uses the settings the engine parsed in AueUcInit, so this has to follow it. Both collectors
    // then run with the same limits, and any difference in their events comes from the path
    // between them.
    Aue_Stroke_Collect_Derive_Params(&rig.h->pBImgCtxt->sConfigParams.sStrokeParams, &cp);
    ASSERT_EQ(Aue_Stroke_Collect_Init(&cp, &direct), 0);
  }
  void TearDown() override { Aue_Stroke_Collect_DeInit(&direct); }

  // One frame of touch reports through the framework's callback.
  void push(uint16_t bits, Pt p) {
    // This is the record the callback path reads. It is cleared first so that nothing of the
    // previous report remains in a report without a touch.
    zebTouchOutput& to = rig.fwk.ctx->sCurrentTouchEvent.sTouchEvent.sTouchOutput;
    std::memset(&to, 0, sizeof to);
    to.numFrame = 1;
    to.frame[0].hasTouch = p.x != 0 || p.y != 0;
    to.frame[0].numTouch = to.frame[0].hasTouch ? 1 : 0;
    to.frame[0].pt[0].x = p.x;
    to.frame[0].pt[0].y = p.y;
    EXPECT_EQ(rig.fwk.frame(bits), ZEB_S_SUCCESS);
  }
  // Runs one report in lockstep: push, wait for the engine thread, then give the same sample to
  // the second collector. The returned state is that of the second collector; the engine's own
  // result shows only through eventWaiting() and fetch(). With one report under way at a time, the
  // frame ring cannot fill up.
  StrokeCollectState frame(uint16_t bits, Pt p) {
    const int before = gStrokeFrames;
    push(bits, p);
    EXPECT_TRUE(wait_until([&] { return gStrokeFrames == before + 1; }));
    AueTouchInfo ti{false, (p.x != 0 || p.y != 0) ? 1 : 0, {{p.x, p.y}, {0, 0}}};
    AueNoiseInfo ni{false, 0, 0, 1, 0, 0.12f};
    StrokeTouchInput in{true, &ti, &ni, nullptr};
    return Aue_Stroke_Collect_Proc(direct, &in, &expected);
  }
  // Blocks until the engine has an event; run_within aborts the binary if none comes within two
  // seconds. The 0xA5 fill makes bytes that AueGetEvent leaves unwritten show up in a comparison,
  // and the id of -1 shows whether it was set.
  std::vector<uint8_t> fetch(int* uc = nullptr) {
    std::vector<uint8_t> bytes(sizeof(StrokeEvent), 0xA5);
    int id = -1;
    EXPECT_EQ(run_within(2000ms, [&] { return AueGetEvent(rig.h, AUE_UC_STROKE, &id, bytes.data()); }), 0);
    EXPECT_EQ(id, AUE_UC_STROKE);
    if (uc != nullptr) *uc = id;
    return bytes;
  }
  // Looks at the flag without consuming the event. The lock is needed because the engine thread
  // can change the flag at the same time.
  bool eventWaiting() {
    MM_CriticalSection_Enter(rig.h->mEventLock[AUE_UC_STROKE]);
    const bool v = rig.h->sEventInfo[AUE_UC_STROKE].isValid != 0;
    MM_CriticalSection_Leave(rig.h->mEventLock[AUE_UC_STROKE]);
    return v;
  }

  AueRig rig;
  std::vector<uint8_t> packet;
  AueUcHandle uc = nullptr;
  StrokeCollectHandle direct = nullptr;
  // Set by the second collector's Proc call; the tests read it and do not free it.
  StrokeEvent* expected = nullptr;
};

// Two touches of two reports each, about 5 px apart, with two empty reports between them. The
// gesture is complete on the first empty report after the second touch, so none of the six reports
// before it may finish one.
TEST_F(StrokeRoad, DoubleTapFromTouchReportsReachesAueGetEventByteForByte) {
  const std::vector<Pt> frames = {{500, 800}, {501, 800}, {0, 0}, {0, 0}, {505, 803}, {505, 804}};
  for (const Pt& p : frames) EXPECT_NE(frame(0x1F, p), SAMPLE_COLLECTION_DONE_GESTURE);
  EXPECT_FALSE(eventWaiting());
  ASSERT_EQ(frame(0x1F, {0, 0}), SAMPLE_COLLECTION_DONE_GESTURE);
  ASSERT_NE(expected, nullptr);
  const std::vector<uint8_t> got = fetch();
  EXPECT_EQ(std::memcmp(got.data(), expected, sizeof(StrokeEvent)), 0);
  // The event is read as a client would read the raw buffer: the symbol is the int32 at offset 0
  // and the stroke count the one at offset 4. Copying avoids reading a byte vector through an
  // int32 pointer.
  int32_t sym;
  std::memcpy(&sym, got.data(), 4);
  EXPECT_EQ(sym, STROKE_SYMBOL_ID_DOUBLE_TAP);
  int32_t strokes;
  std::memcpy(&strokes, got.data() + 4, 4);
  EXPECT_EQ(strokes, 2);
}

struct TapPair {
  const char* name;
  int first, gap, second;  // reports touching, without a touch, touching
  int dx;                  // pixels between the taps
  int travel;              // pixels the second touch moves per report
  bool doubleTap;
};

class StrokeRoadTaps : public StrokeRoad, public testing::WithParamInterface<TapPair> {};

// What the reference settings make of two touches, through the engine: taps
// as short as one report, a pause of 400 ms (12 reports) and a second tap
// 4 mm (64 px) away are one double tap; taps 200 px apart and a tap before a
// short swipe are not.
TEST_P(StrokeRoadTaps, ReferenceSettingsTellDoubleTapsFromOtherTouches) {
  const TapPair& c = GetParam();
  std::vector<Pt> frames;
  for (int i = 0; i < c.first; ++i) frames.push_back({500, 800});
  for (int i = 0; i < c.gap; ++i) frames.push_back({0, 0});
  // TapThenShortSwipe has dx 0 and travel 30, so its five reports sit at x 500, 530, 560, 590 and
  // 620, a path of 120 px.
  for (int i = 0; i < c.second; ++i) frames.push_back({500 + c.dx + i * c.travel, 800});
  // Twenty empty reports are more than the 15 allowed between strokes, so a tap still waiting for
  // a partner runs out before the count is checked.
  for (int i = 0; i < 20; ++i) frames.push_back({0, 0});
  int doubleTaps = 0;
  for (const Pt& p : frames) doubleTaps += frame(0x1F, p) == SAMPLE_COLLECTION_DONE_GESTURE;
  EXPECT_EQ(doubleTaps, c.doubleTap ? 1 : 0);
  // The count came from the second collector; the fetch confirms that the engine reached the same
  // symbol. It is made only after a double tap, since fetching with no event waiting would block
  // until run_within aborts.
  if (doubleTaps == 1) {
    int32_t sym = 0;
    std::memcpy(&sym, fetch().data(), 4);
    EXPECT_EQ(sym, STROKE_SYMBOL_ID_DOUBLE_TAP);
  }
}

// GoogleTest puts the name into the test's own name, so it must be unique and consist of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Pairs, StrokeRoadTaps,
                         testing::Values(TapPair{"OneReportEach", 1, 4, 1, 0, 0, true},
                                         TapPair{"SixReportsEach", 6, 4, 6, 0, 0, true},
                                         TapPair{"TwelveReportsApart", 2, 12, 2, 0, 0, true},
                                         TapPair{"FourMillimetresApart", 2, 4, 2, 64, 0, true},
                                         TapPair{"TwoHundredPixelsApart", 2, 4, 2, 200, 0, false},
                                         TapPair{"TapThenShortSwipe", 2, 4, 5, 0, 30, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// Replaces the real operation to hold the engine thread inside a command. The settings stay as
// they were, so the frames queued meanwhile run under the reference values.
int gatedSetParam(AueUcHandle, void*) {
  gStubs.setParamGate.pass();
  return 0;
}

// While the engine thread is held in a command, pushed frames pile up in the ring. Of n + 2 pushes
// into a ring of depth n, the first n wait and are run after the release, and the last two are
// dropped and counted. The two drops give a single log line.
TEST_F(StrokeRoad, FramesWaitingForABusyEngineThreadAreAllRunAndAFullRingCountsTheRest) {
  rig.h->pBImgCtxt->sUcFunc.ucSetParam[AUE_UC_STROKE] = gatedSetParam;
  // Armed before the command starts; otherwise the engine thread could pass the gate before the
  // frames are pushed.
  gStubs.setParamGate.arm();
  AueCfgParamPkt pkt{packet.data(), static_cast<int32_t>(packet.size())};
  // The command needs a thread of its own because the call does not return while the gate holds
  // the engine thread.
  std::thread cmd([&] { EXPECT_EQ(AueUcSetParam(uc, &pkt), 0); });
  ASSERT_TRUE(gStubs.setParamGate.waitEntered());
  LogCapture log;
  const int n = static_cast<int>(AUE_FRAME_RING_DEPTH);
  for (int i = 0; i < n + 2; ++i) push(0x1F, {500 + i, 800});
  gStubs.setParamGate.release();
  cmd.join();
  EXPECT_TRUE(wait_until([&] { return gStrokeFrames == n; }));
  // Both numbers belong to the engine, so they are read under its lock and in one hold.
  MM_CriticalSection_Enter(rig.h->mLock);
  const int32_t samples = reinterpret_cast<StrokeCtxt*>(uc)->pStrokeCollectHdl->nTotalInputLen;
  const uint32_t dropped = rig.h->nFrameRingDropped;
  MM_CriticalSection_Leave(rig.h->mLock);
  EXPECT_EQ(samples, n) << "no sample of the burst is lost";
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(log.count("frame ring full"), 1) << log.dump();
}

// The finger is still down when detection stops, so the stroke never completes. AueGetEvent must
// then return 1 instead of 0, which tells the waiter that it was woken without an event.
TEST_F(StrokeRoad, StopMidDrawingWakesTheWaiterWithoutAnEvent) {
  std::atomic<int> got{-1};
  std::thread waiter([&] {
    std::vector<uint8_t> bytes(sizeof(StrokeEvent), 0);
    int id = -1;
    got = run_within(2000ms, [&] { return AueGetEvent(rig.h, AUE_UC_STROKE, &id, bytes.data()); });
  });
  frame(0x1F, {500, 800});
  frame(0x1F, {510, 800});
  ASSERT_EQ(AueUcStopDetect(uc), 0);
  waiter.join();
  EXPECT_EQ(got, 1);
  EXPECT_FALSE(eventWaiting());
}

// Only the double tap bit is set, so the engine makes the event itself without calling strokeProc.
// Since fetch() fills its buffer with 0xA5, equality also proves that all bytes after the symbol
// were written as zero.
TEST_F(StrokeRoad, ControllerDoubleTapIsSymbol257WithAZeroTrajectory) {
  EXPECT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_DOUBLE_TAP), ZEB_S_SUCCESS);
  const std::vector<uint8_t> got = fetch();
  EXPECT_EQ(gStrokeFrames, 0) << "the controller's double tap needs no collector";
  std::vector<uint8_t> want(sizeof(StrokeEvent), 0);
  const int32_t sym = STROKE_SYMBOL_ID_DOUBLE_TAP;
  std::memcpy(want.data(), &sym, 4);
  EXPECT_EQ(got, want);
}

// With both bits set the touch report decides: the collector runs on the empty report, stays idle,
// and the controller's double tap gives no event of its own.
TEST_F(StrokeRoad, TouchReportsAndControllerDoubleTapRunTheCollector) {
  EXPECT_EQ(frame(ZEB_FRAME_DATA_TOUCH_REPORT | ZEB_FRAME_DATA_DOUBLE_TAP, {0, 0}), SAMPLE_COLLECTION_NOT_STARTED);
  EXPECT_FALSE(eventWaiting());
}

class StrokeOps : public testing::Test {
 protected:
  void SetUp() override {
    packet = reference_config_packet();
    if (packet.empty()) GTEST_SKIP() << "touchcfg is not built in this configuration";
    AueCfgParamPkt pkt{packet.data(), static_cast<int32_t>(packet.size())};
    ASSERT_EQ(AueParseConfigParams(&pkt, &cfg), AUE_SUCCESS);
    ASSERT_EQ(strokeInit(&cfg, &h), 0);
  }
  // GoogleTest calls this after a skipped SetUp too, and some tests free the context themselves,
  // so h may be null here.
  void TearDown() override {
    if (h != nullptr) strokeDeInit(h);
  }
  // The use case's handle is the address of its StrokeCtxt, which lets the tests look at the
  // collector inside.
  StrokeCtxt* ctx() { return reinterpret_cast<StrokeCtxt*>(h); }

  std::vector<uint8_t> packet;
  // The accepted settings. Tests copy them and change single fields, so that a refusal can be
  // traced to the changed field.
  AueConfigParams cfg{};
  AueUcHandle h = nullptr;
};

struct Detect {
  const char* name;
  int32_t strokes;
  std::vector<int32_t> lens;
};

class StrokeDetectRefusal : public StrokeOps, public testing::WithParamInterface<Detect> {};

TEST_P(StrokeDetectRefusal, IsBadParam) {
  StrokesTouchTrajectory t{};
  t.nNumStrokes = GetParam().strokes;
  for (size_t k = 0; k < GetParam().lens.size(); ++k) t.aStrokeLen[k] = GetParam().lens[k];
  // A marker value: a refused trajectory must leave the caller's symbol untouched.
  int sym = 12345;
  EXPECT_EQ(strokeDetect(h, &t, &sym), AUE_EBADPARAM);
  EXPECT_EQ(sym, 12345);
}

// Most cases sit one step past a limit: 16 strokes, 361 points in one stroke, and 200 + 161 = 361
// in two. INT32_MAX + 2 wraps to a negative 32-bit sum, which a check of the total against 360
// alone would let through, so each length has to be checked as well.
INSTANTIATE_TEST_SUITE_P(Trajectories, StrokeDetectRefusal,
                         testing::Values(Detect{"NegativeStrokeCount", -1, {}}, Detect{"SixteenStrokes", 16, {}},
                                         Detect{"NegativeLength", 1, {-1}},
                                         Detect{"LengthsThatWrapTheSum", 2, {INT32_MAX, 2}},
                                         Detect{"MoreThan360InAll", 2, {200, 161}}, Detect{"OneStrokeOf361", 1, {361}}),
                         [](const auto& i) { return std::string(i.param.name); });

// 200 + 160 = 360 is the largest total accepted, one point below the refused 200 + 161. For the
// full trajectory only the acceptance is checked, not which symbol comes out.
TEST_F(StrokeOps, EmptyTrajectoryIsNoSymbolAnd360PointsAreTaken) {
  if (h == nullptr) return;
  StrokesTouchTrajectory t{};
  int sym = 0;
  EXPECT_EQ(strokeDetect(h, &t, &sym), 0);
  EXPECT_EQ(sym, STROKE_SYMBOL_ID_INVALID);
  t.nNumStrokes = 2;
  t.aStrokeLen[0] = 200;
  t.aStrokeLen[1] = 160;
  EXPECT_EQ(strokeDetect(h, &t, &sym), 0);
}

// The call updates the collector and the classifier, and a refusal by either must leave both
// alone. First the classifier's count of 6 is bad, then the collector's filter order of 0;
// nMaxStrokes stays 15 both times although 3 was offered. Once both parts are acceptable, 3 and
// the filter order 4 take effect together.
TEST_F(StrokeOps, SetParamRefusingEitherPartAppliesNeither) {
  if (h == nullptr) return;
  AueConfigParams next = cfg;
  next.sStrokeParams.sPreProcParams.nMaxStrokes = 3;
  next.sStrokeParams.sClassifierParams.nMaxGestures = 6;
  EXPECT_EQ(strokeSetParam(h, &next), AUE_EBADPARAM);
  EXPECT_EQ(ctx()->pStrokeCollectHdl->sParams.nMaxStrokes, 15);
  next.sStrokeParams.sClassifierParams.nMaxGestures = 5;
  next.sStrokeParams.sPreProcParams.nPreprocFilterOrder = 0;
  EXPECT_EQ(strokeSetParam(h, &next), AUE_EBADPARAM);
  EXPECT_EQ(ctx()->pStrokeCollectHdl->sParams.nMaxStrokes, 15);
  next.sStrokeParams.sPreProcParams.nPreprocFilterOrder = 4;
  EXPECT_EQ(strokeSetParam(h, &next), 0);
  EXPECT_EQ(ctx()->pStrokeCollectHdl->sParams.nMaxStrokes, 3);
  EXPECT_EQ(ctx()->pStrokeCollectHdl->sParams.nPreprocFilterOrder, 4);
}

TEST_F(StrokeOps, InitRefusesTheGestureCountItsSetParamRefuses) {
  if (h == nullptr) return;
  strokeDeInit(h);
  h = nullptr;
  AueConfigParams bad = cfg;
  bad.sStrokeParams.sClassifierParams.nMaxGestures = 6;  // within the entry's bounds 1 .. 10
  AueUcHandle h2 = nullptr;
  LogCapture log;
  EXPECT_EQ(strokeInit(&bad, &h2), AUE_EBADPARAM);
  EXPECT_EQ(h2, nullptr);
  EXPECT_TRUE(log.contains("StrokeInit: Create stroke classifier context failed")) << log.dump();
  // Works only if the refused init gave back the recognizer's memory. It also leaves TearDown a
  // context to free.
  ASSERT_EQ(strokeInit(&cfg, &h), 0);
  EXPECT_EQ(strokeSetParam(h, &bad), AUE_EBADPARAM);
}

TEST_F(StrokeOps, InitFailuresReportThePartAndLeakNothing) {
  if (h == nullptr) return;
  strokeDeInit(h);  // the recognizer's working memory is one per engine
  h = nullptr;
  // Taken after the fixture's context is freed, so the balance covers just the inits made below.
  HeapSnapshot before;
  AueConfigParams bad = cfg;
  bad.sStrokeParams.sDoubleTapParams.nPixelPitchRxUm = 0.0f;  // "logged and kept" by the packet
  AueUcHandle h2 = nullptr;
  LogCapture log;
  EXPECT_EQ(strokeInit(&bad, &h2), AUE_EBADPARAM);
  EXPECT_TRUE(log.contains("StrokeInit: Create stroke collect context failed"));
  EXPECT_EQ(h2, nullptr);
  // Fails the first allocation of strokeInit, then the second, and so on. Once k exceeds the
  // number of allocations the failure no longer fires: with three allocations, k = 1 to 3 must
  // give AUE_ENOSWRES and k = 4 succeeds and ends the loop.
  for (int k = 1;; ++k) {
    FailNthAlloc fail(k);
    const int r = strokeInit(&cfg, &h2);
    if (!fail.fired()) {
      ASSERT_EQ(r, 0);
      strokeDeInit(h2);
      break;
    }
    EXPECT_EQ(r, AUE_ENOSWRES) << "allocation " << k;
    EXPECT_EQ(h2, nullptr);
  }
  EXPECT_EQ(before.leaked_blocks(), 0);
}

TEST_F(StrokeOps, ControllerStrokesAreClassifiedOnTheirFrame) {
  if (h == nullptr) return;
  // The collector holds a stroke in progress; the controller's trajectory
  // does not wait for it.
  AueTouchInfo ti{true, 1, {{300, 300}, {0, 0}}};
  AueNoiseInfo ni{};
  StrokesTouchTrajectory trj{};
  StrokeTouchInput in{true, &ti, &ni, &trj};
  StrokeEvent* ev = nullptr;
  EXPECT_EQ(strokeProc(h, &in, &ev), 1);
  EXPECT_EQ(ev, nullptr);
  // Without preprocessing, the controller's trajectory is classified at once. It has no strokes,
  // so the result is an event with the invalid symbol rather than no event.
  in.bRunPreProc = false;
  EXPECT_EQ(strokeProc(h, &in, &ev), 0);
  // The event lives inside the context, so the caller must not free it.
  ASSERT_EQ(ev, &ctx()->sStrokeEvent);
  EXPECT_EQ(ev->nSymbolId, STROKE_SYMBOL_ID_INVALID);
  // The stroke begun by the first call is still in progress, so the controller's trajectory did
  // not disturb the collector.
  EXPECT_EQ(ctx()->pStrokeCollectHdl->eState, SAMPLE_COLLECTION_IN_PROGRESS_STROKE);
}

}  // namespace
