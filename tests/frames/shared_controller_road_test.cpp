// One controller, several client sessions, through the client library as the
// application processor calls: the framework whose init brought the
// controller up keeps it until it de-inits. Another session's init is
// refused and takes nothing down; its firmware, configuration, touch-to-wake
// mask and register writes do not reach the controller; the host learns
// which firmware the controller took. Stress runs are bounded in rounds and
// time; every answer of the owner must still be 0.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "afe_hal.h"
#include "afe_hal_internal.h"
#include "log_capture.h"
#include "sim_rig.h"
#include "vornic_touch_client.h"
#include "vt_handles.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAfeBits = ZEB_SUBPKT_BIT_AFE_PLATFORM | ZEB_SUBPKT_BIT_AFE_PRECLASSIFIER |
                              ZEB_SUBPKT_BIT_AFE_SENSOR | ZEB_SUBPKT_BIT_AFE_CONTROLLER;

// A call that does not come back ends the binary: a wedge would hold every
// later test.
template <typename F>
int bounded(const char* what, F f) {
  std::packaged_task<int()> task(f);
  std::future<int> done = task.get_future();
  std::thread t(std::move(task));
  if (done.wait_for(30s) != std::future_status::ready) {
    std::fprintf(stderr, "%s never returned\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  t.join();
  return done.get();
}

// One client session with its framework.
struct Session {
  remote_handle64 mh = 0;
  Vornic_Touch_ZEB_HANDLE zeb = 0;
  std::thread reader;

  bool open() {
    if (vtc_open("vornic_touch", &mh) != 0) return false;
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    return vtc_ZEB_OpenSys(mh, &op, &zeb) == 0;
  }
  // The call's answer; *bitmap the refused sub-packets.
  int configure(const std::vector<uint8_t>& pkt, uint32_t* bitmap) {
    return vtc_ZEB_SetParams(mh, zeb, pkt.data(), static_cast<int>(pkt.size()), bitmap);
  }
  int download(const std::vector<uint8_t>& fw) {
    return vtc_ZEB_DownloadFirmware(mh, zeb, fw.data(), static_cast<int>(fw.size()));
  }
  int init() {
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    return vtc_ZEB_Init(mh, zeb, &ip);
  }
  // The host's reader: touch events until the stop event.
  void read_events() {
    reader = std::thread([this] {
      Vornic_Touch_ZEB_EVENT ev{};
      Vornic_Touch_ZEB_LOG_INFO li{};
      while (vtc_ZEB_GetTouchEvent(mh, zeb, &ev, &li) == 0 && ev.sTouchEvent.frameID != ZEB_STOP_EVENT_FRAME_ID) {}
    });
  }
  int stop() {
    const int r = bounded("stop", [this] { return vtc_ZEB_Stop(mh, zeb); });
    if (r == 0 && reader.joinable()) reader.join();
    return r;
  }
  // Takes the framework down as far as it goes and closes the session.
  void close() {
    if (zeb != 0) {
      (void)bounded("stop", [this] { return vtc_ZEB_Stop(mh, zeb); });
      if (reader.joinable()) reader.join();
      (void)bounded("de-init", [this] { return vtc_ZEB_DeInit(mh, zeb); });
      EXPECT_EQ(bounded("close", [this] { return vtc_ZEB_CloseSys(mh, zeb); }), 0);
      zeb = 0;
    }
    if (mh != 0) {
      EXPECT_EQ(vtc_close(mh), 0);
    }
    mh = 0;
  }
};

class SharedController : public ::testing::Test {
 protected:
  void SetUp() override {
    opts.config = {{"sGeneralConfig.nActiveIdleTime", "-1"}};  // frames flow without a touch
    pkt = sim_rig_packet(opts);
    fw = sim_rig_firmware(opts);
    ASSERT_FALSE(pkt.empty());
    ASSERT_FALSE(fw.empty());
  }
  void TearDown() override {
    for (Session& s : sessions) s.close();
    EXPECT_EQ(VtHandle_LiveCount(), 0u);
  }

  // n sessions, each with its framework opened and configured while nobody
  // holds the controller.
  void open_sessions(size_t n) {
    sessions.resize(n);
    for (Session& s : sessions) {
      ASSERT_TRUE(s.open());
      uint32_t bitmap = 0xDEAD;
      ASSERT_EQ(s.configure(pkt, &bitmap), 0);
      ASSERT_EQ(bitmap, 0u);
    }
  }

  // Firmware, init, start and the host's reader.
  void bring_up(Session& s) { bring_up(s, fw); }
  void bring_up(Session& s, const std::vector<uint8_t>& image) {
    ASSERT_EQ(s.download(image), 0);
    ASSERT_EQ(s.init(), 0);
    ASSERT_EQ(vtc_ZEB_Start(s.mh, s.zeb), 0);
    s.read_events();
    ASSERT_TRUE(sim_eventually([&] { return rig.sim.boots() > 0; }));
  }

  SimRigOptions opts;
  SimRig rig{opts};  // the controller and the panel; the sessions open the engine
  std::vector<uint8_t> pkt, fw;
  std::vector<Session> sessions;
};

TEST_F(SharedController, ARefusedInitLeavesTheControllerWithTheFrameworkThatBroughtItUp) {
  open_sessions(3);
  Session &a = sessions[0], &b = sessions[1], &c = sessions[2];
  bring_up(a);
  LogCapture log;
  EXPECT_EQ(b.init(), 1) << "the controller is A's";
  EXPECT_TRUE(log.contains("the controller belongs to another framework")) << log.dump();
  EXPECT_EQ(c.init(), 1) << "a third framework does not get it either";
  EXPECT_EQ(b.init(), 1) << "nor does a second try";

  // A's controller is still up: it stops, starts again (the bring-up loads
  // A's firmware) and goes down cleanly.
  const unsigned boots = rig.sim.boots();
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(afe_hal_state_now(), AFE_HAL_STATE_STANDBY);
  EXPECT_EQ(vtc_ZEB_Start(a.mh, a.zeb), 0);
  a.read_events();
  EXPECT_TRUE(sim_eventually([&] { return rig.sim.boots() > boots; }));
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(bounded("de-init", [&] { return vtc_ZEB_DeInit(a.mh, a.zeb); }), 0);
  EXPECT_EQ(afe_hal_state_now(), AFE_HAL_STATE_CLOSED);

  // Free again: B brings it up as its own.
  bring_up(b);
  EXPECT_EQ(c.init(), 1);
  EXPECT_EQ(b.stop(), 0);
  EXPECT_EQ(bounded("de-init", [&] { return vtc_ZEB_DeInit(b.mh, b.zeb); }), 0);
}

// The owner's controller merely inited, or stopped, is idle when another
// framework's init is refused: the refusal closes it no more than a running one.
TEST_F(SharedController, ARefusedInitLeavesAnIdleControllerWithItsOwner) {
  open_sessions(2);
  Session &a = sessions[0], &b = sessions[1];
  for (const bool ran : {false, true}) {
    SCOPED_TRACE(ran ? "stopped" : "inited");
    ASSERT_EQ(a.download(fw), 0);
    ASSERT_EQ(a.init(), 0);
    if (ran) {
      ASSERT_EQ(vtc_ZEB_Start(a.mh, a.zeb), 0);
      a.read_events();
      ASSERT_EQ(a.stop(), 0);
    }
    const unsigned boots = rig.sim.boots();
    EXPECT_EQ(b.init(), 1) << "the controller is A's";
    EXPECT_EQ(vtc_ZEB_Start(a.mh, a.zeb), 0) << "A's controller was taken down";
    a.read_events();
    EXPECT_TRUE(sim_eventually([&] { return rig.sim.boots() > boots; }));
    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(bounded("de-init", [&] { return vtc_ZEB_DeInit(a.mh, a.zeb); }), 0);
    EXPECT_EQ(afe_hal_state_now(), AFE_HAL_STATE_CLOSED);
  }
}

TEST_F(SharedController, AnotherSessionsFirmwareConfigurationMaskAndRegistersDoNotReachTheController) {
  open_sessions(2);
  Session &a = sessions[0], &b = sessions[1];
  bring_up(a);
  LogCapture log;
  const std::vector<uint8_t> two_bytes = {0x12, 0x34};
  EXPECT_EQ(b.download(two_bytes), 1);
  EXPECT_EQ(b.download(fw), 1) << "not even a good image";
  EXPECT_EQ(vtc_ZEB_SetTTW(b.mh, b.zeb, 0xFF), 1);
  uint32_t bitmap = 0;
  EXPECT_EQ(b.configure(pkt, &bitmap), 0) << "the framework's own sub-packets are its to set";
  EXPECT_NE(bitmap & kAfeBits, 0u) << "the AFE configuration is the owner's";
  const uint16_t word = 0;
  EXPECT_EQ(vtc_ZEB_Debug_WriteAfeReg(b.mh, b.zeb, 0x6000, 1, &word, 1), 1);
  EXPECT_GE(log.count("the controller belongs to another framework"), 4) << log.dump();

  // A's stop finds no touch-to-wake mask, and its next bring-up loads its own
  // whole image.
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(afe_hal_state_now(), AFE_HAL_STATE_STANDBY) << "B's mask did not reach the controller";
  const unsigned boots = rig.sim.boots();
  EXPECT_EQ(vtc_ZEB_Start(a.mh, a.zeb), 0) << log.dump();
  a.read_events();
  EXPECT_TRUE(sim_eventually([&] { return rig.sim.boots() > boots; }));
  EXPECT_EQ(log.count("is shorter than"), 0) << log.dump();

  // The owner's own mask is taken.
  EXPECT_EQ(vtc_ZEB_SetTTW(a.mh, a.zeb, 0x20), 0);
}

// Each download answers whether the controller took the image; a refused
// one leaves the image in force, so the bring-up after it still works.
TEST_F(SharedController, TheHostLearnsWhetherTheControllerTookTheFirmware) {
  struct Row {
    const char* name;
    std::vector<uint8_t> image;
  };
  open_sessions(1);
  Session& a = sessions[0];
  const std::vector<Row> refused = {
      {"one byte", std::vector<uint8_t>(1, 0x5A)},
      {"an odd length", std::vector<uint8_t>(fw.begin(), fw.end() - 1)},
      {"half an image", std::vector<uint8_t>(fw.begin(), fw.begin() + static_cast<std::ptrdiff_t>(fw.size() / 2))},
  };
  ASSERT_EQ(a.download(fw), 0);
  for (const Row& r : refused) EXPECT_EQ(a.download(r.image), 1) << r.name;
  bring_up(a);
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(bounded("de-init", [&] { return vtc_ZEB_DeInit(a.mh, a.zeb); }), 0);

  // With several images the blob must be a container.
  SimRigOptions multi = opts;
  multi.image_set = true;
  multi.config.push_back({"sGeneralConfig.bMultipleFWCapability", "1"});
  const std::vector<uint8_t> container = sim_rig_firmware(multi);
  uint32_t bitmap = 0xDEAD;
  ASSERT_EQ(a.configure(sim_rig_packet(multi), &bitmap), 0);
  ASSERT_EQ(bitmap, 0u);
  ASSERT_EQ(a.download(container), 0);
  for (const Row& r :
       {Row{"one byte", std::vector<uint8_t>(1, 0x5A)}, Row{"all 0xFF", std::vector<uint8_t>(container.size(), 0xFF)},
        Row{"8 MiB of zeros", std::vector<uint8_t>(8u << 20, 0)},
        Row{"half a container",
            std::vector<uint8_t>(container.begin(),
                                 container.begin() + static_cast<std::ptrdiff_t>(container.size() / 2))}}) {
    EXPECT_EQ(a.download(r.image), 1) << r.name;
  }
  bring_up(a, container);
}

// Sessions meet at the controller at once: frameworks bringing it up and
// down, a second thread of each setting its mask meanwhile, and bystanders
// downloading firmware, configuring, setting masks and reading registers.
// Whoever got the controller gets 0 for every step until its de-init.
TEST_F(SharedController, SessionsMeetingAtTheControllerLeaveTheOwnerItsAnswers) {
  constexpr size_t kOwners = 3;
  constexpr size_t kBystanders = 2;
  open_sessions(kOwners + kBystanders);
  const std::vector<uint8_t> two_bytes = {0x12, 0x34};
  std::atomic<bool> done{false};
  std::atomic<int> owned{0}, refused{0};
  std::vector<std::thread> threads;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (size_t i = 0; i < kOwners; ++i) {
    Session& s = sessions[i];
    threads.emplace_back([&, i] {
      int mine = 0;
      for (int round = 0; mine < 12 && round < 2000 && std::chrono::steady_clock::now() < deadline; ++round) {
        (void)s.download(fw);
        if (s.init() != 0) {
          refused.fetch_add(1);
          std::this_thread::sleep_for(2ms);  // pacing only: the others keep trying meanwhile
          continue;
        }
        ++mine;
        owned.fetch_add(1);
        // Between this session's download and its init another may have had
        // the controller and taken the image with it: the owner sends it again.
        EXPECT_EQ(s.download(fw), 0) << "session " << i << " round " << round;
        EXPECT_EQ(vtc_ZEB_Start(s.mh, s.zeb), 0) << "session " << i << " round " << round;
        EXPECT_EQ(vtc_ZEB_SetTTW(s.mh, s.zeb, static_cast<uint8_t>(round & 1 ? 0x20 : 0)), 0);
        EXPECT_EQ(bounded("stop", [&] { return vtc_ZEB_Stop(s.mh, s.zeb); }), 0)
            << "session " << i << " round " << round;
        EXPECT_EQ(bounded("de-init", [&] { return vtc_ZEB_DeInit(s.mh, s.zeb); }), 0)
            << "session " << i << " round " << round;
      }
    });
    // The same session's mask and firmware, racing its own init and de-init.
    threads.emplace_back([&] {
      for (int k = 0; !done.load(); ++k) {
        const int r = k % 2 == 0 ? vtc_ZEB_SetTTW(s.mh, s.zeb, 0) : s.download(fw);
        EXPECT_TRUE(r == 0 || r == 1);
        std::this_thread::sleep_for(50us);
      }
    });
  }
  for (size_t i = kOwners; i < kOwners + kBystanders; ++i) {
    Session& s = sessions[i];
    threads.emplace_back([&] {
      uint16_t words[4] = {};
      for (int k = 0; !done.load(); ++k) {
        uint32_t bitmap = 0;
        switch (k % 4) {
          case 0: EXPECT_LE(static_cast<unsigned>(s.download(k % 8 == 0 ? two_bytes : fw)), 1u); break;
          case 1: EXPECT_LE(static_cast<unsigned>(vtc_ZEB_SetTTW(s.mh, s.zeb, 0xFF)), 1u); break;
          case 2: EXPECT_EQ(s.configure(pkt, &bitmap), 0); break;
          case 3:
            EXPECT_LE(static_cast<unsigned>(vtc_ZEB_Debug_ReadAfeReg(s.mh, s.zeb, 0x6000, 4, words, 4)), 1u);
            break;
        }
        std::this_thread::sleep_for(100us);
      }
    });
  }
  for (size_t i = 0; i < kOwners; ++i) threads[2 * i].join();
  done.store(true);
  for (size_t i = 0; i < threads.size(); ++i) {
    if (threads[i].joinable()) threads[i].join();
  }
  EXPECT_GT(owned.load(), 0);
  EXPECT_EQ(afe_hal_state_now(), AFE_HAL_STATE_CLOSED);
  std::printf("[ figures  ] %d inits owned the controller, %d refused\n", owned.load(), refused.load());
}

// Frameworks that are only opened download at once, as at an ordinary
// start-up; the last whole image is in force for the one that inits.
TEST_F(SharedController, DownloadsOfOpenedFrameworksAtOnceLeaveOneWholeImage) {
  open_sessions(3);
  std::vector<std::thread> threads;
  for (Session& s : sessions) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) EXPECT_EQ(s.download(fw), 0);
    });
  }
  for (std::thread& t : threads) t.join();
  Session& a = sessions[0];
  ASSERT_EQ(a.init(), 0);
  EXPECT_EQ(vtc_ZEB_Start(a.mh, a.zeb), 0);
  a.read_events();
  EXPECT_EQ(a.stop(), 0);
}

}  // namespace
