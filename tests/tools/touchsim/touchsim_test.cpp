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
#include <regex>
#include <sstream>

#include "log_capture.h"
#include "touchcfg.h"
#include "touchsim.h"

namespace {

// What one run handed out: every frame's events, every console reply and the summary.
struct RunOutput {
  // Appended by the callback runCollecting installs, so they keep the order in which the engine
  // handed them out. Nothing here clears the lists, so each run needs a fresh RunOutput.
  std::vector<touchtools::FrameEvents> frames;
  std::vector<std::string> replies;
  touchtools::Summary summary;
};

// Builds the packet of the project's configuration `file` into `o`, and takes
// the simulated model from it when `model_from_config`.
void loadConfig(const char* file, bool model_from_config, touchsim::RunOptions& o) {
  // The asserts leave only this function, and it has to return void for them to compile. A caller
  // that must stop on a bad configuration therefore wraps the call in ASSERT_NO_FATAL_FAILURE.
  // With model_from_config false, o.model stays as the caller set it, so a model chosen by hand
  // survives the call.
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
  // Both callbacks hold a reference to the caller's `out` and stay in `o` after this function
  // returns. `out` therefore has to outlive any further run with the same options. They are set
  // before touchsim::run because the frames and replies are handed out while it runs.
  o.on_frame = [&](const touchtools::FrameEvents& f) { out.frames.push_back(f); };
  o.on_console = [&](const std::string&, const std::string& r) { out.replies.push_back(r); };
  std::string error;
  ASSERT_TRUE(touchsim::run(s, o, out.summary, error)) << error;
}

// Runs the built-in tap on the project's configuration `file` with the console
// `commands`, collecting what it hands out into `out`.
void runTap(const char* file, bool model_from_config, const std::vector<std::string>& commands, touchsim::RunOptions& o,
            RunOutput& out) {
  // The packet has to be in `o` before the run starts. A failure inside loadConfig would otherwise
  // return here unnoticed, and the tap would then run on an empty or half-filled set of options.
  ASSERT_NO_FATAL_FAILURE(loadConfig(file, model_from_config, o));
  touchsim::Scenario s;
  std::string error;
  ASSERT_TRUE(touchsim::builtinScenario("tap", s, error));
  o.console = commands;
  ASSERT_NO_FATAL_FAILURE(runCollecting(s, o, out));
}

// The built-in tap came out as one contact, down at its scripted place.
void expectTheTapAtItsPlace(const RunOutput& out) {
  // The scripted place is given in grid steps of 64 units with half a step, 32, in front. Column
  // 5.5 gives 32 + 352 = 384 and row 7.5 gives 32 + 480 = 512, so with a tolerance of 20 the Down
  // event must lie within 364..404 by 492..532.
  EXPECT_EQ(out.summary.contacts, 1u);
  // Remembers that a Down event was seen at all. Without it a run with no Down event would skip
  // both position checks and still pass them.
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

// One refused scenario text. The name becomes the suffix of the test's name, so it has to be
// unique in the list and made of letters, digits or underscores. The text holds its faulty
// statement on the second line, which is where the test looks for the error.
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
                                           BadLine{"HugeDuration", "noise 3\nduration 99999999\n"},
                                           BadLine{"DefectOffTheChip", "noise 3\ndefect open-tx 31\n"},
                                           BadLine{"UnknownDefect", "noise 3\ndefect melted 3\n"},
                                           BadLine{"ShortOfOneLine", "noise 3\ndefect short-rx 4 4\n"},
                                           BadLine{"NodeNoiseWithoutAmplitude", "noise 3\nnode-noise 1 2\n"},
                                           BadLine{"InterferenceAtNoFrequency", "noise 3\ninterference 0 40\n"},
                                           BadLine{"TuningGroupOutOfRange", "noise 3\ntuning tx-phase 5 3\n"},
                                           BadLine{"TuningOfAFraction", "noise 3\ntuning corr-phase 0 2.5\n"}),
                         [](const ::testing::TestParamInfo<BadLine>& i) { return std::string(i.param.name); });

