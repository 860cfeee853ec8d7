// The engine on the simulated ZOR400A with what the inspection tests look
// at: the scan set-up a job must leave as it found it, and a finger that must
// be reported again afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console_rig.h"
#include "log_capture.h"
#include "sim_rig.h"

// The controller's scan set-up: polarity image, scan mode (free run), mutual
// cycles, drive and sense enable words, frequency words, the analog block
// (gains, gain selection) and the in-use scan type.
struct ScanSetup {
  std::vector<uint16_t> registers;
  std::vector<uint16_t> analog;
  uint16_t scan_type = 0;
  bool operator==(const ScanSetup&) const = default;
};

// The entries of `now` that differ from `before`, one per line ("" when equal).
std::string setup_changes(const ScanSetup& before, const ScanSetup& now);

class InspectionRig : public SimRig {
 public:
  // The oscillator spans every mutual frequency, so the programmed one can
  // be read back from the frequency register.
  explicit InspectionRig(SimModel model = SimModel::ZOR400A, const char* config = "touchsim.toml");
  ScanSetup setup();
  // Waits for normal frames, then scripts a finger and waits for a touch
  // report of it.
  bool finger_reported(int ms = 3000);
};

// The test frames the framework has taken in (its worker logs each one).
int test_frames_seen(const LogCapture& log);
// Frames the receiver could not hand over for want of a framework record or
// buffer, each logged: a framework starved of time runs out of them when a
// job's frames come back to back.
int frames_lost_logged(const LogCapture& log);
// Waits until `n` test frames have been taken in or logged as lost.
bool wait_test_frames(const LogCapture& log, int n, int ms = 2000);
// The losses logged of the first `reads` frames read after the first line
// holding `start`, a job's first line: the receiver logs a frame's loss after
// its read and before the next one, so the normal frames lost after the job
// (a framework still busy with the job's frames) do not count.
int job_frames_lost_logged(const LogCapture& log, std::string_view start, int reads);
// Waits until the job's `n` frames (every frame it reads is sent) have been
// taken in or their loss logged.
bool wait_job_frames(const LogCapture& log, std::string_view start, int n, int ms = 2000);
