// The scan schedule and virtual panel of the simulated controller.
#include "sim_panel.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "sim_core.h"

namespace {

// The scan's registers: ZOR400A and ZOR401A share one map; ZOR400B starts
// free running or a single shot with its own control word.
struct ScanRegisters {
  uint16_t control;
  uint16_t free_run;
  uint16_t single_shot;   // 0: none (the control word only starts free running)
  uint16_t frame_period;  // 32 kHz ticks per frame
  uint16_t buffer_a;
  uint16_t buffer_b;
};

ScanRegisters scan_registers(SimModel m) {
  if (m == SimModel::ZOR400B) return {0x6011, 0x00DF, 0x01DF, 0x600A, 0x0400, 0x0800};
  if (m == SimModel::ZOR401A) return {0x6016, 0x009F, 0, 0x600B, 0x0000, 0x03E6};
  return {0x6016, 0x009F, 0, 0x600B, 0x0000, 0x03BA};
}

constexpr uint16_t kScanStartBurst = 0x00DF;  // ZOR401A with three background pulses
constexpr uint16_t kLastBufA = 0x0008;
// The scan mode word (ZOR400A, ZOR401A): bit 0 free run, else one frame per
// start. ZOR401A's AFE test pause: enabled by bit 11 of it, a paused scan
// goes on when bit 11 is written to the scan control register.
constexpr uint16_t kScanMode = 0x6015;
constexpr uint16_t kPauseEnable = 0x0800;
constexpr uint16_t kPauseRelease = 0x0800;
constexpr uint16_t kStatusFrameActive = 0x0001;
constexpr uint32_t kPausePollUs = 200;

constexpr uint32_t kIdlePollUs = 1000;

uint64_t host_us() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

double lerp(double a, double b, double f) { return a + (b - a) * f; }

}  // namespace

SimPanel::SimPanel(SimController& sim) : sim_(sim), engine_(sim), tuning_(sim), talo_(sim) {
  // Run under the controller's lock: they take no lock of the panel.
  sim_.on_write(sim_reg::kIrqStatus, [this](uint16_t, uint16_t) {
    return host_us() >= stuck_until_us_.load();  // a stuck line ignores the clears
  });
  sim_.on_write(scan_registers(sim_.model()).control, [this](uint16_t address, uint16_t value) {
    if (sim_.model() == SimModel::ZOR401A && (value & kPauseRelease) != 0) {
      // The release bit is a strobe: it lets one paused scan go on and is
      // not kept in the control word.
      releases_.fetch_add(1);
      sim_.poke(address, static_cast<uint16_t>(value & ~kPauseRelease));
      return false;
    }
    control_writes_.fetch_add(1);
    return true;
  });
}

void SimPanel::set_pattern(std::vector<double> pattern) {
  std::lock_guard<std::mutex> l(m_);
  pattern_ = std::move(pattern);
}

void SimPanel::set_offset(int32_t counts) {
  std::lock_guard<std::mutex> l(m_);
  engine_.set_offset(counts);
}

void SimPanel::set_defects(const SimDefects& d) {
  std::lock_guard<std::mutex> l(m_);
  engine_.set_defects(d);
}

void SimPanel::set_node_noise(int tx, int rx, int32_t amplitude, uint32_t seed) {
  std::lock_guard<std::mutex> l(m_);
  engine_.set_node_noise(tx, rx, amplitude, seed);
}

void SimPanel::clear_node_noise() {
  std::lock_guard<std::mutex> l(m_);
  engine_.clear_node_noise();
}

SimPanel::~SimPanel() {
  stop();
  sim_.on_write(sim_reg::kIrqStatus, {});
  sim_.on_write(scan_registers(sim_.model()).control, {});
}

void SimPanel::add_contact(const SimContact& c) {
  std::lock_guard<std::mutex> l(m_);
  contacts_.push_back(c);
}

void SimPanel::clear_contacts() {
  std::lock_guard<std::mutex> l(m_);
  contacts_.clear();
}

void SimPanel::set_noise(int32_t amplitude, uint32_t seed) {
  std::lock_guard<std::mutex> l(m_);
  engine_.set_noise(amplitude, seed);
}