// A scenario file is a regular file of bounded size: a device, a FIFO, a
// directory or a huge (sparse) file is refused before anything is read from
// it, and none plays as an empty scenario.
TEST(Scenario, FileThatIsNoRegularFileOfBoundedSizeIsRefused) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("touchsim_files_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a later line looks at it. The next line uses the same means to create an empty file.
  std::ofstream(dir / "ok.txt") << "contact 100 300 1 2 1 2\n";
  std::ofstream(dir / "sparse.txt");
  // Extends the empty file to 4 GiB without writing any data, far above the limit of 1048576
  // bytes. The ull suffix matters: 4 << 30 does not fit a 32-bit int.
  std::filesystem::resize_file(dir / "sparse.txt", 4ull << 30);
  // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
  // does here. A loader that opened the path first and looked at its type later could hang this
  // test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A link to a regular file has to be read like the file itself, so the type that counts is that
  // of the link's target.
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
    // An empty message marks a path that must load, which gives the one contact written to ok.txt.
    // For the others the error must contain the message and the scenario must still hold no
    // contact, so a caller can't mistake a refused file for a short one.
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

// Pins the order and the units of the statements. A contact takes start and end in milliseconds,
// two grid positions, then optionally the two peaks and the two sizes; 100 and 300 become 100000
// and 300000 us. A trailing # comment on a statement's line is ignored.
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
  // With no duration statement the length comes from the contacts: 300 ms plus 300 ms gives 600000
  // us. The silence fault starts at 250 ms and lasts 400 ms, to 650 ms, yet it does not lengthen
  // the run.
  EXPECT_EQ(s.duration_us, 600000u) << "300 ms after the last contact ends";
}

// The configuration is not asked for the model here, so the product id in the reply also shows
// which model the options start out with.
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
  // Returns the result of the run instead of asserting it, so a test can expect a refusal and look
  // into `error`. The scenario has no contact and lasts 50 ms, just enough to have a session that
  // answers commands.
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
  // For commands that are expected to succeed. Commands that build on each other, such as a
  // register write and the read that checks it, belong in one call, because each call is a run of
  // its own.
  RunOutput out;
  std::string error;
  EXPECT_TRUE(consoleRun(privileged, commands, out, error)) << error;
  return out.replies;
}

// The same command is asked in both sessions: help lists afeWrite to the privileged one and leaves
// it out for the other. The unprivileged help still succeeds, so the difference lies in what is
// listed and not in whether help may run.
TEST(Run, PrivilegedConsoleCommandsRunOnlyOnAPrivilegedSession) {
  const std::vector<std::string> plain = consoleReplies(false, {"help"});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].find("afeWrite"), std::string::npos) << "every command claims 255; the session grants 0";
  const std::vector<std::string> privileged = consoleReplies(true, {"help"});
  ASSERT_EQ(privileged.size(), 1u);
  EXPECT_NE(privileged[0].find("afeWrite"), std::string::npos);
}

// The refusal makes the run itself return false, with the reason in the error. On the privileged
// session the write answers "ok", and the read in the same run brings back the written value with
// its address padded to four digits, 0x0100.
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
  // The first three numbers are the first frequency, the last one and the step. From 1000 to 1100
  // in steps of 100 gives two rows, so the end is included. Without interference in the scenario,
  // average and variance are 0 in both.
  const std::vector<std::string> replies = consoleReplies(false, {"noiseScan 1000 1100 100 1"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], "frequency,average,variance\n1000,0,0\n1100,0,0\n");
}

// A finger dragged across the panel while the controller fails for 300 ms
// and is brought up again: one contact at a time throughout, the finger
// reported again after the recovery.
class ControllerFault : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

// The finger is down from 1000 to 1800 ms and the fault lasts from 1100 to 1400 ms, so the
// controller fails and recovers under a moving finger. One contact in the summary means it
// survived the recovery, two mean it was lifted once and put down again. The maximum of exactly 1
// also rules out a run without any touch.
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
  // Starts looking at 1.5 s, 100 ms after the fault ends, to leave time for the recovery. The
  // finger lifts at 1.8 s, so there are about 300 ms in which a frame with one touch can satisfy
  // this.
  for (const auto& f : out.frames) after = after || (f.timeUs > 1500000 && f.touches() == 1);
  EXPECT_TRUE(after) << "the finger is reported after the recovery";
}

