// The whole frame road on the simulated ZOR400A: the controller's interrupt,
// the receiver thread, the frame read and decode, the framework and the
// algorithm, out to the touch events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>

#include "log_capture.h"
#include "panel_roads.h"
#include "sim_core.h"
#include "sim_rig.h"
#include "vsl.h"
#include "mmOSAL.h"
#include "zor_driver.h"
#include "zeb_bq.h"
#include "zeb_impl.h"

namespace {

// Frames the framework gives back unprocessed while its worker lags (full
// FIFO, pools all lent out); the driver and the receiver lose none.
int framework_drops(const LogCapture& log) {
  return log.count("Failed to PUSH the buffer into the Queue") + log.count("Dropping stale frames") +
         log.count("Failed to get HALFrameData memory") + log.count("afe_hal_get_spi_data() Failed to get memory");
}

// Every frame the driver read (ids count them) reaches the frame-data client
// in order, or is one the framework counted as dropped.
void expect_every_read_frame_accounted_for(const std::vector<uint32_t>& ids, const LogCapture& log) {
  uint64_t missing = 0;
  for (size_t i = 1; i < ids.size(); ++i) {
    EXPECT_GT(ids[i], ids[i - 1]) << "at " << i;
    if (ids[i] > ids[i - 1]) missing += ids[i] - ids[i - 1] - 1;
  }
  EXPECT_LE(missing, static_cast<uint64_t>(framework_drops(log))) << log.dump();
}

TEST(FramesRoad, FramesFlowAtTheConfiguredRateWithConsecutiveIds) {
  SimRig rig;
  LogCapture log;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(30)) << "frames: " << rig.frames() << ", scanned " << rig.panel.frames();
  const std::vector<uint32_t> ids = rig.frame_ids();
  ASSERT_GE(ids.size(), 30u);
  expect_every_read_frame_accounted_for(ids, log);
  // The reader gets an event only when the report changes; their ids rise.
  const std::vector<uint32_t> events = rig.event_ids();
  for (size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i], events[i - 1]) << "event " << i;
  EXPECT_NEAR(rig.panel.period_us(), 8333, 40) << "120 Hz programmed (266 ticks of 32 kHz)";
  EXPECT_TRUE(rig.down());
}

// Every fourth frame read keeps the receiver thread past the next frame, so
// that both frame buffers of the controller are ready at its next pass.
std::atomic<int> slow_reads{0};
void slow_receiver(int, const char* text) {
  if (std::strncmp(text, "ZEB_AFEHAL_SPI_FRAMEREAD: EXIT", 30) != 0) return;
  if (slow_reads.fetch_add(1) % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(11));
}

TEST(FramesRoad, AReceiverLateForTheNextFrameLosesNoFrame) {
  SimRig rig;
  LogCapture log;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  slow_reads.store(0);
  const uint64_t before = rig.frame_ids().size();
  host_log_set_hook(&slow_receiver);
  const bool flowed = rig.wait_frames(40);
  host_log_set_hook(nullptr);
  ASSERT_TRUE(flowed) << "frames: " << rig.frames();
  const std::vector<uint32_t> all = rig.frame_ids();
  const std::vector<uint32_t> ids(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_GE(slow_reads.load(), 40);
  expect_every_read_frame_accounted_for(ids, log);
  EXPECT_TRUE(rig.down());
}

}  // namespace

namespace {

TEST(FramesRoad, FramesDecodeToThePanelImage) {
  SimRig rig;
  std::vector<int16_t> decoded;
  std::vector<int32_t> image;
  ASSERT_NO_FATAL_FAILURE(sim_frames_of_a_held_finger(rig, decoded, image));
  // The multi-drive decode has a gain of its own: value = gain x node + offset,
  // taken from an untouched node and the finger's peak.
  const size_t quiet = 0, peak = 6 * kSimRx + 4;
  ASSERT_NE(image[peak], image[quiet]);
  const double gain = double(decoded[peak] - decoded[quiet]) / double(image[peak] - image[quiet]);
  EXPECT_GT(gain, 0.5);
  int worst = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    const double want = decoded[quiet] + gain * (image[i] - image[quiet]);
    worst = std::max(worst, static_cast<int>(std::lround(std::abs(decoded[i] - want))));
  }
  EXPECT_LE(worst, 2) << "gain " << gain;
}

