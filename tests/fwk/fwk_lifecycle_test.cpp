// The framework's public road on the fake AFE: lifecycle, configuration,
// start and stop, touch events, calls in the wrong state and failed inits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "failing_alloc.h"
#include "fwk_rig.h"
#include "log_capture.h"
#include "packet_builder.h"
#include "remote_heap.h"
#include "touch_driver_host.h"

namespace {

// Maps a sensor position to output pixels: 64 pixels per sensor, plus 32. The finger synthesised
// at (5.0, 7.0) is thus expected at x = 352 and y = 480.
double pixel(double sensor) { return sensor * 64.0 + 32.0; }

// Walks one handle through its whole life, so the order of the calls is part of the test: each
// step relies on the state left by the one before it.
TEST(FwkLifecycle, AConfiguredFrameworkTurnsFramesIntoTouchEventsAndEndsWithOneStopEvent) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  // Starts non-zero so that the zero checked afterwards can only have been written by the
  // configure call.
  uint32_t bitmap = 0xFF;
  ASSERT_EQ(rig.configure(reference_packet(), &bitmap), ZEB_S_SUCCESS);
  EXPECT_EQ(bitmap, 0u);
  zebInitParams ip{0};
  ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.state(), STATE_INIT);
  ASSERT_EQ(Zeb_Start(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.state(), STATE_STARTED);
  EXPECT_EQ(rig.sub_state(), SUB_STATE_ACTIVE);
  rig.settle();

  // Eight frames with one finger give the pipeline time to report a touch; the six empty ones then
  // make it report the lift.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(rig.frame({synth_finger(5.0, 7.0, 800)}));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(rig.frame({}));
  std::vector<zebEvent> events = rig.drain();
  ASSERT_FALSE(events.empty());
  int touched = 0;
  for (const zebEvent& ev : events) {
    // An event can carry several output frames. The newest is the last valid one, at numFrame - 1,
    // which is why numFrame is first checked to be at least 1: with 0 the index would fall before
    // the array.
    const zebTouchOutput& t = ev.sTouchEvent.sTouchOutput;
    ASSERT_GE(t.numFrame, 1);
    const zebTouchOutputFrame& fr = t.frame[t.numFrame - 1];
    if (fr.numTouch == 0) continue;
    ++touched;
    // Each touched output frame leaves its debounce and filter markers.
    const std::vector<std::string> markers = host_touch_driver_trace_markers();
    // The debounce marker is matched as a whole string, so its text, both flags and the frame ID
    // must agree with the event.
    char debounce[256];
    std::snprintf(debounce, sizeof debounce, "ZEB_ALGO_PROCESSFRAME DEBOUNCE hasTouch=%d isDropFrame=%d ; ID : %ld",
                  fr.hasTouch ? 1 : 0, fr.isDropFrame ? 1 : 0, static_cast<long>(ev.sTouchEvent.frameID));
    EXPECT_NE(std::find(markers.begin(), markers.end(), debounce), markers.end()) << debounce;
    char iir[256];
    // Only the start of the filter marker can be built here, because the unfiltered coordinates
    // that follow are not taken from the event. The match therefore uses this prefix and the frame
    // ID at the end, and skips what lies between.
    std::snprintf(iir, sizeof iir, "ZEB_ALGO_PROCESSFRAME IIR touchId=%d x,y=(%d,%d) unfiltered_x,y=(", fr.pt[0].id,
                  fr.pt[0].x, fr.pt[0].y);
    const std::string tail = " ; ID : " + std::to_string(ev.sTouchEvent.frameID);
    EXPECT_NE(std::find_if(markers.begin(), markers.end(),
                           [&](const std::string& m) {
                             // The size test has to come before the compare: the sizes are
                             // unsigned, so for a marker shorter than the tail the subtraction
                             // would wrap to a huge position and compare would throw.
                             return m.rfind(iir, 0) == 0 && m.size() > tail.size() &&
                                    m.compare(m.size() - tail.size(), tail.size(), tail) == 0;
                           }),
              markers.end())
        << iir;
    // With a tolerance of 40 pixels, x may lie from 312 to 392 and y from 440 to 520, less than
    // one sensor off in either direction.
    EXPECT_NEAR(fr.pt[0].x, pixel(5.0), 40);
    EXPECT_NEAR(fr.pt[0].y, pixel(7.0), 40);
  }
  // Fewer touched events than touched frames are accepted, but without a lower bound the checks in
  // the loop could pass by never running.
  EXPECT_GE(touched, 3);
  // Each frame leaves its on-chip trace markers with its AFE frame id.
  const std::vector<std::string> markers = host_touch_driver_trace_markers();
  const std::string id = std::to_string(rig.nextId - 1);
  for (const char* m : {"ZEB_AFEHAL_FRAMEDATA: EXIT; ID : ", "ZEB_ALGO_PROCESSFRAME: ENTER; ID : ",
                        "ZEB_ALGO_PROCESSFRAME: EXIT; ID : "}) {
    EXPECT_NE(std::find(markers.begin(), markers.end(), m + id), markers.end()) << m << id;
  }
  // The lift: the last event carries no touch, and only one such follows.
  const zebTouchOutput& last = events.back().sTouchEvent.sTouchOutput;
  EXPECT_EQ(last.frame[last.numFrame - 1].numTouch, 0);

  // The queue was drained before the stop, so the single event found after it is the stop's own:
  // one frame, no touch, and the reserved frame ID.
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.state(), STATE_STOPPED);
  events = rig.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].sTouchEvent.frameID, ZEB_STOP_EVENT_FRAME_ID);
  EXPECT_EQ(events[0].sTouchEvent.sTouchOutput.numFrame, 1);
  EXPECT_EQ(events[0].sTouchEvent.sTouchOutput.frame[0].numTouch, 0);

  // Start again after a stop; then de-init and init without a new packet.
  ASSERT_EQ(Zeb_Start(rig.h), ZEB_S_SUCCESS);
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  ASSERT_EQ(Zeb_DeInit(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.state(), STATE_OPENED);
  ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
  ASSERT_EQ(Zeb_DeInit(rig.h), ZEB_S_SUCCESS);
  // The handle is moved out of the rig before the close, so the rig is not left holding a handle
  // that no longer exists.
  zebHandle h = rig.h;
  rig.h = nullptr;
  EXPECT_EQ(Zeb_Close(h), ZEB_S_SUCCESS);
  EXPECT_EQ(remote_heap_get_counts().live_areas, 0u);
  EXPECT_EQ(fake_afe::state(), AFE_HAL_STATE_CLOSED);
}

