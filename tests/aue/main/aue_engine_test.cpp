// The engine's lifecycle, its thread and commands, and its teardown, with
// stub use cases on a hand-built framework handle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "aue_rig.h"
#include "failing_alloc.h"
#include "log_capture.h"
#include "zeb_power.h"

using namespace std::chrono_literals;

namespace {

// Runs one blocking AueGetEvent on its own thread, so a test can see whether the fetch still
// sleeps. result and uc are plain ints written before done is set, so read them after join(). The
// destructor joins too: something must wake the fetch first, and the buffer given to start() must
// outlive the Waiter, which is why tests declare it after the rig and the event.
struct Waiter {
  std::atomic<bool> done{false};
  int result = -1;
  int uc = -1;
  std::thread t;
  void start(AueHandle h, AueUsrCaseId id, void* buf) {
    t = std::thread([this, h, id, buf] {
      result = AueGetEvent(h, id, &uc, buf);
      done = true;
    });
  }
  void join() {
    if (t.joinable()) t.join();
  }
  ~Waiter() { join(); }
};

TEST(AueOpenInit, VersionsLinesAndAllocationFailures) {
  FakeFwk fwk;
  {
    HeapSnapshot before;
    // Majors on both sides of 1 are refused, while minor 99 under major 1 opens below, so a high
    // minor is no ground for refusal.
    for (uint32_t major : {0u, 2u}) {
      AueVer v{major, 0};
      AueHandle h = nullptr;
      EXPECT_EQ(AueOpen(&v, &fwk.h, &h), AUE_EINCOMPATIBLE) << major;
      EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(before.leaked_blocks(), 0) << "a refused version allocates nothing";
    AueVer v{1, 99};
    AueHandle h = nullptr;
    ASSERT_EQ(AueOpen(&v, &fwk.h, &h), AUE_SUCCESS);
    EXPECT_EQ(AueClose(h), AUE_SUCCESS);
    EXPECT_EQ(before.leaked_blocks(), 0);
  }
  // Every allocation of AueOpen failing in turn.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    HeapSnapshot before;
    AueVer v{1, 0};
    AueHandle h = nullptr;
    int r;
    bool fired;
    {
      // The injector lives in its own scope so that it is gone before the checks and AueClose run.
      // fired has to be read while it still exists.
      FailNthAlloc fail(k);
      r = AueOpen(&v, &fwk.h, &h);
      fired = fail.fired();
    }
    // Not fired means AueOpen made fewer than k allocations, so the rounds before have failed each
    // of them once. With two allocations, k = 1 and k = 2 fail and k = 3 succeeds, which is the
    // least the check on k accepts.
    if (!fired) {
      ASSERT_EQ(r, AUE_SUCCESS);
      EXPECT_EQ(AueClose(h), AUE_SUCCESS);
      EXPECT_GT(k, 2);
      break;
    }
    EXPECT_EQ(r, AUE_ENOSWRES);
    EXPECT_EQ(before.leaked_blocks(), 0);
  }
  // Every allocation of AueInit failing in turn.
  AueVer v{1, 0};
  // One handle serves all the rounds below, so a failed AueInit must leave it fit for the next
  // attempt.
  AueHandle h = nullptr;
  ASSERT_EQ(AueOpen(&v, &fwk.h, &h), AUE_SUCCESS);
  AueParam p{16, 28, 0, 0};
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    // Taken after AueOpen and afresh in each round, so the count covers what this one AueInit left
    // behind and not the open engine.
    HeapSnapshot before;
    int r;
    bool fired;
    {
      FailNthAlloc fail(k);
      r = AueInit(h, &p);
      fired = fail.fired();
    }
    if (!fired) {
      ASSERT_EQ(r, AUE_SUCCESS);
      EXPECT_EQ(AueInit(h, &p), AUE_EINVALSTATE) << "a second init";
      // The refused second init must not have disturbed the first: one de-init still succeeds and
      // brings the heap back to the snapshot.
      EXPECT_EQ(AueDeInit(h), AUE_SUCCESS);
      EXPECT_EQ(before.leaked_blocks(), 0);
      EXPECT_GT(k, 5);
      break;
    }
    EXPECT_EQ(r, AUE_ENOSWRES);
    EXPECT_EQ(before.leaked_blocks(), 0);
  }
  // Line counts that would divide by zero or overflow the buffer size.
  struct Lines {
    int32_t tx, rx;
  };
  // 65536 x 65536 is 2^32, which wraps to 0 in 32-bit arithmetic, so a size check made after such
  // a multiplication would let it through.
  for (Lines l : {Lines{0, 28}, Lines{16, 0}, Lines{-1, 28}, Lines{16, -1}, Lines{65536, 65536}}) {
    SCOPED_TRACE(testing::Message() << l.tx << " x " << l.rx);
    HeapSnapshot before;
    AueParam bad{l.tx, l.rx, 0, 0};
    EXPECT_EQ(AueInit(h, &bad), AUE_EBADPARAM);
    EXPECT_EQ(before.leaked_blocks(), 0);
  }
  // De-init then init again works; close without de-init performs it.
  ASSERT_EQ(AueInit(h, &p), AUE_SUCCESS);
  EXPECT_EQ(AueDeInit(h), AUE_SUCCESS);
  ASSERT_EQ(AueInit(h, &p), AUE_SUCCESS);
  EXPECT_EQ(AueClose(h), AUE_SUCCESS);
}

