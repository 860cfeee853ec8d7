// Client sessions on the simulated controller, through the client library
// only: a session that goes away with its framework scanning hands the
// controller back, so that the next session brings it up and gets touches;
// and firmware downloads from two host threads of the owning session, racing
// each other and the controller's resets, leave a whole image for every
// bring-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "panel_roads.h"
#include "sim_rig.h"
#include "vornic_touch_client.h"
#include "vt_handles.h"
#include "within.h"

namespace {

using namespace std::chrono_literals;

// One session of the application processor with its framework on the
// controller and a host thread reading its touch events.
class HostSession {
 public:
  HostSession(const std::vector<uint8_t>& pkt, const std::vector<uint8_t>& fw) : fw_(fw) {
    EXPECT_EQ(vtc_open("vornic_touch", &mh), 0);
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    EXPECT_EQ(vtc_ZEB_OpenSys(mh, &op, &zeb), 0);
    uint32_t bitmap = 0;
    EXPECT_EQ(vtc_ZEB_SetParams(mh, zeb, pkt.data(), static_cast<int>(pkt.size()), &bitmap), 0);
    EXPECT_EQ(download(), 0);
  }
  ~HostSession() {
    if (!closed_) (void)close();
  }

  int download() { return vtc_ZEB_DownloadFirmware(mh, zeb, fw_.data(), static_cast<int>(fw_.size())); }

  // Init and start; the reader then waits for touch events until it is
  // refused or released.
  int up() {
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    int r = vtc_ZEB_Init(mh, zeb, &ip);
    if (r == 0) r = vtc_ZEB_Start(mh, zeb);
    if (r == 0) {
      reader_ = std::async(std::launch::async, [this] {
        for (;;) {
          Vornic_Touch_ZEB_EVENT ev{};
          Vornic_Touch_ZEB_LOG_INFO li{};
          const int got = vtc_ZEB_GetTouchEvent(mh, zeb, &ev, &li);
          if (got != 0) return got;
          const Vornic_Touch_ZEB_TOUCH_OUTPUT& out = ev.sTouchEvent.sTouchOutput;
          for (int f = 0; f < out.numFrame && f < 5; ++f) {
            if (out.frame[f].numTouch > 0) touches_.fetch_add(1);
          }
        }
      });
    }
    return r;
  }

  int touches() const { return touches_.load(); }

  // Closes the session as it stands; the reader must come back.
  int close() {
    closed_ = true;
    const int r = vtc_close(mh);
    if (reader_.valid()) (void)within(reader_, "the touch-event reader");
    return r;
  }

  remote_handle64 mh = 0;
  Vornic_Touch_ZEB_HANDLE zeb = 0;

 private:
  std::vector<uint8_t> fw_;
  std::future<int> reader_;
  std::atomic<int> touches_{0};
  bool closed_ = false;
};

// A tap on the panel comes out of the session's touch events.
bool tap_reaches(SimRig& rig, const HostSession& s) {
  const int before = s.touches();
  rig.panel.add_contact(sim_tap(rig.panel.elapsed_us() + 20000, 5, 8, 800));
  return sim_eventually([&] { return s.touches() > before; }, 5000);
}

TEST(RemoteSessionRoad, ASessionClosedWhileScanningHandsTheControllerToTheNext) {
  SimRig rig;
  const SimRigOptions o;
  const std::vector<uint8_t> pkt = sim_rig_packet(o);
  const std::vector<uint8_t> fw = sim_rig_firmware(o);
  ASSERT_FALSE(pkt.empty());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "session " << round);
    HostSession s(pkt, fw);
    ASSERT_EQ(s.up(), 0) << "the controller is free";
    EXPECT_TRUE(tap_reaches(rig, s));
    // Gone without stop, de-init or close of its own.
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(VtHandle_LiveCount(), 0u);
  }
}

TEST(RemoteSessionRoad, DownloadsRacingEachOtherAndResetsLeaveAWholeImage) {
  SimRigOptions o;
  o.config = {{"sGeneralConfig.nActiveIdleTime", "-1"}};  // the controller scans without a touch
  SimRig rig(o);
  const std::vector<uint8_t> pkt = sim_rig_packet(o);
  HostSession s(pkt, sim_rig_firmware(o));
  ASSERT_EQ(s.up(), 0);
  LogCapture log;

  std::atomic<bool> done{false};
  std::atomic<int> downloads{0}, refused{0};
  auto downloader = [&] {
    for (int i = 0; i < 3000 && !done.load(); ++i) {
      if (s.download() != 0) refused.fetch_add(1);
      downloads.fetch_add(1);
    }
  };
  std::thread first(downloader), second(downloader);
  constexpr int kResets = 6;
  for (int i = 0; i < kResets; ++i) {
    const unsigned boots = rig.sim.boots();
    rig.panel.fault(SimFault::SpontaneousReset);
    ASSERT_TRUE(sim_eventually([&] { return rig.sim.boots() > boots; })) << "reset " << i;
    const uint64_t scanned = rig.panel.frames();
    ASSERT_TRUE(sim_eventually([&] { return rig.panel.frames() > scanned + 2; })) << "no scans after reset " << i;
  }
  done = true;
  first.join();
  second.join();
  EXPECT_GT(downloads.load(), kResets);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(log.count("loaded firmware uses protocol"), 0) << log.dump();
  EXPECT_EQ(log.count("afe_hal_init failed"), 0) << log.dump();
  // The image in force is whole: a reset after the race scans, and touches
  // come out.
  const unsigned boots = rig.sim.boots();
  rig.panel.fault(SimFault::SpontaneousReset);
  ASSERT_TRUE(sim_eventually([&] { return rig.sim.boots() > boots; }));
  EXPECT_TRUE(tap_reaches(rig, s));
  EXPECT_EQ(s.close(), 0);
}

// Two sessions starting up at once download before either owns the
// controller: each download is applied whole, and the image in force runs.
TEST(RemoteSessionRoad, TwoSessionsDownloadingBeforeAnyOwnsTheControllerLeaveAWholeImage) {
  SimRig rig;
  const SimRigOptions o;
  const std::vector<uint8_t> pkt = sim_rig_packet(o);
  const std::vector<uint8_t> fw = sim_rig_firmware(o);
  HostSession a(pkt, fw), b(pkt, fw);
  std::atomic<int> refused{0};
  auto downloads = [&](HostSession* s) {
    for (int i = 0; i < 500; ++i) {
      if (s->download() != 0) refused.fetch_add(1);
    }
  };
  std::thread first(downloads, &a), second(downloads, &b);
  first.join();
  second.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(a.up(), 0);
  EXPECT_TRUE(tap_reaches(rig, a));
  EXPECT_EQ(b.close(), 0);
  EXPECT_EQ(a.close(), 0);
}

}  // namespace