void SimPanel::set_extra_rows(SimExtraRows rows, int32_t background, int32_t self_rx, int32_t self_tx) {
  std::lock_guard<std::mutex> l(m_);
  extra_rows_ = rows;
  engine_.set_extra_rows(rows);
  SimPanelImage& img = engine_.panel();
  std::fill(std::begin(img.background), std::end(img.background), background);
  std::fill(std::begin(img.self_rx), std::end(img.self_rx), self_rx);
  std::fill(std::begin(img.self_tx), std::end(img.self_tx), self_tx);
}

void SimPanel::set_noise_bands(std::vector<SimNoiseBand> bands, uint32_t seed) {
  std::lock_guard<std::mutex> l(m_);
  engine_.set_noise_bands(std::move(bands), seed);
}

void SimPanel::set_drift(double counts_per_s) {
  std::lock_guard<std::mutex> l(m_);
  drift_per_s_ = counts_per_s;
}

uint16_t SimPanel::programmed_khz() const {
  return sim_.model() == SimModel::ZOR400B ? 0 : engine_.scan_frequency_khz();
}

bool SimPanel::free_run() const {
  const ScanRegisters r = scan_registers(sim_.model());
  if (r.single_shot != 0) return sim_.peek(r.control) == r.free_run;
  return (sim_.peek(kScanMode) & 1u) != 0;
}

std::vector<SimShot> SimPanel::shots() const {
  std::lock_guard<std::mutex> l(m_);
  return shots_done_;
}

bool SimPanel::single_shot_mode() const {
  const ScanRegisters r = scan_registers(sim_.model());
  if (r.single_shot != 0) return sim_.peek(r.control) == r.single_shot;
  return (sim_.peek(kScanMode) & 1u) == 0;
}

bool SimPanel::scanning() const {
  const ScanRegisters r = scan_registers(sim_.model());
  const uint16_t control = sim_.peek(r.control);
  if (sim_.model() == SimModel::ZOR401A && control == kScanStartBurst) return sim_.running();
  return sim_.running() && (control == r.free_run || (r.single_shot != 0 && control == r.single_shot));
}

unsigned SimPanel::pauses_per_scan() const {
  if (sim_.model() != SimModel::ZOR401A || (sim_.peek(kScanMode) & kPauseEnable) == 0) return 0;
  const SimScanLayout l = engine_.layout();
  return (l.extra.self_rx != 0 ? 1u : 0u) + (l.extra.self_tx != 0 ? 1u : 0u);
}

bool SimPanel::hold_at_pause() {
  const unsigned before = releases_.load();
  sim_.poke(sim_reg::kIrqStatus, static_cast<uint16_t>(sim_.peek(sim_reg::kIrqStatus) | kStatusFrameActive));
  sim_.raise_status(sim_reg::kStatusSelfcapPause);
  paused_.store(true);
  while (releases_.load() == before) {
    if (stopping_.load() || !scanning()) {
      paused_.store(false);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(kPausePollUs));
  }
  paused_.store(false);
  sim_.poke(sim_reg::kIrqStatus, static_cast<uint16_t>(sim_.peek(sim_reg::kIrqStatus) & ~kStatusFrameActive));
  return true;
}

uint32_t SimPanel::period_us() const {
  const uint32_t ticks = sim_.peek(scan_registers(sim_.model()).frame_period);
  return ticks != 0 ? static_cast<uint32_t>(ticks * 1000000ull / 32000u) : 8333u;
}

uint64_t SimPanel::elapsed_us() const {
  std::lock_guard<std::mutex> l(m_);
  return host_us() - start_us_;
}

void SimPanel::start() {
  std::lock_guard<std::mutex> l(m_);
  if (running_) return;
  running_ = true;
  start_us_ = host_us();
  thread_ = std::thread([this] { run(); });
}

void SimPanel::stop() {
  stopping_.store(true);  // a scan held at its pause gives up
  {
    std::lock_guard<std::mutex> l(m_);
    if (!running_) {
      stopping_.store(false);
      return;
    }
    running_ = false;
  }
  cv_.notify_all();
  thread_.join();
  stopping_.store(false);
}

bool SimPanel::single_shot() {
  if (!scanning()) return false;
  scan_one(elapsed_us());
  return true;
}