// Runs one use case through init, start, stop and de-init with the island flag set, once without
// and once with the island vote. The flag is set again for each round because the voting round
// ends with it cleared.
TEST(AueIsland, CommandsAreAnsweredWhileTheIslandFlagIsSet) {
  for (uint8_t vote : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(vote));
    ASSERT_EQ(Zeb_SetIslandStatus(1), 1);
    AueRig rig(vote);
    ASSERT_TRUE(rig.up());
    AueUcHandle blob = nullptr;
    // run_within aborts the process at its limit, so a command the engine thread does not answer
    // shows up as a failure after a second and not as a hung test.
    EXPECT_EQ(run_within(1000ms, [&] { return AueUcInit(AUE_UC_BLOB, rig.h, &rig.pkt, &blob); }), 0);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(run_within(1000ms, [&] { return AueUcStartDetect(blob); }), 0);
    EXPECT_TRUE(rig.fwk.registered());
    // The stop sets MAIN_EXIT_TIMG_SIG just before its command signal.
    EXPECT_EQ(run_within(1000ms, [&] { return AueUcStopDetect(blob); }), 0);
    // With vote 0 the status stays 1 across the stop; with vote 1 it has dropped to 0.
    EXPECT_EQ(Zeb_GetIslandStatus(), vote ? 0 : 1) << "with voting the stop leaves the island";
    EXPECT_FALSE(rig.fwk.registered());
    EXPECT_EQ(run_within(1000ms, [&] { return AueUcDeInit(blob); }), 0);
    (void)Zeb_SetIslandStatus(0);
  }
}

TEST(AueThread, FrameFlaggedWhileAnOperationBlocksRunsWhenItReturns) {
  AueRig rig;
  ASSERT_TRUE(rig.up());
  AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
  ASSERT_EQ(AueUcStartDetect(blob), 0);
  // The gate must be armed before the call, or stubSetParam would run straight through and the
  // frame would find an idle engine.
  gStubs.setParamGate.arm();
  int r = -1;
  // AueUcSetParam does not return while its stub is held at the gate, so it needs a thread of its
  // own; this one has to deliver the frame and open the gate.
  std::thread caller([&] { r = AueUcSetParam(blob, &rig.pkt); });
  ASSERT_TRUE(gStubs.setParamGate.waitEntered());
  // The frame call comes back although the command is still held, and blobProcs at 0 shows that
  // the job has been noted but not run.
  EXPECT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_TOUCH_FRAME), ZEB_S_SUCCESS);
  EXPECT_EQ(gStubs.blobProcs.load(), 0);
  gStubs.setParamGate.release();
  caller.join();
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(wait_until([] { return gStubs.blobDone.load() == 1; })) << "the job flagged during the command ran";
}