// The shared configuration is handed out as a pointer into the context, not as a copy. A caller
// that fetched it once sees later reconfigurations through the same pointer, which is why both
// calls must return the same address.
TEST(FwkLifecycle, SharedGeometryFollowsTheAfeOnceInitialised) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  zeb_shared_config* a = nullptr;
  ASSERT_EQ(zeb_get_shared_config(rig.h, &a), ZEB_S_SUCCESS);
  EXPECT_EQ(a, &rig.ctx()->mSharedConfig);
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  uint32_t bm = 0;
  ASSERT_EQ(rig.configure(reference_packet(), &bm), ZEB_S_SUCCESS);
  zeb_shared_config* b = nullptr;
  ASSERT_EQ(zeb_get_shared_config(rig.h, &b), ZEB_S_SUCCESS);
  EXPECT_EQ(a, b);
  // The geometry has to be 16 by 28 after the second configure as well.
  EXPECT_EQ(b->numTxLine, 16);
  EXPECT_EQ(b->numRxLine, 28);
}

// A live reconfiguration gets the same AFE adaptation as init, so the
// governor keeps its layout and the algorithm takes the new record.
TEST(FwkLifecycle, ReconfigurationWhileStoppedIsAdaptedToTheAfe) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  LogCapture log;
  uint32_t bm = 0;
  // Each pair is a text replacement in the reference packet. Here the packet claims three
  // operating point classes while the AFE has two, so the value found afterwards tells which side
  // won.
  EXPECT_EQ(rig.configure(reference_packet({{"numAfeOpPtClasses = 2", "numAfeOpPtClasses = 3"}}), &bm), ZEB_S_SUCCESS)
      << log.dump();
  EXPECT_EQ(bm, 0u);
  const kora_config_type& cfg = rig.ctx()->mConfigParams;
  EXPECT_EQ(cfg.envGov.numAfeOpPtClasses, 2);  // the AFE's, not the packet's
  EXPECT_TRUE(cfg.envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE].enabled);
  EXPECT_EQ(Zeb_Start(rig.h), ZEB_S_SUCCESS);
}