void SimPanel::fault(SimFault f, uint32_t duration_us) {
  switch (f) {
    case SimFault::ErrorBit: {
      std::lock_guard<std::mutex> l(m_);
      error_next_ = true;
      break;
    }
    case SimFault::SpontaneousReset: {
      // The soft-reset command as the controller receives it over SPI.
      // A model that checks a CRC word on every frame gets one.
      const uint16_t reg = sim_.info().soft_reset_register;
      const uint16_t words[3] = {static_cast<uint16_t>(reg << 1), 1, sim_reg::kSoftResetValue};
      const uint16_t crc = sim_crc16(words, 3);
      const uint8_t tx[8] = {static_cast<uint8_t>(words[0]), static_cast<uint8_t>(words[0] >> 8),
                             static_cast<uint8_t>(words[1]), static_cast<uint8_t>(words[1] >> 8),
                             static_cast<uint8_t>(words[2]), static_cast<uint8_t>(words[2] >> 8),
                             static_cast<uint8_t>(crc),      static_cast<uint8_t>(crc >> 8)};
      const size_t len = sim_.info().crc_frames ? 8u : 6u;
      uint8_t rx[8] = {};
      (void)sim_.spi_transfer(tx, len, rx, len);
      break;
    }
    case SimFault::StuckLine: stuck_until_us_.store(host_us() + (duration_us != 0 ? duration_us : 200000u)); break;
    case SimFault::Silence: {
      std::lock_guard<std::mutex> l(m_);
      silent_until_us_ = host_us() + (duration_us != 0 ? duration_us : 500000u);
      break;
    }
    case SimFault::FailingStatusRead:
      sim_.fail_address(sim_reg::kIrqStatus, true);
      {
        std::lock_guard<std::mutex> l(m_);
        // Lifted after one frame period: one read (or a few) fails.
        silent_until_us_ = std::max(silent_until_us_, host_us());
      }
      std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sim_.fail_address(sim_reg::kIrqStatus, false);
      }).detach();
      break;
  }
}

std::vector<int32_t> SimPanel::last_image() const {
  std::lock_guard<std::mutex> l(m_);
  return last_;
}

void SimPanel::write_frame(uint16_t base, const std::vector<int16_t>& frame) {
  sim_.poke_words(base, reinterpret_cast<const uint16_t*>(frame.data()), frame.size());
}

bool SimPanel::driven(const SimScanLayout& layout) const {
  for (uint16_t c = 0; c < layout.cycles; ++c) {
    for (uint8_t i : layout.tx_lines) {
      const uint8_t d = engine_.drive_value(c, i);
      if (d == 1 || d == 2) return true;
    }
  }
  return false;
}

void SimPanel::record_shot(const SimScanLayout& layout, uint16_t khz) { shots_done_.push_back({khz, driven(layout)}); }

std::vector<SimTouchPoint> SimPanel::touches_at(uint64_t t_us) const {
  std::lock_guard<std::mutex> l(m_);
  std::vector<SimTouchPoint> out;
  for (const SimContact& c : contacts_) {
    if (t_us < c.t0_us || t_us > c.t1_us) continue;
    const double span = c.t1_us > c.t0_us ? static_cast<double>(c.t1_us - c.t0_us) : 1.0;
    const double f = static_cast<double>(t_us - c.t0_us) / span;
    out.push_back({lerp(c.x0, c.x1, f), lerp(c.y0, c.y1, f)});
  }
  return out;
}