// Three configurations times three faults make nine tests. Each model comes from its
// configuration, since the test loads it with model_from_config set.
INSTANTIATE_TEST_SUITE_P(Kinds, ControllerFault,
                         ::testing::Combine(::testing::Values("touchsim.toml", "touchsim_zor401a.toml",
                                                              "touchsim_zor400b.toml"),
                                            ::testing::Values("stuck", "silence", "status")),
                         [](const auto& i) {
                           // Test names may hold only letters, digits and underscores, so the dot
                           // of the file name is replaced: "touchsim.toml" with "stuck" becomes
                           // touchsim_toml_stuck. The cast is needed because std::isalnum is
                           // undefined for negative char values.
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
  // Has to exist before the run starts, so that the messages counted below are captured.
  LogCapture log;
  RunOutput out;
  ASSERT_NO_FATAL_FAILURE(runCollecting(s, o, out));
  // A run of 1000 ms at 120 Hz scans 120 frames, and 2 more are allowed for the edges of the run.
  // The line is stuck for 50 ms, the time of about 6 scans; reading the same frame again and again
  // during it would push the count over the limit. The check for frames with touches keeps an
  // empty run from passing.
  EXPECT_LE(out.summary.frames, 120u + 2u) << "frames of one scan are handed over more than once";
  EXPECT_GT(out.summary.framesWithTouches, 0u);
  EXPECT_EQ(log.count("Failed to get HALFrameData memory"), 0) << log.dump();
  EXPECT_EQ(log.count("failed to dequeue the buffer"), 0);
  EXPECT_EQ(out.summary.refused, 0u) << "the framework refused frames";
}

// A frame the framework refuses never becomes an event, so the summary takes
// the framework's own count and shows it beside the dropped ones.
TEST(Run, FramesTheFrameworkRefusedShowInTheSummary) {
  // The refused count is left out of the text while it is 0 and appears between the dropped count
  // and the maximum once it is not. The JSON form is checked with the count set.
  touchtools::Summary s;
  s.frames = 10;
  EXPECT_EQ(touchtools::summaryText(s).find("refused"), std::string::npos);
  s.refused = 3;
  EXPECT_NE(touchtools::summaryText(s).find("0 dropped, 3 refused, at most"), std::string::npos)
      << touchtools::summaryText(s);
  EXPECT_NE(touchtools::summaryJson(s).find("\"refused\":3"), std::string::npos) << touchtools::summaryJson(s);
}

TEST(Run, AMalformedRegisterCommandSaysWhatIsWrongInIt) {
  struct Case {
    const char* command;
    const char* error;
  };
  // The counts 0 and 65 lie just outside 1..64, and 0x10000 is the first address beyond 16 bits.
  // The last case leaves out the count altogether and has to be told the usage.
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
    // 0x10000 fits easily in 32 bits, so the message has to name the range of a register address
    // or count and not the limit of the number parser.
    EXPECT_EQ(error.find("32-bit"), std::string::npos) << c.command << ": " << error;
  }
}

}  // namespace