TEST(FwkLifecycle, PacketWithoutARequiredSubPacketIsAFailureNamingIt) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  // A packet with the framework sub-packet alone, sent to a framework that has not been configured
  // yet.
  const std::vector<uint8_t> packet =
      PacketBuilder().subPacket(ZEB_SUBPKT_ID_FRAMEWORK, EntryList().u32(0x000, 1).u32(0x001, 1)).build();
  uint32_t bm = 0;
  LogCapture log;
  EXPECT_EQ(rig.configure(packet, &bm), ZEB_S_EFAIL);
  // The bitmap reports what is missing: 0x8e required without the 0x8 received leaves 0x86, the
  // three bits listed here.
  EXPECT_EQ(bm, ZEB_SUBPKT_BIT_META | ZEB_SUBPKT_BIT_AFE_PLATFORM | ZEB_SUBPKT_BIT_ALGO);
  EXPECT_TRUE(log.contains("Not all required sub-packets present. Expect mask 0x8e, got 0x8!"));
}

TEST(FwkLifecycle, RefusedFrameworkSubPacketSetsItsBitAndLeavesTheSettings) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  // The full packet has to go in first. A framework sub-packet alone fails on an unconfigured
  // framework, as the test above shows, but is examined here because the other parts are already
  // in place.
  ASSERT_EQ(rig.configure(reference_packet()), ZEB_S_SUCCESS);
  const int32_t idle = rig.ctx()->sFwkConfig.sGeneralConfig.nActiveIdleTime;
  const std::vector<uint8_t> packet =
      PacketBuilder()
          .subPacket(ZEB_SUBPKT_ID_FRAMEWORK, EntryList().u32(0x000, 1).u32(0x001, 2).i32(0x100, 77))
          .build();
  uint32_t bm = 0;
  // The call succeeds although its sub-packet was refused; only the bitmap tells. A caller has to
  // look at both the status and the bitmap.
  EXPECT_EQ(rig.configure(packet, &bm), ZEB_S_SUCCESS);
  EXPECT_EQ(bm, ZEB_SUBPKT_BIT_FRAMEWORK);
  // Compared with the value read before the call, so a sub-packet applied in part before its
  // refusal would be noticed.
  EXPECT_EQ(rig.ctx()->sFwkConfig.sGeneralConfig.nActiveIdleTime, idle);
}

// ---- calls refused in the wrong state ----

enum class At { Opened, Init, Started, Stopped };

// One refused call: the state to bring the framework to, the call to make there, and a name that
// becomes the suffix of the test's name and so must be unique and alphanumeric.
struct WrongStateCase {
  const char* name;
  At at;
  std::function<zebStatus(zebHandle)> call;
};

// The rows spell out the state machine from its forbidden side: close needs an opened framework
// without an init, start cannot be repeated, stop needs a start, and de-init is refused before
// init and while started.
const WrongStateCase kWrongState[] = {
    {"StartBeforeInit", At::Opened, [](zebHandle h) { return Zeb_Start(h); }},
    {"StopBeforeInit", At::Opened, [](zebHandle h) { return Zeb_Stop(h); }},
    {"GetTouchEventBeforeInit", At::Opened,
     [](zebHandle h) {
       zebEvent ev;
       return Zeb_GetTouchEvent(h, &ev);
     }},
    {"DeInitBeforeInit", At::Opened, [](zebHandle h) { return Zeb_DeInit(h); }},
    {"InitTwice", At::Init,
     [](zebHandle h) {
       zebInitParams p{0};
       return Zeb_Init(h, &p);
     }},
    {"CloseWhileInitialised", At::Init, [](zebHandle h) { return Zeb_Close(h); }},
    {"StopWithoutStart", At::Init, [](zebHandle h) { return Zeb_Stop(h); }},
    {"StartTwice", At::Started, [](zebHandle h) { return Zeb_Start(h); }},
    {"DeInitWhileStarted", At::Started, [](zebHandle h) { return Zeb_DeInit(h); }},
    {"CloseWhileStarted", At::Started, [](zebHandle h) { return Zeb_Close(h); }},
    {"InitWhileStarted", At::Started,
     [](zebHandle h) {
       zebInitParams p{0};
       return Zeb_Init(h, &p);
     }},
    {"StopTwice", At::Stopped, [](zebHandle h) { return Zeb_Stop(h); }},
    {"CloseWhileStopped", At::Stopped, [](zebHandle h) { return Zeb_Close(h); }},
};

