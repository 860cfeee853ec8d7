// The whole engine on a simulated controller (ZOR400A unless named): the
// framework opened with a touchsim reference configuration of that model, the
// simulator's firmware downloaded, and the virtual panel free running behind
// the real AFE.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "sim_controller.h"
#include "sim_panel.h"
#include "zeb.h"

struct SimTouch {
  uint32_t frame_id;
  int32_t id, x, y;
};

// A touch-to-wake record as the framework's frame-data client gets it.
struct SimTtwEvent {
  uint16_t type;  // nFrameDataBitMap: 32 double tap, 64 strokes
  std::vector<uint16_t> coordinates;
  std::vector<uint16_t> stroke_lengths;
  uint32_t ttw_err;
};

struct SimRigOptions {
  SimModel model = SimModel::ZOR400A;
  const char* config_file = "touchsim.toml";  // a file of config/
  // Keys of the configuration given another value ("key", "value").
  std::vector<std::pair<std::string, std::string>> config;
  // The active, idle and touch-to-wake images in one container (the
  // configuration must then ask for several images).
  bool image_set = false;
  // The virtual panel's sensor lines (the configuration's line counts and
  // maps must match).
  int panel_tx = 16;
  int panel_rx = 12;
};

class SimRig {
 public:
  // The controller model and its configuration (a file of config/); a
  // ZOR401A panel's frames carry three background rows and one
  // self-capacitance RX and TX row.
  explicit SimRig(SimModel model = SimModel::ZOR400A, const char* config = "touchsim.toml");
  explicit SimRig(SimRigOptions options);
  ~SimRig();
  SimRig(const SimRig&) = delete;
  SimRig& operator=(const SimRig&) = delete;

  bool open_and_configure();
  bool init_and_start();
  bool up() { return open_and_configure() && init_and_start(); }
  bool stop_and_deinit();
  // Zeb_Stop and Zeb_Start with the reader ended and started again.
  bool stop();
  bool start();
  bool down();

  // Waits up to `ms` for the frame-data callback to count `n` more frames.
  bool wait_frames(uint64_t n, int ms = 5000);
  // Waits up to `ms` until it has counted more than `count` frames.
  bool wait_frames_beyond(uint64_t count, int ms);
  // Frame ids of the touch events the reader popped, in order.
  std::vector<uint32_t> event_ids();
  uint64_t frames() const { return frames_.load(); }
  // Touch events popped so far (every reported point of every output frame).
  std::vector<SimTouch> touches();
  // Frame ids seen by the frame-data callback, in order.
  std::vector<uint32_t> frame_ids();
  // The first numTx x numRx values of the raw frame last reported.
  std::vector<int16_t> last_raw();
  // The driver's last frame as the model decodes it (panel order), while running.
  std::vector<int16_t> decoded();
  // Touch-to-wake records the frame-data callback received, in order.
  std::vector<SimTtwEvent> ttw_events();
  bool wait_ttw_events(size_t n, int ms = 5000);

  SimController sim;
  SimPanel panel;
  zebHandle h = nullptr;

 private:
  static zebStatus on_frame(zebFrameDataEvent event, void* user);
  // The application processor's reader: it waits in Zeb_GetTouchEvent
  // until the stop event, so that no frame finds the client away.
  void read_events();
  void join_reader();

  SimRigOptions options_;
  std::thread reader_;
  std::vector<uint32_t> event_ids_;

  std::mutex m_;
  std::condition_variable counted_;  // frames_ moved (under m_)
  std::vector<uint32_t> ids_;
  std::vector<int16_t> raw_;
  std::vector<SimTouch> touches_;
  std::vector<SimTtwEvent> ttw_;
  std::atomic<uint64_t> frames_{0};
};

// The configuration packet and the firmware blob a rig with these options
// sends (for roads that open the engine another way).
std::vector<uint8_t> sim_rig_packet(const SimRigOptions& options);
std::vector<uint8_t> sim_rig_firmware(const SimRigOptions& options);

// Polls f every 2 ms until it holds or `ms` have passed.
template <typename F>
bool sim_eventually(F f, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline constexpr int kSimTx = 16;
inline constexpr int kSimRx = 12;
