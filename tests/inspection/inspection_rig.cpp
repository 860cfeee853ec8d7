/*
 * Lets inspection tests observe an engine that runs on the simulated controller. Two snapshots of
 * the scan setup can be compared as text, which is empty when nothing differs, and a simulated
 * finger shows whether touches are reported again. The remaining functions read the captured log:
 * they add test frames that reached the framework to those logged as lost, so that a wait for n
 * frames also ends when some were dropped.
 */
#include "inspection_rig.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "sim_core.h"
#include "zor_chip.h"
#include "zor_driver.h"

namespace {

constexpr uint16_t kPolarityRam = 0x2000;
// 120 words, so a snapshot covers 0x2000 to 0x2077.
constexpr uint16_t kPolarityWords = 4 * 30;
// Scan mode, mutual control, drive enable, sense enable, frequency words,
// gain selection (ZOR400A), mutual cycles.
constexpr uint16_t kSetupRegisters[] = {0x6015, 0x601A, 0x601F, 0x6020, 0x6021, 0x6022, 0x6023, 0x6024, 0x6027, 0x6036};

}  // namespace

InspectionRig::InspectionRig(SimModel model, const char* config) : SimRig(model, config) {
  sim.core().set_dco(6000, 14);
}

// The polarity words come first and the setup registers after them, so in a report register[120]
// is 0x6015 and register[129] is 0x6036.
ScanSetup InspectionRig::setup() {
  ScanSetup s;
  for (uint16_t i = 0; i < kPolarityWords; ++i)
    s.registers.push_back(sim.peek(static_cast<uint16_t>(kPolarityRam + i)));
  for (uint16_t r : kSetupRegisters) s.registers.push_back(sim.peek(r));
  // 0x100 writes every RX line's gain word at once; the lines' own words
  // are what the scan uses.
  for (uint16_t r = 0; r < 0x400; ++r) s.analog.push_back(r == 0x100 ? 0 : sim.core().analog(r));
  if (pAfeCtx != nullptr) {
    MM_CriticalSection_Enter(pAfeCtx->mutex_command);
    if (chip != nullptr) s.scan_type = chip->config.get_inuse_scan_mode();
    MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  }
  return s;
}

// Gives one line for each difference, with the index in decimal and the values in hex, such as
// "register[122]: 0001 -> 0003".
std::string setup_changes(const ScanSetup& before, const ScanSetup& now) {
  std::string out;
  char line[96];
  const auto list = [&](const char* what, const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] == b[i]) continue;
      std::snprintf(line, sizeof line, "%s[%zu]: %04X -> %04X\n", what, i, a[i], b[i]);
      out += line;
    }
  };
  list("register", before.registers, now.registers);
  list("analog", before.analog, now.analog);
  if (before.scan_type != now.scan_type) {
    std::snprintf(line, sizeof line, "scan type: %u -> %u\n", before.scan_type, now.scan_type);
    out += line;
  }
  return out;
}

bool InspectionRig::finger_reported(int ms) {
  // Normal frames without the finger first: scanning is back.
  if (!wait_frames(3)) return false;
  // Success means more touches than this count, so earlier ones don't matter.
  const size_t before = touches().size();
  const uint64_t t = panel.elapsed_us();
  // The finger stays until it is reported (or the wait ends), however slow
  // the frames come, then lifts.
  const uint64_t held_us = static_cast<uint64_t>(ms) * 1000;
  panel.add_contact({.t0_us = t, .t1_us = t + held_us, .x0 = 6, .y0 = 8, .x1 = 6, .y1 = 8, .peak0 = 900, .peak1 = 900});
  const bool seen = sim_eventually([&] { return touches().size() > before; }, ms);
  panel.clear_contacts();
  return seen;
}

int test_frames_seen(const LogCapture& log) { return log.count("ZebThread_Func: frame -> AFE_TEST"); }

int frames_lost_logged(const LogCapture& log) {
  return log.count("afe_hal_get_spi_data() Failed to get HALFrameData memory") +
         log.count("afe_hal_get_spi_data() Failed to get memory");
}

namespace {

// Must match the same two messages as frames_lost_logged, or the two ways of counting drift apart.
bool lost_line(const std::string& text) {
  return text.find("afe_hal_get_spi_data() Failed to get HALFrameData memory") != std::string::npos ||
         text.find("afe_hal_get_spi_data() Failed to get memory") != std::string::npos;
}

// The condition is tested before the clock, so one that already holds succeeds even with ms 0, and
// it is tested again after the last sleep.
bool wait_for(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool wait_test_frames(const LogCapture& log, int n, int ms) {
  return wait_for([&] { return test_frames_seen(log) + frames_lost_logged(log) >= n; }, ms);
}

// Counts losses from the first frame read after the start line up to read number reads + 1. With
// reads 2, the lines start, lost, ENTER, lost, ENTER, ENTER, lost give 1: the first loss precedes
// the job's reads and the last follows them.
int job_frames_lost_logged(const LogCapture& log, std::string_view start, int reads) {
  bool started = false;
  int read = 0;
  int lost = 0;
  for (const LoggedLine& l : log.lines()) {
    if (!started) {
      started = l.text.find(start) != std::string::npos;
      continue;
    }
    if (l.text.find("ZEB_AFEHAL_SPI_FRAMEREAD: ENTER") != std::string::npos && ++read > reads) break;
    if (read > 0 && lost_line(l.text)) ++lost;
  }
  return lost;
}

// Unlike wait_test_frames, this leaves out losses outside the job's first n reads, which could end
// the wait too early.
bool wait_job_frames(const LogCapture& log, std::string_view start, int n, int ms) {
  return wait_for([&] { return test_frames_seen(log) + job_frames_lost_logged(log, start, n) >= n; }, ms);
}