TEST(AueStates, StopKeepsTheCallbackUntilTheLastUseCaseAndDropsItsPendingJob) {
  AueRig rig;
  ASSERT_TRUE(rig.up());
  AueUcHandle stroke = rig.ucInit(AUE_UC_STROKE);
  AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
  ASSERT_EQ(AueUcStartDetect(stroke), 0);
  ASSERT_EQ(AueUcStartDetect(blob), 0);
  EXPECT_TRUE(rig.fwk.registered());

  StrokeEvent se;
  BlobEvent be;
  Waiter w0, w2;
  w0.start(rig.h, AUE_UC_STROKE, &se);
  // Unlike the later stop of the blob use case, this one neither removes the frame callback nor
  // wakes its own waiter, because another use case is still detecting.
  ASSERT_EQ(AueUcStopDetect(stroke), 0);
  EXPECT_TRUE(rig.fwk.registered()) << "the blob use case still detects";
  // That nothing happens can only be sampled: the pause gives a wrong wake-up time to reach the
  // waiter before done is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(w0.done) << "stopping one of two use cases wakes nobody";

  // A job in progress holds mLock; a second frame waits for it and the stop
  // of the last use case is queued behind it.
  w2.start(rig.h, AUE_UC_BLOB, &be);
  gStubs.blobGate.arm();
  ASSERT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_BASELINED), ZEB_S_SUCCESS);
  ASSERT_TRUE(gStubs.blobGate.waitEntered());
  // This call blocks on the lock held by the running job, so made from the test thread it would
  // keep the gate from ever being released.
  std::thread second([&] { (void)rig.fwk.frame(ZEB_FRAME_DATA_BASELINED); });
  int stopResult = -1;
  std::thread stopper([&] { stopResult = AueUcStopDetect(blob); });
  // Waits until the command bit is pending in the engine thread's signal word. Opening the gate
  // sooner could let the second frame's job run before the stop is queued, and blobProcs would
  // then reach 2.
  ASSERT_TRUE(wait_until([&] {
    return (__atomic_load_n(&rig.h->sMainThreadHdl.nPendingSig, __ATOMIC_SEQ_CST) & (1u << MAIN_CMD_SIG)) != 0;
  }));
  gStubs.blobGate.release();
  stopper.join();
  second.join();
  EXPECT_EQ(stopResult, 0);
  EXPECT_FALSE(rig.fwk.registered());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gStubs.blobProcs.load(), 1) << "the pending job was dropped";
  w2.join();
  // 1 is the result of a fetch that was woken without an event. blobEventType is still 0 from the
  // reset, so the one job that ran gave this waiter nothing to fetch.
  EXPECT_EQ(w2.result, 1);
  EXPECT_EQ(w2.uc, AUE_UC_BLOB);
  EXPECT_FALSE(w0.done);

  // The de-init of the stroke use case wakes its waiter.
  ASSERT_EQ(AueUcDeInit(stroke), 0);
  w0.join();
  EXPECT_EQ(w0.result, 1);
  EXPECT_EQ(w0.uc, AUE_UC_STROKE);
}

