// The simulated controller's scan schedule and its virtual panel: a thread
// that, while the driver has the scan started, scans the panel at the
// programmed frame period (or once per single-shot request), writes each
// frame into buffer A and B in turn and raises that buffer's ready bit,
// with scripted contacts, noise, drift and fault knobs.
//
//   SimController sim(SimModel::ZOR400A, {.irq_gpio = 11, .reset_gpio = 12});
//   SimPanel panel(sim);
//   panel.add_contact({.t0_us = 0, .t1_us = 500000, .x0 = 3, .y0 = 5, .x1 = 9, .y1 = 5});
//   panel.start();                       // free run while the scan is on
//   ...
//   panel.fault(SimFault::SpontaneousReset);
//   panel.stop();
//
// Scanning follows the scan mode word: free run scans every period, single
// shot scans once per start written (a noise-sensing scan of the frequency
// search). Interference is set per frequency band (see SimNoiseBand): a
// driven frame carries it on its samples, the background rows and a
// noise-sensing scan show it alone.
//
//   panel.set_extra_rows({.background = 3});
//   panel.set_noise_bands({{900, 1100, 300}});   // noisy around 1 MHz
//
// ZOR401A: while the scan mode word enables the AFE test pause, a scan with
// self-capacitance rows halts once per self-capacitance part (RX, TX),
// raising the pause status, until the driver writes the release bit.
//
// Positions are in sensor lines (x along RX, y along TX, line centres at
// whole numbers) of the panel the driver configured; the image is laid on
// chip lines through the same identity wiring the ZOR400A reference panel
// has.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_controller.h"
#include "sim_scan.h"
#include "sim_tuning.h"
#include "sim_talo.h"

// One contact over time: it moves linearly from (x0, y0) to (x1, y1)
// between t0 and t1 (microseconds after start); its peak and size go
// linearly too. A palm is a contact of large size.
struct SimContact {
  uint64_t t0_us = 0;
  uint64_t t1_us = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double peak0 = 600, peak1 = 600;
  double sigma0 = 0.8, sigma1 = 0.8;  // sensor lines
};

// One single-shot scan: the burst frequency it ran at and whether any TX
// line was driven (a noise-sensing scan drives none).
struct SimShot {
  uint16_t khz;
  bool driven;
};

enum class SimFault {
  ErrorBit,           // next frame comes with an error status bit
  SpontaneousReset,   // the controller reboots (reset bit, registers lost)
  StuckLine,          // status clears are ignored for a while: line stays low
  Silence,            // no frames for a while (the watchdog fires)
  FailingStatusRead,  // the next status read fails
};

class SimPanel {
 public:
  explicit SimPanel(SimController& sim);
  ~SimPanel();
  SimPanel(const SimPanel&) = delete;
  SimPanel& operator=(const SimPanel&) = delete;

  void add_contact(const SimContact& c);
  void clear_contacts();
  void set_noise(int32_t amplitude, uint32_t seed = 1);
  // Interference picked up at some scan frequencies (see SimNoiseBand and
  // SimScanEngine::set_noise_bands).
  void set_noise_bands(std::vector<SimNoiseBand> bands, uint32_t seed = 7);
  // Background and self-capacitance rows of every frame, with their values
  // (ZOR400A, ZOR401A; by chip line).
  void set_extra_rows(SimExtraRows rows, int32_t background = 0, int32_t self_rx = 0, int32_t self_tx = 0);
  // Counts per second added to every node (a slow baseline drift).
  void set_drift(double counts_per_s);
  // Mutual signal of an untouched node (the controller's own baseline).
  void set_baseline(int32_t counts) { baseline_ = counts; }
  // Coupling of node (tx, rx) = baseline x (1 + pattern): the panel's own
  // non-uniformity, by panel line, TX-major (tx x rx of the sensor); empty
  // for a uniform panel.
  void set_pattern(std::vector<double> pattern);
  // The receiver's offset on every mutual sample, line faults and node noise
  // (see SimScanEngine).
  void set_offset(int32_t counts);
  void set_defects(const SimDefects& d);
  void set_node_noise(int tx, int rx, int32_t amplitude, uint32_t seed = 7);
  void clear_node_noise();
  // The sensor: TX and RX lines wired to the panel (chip lines 0 .. n - 1);
  // lines beyond it couple to nothing. 16 x 12 by default.
  void set_size(int tx, int rx) {
    tx_ = tx;
    rx_ = rx;
  }