class FwkWrongState : public ::testing::TestWithParam<WrongStateCase> {};

TEST_P(FwkWrongState, IsRefusedAndChangesNothing) {
  const WrongStateCase& c = GetParam();
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  ASSERT_EQ(rig.configure(reference_packet()), ZEB_S_SUCCESS);
  zebInitParams ip{0};
  // The conditions build on each other, since a state can only be reached through the earlier
  // ones: Stopped runs init, start and stop, while Opened runs none of them.
  if (c.at != At::Opened) {
    ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
  }
  if (c.at == At::Started || c.at == At::Stopped) {
    ASSERT_EQ(Zeb_Start(rig.h), ZEB_S_SUCCESS);
  }
  if (c.at == At::Stopped) {
    ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  }
  const StateType before = rig.state();
  // The counters are read after the setup, whose own init and suspend calls would otherwise be
  // counted. Unchanged values show that the refusal came before these two AFE operations.
  const int afeInits = fake_afe::calls(fake_afe::Op::Init);
  const int afeSuspends = fake_afe::calls(fake_afe::Op::Suspend);
  EXPECT_EQ(c.call(rig.h), ZEB_S_EINVALSTATE);
  EXPECT_EQ(rig.state(), before);
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::Init), afeInits);
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::Suspend), afeSuspends);
  // The framework still works: a started one keeps its worker.
  if (before == STATE_STARTED) {
    rig.frame({});
    EXPECT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  }
  // The normal teardown has to work after the refusal, whatever state the case began in.
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(Calls, FwkWrongState, ::testing::ValuesIn(kWrongState),
                         [](const ::testing::TestParamInfo<WrongStateCase>& i) { return std::string(i.param.name); });

TEST(FwkLifecycle, BlockedGetTouchEventIsReleasedByDeInit) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  ASSERT_EQ(rig.configure(reference_packet()), ZEB_S_SUCCESS);
  zebInitParams ip{0};
  ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
  // Starts as success so that the status checked at the end must come from the call itself.
  zebStatus got = ZEB_S_SUCCESS;
  std::thread host([&] {
    zebEvent ev;
    got = Zeb_GetTouchEvent(rig.h, &ev);
  });
  // Gives the host thread time to block inside the call. Should it be slower, its call meets an
  // opened framework and gets the same status, so a slow machine does not fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Zeb_DeInit(rig.h), ZEB_S_SUCCESS);
  // The join comes before got is read: the other thread writes it, and only the join orders that
  // write before the check.
  host.join();
  EXPECT_EQ(got, ZEB_S_EINVALSTATE);
  EXPECT_EQ(rig.state(), STATE_OPENED);
}

TEST(FwkLifecycle, IslandFlagsAreNormalisedAtEveryInit) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  // The packet turns two of the four image flags off, yet all four must read 2 after init: the
  // configured value does not decide the outcome.
  ASSERT_EQ(rig.configure(reference_packet({{"bEnabletImageSuspend = 1", "bEnabletImageSuspend = 0"},
                                            {"bEnabletImageTTW = 1", "bEnabletImageTTW = 0"}})),
            ZEB_S_SUCCESS);
  zebInitParams ip{0};
  // The second round starts from the flags the first one left behind, so it shows that normalising
  // them again yields the same values.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
    const zebConfigPower& pw = rig.ctx()->sFwkConfig.sPowerConfig;
    EXPECT_EQ(rig.h->bEnableIslandVote, 0);
    EXPECT_EQ(pw.bEnabletImageActive, 2u);
    EXPECT_EQ(pw.bEnabletImageIdle, 2u);
    EXPECT_EQ(pw.bEnabletImageSuspend, 2u);
    EXPECT_EQ(pw.bEnabletImageTTW, 2u);
    ASSERT_EQ(Zeb_DeInit(rig.h), ZEB_S_SUCCESS);
  }
}

// ---- failures at every step of init ----

struct InitFailure {
  const char* name;
  fake_afe::Op op;
};

class FwkInitFailure : public ::testing::TestWithParam<InitFailure> {};

