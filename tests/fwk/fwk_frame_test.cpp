// The worker's frame road on the fake AFE: the hand-over's sub-state filter
// and pools, the full touch-event queue, active idle, noise mitigation and
// pending stops, touch-to-wake records, the frame-data client and logging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "fwk_rig.h"
#include "log_capture.h"
#include "remote_heap.h"

namespace {

// True only when both pools hold their full count, so a single buffer kept by any path makes it
// false. Ask only once the worker is idle, as a frame in progress holds its buffers rightly. The
// casts are there because the count function takes a non-const handle.
bool pools_full(const ZebCtxt_bImg* c) {
  auto* m = const_cast<BqHandle*>(&c->mMMapBufferQ);
  auto* r = const_cast<BqHandle*>(&c->mHalFrameDataBufferQ);
  return BQ_GetFreeBufferCount(m) == ZEB_MMAP_BUFFER_COUNT && BQ_GetFreeBufferCount(r) == ZEB_HAL_FRAME_RECORD_COUNT;
}

// ---- sub-state filter of the frame callback ----

struct FilterCase {
  const char* name;
  SubStateType sub;
  afe_hal_data_type kind;
  uint32_t notify;
  bool kept;
};

// The notify flag decides only for touch frames in active idle. The rows with notify 1 in gesture
// idle and AFE test show that it does not rescue a touch frame there.
const FilterCase kFilter[] = {
    {"ActiveKeepsTouch", SUB_STATE_ACTIVE, AFE_HAL_FRAME_DATA, 0, true},
    {"ActiveKeepsTtw", SUB_STATE_ACTIVE, AFE_HAL_TTW_DATA, 0, true},
    {"ActiveKeepsTest", SUB_STATE_ACTIVE, AFE_HAL_TEST_DATA, 0, true},
    {"IdleDropsTouchWithoutNotify", SUB_STATE_ACTIVE_IDLE, AFE_HAL_FRAME_DATA, 0, false},
    {"IdleKeepsTouchWithNotify", SUB_STATE_ACTIVE_IDLE, AFE_HAL_FRAME_DATA, 1, true},
    {"IdleKeepsTtw", SUB_STATE_ACTIVE_IDLE, AFE_HAL_TTW_DATA, 0, true},
    {"IdleKeepsTest", SUB_STATE_ACTIVE_IDLE, AFE_HAL_TEST_DATA, 0, true},
    {"GestureIdleDropsTouch", SUB_STATE_GESTURE_IDLE, AFE_HAL_FRAME_DATA, 1, false},
    {"GestureIdleKeepsTtw", SUB_STATE_GESTURE_IDLE, AFE_HAL_TTW_DATA, 0, true},
    {"GestureDropsTest", SUB_STATE_GESTURE, AFE_HAL_TEST_DATA, 0, false},
    {"GestureKeepsTtw", SUB_STATE_GESTURE, AFE_HAL_TTW_DATA, 0, true},
    {"AfeTestKeepsTest", SUB_STATE_AFE_TEST, AFE_HAL_TEST_DATA, 0, true},
    {"AfeTestDropsTouch", SUB_STATE_AFE_TEST, AFE_HAL_FRAME_DATA, 1, false},
    {"AfeTestDropsTtw", SUB_STATE_AFE_TEST, AFE_HAL_TTW_DATA, 0, false},
    {"NoiseMitigationKeepsTouch", SUB_STATE_NOISE_MITIGATION, AFE_HAL_FRAME_DATA, 0, true},
};

class FwkSubStateFilter : public ::testing::TestWithParam<FilterCase> {};

// A dropped frame must log exactly one line and a kept one none. Both must end with full pools,
// since the drop path gives buffers back itself while a kept frame returns them after the worker
// has processed it.
TEST_P(FwkSubStateFilter, KeepsOrGivesBackAndEveryBufferReturns) {
  const FilterCase& c = GetParam();
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(2);
  rig.set_sub_state(c.sub);
  LogCapture log;
  fake_afe::Frame f = rig.touch_frame({});
  f.kind = c.kind;
  f.notify = c.notify;
  // Each kind needs its matching detail field, because touch_frame builds an ordinary touch frame.
  if (c.kind == AFE_HAL_TTW_DATA) f.ttwType = AFE_HAL_TTW_DOUBLE_TAP;
  if (c.kind == AFE_HAL_TEST_DATA) f.frame_type = ZOR_AFE_TEST;
  ASSERT_TRUE(rig.deliver(f));
  EXPECT_EQ(log.count("Dropping stale frames"), c.kept ? 0 : 1) << log.dump();
  EXPECT_TRUE(pools_full(rig.ctx()));
  // The rig goes down in the ordinary sub-state, not in the one under test.
  rig.set_sub_state(SUB_STATE_ACTIVE);
}

INSTANTIATE_TEST_SUITE_P(Cases, FwkSubStateFilter, ::testing::ValuesIn(kFilter),
                         [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

TEST(FwkHandOver, FramesBeyondThePoolAreGivenBackAtOnceAndNothingWaits) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(2);
  // The worker stops at the frame boundary, so the FIFO fills up.
  MM_CriticalSection_Enter(rig.ctx()->mFrameLock);
  // Six frames meet a worker that cannot finish any. Two find no record, so four are held, and the
  // callback must refuse the surplus without waiting for the worker.
  for (int i = 0; i < 6; ++i) fake_afe::push(rig.touch_frame({}));
  // The count is read before the lock is released. Once the worker runs it returns records, and a
  // late frame could then find one.
  ASSERT_TRUE(fake_afe::wait_delivered());
  EXPECT_EQ(fake_afe::dropped_no_record(), 2);
  MM_CriticalSection_Leave(rig.ctx()->mFrameLock);
  EXPECT_TRUE(rig.worker_idle());
  EXPECT_TRUE(pools_full(rig.ctx()));
}

// The worker has chosen the touch path for the oldest frame and waits for the
// frame lock, held by an AFE test; the test flushes that frame and its job's
// first frame comes. That frame is the test's, not the touch path's.
TEST(FwkHandOver, AFrameFlushedWhileTheWorkerWaitsLeavesTheNextToItsOwnPath) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(2);
  // With logging on, each logged frame advances the packet sequence, which is how the test later
  // tells one processed frame from two.
  ASSERT_EQ(Zeb_ToggleLogging(rig.h, 1), ZEB_S_SUCCESS);
  LogCapture log;
  MM_CriticalSection_Enter(rig.ctx()->mFrameLock);
  fake_afe::push(rig.touch_frame({}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The log line is the sign that the worker has made its choice and is heading for the lock.
  // Flushing earlier would remove the frame before any path was chosen and miss the case. The five
  // second limit turns a stuck worker into a failed assertion.
  while (log.count("ZebThread_Func: frame -> BASIC_TOUCH") == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(log.count("ZebThread_Func: frame -> BASIC_TOUCH"), 1) << log.dump();
  // The sub-state changes before the test frame is pushed, as the callback filter drops test data
  // in some other sub-states. The flush then removes the touch frame that the worker has already
  // decided on.
  rig.set_sub_state(SUB_STATE_AFE_TEST);
  ZebThread_FlushFrames(rig.h);
  // Taken after the flush and before the test frame, so the expected step of one belongs to the
  // test frame alone.
  const uint32_t seq = zeb_log_next_sequence();
  fake_afe::Frame test = rig.touch_frame({});
  test.kind = AFE_HAL_TEST_DATA;
  test.frame_type = ZOR_AFE_TEST;
  fake_afe::push(test);
  ASSERT_TRUE(fake_afe::wait_delivered());
  MM_CriticalSection_Leave(rig.ctx()->mFrameLock);
  ASSERT_TRUE(rig.worker_idle());
  EXPECT_EQ(log.count("ZebThread_Func: frame -> AFE_TEST"), 1) << log.dump();
  EXPECT_EQ(zeb_log_next_sequence(), seq + 1) << "the test frame is logged as one";
  EXPECT_EQ(log.count_at_level(3), 0) << log.dump();
  EXPECT_EQ(rig.queued_events(), 0u) << "a test frame makes no touch event";
  EXPECT_TRUE(pools_full(rig.ctx()));
  rig.set_sub_state(SUB_STATE_ACTIVE);
}

// ---- touch-event queue ----

TEST(FwkEvents, WhenTheQueueIsFullTheLiftReplacesTheNewestEvent) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle();
  // The guard bounds the loop, because early frames may queue no event and a broken path would
  // never fill the queue.
  int guard = 0;
  while (rig.queued_events() < ZEB_TOUCH_EVENT_QUEUE_DEPTH && ++guard < 40) rig.frame({synth_finger(5.0, 7.0, 800)});
  ASSERT_EQ(rig.queued_events(), ZEB_TOUCH_EVENT_QUEUE_DEPTH);
  LogCapture log;
  // One more touch frame meets the full queue. It is reported and discarded, so the newest queued
  // event is still an older touch.
  rig.frame({synth_finger(5.0, 7.0, 800)});
  EXPECT_EQ(log.count("client not ready"), 1) << log.dump();
  // The tracker may need several empty frames before it reports the lift, so the loop feeds up to
  // ten and stops at the first success.
  for (int i = 0; i < 10 && log.count("Finger lift event successfully pushed into event Q!") == 0; ++i) rig.frame({});
  EXPECT_EQ(log.count("Finger lift event successfully pushed into event Q!"), 1) << log.dump();
  std::vector<zebEvent> events = rig.drain();
  // The size stays at the depth because the lift takes the place of the newest event instead of
  // being added. The last event therefore ends without a touch while the one before it still
  // carries one.
  ASSERT_EQ(events.size(), ZEB_TOUCH_EVENT_QUEUE_DEPTH);
  const zebTouchOutput& last = events.back().sTouchEvent.sTouchOutput;
  EXPECT_EQ(last.frame[last.numFrame - 1].numTouch, 0);
  const zebTouchOutput& before = events[events.size() - 2].sTouchEvent.sTouchOutput;
  EXPECT_GT(before.frame[before.numFrame - 1].numTouch, 0);
}

// ---- active idle ----

TEST(FwkActiveIdle, EntersAfterTheConfiguredFramesAndLeavesOnTheFirstTouchFrame) {
  FwkRig rig;
  // 100 ms at 120 Hz: idle after more than 12 countable frames without touch.
  ASSERT_TRUE(rig.up({{"sGeneralConfig.nActiveIdleTime = 3000", "sGeneralConfig.nActiveIdleTime = 100"}}));
  rig.settle(0);
  int frames = 0;
  // 100 ms * 120 Hz / 1000 gives 12 frames, and idle needs more than that, so the 13th frame makes
  // the change. The limit of 40 ends the loop if idle never comes.
  while (rig.sub_state() == SUB_STATE_ACTIVE && frames < 40) {
    ASSERT_TRUE(rig.frame({}));
    ++frames;
  }
  ASSERT_EQ(rig.sub_state(), SUB_STATE_ACTIVE_IDLE);
  EXPECT_EQ(ZebThread_GetIdleFrameCount(), 13u);
  EXPECT_EQ(fake_afe::applied(SCAN_MODE), AFE_HAL_SCAN_MODE_IDLE);

  LogCapture log;
  ASSERT_TRUE(rig.frame({}, 0));  // no notification: dropped in idle
  EXPECT_EQ(log.count("Dropping stale frames"), 1);
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE_IDLE);
  // Sampled before the touch frame, so that leaving idle can be shown to ask the AFE for a frame
  // exactly once.
  const int acks = fake_afe::calls(fake_afe::Op::GetFrame);
  // The notification is needed here: with 0 the callback would drop the frame in idle and the
  // touch would never be seen.
  ASSERT_TRUE(rig.frame({synth_finger(5.0, 7.0, 800)}, 1));
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE);
  EXPECT_EQ(fake_afe::applied(SCAN_MODE), AFE_HAL_SCAN_MODE_NORMAL);
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::GetFrame), acks + 1);
  EXPECT_EQ(ZebThread_GetIdleFrameCount(), 0u);
}