TEST(FramesRoad, AFingerOnThePanelComesOutAsATouchAtItsPosition) {
  SimRig rig;
  expect_a_finger_comes_out_at(rig, 5, 9);
}

}  // namespace

namespace {

TEST(FramesCycles, StopAndStartKeepFramesFlowing) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(rig.stop()) << "cycle " << i;
    ASSERT_TRUE(rig.start()) << "cycle " << i;
    ASSERT_TRUE(rig.wait_frames(5)) << "cycle " << i << ": the start was not lost";
  }
  EXPECT_TRUE(rig.down());
}

TEST(FramesCycles, DeinitAndInitBringTheControllerUpAgain) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rig.stop_and_deinit()) << "cycle " << i;
    ASSERT_TRUE(rig.init_and_start()) << "cycle " << i;
    ASSERT_TRUE(rig.wait_frames(5)) << "cycle " << i;
  }
  EXPECT_TRUE(rig.down());
}

// The receiver thread borrows from the framework's queues: a de-init ends
// its use of them before they go, so nothing it holds is given back into
// queues that are gone (ThreadSanitizer sees the freed buffers too).
TEST(FramesCycles, DeinitWhileFramesFlowLeavesNoBufferWithTheReceiver) {
  SimRig rig;
  LogCapture log;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(i == 0 ? rig.up() : rig.init_and_start()) << "cycle " << i;
    ASSERT_TRUE(rig.wait_frames(3)) << "cycle " << i;
    ASSERT_TRUE(rig.stop_and_deinit()) << "cycle " << i;
  }
  EXPECT_TRUE(rig.down());
  EXPECT_EQ(log.count("failed to queue the buffer"), 0) << log.dump();
  EXPECT_EQ(log.count("Problem freeing"), 0) << log.dump();
  EXPECT_EQ(log.count("Failed to clear memory"), 0) << log.dump();
}

TEST(FramesCycles, CloseWhileFramesFlowReturns) {
  for (int i = 0; i < 3; ++i) {
    SimRig rig;
    ASSERT_TRUE(rig.up());
    ASSERT_TRUE(rig.wait_frames(3));
    EXPECT_TRUE(rig.down());
  }
}

struct FaultCase {
  const char* name;
  SimFault fault;
  uint32_t duration_us;
};

void PrintTo(const FaultCase& f, std::ostream* os) { *os << f.name; }

// The panels the faults are tried on: the ZOR400A with its one image, and
// the ZOR401A holding the active, idle and touch-to-wake images, whose MCU
// must get its image again after the controller lost it.
struct FaultPanel {
  const char* name;
  SimModel model;
  const char* config;
  bool image_set;
};

void PrintTo(const FaultPanel& p, std::ostream* os) { *os << p.name; }

class FramesFaults : public ::testing::TestWithParam<std::tuple<FaultPanel, FaultCase>> {};

