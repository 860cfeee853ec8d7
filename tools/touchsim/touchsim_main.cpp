// touchsim --config FILE (--scenario NAME | --scenario-file FILE) [--panel STATEMENT ...] [--model NAME] [--json]
//          [--mm] [-o FILE] [--svg FILE] [--record FILE] [--firmware FILE] [--console CMD ...] [--privileged]
//          [--aue [--aue-config FILE]] [--log-level N]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "configParser.h"
#include "tool_app.h"
#include "tool_cli.h"
#include "tool_files.h"
#include "touch_svg.h"
#include "touchcfg.h"
#include "touchreplay.h"
#include "touchsim.h"

namespace {

constexpr const char* kProgram = "touchsim";

// Every line of a message as its own error line.
int fail(const std::string& message, int status = touchtools::kExitFailure) {
  // The message is split because the error of a run can hold one line per failed console command.
  // An empty message prints nothing, but the status is still returned.
  std::istringstream in(message);
  for (std::string line; std::getline(in, line);) touchtools::printError(kProgram, line);
  return status;
}

// A TOML file is built into the packet the engine takes; a packet starts
// with its magic.
bool isPacket(const std::vector<uint8_t>& b) {
  // Compares the first four bytes with the magic, lowest byte first. Input shorter than that is
  // taken for TOML.
  return b.size() >= 4 && b[0] == (PARSER_BLOB_MAGIC & 0xFF) && b[1] == ((PARSER_BLOB_MAGIC >> 8) & 0xFF) &&
         b[2] == ((PARSER_BLOB_MAGIC >> 16) & 0xFF) && b[3] == PARSER_BLOB_MAGIC >> 24;
}

}  // namespace

