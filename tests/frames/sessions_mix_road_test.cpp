// Several client sessions and threads meeting at one controller through the
// client library, every kind of call at once: framework life (open,
// configure, firmware, init, start, stop, de-init, close), the host's event
// reader, good and bad firmware images, touch-to-wake, console commands,
// input events, the use-case engine and its use cases, and sessions closed
// with their framework started. Answers are 0 or a refusal; no call may
// hang. The run is bounded in time (SESSIONS_MIX_SECONDS, default 3).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "afe_hal.h"
#include "afe_hal_internal.h"
#include "sim_rig.h"
#include "vornic_touch_client.h"
#include "vt_handles.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each thread's last sign of life; a thread silent for 20 s is hung.
struct Beat {
  std::atomic<int64_t> at{0};
  std::atomic<const char*> what{"start"};
  void mark(const char* w) {
    what.store(w);
    at.store(Clock::now().time_since_epoch().count());
  }
};

struct Mix {
  std::atomic<remote_handle64> mh{0};
  std::atomic<Vornic_Touch_ZEB_HANDLE> zeb{0};
  std::atomic<Vornic_Touch_AUE_HANDLE> aue{0};
  std::mutex life;  // the session's own lifecycle thread and its closer
};

bool ok_or_refused(int r) { return r == 0 || r == 1; }

// A call that makes a handle may also find none to give (4): the session's
// quota is used up, or the session is closing.
bool made_or_refused(int r) { return ok_or_refused(r) || r == Vornic_TOUCH_S_ENOSWRES; }

class SessionsMix : public ::testing::Test {
 protected:
  void SetUp() override {
    opts.config = {{"sGeneralConfig.nActiveIdleTime", "-1"}};
    pkt = sim_rig_packet(opts);
    fw = sim_rig_firmware(opts);
    ASSERT_FALSE(pkt.empty());
    ASSERT_FALSE(fw.empty());
  }
  SimRigOptions opts;
  SimRig rig{opts};
  std::vector<uint8_t> pkt, fw;
};

