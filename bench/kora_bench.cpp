// kora_process_frame on seeded synthetic raw frames: no touch, 1, 2, 5 and 10
// fingers, a palm, hands of 5, 7 and 10 contacts of uneven shape, and a whole
// hand with its palm, weak blobs and dips on strong noise (palm rejection off
// for the hands so that every contact is reported), on the 16 x 28 reference
// panel and on a 40 x 52 panel (the reference configuration with its geometry
// changed).
//
// The frames of one cycle are rendered before timing starts; the contacts
// circle slowly with the cycle's period, so the cycle repeats without a jump
// and tracking runs as it does in use. The palm is down for half of each
// cycle and lifted for the other half. Each run checks that the frames
// allocate nothing: both the tracked heap's byte counter and the platform
// heap's allocation count must stay put from kora_init to the last frame.
//
// Counters: allocs_per_frame (must be 0), touches (mean reported touches per
// frame), id_changes (identifier changes per frame: 0 when tracking holds).
//
// Under callgrind each benchmark runs exactly kCallgrindFrames timed frames
// and the counts start over when timing starts, so the collected instructions
// divided by kCallgrindFrames are the cost of one frame of the scene:
//   valgrind --tool=callgrind --callgrind-out-file=build/scene.out --toggle-collect='*kora_process_frame*'
//       build/ci/bench/touch_bench --benchmark_filter=40x52/empty
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "frame_synth.h"
#include "kora.h"
#include "mmOSAL.h"
#include "mmOSAL_heap_state.h"
#include "panel_toml.h"
#include "touchreplay.h"
#include "vsl.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_ZERO_STATS
#endif

