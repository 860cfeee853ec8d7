// The whole algorithm on the reference panel: configuration from
// config/reference.toml (through touchcfg's packet and the engine's reader),
// kora_init, synthetic raw frames through kora_process_frame, and the touch
// points of every output record.
//
//   Road road;
//   ASSERT_TRUE(road.open());            // or open({{"coordSwapXY = false", "coordSwapXY = true"}})
//   road.settle();                        // the baseline frame and a few empty ones
//   const RoadFrame& f = road.step({synth_finger(5.0, 7.0, 800)});
//   f.points[0].x ...                     // last output frame of the record
//
// Sensor coordinates as in frame_synth.h; on the reference panel sensor s lies
// at pixel 64 s + 32 on both axes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame_synth.h"
#include "kora.h"

// Reference panel: 16 x 28 lines, one background row, 62.5 um pixels under
// 4 mm sensors, sensor line 0 half a pitch inside the screen.
inline constexpr double kPixelsPerSensor = 64.0;
inline constexpr double kPixelOffset = 32.0;
inline double sensor_to_pixel(double s) { return s * kPixelsPerSensor + kPixelOffset; }
// 62.5 um pixels.
inline constexpr double kPixelsPerMm = 16.0;

// The reference panel and a 15 x 27 one, as edits of config/reference.toml
// for Road::open.
struct RoadPanel {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;
  int tx, rx;
};

inline const RoadPanel kRoadPanels[] = {
    {"Reference16x28", {}, 16, 28},
    {"Panel15x27",
     {{"numTxLine = 16", "numTxLine = 15"},
      {"numRxLine = 28", "numRxLine = 27"},
      {"numRxLineNoiseSensing = 28", "numRxLineNoiseSensing = 27"},
      {"numTxPixel = 1024", "numTxPixel = 960"},
      {"numRxPixel = 1792", "numRxPixel = 1728"}},
     15,
     27},
};

struct RoadFrame {
  int result = 0;                                    // kora_process_frame's
  kora_touch_output_type out{};                      // the whole record
  std::vector<kora_touch_output_point_type> points;  // of the record's last frame
  bool dropped = false;                              // isDropFrame of frame 0
  bool hasTouch = false;                             // of the last frame
  env_process_output_type env{};                     // the governor's requests
};

class Road {
 public:
  Road();
  ~Road();
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  // Reference configuration with each (from, to) text replaced once (a
  // missing text fails); then the adapter's AFE settings and kora_init.
  bool open(const std::vector<std::pair<std::string, std::string>>& edits = {});
  // The two halves of open: the configuration only, then kora_init on it.
  bool load(const std::vector<std::pair<std::string, std::string>>& edits = {});
  bool start();
  void close();
  kora_handle_type handle() const { return handle_; }
  kora_config_type& config() { return *cfg_; }
  const std::string& error() const { return error_; }

  // One frame of the given contacts on a 2000-count baseline with seeded
  // noise (sigma 3 counts, a fresh seed per frame); the clock advances one
  // 120 Hz period.
  const RoadFrame& step(const std::vector<SynthBlob>& blobs);
  // The raw frame as it would be handed in, and the input record around it.
  std::vector<int16_t> render(const std::vector<SynthBlob>& blobs);
  kora_input_type input(std::vector<int16_t>& raw, uint32_t reportRate);
  // Runs one prepared input.
  const RoadFrame& run(const kora_input_type& in);
  // The baseline frame and n empty frames.
  void settle(int n = 4);

  const RoadFrame& last() const { return last_; }
  double noiseSigma = 3.0;
  // Baseline drift added to every raw sample: an offset, and counts per
  // column across the panel (see SynthNoise).
  double driftOffset = 0.0;
  double driftSlopeX = 0.0;
  // The file of config/ that open and load read.
  std::string configFile = "reference.toml";
  // The caller's delta and visualization buffers for every frame (none when null).
  kora_input_output_data_type* io = nullptr;

 private:
  std::unique_ptr<kora_config_type> cfg_;
  kora_handle_type handle_ = nullptr;
  std::string error_;
  std::vector<int16_t> raw_;
  uint64_t timeUs_ = 0;
  uint32_t frameCount_ = 0;
  RoadFrame last_;
};

// A reference configuration text of config/ (reference.toml unless named),
// with edits applied; empty on failure.
std::string reference_toml(const std::vector<std::pair<std::string, std::string>>& edits, std::string& error,
                           const std::string& file = "reference.toml");
