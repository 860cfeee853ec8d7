// Touch-to-wake end to end as the application processor drives it, through
// the remote client library only: the engine on the simulated ZOR400A, the
// stroke use case detecting, the display going off (mask, stop), a double
// tap on the virtual panel, and the use case's event fetched with
// AUE_GetEvent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "aueInf.h"
#include "remote_stroke.h"
#include "sim_rig.h"
#include "vornic_touch_client.h"
#include "vt_handles.h"

namespace {

using namespace std::chrono_literals;

// The reference configuration's use-case engine sub-packet rides in its
// whole packet; the stroke use case reads only its own.
std::vector<uint8_t> aue_packet() {
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's packet.
  const std::string bin = ::testing::TempDir() + "frames_aue_" + std::to_string(getpid()) + ".bin";
  const std::string cmd = std::string("\"") + TOUCH_BINARY_DIR + "/tools/touchcfg/touchcfg\" build \"" +
                          TOUCH_SOURCE_DIR + "/config/reference.toml\" -o \"" + bin + "\"";
  // A failed build leaves this empty, which the caller asserts on; the remove below runs either
  // way.
  std::vector<uint8_t> packet;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(bin, std::ios::binary);
    packet.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::remove(bin.c_str());
  return packet;
}

// SetUp brings a session from open through parameters, firmware and init to a running scan, with a
// thread draining its touch events. TearDown unwinds whatever part of that was reached, since a
// failed assertion can end SetUp at any step.
class RemoteTouchToWake : public ::testing::Test {
 protected:
  void SetUp() override {
    SimRigOptions o;
    o.image_set = true;
    o.config = {{"sGeneralConfig.bMultipleFWCapability", "1"}};
    const std::vector<uint8_t> pkt = sim_rig_packet(o);
    const std::vector<uint8_t> fw = sim_rig_firmware(o);
    ASSERT_FALSE(pkt.empty());
    ASSERT_EQ(vtc_open("vornic_touch", &mh), 0);
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    ASSERT_EQ(vtc_ZEB_OpenSys(mh, &op, &zeb), 0);
    uint32_t bitmap = 0;
    ASSERT_EQ(vtc_ZEB_SetParams(mh, zeb, pkt.data(), static_cast<int>(pkt.size()), &bitmap), 0);
    ASSERT_EQ(vtc_ZEB_DownloadFirmware(mh, zeb, fw.data(), static_cast<int>(fw.size())), 0);
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    ASSERT_EQ(vtc_ZEB_Init(mh, zeb, &ip), 0);
    ASSERT_EQ(vtc_ZEB_Start(mh, zeb), 0);
    // The thread ends on an error or on the stop event. It uses mh and zeb, so it has to be joined
    // before either is closed.
    reader = std::thread([this] {
      Vornic_Touch_ZEB_EVENT ev{};
      Vornic_Touch_ZEB_LOG_INFO li{};
      while (vtc_ZEB_GetTouchEvent(mh, zeb, &ev, &li) == 0 && ev.sTouchEvent.frameID != ZEB_STOP_EVENT_FRAME_ID) {}
    });
  }

  void TearDown() override {
    // A reader the test has already joined is no longer joinable, so a completed stop is not
    // repeated here. One still running must be stopped and joined, because destroying a joinable
    // std::thread terminates the process.
    if (reader.joinable()) {
      (void)vtc_ZEB_Stop(mh, zeb);
      reader.join();
    }
    remote_stroke_close(mh, aue, stroke);
    // Still 0 when SetUp failed before the framework was opened.
    if (zeb != 0) {
      (void)vtc_ZEB_DeInit(mh, zeb);
      EXPECT_EQ(vtc_ZEB_CloseSys(mh, zeb), 0);
    }
    EXPECT_EQ(vtc_close(mh), 0);
  }

  bool stroke_event_waiting() const { return remote_stroke_event_waiting(aue); }

  // Declared first, so it is destroyed last, after the thread object.
  SimRig rig;  // the controller and the panel; the engine is opened here
  remote_handle64 mh = 0;
  Vornic_Touch_ZEB_HANDLE zeb = 0;
  Vornic_Touch_AUE_HANDLE aue = 0;
  Vornic_Touch_AUE_CS_HANDLE stroke = 0;
  std::thread reader;
};

TEST_F(RemoteTouchToWake, ADoubleTapOnTheDarkPanelComesOutOfAueGetEvent) {
  const std::vector<uint8_t> pkt = aue_packet();
  ASSERT_FALSE(pkt.empty());
  std::vector<uint8_t> model;
  uint64_t addr = 0;
  // A fatal assertion inside the helper only returns from the helper; the macro ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(remote_stroke_start(mh, zeb, {kSimTx, kSimRx}, pkt, aue, stroke, model, addr));

  // The display goes off.
  ASSERT_EQ(vtc_ZEB_SetTTW(mh, zeb, 0x60), 0);
  ASSERT_EQ(vtc_ZEB_Stop(mh, zeb), 0);
  // The stop lets the reader's loop end; joining here also tells TearDown that there is nothing
  // left to stop.
  reader.join();
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (rig.panel.talo().program() != SimTalo::Program::TouchToWake && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  // Tells a timeout of the wait above from a switch that happened, before any tap is added.
  ASSERT_EQ(rig.panel.talo().program(), SimTalo::Program::TouchToWake);

  // Times are in microseconds: the first contact lasts from 20 to 100 ms from now, the second from
  // 270 to 350 ms, leaving 170 ms between them at the same position.
  const uint64_t t = rig.panel.elapsed_us() + 20000;
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 80000, .x0 = 5, .y0 = 8, .x1 = 5, .y1 = 8});
  rig.panel.add_contact({.t0_us = t + 250000, .t1_us = t + 330000, .x0 = 5, .y0 = 8, .x1 = 5, .y1 = 8});
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!stroke_event_waiting() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(stroke_event_waiting()) << "TALO double taps: " << rig.panel.talo().double_taps();

  std::vector<uint8_t> ev(sizeof(StrokeEvent), 0);
  uint32_t uc = 0;
  Vornic_Touch_AUE_BUFFER_INFO bi{};
  ASSERT_EQ(vtc_AUE_GetEvent(mh, aue, Vornic_TOUCH_AUE_UC_STROKE, &uc, ev.data(), static_cast<int>(ev.size()), &bi), 0);
  EXPECT_EQ(uc, static_cast<uint32_t>(Vornic_TOUCH_AUE_UC_STROKE));
  int32_t sym = 0;
  // The symbol id is read from the first four bytes of the event, copied out because a byte buffer
  // promises no int32_t object.
  std::memcpy(&sym, ev.data(), 4);
  EXPECT_EQ(sym, STROKE_SYMBOL_ID_DOUBLE_TAP);
  ASSERT_EQ(vtc_AUE_UcStopDetect(mh, stroke), 0);
}

}  // namespace