void SimPanel::scan_one(uint64_t t_us, uint16_t extra_status) {
  std::unique_lock<std::mutex> l(m_);
  const ScanRegisters regs = scan_registers(sim_.model());
  const uint64_t started = control_writes_.load();
  SimPanelImage& img = engine_.panel();
  const int tx = std::min(tx_, SimPanelImage::kTx);
  const int rx = std::min(rx_, SimPanelImage::kRx);
  const double drift = drift_per_s_ * static_cast<double>(t_us) / 1e6;
  last_.assign(static_cast<size_t>(tx) * rx, 0);
  now_.clear();
  for (const SimContact& c : contacts_) {
    if (t_us < c.t0_us || t_us > c.t1_us) continue;
    const double span = c.t1_us > c.t0_us ? static_cast<double>(c.t1_us - c.t0_us) : 1.0;
    const double f = static_cast<double>(t_us - c.t0_us) / span;
    const double s = std::max(0.1, lerp(c.sigma0, c.sigma1, f));
    now_.push_back({lerp(c.x0, c.x1, f), lerp(c.y0, c.y1, f), lerp(c.peak0, c.peak1, f), 2 * s * s});
  }
  for (int y = 0; y < tx; ++y) {
    for (int x = 0; x < rx; ++x) {
      const size_t node = static_cast<size_t>(y) * rx + x;
      double v = baseline_ * (1.0 + (node < pattern_.size() ? pattern_[node] : 0.0)) + drift;
      for (const ContactNow& c : now_) {
        const double d2 = (x - c.cx) * (x - c.cx) + (y - c.cy) * (y - c.cy);
        v += c.peak * std::exp(-d2 / c.width);
      }
      const int32_t n = static_cast<int32_t>(sim_scan::round_half_away(std::clamp(v, -30000.0, 30000.0)));
      last_[static_cast<size_t>(y) * rx + x] = n;
      img.mutual_at(y, x) = n;
    }
  }
  tuning_.apply(img, tx, rx);
  const bool shot = single_shot_mode();
  // A noise-sensing shot (no TX line driven) has no extra rows; a driven
  // one (the tuning scan) carries them with its pauses.
  engine_.set_extra_rows(shot && !driven(engine_.layout()) ? SimExtraRows{} : extra_rows_);
  const std::vector<int16_t> frame = engine_.encode();
  SimScanLayout layout;
  uint16_t khz = 0;
  if (shot) {
    layout = engine_.layout();
    khz = programmed_khz();
  }
  // The self-capacitance parts of the scan halt at their pauses.
  if (const unsigned pauses = pauses_per_scan(); pauses != 0) {
    l.unlock();
    for (unsigned k = 0; k < pauses; ++k) {
      if (!hold_at_pause()) return;
    }
    l.lock();
  }
  // A scan stopped or restarted while this frame was taken is aborted: the
  // frame never becomes ready. The check and the frame's hand-over are one
  // step against the driver's transfers, so a stop that lands after the
  // check cannot be followed by this frame.
  sim_.exclusive([&] {
    if (control_writes_.load() != started) return;
    // A stop written after the caller saw the scan running and before the
    // count above was read: the scan is found stopped here.
    if (extra_status == 0 && !scanning()) return;
    if (shot) record_shot(layout, khz);
    const bool b = next_b_;
    next_b_ = !next_b_;
    write_frame(b ? regs.buffer_b : regs.buffer_a, frame);
    uint16_t status = sim_.peek(sim_reg::kIrqStatus);
    status = b ? static_cast<uint16_t>(status & ~kLastBufA) : static_cast<uint16_t>(status | kLastBufA);
    sim_.poke(sim_reg::kIrqStatus, status);
    uint16_t bits = static_cast<uint16_t>((b ? sim_reg::kStatusReadyB : sim_reg::kStatusReadyA) | extra_status);
    if (error_next_) {
      error_next_ = false;
      const uint16_t mask = sim_.info().error_mask;
      bits = static_cast<uint16_t>(bits | (mask & static_cast<uint16_t>(-static_cast<int16_t>(mask))));
    }
    frames_.fetch_add(1);
    // A single shot ends the scan with its frame: the next one needs a new
    // start, which the driver may write as soon as it sees this frame.
    if (single_shot_mode()) {
      shots_.fetch_add(1);
      sim_.poke(regs.control, 0);
    }
    sim_.raise_status(bits);
  });
}

void SimPanel::run() {
  uint64_t next = host_us();
  std::unique_lock<std::mutex> l(m_);
  while (running_) {
    const uint64_t now = host_us();
    if (now < next) {
      cv_.wait_for(l, std::chrono::microseconds(next - now));
      continue;
    }
    const bool silent = now < silent_until_us_;
    const uint64_t t = now - start_us_;
    l.unlock();
    const bool on = scanning();
    const uint32_t period = on && !single_shot_mode() ? period_us() : kIdlePollUs;
    if (on && !silent) {
      scan_one(t);
    } else if (!on && !silent && talo_.step(t, touches_at(t)) == SimTalo::Action::WakeWithFrame) {
      scan_one(t, sim_reg::kStatusMcu);
    }
    l.lock();
    next = std::max(next + period, host_us() - period);
  }
}
