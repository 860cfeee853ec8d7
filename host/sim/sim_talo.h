// The simulated controller's TALO programmes, run on the virtual panel's
// schedule while the host scan is off: the idle scan and touch-to-wake.
//
//   MCU running, last command 1 (run idle): every idle frame period (0x600B)
//     the TALO looks at the panel; a touch wakes the host with a frame (the
//     host scan restarts, status word 0xF1FA, MCU bit with the ready bit of
//     the frame), or, with early wake on, first with 0xDEED alone (the frames
//     follow from the restarted scan).
//   MCU running, last command 50 (run touch-to-wake): every 10 ms the TALO
//     follows the contacts. Two short taps close together report a double
//     tap (0xCAFE); contacts that move are strokes, and 300 ms without touch
//     after the last one report them (0xFEED) with the feed written into MCU
//     RAM: its address at 0x0BF8, its size in bytes at 0x0BF9,
//
//       0xF001 | a, b ... | 0x8000 + k between strokes | ... | 0xC001
//
//     a along the TX lines and b along the RX lines, 128 per line pitch
//     (line n's centre at 128 n + 64). After a report the TALO waits for the
//     host's next command 50 (continue) before it reports again.
//   Command 15 (wake) while idling: the host scan restarts.
//
// ZOR401A runs the same programmes with its own words: idle is command 1
// (partial) or 3 (self-capacitance), looking at the panel every 33 ms;
// touch-to-wake is command 52; the feed's address and size sit at 0x0C7C
// and 0x0C7D. ZOR400B's programmes are not simulated.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim_controller.h"

struct SimTouchPoint {
  double x, y;  // sensor lines
};

class SimTalo {
 public:
  static constexpr uint16_t kFeedAt = 0x0D00;
  static constexpr uint16_t kFeedMaxBytes = 1204;

  enum class Program { None, Idle, TouchToWake };
  enum class Action { None, WakeWithFrame };

  explicit SimTalo(SimController& sim);
  ~SimTalo();
  SimTalo(const SimTalo&) = delete;
  SimTalo& operator=(const SimTalo&) = delete;

  Program program() const;
  void set_early_wake(bool on) { early_wake_ = on; }

  // Writes a feed as given (words at the feed address, `size_bytes` at the
  // size word, which need not match) and reports strokes: hostile feeds.
  void report_feed(const std::vector<uint16_t>& words, uint16_t size_bytes);

  unsigned wakes() const { return wakes_.load(); }
  unsigned double_taps() const { return double_taps_.load(); }
  unsigned stroke_reports() const { return stroke_reports_.load(); }
  // The last feed written (words), for comparison.
  std::vector<uint16_t> last_feed() const;

  // One look at the panel (the panel's schedule, while the host scan is off):
  // the centres of the contacts touching now.
  Action step(uint64_t t_us, const std::vector<SimTouchPoint>& touching);

 private:
  struct Episode {
    uint64_t t0 = 0, t1 = 0;
    std::vector<SimTouchPoint> points;
  };
  void report(uint16_t word);
  void end_episode(uint64_t t_us);
  void write_feed(const std::vector<std::vector<SimTouchPoint>>& strokes);
  void reset_gesture();
  bool idle_command(uint16_t command) const;
  // The word that restarts the host scan on a wake.
  uint16_t scan_start() const;

  SimController& sim_;
  const uint16_t command_register_;
  const uint16_t status_register_;
  const uint16_t ttw_command_;
  const uint16_t feed_address_word_;
  std::atomic<bool> early_wake_{false};
  std::atomic<unsigned> continues_{0};  // commands 50 written by the host
  std::atomic<unsigned> wakes_{0}, double_taps_{0}, stroke_reports_{0};
  // Panel thread only.
  Program last_program_ = Program::None;
  uint64_t next_us_ = 0;
  bool awaiting_continue_ = false;
  unsigned continues_seen_ = 0;
  bool in_contact_ = false;
  Episode episode_;
  bool have_tap_ = false;
  uint64_t tap_end_us_ = 0;
  SimTouchPoint tap_at_{0, 0};
  std::vector<std::vector<SimTouchPoint>> strokes_;
  uint64_t last_lift_us_ = 0;
  mutable std::mutex feed_m_;
  std::vector<uint16_t> last_feed_;
};
