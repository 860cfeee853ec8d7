// The controller's transitions on the simulated models as the log shows
// them: an inspection job, an idle round and a touch-to-wake entry and exit
// are no trouble and log none, while a real status-read fault and a real
// glitch on the interrupt line still do. An inspection job started while the
// engine idles leaves the controller in its idle programme.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "panel_roads.h"
#include "sim_core.h"
#include "sim_rig.h"
#include "touch_driver_host.h"
#include "zeb_debug_trace.h"
#include "zeb_cmd.h"
#include "zeb_impl.h"

namespace {

using namespace std::chrono_literals;

// The handler's line goes on with " return value:" and a code; the fault test below matches -2 for
// a glitch and -1 for a failed status read.
constexpr const char* kHandlerError = "irq_handler returned error!";
constexpr const char* kGlitch = "interrupt pin glitch detected";
// 0x60 is 32 + 64, the same two bits that mark double tap and strokes in SimTtwEvent.
constexpr uint8_t kDoubleTapAndSymbols = 0x60;

struct Model {
  const char* name;
  SimModel model;
  const char* config;
};

// GoogleTest finds this by argument lookup and prints the model's name instead of the bytes of the
// struct.
void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

// The receiver thread test takes the first entry by index, so the order matters there.
const Model kModels[] = {{"Zor400a", SimModel::ZOR400A, "touchsim.toml"},
                         {"Zor401a", SimModel::ZOR401A, "touchsim_zor401a.toml"},
                         {"Zor400b", SimModel::ZOR400B, "touchsim_zor400b.toml"}};

// Every image in one container, and idle after 200 ms without touch (or never).
SimRigOptions options(const Model& m, bool idles = true) {
  // image_set and bMultipleFWCapability belong together: the first packs several images into the
  // blob, the second makes the configuration ask for them. Passing idles as false sets the idle
  // time to -1, for tests in which a change to idle would disturb the frames they wait for.
  SimRigOptions o;
  o.model = m.model;
  o.config_file = m.config;
  o.image_set = true;
  o.config = {{"sGeneralConfig.nActiveIdleTime", idles ? "200" : "-1"}, {"sGeneralConfig.bMultipleFWCapability", "1"}};
  return o;
}

struct Reply {
  zebStatus status;
  int32_t result;
  std::string text;
};

// Runs a console command synchronously and returns its status, result and text. The name's length
// includes the terminating zero. The text ends at the first zero byte or at the used count,
// whichever comes first.
Reply console(SimRig& rig, const char* name, const std::vector<int32_t>& args) {
  std::vector<char> out(64 * 1024, '\0');
  Reply r{};
  uint32_t used = 0;
  r.status = Zeb_HandleCommand(rig.h, &r.result, name, static_cast<int>(std::strlen(name) + 1), args.data(),
                               static_cast<int>(args.size()), out.data(), static_cast<int>(out.size()), &used, 0);
  r.text.assign(out.data(), strnlen(out.data(), used));
  return r;
}

// Asks both sides, the framework's sub-state and the program the controller runs, because during a
// transition one may have changed before the other.
bool idling(SimRig& rig) {
  return sim_sub_state(rig.h) == SUB_STATE_ACTIVE_IDLE && rig.panel.talo().program() == SimTalo::Program::Idle;
}

// A finger held for 300 ms; true once the framework reports it.
bool touch_reported(SimRig& rig, double x, double y) {
  // Compares with the count before the contact, as touches() keeps the points of the whole run.
  // The contact starts at the panel's current time, so it is down at once.
  const size_t before = rig.touches().size();
  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 300000, .x0 = x, .y0 = y, .x1 = x, .y1 = y});
  return sim_eventually([&] { return rig.touches().size() > before; });
}

class TransitionOnModel : public ::testing::TestWithParam<Model> {};