// A refused frame must still return its buffers, so the pools are checked as well as the message.
TEST(FwkActiveIdle, ZeroScanIntervalIsRefused) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(1);
  LogCapture log;
  fake_afe::Frame f = rig.touch_frame({});
  f.scan_interval = 0;
  ASSERT_TRUE(rig.deliver(f));
  EXPECT_TRUE(log.contains("has scan interval 0, dropped"));
  EXPECT_TRUE(pools_full(rig.ctx()));
}

// ---- noise mitigation and pending stops ----

TEST(FwkNoiseMitigation, StopWaitsForTheScanAndAStartBehindItIsServedAfterwards) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(1);
  rig.set_sub_state(SUB_STATE_NOISE_MITIGATION);
  std::atomic<int> stopResult{-1};
  std::atomic<int> startResult{-1};
  LogCapture log;
  // Zeb_Stop blocks until the worker answers, so it needs its own thread while this one keeps
  // feeding frames. The value -1 marks a call that has not returned yet.
  std::thread stopper([&] { stopResult = Zeb_Stop(rig.h); });
  // The stop is refused for now and kept pending: frames go on.
  for (int i = 0; i < 200 && log.count("Noise mitigation in progress, try again later") < 3; ++i) rig.frame({});
  // Several refusals, not just one, prove that the stop is tried again as frames go by. Neither an
  // answer nor a suspend may have happened by then.
  EXPECT_GE(log.count("Noise mitigation in progress, try again later"), 3);
  EXPECT_EQ(stopResult.load(), -1);
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::Suspend), 0);
  // A start meanwhile waits its turn; it neither takes the stop's answer nor
  // hangs.
  std::thread starter([&] { startResult = Zeb_Start(rig.h); });
  rig.frame({});
  EXPECT_EQ(startResult.load(), -1);
  // With the scan over, the next frame lets the pending stop through and the start follows it.
  // Ending in the started state proves that order: had the start been served first, the stop would
  // have had the last word.
  rig.set_sub_state(SUB_STATE_ACTIVE);
  rig.frame({});
  stopper.join();
  starter.join();
  EXPECT_EQ(stopResult.load(), ZEB_S_SUCCESS);
  EXPECT_EQ(startResult.load(), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.state(), STATE_STARTED);
}