  // The burst frequency the driver programmed, from the divider word and
  // the oscillator (0 when none is programmed).
  uint16_t programmed_khz() const;
  bool free_run() const;
  // Every single-shot scan, in order.
  std::vector<SimShot> shots() const;
  // Single-shot scans done since construction.
  uint64_t single_shots() const { return shots_.load(); }

  // Free run: a frame every programmed period while the scan is on.
  void start();
  void stop();
  // Single shot: one frame now, whatever the schedule (scan must be on).
  bool single_shot();

  void fault(SimFault f, uint32_t duration_us = 0);

  // The tuning terms every scan adds to the image (sim_tuning.h).
  void set_tuning(const SimTuningKnobs& k) { tuning_.set_knobs(k); }
  const SimTuning& tuning() const { return tuning_; }
  // The TALO's idle and touch-to-wake programmes, which look at the panel
  // while the host scan is off.
  SimTalo& talo() { return talo_; }
  // Centres of the contacts touching at t (microseconds after start).
  std::vector<SimTouchPoint> touches_at(uint64_t t_us) const;

  // Frames scanned since construction; the panel image of the last one (by
  // panel line, TX-major, tx x rx of the sensor).
  uint64_t frames() const { return frames_.load(); }
  std::vector<int32_t> last_image() const;
  // Microseconds of the schedule since start.
  uint64_t elapsed_us() const;
  uint32_t period_us() const;
  bool scanning() const;
  // The scan runs one frame per start (ZOR400A, ZOR401A: the scan mode
  // register; ZOR400B: its single-shot control word).
  bool single_shot_mode() const;
  // Interference at one mutual scan frequency (see SimScanEngine).
  void set_interference(uint16_t frequency, std::vector<int32_t> per_row, uint16_t tolerance = 5) {
    std::lock_guard<std::mutex> l(m_);
    engine_.set_interference(frequency, std::move(per_row), tolerance);
  }
  // ZOR401A's AFE test pause: whether a scan is held at a pause now, and
  // the releases written so far.
  bool paused() const { return paused_.load(); }
  unsigned pause_releases() const { return releases_.load(); }

 private:
  void run();
  void scan_one(uint64_t t_us, uint16_t extra_status = 0);
  void write_frame(uint16_t base, const std::vector<int16_t>& frame);
  bool driven(const SimScanLayout& layout) const;  // any TX line driven in any cycle
  void record_shot(const SimScanLayout& layout, uint16_t khz);

  unsigned pauses_per_scan() const;
  // Raises the pause status and waits for a release: false when the scan
  // stopped meanwhile (the frame is dropped).
  bool hold_at_pause();

  SimController& sim_;
  SimScanEngine engine_;
  SimTuning tuning_;
  SimTalo talo_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<SimContact> contacts_;
  // Where each contact touching the scan's moment is, its peak and its
  // width (2 sigma^2): the scan's work, kept to save its allocation.
  struct ContactNow {
    double cx, cy, peak, width;
  };
  std::vector<ContactNow> now_;
  std::vector<int32_t> last_;
  std::vector<double> pattern_;
  double drift_per_s_ = 0;
  int32_t baseline_ = 0;
  int tx_ = 16;
  int rx_ = 12;
  bool next_b_ = false;
  bool running_ = false;
  uint64_t start_us_ = 0;
  uint64_t silent_until_us_ = 0;
  std::atomic<uint64_t> stuck_until_us_{0};
  bool error_next_ = false;
  std::atomic<uint64_t> frames_{0};
  SimExtraRows extra_rows_;  // of free-run and driven single-shot frames
  std::atomic<uint64_t> shots_{0};
  std::vector<SimShot> shots_done_;
  // Writes to the scan control word: a frame taken across one is aborted.
  std::atomic<uint64_t> control_writes_{0};
  std::atomic<unsigned> releases_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
