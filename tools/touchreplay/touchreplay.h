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
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "afe_hal.h"
#include "kora_config.h"
#include "kora_types.h"
#include "tool_files.h"
#include "touch_events.h"

namespace touchreplay {

inline constexpr char kMagic[4] = {'K', 'F', 'R', 'M'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderBytes = 16;
// Most Tx lines, Rx lines or background rows a recording may claim.
inline constexpr uint16_t kMaxLines = 256;

// ---- configuration ----

// A zeroed record on the heap (the record is about half a megabyte).
std::unique_ptr<kora_config_type> newConfig();
// The algorithm sub-packet of a configuration packet through the engine's
// own reader. false with a message on error.
bool configFromPacket(std::span<const uint8_t> packet, kora_config_type& cfg, std::string& error);
// TOML configuration text, built into a packet with touchcfg first.
bool configFromToml(std::string_view text, const std::string& fileName, kora_config_type& cfg, std::string& error);
// A file: TOML when its name ends in ".toml", else a packet. With packet,
// also the whole configuration packet (built from the TOML text).
bool loadConfig(const std::string& path, kora_config_type& cfg, std::string& error,
                std::vector<uint8_t>* packet = nullptr);
// The capability of an AFE that matches the configuration's own panel and
// operating points (numAfeOpPtClasses x numAfeOpPtPerClass in noise mode 0
// of the active power mode).
afe_hal_hw_cap afeCapabilityOf(const kora_config_type& cfg);
// The framework's own adaptation (ZebAlgo_AdaptConfigToAfe) with that
// capability, so a replay configures the algorithm as the framework does.
void applyAfeCapability(kora_config_type& cfg);

// ---- recorded frames ----

struct RecordingHeader {
  uint16_t numTx = 0;
  uint16_t numRx = 0;
  uint16_t numBackground = 0;
  uint32_t reportRateHz = 0;

  size_t frameSamples() const { return (static_cast<size_t>(numTx) + numBackground) * numRx; }
  size_t frameBytes() const { return 8 + 2 * frameSamples(); }
};

// false with a message for a bad magic or version, an empty geometry or a
// zero report rate. bytes holds at least kHeaderBytes.
bool parseHeader(std::span<const uint8_t> bytes, RecordingHeader& h, std::string& error);

// A whole recording in memory (scenarios, tests).
struct Recording {
  uint16_t numTx = 0;
  uint16_t numRx = 0;
  uint16_t numBackground = 0;
  uint32_t reportRateHz = 0;
  std::vector<uint64_t> timesUs;  // one per frame
  std::vector<int16_t> samples;   // frames one after the other

  RecordingHeader header() const { return {numTx, numRx, numBackground, reportRateHz}; }
  size_t frameSamples() const { return header().frameSamples(); }
  size_t frameCount() const { return timesUs.size(); }
  const int16_t* frame(size_t i) const { return samples.data() + i * frameSamples(); }
  // Appends one frame of frameSamples() values.
  void append(uint64_t timeUs, std::span<const int16_t> raw);
};

std::vector<uint8_t> serializeRecording(const Recording& rec);
// false with a message for a bad header or a frame section that is not a
// whole number of frames.
bool parseRecording(std::span<const uint8_t> bytes, Recording& rec, std::string& error);
// The whole file in memory (for small files and tests; the program streams).
bool readRecording(const std::string& path, Recording& rec, std::string& error);
// Through a new file renamed over the target ("-": standard output).
bool writeRecording(const std::string& path, const Recording& rec, std::string& error);

// A recorded-frame file read frame by frame: a regular file, a pipe or
// standard input ("-"); memory does not grow with the recording.
class RecordingReader {
 public:
  bool open(const std::string& path, std::string& error);
  const RecordingHeader& header() const { return header_; }
  // 1 with the next frame, 0 at the end, -1 with a message (a read error, a
  // file that ends inside a frame).
  int next(uint64_t& timeUs, std::vector<int16_t>& raw, std::string& error);

 private:
  touchtools::InputStream in_;
  RecordingHeader header_;
  std::vector<uint8_t> buf_;
  uint64_t frames_ = 0;
};

// The recording fits the configuration: the same panel, and a report rate in
// the engine's range (1 .. maxReportRate; a faster rate stops the engine's
// clock, so a lifted finger would be reported for ever).
bool checkRecordingFits(const kora_config_type& cfg, const RecordingHeader& h, std::string& error);

// ---- synthetic scenarios ----

// "tap", "drag", "pinch", "palm", then the symbols of the stroke use case:
// "double-tap", "c", "circle".
std::span<const std::string_view> scenarioNames();
// The report rate of the stroke use case's touch reports.
inline constexpr uint32_t kStrokeRateHz = 30;
// Raw frames of a scenario on the configuration's panel: the touch gestures
// at its maximum report rate, the symbols at kStrokeRateHz. false with a
// message for an unknown name.
bool makeScenario(std::string_view name, const kora_config_type& cfg, Recording& rec, std::string& error);

// ---- replay ----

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
  // With delta (Tx x Rx samples) the engine also writes the frame's delta
  // image there. false when the frame has the wrong size or no instance is
  // open.
  bool process(std::span<const int16_t> raw, uint64_t timeUs, uint32_t reportRateHz, kora_output_type& out,
               int16_t* delta = nullptr);
  int lastResult() const { return lastResult_; }

 private:
  std::unique_ptr<kora_config_type> cfg_;
  kora_handle_type handle_ = nullptr;
  std::vector<int16_t> scratch_;
  uint32_t frameCount_ = 0;
  int lastResult_ = 0;
};

// Where a run's results go. onFrame gets every output frame (printing or
// not is the caller's choice) and returns false to stop the run (a write
// error); onOutput gets each input frame's touch output record after its
// events, and returns false with a message in error to stop the run; onDelta
// gets the delta image of the frame asked for.
struct RunSink {
  std::function<bool(const touchtools::FrameEvents&)> onFrame;
  std::function<bool(uint64_t frame, uint64_t timeUs, const kora_touch_output_type&, std::string& error)> onOutput;
  std::function<void(uint64_t frame, std::span<const int16_t> delta)> onDelta;
};
// The next frame of a run: 1 with a frame, 0 at the end, -1 with a message.
using NextFrame = std::function<int(uint64_t& timeUs, std::vector<int16_t>& raw, std::string& error)>;
inline constexpr uint64_t kNoFrame = UINT64_MAX;

// Every frame from next through the algorithm, frame by frame. false with a
// message when the recording does not fit cfg, the instance cannot be
// created, a frame cannot be read or the sink stops the run.
bool run(const kora_config_type& cfg, const RecordingHeader& h, const NextFrame& next, const RunSink& sink,
         touchtools::Summary& summary, std::string& error, uint64_t deltaFrame = kNoFrame);
NextFrame framesOf(const Recording& rec);

// A recording in memory through the algorithm: every output frame.
bool replay(const kora_config_type& cfg, const Recording& rec, std::vector<touchtools::FrameEvents>& frames,
            std::string& error, touchtools::Summary* summary = nullptr);

}  // namespace touchreplay