TEST(FwkNoiseMitigation, AFailedStepLeavesNoFrequencyScanBehind) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(1);
  // A reference into the context, so writing to it replaces the algorithm's request and no noisy
  // frames are needed.
  env_afe_setting_type& req = rig.ctx()->sOutput.envOutput.requestedAfeSetting;
  req.scanMode = AFE_HAL_SCAN_MODE_FREQ_SCAN;
  req.opPtIndex = 3;
  fake_afe::fail(fake_afe::Op::UpdateParams);
  EXPECT_EQ(ZebThread_ExecuteNoiseMitigation(rig.h), ZEB_S_EFAIL);
  // The failed step must fall back to the active sub-state, or later frames and stops would be
  // treated as if a scan were running.
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE);
  std::atomic<int> got{0};
  // The lock is tried from another thread because this one ran the failed step. Had the step kept
  // the lock, a recursive one would still let this thread in.
  std::thread other([&] {
    got = MM_CriticalSection_TryEnter(rig.ctx()->mAfeBusyLock);
    if (got == 1) MM_CriticalSection_Leave(rig.ctx()->mAfeBusyLock);
  });
  other.join();
  EXPECT_EQ(got.load(), 1);  // the busy lock is free
  // This also guards the sub-state: a scan left behind would keep the stop pending, as the
  // previous stop test shows.
  EXPECT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
}