TEST_P(FramesFaults, FramesFlowAgainAfterTheFault) {
  const auto& [panel, fault] = GetParam();
  SimRigOptions o;
  o.model = panel.model;
  o.config_file = panel.config;
  o.image_set = panel.image_set;
  if (panel.image_set) o.config.push_back({"sGeneralConfig.bMultipleFWCapability", "1"});
  SimRig rig(o);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  rig.panel.fault(fault.fault, fault.duration_us);
  // The watchdog (333 ms) restarts a controller that went quiet.
  ASSERT_TRUE(rig.wait_frames(20, 5000)) << fault.name << ": frames " << rig.frames();
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(
    EachKnob, FramesFaults,
    ::testing::Combine(::testing::Values(FaultPanel{"Zor400a", SimModel::ZOR400A, "touchsim.toml", false},
                                         FaultPanel{"Zor401aImageSet", SimModel::ZOR401A, "touchsim_zor401a.toml",
                                                    true}),
                       ::testing::Values(FaultCase{"ErrorBit", SimFault::ErrorBit, 0},
                                         FaultCase{"SpontaneousReset", SimFault::SpontaneousReset, 0},
                                         FaultCase{"StuckLine", SimFault::StuckLine, 100000},
                                         FaultCase{"Silence", SimFault::Silence, 500000},
                                         FaultCase{"FailingStatusRead", SimFault::FailingStatusRead, 0})),
    [](const ::testing::TestParamInfo<std::tuple<FaultPanel, FaultCase>>& i) {
      return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
    });

// A line held asserted with the status clears ignored keeps the ready bits
// of frames already read set: the driver reads each scanned frame once, the
// framework's pools never run dry, and the line is found stuck.
class FramesStuckLine : public ::testing::TestWithParam<FaultPanel> {};

TEST_P(FramesStuckLine, EachScannedFrameIsReadOnce) {
  const FaultPanel& panel = GetParam();
  SimRigOptions o;
  o.model = panel.model;
  o.config_file = panel.config;
  SimRig rig(o);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  LogCapture log;
  const uint64_t delivered = rig.frames();
  const uint64_t scanned = rig.panel.frames();
  rig.panel.fault(SimFault::StuckLine, 60000);
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.frames() >= scanned + 30; }, 5000));
  const uint64_t scanned_after = rig.panel.frames();
  const uint64_t delivered_after = rig.frames();
  EXPECT_TRUE(rig.down());
  // One frame may have been scanned before the first count and handed over after the second.
  EXPECT_LE(delivered_after - delivered, scanned_after - scanned + 1);
  EXPECT_EQ(log.count("Failed to get HALFrameData memory"), 0) << log.dump();
  EXPECT_EQ(log.count("failed to dequeue the buffer"), 0) << log.dump();
  EXPECT_GE(log.count("IRQ pin is stuck low"), 1) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(EachPanel, FramesStuckLine,
                         ::testing::Values(FaultPanel{"Zor400a", SimModel::ZOR400A, "touchsim.toml", false},
                                           FaultPanel{"Zor400b", SimModel::ZOR400B, "touchsim_zor400b.toml", false},
                                           FaultPanel{"Zor401a", SimModel::ZOR401A, "touchsim_zor401a.toml", false}),
                         [](const ::testing::TestParamInfo<FaultPanel>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The receiver thread may hold a record and buffers of the framework's pools
// across a stop (its step ends only after the stop's flush): a flush leaves
// them lent, so that they are never lent to a second frame, and the receiver
// gives them back afterwards. The items are borrowed here through the
// callbacks the receiver uses, across a stop and a start while frames flow.
TEST(FramesStopRace, ItemsLentAcrossAStopAreNeverLentTwiceAndGoBackToTheirPools) {
  SimRig rig(SimModel::ZOR401A, "touchsim_zor401a.toml");
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  LogCapture log;
  void* record = nullptr;
  void* buffer = nullptr;
  ASSERT_EQ(ZebAFE_GetHALFrameDataBufferFromQueue(rig.h, &record), 1);
  ASSERT_EQ(ZebAFE_GetMMapBufferFromQueue(rig.h, &buffer), 1);
  ASSERT_TRUE(rig.stop());
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait_frames(3));
  ASSERT_TRUE(rig.stop());
  // Every other record and buffer can be lent, none of them the held ones.
  zebHandle_bImg ctx = rig.h->pBImgCtxt;
  EXPECT_EQ(BQ_GetFreeBufferCount(&ctx->mHalFrameDataBufferQ), ZEB_HAL_FRAME_RECORD_COUNT - 1);
  EXPECT_EQ(BQ_GetFreeBufferCount(&ctx->mMMapBufferQ), ZEB_MMAP_BUFFER_COUNT - 1);
  std::vector<void*> records, buffers;
  for (void* p = nullptr; ZebAFE_GetHALFrameDataBufferFromQueue(rig.h, &p) == 1; p = nullptr) records.push_back(p);
  for (void* p = nullptr; ZebAFE_GetMMapBufferFromQueue(rig.h, &p) == 1; p = nullptr) buffers.push_back(p);
  EXPECT_EQ(std::count(records.begin(), records.end(), record), 0) << "the held record is lent again";
  EXPECT_EQ(std::count(buffers.begin(), buffers.end(), buffer), 0) << "the held buffer is lent again";
  for (void* p : records) EXPECT_EQ(ZebAFE_ReturnHALFrameDataBufferToQueue(rig.h, p), 1);
  for (void* p : buffers) EXPECT_EQ(ZebAFE_ReturnMMapBufferToQueue(rig.h, p), 1);
  EXPECT_EQ(ZebAFE_ReturnHALFrameDataBufferToQueue(rig.h, record), 1) << "the receiver gives it back after the stop";
  EXPECT_EQ(ZebAFE_ReturnMMapBufferToQueue(rig.h, buffer), 1);
  EXPECT_EQ(BQ_GetFreeBufferCount(&ctx->mHalFrameDataBufferQ), ZEB_HAL_FRAME_RECORD_COUNT);
  EXPECT_EQ(BQ_GetFreeBufferCount(&ctx->mMMapBufferQ), ZEB_MMAP_BUFFER_COUNT);
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait_frames(3));
  EXPECT_TRUE(rig.down());
  EXPECT_EQ(log.count("failed to queue the buffer"), 0) << log.dump();
  EXPECT_EQ(log.count("Problem freeing"), 0);
  EXPECT_EQ(log.count("Failed to clear"), 0);
}

