// touchsim: the engine run whole on a simulated controller. The engine link
// (EngineLink) is the one place that talks to the engine, as the
// application processor would; the scenario plays contacts, noise, drift
// and faults on the virtual panel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "aue_host.h"
#include "sim_panel.h"
#include "touch_events.h"
#include "touchreplay.h"
#include "Vornic_Touch.h"
#include "zeb.h"

namespace touchsim {

// The engine as the application processor sees it: every call goes through
// the remote interface's client library.
class EngineLink {
 public:
  EngineLink();
  ~EngineLink();
  EngineLink(const EngineLink&) = delete;
  EngineLink& operator=(const EngineLink&) = delete;

  // Opens the client session (as a privileged client when asked) and the
  // framework.
  bool open(bool privileged, std::string& error);
  bool configure(const std::vector<uint8_t>& packet, std::string& error);
  bool download_firmware(const std::vector<uint8_t>& image, std::string& error);
  bool init(std::string& error);
  bool start(std::string& error);
  // Blocks until the next touch event; false at the stop event or an error.
  // With log, the event's log packet is copied there (empty when the event
  // carries none).
  bool next_event(zebTouchInfo& out, std::vector<uint8_t>* log = nullptr);
  // Switches the framework's frame log on.
  bool start_logging(std::string& error);
  bool stop(std::string& error);
  bool deinit(std::string& error);
  bool close(std::string& error);
  // One console command: "reg read ADDR COUNT" and "reg write ADDR
  // VALUE..." (numbers in C notation) through the debug register methods,
  // anything else through the engine's console method. The reply text, or
  // false with error.
  bool console(const std::string& command, std::string& reply, std::string& error);
  // Whether the session's "help" lists the command.
  bool offersCommand(const std::string& name);

  // The use-case engine on the framework for a panel of txLines x rxLines,
  // its stroke use case made from the packet's use-case engine tables, with
  // the model buffer it asks for, detecting.
  bool start_strokes(const std::vector<uint8_t>& packet, int32_t txLines, int32_t rxLines, std::string& error);
  // Blocks until the stroke use case posts an event; false when detection
  // stopped (or the event could not be fetched).
  bool next_stroke(StrokeEvent& out);
  // Ends detection (a blocked next_stroke returns) ...
  bool stop_strokes(std::string& error);
  // ... then the use case and the use-case engine.
  bool close_strokes(std::string& error);