TEST(FwkNoiseMitigation, LeavingTheScanToAnyOtherModeEndsIt) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(1);
  env_afe_setting_type& req = rig.ctx()->sOutput.envOutput.requestedAfeSetting;
  req.scanMode = AFE_HAL_SCAN_MODE_FREQ_SCAN;
  ASSERT_EQ(ZebThread_ExecuteNoiseMitigation(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.sub_state(), SUB_STATE_NOISE_MITIGATION);
  // Idle is used rather than the normal mode, so that the end of the scan cannot depend on one
  // particular target mode.
  req.scanMode = AFE_HAL_SCAN_MODE_IDLE;
  ASSERT_EQ(ZebThread_ExecuteNoiseMitigation(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE);
  EXPECT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
}

// ---- touch-to-wake and the frame-data client ----

struct ClientLog {
  std::vector<zebFrameDataEvent> seen;
  std::vector<uint16_t> coords;
  std::vector<int16_t> delta;
};

// Whenever coordinates are present four values are read, so a stroke feed in these tests must
// supply at least that many.
zebStatus client(zebFrameDataEvent ev, void* user) {
  ClientLog* log = static_cast<ClientLog*>(user);
  log->seen.push_back(ev);
  if (ev.CoOrdinates != nullptr) log->coords.assign(ev.CoOrdinates, ev.CoOrdinates + 4);
  if (ev.sBaselinedFrame.pFrameStart != nullptr) {
    log->delta.assign(ev.sBaselinedFrame.pFrameStart, ev.sBaselinedFrame.pFrameStart + ev.sBaselinedFrame.nFrameSize);
  }
  return ZEB_S_SUCCESS;
}

// Every touch frame reaches the client with its baselined frame; the touch
// report rides on one frame per period of the client's report rate, however
// fast the AFE scans, so that its frame counts keep their time.
TEST(FwkFrameData, TouchReportsReachTheClientAtItsRateAndEveryFrameAtTheScanRate) {
  struct Case {
    uint32_t scanIntervalUs;
    int frames, reports;
  };
  // Each case spans about one second: 120 * 8333 us, 60 * 16667 us and 30 * 33333 us. Thirty
  // reports therefore mean a period near 33 ms, which is every fourth, every second and every
  // single frame.
  for (const Case c : {Case{8333, 120, 30}, Case{16667, 60, 30}, Case{33333, 30, 30}}) {
    FwkRig rig;
    ASSERT_TRUE(rig.up());
    ClientLog cl;
    ASSERT_EQ(Zeb_RegisterCallback(rig.h, client, &cl), ZEB_S_SUCCESS);
    for (int i = 0; i < c.frames; ++i) {
      fake_afe::Frame f = rig.touch_frame({});
      // Time comes from the frame's own stamp, not from the clock, so the rate holds however fast
      // the test runs.
      f.time_us = 5000000u + static_cast<uint64_t>(i) * c.scanIntervalUs;
      f.scan_interval = static_cast<uint16_t>(c.scanIntervalUs);
      ASSERT_TRUE(rig.deliver(f));
    }
    rig.drain();
    ASSERT_EQ(cl.seen.size(), static_cast<size_t>(c.frames)) << c.scanIntervalUs;
    int reports = 0;
    for (const zebFrameDataEvent& ev : cl.seen) {
      EXPECT_NE(ev.nFrameDataBitMap & ZEB_FRAME_DATA_BASELINED, 0);
      reports += (ev.nFrameDataBitMap & ZEB_FRAME_DATA_TOUCH_REPORT) != 0;
    }
    // One report of tolerance covers where the first and last periods fall against the frames, and
    // the rounded scan intervals.
    EXPECT_NEAR(reports, c.reports, 1) << "scan interval " << c.scanIntervalUs << " us";
    EXPECT_EQ(Zeb_DeRegisterCallback(rig.h, client), ZEB_S_SUCCESS);
  }
}

TEST(FwkTouchToWake, TouchFramesAndStrokesReachTheOneClient) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  ClientLog cl;
  ASSERT_EQ(Zeb_RegisterCallback(rig.h, client, &cl), ZEB_S_SUCCESS);
  // There is one slot, so a second registration is refused even for the same function and user
  // pointer.
  EXPECT_EQ(Zeb_RegisterCallback(rig.h, client, &cl), ZEB_S_EFAIL);
  rig.settle(2);
  ASSERT_FALSE(cl.seen.empty());
  // The first frame carries the raw touch frame bit and nothing else. The baselined bit comes with
  // later frames, and its size of 16 * 28 is 448 cells.
  EXPECT_EQ(cl.seen.front().nFrameDataBitMap, ZEB_FRAME_DATA_TOUCH_FRAME);
  EXPECT_NE(cl.seen.back().nFrameDataBitMap & ZEB_FRAME_DATA_BASELINED, 0);
  EXPECT_EQ(cl.seen.back().sBaselinedFrame.nFrameSize, 16 * 28);

  // The mask has to be set before the stop, since it is the stop that picks touch-to-wake over
  // standby.
  ASSERT_EQ(Zeb_SetTTW(rig.h, 0x40), ZEB_S_SUCCESS);
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.h->nGestureMode, 1);
  EXPECT_EQ(fake_afe::state(), AFE_HAL_STATE_TALO_TTW);
  fake_afe::set_ttw_feed({11, 22, 33, 44}, {2, 2}, 2, 0);
  // Clearing leaves just the stroke event, so the size check below also shows that the frame was
  // passed on once. For such a record the bitmap carries the touch-to-wake type.
  cl.seen.clear();
  fake_afe::Frame f = rig.touch_frame({});
  f.kind = AFE_HAL_TTW_DATA;
  f.ttwType = AFE_HAL_TTW_STROKES;
  ASSERT_TRUE(rig.deliver(f));
  ASSERT_EQ(cl.seen.size(), 1u);
  EXPECT_EQ(cl.seen[0].nFrameDataBitMap, AFE_HAL_TTW_STROKES);
  EXPECT_EQ(cl.seen[0].NoOfStroke, 2);
  EXPECT_EQ(cl.coords, (std::vector<uint16_t>{11, 22, 33, 44}));

  // A failed fetch is reported, not passed on as fresh strokes.
  fake_afe::fail(fake_afe::Op::GetDataForAue);
  cl.seen.clear();
  // The same record is sent again under a new id, so it stands for a new frame and not a repeat.
  f.frame_id = rig.nextId++;
  ASSERT_TRUE(rig.deliver(f));
  EXPECT_TRUE(cl.seen.empty());

  // De-init in touch-to-wake mode clears the mask and stops the AFE.
  const int suspends = fake_afe::calls(fake_afe::Op::Suspend);
  ASSERT_EQ(Zeb_DeInit(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(fake_afe::ttw_mask(), 0);
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::Suspend), suspends + 1);
}