// The blocks share one rig and depend on their order: each starts in the state the one before
// left, from idle through detecting and training back to idle. Moving or removing a block changes
// what the next one tests, and the stub counters add up across them.
TEST(AueStates, TransitionTable) {
  AueRig rig;
  ASSERT_TRUE(rig.up());
  AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
  ASSERT_NE(blob, nullptr);
  {
    SCOPED_TRACE("a second init returns the existing context");
    AueUcHandle again = nullptr;
    EXPECT_EQ(AueUcInit(AUE_UC_BLOB, rig.h, &rig.pkt, &again), 0);
    EXPECT_EQ(again, blob);
    EXPECT_EQ(gStubs.inits.load(), 1);
  }
  {
    SCOPED_TRACE("training stop while detecting changes nothing");
    ASSERT_EQ(AueUcStartDetect(blob), 0);
    // The call reports success though it did nothing, so the unchanged state and the stub count of
    // 0 are what show it was ignored.
    EXPECT_EQ(AueUcStopTrng(blob), 0);
    EXPECT_EQ(rig.state(AUE_UC_BLOB), UC_STATE_DETECT);
    EXPECT_TRUE(rig.fwk.registered());
    EXPECT_EQ(gStubs.trngStops.load(), 0);
  }
  {
    SCOPED_TRACE("stop while training logs state 2 and goes idle");
    // The block before leaves the use case detecting, so this also covers going from detection to
    // training without a stop between.
    ASSERT_EQ(AueUcStartTrng(blob), 0);
    EXPECT_EQ(rig.state(AUE_UC_BLOB), UC_STATE_TRNG);
    LogCapture log;
    EXPECT_EQ(AueUcStopDetect(blob), 0);
    EXPECT_EQ(log.count("Trying to stop AUE use case 2 that is in state 2"), 1) << log.dump();
    EXPECT_EQ(rig.state(AUE_UC_BLOB), UC_STATE_IDLE);
    EXPECT_FALSE(rig.fwk.registered());
  }
  {
    SCOPED_TRACE("training start and stop");
    ASSERT_EQ(AueUcStartTrng(blob), 0);
    EXPECT_EQ(AueUcStopTrng(blob), 0);
    // A total of 1 also shows that the AueUcStopDetect in the block above ended training without
    // calling the ucTrngStop stub.
    EXPECT_EQ(gStubs.trngStops.load(), 1);
    EXPECT_EQ(rig.state(AUE_UC_BLOB), UC_STATE_IDLE);
    EXPECT_FALSE(rig.fwk.registered());
  }
  {
    SCOPED_TRACE("start of a use case without a context");
    // Built by hand with a valid id and engine handle, so the arguments pass and the call fails
    // later, on the missing context: AUE_EFAIL and not AUE_EBADPARAM.
    AueUcCommonContext uncreated{AUE_UC_STROKE, rig.h};
    LogCapture log;
    EXPECT_EQ(AueUcStartDetect(&uncreated), AUE_EFAIL);
    EXPECT_EQ(AueUcStartTrng(&uncreated), AUE_EFAIL);
    EXPECT_TRUE(log.contains("AueUcStartDetect: Failed to process START cmd"));
    EXPECT_EQ(rig.state(AUE_UC_STROKE), UC_STATE_IDLE);
    EXPECT_FALSE(rig.fwk.registered());
  }
  {
    SCOPED_TRACE("empty slots");
    // A non-null start value that must not be dereferenced. install_stubs sets no functions for
    // this use case, nor the reset, try and delete functions for the blob one, so the calls below
    // end in AUE_EFAIL.
    AueUcHandle hb = reinterpret_cast<AueUcHandle>(1);
    EXPECT_EQ(AueUcInit(AUE_UC_HANDBIO, rig.h, &rig.pkt, &hb), AUE_EFAIL);
    EXPECT_EQ(rig.h->mUcHdl[AUE_UC_HANDBIO], nullptr);
    EXPECT_EQ(AueUcResetTrng(blob), AUE_EFAIL);
    int sym = 0;
    StrokesTouchTrajectory trj{};
    EXPECT_EQ(AueUcTrySymbol(blob, &trj, &sym), AUE_EFAIL);
    EXPECT_EQ(AueUcDelSymbol(blob, 513), AUE_EFAIL);
    // From here on the arguments themselves are wrong, an id at the limit, a null context and a
    // context without an engine, and the result changes to AUE_EBADPARAM.
    EXPECT_EQ(AueUcInit(AUE_UC_MAXUSERCASES, rig.h, &rig.pkt, &hb), AUE_EBADPARAM);
    EXPECT_EQ(AueUcStartDetect(nullptr), AUE_EBADPARAM);
    AueUcCommonContext unbound{AUE_UC_BLOB, nullptr};
    EXPECT_EQ(AueUcStopDetect(&unbound), AUE_EBADPARAM);
  }
  EXPECT_EQ(AueUcDeInit(blob), 0);
  EXPECT_EQ(gStubs.deinits.load(), 1);
}