namespace {

constexpr int kCycleFrames = 120;      // one second at 120 Hz
constexpr int kLeadInFrames = 10;      // empty frames after the baseline frame
constexpr double kCircleRadius = 1.0;  // sensors: about 0.05 sensor per frame
constexpr double kFingerPeak = 800;
constexpr double kPalmPeak = 600;
constexpr double kPalmRadius = 4.0;
constexpr double kNoiseSigma = 3;
constexpr int16_t kBaseline = 2000;
constexpr double kMargin = 3.0;  // sensors between a finger's circle centre and the edge
constexpr int kCallgrindFrames = 100;

struct PanelGeometry {
  int numTx, numRx;
};
constexpr PanelGeometry kReferencePanel{16, 28};
constexpr PanelGeometry kLargePanel{40, 52};  // 2080 pixels

enum Scene : int {
  kEmpty = 0,
  kOneFinger,
  kTwoFingers,
  kFiveFingers,
  kTenFingers,
  kPalm,
  kHand5,
  kHand7,
  kHand10,
  kWholeHand
};
// The whole hand's count changes from frame to frame as its palm falls apart
// into fragments; kWholeHandTouches bounds its mean.
constexpr std::array<int, 10> kExpectedTouches = {0, 1, 2, 5, 10, 0, 5, 7, 10, -1};
constexpr double kWholeHandNoiseSigma = 9;
constexpr double kWholeHandTouches[2] = {7, 10};

// Contacts of a hand: uneven sizes, shapes, strengths and turns, placed as
// fractions of the panel (x, y), peak counts, sigma along and across
// (sensors) and angle (radians).
struct HandContact {
  double x, y, peak, along, across, angle;
};
constexpr HandContact kHand[] = {
    {0.15, 0.22, 820, 1.10, 0.80, 0.4},  {0.38, 0.15, 610, 0.95, 0.70, 1.2}, {0.62, 0.18, 900, 1.30, 0.85, -0.3},
    {0.85, 0.28, 450, 0.80, 0.65, 0.9},  {0.25, 0.72, 700, 1.20, 0.90, 2.0}, {0.52, 0.82, 380, 0.75, 0.60, 0.0},
    {0.80, 0.68, 760, 1.05, 0.75, -1.0}, {0.45, 0.48, 540, 0.90, 0.90, 0.0}, {0.10, 0.50, 660, 1.00, 0.70, 1.6},
    {0.92, 0.50, 500, 0.85, 0.75, -0.6},
};
// A whole hand as a recording shows it: five fingers, a palm of uneven
// pressure (a flat base with the lumps of its pads, the dips between them),
// many weak blobs (knuckles, hovering fingers, the palm's fringe) and
// negative dips (a lifted palm, a badly grounded phone). The palm and its
// pads are contacts of kHand's kind; the weak blobs and dips go through the
// same synthesizer.
constexpr HandContact kWholeHandFingers[] = {
    {0.12, 0.30, 720, 1.05, 0.75, 1.3}, {0.30, 0.12, 860, 1.15, 0.80, 1.5}, {0.50, 0.08, 900, 1.20, 0.85, 1.6},
    {0.68, 0.12, 780, 1.10, 0.80, 1.7}, {0.84, 0.22, 520, 0.90, 0.70, 1.9},
};
constexpr HandContact kWholeHandPads[] = {
    {0.38, 0.72, 520, 2.60, 1.70, 0.3},
    {0.62, 0.70, 430, 2.30, 1.50, -0.4},
    {0.50, 0.88, 360, 3.00, 1.40, 0.0},
    {0.30, 0.86, 300, 1.80, 1.20, 0.9},
};
constexpr HandContact kWholeHandWeak[] = {
    {0.20, 0.55, 180, 1.20, 0.90, 0.5}, {0.78, 0.52, 150, 1.10, 0.80, -0.2}, {0.40, 0.40, 120, 1.00, 0.90, 0.0},
    {0.60, 0.38, 140, 0.90, 0.80, 1.0}, {0.72, 0.86, 200, 1.30, 0.90, 0.7},  {0.22, 0.75, 170, 1.00, 0.80, 1.2},
    {0.46, 0.55, 110, 1.40, 1.00, 0.3}, {0.90, 0.70, 130, 0.90, 0.70, 0.0},  {0.08, 0.82, 160, 1.10, 0.90, -0.8},
    {0.55, 0.25, 100, 0.80, 0.70, 0.4}, {0.35, 0.28, 115, 0.80, 0.70, -0.5}, {0.85, 0.40, 125, 1.00, 0.80, 0.9},
    {0.66, 0.56, 160, 1.20, 1.00, 0.2}, {0.28, 0.62, 140, 1.10, 0.90, -1.1},
};
constexpr HandContact kWholeHandDips[] = {
    {0.50, 0.78, -90, 1.20, 0.90, 0.0},  {0.45, 0.65, -70, 1.00, 0.80, 0.6}, {0.15, 0.65, -110, 2.50, 1.50, 1.2},
    {0.92, 0.88, -80, 2.00, 1.30, -0.4}, {0.40, 0.20, -60, 1.00, 1.00, 0.0}, {0.75, 0.30, -75, 1.50, 1.00, 0.8},
};
constexpr double kWholeHandPalmBase = 260;  // counts of the palm's flat base
bool isHand(Scene scene) { return scene == kHand5 || scene == kHand7 || scene == kHand10 || scene == kWholeHand; }

// The reference configuration, or the same with every per-geometry field of
// the 40 x 52 panel (same pitches: 4 mm sensors, 62.5 um pixels).
bool loadPanelConfig(const PanelGeometry& g, kora_config_type& cfg, std::string& error) {
  const std::string text = panel_toml(g.numTx, g.numRx, error);
  return !text.empty() && touchreplay::configFromToml(text, "reference.toml", cfg, error);
}

// Circle centres of the scene's contacts, in sensors (x: column, y: row).
std::vector<SynthBlob> sceneContacts(Scene scene, const PanelGeometry& g, double phase) {
  const double W = g.numRx, H = g.numTx;
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const double dx = kCircleRadius * std::cos(phase), dy = kCircleRadius * std::sin(phase);
  std::vector<SynthBlob> blobs;
  // Contact k of a table, circling at its own phase so that they do not
  // move as one, turning a little over the cycle.
  auto contact = [&](const HandContact& c, int k, double radius) {
    const double p = phase + k;
    blobs.push_back(synth_elongated(c.x * (W - 1) + radius * std::cos(p), c.y * (H - 1) + radius * std::sin(p), c.peak,
                                    c.along, c.across, c.angle + 0.3 * std::sin(phase)));
  };
  auto row = [&](int n, double y) {
    for (int j = 0; j < n; ++j) {
      const double x = n == 1 ? cx : kMargin + (W - 1 - 2 * kMargin) * j / (n - 1);
      blobs.push_back(synth_finger(x + dx, y + dy, kFingerPeak));
    }
  };
  switch (scene) {
    case kEmpty: break;
    case kOneFinger: row(1, cy); break;
    case kTwoFingers: row(2, cy); break;
    case kFiveFingers: row(5, cy); break;
    case kTenFingers:
      row(5, kMargin);
      row(5, H - 1 - kMargin);
      break;
    case kPalm: blobs.push_back(synth_palm(cx + dx, cy + dy, kPalmPeak, kPalmRadius)); break;
    case kHand5:
    case kHand7:
    case kHand10:
      for (int k = 0; k < kExpectedTouches[static_cast<size_t>(scene)]; ++k) contact(kHand[k], k, kCircleRadius);
      break;
    case kWholeHand: {
      // The hand moves as one over the cycle, its parts each a little on
      // their own.
      int k = 0;
      for (const HandContact& c : kWholeHandFingers) contact(c, k++, kCircleRadius);
      const double hx = 0.5 * (W - 1) + 0.5 * kCircleRadius * std::cos(phase);
      const double hy = 0.8 * (H - 1) + 0.5 * kCircleRadius * std::sin(phase);
      blobs.push_back(synth_palm(hx, hy, kWholeHandPalmBase, 0.2 * (W - 1)));
      for (const HandContact& c : kWholeHandPads) contact(c, k++, 0.5 * kCircleRadius);
      for (const HandContact& c : kWholeHandWeak) contact(c, k++, kCircleRadius);
      for (const HandContact& c : kWholeHandDips) contact(c, k++, 0.5 * kCircleRadius);
      break;
    }
  }
  return blobs;
}

struct Frames {
  SynthPanel panel;
  std::vector<int16_t> empty;               // lead-in frame
  std::vector<std::vector<int16_t>> cycle;  // kCycleFrames frames
};

Frames renderFrames(Scene scene, const PanelGeometry& g, int numBackground) {
  Frames f;
  f.panel = SynthPanel{g.numTx, g.numRx, numBackground};
  const double sigma = scene == kWholeHand ? kWholeHandNoiseSigma : kNoiseSigma;
  f.empty = synth_raw(f.panel, {}, SynthNoise{sigma, 7u}, kBaseline);
  for (int i = 0; i < kCycleFrames; ++i) {
    const double phase = 2.0 * std::numbers::pi * i / kCycleFrames;
    const SynthNoise noise{sigma, 1000u * static_cast<uint32_t>(scene) + static_cast<uint32_t>(i) + 11u};
    // The palm is down for the first half of the cycle only: a palm seen on
    // four recovery checks in a row (one every 64 frames) makes the baseline
    // reset as abnormal with the palm in it, after which the image holds no
    // palm any more. Checks 64 frames apart never meet the palm twice in a
    // row.
    const bool lifted = scene == kPalm && i >= kCycleFrames / 2;
    f.cycle.push_back(
        synth_raw(f.panel, lifted ? std::vector<SynthBlob>{} : sceneContacts(scene, g, phase), noise, kBaseline));
  }
  return f;
}

// The tracked heap counts only between check points; one stays open for the
// whole process so that every instance's blocks are recorded.
bool trackHeap() {
  static const bool on = MM_Memory_InitializeCheckPoint() == 0;
  return on;
}

class Driver {
 public:
  explicit Driver(const kora_config_type& cfg, size_t frameSamples) : cfg_(touchreplay::newConfig()) {
    std::memcpy(cfg_.get(), &cfg, sizeof(kora_config_type));
    touchreplay::applyAfeCapability(*cfg_);
    out_ = std::make_unique<kora_output_type>();
    std::memset(out_.get(), 0, sizeof(kora_output_type));
    in_ = kora_input_type{};
    in_.frameType = ENV_FRAME_TYPE_HYBRID;
    in_.currAfeSetting = cfg_->envGov.currAfeSetting;
    in_.currAfeSetting.reportRate = cfg_->maxReportRate;
    in_.currAfeSetting.scanMode = ENV_SCAN_MODE_HYBRID;
    in_.rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(frameSamples * 2)};
    const AfeOffsetSizeType absent = {-1, 0};
    in_.rawDataInfo.Region2D.ConcurrentSelfCapRx = absent;
    in_.rawDataInfo.Region2D.ConcurrentSelfCapTx = absent;
    in_.rawDataInfo.Buttons = {absent, absent, absent, absent};
    periodUs_ = 1000000.0 / (cfg_->maxReportRate > 0 ? cfg_->maxReportRate : 120);
  }
  ~Driver() {
    if (handle_ != nullptr) kora_destroy(handle_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  bool init() { return kora_init(cfg_.get(), &handle_) == 0 && handle_ != nullptr; }

  int frame(std::vector<int16_t>& raw) {
    in_.rawData = raw.data();
    in_.timeUs = static_cast<uint64_t>(frameCount_ * periodUs_);
    in_.frameCount = frameCount_++;
    return kora_process_frame(handle_, &in_, out_.get(), &io_);
  }

  const kora_touch_output_type& touches() const { return out_->touchOutput; }
  uint32_t frames() const { return frameCount_; }

 private:
  std::unique_ptr<kora_config_type> cfg_;
  std::unique_ptr<kora_output_type> out_;
  kora_input_type in_{};
  kora_input_output_data_type io_{};
  kora_handle_type handle_ = nullptr;
  uint32_t frameCount_ = 0;
  double periodUs_ = 0;
};

// The identifiers of one output frame.
struct IdSet {
  std::array<int32_t, KORA_MAX_TOUCH> ids{};
  int count = 0;

  static IdSet of(const kora_touch_output_frame_type& fr) {
    IdSet s;
    s.count = std::clamp(fr.numTouch, 0, KORA_MAX_TOUCH);
    for (int k = 0; k < s.count; ++k) s.ids[static_cast<size_t>(k)] = fr.pt[k].id;
    return s;
  }
  bool has(int32_t id) const { return std::find(ids.begin(), ids.begin() + count, id) != ids.begin() + count; }
  // Identifiers that came or went since prev.
  int changesFrom(const IdSet& prev) const {
    int n = 0;
    for (int k = 0; k < count; ++k) n += !prev.has(ids[static_cast<size_t>(k)]);
    for (int k = 0; k < prev.count; ++k) n += !has(prev.ids[static_cast<size_t>(k)]);
    return n;
  }
};

struct AllocCounters {
  uint64_t blocks;
  uint32_t trackedBytes;
  static AllocCounters now() { return {host_heap_alloc_count(), MMMallocTotalBytes}; }
};

void BM_ProcessFrame(benchmark::State& state, PanelGeometry g, Scene scene) {
  if (!trackHeap()) {
    state.SkipWithError("the tracked heap's check point could not be opened");
    return;
  }
  auto cfg = touchreplay::newConfig();
  std::string error;
  if (!loadPanelConfig(g, *cfg, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // A hand's broad contacts are fingers here, not palms.
  if (isHand(scene)) cfg->areaRejection.enabled = 0;
  Frames frames = renderFrames(scene, g, cfg->lcd.numBackgroundScanLine);
  if (frames.empty.size() * sizeof(int16_t) > INT16_MAX) {
    state.SkipWithError("the frame does not fit the input region's 16-bit size");
    return;
  }
  Driver drv(*cfg, frames.empty.size());
  if (!drv.init()) {
    state.SkipWithError("kora_init failed");
    return;
  }
  const AllocCounters before = AllocCounters::now();

  // The first frame becomes the baseline; then a few empty frames and one
  // whole cycle so that the contacts are down and tracked when timing starts.
  for (int i = 0; i <= kLeadInFrames; ++i) drv.frame(frames.empty);
  for (auto& f : frames.cycle) {
    if (drv.frame(f) != 0) {
      state.SkipWithError("kora_process_frame failed in the lead-in");
      return;
    }
  }

  int64_t touches = 0, idChanges = 0, failures = 0;
  IdSet last = IdSet::of(drv.touches().frame[0]);
  size_t next = 0;
  CALLGRIND_ZERO_STATS;
  for (auto _ : state) {
    failures += drv.frame(frames.cycle[next]) != 0;
    const IdSet now = IdSet::of(drv.touches().frame[0]);
    touches += now.count;
    idChanges += now.changesFrom(last);
    last = now;
    next = next + 1 == frames.cycle.size() ? 0 : next + 1;
  }

  const AllocCounters after = AllocCounters::now();
  const double frameCount = static_cast<double>(drv.frames());
  const uint64_t blocks = after.blocks - before.blocks;
  const uint32_t bytes = after.trackedBytes - before.trackedBytes;
  state.counters["allocs_per_frame"] = static_cast<double>(blocks) / frameCount;
  state.counters["touches"] = benchmark::Counter(static_cast<double>(touches), benchmark::Counter::kAvgIterations);
  state.counters["id_changes"] = benchmark::Counter(static_cast<double>(idChanges), benchmark::Counter::kAvgIterations);
  if (blocks != 0 || bytes != 0) {
    const std::string msg = "the frames allocated: " + std::to_string(blocks) + " blocks, " + std::to_string(bytes) +
                            " tracked bytes over " + std::to_string(drv.frames()) + " frames";
    state.SkipWithError(msg.c_str());
  } else if (failures != 0) {
    state.SkipWithError("kora_process_frame failed on a timed frame");
  } else if (scene == kWholeHand) {
    const double mean = static_cast<double>(touches) / static_cast<double>(state.iterations());
    if (mean < kWholeHandTouches[0] || mean > kWholeHandTouches[1]) {
      const std::string msg = "the whole hand reported " + std::to_string(mean) + " touches a frame, expected " +
                              std::to_string(kWholeHandTouches[0]) + " to " + std::to_string(kWholeHandTouches[1]);
      state.SkipWithError(msg.c_str());
    }
  } else if (touches != kExpectedTouches[static_cast<size_t>(scene)] * static_cast<int64_t>(state.iterations())) {
    const std::string msg = "the frames reported " + std::to_string(touches) + " touches over " +
                            std::to_string(state.iterations()) + " frames, expected " +
                            std::to_string(kExpectedTouches[static_cast<size_t>(scene)]);
    state.SkipWithError(msg.c_str());
  }
}

void registerAll() {
  struct Named {
    const char* name;
    Scene scene;
  };
  constexpr std::array<Named, 10> scenes = {{{"empty", kEmpty},
                                             {"finger1", kOneFinger},
                                             {"fingers2", kTwoFingers},
                                             {"fingers5", kFiveFingers},
                                             {"fingers10", kTenFingers},
                                             {"palm", kPalm},
                                             {"hand5", kHand5},
                                             {"hand7", kHand7},
                                             {"hand10", kHand10},
                                             {"wholehand", kWholeHand}}};
  struct NamedPanel {
    const char* name;
    PanelGeometry g;
  };
  constexpr std::array<NamedPanel, 2> panels = {{{"16x28", kReferencePanel}, {"40x52", kLargePanel}}};
  for (const NamedPanel& p : panels) {
    for (const Named& s : scenes) {
      if (isHand(s.scene) && p.g.numTx != kLargePanel.numTx) continue;  // too many contacts for the small panel
      const std::string name = std::string("kora_process_frame/") + p.name + "/" + s.name;
      auto* b = benchmark::RegisterBenchmark(name.c_str(), BM_ProcessFrame, p.g, s.scene);
      b->Unit(benchmark::kMicrosecond);
      if (RUNNING_ON_VALGRIND) b->Iterations(kCallgrindFrames);
    }
  }
}

const bool registered = (registerAll(), true);

}  // namespace
