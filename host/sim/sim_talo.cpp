// The simulated TALO's idle and touch-to-wake programmes (see sim_talo.h).
#include "sim_talo.h"

#include <algorithm>
#include <cmath>

#include "sim_core.h"

namespace {

// This register and start word serve the models other than ZOR400B, for which scan_control() and
// scan_start() choose 0x6011 and 0x00DF.
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kScanStart = 0x009F;
constexpr uint16_t kFramePeriod = 0x600B;  // 32 kHz ticks per frame
constexpr uint16_t kRunIdle = 1;
constexpr uint16_t kRunSelfcapIdle = 3;  // ZOR401A and ZOR400B
constexpr uint16_t kScanControl400B = 0x6011;
constexpr uint16_t kFreeRun400B = 0x00DF;
constexpr uint16_t kRunTtw400B = 0xFA00;
constexpr uint16_t kContinueTtw400B = 0xFA02;
constexpr uint16_t kWake = 15;
constexpr uint16_t kWakeWord = 0xF1FA;
constexpr uint16_t kEarlyWakeWord = 0xDEED;
constexpr uint16_t kDoubleTapWord = 0xCAFE;
constexpr uint16_t kStrokesWord = 0xFEED;
constexpr uint32_t kGesturePeriodUs = 10000;
constexpr uint64_t kTapMaxUs = 400000;
constexpr double kTapMaxTravel = 0.75;  // lines
constexpr uint64_t kDoubleTapGapUs = 500000;
constexpr double kDoubleTapDistance = 2.0;
constexpr uint64_t kGestureEndUs = 300000;

uint16_t coordinate(double line) {
  const double v = std::clamp(std::lround(line * 128.0 + 64.0) * 1.0, 0.0, 32767.0);
  return static_cast<uint16_t>(v);
}

double distance(const SimTouchPoint& a, const SimTouchPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

SimTalo::SimTalo(SimController& sim)
    : sim_(sim),
      command_register_(sim_core_registers(sim.model()).mcu_command),
      status_register_(sim_core_registers(sim.model()).mcu_status),
      ttw_command_(sim.model() == SimModel::ZOR401A   ? 52
                   : sim.model() == SimModel::ZOR400B ? kRunTtw400B
                                                      : 50),
      continue_command_(sim.model() == SimModel::ZOR400B ? kContinueTtw400B : ttw_command_),
      feed_address_word_(sim.model() == SimModel::ZOR401A ? 0x0C7C : 0x0BF8) {
  // Runs under the controller's lock: it touches only atomics and the store.
  sim_.on_write(command_register_, [this](uint16_t, uint16_t value) {
    const uint16_t cpu = sim_core_registers(sim_.model()).cpu_control;
    // Where the start and continue words are equal, starting the programme counts here too. That
    // does no harm, because step() compares the counter with a snapshot taken at the report, so
    // earlier writes drop out.
    if (value == continue_command_) continues_.fetch_add(1);
    // The new command arrives as the argument, while the register is read for the command before
    // it. The wake restarts the scan only if that earlier command was an idle one and the MCU is
    // running.
    if (value == kWake && (sim_.peek(cpu) & 1) != 0 && idle_command(sim_.peek(command_register_))) {
      sim_.poke(scan_control(), scan_start());  // the host scan takes over again
    }
    return true;
  });
}

bool SimTalo::idle_command(uint16_t command) const {
  if (sim_.model() == SimModel::ZOR400B) return command == kRunSelfcapIdle;
  return command == kRunIdle || (sim_.model() == SimModel::ZOR401A && command == kRunSelfcapIdle);
}

uint16_t SimTalo::scan_control() const { return sim_.model() == SimModel::ZOR400B ? kScanControl400B : kScanControl; }

uint16_t SimTalo::scan_start() const {
  // ZOR401A's driver leaves its start word in MCU RAM.
  if (sim_.model() == SimModel::ZOR400B) return kFreeRun400B;
  // A zero word in MCU RAM counts as not set and falls back to kScanStart.
  const uint16_t word = sim_.model() == SimModel::ZOR401A ? sim_.peek(0x0CB2) : 0;
  return word != 0 ? word : kScanStart;
}

// The hook captures this, so it has to be removed before the object goes away.
SimTalo::~SimTalo() { sim_.on_write(command_register_, {}); }

// Derives the programme afresh from the registers at each call, so a host write takes effect at
// the next step() without any notification. A cleared bit 0 in the CPU control register overrides
// whatever command is left in the command register.
SimTalo::Program SimTalo::program() const {
  const uint16_t cpu = sim_core_registers(sim_.model()).cpu_control;
  if ((sim_.peek(cpu) & 1) == 0) return Program::None;
  const uint16_t command = sim_.peek(command_register_);
  if (idle_command(command)) return Program::Idle;
  // ZOR400B's continue word differs from its start word; the MCU keeps watching.
  if (command == ttw_command_ || command == continue_command_) return Program::TouchToWake;
  return Program::None;
}

void SimTalo::report(uint16_t word) {
  // The word goes in before the status bit is raised, so a host that reacts to the bit finds the
  // matching word.
  sim_.poke(status_register_, word);
  sim_.raise_status(sim_reg::kStatusMcu);
}

std::vector<uint16_t> SimTalo::last_feed() const {
  std::lock_guard<std::mutex> l(feed_m_);
  return last_feed_;
}

// The feed, its address and its size are all in place before report() signals them. Words that
// would run past the end of the register store are dropped, while last_feed_ keeps the full list
// as given.
void SimTalo::report_feed(const std::vector<uint16_t>& words, uint16_t size_bytes) {
  for (size_t i = 0; i < words.size() && kFeedAt + i < sim_reg::kWords; ++i) {
    sim_.poke(static_cast<uint16_t>(kFeedAt + i), words[i]);
  }
  sim_.poke(feed_address_word_, kFeedAt);
  sim_.poke(static_cast<uint16_t>(feed_address_word_ + 1), size_bytes);
  {
    std::lock_guard<std::mutex> l(feed_m_);
    last_feed_ = words;
  }
  stroke_reports_.fetch_add(1);
  report(kStrokesWord);
}

// Turns the strokes into one feed and reports it. A single stroke of two points gives 0xF001, y,
// x, y, x, 0xC001: six words, reported as 12 bytes.
void SimTalo::write_feed(const std::vector<std::vector<SimTouchPoint>>& strokes) {
  std::vector<uint16_t> feed{0xF001};
  const size_t max_words = kFeedMaxBytes / 2;
  for (size_t k = 0; k < strokes.size(); ++k) {
    for (const SimTouchPoint& p : strokes[k]) {
      // This break leaves just the point loop, so a stroke that is too long is cut short and still
      // gets its closing word. With the limit of 602 words, the last point is accepted at 599
      // words, which makes 601, and the closing word fills the 602nd.
      if (feed.size() + 3 > max_words) break;  // room for the point and the end word
      feed.push_back(coordinate(p.y));
      feed.push_back(coordinate(p.x));
    }
    if (feed.size() + 1 > max_words) break;
    // The mask keeps the stroke index in nine bits, so separators stay within 0x8000..0x81FF and
    // apart from the end word 0xC001.
    feed.push_back(k + 1 == strokes.size() ? uint16_t{0xC001} : static_cast<uint16_t>(0x8000 + (k & 0x1FF)));
  }
  report_feed(feed, static_cast<uint16_t>(2 * feed.size()));
}

void SimTalo::reset_gesture() {
  in_contact_ = false;
  episode_ = {};
  have_tap_ = false;
  strokes_.clear();
}

// Classifies a finished contact as a tap or a stroke. A lone tap is remembered as the possible
// first half of a double tap, and a stroke is queued until step() sees a long enough pause.
void SimTalo::end_episode(uint64_t t_us) {
  in_contact_ = false;
  last_lift_us_ = t_us;
  const Episode e = std::move(episode_);
  episode_ = {};
  if (e.points.empty()) return;
  double travel = 0;
  // Travel is the farthest distance from the first point, not the distance to the last one, so a
  // contact that circles back to its start still counts as a stroke.
  for (const SimTouchPoint& p : e.points) travel = std::max(travel, distance(p, e.points.front()));
  const bool tap = travel < kTapMaxTravel && e.t1 - e.t0 <= kTapMaxUs;
  if (!tap) {
    // A stroke cancels the remembered tap, so tap, stroke, tap is not taken for a double tap.
    have_tap_ = false;
    strokes_.push_back(e.points);
    return;
  }
  // The gap runs from the end of the first tap to the start of the second: 1.20 s to 1.60 s is 400
  // ms and passes. A tap that fails this test becomes the new first tap below. Strokes still
  // waiting for their report also rule out a double tap.
  if (strokes_.empty() && have_tap_ && e.t0 - tap_end_us_ <= kDoubleTapGapUs &&
      distance(e.points.front(), tap_at_) <= kDoubleTapDistance) {
    have_tap_ = false;
    double_taps_.fetch_add(1);
    continues_seen_ = continues_.load();
    awaiting_continue_ = true;
    report(kDoubleTapWord);
    return;
  }
  have_tap_ = true;
  tap_end_us_ = e.t1;
  tap_at_ = e.points.front();
}

// One poll by the panel. Looks that come before next_us_ do nothing, and WakeWithFrame asks the
// caller to deliver the wake together with a frame.
SimTalo::Action SimTalo::step(uint64_t t_us, const std::vector<SimTouchPoint>& touching) {
  const Program program = this->program();
  if (program != last_program_) {
    last_program_ = program;
    reset_gesture();
    awaiting_continue_ = false;
    // Makes the first look of a new programme due at once instead of after the old programme's
    // period.
    next_us_ = t_us;
  }
  if (program == Program::None || t_us < next_us_) return Action::None;
  if (program == Program::Idle) {
    // A frame period of 640 ticks gives 640 x 1,000,000 / 32,000 = 20,000 us. The 64-bit factor
    // matters, as the product can exceed 32 bits. A zero period, and the other models, use 33,333
    // us.
    const uint32_t ticks = sim_.model() == SimModel::ZOR400A ? sim_.peek(kFramePeriod) : 0;
    next_us_ = t_us + (ticks != 0 ? ticks * 1000000ull / 32000u : 33333u);
    if (touching.empty()) return Action::None;
    wakes_.fetch_add(1);
    sim_.poke(scan_control(), scan_start());
    if (early_wake_.load()) {
      report(kEarlyWakeWord);
      return Action::None;
    }
    // The status bit is deliberately not raised here, unlike in report(): the returned action
    // leaves the signalling to the caller, along with the frame.
    sim_.poke(status_register_, kWakeWord);
    return Action::WakeWithFrame;
  }
  next_us_ = t_us + kGesturePeriodUs;
  // Contacts seen before the host continues are ignored, not stored. The test is for inequality,
  // so a wrap of the counter does no harm.
  if (awaiting_continue_) {
    if (continues_.load() == continues_seen_) return Action::None;
    awaiting_continue_ = false;
  }
  if (!touching.empty()) {
    if (!in_contact_) {
      in_contact_ = true;
      episode_.t0 = t_us;
    }
    episode_.t1 = t_us;
    // Just the first contact in the list is followed, so further fingers do not affect the
    // gesture.
    episode_.points.push_back(touching.front());
    return Action::None;
  }
  if (in_contact_) end_episode(t_us);
  // A new touch returns above before reaching this test, and its lift restarts the 300 ms. Strokes
  // made in quick succession therefore end up in one feed.
  if (!strokes_.empty() && t_us - last_lift_us_ >= kGestureEndUs) {
    // Counted before the report: the host may continue at once.
    continues_seen_ = continues_.load();
    awaiting_continue_ = true;
    write_feed(strokes_);
    strokes_.clear();
  }
  return Action::None;
}
