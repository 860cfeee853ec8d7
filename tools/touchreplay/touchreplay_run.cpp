// One algorithm instance fed with raw frames, and a run of frames through it
// into touch events.
#include <cstring>

#include "kora.h"
#include "touchreplay.h"

namespace touchreplay {

// Feeds raw frames to one algorithm instance and turns its output records into touch events. run
// is the loop: it pulls a frame from next, gives it to Replayer::process, has an EventTracker
// derive events from the record and passes them to the sink. replay is the same loop over a
// recording in memory, with a sink that collects the events. A Replayer has to be opened before it
// processes frames, and its configuration copy, frame buffer and counter belong to that instance.
Replayer::Replayer() = default;

Replayer::~Replayer() { close(); }

bool Replayer::open(const kora_config_type& cfg, std::string& error) {
  // The old instance is destroyed before cfg_ is replaced, because kora_init was given a pointer
  // to that record.
  close();
  cfg_ = newConfig();
  std::memcpy(cfg_.get(), &cfg, sizeof(kora_config_type));
  // The adaptation changes the private copy, so the caller's configuration stays as it was loaded.
  applyAfeCapability(*cfg_);
  if (kora_init(cfg_.get(), &handle_) != 0 || handle_ == nullptr) {
    // Clearing the handle keeps close from destroying an instance that was not created, and makes
    // process refuse frames.
    handle_ = nullptr;
    error = "the algorithm refused the configuration (kora_init failed)";
    return false;
  }
  scratch_.assign((static_cast<size_t>(cfg.lcd.numTxLine) + cfg.lcd.numBackgroundScanLine) * cfg.lcd.numRxLine, 0);
  frameCount_ = 0;
  return true;
}

void Replayer::close() {
  if (handle_ != nullptr) kora_destroy(handle_);
  handle_ = nullptr;
}

bool Replayer::process(std::span<const int16_t> raw, uint64_t timeUs, uint32_t reportRateHz, kora_output_type& out,
                       int16_t* delta) {
  // The byte size must fit the int16_t field set below: 16383 samples are 32766 bytes and pass,
  // 16384 are 32768 and do not.
  if (handle_ == nullptr || raw.size() != scratch_.size() || scratch_.size() * 2 > 32767) return false;
  std::copy(raw.begin(), raw.end(), scratch_.begin());
  kora_input_type in{};
  in.frameType = ENV_FRAME_TYPE_HYBRID;
  in.rawData = scratch_.data();
  in.timeUs = timeUs;
  // Numbering starts at 0 after each open, and a frame refused above does not use up a number.
  in.frameCount = frameCount_++;
  // The configured AFE setting is the base; only the report rate and the scan mode are then
  // replaced.
  in.currAfeSetting = cfg_->envGov.currAfeSetting;
  in.currAfeSetting.reportRate = static_cast<int32_t>(reportRateHz);
  in.currAfeSetting.scanMode = ENV_SCAN_MODE_HYBRID;
  in.rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(scratch_.size() * 2)};
  // An offset of -1 with size 0 marks the self-capacitance and button sections as not present in
  // the raw data.
  const AfeOffsetSizeType absent = {-1, 0};
  in.rawDataInfo.Region2D.ConcurrentSelfCapRx = absent;
  in.rawDataInfo.Region2D.ConcurrentSelfCapTx = absent;
  in.rawDataInfo.Buttons = {absent, absent, absent, absent};
  kora_input_output_data_type io{};
  io.deltaFrame = delta;
  std::memset(&out, 0, sizeof(out));
  // The engine's result is only stored for lastResult(). A return of true means that the frame was
  // handed over, whatever that result is.
  lastResult_ = kora_process_frame(handle_, &in, &out, &io);
  return true;
}

bool run(const kora_config_type& cfg, const RecordingHeader& h, const NextFrame& next, const RunSink& sink,
         touchtools::Summary& summary, std::string& error, uint64_t deltaFrame) {
  summary = touchtools::Summary{};
  if (!checkRecordingFits(cfg, h, error)) return false;
  Replayer r;
  if (!r.open(cfg, error)) return false;
  auto out = std::make_unique<kora_output_type>();
  std::vector<int16_t> raw;
  // The delta image covers the Tx rows alone, so it is smaller than a raw frame when there are
  // background rows.
  std::vector<int16_t> delta(static_cast<size_t>(h.numTx) * h.numRx);
  touchtools::EventTracker tracker;
  std::vector<touchtools::FrameEvents> frames;
  uint64_t timeUs = 0;
  for (uint64_t f = 0;; ++f) {
    const int got = next(timeUs, raw, error);
    if (got < 0) return false;
    if (got == 0) break;
    const bool wantDelta = f == deltaFrame;
    if (!r.process(raw, timeUs, h.reportRateHz, *out, wantDelta ? delta.data() : nullptr)) {
      error = "frame " + std::to_string(f) + " could not be processed";
      return false;
    }
    if (wantDelta && sink.onDelta) sink.onDelta(f, delta);
    tracker.output(out->touchOutput, f, timeUs, frames);
    // Updated before the sink is called, so the summary includes this frame even if the sink stops
    // the run.
    summary = tracker.summary();
    for (const touchtools::FrameEvents& fe : frames) {
      if (sink.onFrame && !sink.onFrame(fe)) {
        // A message that is already set is more specific and is kept.
        if (error.empty()) error = "the output stopped the run at frame " + std::to_string(f);
        return false;
      }
    }
    if (sink.onOutput && !sink.onOutput(f, timeUs, out->touchOutput, error)) {
      if (error.empty()) error = "the output stopped the run at frame " + std::to_string(f);
      return false;
    }
  }
  summary = tracker.summary();
  return true;
}

NextFrame framesOf(const Recording& rec) {
  // The position is on the heap because a std::function can be copied: copies share it and
  // continue where another stopped. rec is held by reference and must outlive them.
  auto at = std::make_shared<size_t>(0);
  return [&rec, at](uint64_t& timeUs, std::vector<int16_t>& raw, std::string&) {
    if (*at >= rec.frameCount()) return 0;
    timeUs = rec.timesUs[*at];
    raw.assign(rec.frame(*at), rec.frame(*at) + rec.frameSamples());
    ++*at;
    return 1;
  };
}

bool replay(const kora_config_type& cfg, const Recording& rec, std::vector<touchtools::FrameEvents>& frames,
            std::string& error, touchtools::Summary* summary) {
  frames.clear();
  RunSink sink;
  sink.onFrame = [&frames](const touchtools::FrameEvents& f) {
    frames.push_back(f);
    return true;
  };
  touchtools::Summary s;
  const bool ok = run(cfg, rec.header(), framesOf(rec), sink, s, error);
  // Handed over on failure too; frames then holds the events collected up to the stop.
  if (summary != nullptr) *summary = s;
  return ok;
}

}  // namespace touchreplay