// Each job begins in idle and must hand the controller back in idle, so the second job also shows
// that the first left a usable state. The touch at the end proves that the wake path still works.
TEST_P(TransitionOnModel, AJobStartedWhileIdlingLeavesTheControllerIdleAndATouchStillWakesIt) {
  SimRig rig(options(GetParam()));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(sim_eventually([&] { return idling(rig); })) << "no idle after 200 ms without touch";
  struct Job {
    const char* command;
    std::vector<int32_t> args;
  };
  const Job jobs[] = {{"noiseScan", {1000, 1200, 100, 2}}, {"productionTest", {0xFF}}};
  for (const Job& j : jobs) {
    const Reply r = console(rig, j.command, j.args);
    ASSERT_EQ(r.status, ZEB_S_SUCCESS) << j.command << ": " << r.text;
    // Checked without waiting: the idle programme must be back by the time the command returns.
    EXPECT_EQ(rig.panel.talo().program(), SimTalo::Program::Idle) << j.command << ": the idle programme is back";
    EXPECT_FALSE(rig.panel.scanning()) << j.command << ": the host scan stays off";
    EXPECT_EQ(sim_sub_state(rig.h), SUB_STATE_ACTIVE_IDLE) << j.command;
    // Longer than the interrupt watchdog: the idle programme is quiet.
    std::this_thread::sleep_for(500ms);
    // The same checks again after the pause catch a restart that comes late, which the checks
    // right after the command would miss.
    EXPECT_FALSE(rig.panel.scanning()) << j.command << ": nothing restarts the host scan later";
    EXPECT_EQ(rig.panel.talo().program(), SimTalo::Program::Idle) << j.command;
  }
  ASSERT_TRUE(touch_reported(rig, 5, 9)) << "the touch was lost";
  EXPECT_EQ(sim_sub_state(rig.h), SUB_STATE_ACTIVE);
  EXPECT_TRUE(rig.panel.scanning());
  EXPECT_TRUE(rig.down());
}

// The counterpart of the idle case: with idling switched off, a job must return to the host scan,
// shown by new frames and a reported touch.
TEST_P(TransitionOnModel, AJobStartedWhileScanningLeavesTheHostScanRunning) {
  SimRig rig(options(GetParam(), false));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  const Reply r = console(rig, "noiseScan", {1000, 1200, 100, 2});
  ASSERT_EQ(r.status, ZEB_S_SUCCESS) << r.text;
  EXPECT_NE(rig.panel.talo().program(), SimTalo::Program::Idle);
  EXPECT_TRUE(rig.wait_frames(5)) << "frames go on after the job";
  ASSERT_TRUE(touch_reported(rig, 6, 8));
  EXPECT_TRUE(rig.down());
}

TEST_P(TransitionOnModel, InspectionIdleAndTouchToWakeRoundsLogNoHandlerErrorAndNoGlitch) {
  SimRig rig(options(GetParam()));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  // Created after the first frames, so the steps below are judged apart from the bring-up.
  LogCapture log;
  // Clearing at the end lets each step answer only for its own lines. The expectations do not end
  // the test, so later steps still run after one has logged trouble.
  const auto no_trouble = [&](const char* step) {
    EXPECT_EQ(log.count(kHandlerError), 0) << step << "\n" << log.dump();
    EXPECT_EQ(log.count(kGlitch), 0) << step << "\n" << log.dump();
    log.clear();
  };
  for (const char* from : {"scanning", "idling"}) {
    if (std::string(from) == "idling") {
      // One wait serves both jobs of this round, since a job started in idle returns to idle.
      ASSERT_TRUE(sim_eventually([&] { return idling(rig); }));
    }
    for (const char* job : {"noiseScan", "productionTest"}) {
      const std::vector<int32_t> args =
          std::string(job) == "noiseScan" ? std::vector<int32_t>{1000, 1200, 100, 2} : std::vector<int32_t>{0xFF};
      const Reply r = console(rig, job, args);
      ASSERT_EQ(r.status, ZEB_S_SUCCESS) << job << " from " << from << ": " << r.text;
      // The handler logs from another thread, so a late line gets time to arrive before the count.
      std::this_thread::sleep_for(30ms);
      no_trouble((std::string(job) + " from " + from).c_str());
    }
  }
  // An idle round: a touch wakes the idling controller, then it idles again.
  ASSERT_TRUE(touch_reported(rig, 5, 9));
  ASSERT_TRUE(sim_eventually([&] { return idling(rig); }));
  no_trouble("idle round");
  // Touch-to-wake entered from idle and left by the start.
  ASSERT_EQ(Zeb_SetTTW(rig.h, kDoubleTapAndSymbols), ZEB_S_SUCCESS);
  ASSERT_TRUE(rig.stop());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(rig.start());
  // Frames must flow again before the log is read, so the check covers the exit from touch-to-wake
  // as well as the entry.
  ASSERT_TRUE(rig.wait_frames(10));
  no_trouble("touch-to-wake");
  EXPECT_TRUE(rig.down());
}