// Checks the options, loads all inputs into RunOptions and a Scenario, and only then opens the
// output and runs. Bad usage ends with kExitUsage, other failures with the default status of
// fail(). The events are written by callbacks during the run; the summary, the recording and the
// picture follow after it.
int main(int argc, char** argv) {
  CLI::App app{
      "Run the whole touch engine on a simulated controller (ZOR400A, ZOR400B or ZOR401A): send the configuration, "
      "download the "
      "firmware, start, play a scenario on the virtual panel and print the touch events the engine reports.",
      kProgram};
  app.footer(touchtools::fieldsHelp());
  app.set_version_flag("--version", touchtools::versionText(kProgram));
  std::string config, scenario, scenarioFile, output = "-", svg, firmware, model;
  std::vector<std::string> console;
  std::optional<int> logLevel;
  bool json = false, mm = false;
  app.add_option("-c,--config", config,
                 "Configuration: a TOML file or a configuration packet (config/touchsim.toml; '-': standard input)")
      ->required();
  CLI::Option* sc =
      app.add_option("-s,--scenario", scenario, std::string("Built-in scenario: ") + touchsim::builtinScenarios());
  CLI::Option* sf = app.add_option(
      "--scenario-file", scenarioFile,
      "Scenario file (contacts, noise, drift, faults, the panel's defects, interference and tuning response)");
  // The parser refuses both options together; that at least one is given is checked by hand after
  // parsing.
  sc->excludes(sf);
  app.add_option("--model", model,
                 std::string("Simulated controller: ") + touchsim::modelNames() +
                     " (default: the one the configuration's afe.sensor info.tsc_id names, else zor400a)");
  app.add_option("--firmware", firmware, "Controller firmware image or container (default: the simulator's own)");
  app.add_option("--console", console,
                 "Console commands sent at the end of the scenario: "
                 "\"reg read ADDR COUNT\", \"reg write ADDR VALUE...\", or the engine console's with numeric "
                 "arguments (help, version, \"noiseScan 1000 1200 100 2\"); every one runs, each failure is an "
                 "error line and the run exits 1");
  std::vector<std::string> panelStatements;
  app.add_option("--panel", panelStatements,
                 "A statement of the panel's faults and analog character, as in a scenario file, played with the "
                 "scenario: \"defect open-tx 3\", \"node-noise 9 2 60\", \"interference 1100 40\", "
                 "\"noise-band 900 1100 300\", \"tuning tx-phase 0 9\", \"noise 8\", \"drift 5\"");
  bool privileged = false;
  app.add_flag("--privileged", privileged,
               "Open the session as a privileged client, so that the console's privileged commands and the "
               "register reads and writes run");
  app.add_option("-o,--output", output, "Write the lines to this file instead of standard output");
  app.add_flag("--json", json, "JSON lines: a header, one object per frame, a summary");
  app.add_flag("--mm", mm, "Positions in millimetres instead of screen pixels");
  app.add_option("--svg", svg, "Draw the run as an SVG picture into this file");
  std::string record;
  app.add_option("--record", record,
                 "Write the frames the engine scanned to this recorded-frame file (touchreplay --frames reads it)");
  bool aue = false;
  std::string aueConfig;
  CLI::Option* aueOpt = app.add_flag(
      "--aue", aue,
      "Also run the use-case engine's stroke use case through the remote interface and print the stroke events it "
      "posts (symbol id and name, strokes), as touchreplay --aue does");
  app.add_option("--aue-config", aueConfig,
                 "With --aue: the use-case engine tables ([aue]) of this configuration (TOML or packet) instead of "
                 "the --config one's, e.g. config/reference.toml")
      ->needs(aueOpt);
  touchtools::addLogLevelOption(app, logLevel);
  if (const std::optional<int> status = touchtools::parseCommandLine(app, argc, argv, kProgram)) return *status;
  if (scenario.empty() && scenarioFile.empty())
    return fail("give --scenario NAME or --scenario-file FILE (see --help)", touchtools::kExitUsage);
  // The output defaults to "-", so "--svg -" is refused as well unless -o names a file. The same
  // holds for --record below.
  if (!svg.empty() && svg == output) return fail("--svg and --output name the same file", touchtools::kExitUsage);
  if (!record.empty() && (record == output || record == svg))
    return fail("--record and --output or --svg name the same file", touchtools::kExitUsage);
  for (const std::string* in : {&config, &scenarioFile, &firmware})
    if (!record.empty() && record != "-" && record == *in)
      return fail("the recording would replace the input " + *in, touchtools::kExitUsage);
  // Each comparison counts as 0 or 1, so a sum above 1 means that two options want standard input,
  // which can be read only once.
  if ((config == "-") + (scenarioFile == "-") + (firmware == "-") + (aueConfig == "-") > 1)
    return fail("only one input can be standard input", touchtools::kExitUsage);
  touchtools::setLogLevel(logLevel.value_or(3));

  std::string error;
  touchsim::RunOptions o;
  // The configuration is read once: standard input cannot be read again.
  if (!touchcfg::readFile(config, o.packet, error)) return fail(error);
  // TOML is copied to text first, because the packet built from it goes into the same vector. Only
  // the text can name a model: with a ready-made packet and no --model, the default of RunOptions
  // stays.
  if (!isPacket(o.packet)) {
    const std::string text(o.packet.begin(), o.packet.end());
    o.packet.clear();
    if (!touchcfg::buildPacket(text, touchtools::inputName(config), o.packet, error)) return fail(error);
    // Skipped when --model is given, so a configuration whose product id has no simulated model
    // can still be run on a chosen one.
    if (model.empty() && !touchsim::modelOfConfig(text, touchtools::inputName(config), o.model, error))
      return fail(error);
  }
  // The packet is decoded back into a configuration even when it was just built here, so TOML and
  // packet input take the same path to the panel size and report rate used below.
  auto cfg = touchreplay::newConfig();
  if (!touchreplay::configFromPacket(o.packet, *cfg, error)) return fail(touchtools::inputName(config) + ": " + error);
  if (!model.empty() && !touchsim::modelByName(model, o.model, error)) return fail(error, touchtools::kExitUsage);
  if (!firmware.empty() && !touchcfg::readFile(firmware, o.firmware, error)) return fail(error);
  // An empty image would leave the run to the simulator's own.
  if (!firmware.empty() && o.firmware.empty())
    return fail(touchtools::inputName(firmware) + ": an empty firmware image");
  touchsim::Scenario s;
  if (!scenario.empty() && !touchsim::builtinScenario(scenario, s, error)) return fail(error, touchtools::kExitUsage);
  if (scenario.empty() && !touchsim::loadScenario(scenarioFile, s, error)) return fail(error);
  // Applied after the scenario is loaded, because each statement adds to `s`.
  for (const std::string& statement : panelStatements)
    if (!touchsim::parsePanelStatements(statement, "--panel", s, error)) return fail(error, touchtools::kExitUsage);
  o.console = console;
  o.privileged = privileged;
  std::vector<uint8_t> auePacket;
  // As with --config, the file may be TOML or a packet. It supplies only the use-case engine's
  // tables; the controller is still configured from o.packet.
  if (aue && !aueConfig.empty()) {
    if (!touchcfg::readFile(aueConfig, auePacket, error)) return fail(error);
    if (!isPacket(auePacket)) {
      const std::string text(auePacket.begin(), auePacket.end());
      if (!touchcfg::buildPacket(text, touchtools::inputName(aueConfig), auePacket, error)) return fail(error);
    }
  }
  o.aue = aue;
  o.aue_packet = aueConfig.empty() ? o.packet : auePacket;
  int32_t strokeRate = 0;
  // Done before the output is opened, so tables that give no report rate end the program without
  // touching the output file.
  if (aue && !touchtools::strokeReportRateOf(o.aue_packet, strokeRate, error)) return fail(error);
  // The line counts come from the --config panel even when --aue-config supplies the tables, since
  // the strokes are drawn on the panel being simulated.
  o.aue_tx = cfg->lcd.numTxLine;
  o.aue_rx = cfg->lcd.numRxLine;

  touchtools::OutputFile out;
  if (!out.open(output, error)) return fail(error);
  // Line buffering lets a reader on a pipe see each event as it happens. It has to be set before
  // the first line is written.
  if (output == "-") std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const touchtools::Panel panel = touchtools::panelOf(*cfg, static_cast<uint32_t>(cfg->maxReportRate));
  const touchtools::Format fmt{mm};
  if (json) out.write(touchtools::headerJson(kProgram, panel, fmt) + "\n");
  std::optional<touchtools::SvgPicture> picture;
  if (!svg.empty()) picture.emplace(panel);
  // Touch events and stroke events arrive on two readers.
  std::mutex outLock;
  uint64_t strokeEvents = 0;
  // The picture gets every frame, and the test for printing comes after it, so a frame left out of
  // the text is still drawn. The lock covers both the picture and the output.
  o.on_frame = [&](const touchtools::FrameEvents& f) {
    std::lock_guard<std::mutex> l(outLock);
    if (picture) picture->add(f);
    if (!f.worthPrinting()) return;
    out.write((json ? touchtools::frameJson(f, panel, fmt) : touchtools::frameText(f, panel, fmt)) + "\n");
  };
  // The counter shares the lock with the output. It is added to the summary line after the run,
  // since the summary itself comes from run().
  o.on_stroke = [&](const touchtools::StrokeSymbol& symbol) {
    std::lock_guard<std::mutex> l(outLock);
    ++strokeEvents;
    out.write((json ? touchtools::strokeJson(symbol) : touchtools::strokeText(symbol)) + "\n");
  };
  // In text form the kind of session is told once, before the first reply. In JSON each console
  // object carries it, so a line can be read by itself.
  bool sessionTold = false;
  const char* session = privileged ? "privileged" : "unprivileged";
  o.on_console = [&](const std::string& cmd, const std::string& reply) {
    std::lock_guard<std::mutex> l(outLock);
    if (json) {
      out.write("{\"event\":\"console\",\"session\":\"" + std::string(session) + "\",\"command\":" +
                touchtools::jsonString(cmd) + ",\"reply\":" + touchtools::jsonString(reply) + "}\n");
      return;
    }
    if (!sessionTold) out.write(std::string("console session: ") + session + "\n");
    sessionTold = true;
    out.write("console " + cmd + ":\n" + reply + "\n");
  };
  // The callback is set only with --record, because its presence is what makes the framework log
  // every frame. The recorder keeps its own error, which is looked at after the run.
  std::optional<touchsim::FrameRecorder> recorder;
  if (!record.empty()) {
    recorder.emplace(*cfg);
    o.on_logged_frame = [&](const touchsim::LoggedFrame& f) { recorder->add(f); };
  }
  touchtools::Summary summary;
  // A run that played keeps its output when a console command failed.
  bool played = false;
  const bool ran = touchsim::run(s, o, summary, error, &played);
  // Without a played scenario there are no events to keep, so the program ends here and commit()
  // is not reached.
  if (!played) return fail(error);
  std::string summaryLine = json ? touchtools::summaryJson(summary) : touchtools::summaryText(summary);
  if (aue) touchtools::addStrokeEventCount(summaryLine, json, strokeEvents);
  // In JSON the summary is the last line of the output. In text form it goes through printError
  // after the commit, which keeps the output to the events and replies.
  if (json) out.write(summaryLine + "\n");
  std::string outError;
  if (!out.commit(outError)) return fail(outError);
  if (!json) touchtools::printError(kProgram, summaryLine);
  if (!record.empty()) {
    // Checked before writing, so a recording that met a frame not belonging to the panel is not
    // saved. The event output has been committed by then and stays.
    if (!recorder->error().empty()) return fail("--record: " + recorder->error());
    std::string recError;
    if (!touchreplay::writeRecording(record, recorder->recording(), recError)) return fail(recError);
  }
  if (picture) {
    std::string svgError;
    if (!touchtools::writeWholeText(svg, picture->render("touchsim scenario " + s.name), svgError))
      return fail(svgError);
  }
  // A run that failed after playing gets here with its output, recording and picture written. Its
  // error lines are printed last and the exit status still reports the failure.
  return ran ? touchtools::kExitOk : fail(error);
}