TEST_P(FwkInitFailure, LeavesTheFrameworkOpenedWithEverythingUndone) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  ASSERT_EQ(rig.configure(reference_packet()), ZEB_S_SUCCESS);
  // Taken after the configure, so that only blocks allocated by the failing init can count as
  // leaked.
  HeapSnapshot heap;
  // The failure is armed for one call. The second init below runs without clearing it and
  // succeeds, which also shows that the failed one left nothing in its way.
  fake_afe::fail(GetParam().op);
  zebInitParams ip{0};
  EXPECT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_EFAIL);
  EXPECT_EQ(rig.state(), STATE_OPENED);
  EXPECT_EQ(fake_afe::state(), AFE_HAL_STATE_CLOSED);
  EXPECT_EQ(heap.leaked_blocks(), 0);
  EXPECT_EQ(remote_heap_get_counts().live_areas, 0u);
  ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
  ASSERT_EQ(Zeb_Start(rig.h), ZEB_S_SUCCESS);
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(AfeSteps, FwkInitFailure,
                         ::testing::Values(InitFailure{"Open", fake_afe::Op::Open},
                                           InitFailure{"HwCap", fake_afe::Op::GetHwCap},
                                           InitFailure{"BufferSize", fake_afe::Op::GetBufferSize}),
                         [](const ::testing::TestParamInfo<InitFailure>& i) { return std::string(i.param.name); });

// Runs init again and again, failing its first allocation, then its second, and so on, until a run
// finishes without reaching the k-th. That run has made fewer than k allocations, so each one has
// had its turn.
TEST(FwkLifecycle, EveryAllocationFailureOfInitLeavesTheFrameworkOpenedAndClean) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  ASSERT_EQ(rig.configure(reference_packet()), ZEB_S_SUCCESS);
  zebInitParams ip{0};
  int failures = 0;
  for (int k = 1; k < 2000; ++k) {
    // A fresh snapshot for each k, so a leak is blamed on the allocation that caused it.
    HeapSnapshot heap;
    zebStatus st;
    bool fired;
    {
      // The inner block ends the injection before the checks and the de-init run, since their own
      // allocations must not fail. For the same reason fired is copied out while the object still
      // exists.
      FailNthAlloc fail(k);
      st = Zeb_Init(rig.h, &ip);
      fired = fail.fired();
    }
    if (!fired) {
      ASSERT_EQ(st, ZEB_S_SUCCESS);
      break;
    }
    // The allocation failed but init succeeded all the same. The framework is now initialised and
    // has to be taken down, or the next round's init would be refused for its state.
    if (st == ZEB_S_SUCCESS) {
      // Only the log buffers may be refused without failing init.
      ASSERT_EQ(Zeb_DeInit(rig.h), ZEB_S_SUCCESS);
      continue;
    }
    ++failures;
    ASSERT_EQ(st, ZEB_S_EFAIL) << "allocation " << k;
    ASSERT_EQ(rig.state(), STATE_OPENED) << "allocation " << k;
    ASSERT_EQ(heap.leaked_blocks(), 0) << "allocation " << k;
    ASSERT_EQ(fake_afe::state(), AFE_HAL_STATE_CLOSED) << "allocation " << k;
  }
  // Guards against a loop that injected next to nothing and so proved nothing.
  EXPECT_GT(failures, 10);
  // Only the run without a failure leaves the framework initialised, so this also shows that the
  // loop ended there and not at its limit of 2000.
  EXPECT_EQ(rig.state(), STATE_INIT);
}

TEST(FwkLifecycle, RefusedLogBuffersLeaveInitSucceedingAndLoggingOff) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  ASSERT_EQ(rig.configure(reference_packet()), ZEB_S_SUCCESS);
  // Refuses the DSP's reference to the mapped memory, a step after the mapping itself, so init has
  // an area to give back.
  remote_heap_refuse_next(REMOTE_HEAP_OP_ADDREF);
  zebInitParams ip{0};
  ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
  EXPECT_EQ(remote_heap_get_counts().live_areas, 0u);  // unmapped again
  LogCapture log;
  EXPECT_EQ(Zeb_ToggleLogging(rig.h, 1), ZEB_S_EFAIL);
  EXPECT_TRUE(log.contains("Zeb_ToggleLogging:Log buffers not allocated, cannot enable logging!"));
}