// The opposite check to the quiet rounds: it shows that the two phrases counted there do appear
// when there is real trouble. Idling is off, so frames keep coming and recovery can be seen.
TEST_P(TransitionOnModel, ARealGlitchAndARealStatusReadFaultAreStillLogged) {
  SimRig rig(options(GetParam(), false));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  LogCapture log;
  // An edge with nothing behind it; one that meets a frame is served as the
  // frame's, so a few are tried.
  for (int i = 0; i < 20 && log.count(kGlitch) == 0; ++i) {
    // The line must be released first, so that the raised edge has no pending interrupt of the
    // controller behind it. Each try then waits up to 50 ms for the glitch line.
    ASSERT_TRUE(sim_eventually([&] { return !rig.sim.irq_asserted(); }));
    host_touch_driver_raise_irq();
    (void)sim_eventually([&] { return log.count(kGlitch) > 0; }, 50);
  }
  EXPECT_GT(log.count(kGlitch), 0) << log.dump();
  EXPECT_GT(log.count(std::string(kHandlerError) + " return value:-2"), 0);
  ASSERT_TRUE(rig.wait_frames(5)) << "frames go on after the glitch";
  // Status reads fail until the handler has met one.
  rig.sim.fail_address(sim_reg::kIrqStatus, true);
  const bool failed = sim_eventually([&] { return log.contains("can't read IRQ status"); });
  // Reads work again before the assertion, because a failed ASSERT returns at once and the rig's
  // destructor still has to bring the engine down.
  rig.sim.fail_address(sim_reg::kIrqStatus, false);
  ASSERT_TRUE(failed) << log.dump();
  // Waited for separately, as the handler's own error line may come after the status-read message.
  EXPECT_TRUE(sim_eventually([&] { return log.count(std::string(kHandlerError) + " return value:-1") > 0; }))
      << log.dump();
  EXPECT_TRUE(rig.down());
}

// Touch-to-wake is not set here, so the stop must leave no programme at all. The check that the
// MCU runs beforehand makes sure there is something to halt.
TEST_P(TransitionOnModel, AStopWhileIdlingHaltsTheIdleProgramme) {
  SimRig rig(options(GetParam()));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(sim_eventually([&] { return idling(rig); })) << "no idle after 200 ms without touch";
  ASSERT_TRUE(rig.sim.core().mcu_running());
  ASSERT_TRUE(rig.stop());
  EXPECT_EQ(rig.panel.talo().program(), SimTalo::Program::None);
  EXPECT_TRUE(rig.down());
}

// Big-image trace words written since the rings were cleared.
int big_trace_count(uint32_t word) {
  // The sizes are in bytes and the buffers in 32-bit words, hence the division by 4. The island
  // buffer is filled by the same dump but not searched.
  std::vector<uint32_t> big(ZEB_DEBUG_DUMP_BIMG_BYTES / 4), island(ZEB_DEBUG_DUMP_TIMG_BYTES / 4);
  ZebDebugTraceDump(big.data(), ZEB_DEBUG_DUMP_BIMG_BYTES, island.data(), ZEB_DEBUG_DUMP_TIMG_BYTES);
  int n = 0;
  // Starts behind the header, so a header value that equals the word is not counted.
  for (size_t i = ZEB_DEBUG_DUMP_HEADER_BYTES / 4; i < big.size(); ++i) n += big[i] == word ? 1 : 0;
  return n;
}

TEST(ReceiverThread, AStopPausesTheFrameLoopWithItsPauseAndExitLinesAndTraceWords) {
  SimRig rig(options(kModels[0], false));
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  // Clears the rings after the engine is up, so that the counts of exactly one below belong to
  // this stop alone.
  ZebDebugTraceInit();
  LogCapture log;
  ASSERT_TRUE(rig.stop());
  // The exit line is the last one expected, so waiting for it makes the snapshot of lines taken
  // next hold the pause line too.
  ASSERT_TRUE(sim_eventually([&] { return log.contains("EXIT Detected"); })) << log.dump();
  const std::vector<LoggedLine> lines = log.lines();
  const auto pause = std::find_if(lines.begin(), lines.end(), [](const LoggedLine& l) {
    return l.text.find("PAUSE Detected") != std::string::npos;
  });
  ASSERT_NE(pause, lines.end()) << log.dump();
  // Searching from the pause onwards checks the order: an exit logged only before the pause would
  // not be found.
  EXPECT_TRUE(std::any_of(pause, lines.end(), [](const LoggedLine& l) {
    return l.text.find("EXIT Detected") != std::string::npos;
  })) << "the exit follows the pause";
  constexpr uint8_t kAfeInfo = ZEB_TRACE_AREA_AFE | ZEB_TRACE_INFO;
  // Exactly one, not at least one: a loop that traced its pause twice for a single stop would fail
  // here.
  EXPECT_EQ(big_trace_count(ZebDebugTraceWord(kAfeInfo, 1, 0x1a2)), 1) << "pause";
  EXPECT_EQ(big_trace_count(ZebDebugTraceWord(kAfeInfo, 1, 0x1a3)), 1) << "exit";
  EXPECT_TRUE(rig.down());
}

// Runs every TransitionOnModel test once for each entry of kModels and uses the entry's name as
// the suffix, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EachModel, TransitionOnModel, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& i) { return std::string(i.param.name); });

}  // namespace