// Looks for lost signals and deadlocks between the command path and the frame path. One use case
// runs at a time, so each start registers the frame callback and each stop removes it while frames
// keep arriving.
TEST(AueStates, ThousandsOfStartStopCyclesAgainstAFrameLoop) {
  AueRig rig;
  ASSERT_TRUE(rig.up());
  AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
  AueUcHandle stroke = rig.ucInit(AUE_UC_STROKE);
  std::atomic<bool> stop{false};
  // Declared before the thread because the framework context keeps just the pointer, so the values
  // must outlive the last frame.
  std::vector<int16_t> delta(16 * 28, 5);
  std::thread frames([&] {
    while (!stop) {
      (void)rig.fwk.frame(ZEB_FRAME_DATA_TOUCH_FRAME, delta.data());
      std::this_thread::sleep_for(20us);  // frames come at a rate, not back to back
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // i = 0, 3, 6 and so on take the stroke use case and the rest the blob one, so both switches
    // between use cases and repeats of the same one occur.
    AueUcHandle uc = (i % 3 == 0) ? stroke : blob;
    ASSERT_EQ(run_within(2000ms, [&] { return AueUcStartDetect(uc); }), 0) << i;
    ASSERT_EQ(run_within(2000ms, [&] { return AueUcStopDetect(uc); }), 0) << i;
  }
  // The frame thread uses rig.fwk, so it has to be finished before the rig goes out of scope.
  stop = true;
  frames.join();
  EXPECT_FALSE(rig.fwk.registered());
}

TEST(AueTeardown, EventWaitersAndCallsEndWithDeInit) {
  AueRig rig;
  ASSERT_TRUE(rig.up());
  AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
  ASSERT_EQ(AueUcStartDetect(blob), 0);
  BlobEvent be;
  Waiter w;
  w.start(rig.h, AUE_UC_BLOB, &be);
  // Gives the waiter time to fall asleep inside AueGetEvent, so that the de-init meets a sleeping
  // fetch and not one that has yet to start.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(run_within(2000ms, [&] { return AueDeInit(rig.h); }), 0);
  w.join();
  EXPECT_EQ(w.result, 1);
  EXPECT_EQ(w.uc, AUE_UC_BLOB);
  EXPECT_FALSE(rig.fwk.registered()) << "de-init removes the frame callback";
  EXPECT_EQ(gStubs.deinits.load(), 1) << "and de-inits the live use case";
  // The de-init has already freed the context behind blob through stubDeInit, so a fresh one with
  // the same id and engine stands in for it.
  AueUcCommonContext stale{AUE_UC_BLOB, rig.h};
  EXPECT_EQ(AueUcStartDetect(&stale), AUE_EFAIL);
  int uc = -1;
  EXPECT_EQ(AueGetEvent(rig.h, AUE_UC_BLOB, &uc, &be), AUE_EFAIL);
  // The use case id is written even though the fetch fails.
  EXPECT_EQ(uc, AUE_UC_BLOB);
  EXPECT_EQ(AueDeInit(rig.h), AUE_SUCCESS) << "a second de-init has nothing to do";
}

TEST(AueTeardown, CloseWhileDetectingRemovesTheCallbackAndLeaksNothing) {
  FakeFwk fwk;
  {
    // Once per process the platform sets up what it keeps (trace, driver).
    AueRig warm;
    ASSERT_TRUE(warm.up());
    AueUcHandle uc = warm.ucInit(AUE_UC_BLOB);
    ASSERT_EQ(AueUcStartDetect(uc), 0);
    (void)warm.fwk.frame(ZEB_FRAME_DATA_TOUCH_FRAME);
  }
  // Taken once the warm-up rig has closed, so neither its engine nor the one-time platform setup
  // counts as a leak.
  HeapSnapshot before;
  // The warm-up's own teardown raised deinits to 1. Without the reset the check after AueClose
  // would see 2.
  gStubs.reset();
  AueVer v{1, 0};
  AueHandle h = nullptr;
  ASSERT_EQ(AueOpen(&v, &fwk.h, &h), 0);
  AueParam p{16, 28, 0, 0};
  ASSERT_EQ(AueInit(h, &p), 0);
  install_stubs(h);
  std::vector<uint8_t> packet = aue_packet();
  AueCfgParamPkt pkt{packet.data(), static_cast<int32_t>(packet.size())};
  AueUcHandle blob = nullptr;
  ASSERT_EQ(AueUcInit(AUE_UC_BLOB, h, &pkt, &blob), 0);
  ASSERT_EQ(AueUcStartDetect(blob), 0);
  ASSERT_TRUE(fwk.registered());
  EXPECT_EQ(AueClose(h), AUE_SUCCESS);
  EXPECT_FALSE(fwk.registered());
  EXPECT_EQ(gStubs.deinits.load(), 1);
  EXPECT_EQ(fwk.frame(ZEB_FRAME_DATA_TOUCH_FRAME), ZEB_S_SUCCESS) << "no callback reaches the freed engine";
  EXPECT_EQ(before.leaked_blocks(), 0);
}

TEST(AueEvents, TwoBlobEventsBeforeOneFetchReturnTheSecondByteForByte) {
  AueRig rig;
  ASSERT_TRUE(rig.up());
  AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
  ASSERT_EQ(AueUcStartDetect(blob), 0);
  gStubs.blobEventType = AUE_BLOB_EVENT_MOTION;
  LogCapture log;
  ASSERT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_BASELINED), ZEB_S_SUCCESS);
  // Waiting for the first job before sending the next frame keeps the two apart. Sent together,
  // they could merge into a single flagged job, and no event would be dropped.
  ASSERT_TRUE(wait_until([] { return gStubs.blobDone.load() == 1; }));
  ASSERT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_BASELINED), ZEB_S_SUCCESS);
  ASSERT_TRUE(wait_until([] { return gStubs.blobDone.load() == 2; }));
  BlobEvent got;
  // The filler makes bytes the fetch does not write differ from the stub's event, which is zeroed
  // whole before it is filled, so memcmp covers padding as well.
  std::memset(&got, 0xA5, sizeof got);
  int uc = -1;
  ASSERT_EQ(run_within(2000ms, [&] { return AueGetEvent(rig.h, AUE_UC_BLOB, &uc, &got); }), 0);
  EXPECT_EQ(uc, AUE_UC_BLOB);
  // The stub puts its call number in the id, so 2 marks the event of the second frame.
  EXPECT_EQ(got.motionEvent.id, 2);
  EXPECT_EQ(std::memcmp(&got, &gStubs.blobEvent, sizeof got), 0);
  EXPECT_EQ(log.count("Dropping previous event"), 1) << log.dump();
  // Nothing more is pending: a further fetch blocks until the stop wakes it.
  Waiter w;
  w.start(rig.h, AUE_UC_BLOB, &got);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(w.done);
  ASSERT_EQ(AueUcStopDetect(blob), 0);
  w.join();
  EXPECT_EQ(w.result, 1);
}