// USB connected adds bit 0x4 and keeps the bits already set. The battery event then carries a
// disconnected USB and a connected HDMI field, and the word must stay the same: fields outside the
// event's own type are ignored.
TEST(FwkApi, InputEventsSetTheirBitsOnly) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  const uint32_t before = rig.ctx()->sEvent.All;
  zebInputEvent usb{ZEB_EVENT_USB, ZEB_USB_CONNECTED, ZEB_HDMI_DISCONNECTED};
  ASSERT_EQ(Zeb_SetInputEvent(rig.h, &usb), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.ctx()->sEvent.All, before | 0x4u);
  zebInputEvent battery{ZEB_EVENT_BATTERY_LEVEL, ZEB_USB_DISCONNECTED, ZEB_HDMI_CONNECTED};
  ASSERT_EQ(Zeb_SetInputEvent(rig.h, &battery), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.ctx()->sEvent.All, before | 0x4u);
}

// ---- logging through the framework ----

TEST(FwkLogging, EveryFrameCarriesAPacketTheHostCanReadAndBuffersStayCounted) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(1);
  ASSERT_EQ(Zeb_ToggleLogging(rig.h, 1), ZEB_S_SUCCESS);
  // Turning logging on twice is refused, so callers cannot treat the call as repeatable.
  EXPECT_EQ(Zeb_ToggleLogging(rig.h, 1), ZEB_S_EFAIL);
  zebLogging& lg = rig.ctx()->sLogging;
  for (int i = 0; i < 3; ++i) rig.frame({});
  EXPECT_EQ(rig.queued_events(), 3u);
  // Each queued event owns one log buffer until the host is done with it, so three events leave
  // the count three lower.
  EXPECT_EQ(lg.nFreeBuffers, ZEB_LOG_BUFFER_COUNT - 3);
  zebEvent ev;
  ASSERT_EQ(Zeb_GetTouchEvent(rig.h, &ev), ZEB_S_SUCCESS);
  ASSERT_TRUE(ev.sLogInfoPresent);
  const uint8_t* pkt = static_cast<const uint8_t*>(
      remote_heap_host_ptr(ev.sLogEventInfo.pBufMem, static_cast<uint32_t>(ev.sLogEventInfo.pBufMemLen)));
  ASSERT_NE(pkt, nullptr);
  uint32_t words[3];
  // Copied out instead of cast, so the read does not depend on the alignment of the buffer. Word 0
  // is the packet id and word 2 must equal the length given in the event.
  std::memcpy(words, pkt, sizeof words);
  EXPECT_EQ(words[0], ZEB_LOG_PKT_ID);
  EXPECT_EQ(words[2], static_cast<uint32_t>(ev.sLogEventInfo.pBufMemLen));
  // Two events with buffers still queued and one held by the host: the stop
  // drops the queued ones, and only the held one stays in use.
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(lg.nFreeBuffers, ZEB_LOG_BUFFER_COUNT - 1);
  // Fetching the next event is what gives back the buffer of the one fetched before. The stop
  // event brings no log of its own, so the count returns to full.
  ASSERT_EQ(Zeb_GetTouchEvent(rig.h, &ev), ZEB_S_SUCCESS);
  EXPECT_EQ(ev.sTouchEvent.frameID, ZEB_STOP_EVENT_FRAME_ID);
  EXPECT_FALSE(ev.sLogInfoPresent);
  EXPECT_EQ(lg.nFreeBuffers, ZEB_LOG_BUFFER_COUNT);
}