// ---- AFE failures are reported ----

TEST(FwkAfeFailures, AFailedSuspendStillEmptiesTheQueuesAndExitsTheDriver) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle(1);
  fake_afe::fail(fake_afe::Op::Suspend);
  // Counted before the stop, so that exactly one more driver exit can be put down to it.
  const int exits = fake_afe::calls(fake_afe::Op::Exit);
  EXPECT_EQ(Zeb_Stop(rig.h), ZEB_S_EFAIL);
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::Exit), exits + 1);
  // A failed suspend makes the stop fail and keeps the state, even though the driver exit has
  // already run. The caller can therefore try the stop again.
  EXPECT_EQ(rig.state(), STATE_STARTED);
  // The controller went to sleep all the same, so the AFE refuses a second
  // suspend: the retried stop finds nothing left to stop and the framework
  // goes down.
  EXPECT_EQ(fake_afe::state(), AFE_HAL_STATE_STANDBY);
  EXPECT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.state(), STATE_STOPPED);
  EXPECT_EQ(rig.drain().size(), 1u) << "the stop event";
  EXPECT_EQ(Zeb_Start(rig.h), ZEB_S_SUCCESS) << "and it starts again";
  EXPECT_EQ(fake_afe::state(), AFE_HAL_STATE_NORMAL);
  EXPECT_TRUE(rig.down());
  EXPECT_EQ(fake_afe::state(), AFE_HAL_STATE_CLOSED);
}

TEST(FwkAfeFailures, FirmwareDownloadFailureIsReported) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  const uint8_t image[4] = {1, 2, 3, 4};
  zeb_Talo_FW fw{image, sizeof image};
  EXPECT_EQ(Zeb_TaloFirmwareDownload(rig.h, &fw), ZEB_S_SUCCESS);
  fake_afe::fail(fake_afe::Op::FwDownload);
  EXPECT_EQ(Zeb_TaloFirmwareDownload(rig.h, &fw), ZEB_S_EFAIL);
  // The armed failure was used up by the call before, so this one is refused for its empty image.
  zeb_Talo_FW empty{nullptr, 0};
  EXPECT_EQ(Zeb_TaloFirmwareDownload(rig.h, &empty), ZEB_S_EFAIL);
}

TEST(FwkAfeFailures, AZeroReportIntervalKeepsTheConfiguredReportRate) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  ASSERT_EQ(rig.configure(reference_packet()), ZEB_S_SUCCESS);
  // Set before init, because init is where the report rate is worked out from the interval the AFE
  // applied.
  fake_afe::set_applied(REPORT_INTERVAL, 0);
  LogCapture log;
  zebInitParams ip{0};
  ASSERT_EQ(Zeb_Init(rig.h, &ip), ZEB_S_SUCCESS);
  EXPECT_TRUE(log.contains("REPORT_INTERVAL 0 unusable, report rate stays 120"));
  EXPECT_EQ(rig.ctx()->mConfigParams.envGov.currAfeSetting.reportRate, 120);
}

TEST(FwkLifecycle, ConcurrentInitsMakeOneFramework) {
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  ASSERT_EQ(rig.configure(reference_packet()), ZEB_S_SUCCESS);
  // Each status is written by one thread and read only after both joins. Both start as a failure,
  // so a success has to come from a call.
  zebStatus a = ZEB_S_EFAIL, b = ZEB_S_EFAIL;
  zebInitParams ip{0};
  std::thread t1([&] { a = Zeb_Init(rig.h, &ip); });
  std::thread t2([&] { b = Zeb_Init(rig.h, &ip); });
  t1.join();
  t2.join();
  // Adding the two comparisons counts the winners. Together with the next check it fixes both
  // answers: one success and one refusal for the state.
  EXPECT_EQ((a == ZEB_S_SUCCESS) + (b == ZEB_S_SUCCESS), 1);
  EXPECT_TRUE(a == ZEB_S_EINVALSTATE || b == ZEB_S_EINVALSTATE);
  // A single open shows that the losing call was turned away before it reached the AFE, not undone
  // afterwards.
  EXPECT_EQ(fake_afe::calls(fake_afe::Op::Open), 1);
  EXPECT_EQ(rig.state(), STATE_INIT);
}

}  // namespace
