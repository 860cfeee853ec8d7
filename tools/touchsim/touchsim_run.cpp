// One touchsim run: the engine brought up on the simulated controller, the
// scenario played, the events tracked, everything taken down again.
#include <atomic>
#include <chrono>
#include <thread>

#include "sim_core.h"
#include "sim_firmware.h"
#include "zeb_impl.h"
#include "touchsim.h"

namespace touchsim {

namespace {

// Counts are clamped to the kora limits and the loops also stop at the zeb limits, so neither
// side's arrays are overrun when the two differ. Entries beyond the source's limit keep their zero
// values.
kora_touch_output_type to_kora(const zebTouchOutput& z) {
  kora_touch_output_type k{};
  k.numFrame = std::clamp<int32_t>(z.numFrame, 0, KORA_MAX_OUTPUT_FRAMES);
  for (int f = 0; f < k.numFrame && f < ZEB_MAX_OUTPUT_FRAMES; ++f) {
    const zebTouchOutputFrame& zf = z.frame[f];
    kora_touch_output_frame_type& kf = k.frame[f];
    kf.isDropFrame = zf.isDropFrame;
    kf.hasTouch = zf.hasTouch;
    kf.numTouch = std::clamp<int32_t>(zf.numTouch, 0, KORA_MAX_TOUCH);
    kf.buttonStatus = zf.buttonStatus;
    for (int i = 0; i < kf.numTouch && i < ZEB_MAX_TOUCH; ++i) {
      const zebTouchOutputPoint& p = zf.pt[i];
      kora_touch_output_point_type& q = kf.pt[i];
      q.id = p.id, q.x = p.x, q.y = p.y, q.unfiltered_x = p.x, q.unfiltered_y = p.y;
      q.bStylus = p.bStylus, q.major = p.major, q.minor = p.minor;
      q.orientation = p.orientation, q.hasOrientation = p.hasOrientation, q.area = p.area;
    }
  }
  return k;
}

}  // namespace

// played tells a run that never got going from one that was played and then failed: it turns true
// only after teardown, when summary is filled in, even if a console command, the recording or the
// shutdown makes the result false.
bool run(const Scenario& s, const RunOptions& o, touchtools::Summary& summary, std::string& error, bool* played) {
  if (played != nullptr) *played = false;
  EngineLink engine;
  SimController sim(o.model, {.irq_gpio = 11, .reset_gpio = 12});
  SimPanel panel(sim);
  panel.set_baseline(2000);
  // The ZOR401A reference panel scans three background rows and one
  // self-capacitance RX and TX row.
  if (o.model == SimModel::ZOR401A) panel.set_extra_rows({.background = 3, .self_rx = 1, .self_tx = 1}, 5, 900, 700);
  panel.set_noise(s.noise);
  panel.set_drift(s.drift_per_s);
  panel.set_defects(s.defects);
  for (const NodeNoise& n : s.node_noise) panel.set_node_noise(n.tx, n.rx, n.amplitude);
  if (!s.noise_bands.empty()) panel.set_noise_bands(s.noise_bands);
  for (const Interference& i : s.interference) {
    std::vector<int32_t> rows(SimPanelImage::kTx);
    // Neighbouring rows get opposite signs: an amplitude of 50 gives 50, -50, 50 and so on down
    // the panel.
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = r % 2 == 0 ? i.amplitude : -i.amplitude;
    panel.set_interference(i.frequency, rows);
  }
  if (s.tuned) panel.set_tuning(s.tuning);
  const uint16_t words = sim_core_registers(o.model).image_words;
  // Without firmware from the caller, a single image of kind 1 is made in the word count this
  // model's registers give.
  const std::vector<uint8_t> fw = o.firmware.empty() ? sim_firmware_bytes(sim_firmware_image(words, 1)) : o.firmware;
  if (!engine.open(o.privileged, error) || !engine.configure(o.packet, error) || !engine.download_firmware(fw, error) ||
      !engine.init(error)) {
    return false;
  }
  if (!engine.start(error) || (o.on_logged_frame && !engine.start_logging(error))) {
    // Errors of the cleanup go into a separate string, so the caller still sees why the start
    // failed.
    std::string ignored;
    (void)engine.stop(ignored);
    (void)engine.deinit(ignored);
    return false;
  }

  // The reader waits for every event: a frame with no waiting reader is
  // dropped by the framework.
  touchtools::EventTracker tracker;
  // Written by the reader thread and read by the stroke thread, which stamps each symbol with the
  // number of frames handled so far.
  std::atomic<uint64_t> frame{0};
  std::string logError;
  std::thread reader([&] {
    zebTouchInfo info{};
    std::vector<touchtools::FrameEvents> out;
    std::vector<uint8_t> log;
    LoggedFrame logged;
    // The loop ends when next_event returns false, which the shutdown below relies on: it stops
    // the engine first and joins this thread afterwards. The log buffer is passed only when frames
    // are being recorded.
    while (engine.next_event(info, o.on_logged_frame ? &log : nullptr)) {
      // After the first log error recording ceases, but the events are still tracked, so the
      // summary covers the whole run. The messages count frames from 1, the tracker from 0.
      if (o.on_logged_frame && logError.empty()) {
        if (log.empty()) {
          logError = "frame " + std::to_string(frame.load() + 1) + " came without its log packet";
        } else if (!rawFrameOfLogPacket(log, logged, logError)) {
          logError = "frame " + std::to_string(frame.load() + 1) + ": " + logError;
        } else if (logged.present) {
          o.on_logged_frame(logged);
        }
      }
      out.clear();
      tracker.output(to_kora(info.sTouchOutput), frame.load(), panel.elapsed_us(), out);
      ++frame;
      if (o.on_frame)
        for (const touchtools::FrameEvents& f : out) o.on_frame(f);
    }
  });

  // The stroke use case's events, read as the application processor reads
  // them: a call blocked in the engine until one is posted.
  std::thread strokes;
  std::atomic<bool> strokesEnding{false};
  if (o.aue) {
    std::string aue_error;
    if (!engine.start_strokes(o.aue_packet, o.aue_tx, o.aue_rx, aue_error)) {
      std::string ignored;
      (void)engine.stop(ignored);
      // The reader has to be joined before this return, because destroying a joinable std::thread
      // terminates the program. The engine is stopped first so that the reader's wait can end.
      reader.join();
      (void)engine.deinit(ignored);
      error = aue_error;
      return false;
    }
    strokes = std::thread([&] {
      auto ev = std::make_unique<StrokeEvent>();
      while (!strokesEnding.load()) {
        // A false return carries no event; the loop goes round to look at strokesEnding again.
        if (!engine.next_stroke(*ev)) continue;
        touchtools::StrokeSymbol symbol;
        symbol.frame = frame.load();
        symbol.timeUs = panel.elapsed_us();
        symbol.symbolId = ev->nSymbolId;
        symbol.strokes = touchtools::strokesOf(*ev);
        if (o.on_stroke) o.on_stroke(symbol);
      }
    });
  }

  panel.start();
  const auto t0 = std::chrono::steady_clock::now();
  for (const SimContact& c : s.contacts) panel.add_contact(c);
  std::vector<Fault> faults = s.faults;
  // Faults may be listed in any order, but the loop below sleeps up to each one in turn and so
  // needs them ascending. The deadlines are absolute from t0, so time spent injecting one does not
  // delay the next. A fault set later than duration_us still plays and lengthens the run, as the
  // final sleep then returns at once.
  std::sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) { return a.at_us < b.at_us; });
  for (const Fault& f : faults) {
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(f.at_us));
    panel.fault(f.fault, f.duration_us);
  }
  std::this_thread::sleep_until(t0 + std::chrono::microseconds(s.duration_us));

  bool ok = true;
  std::string failures;
  // The commands run after the scenario's time is up and before the engine is stopped. One that
  // fails does not keep the rest from running; the failures are gathered one to a line.
  for (const std::string& cmd : o.console) {
    std::string reply, why;
    if (!engine.console(cmd, reply, why)) {
      failures += (ok ? "" : "\n") + std::string("console \"") + cmd + "\": " + why;
      ok = false;
      continue;
    }
    if (o.on_console) o.on_console(cmd, reply);
  }

  std::string stop_error;
  bool strokes_down = true;
  if (strokes.joinable()) {
    // The flag is set before stop_strokes, so that a thread released from next_stroke sees it and
    // leaves its loop. The use case is closed only after that thread has been joined.
    strokesEnding.store(true);
    strokes_down = engine.stop_strokes(stop_error);
    strokes.join();
    // The call stands left of the && so that it is made even when stop_strokes failed; engine.stop
    // below is placed the same way.
    strokes_down = engine.close_strokes(stop_error) && strokes_down;
  }
  const bool stopped = engine.stop(stop_error) && strokes_down;
  reader.join();
  panel.stop();
  // Frames the framework could not take (no record or buffer to lend, a
  // full queue) never reach an event; the framework counts them.
  const uint32_t refused = ZebThread_GetRefusedFrameCount();
  std::string down_error;
  const bool down = engine.deinit(down_error) && engine.close(down_error);
  // The reader has ended: its log error is read only now.
  if (!logError.empty()) {
    failures += (ok ? "" : "\n") + std::string("recording: ") + logError;
    ok = false;
  }
  if (!ok) error = failures;
  summary = tracker.summary();
  summary.refused = refused;
  if (played != nullptr) *played = true;
  // Console and recording failures take precedence over a stop error, and that over a teardown
  // error.
  if (ok && !stopped) error = stop_error, ok = false;
  if (ok && !down) error = down_error, ok = false;
  return ok;
}

}  // namespace touchsim