TEST_F(SessionsMix, EveryKindOfCallAtOnceAnswersAndNeverHangs) {
  constexpr size_t kSessions = 4;
  const char* env = std::getenv("SESSIONS_MIX_SECONDS");
  const auto run_for = std::chrono::seconds(env ? std::atoi(env) : 3);
  std::vector<Mix> mixes(kSessions);
  for (Mix& m : mixes) {
    remote_handle64 mh = 0;
    ASSERT_EQ(vtc_open("vornic_touch", &mh), 0);
    m.mh.store(mh);
  }

  std::atomic<bool> done{false};
  std::atomic<int> odd{0}, starts{0}, jobs{0}, ucs{0}, sessionCloses{0};
  std::vector<Beat> beats(kSessions * 3 + 2);
  std::vector<std::thread> threads;
  const auto deadline = Clock::now() + run_for;
  auto note = [&](const char* what, int r) {
    const bool makes = std::strcmp(what, "OpenSys") == 0 || std::strcmp(what, "AUE_OpenSys") == 0 ||
                       std::strcmp(what, "AUE_UcInit") == 0;
    if (!(makes ? made_or_refused(r) : ok_or_refused(r))) {
      odd.fetch_add(1);
      std::fprintf(stderr, "odd answer %d from %s\n", r, what);
    }
  };
  const std::vector<std::vector<uint8_t>> bad = {
      {0x12},
      {0x12, 0x34},
      std::vector<uint8_t>(fw.begin(), fw.begin() + static_cast<long>(fw.size() / 2)),
      std::vector<uint8_t>(fw.size(), 0xFF),
      std::vector<uint8_t>(fw.begin(), fw.end() - 1),
  };

  for (size_t i = 0; i < kSessions; ++i) {
    Mix& m = mixes[i];
    // Lifecycle: open, configure, firmware, init, start with a reader, stop,
    // de-init; now and then close the framework, or the whole session while
    // it runs.
    threads.emplace_back([&, i] {
      Beat& b = beats[3 * i];
      for (unsigned round = 0; Clock::now() < deadline; ++round) {
        std::unique_lock<std::mutex> g(m.life);
        b.mark("open");
        if (m.zeb.load() == 0) {
          Vornic_Touch_ZEB_OPEN_PARAMS op{};
          Vornic_Touch_ZEB_HANDLE h = 0;
          const int r = vtc_ZEB_OpenSys(m.mh, &op, &h);
          note("OpenSys", r);
          if (r != 0) {
            g.unlock();
            std::this_thread::sleep_for(1ms);
            continue;
          }
          m.zeb.store(h);
        }
        const Vornic_Touch_ZEB_HANDLE h = m.zeb.load();
        uint32_t bitmap = 0;
        b.mark("SetParams");
        note("SetParams", vtc_ZEB_SetParams(m.mh, h, pkt.data(), static_cast<int>(pkt.size()), &bitmap));
        b.mark("Download");
        note("Download", vtc_ZEB_DownloadFirmware(m.mh, h, fw.data(), static_cast<int>(fw.size())));
        Vornic_Touch_ZEB_INIT_PARAMS ip{};
        b.mark("Init");
        const int ri = vtc_ZEB_Init(m.mh, h, &ip);
        note("Init", ri);
        std::thread reader;
        if (ri == 0) {
          b.mark("Download owner");
          note("Download owner", vtc_ZEB_DownloadFirmware(m.mh, h, fw.data(), static_cast<int>(fw.size())));
          b.mark("Start");
          const int rs = vtc_ZEB_Start(m.mh, h);
          note("Start", rs);
          if (rs == 0) {
            starts.fetch_add(1);
            reader = std::thread([&, h] {
              Beat& rb = beats[3 * i + 2];
              Vornic_Touch_ZEB_EVENT ev{};
              Vornic_Touch_ZEB_LOG_INFO li{};
              rb.mark("GetTouchEvent");
              while (vtc_ZEB_GetTouchEvent(m.mh, h, &ev, &li) == 0 &&
                     ev.sTouchEvent.frameID != ZEB_STOP_EVENT_FRAME_ID) {
                rb.mark("GetTouchEvent");
              }
              rb.at.store(0);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 7));
          }
          if (round % 11 == 5) {
            // The session ends with its framework as it is; its close must take
            // it down, and the reader must learn of it.
            b.mark("session close");
            note("session close", vtc_close(m.mh));
            sessionCloses.fetch_add(1);
            if (reader.joinable()) reader.join();
            m.zeb.store(0);
            m.aue.store(0);
            b.mark("session open");
            remote_handle64 fresh = 0;
            EXPECT_EQ(vtc_open("vornic_touch", &fresh), 0);
            m.mh.store(fresh);
            continue;
          }
          b.mark("Stop");
          const int rp = vtc_ZEB_Stop(m.mh, h);
          note("Stop", rp);
          if (reader.joinable()) {
            if (rp != 0) {
              std::fprintf(stderr, "stop of a started framework answered %d\n", rp);
              odd.fetch_add(1);
            }
            b.mark("reader join");
            reader.join();
          }
          b.mark("DeInit");
          note("DeInit", vtc_ZEB_DeInit(m.mh, h));
        }
        if (round % 5 == 3) {
          b.mark("CloseSys");
          const int rc = vtc_ZEB_CloseSys(m.mh, h);
          note("CloseSys", rc);
          if (rc == 0) {
            m.zeb.store(0);
            m.aue.store(0);
          }
        }
        g.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 300 * (round % 3)));
      }
      b.at.store(0);
    });
    // Bystander calls on the same session's framework, whatever its state.
    threads.emplace_back([&, i] {
      Beat& b = beats[3 * i + 1];
      for (unsigned k = 0; !done.load(); ++k) {
        const remote_handle64 mh = m.mh;
        const Vornic_Touch_ZEB_HANDLE h = m.zeb.load();
        if (h == 0) {
          b.mark("idle");
          std::this_thread::sleep_for(200us);
          continue;
        }
        switch (k % 9) {
          case 0: {
            const std::vector<uint8_t>& img = bad[k / 9 % bad.size()];
            b.mark("bad Download");
            const int r = vtc_ZEB_DownloadFirmware(mh, h, img.data(), static_cast<int>(img.size()));
            note("bad Download", r);
            break;
          }
          case 1:
            b.mark("SetTTW");
            note("SetTTW", vtc_ZEB_SetTTW(mh, h, static_cast<uint8_t>(k & 0x60)));
            break;
          case 2:
          case 3:
          case 4: {
            static const char* const names[] = {"productionTest", "enableGripRejection", "setIdleTimeout"};
            const char* name = names[k % 9 - 2];
            std::vector<int32_t> args = {k % 9 == 2 ? 1 : static_cast<int32_t>(k & 1)};
            if (k % 9 == 4) args[0] = (k & 1) ? -1 : 500;
            std::vector<char> out(4096);
            int32_t result = 0;
            uint32_t used = 0;
            b.mark(name);
            const int r =
                vtc_ZEB_SendCommand(mh, h, &result, name, static_cast<int>(std::string(name).size() + 1), args.data(),
                                    static_cast<int>(args.size()), &used, out.data(), static_cast<int>(out.size()), 0);
            note(name, r);
            if (k % 9 == 2 && r == 0) jobs.fetch_add(1);
            break;
          }
          case 5: {
            const Vornic_Touch_ZEB_INPUT_EVENT ev{k & 2 ? Vornic_TOUCH_EVENT_USB : Vornic_TOUCH_EVENT_HDMI,
                                                  static_cast<Vornic_Touch_USB_STATE>(k & 1u),
                                                  static_cast<Vornic_Touch_HDMI_STATE>(k & 1u)};
            b.mark("SetInputEvent");
            note("SetInputEvent", vtc_ZEB_SetInputEvent(mh, h, &ev));
            break;
          }
          case 6: {
            uint32_t bitmap = 0;
            b.mark("SetParams bystander");
            note("SetParams bystander", vtc_ZEB_SetParams(mh, h, pkt.data(), static_cast<int>(pkt.size()), &bitmap));
            break;
          }
          case 7: {
            int32_t size = 0;
            b.mark("GetLogBufSize");
            note("GetLogBufSize", vtc_ZEB_GetLogBufSize(mh, h, &size));
            break;
          }
          case 8: {
            // Another session's framework number, as a confused client would.
            const Vornic_Touch_ZEB_HANDLE other = mixes[(i + 1) % kSessions].zeb.load();
            b.mark("foreign Stop");
            if (other != 0 && other != h) note("foreign Stop", vtc_ZEB_Stop(mh, other));
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50 + 37 * (k % 5)));
      }
      b.at.store(0);
    });
  }
  // The use-case engine of sessions 0 and 1: open on the framework, init, a use
  // case in and out, de-init, close.
  for (size_t i = 0; i < 2; ++i) {
    Mix& m = mixes[i];
    threads.emplace_back([&, i] {
      Beat& b = beats[3 * kSessions + i];
      for (unsigned k = 0; !done.load(); ++k) {
        const remote_handle64 mh = m.mh;
        const Vornic_Touch_ZEB_HANDLE h = m.zeb.load();
        if (h == 0) {
          std::this_thread::sleep_for(200us);
          continue;
        }
        Vornic_Touch_AUE_INTERFACE_VER ver{1, 0};
        Vornic_Touch_AUE_HANDLE a = 0;
        b.mark("AUE_OpenSys");
        int r = vtc_AUE_OpenSys(mh, &ver, h, &a);
        note("AUE_OpenSys", r);
        if (r != 0) {
          std::this_thread::sleep_for(300us);
          continue;
        }
        Vornic_Touch_AUE_INIT_PARAMS ip{16, 28};
        b.mark("AUE_Init");
        r = vtc_AUE_Init(mh, a, &ip);
        note("AUE_Init", r);
        if (r == 0) {
          Vornic_Touch_AUE_CS_HANDLE uc = 0;
          const auto id = static_cast<Vornic_Touch_AUE_USE_CASE_ID>(k % 3);
          b.mark("AUE_UcInit");
          r = vtc_AUE_UcInit(mh, id, a, pkt.data(), static_cast<int>(pkt.size()), &uc);
          note("AUE_UcInit", r);
          if (r == 0) {
            ucs.fetch_add(1);
            b.mark("AUE_UcStartDetect");
            note("AUE_UcStartDetect", vtc_AUE_UcStartDetect(mh, uc));
            if (k % 4 == 1) {
              // The engine goes while its use case is live; the use case's
              // handle must then be refused.
              b.mark("AUE_DeInit first");
              const int rd = vtc_AUE_DeInit(mh, a);
              note("AUE_DeInit first", rd);
              b.mark("AUE_UcStopDetect after");
              const int late = vtc_AUE_UcStopDetect(mh, uc);
              if (rd == 0 && late == 0) {
                std::fprintf(stderr, "use case answered after its engine's de-init (which answered %d)\n", rd);
                odd.fetch_add(1);
              }
            } else {
              b.mark("AUE_UcDeInit");
              note("AUE_UcDeInit", vtc_AUE_UcDeInit(mh, uc));
            }
          }
          b.mark("AUE_DeInit");
          note("AUE_DeInit", vtc_AUE_DeInit(mh, a));
        }
        b.mark("AUE_CloseSys");
        note("AUE_CloseSys", vtc_AUE_CloseSys(mh, a));
        std::this_thread::sleep_for(std::chrono::microseconds(100 + 50 * (k % 4)));
      }
      b.at.store(0);
    });
  }
  // The watchdog: a thread silent for 20 s is hung; its last call is named
  // and the run ends.
  std::thread dog([&] {
    while (!done.load() || threads.empty()) {
      std::this_thread::sleep_for(200ms);
      const int64_t now = Clock::now().time_since_epoch().count();
      for (size_t t = 0; t < beats.size(); ++t) {
        const int64_t at = beats[t].at.load();
        if (at != 0 && now - at > std::chrono::duration_cast<Clock::duration>(20s).count()) {
          std::fprintf(stderr, "HANG: thread %zu in %s\n", t, beats[t].what.load());
          std::fflush(stderr);
          std::abort();
        }
      }
      if (done.load()) break;
    }
  });
  for (size_t i = 0; i < kSessions; ++i) threads[2 * i].join();
  done.store(true);
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  dog.join();
  for (Mix& m : mixes) {
    const Vornic_Touch_ZEB_HANDLE h = m.zeb.load();
    if (h != 0) {
      (void)vtc_ZEB_Stop(m.mh, h);
      (void)vtc_ZEB_DeInit(m.mh, h);
      EXPECT_EQ(vtc_ZEB_CloseSys(m.mh, h), 0);
    }
    EXPECT_EQ(vtc_close(m.mh), 0);
  }
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(VtHandle_LiveCount(), 0u);
  EXPECT_EQ(afe_hal_state_now(), AFE_HAL_STATE_CLOSED);
  std::printf("[ figures  ] %d starts, %d jobs run, %d use cases, %d sessions closed running\n", starts.load(),
              jobs.load(), ucs.load(), sessionCloses.load());
}