// The packet is written, as the sequence step and the log flag of the current event show, yet the
// free count does not move. With no event to carry it to the host, nothing would ever give a taken
// buffer back.
TEST(FwkLogging, TestFramesWriteOnlyIntoFreeBuffersAndQueueNoEvent) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(1);
  ASSERT_EQ(Zeb_ToggleLogging(rig.h, 1), ZEB_S_SUCCESS);
  rig.set_sub_state(SUB_STATE_AFE_TEST);
  const uint32_t seq = zeb_log_next_sequence();
  fake_afe::Frame f = rig.touch_frame({});
  f.kind = AFE_HAL_TEST_DATA;
  f.frame_type = ZOR_AFE_TEST;
  ASSERT_TRUE(rig.deliver(f));
  EXPECT_EQ(zeb_log_next_sequence(), seq + 1);
  EXPECT_EQ(rig.queued_events(), 0u);
  EXPECT_EQ(rig.ctx()->sLogging.nFreeBuffers, ZEB_LOG_BUFFER_COUNT);
  EXPECT_TRUE(rig.ctx()->sCurrentTouchEvent.sLogInfoPresent);
  rig.set_sub_state(SUB_STATE_ACTIVE);
}

TEST(FwkLogging, ALiftReplacingALoggedEventFreesThatEventsBuffer) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle();
  ASSERT_EQ(Zeb_ToggleLogging(rig.h, 1), ZEB_S_SUCCESS);
  zebLogging& lg = rig.ctx()->sLogging;
  // Every queued event takes a log buffer, so filling the queue also uses up the last free one.
  int guard = 0;
  while (rig.queued_events() < ZEB_TOUCH_EVENT_QUEUE_DEPTH && ++guard < 40) rig.frame({synth_finger(5.0, 7.0, 800)});
  ASSERT_EQ(rig.queued_events(), ZEB_TOUCH_EVENT_QUEUE_DEPTH);
  EXPECT_EQ(lg.nFreeBuffers, 0u);
  LogCapture log;
  for (int i = 0; i < 10 && log.count("Finger lift event successfully pushed into event Q!") == 0; ++i) rig.frame({});
  ASSERT_EQ(log.count("Finger lift event successfully pushed into event Q!"), 1) << log.dump();
  // The lift frame finds no buffer and goes unlogged. Its event therefore has no log info, while
  // the event it replaces had a buffer that must be freed at that moment or be lost.
  EXPECT_TRUE(log.contains("No free log buffers to log data! Skipping logging!!"));
  EXPECT_EQ(lg.nFreeBuffers, 1u);  // the replaced event's buffer, nothing more
  const std::vector<zebEvent> events = rig.drain();
  ASSERT_EQ(events.size(), ZEB_TOUCH_EVENT_QUEUE_DEPTH);
  EXPECT_FALSE(events.back().sLogInfoPresent);
  for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i].sLogInfoPresent) << i;
  // Draining fetches every event, and the full count shows that no buffer was lost or returned
  // twice.
  EXPECT_EQ(lg.nFreeBuffers, ZEB_LOG_BUFFER_COUNT);
}