namespace {

// Checks the model in two places: o.model shows what was taken from the configuration, and the
// product id read over the console shows that the simulated controller really is that model. The
// position check then runs on the same expected place as for the other panels.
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
  // Chosen by hand because loadConfig is called with false and leaves the model alone.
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

// A configuration without a product id is accepted as a ZOR400A, while an unknown id and text that
// is not valid TOML are refused with the configuration's name in the error. The model field of a
// case counts only when ok is true. Names given by hand are matched exactly, lower case, and the
// refusal lists the ones that exist.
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

// The expected product id is the one of this model, so a run that fell back to another model would
// fail on the reply even if its tap came out at the right place.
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
  // Used as the test's name and as the source name in parse errors.
  const char* name;
  const char* config;
  // A negative drift moves the whole panel downwards. At 30 counts per second the level has moved
  // by 75 counts at the end of the 2.5 s run.
  double noise, drift;  // counts; counts per second
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DriftCase. Without it the parameter would be printed as raw bytes, which include pointer values.
void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class DriftingNoisyPanel : public ::testing::TestWithParam<DriftCase> {};

// The contact count and the maximum in the summary catch a second contact, and the walk through
// the frames then tells when it appeared. Contacts are numbered from 1, so an event with another
// number is a second contact or the finger after a lost track.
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
        // The drag covers 4 columns in a second, 256 units, so a finger reported late is already
        // on its way. The tolerance of 48 units around 32 + 256 = 288 allows for that, about 190
        // ms of travel, and for the noise.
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

// Each model runs with the same noise and with drift in both directions, as a rising and a falling
// level shift the baseline in opposite ways.
INSTANTIATE_TEST_SUITE_P(Models, DriftingNoisyPanel,
                         ::testing::Values(DriftCase{"Zor400aNoise20Drift30", "touchsim.toml", 20, 30},
                                           DriftCase{"Zor400aNoise20DriftMinus30", "touchsim.toml", 20, -30},
                                           DriftCase{"Zor401aNoise20Drift30", "touchsim_zor401a.toml", 20, 30},
                                           DriftCase{"Zor401aNoise20DriftMinus30", "touchsim_zor401a.toml", 20, -30},
                                           DriftCase{"Zor400bNoise20Drift30", "touchsim_zor400b.toml", 20, 30},
                                           DriftCase{"Zor400bNoise20DriftMinus30", "touchsim_zor400b.toml", 20, -30}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#include "program_run.h"

namespace {

// touchsim as a program, on short scenario files in a directory of its own.
class TouchsimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("touchsim_program_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  // Runs after a failed assertion too, and takes along whatever a test or the program left in the
  // directory, such as a recording.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the full path, ready to be put on a command line. The stream is closed before the
  // return, so the program started next sees the whole text.
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  static std::string config(const char* file = "touchsim.toml") {
    return std::string(TOUCH_SOURCE_DIR) + "/config/" + file;
  }
  // Inside the fixture and its tests a plain touchsim(...) is this method, although a namespace
  // has the same name; lookup before :: ignores functions, so touchsim:: still reaches the
  // namespace. The tests put quotes and a < redirection into `args`, which therefore have to be
  // interpreted as a shell would.
  static ProgramRun touchsim(const std::string& args) { return runProgram(programPath("touchsim") + " " + args); }
  // Standard error's lines that start with `prefix`.
  static std::vector<std::string> errLines(const ProgramRun& r, const std::string& prefix) {
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // starts-with test that does not scan the rest.
    for (const std::string& l : r.err)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  std::filesystem::path dir_;
};

// "-c -" names standard input, which the redirection fills with the configuration file. Events go
// to standard output, beginning with the Down of contact 1, and the summary is the single line on
// standard error.
TEST_F(TouchsimProgram, TakesItsConfigurationFromStandardInput) {
  const ProgramRun r = touchsim("-c - --scenario tap < " + config());
  EXPECT_EQ(r.status, 0) << r.errText();
  ASSERT_FALSE(r.out.empty());
  EXPECT_NE(r.out[0].find(" down contact=1 "), std::string::npos) << r.out[0];
  ASSERT_EQ(r.err.size(), 1u) << r.errText();
  EXPECT_NE(r.err[0].find("1 contact, 0 dropped"), std::string::npos) << r.err[0];
}

// Comments and blank lines are no statements, so a file made only of them is refused like an empty
// one. The firmware case comes with a valid scenario, so the image is the one thing left to
// refuse. Each refusal ends with status 1, one error line and no output.
TEST_F(TouchsimProgram, RefusesAScenarioWithNothingToPlayAndAnEmptyFirmwareImage) {
  const std::string empty = write("empty.txt", "");
  const std::string comments = write("comments.txt", "# only a comment\n\n");
  const std::string firmware = write("fw.bin", "");
  const std::string scenario = write("short.txt", "duration 50\n");
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"--scenario-file " + empty, "touchsim: " + empty + ": no statement"},
      {"--scenario-file " + comments, "touchsim: " + comments + ": no statement"},
      {"--scenario-file " + scenario + " --firmware " + firmware,
       "touchsim: " + firmware + ": an empty firmware image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = touchsim("-c " + config() + " " + c.args);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.size(), 1u) << r.errText();
    EXPECT_EQ(r.err[0].rfind(c.message, 0), 0u) << r.err[0];
    EXPECT_TRUE(r.out.empty());
  }
}

// Every console command runs; each failure is its own line, and one the
// session may not run points at --privileged. With --json the replies are
// JSON lines of the output.
TEST_F(TouchsimProgram, EveryConsoleCommandRunsAndEachFailureIsTold) {
  const std::string scenario = write("short.txt", "duration 50\n");
  // Of the four commands, version is the one that succeeds on this session. It stands between
  // failing ones, which shows that a failure does not stop those after it. Repeated --console
  // options run in the order given, so the failures can be checked by index.
  const std::string args = "-c " + config() + " --scenario-file " + scenario +
                           " --console bogus --console afeWrite --console version --console \"reg read 0x6000 1\"";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    const ProgramRun r = touchsim(args + (json ? " --json" : ""));
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> failures = errLines(r, "touchsim: console ");
    ASSERT_EQ(failures.size(), 3u) << r.errText();
    const std::string hint = "privileged commands run only on a privileged session, --privileged";
    EXPECT_EQ(failures[0].rfind("touchsim: console \"bogus\": 'bogus' is no command of this session", 0), 0u);
    // An unknown command and one the session may not run get the same message, so the hint at
    // --privileged is expected even for "bogus".
    EXPECT_NE(failures[0].find(hint), std::string::npos) << failures[0];
    EXPECT_EQ(failures[1].rfind("touchsim: console \"afeWrite\": 'afeWrite' is no command of this session", 0), 0u);
    EXPECT_NE(failures[2].find("register read failed"), std::string::npos) << failures[2];
    EXPECT_NE(failures[2].find("--privileged"), std::string::npos) << failures[2];
    std::string out;
    // Joined again because the version reply can span several lines in text mode, where the search
    // goes across a line break.
    for (const std::string& l : r.out) out += l + "\n";
    if (json) {
      EXPECT_NE(out.find(R"({"event":"console","session":"unprivileged","command":"version","reply":"Touch Platform:)"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find(R"({"event":"summary")"), std::string::npos) << "the run's output is kept";
    } else {
      EXPECT_NE(out.find("console version:\nTouch Platform:"), std::string::npos) << out;
      int summaries = 0;
      for (const std::string& l : r.err) summaries += l.find(" with touches, ") != std::string::npos;
      EXPECT_EQ(summaries, 1) << "the run's summary is kept\n" << r.errText();
    }
  }
  // A privileged session runs what the plain one refused.
  const ProgramRun p = touchsim("-c " + config() + " --scenario-file " + scenario +
                                " --privileged --console \"afeRead 0x6000 1\" --console \"reg read 0x6000 1\"");
  EXPECT_EQ(p.status, 0) << p.errText();
}

// A run with the stroke use case that succeeds prints no error line: the
// reader's wait that ends with the run is no failure.
TEST_F(TouchsimProgram, ASuccessfulStrokeRunPrintsNoErrorLine) {
  // The single line on standard error is the summary, and any error line would make it two. The
  // scenario has no contact, so the count of stroke events is 0, yet the count still shows that
  // the use case was part of the run.
  const ProgramRun r = touchsim("-c " + config() + " --aue --aue-config " + config("reference.toml") +
                                " --scenario-file " + write("short.txt", "duration 200\n"));
  EXPECT_EQ(r.status, 0) << r.errText();
  ASSERT_EQ(r.err.size(), 1u) << r.errText();
  EXPECT_EQ(r.err[0].rfind("touchsim: ", 0), 0u) << r.err[0];
  EXPECT_NE(r.err[0].find("0 stroke events"), std::string::npos) << r.err[0];
}

}  // namespace

namespace {

// The panel's statements of a scenario file give each inspection job
// something to find, on the whole road: the console command through the
// remote interface to the job scanning the simulated controller.
TEST(Run, ThePanelsStatementsGiveEachInspectionJobWhatItShouldFind) {
  // The clean text has to be absent from what a defect should cause, and the found text from what
  // a good panel gives. For noiseScan they differ in one row: interference at 1100 gives a
  // variance of 1651 there and leaves 1000 and 1200 at 0.
  const struct {
    const char* panel;  // scenario lines after "duration 50"
    const char* command;
    const char* found;  // in the reply
    const char* clean;  // in the reply of a panel without the lines
  } cases[] = {
      {"defect open-tx 3\n", "productionTest 255", ",FAILED,Fail: DRIVE SENSE PIXEL,", ",PASSED,N/A,"},
      {"defect dead 7 4\n", "productionTest 255", ",FAILED,", ",PASSED,"},
      {"node-noise 9 2 60\n", "productionTest 255", "Fail: OPENSHORT_NOISE PIXEL_NOISE", ",PASSED,"},
      {"interference 1100 40\n", "noiseScan 1000 1200 100 2", "\n1000,0,0\n1100,0,1651\n1200,0,0\n",
       "\n1000,0,0\n1100,0,0\n1200,0,0\n"},
      {"tuning corr-phase 0 20\n", "sensorTuning 1000 2", "Result ::     20 ", "Result ::      0 "},
  };
  // One run of a panel without the lines answers every command ...
  const auto replies = [](const std::string& panel, const std::vector<std::string>& commands,
                          std::vector<std::string>& out) {
    // Hands the replies out through `out` because the asserts need a function returning void. The
    // panel's lines follow a duration of 50 ms, and the reply count is asserted so that the
    // callers can index by command.
    touchsim::RunOptions o;
    ASSERT_NO_FATAL_FAILURE(loadConfig("touchsim.toml", false, o));
    touchsim::Scenario s;
    std::string error;
    ASSERT_TRUE(touchsim::parseScenario("duration 50\n" + panel, "panel", s, error)) << error;
    o.console = commands;
    RunOutput run;
    ASSERT_NO_FATAL_FAILURE(runCollecting(s, o, run));
    ASSERT_EQ(run.replies.size(), commands.size());
    out = run.replies;
  };
  std::vector<std::string> commands, clean;
  // Collected in the order of the cases, with the repeated production test kept, so that clean[k]
  // is the reply belonging to cases[k].
  for (const auto& c : cases) commands.push_back(c.command);
  ASSERT_NO_FATAL_FAILURE(replies("", commands, clean));
  // ... and each panel's line makes its job find it.
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].panel);
    EXPECT_NE(clean[k].find(cases[k].clean), std::string::npos) << clean[k].substr(0, 1200);
    std::vector<std::string> found;
    // A run of its own for each panel line, so one defect can't show up in the result of another.
    // With a single command its reply is found[0].
    ASSERT_NO_FATAL_FAILURE(replies(cases[k].panel, {cases[k].command}, found));
    EXPECT_NE(found[0].find(cases[k].found), std::string::npos) << found[0].substr(0, 1200);
  }
}

// Statements are merged into the scenario that is already there: the tap's contact stays while
// defect, tuning and noise are set. The label passed in takes the place of a file name in errors,
// hence "--panel:1:". A contact is a valid scenario statement but none of the panel, and an RX
// line of 40 is refused with the usage of the defect statements.
TEST(Scenario, PanelStatementsAddToAScenarioAndRefuseTheRest) {
  touchsim::Scenario s;
  std::string error;
  ASSERT_TRUE(touchsim::builtinScenario("tap", s, error));
  ASSERT_TRUE(touchsim::parsePanelStatements("defect short-tx 4 5", "--panel", s, error)) << error;
  ASSERT_TRUE(touchsim::parsePanelStatements("tuning tx-phase 1 9", "--panel", s, error)) << error;
  ASSERT_TRUE(touchsim::parsePanelStatements("noise 8", "--panel", s, error)) << error;
  EXPECT_EQ(s.contacts.size(), 1u) << "the scenario's contact stays";
  EXPECT_EQ(s.defects.short_tx[0], 4);
  EXPECT_EQ(s.defects.short_tx[1], 5);
  EXPECT_TRUE(s.tuned);
  EXPECT_EQ(s.tuning.tx_phase[1], 9);
  EXPECT_EQ(s.noise, 8);
  EXPECT_FALSE(touchsim::parsePanelStatements("contact 0 100 1 1 1 1", "--panel", s, error));
  EXPECT_NE(error.find("--panel:1: 'contact' is no statement of the panel"), std::string::npos) << error;
  EXPECT_FALSE(touchsim::parsePanelStatements("defect open-rx 40", "--panel", s, error));
  EXPECT_NE(error.find("--panel:1: defect open-tx TX"), std::string::npos) << error;
}

// A panel that fails the production test is a result and not a failure of the program, so the
// status is 0. A statement that does not belong in the option is a usage error with status 2,
// unlike the status 1 for a scenario file without statements.
TEST_F(TouchsimProgram, APanelOptionSetsADefectTheProductionTestFinds) {
  const ProgramRun r = touchsim("-c " + config() + " --scenario-file " + write("short.txt", "duration 50\n") +
                                " --panel 'defect open-rx 5' --console 'productionTest 255'");
  EXPECT_EQ(r.status, 0) << r.errText();
  std::string out;
  for (const std::string& l : r.out) out += l + "\n";
  EXPECT_NE(out.find(",FAILED,Fail: DRIVE SENSE PIXEL,"), std::string::npos) << out.substr(0, 800);
  const ProgramRun bad = touchsim("-c " + config() + " --scenario tap --panel 'fault reset 100'");
  EXPECT_EQ(bad.status, 2);
  ASSERT_EQ(bad.err.size(), 1u) << bad.errText();
  EXPECT_EQ(bad.err[0].rfind("touchsim: --panel:1: 'fault' is no statement of the panel", 0), 0u) << bad.err[0];
}

}  // namespace

namespace {

// What a contact did, without the time (a replay has its own clock).
std::vector<std::string> contactLines(const std::vector<touchtools::FrameEvents>& frames) {
  // Turns each event into one line of text, so that comparing two runs prints a readable
  // difference. The frame number is part of the line: an event with the right position in the
  // wrong frame counts as a difference. A contact 1 at 384,512 in frame 12 gives a line that
  // starts with 12 and holds "c1 384,512".
  std::vector<std::string> lines;
  for (const auto& f : frames) {
    for (const auto& e : f.events) {
      const kora_touch_output_point_type& p = e.pt;
      lines.push_back(std::to_string(f.frame) + " " + std::to_string(static_cast<int>(e.action)) + " c" +
                      std::to_string(e.contact) + " " + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
                      std::to_string(p.major) + "/" + std::to_string(p.minor) + " " + std::to_string(p.area));
    }
  }
  return lines;
}

struct RecordCase {
  const char* name;
  const char* config;
  // Tried as a built-in name first and parsed as text if there is none, so a scenario text must
  // not equal a built-in name.
  const char* scenario;  // built-in, or scenario file text
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordAndReplay : public ::testing::TestWithParam<RecordCase> {};

// The frames a run scanned, recorded and replayed through the algorithm
// alone, give the contacts the run gave: every event, position, size and
// area, frame by frame.
TEST_P(RecordAndReplay, TheReplayGivesTheRunsContacts) {
  const RecordCase& c = GetParam();
  touchsim::RunOptions o;
  ASSERT_NO_FATAL_FAILURE(loadConfig(c.config, true, o));
  touchsim::Scenario s;
  std::string error;
  if (!touchsim::builtinScenario(c.scenario, s, error)) {
    ASSERT_TRUE(touchsim::parseScenario(c.scenario, c.name, s, error)) << error;
  }
  // Built from the very packet the run uses. The recorder and the replay share this configuration,
  // so the algorithm sees the same settings in both.
  auto cfg = touchreplay::newConfig();
  ASSERT_TRUE(touchreplay::configFromPacket(o.packet, *cfg, error)) << error;
  touchsim::FrameRecorder recorder(*cfg);
  // Has to be set before the run, and the recorder it refers to has to live until the run ends. A
  // failure while adding a frame can't stop the run from here, so it is picked up from
  // recorder.error() afterwards.
  o.on_logged_frame = [&](const touchsim::LoggedFrame& f) { recorder.add(f); };
  RunOutput out;
  ASSERT_NO_FATAL_FAILURE(runCollecting(s, o, out));
  ASSERT_EQ(recorder.error(), "");
  const touchreplay::Recording& rec = recorder.recording();
  EXPECT_EQ(rec.frameCount(), out.summary.frames) << "every frame the engine handled is recorded";

  // Through the file, as touchreplay reads it.
  const std::string path = std::filesystem::temp_directory_path() /
                           ("touchsim_record_" + std::to_string(::getpid()) + "_" + c.name + ".kfrm");
  ASSERT_TRUE(touchreplay::writeRecording(path, rec, error)) << error;
  touchreplay::Recording back;
  ASSERT_TRUE(touchreplay::readRecording(path, back, error)) << error;
  std::filesystem::remove(path);
  std::vector<touchtools::FrameEvents> replayed;
  touchtools::Summary summary;
  ASSERT_TRUE(touchreplay::replay(*cfg, back, replayed, error, &summary)) << error;
  // Without at least one contact the comparisons below would be satisfied by two empty results.
  EXPECT_GE(out.summary.contacts, 1u);
  EXPECT_EQ(summary.contacts, out.summary.contacts);
  EXPECT_EQ(summary.maxTouches, out.summary.maxTouches);
  EXPECT_EQ(contactLines(replayed), contactLines(out.frames));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RecordAndReplay,
                         ::testing::Values(RecordCase{"Zor400aDrag", "touchsim.toml", "drag"},
                                           RecordCase{"Zor401aPinch", "touchsim_zor401a.toml", "pinch"},
                                           RecordCase{"Zor400bNoisyDrift", "touchsim_zor400b.toml",
                                                      "duration 1500\nnoise 20\ndrift 30\ncontact 300 1000 4 6 8 10\n"},
                                           RecordCase{"Zor400aDoubleTap", "touchsim.toml", "double-tap"}),
                         [](const auto& info) { return std::string(info.param.name); });

// All three packets must be refused without marking the frame as present. The same LoggedFrame is
// handed to each call, so a refusal that left a partial frame behind would show.
TEST(Record, ALogPacketThatCannotBeReadIsRefused) {
  touchsim::LoggedFrame f;
  std::string error;
  const std::vector<uint8_t> cases[] = {
      {},
      {0x00, 0xA0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0},  // a size beyond the packet
      {0x00, 0xA0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0},       // no frame block
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(touchsim::rawFrameOfLogPacket(bytes, f, error));
    EXPECT_FALSE(f.present);
  }
}

}  // namespace

namespace {

TEST_F(TouchsimProgram, ARecordingReplaysThroughTouchreplayToTheSameLines) {
  const std::string rec = (dir_ / "tap.kfrm").string();
  const ProgramRun run = touchsim("-c " + config() + " --scenario tap --record " + rec);
  ASSERT_EQ(run.status, 0) << run.errText();
  const ProgramRun replay = runProgram(programPath("touchreplay") + " -c " + config() + " -f " + rec);
  ASSERT_EQ(replay.status, 0) << replay.errText();
  // Removes the time, for instance " t=125000us", because a replay has its own clock. The lines
  // are taken by value, so the output kept in the ProgramRun stays as it was.
  const auto untimed = [](std::vector<std::string> lines) {
    for (std::string& l : lines) l = std::regex_replace(l, std::regex(" t=[0-9]+us"), "");
    return lines;
  };
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(untimed(replay.out), untimed(run.out));
  ASSERT_EQ(replay.err.size(), 1u);
  ASSERT_EQ(run.err.size(), 1u);
  // The two summaries start with different program names, so both are compared from the first
  // space on.
  EXPECT_EQ(replay.err[0].substr(replay.err[0].find(' ')), run.err[0].substr(run.err[0].find(' '))) << "the summary";
  // Here the recording is aimed at the configuration file being read. The program has to refuse
  // this as a usage error, status 2, before it writes anything.
  EXPECT_EQ(touchsim("-c " + config() + " --scenario tap --record " + config()).status, 2)
      << "a recording never replaces an input";
}

}  // namespace