 private:
  remote_handle64 mh_ = 0;
  uint32_t zeb_ = 0;
  bool privileged_ = false;
  std::unique_ptr<zebEvent> event_;
  uint32_t aue_ = 0;
  uint32_t stroke_ = 0;
  std::vector<uint8_t> model_;
};

struct Fault {
  uint64_t at_us = 0;
  SimFault fault = SimFault::ErrorBit;
  uint32_t duration_us = 0;
};

// One node's own noise (chip lines).
struct NodeNoise {
  int tx = 0, rx = 0;
  int32_t amplitude = 0;
};

// Interference at one scan frequency (the noiseScan console's unit): the
// mutual rows alternate +amplitude and -amplitude while the scan runs there.
struct Interference {
  uint16_t frequency = 0;
  int32_t amplitude = 0;
};

struct Scenario {
  std::string name;
  uint64_t duration_us = 0;
  std::vector<SimContact> contacts;
  int32_t noise = 0;
  double drift_per_s = 0;
  std::vector<Fault> faults;
  // The panel's faults and analog character, which the inspection jobs find.
  SimDefects defects;
  std::vector<NodeNoise> node_noise;
  std::vector<SimNoiseBand> noise_bands;
  std::vector<Interference> interference;
  bool tuned = false;  // tuning holds a response to set
  SimTuningKnobs tuning;
};

// tap, drag, pinch, palm, double-tap.
const char* builtinScenarios();
bool builtinScenario(const std::string& name, Scenario& out, std::string& error);
// The scenario file: one statement a line, '#' comments, times in ms,
// positions in sensor lines (x along RX, y along TX):
//   duration MS
//   contact T0 T1 X0 Y0 X1 Y1 [PEAK0 PEAK1 [SIGMA0 SIGMA1]]
//   noise AMPLITUDE
//   drift COUNTS_PER_S
//   fault error|reset|stuck|silence|status AT [DURATION]
// and the panel's statements (lines are chip lines):
//   defect open-tx N | open-rx N | short-tx A B | short-rx A B | dead TX RX
//   node-noise TX RX AMPLITUDE
//   noise-band LO_KHZ HI_KHZ AMPLITUDE
//   interference FREQUENCY AMPLITUDE
//   tuning tx-phase GROUP BEST | corr-phase GROUP BEST | corr-phase-b GROUP BEST | offset-phase BLOCK BEST |
//          split-phase BEST | lna-offset RX BEST | step COUNTS | lna-step COUNTS
// A file with no statement is refused: it plays nothing.
bool parseScenario(const std::string& text, const std::string& name, Scenario& out, std::string& error);
// The panel's statements alone (noise, drift and those above), one a line,
// added to `s` (touchsim --panel).
bool parsePanelStatements(const std::string& text, const std::string& name, Scenario& s, std::string& error);
// The file is a regular file or standard input ("-") of at most
// kMaxScenarioBytes.
inline constexpr size_t kMaxScenarioBytes = 1u << 20;
bool loadScenario(const std::string& path, Scenario& out, std::string& error);

// The controller models by name ("zor400a", ...), for --help.
const char* modelNames();
bool modelByName(const std::string& name, SimModel& out, std::string& error);
// The model whose product id a TOML configuration names in afe.sensor
// info.tsc_id; ZOR400A when it names none; false for an id no simulated
// model has.
bool modelOfConfig(const std::string& toml, const std::string& name, SimModel& out, std::string& error);

// The raw frame the framework logged for one touch event: the mutual rows
// and the background rows as the controller's driver delivered them.
struct LoggedFrame {
  bool present = false;  // a scanned frame (not a noise-sensing or test frame)
  uint32_t timeUs = 0;   // the frame's time stamp (low 32 bits)
  std::vector<int16_t> samples;
};
// The frame of a log packet; false with a message for a packet that cannot
// be read. A packet of another frame kind gives present false.
bool rawFrameOfLogPacket(std::span<const uint8_t> packet, LoggedFrame& out, std::string& error);

// The recorded-frame file of a run (touchsim --record): the logged frames
// of the configuration's panel, their time stamps from the first one on.
class FrameRecorder {
 public:
  explicit FrameRecorder(const kora_config_type& cfg);
  // A frame that is not the panel's sets the error; nothing is added after.
  void add(const LoggedFrame& f);
  const std::string& error() const { return error_; }
  const touchreplay::Recording& recording() const { return rec_; }

 private:
  touchreplay::Recording rec_;
  std::string error_;
  uint64_t first_us_ = 0, last_us_ = 0, wraps_ = 0;
};

struct RunOptions {
  SimModel model = SimModel::ZOR400A;
  std::vector<uint8_t> packet;
  std::vector<uint8_t> firmware;  // empty: the simulator's own image for the model
  std::vector<std::string> console;
  // The session is opened as a privileged client: only then do the
  // console's privileged commands run (every command claims level 255; the
  // engine grants at most the session's level).
  bool privileged = false;
  std::function<void(const touchtools::FrameEvents&)> on_frame;
  // Every console command runs; each reply goes to on_console. The run
  // fails when any command failed, with one line "console \"CMD\": what"
  // per failed command in its error.
  std::function<void(const std::string& command, const std::string& reply)> on_console;
  // Also run the stroke use case of the use-case engine from the packet's
  // tables, on a panel of aue_tx x aue_rx lines, through the remote
  // interface; each stroke event it posts goes to on_stroke (frame: touch
  // events read so far, time: the scenario's).
  bool aue = false;
  std::vector<uint8_t> aue_packet;
  int32_t aue_tx = 16, aue_rx = 12;
  std::function<void(const touchtools::StrokeSymbol&)> on_stroke;
  // With on_logged_frame, the framework logs every frame and each scanned
  // frame goes there, in order, before its touch events. A touch event
  // without its packet fails the run (the recording would miss a frame).
  std::function<void(const LoggedFrame&)> on_logged_frame;
};

// Open, configure, download the firmware, initialise and start, play the
// scenario, stop, de-initialise and close. `played`, when given, tells
// whether the scenario was played (the summary then holds its events) also
// when the run failed after it.
bool run(const Scenario& s, const RunOptions& o, touchtools::Summary& summary, std::string& error,
         bool* played = nullptr);

}  // namespace touchsim