TEST(FwkTouchToWake, TheClientSeesTheDeltaFrameUpsideDown) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle();
  ClientLog cl;
  ASSERT_EQ(Zeb_RegisterCallback(rig.h, client, &cl), ZEB_S_SUCCESS);
  // The finger lies at column 5 and row 3, away from the middle rows, so a frame that was not
  // flipped would put the peak elsewhere.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.frame({synth_finger(5.0, 3.0, 800)}));
  ASSERT_EQ(cl.delta.size(), 16u * 28u);
  size_t peak = 0;
  // Starting at 1 is valid because the size was asserted above. Cells are stored row by row with
  // 28 to a row, so the expected peak is 12 * 28 + 5 = 341.
  for (size_t k = 1; k < cl.delta.size(); ++k) {
    if (cl.delta[k] > cl.delta[peak]) peak = k;
  }
  EXPECT_EQ(peak / 28, 16u - 1u - 3u);  // Tx row 3 comes last but three
  EXPECT_EQ(peak % 28, 5u);
  // Removing a null client is refused and leaves the registered one in place, which the successful
  // removal after it proves.
  EXPECT_EQ(Zeb_DeRegisterCallback(rig.h, nullptr), ZEB_S_EFAIL);
  EXPECT_EQ(Zeb_DeRegisterCallback(rig.h, client), ZEB_S_SUCCESS);
}

}  // namespace

