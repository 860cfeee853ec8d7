// touchsim: scenario files are read or refused line by line, and a built-in
// scenario runs the whole engine on the simulated controller to touch
// events at the scripted place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <tuple>
#include <fstream>
#include <sstream>

#include "log_capture.h"
#include "touchcfg.h"
#include "touchsim.h"

namespace {

// What one run handed out: every frame's events, every console reply and the summary.
struct RunOutput {
  std::vector<touchtools::FrameEvents> frames;
  std::vector<std::string> replies;
  touchtools::Summary summary;
};

// Builds the packet of the project's configuration `file` into `o`, and takes
// the simulated model from it when `model_from_config`.
void loadConfig(const char* file, bool model_from_config, touchsim::RunOptions& o) {
  std::vector<uint8_t> toml;
  std::string error;
  ASSERT_TRUE(touchcfg::readFile(std::string(TOUCH_SOURCE_DIR) + "/config/" + file, toml, error)) << error;
  const std::string text(toml.begin(), toml.end());
  if (model_from_config) {
    ASSERT_TRUE(touchsim::modelOfConfig(text, file, o.model, error)) << error;
  }
  ASSERT_TRUE(touchcfg::buildPacket(text, file, o.packet, error)) << error;
}

// Runs `s` with `o`, collecting what it hands out into `out`.
void runCollecting(const touchsim::Scenario& s, touchsim::RunOptions& o, RunOutput& out) {
  o.on_frame = [&](const touchtools::FrameEvents& f) { out.frames.push_back(f); };
  o.on_console = [&](const std::string&, const std::string& r) { out.replies.push_back(r); };
  std::string error;
  ASSERT_TRUE(touchsim::run(s, o, out.summary, error)) << error;
}

// Runs the built-in tap on the project's configuration `file` with the console
// `commands`, collecting what it hands out into `out`.
void runTap(const char* file, bool model_from_config, const std::vector<std::string>& commands, touchsim::RunOptions& o,
            RunOutput& out) {
  ASSERT_NO_FATAL_FAILURE(loadConfig(file, model_from_config, o));
  touchsim::Scenario s;
  std::string error;
  ASSERT_TRUE(touchsim::builtinScenario("tap", s, error));
  o.console = commands;
  ASSERT_NO_FATAL_FAILURE(runCollecting(s, o, out));
}

// The built-in tap came out as one contact, down at its scripted place.
void expectTheTapAtItsPlace(const RunOutput& out) {
  EXPECT_EQ(out.summary.contacts, 1u);
  bool down = false;
  for (const auto& f : out.frames) {
    for (const auto& e : f.events) {
      if (e.action != touchtools::TouchAction::Down) continue;
      down = true;
      EXPECT_NEAR(e.pt.x, 32 + 64 * 5.5, 20);
      EXPECT_NEAR(e.pt.y, 32 + 64 * 7.5, 20);
    }
  }
  EXPECT_TRUE(down);
}

struct BadLine {
  const char* name;
  const char* text;
};

class ScenarioRefused : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScenarioRefused, WithTheLineNamed) {
  touchsim::Scenario s;
  std::string error;
  EXPECT_FALSE(touchsim::parseScenario(GetParam().text, "s.txt", s, error));
  EXPECT_NE(error.find("s.txt:2:"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Lines, ScenarioRefused,
                         ::testing::Values(BadLine{"UnknownWord", "duration 100\nwiggle 3\n"},
                                           BadLine{"TooFewNumbers", "# a comment\ncontact 0 100 1 2\n"},
                                           BadLine{"EndBeforeStart", "noise 3\ncontact 100 50 1 2 3 4\n"},
                                           BadLine{"NoNumber", "noise 3\ndrift fast\n"},
                                           BadLine{"UnknownFault", "noise 3\nfault melt 100\n"},
                                           BadLine{"ZeroSize", "noise 3\ncontact 0 10 1 1 1 1 500 500 0 1\n"},
                                           BadLine{"HugeDuration", "noise 3\nduration 99999999\n"}),
                         [](const ::testing::TestParamInfo<BadLine>& i) { return std::string(i.param.name); });

// A scenario file is a regular file of bounded size: a device, a FIFO, a
// directory or a huge (sparse) file is refused before anything is read from
// it, and none plays as an empty scenario.
TEST(Scenario, FileThatIsNoRegularFileOfBoundedSizeIsRefused) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("touchsim_files_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ok.txt") << "contact 100 300 1 2 1 2\n";
  std::ofstream(dir / "sparse.txt");
  std::filesystem::resize_file(dir / "sparse.txt", 4ull << 30);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "ok.txt", dir / "link.txt");
  const struct {
    std::string path;
    const char* message;  // empty: read
  } cases[] = {
      {(dir / "ok.txt").string(), ""},
      {(dir / "link.txt").string(), ""},
      {dir.string(), "is a directory, not a regular file"},
      {"/dev/zero", "/dev/zero: is a device, not a regular file"},
      {(dir / "fifo").string(), "fifo: is a FIFO, not a regular file"},
      {(dir / "sparse.txt").string(), "sparse.txt: larger than 1048576 bytes"},
      {(dir / "missing.txt").string(), "missing.txt: cannot open: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    touchsim::Scenario s;
    std::string error;
    const bool read = touchsim::loadScenario(c.path, s, error);
    if (*c.message == 0) {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(s.contacts.size(), 1u);
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      EXPECT_TRUE(s.contacts.empty());
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(Scenario, FileStatementsBecomeContactsNoiseDriftAndFaults) {
  touchsim::Scenario s;
  std::string error;
  ASSERT_TRUE(touchsim::parseScenario(
      "contact 100 300 1 2 3 4 500 700 0.8 1.2  # moving\nnoise 5\ndrift 2.5\nfault reset 200\nfault silence 250 400\n",
      "s", s, error))
      << error;
  ASSERT_EQ(s.contacts.size(), 1u);
  EXPECT_EQ(s.contacts[0].t0_us, 100000u);
  EXPECT_EQ(s.contacts[0].t1_us, 300000u);
  EXPECT_EQ(s.contacts[0].peak1, 700);
  EXPECT_EQ(s.contacts[0].sigma1, 1.2);
  EXPECT_EQ(s.noise, 5);
  EXPECT_EQ(s.drift_per_s, 2.5);
  ASSERT_EQ(s.faults.size(), 2u);
  EXPECT_EQ(s.faults[1].fault, SimFault::Silence);
  EXPECT_EQ(s.faults[1].duration_us, 400000u);
  EXPECT_EQ(s.duration_us, 600000u) << "300 ms after the last contact ends";
}

TEST(Run, ATapComesOutAsOneContactAtItsPlaceAndTheEngineGoesDown) {
  touchsim::RunOptions o;
  RunOutput out;
  o.privileged = true;  // register access is the console's afeRead
  ASSERT_NO_FATAL_FAILURE(runTap("touchsim.toml", false, {"reg read 0x6000 1"}, o, out));
  EXPECT_EQ(out.replies, (std::vector<std::string>{"0x6000 = 0x00B1"})) << "the product id of the simulated ZOR400A";
  expectTheTapAtItsPlace(out);
}

}  // namespace

namespace {

// One short run with console commands, on a session opened as privileged or
// not: whether it went through, its replies and its error.
bool consoleRun(bool privileged, const std::vector<std::string>& commands, RunOutput& out, std::string& error) {
  touchsim::RunOptions o;
  loadConfig("touchsim.toml", false, o);
  touchsim::Scenario s;
  EXPECT_TRUE(touchsim::parseScenario("duration 50\n", "short", s, error)) << error;
  o.privileged = privileged;
  o.console = commands;
  o.on_console = [&](const std::string&, const std::string& r) { out.replies.push_back(r); };
  return touchsim::run(s, o, out.summary, error);
}

// The console replies of one short run.
std::vector<std::string> consoleReplies(bool privileged, const std::vector<std::string>& commands) {
  RunOutput out;
  std::string error;
  EXPECT_TRUE(consoleRun(privileged, commands, out, error)) << error;
  return out.replies;
}

TEST(Run, PrivilegedConsoleCommandsRunOnlyOnAPrivilegedSession) {
  const std::vector<std::string> plain = consoleReplies(false, {"help"});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].find("afeWrite"), std::string::npos) << "every command claims 255; the session grants 0";
  const std::vector<std::string> privileged = consoleReplies(true, {"help"});
  ASSERT_EQ(privileged.size(), 1u);
  EXPECT_NE(privileged[0].find("afeWrite"), std::string::npos);
}

TEST(Run, RegisterWritesNeedAPrivilegedSession) {
  RunOutput out;
  std::string error;
  EXPECT_FALSE(consoleRun(false, {"reg write 0x100 0xBEEF"}, out, error))
      << "an unprivileged session writes no register";
  EXPECT_NE(error.find("register write"), std::string::npos) << error;
  EXPECT_EQ(consoleReplies(true, {"reg write 0x100 0xBEEF", "reg read 0x100 1"}),
            (std::vector<std::string>{"ok", "0x0100 = 0xBEEF"}));
}

TEST(Run, ConsoleCommandsTakeNumericArguments) {
  const std::vector<std::string> replies = consoleReplies(false, {"noiseScan 1000 1100 100 1"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], "frequency,average,variance\n1000,0,0\n1100,0,0\n");
}

// A finger dragged across the panel while the controller fails for 300 ms
// and is brought up again: one contact at a time throughout, the finger
// reported again after the recovery.
class ControllerFault : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(ControllerFault, AFingerHeldThroughARecoveryIsNeverTwoContacts) {
  const auto [config, fault] = GetParam();
  touchsim::RunOptions o;
  ASSERT_NO_FATAL_FAILURE(loadConfig(config, true, o));
  touchsim::Scenario s;
  std::string error;
  const std::string text = std::string("contact 1000 1800 8.43 13.31 1.17 6.16\nfault ") + fault + " 1100 300\n";
  ASSERT_TRUE(touchsim::parseScenario(text, "fault", s, error)) << error;
  RunOutput out;
  ASSERT_NO_FATAL_FAILURE(runCollecting(s, o, out));
  EXPECT_EQ(out.summary.maxTouches, 1) << "the finger and where it was are never reported together";
  EXPECT_LE(out.summary.contacts, 2u) << "lifted at most once by the recovery";
  bool after = false;
  for (const auto& f : out.frames) after = after || (f.timeUs > 1500000 && f.touches() == 1);
  EXPECT_TRUE(after) << "the finger is reported after the recovery";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ControllerFault,
                         ::testing::Combine(::testing::Values("touchsim.toml", "touchsim_zor401a.toml",
                                                              "touchsim_zor400b.toml"),
                                            ::testing::Values("stuck", "silence", "status")),
                         [](const auto& i) {
                           std::string name = std::string(std::get<0>(i.param)) + "_" + std::get<1>(i.param);
                           for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// A line stuck for 50 ms while a finger moves. Each
// scanned frame is read once, so the run has no more frames than the panel
// scans at 120 Hz, and the framework's pools never run dry.
TEST(Run, AStuckLineGivesNoMoreFramesThanThePanelScans) {
  touchsim::RunOptions o;
  ASSERT_NO_FATAL_FAILURE(loadConfig("touchsim.toml", true, o));
  touchsim::Scenario s;
  std::string error;
  ASSERT_TRUE(
      touchsim::parseScenario("duration 1000\ncontact 100 900 5 5 10 10\nfault stuck 600 50\n", "stuck", s, error))
      << error;
  LogCapture log;
  RunOutput out;
  ASSERT_NO_FATAL_FAILURE(runCollecting(s, o, out));
  EXPECT_LE(out.summary.frames, 120u + 2u) << "frames of one scan are handed over more than once";
  EXPECT_GT(out.summary.framesWithTouches, 0u);
  EXPECT_EQ(log.count("Failed to get HALFrameData memory"), 0) << log.dump();
  EXPECT_EQ(log.count("failed to dequeue the buffer"), 0);
}

TEST(Run, AMalformedRegisterCommandSaysWhatIsWrongInIt) {
  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"reg read 0x6000 0", "register count '0' is not in 1..64"},
      {"reg read 0x6000 65", "register count '65' is not in 1..64"},
      {"reg read 0x10000 1", "register address '0x10000' is not in 0..0xFFFF"},
      {"reg write 0x10000 1", "register address '0x10000' is not in 0..0xFFFF"},
      {"reg read 0x6000", "reg read takes an address and a count"},
  };
  for (const Case& c : cases) {
    touchsim::RunOptions o;
    loadConfig("touchsim.toml", false, o);
    touchsim::Scenario s;
    std::string error;
    ASSERT_TRUE(touchsim::parseScenario("duration 50\n", "short", s, error)) << error;
    o.console = {c.command};
    touchtools::Summary summary;
    EXPECT_FALSE(touchsim::run(s, o, summary, error)) << c.command;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.command << ": " << error;
    EXPECT_EQ(error.find("32-bit"), std::string::npos) << c.command << ": " << error;
  }
}

}  // namespace

namespace {

TEST(Run, OnTheZor400bPanelATapComesOutAtItsPlaceOnTheModelItsConfigurationNames) {
  touchsim::RunOptions o;
  RunOutput out;
  o.privileged = true;
  ASSERT_NO_FATAL_FAILURE(runTap("touchsim_zor400b.toml", true, {"reg read 0x6000 1", "reg read 0x6011 1"}, o, out));
  EXPECT_EQ(o.model, SimModel::ZOR400B);
  EXPECT_EQ(out.replies, (std::vector<std::string>{"0x6000 = 0x00C1", "0x6011 = 0x00DF"}))
      << "the simulated ZOR400B's product id, and its scan free running";
  expectTheTapAtItsPlace(out);
}

TEST(Run, TheZor400bRegisterDumpReachesAPrivilegedConsoleWholeAndInItsFileOrder) {
  touchsim::RunOptions o;
  o.model = SimModel::ZOR400B;
  ASSERT_NO_FATAL_FAILURE(loadConfig("touchsim_zor400b.toml", false, o));
  touchsim::Scenario s;
  std::string error;
  ASSERT_TRUE(touchsim::parseScenario("duration 50\n", "short", s, error)) << error;
  o.privileged = true;
  o.console = {"afeRegdump"};
  RunOutput out;
  ASSERT_NO_FATAL_FAILURE(runCollecting(s, o, out));
  ASSERT_EQ(out.replies.size(), 1u);
  std::vector<std::string> lines;
  std::istringstream in(out.replies[0]);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Twelve files of 64 + 64 + 8 + 4 x 32 + 2 + 4 + 2 + 2 + 128 values.
  ASSERT_EQ(lines.size(), 402u) << out.replies[0].substr(0, 400);
  EXPECT_EQ(lines[0], "0x6000 = 0x00C1");
  EXPECT_EQ(lines[0x11], "0x6011 = 0x00DF") << "the scan free running";
  EXPECT_EQ(lines[64].substr(0, 6), "0x6080") << "the second file";
  EXPECT_EQ(lines[136].substr(0, 6), "0x0004") << "the first analog file";
  EXPECT_EQ(lines[401].substr(0, 6), "0x207F") << "the last word of controller memory";
}

TEST(Model, ComesFromTheNameOrTheConfigurationsProductId) {
  struct Case {
    const char* toml;
    bool ok;
    SimModel model;
  };
  for (const Case& c : {Case{"[afe.sensor]\ninfo.tsc_id = 0xC1\n", true, SimModel::ZOR400B},
                        Case{"[afe.sensor]\ninfo.tsc_id = 0xB2\n", true, SimModel::ZOR400A},
                        Case{"[afe.sensor]\ninfo.tsc_id = 0xB3\n", true, SimModel::ZOR401A},
                        Case{"[framework]\n", true, SimModel::ZOR400A},
                        Case{"[afe.sensor]\ninfo.tsc_id = 0x99\n", false, SimModel::ZOR400A},
                        Case{"[afe.sensor\n", false, SimModel::ZOR400A}}) {
    SimModel m = SimModel::ZOR400A;
    std::string error;
    EXPECT_EQ(touchsim::modelOfConfig(c.toml, "c.toml", m, error), c.ok) << c.toml;
    if (c.ok) {
      EXPECT_EQ(m, c.model) << c.toml;
    } else {
      EXPECT_NE(error.find("c.toml"), std::string::npos) << error;
    }
  }
  SimModel m = SimModel::ZOR400A;
  std::string error;
  EXPECT_TRUE(touchsim::modelByName("zor400b", m, error));
  EXPECT_EQ(m, SimModel::ZOR400B);
  EXPECT_FALSE(touchsim::modelByName("ZOR400B", m, error));
  EXPECT_NE(error.find("zor400a, zor400b, zor401a"), std::string::npos) << error;
}

}  // namespace

namespace {

TEST(Run, OnTheZor401aPanelATapComesOutAtItsPlace) {
  touchsim::RunOptions o;
  RunOutput out;
  o.privileged = true;
  ASSERT_NO_FATAL_FAILURE(runTap("touchsim_zor401a.toml", true, {"reg read 0x6000 1"}, o, out));
  EXPECT_EQ(o.model, SimModel::ZOR401A) << "taken from the configuration's controller id";
  EXPECT_EQ(out.replies, (std::vector<std::string>{"0x6000 = 0x00B3"})) << "the product id of the simulated ZOR401A";
  expectTheTapAtItsPlace(out);
}

}  // namespace

namespace {

// A finger dragged for a second on a panel that drifts as a whole while it
// is noisy: on every model the run is that one contact, and nothing is
// reported after the lift.
struct DriftCase {
  const char* name;
  const char* config;
  double noise, drift;  // counts; counts per second
};

void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class DriftingNoisyPanel : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftingNoisyPanel, GivesTheOneFingerAndNoGhostAfterTheLift) {
  const DriftCase c = GetParam();
  touchsim::RunOptions o;
  RunOutput out;
  ASSERT_NO_FATAL_FAILURE(loadConfig(c.config, true, o));
  std::ostringstream text;
  text << "duration 2500\nnoise " << c.noise << "\ndrift " << c.drift << "\ncontact 300 1300 4 6 8 10\n";
  touchsim::Scenario s;
  std::string error;
  ASSERT_TRUE(touchsim::parseScenario(text.str(), c.name, s, error)) << error;
  ASSERT_NO_FATAL_FAILURE(runCollecting(s, o, out));
  EXPECT_EQ(out.summary.contacts, 1u);
  EXPECT_EQ(out.summary.maxTouches, 1);
  for (const auto& f : out.frames) {
    for (const auto& e : f.events) {
      EXPECT_EQ(e.contact, 1u) << "a ghost at " << f.timeUs << " us";
      if (e.action == touchtools::TouchAction::Down) {
        EXPECT_NEAR(e.pt.x, 32 + 64 * 4, 48);
        EXPECT_NEAR(e.pt.y, 32 + 64 * 6, 48);
      }
    }
    // The finger lifts at 1.3 s; one up-hysteresis later nothing touches.
    if (f.timeUs > 1400000) {
      EXPECT_EQ(f.touches(), 0) << "at " << f.timeUs << " us";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, DriftingNoisyPanel,
                         ::testing::Values(DriftCase{"Zor400aNoise20Drift30", "touchsim.toml", 20, 30},
                                           DriftCase{"Zor400aNoise20DriftMinus30", "touchsim.toml", 20, -30},
                                           DriftCase{"Zor401aNoise20Drift30", "touchsim_zor401a.toml", 20, 30},
                                           DriftCase{"Zor401aNoise20DriftMinus30", "touchsim_zor401a.toml", 20, -30},
                                           DriftCase{"Zor400bNoise20Drift30", "touchsim_zor400b.toml", 20, 30},
                                           DriftCase{"Zor400bNoise20DriftMinus30", "touchsim_zor400b.toml", 20, -30}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