// One session: its framework configured, brought up and down again and again,
// while its second thread asks the log size and its third brings its use-case
// engine up and down on it. The engine's init and the log size read what the
// framework's init and configuration write.
TEST_F(SessionsMix, ASessionsEngineAndLogSizeMeetItsFrameworksInitAndConfiguration) {
  remote_handle64 mh = 0;
  ASSERT_EQ(vtc_open("vornic_touch", &mh), 0);
  Vornic_Touch_ZEB_OPEN_PARAMS op{};
  Vornic_Touch_ZEB_HANDLE zeb = 0;
  ASSERT_EQ(vtc_ZEB_OpenSys(mh, &op, &zeb), 0);
  uint32_t bitmap = 0;
  ASSERT_EQ(vtc_ZEB_SetParams(mh, zeb, pkt.data(), static_cast<int>(pkt.size()), &bitmap), 0);
  ASSERT_EQ(vtc_ZEB_DownloadFirmware(mh, zeb, fw.data(), static_cast<int>(fw.size())), 0);
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::thread sizes([&] {
    while (!done.load()) {
      int32_t size = 0;
      const int r = vtc_ZEB_GetLogBufSize(mh, zeb, &size);
      if (r != 0 && r != 1) odd.fetch_add(1);
    }
  });
  std::thread engine([&] {
    while (!done.load()) {
      Vornic_Touch_AUE_INTERFACE_VER ver{1, 0};
      Vornic_Touch_AUE_HANDLE a = 0;
      if (vtc_AUE_OpenSys(mh, &ver, zeb, &a) != 0) continue;
      Vornic_Touch_AUE_INIT_PARAMS ip{16, 28};
      (void)vtc_AUE_Init(mh, a, &ip);
      (void)vtc_AUE_DeInit(mh, a);
      if (vtc_AUE_CloseSys(mh, a) != 0) odd.fetch_add(1);
    }
  });
  for (int round = 0; round < 40; ++round) {
    EXPECT_EQ(vtc_ZEB_SetParams(mh, zeb, pkt.data(), static_cast<int>(pkt.size()), &bitmap), 0);
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    ASSERT_EQ(vtc_ZEB_Init(mh, zeb, &ip), 0) << "round " << round;
    ASSERT_EQ(vtc_ZEB_DeInit(mh, zeb), 0) << "round " << round;
  }
  done.store(true);
  sizes.join();
  engine.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(vtc_ZEB_CloseSys(mh, zeb), 0);
  EXPECT_EQ(vtc_close(mh), 0);
  EXPECT_EQ(VtHandle_LiveCount(), 0u);
}

}  // namespace