// Frames the AFE reads while the framework's records are all lent cannot be
// handed over: each costs that frame alone and is counted by the framework.
TEST(FramesRefused, EveryFrameLostForWantOfARecordIsCounted) {
  LogCapture log;
  SimRig rig(SimModel::ZOR401A, "touchsim_zor401a.toml");
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  std::vector<void*> records;
  // The worker gives its record back after each frame: all four are taken in
  // turn. A lend refused here is counted too.
  int refused_here = 0;
  ASSERT_TRUE(sim_eventually([&] {
    void* p = nullptr;
    if (ZebAFE_GetHALFrameDataBufferFromQueue(rig.h, &p) == 1) {
      records.push_back(p);
    } else {
      ++refused_here;
    }
    return records.size() == ZEB_HAL_FRAME_RECORD_COUNT;
  }));
  ASSERT_TRUE(sim_eventually([&] { return log.count("Failed to get HALFrameData memory") >= 3; }));
  for (void* p : records) EXPECT_EQ(ZebAFE_ReturnHALFrameDataBufferToQueue(rig.h, p), 1);
  const uint64_t frames = rig.frames();
  ASSERT_TRUE(rig.wait_frames_beyond(frames + 2, 3000)) << "frames flow again";
  ASSERT_TRUE(rig.stop());
  const int lost = log.count("Failed to get HALFrameData memory") +
                   log.count("afe_hal_get_spi_data() Failed to get memory") +
                   log.count("Failed to PUSH the buffer into the Queue");
  EXPECT_GE(lost, 3);
  EXPECT_EQ(ZebThread_GetRefusedFrameCount(), static_cast<uint32_t>(lost + refused_here)) << log.dump();
  EXPECT_TRUE(rig.down());
}

}  // namespace