// The registration survives de-init, and so must its removal: a client that
// leaves while the framework is down gets none of the next session's frames.
TEST(FwkTouchToWake, AClientLeavingAfterDeInitGetsNoFrameOfTheNextSession) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  ClientLog cl;
  ASSERT_EQ(Zeb_RegisterCallback(rig.h, client, &cl), ZEB_S_SUCCESS);
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  ASSERT_EQ(Zeb_DeInit(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(Zeb_DeRegisterCallback(rig.h, client), ZEB_S_SUCCESS);
  // The second removal fails because the first has emptied the slot, even with the framework down.
  EXPECT_EQ(Zeb_DeRegisterCallback(rig.h, client), ZEB_S_EFAIL);
  zebInitParams ip{};
  ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
  ASSERT_EQ(Zeb_Start(rig.h), ZEB_S_SUCCESS);
  // Frames seen before the stop are discarded here, so anything found later must come from the new
  // session.
  cl.seen.clear();
  rig.settle(2);
  EXPECT_TRUE(cl.seen.empty());
  // The slot is free for the next client.
  ASSERT_EQ(Zeb_RegisterCallback(rig.h, client, &cl), ZEB_S_SUCCESS);
  // This is the counter-check: the same session does deliver to a registered client, so the empty
  // list above was due to the removal and not to missing frames.
  ASSERT_TRUE(rig.frame({}));
  EXPECT_FALSE(cl.seen.empty());
  EXPECT_EQ(Zeb_DeRegisterCallback(rig.h, client), ZEB_S_SUCCESS);
}