TEST(AueEvents, AStopWithNobodyWaitingDoesNotEndTheNextSessionsFirstFetch) {
  AueRig rig;
  ASSERT_TRUE(rig.up());
  AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
  ASSERT_EQ(AueUcStartDetect(blob), 0);
  ASSERT_EQ(AueUcStopDetect(blob), 0);  // wakes a waiter that is not there
  ASSERT_EQ(AueUcStartDetect(blob), 0);
  gStubs.blobEventType = AUE_BLOB_EVENT_MOTION;
  BlobEvent got;
  Waiter w;
  w.start(rig.h, AUE_UC_BLOB, &got);
  std::this_thread::sleep_for(20ms);
  // A wake-up left over from the earlier stop would have ended this fetch at once with result 1.
  // It must sleep on and return 0 with the event of the frame sent next.
  EXPECT_FALSE(w.done);
  ASSERT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_BASELINED), ZEB_S_SUCCESS);
  w.join();
  EXPECT_EQ(w.result, 0);
}

TEST(AueFrames, BaselinedFrameIsCopiedWithinTheEngineBuffer) {
  AueRig rig;
  ASSERT_TRUE(rig.up(4, 5));
  AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
  ASSERT_EQ(AueUcStartDetect(blob), 0);
  // Tells stubBlobProc to keep the first 20 values, which is all that the 4 x 5 buffer holds.
  gStubs.frameValues = 20;
  // The framework reports more values than the engine's 4 x 5 buffer holds.
  std::vector<int16_t> delta(6 * 5);
  // Each value is its own index, so a value in the copy tells where it came from.
  for (size_t i = 0; i < delta.size(); ++i) delta[i] = static_cast<int16_t>(i);
  ASSERT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_BASELINED, delta.data(), 6, 5), ZEB_S_SUCCESS);
  ASSERT_TRUE(wait_until([] { return gStubs.blobDone.load() == 1; }));
  // Rows come upside down from the framework: the first row is its last.
  ASSERT_EQ(gStubs.lastFrame.size(), 20u);
  // Framework row r holds 5r to 5r + 4, so its last row starts with 25. Four rows fit, in the
  // order 25-29, 20-24, 15-19 and 10-14, which puts 14 at index 19. The values 0 to 9 are cut.
  EXPECT_EQ(gStubs.lastFrame[0], 25);
  EXPECT_EQ(gStubs.lastFrame[19], 14);
}