namespace {

struct StartCase {
  const char* name;
  SimModel model;
  const char* config;
};

class FramesStart : public ::testing::TestWithParam<StartCase> {};

// The bring-up serves the controller's reset report itself, with the
// interrupt off: the first interrupt after a start is a frame, not a
// released line.
TEST_P(FramesStart, AStartAndARestartLogNoInterruptGlitch) {
  SimRig rig(GetParam().model, GetParam().config);
  LogCapture log;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  ASSERT_TRUE(rig.stop_and_deinit());
  ASSERT_TRUE(rig.init_and_start());
  ASSERT_TRUE(rig.wait_frames(10));
  EXPECT_TRUE(rig.down());
  EXPECT_EQ(log.count("interrupt pin glitch detected"), 0) << log.dump();
  EXPECT_EQ(log.count("irq_handler returned error"), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(EachModel, FramesStart,
                         ::testing::Values(StartCase{"Zor400a", SimModel::ZOR400A, "touchsim.toml"},
                                           StartCase{"Zor400b", SimModel::ZOR400B, "touchsim_zor400b.toml"},
                                           StartCase{"Zor401a", SimModel::ZOR401A, "touchsim_zor401a.toml"}),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The same road on the simulated ZOR401A with its reference panel: CRC
// frames, the MCU starting the scan, frames with background and
// self-capacitance rows, and a finger out as a touch at its place.
TEST(FramesRoadZor401a, AFingerOnTheVirtualPanelIsReportedAtItsPlace) {
  SimRig rig(SimModel::ZOR401A, "touchsim_zor401a.toml");
  ASSERT_NO_FATAL_FAILURE(expect_a_finger_comes_out_at(rig, 4, 6, [&] {
    EXPECT_EQ(rig.sim.crc_errors(), 0u);
    EXPECT_EQ(rig.sim.frame_errors(), 0u);
    EXPECT_TRUE(rig.sim.core().mcu_running()) << "the MCU drives the scan with self-capacitance rows";
  }));
  EXPECT_TRUE(rig.down());
  EXPECT_FALSE(rig.sim.core().mcu_running()) << "the stop halts the MCU";
}

}  // namespace

namespace {

TEST(FramesRoadZor401a, CorruptedRepliesAreRefusedAndFramesFlowAgain) {
  SimRig rig(SimModel::ZOR401A, "touchsim_zor401a.toml");
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  LogCapture log;
  rig.sim.corrupt_crc(4);
  ASSERT_TRUE(rig.wait_frames(20, 5000)) << "frames: " << rig.frames();
  EXPECT_GE(log.count("chip_read_crc(): CRC failed"), 1) << log.dump();
  // A write frame that reaches the controller with a wrong CRC is dropped
  // there: the driver's frames always carry the right one.
  EXPECT_EQ(rig.sim.crc_errors(), 0u);
  EXPECT_TRUE(rig.down());
}

}  // namespace

namespace {

// The frames a model drops after power-on (19 on a ZOR401A panel with
// self-capacitance rows, none elsewhere) are never read, so the first frame
// read, id 0, is the first one the framework gets: no frame read is dropped.
struct PowerOn {
  const char* name;
  SimModel model;
  const char* config;
};

class PowerOnFrames : public ::testing::TestWithParam<PowerOn> {};

TEST_P(PowerOnFrames, TheFirstFrameHandedOverFollowsTheDroppedOnes) {
  SimRig rig(GetParam().model, GetParam().config);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  const std::vector<uint32_t> ids = rig.frame_ids();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids[0], 0u);
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(EachModel, PowerOnFrames,
                         ::testing::Values(PowerOn{"Zor400a", SimModel::ZOR400A, "touchsim.toml"},
                                           PowerOn{"Zor401a", SimModel::ZOR401A, "touchsim_zor401a.toml"},
                                           PowerOn{"Zor400b", SimModel::ZOR400B, "touchsim_zor400b.toml"}),
                         [](const ::testing::TestParamInfo<PowerOn>& i) { return std::string(i.param.name); });

}  // namespace
