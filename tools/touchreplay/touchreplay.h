// touchreplay: runs recorded or synthetic raw frames through the touch
// algorithm and reports the touches of every frame.
//
// Recorded-frame file (little-endian):
//   header, 16 bytes: "KFRM", u16 version (1), u16 Tx lines, u16 Rx lines,
//                     u16 background rows, u32 report rate in Hz
//   frames, each:     u64 timestamp in us, (Tx + background) x Rx int16 raw
//                     counts, row-major (Tx rows, then the background rows)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "afe_hal.h"
#include "kora_config.h"
#include "kora_types.h"

namespace touchreplay {

inline constexpr char kMagic[4] = {'K', 'F', 'R', 'M'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderBytes = 16;

// ---- configuration ----

// A zeroed record on the heap (the record is about half a megabyte).
std::unique_ptr<kora_config_type> newConfig();
// The algorithm sub-packet of a configuration packet through the engine's
// own reader. false with a message on error.
bool configFromPacket(std::span<const uint8_t> packet, kora_config_type& cfg, std::string& error);
// TOML configuration text, built into a packet with touchcfg first.
bool configFromToml(std::string_view text, const std::string& fileName, kora_config_type& cfg, std::string& error);
// A file: TOML when its name ends in ".toml", else a packet.
bool loadConfig(const std::string& path, kora_config_type& cfg, std::string& error);
// The capability of an AFE that matches the configuration's own panel and
// operating points (numAfeOpPtClasses x numAfeOpPtPerClass in noise mode 0
// of the active power mode).
afe_hal_hw_cap afeCapabilityOf(const kora_config_type& cfg);
// The framework's own adaptation (ZebAlgo_AdaptConfigToAfe) with that
// capability, so a replay configures the algorithm as the framework does.
void applyAfeCapability(kora_config_type& cfg);

// ---- recorded frames ----

struct Recording {
  uint16_t numTx = 0;
  uint16_t numRx = 0;
  uint16_t numBackground = 0;
  uint32_t reportRateHz = 0;
  std::vector<uint64_t> timesUs;  // one per frame
  std::vector<int16_t> samples;   // frames one after the other

  size_t frameSamples() const { return (static_cast<size_t>(numTx) + numBackground) * numRx; }
  size_t frameCount() const { return timesUs.size(); }
  const int16_t* frame(size_t i) const { return samples.data() + i * frameSamples(); }
  // Appends one frame of frameSamples() values.
  void append(uint64_t timeUs, std::span<const int16_t> raw);
};

std::vector<uint8_t> serializeRecording(const Recording& rec);
// false with a message for a bad magic or version, an empty geometry, or a
// frame section that is not a whole number of frames.
bool parseRecording(std::span<const uint8_t> bytes, Recording& rec, std::string& error);
bool readRecording(const std::string& path, Recording& rec, std::string& error);
bool writeRecording(const std::string& path, const Recording& rec, std::string& error);

// ---- synthetic scenarios ----

// "tap", "drag", "pinch", "palm".
std::span<const std::string_view> scenarioNames();
// Raw frames of a scenario on the configuration's panel at its maximum
// report rate. false with a message for an unknown name.
bool makeScenario(std::string_view name, const kora_config_type& cfg, Recording& rec, std::string& error);

// ---- replay ----

struct TouchPoint {
  int32_t id, x, y, major, minor, orientation, area;
};

struct FrameReport {
  size_t frame = 0;         // input frame index
  int outputFrame = 0;      // output frame of that input (0 .. numFrame - 1)
  uint64_t timeUs = 0;
  std::vector<TouchPoint> touches;
};

// One algorithm instance fed frame by frame.
class Replayer {
 public:
  Replayer();
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  // Creates the instance from a copy of cfg (with applyAfeCapability).
  // false with a message.
  bool open(const kora_config_type& cfg, std::string& error);
  void close();
  // One raw frame of the configured geometry; the output record it gave.
  // false when the frame has the wrong size or no instance is open.
  bool process(std::span<const int16_t> raw, uint64_t timeUs, uint32_t reportRateHz, kora_output_type& out);
  int lastResult() const { return lastResult_; }

 private:
  std::unique_ptr<kora_config_type> cfg_;
  kora_handle_type handle_ = nullptr;
  std::vector<int16_t> scratch_;
  uint32_t frameCount_ = 0;
  int lastResult_ = 0;
};

// Every frame of rec through the algorithm; the output frames that carry
// touches. false with a message when the geometry differs from cfg's or the
// instance cannot be created.
bool replay(const kora_config_type& cfg, const Recording& rec, std::vector<FrameReport>& reports, std::string& error);

std::string formatText(const FrameReport& r);
std::string formatJson(const FrameReport& r);

}  // namespace touchreplay