TEST(AueFrames, ControllerStrokesAreCutAndConverted) {
  AueRig rig;
  ASSERT_TRUE(rig.up(30, 16));
  AueUcHandle stroke = rig.ucInit(AUE_UC_STROKE);
  ASSERT_EQ(AueUcStartDetect(stroke), 0);
  uint16_t coords[ZEB_TTW_COORDINATES_BYTES / 2] = {};
  coords[0] = 1280;
  coords[1] = 640;
  uint16_t lengths[ZEB_TTW_MAX_STROKES] = {};
  zebFrameDataEvent ev{};
  ev.CoOrdinates = coords;
  ev.StrokeLength = lengths;
  struct Case {
    std::vector<uint16_t> lens;
    int strokes;
    const char* log;
  };
  // A point takes two 16-bit coordinates, 4 bytes, so this is the number of points the array can
  // hold. The second case asks for cap - 10 + 11 = cap + 1 points, one too many, and loses its
  // whole second stroke.
  const int cap = static_cast<int>(ZEB_TTW_COORDINATES_BYTES / 4);
  const Case cases[] = {
      {std::vector<uint16_t>(16, 1), 15, "Exceeds stroke limit (16 / 15)"},
      {{static_cast<uint16_t>(cap - 10), 11}, 1, "Exceeds stroke limit (2 / "},
      {{2, 3}, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strokes);
    // The array is shared by the cases; without the clearing, lengths from the 16-stroke case
    // would remain behind the shorter ones.
    std::fill(std::begin(lengths), std::end(lengths), 0);
    std::copy(c.lens.begin(), c.lens.end(), lengths);
    ev.NoOfStroke = static_cast<uint16_t>(c.lens.size());
    LogCapture log;
    // AueCopyFrameInfo is called directly here, not through the frame callback, so the test takes
    // the engine lock itself. The strokes are copied out before the lock is released, and the
    // checks work on that copy.
    MM_CriticalSection_Enter(rig.h->mLock);
    EXPECT_EQ(AueCopyFrameInfo(ev, rig.h), 30 * 16);
    const StrokesTouchTrajectory trj = rig.h->sInputData.sStrokeInfo;
    MM_CriticalSection_Leave(rig.h->mLock);
    EXPECT_EQ(trj.nNumStrokes, c.strokes);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log)) << log.dump();
    }
    // The first point is the same in each case, so cutting strokes must not change its conversion
    // from 1280, 640 to 675, 320.
    EXPECT_EQ(trj.aTouchPt[0].x, 675);
    EXPECT_EQ(trj.aTouchPt[0].y, 320);
  }
}

TEST(AueFrames, ControllerDoubleTapPostsSymbol257) {
  AueRig rig;
  ASSERT_TRUE(rig.up());
  AueUcHandle stroke = rig.ucInit(AUE_UC_STROKE);
  ASSERT_EQ(AueUcStartDetect(stroke), 0);
  ASSERT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_DOUBLE_TAP), ZEB_S_SUCCESS);
  StrokeEvent se;
  // With this filler a stroke count of 0 can only come from the fetch having written it.
  std::memset(&se, 0xA5, sizeof se);
  int uc = -1;
  ASSERT_EQ(run_within(2000ms, [&] { return AueGetEvent(rig.h, AUE_UC_STROKE, &uc, &se); }), 0);
  EXPECT_EQ(uc, AUE_UC_STROKE);
  EXPECT_EQ(se.nSymbolId, STROKE_SYMBOL_ID_DOUBLE_TAP);
  EXPECT_EQ(se.sTouchTrj.nNumStrokes, 0);
  // The event came from the engine itself, without a call to the stroke function.
  EXPECT_EQ(gStubs.strokeProcs.load(), 0);
  // With touch reports as well the collector runs instead.
  ASSERT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_DOUBLE_TAP | ZEB_FRAME_DATA_TOUCH_REPORT), ZEB_S_SUCCESS);
  EXPECT_TRUE(wait_until([] { return gStubs.strokeProcs.load() == 1; }));
}

}  // namespace
