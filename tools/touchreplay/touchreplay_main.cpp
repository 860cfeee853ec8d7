// touchreplay --config FILE (--scenario NAME | --frames FILE) [--json] [--mm] [-o FILE] [--record FILE]
//             [--svg FILE [--frame N]] [--aue] [--log-level N]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "aue_host.h"
#include "tool_app.h"
#include "tool_cli.h"
#include "tool_files.h"
#include "touch_svg.h"
#include "touchreplay.h"

namespace {

// Checks the command line, loads the configuration, gets frames from a scenario or a recording,
// and runs them through the algorithm with callbacks that print and draw. The configuration comes
// first because a scenario is rendered on its panel. Frames and configuration are compared before
// the line output is opened, so a mismatch does not touch that file. During the run the callbacks
// share the output, the picture and the stroke counter; the output is committed and the picture
// written only after the run succeeds.
constexpr const char* kProgram = "touchreplay";

constexpr const char* kAueHelp =
    "\n\nWith --aue, after the frame that finished it, each stroke event of the stroke use case:\n"
    "  stroke frame N t=...us symbol=ID NAME strokes=K points=A+B+...\n"
    "  (JSON: {\"event\":\"stroke\",...,\"symbolId\":ID,\"symbol\":NAME,\"strokes\":[[[x,y],...],...]})\n"
    "  NAME: double-tap, circle, C, E, M, S, V, W, Z, user N; the points are the engine's screen pixels\n"
    "  whatever --mm says. The use case takes 30 touch reports a second: the framework hands it one\n"
    "  frame of a faster recording in each of its periods.";

// Returns the exit status, so a failing check in main can end with a single return statement.
// Command line mistakes pass kExitUsage instead of the default.
int fail(const std::string& message, int status = touchtools::kExitFailure) {
  return touchtools::failWith(kProgram, message, status);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Run raw frames through the touch algorithm and print the touch events of every frame: a recorded-frame "
      "file, or a built-in scenario.",
      kProgram};
  app.footer(std::string(touchtools::fieldsHelp()) + kAueHelp);
  app.set_version_flag("--version", touchtools::versionText(kProgram));
  std::string config;
  std::string frames;
  std::string scenario;
  std::string record;
  std::string output = "-";
  std::string svg;
  // Optional, because 0 is a valid frame number and could not also stand for "not given".
  std::optional<uint64_t> frameN;
  std::optional<int> logLevel;
  bool json = false;
  bool mm = false;
  bool aue = false;
  app.add_option("-c,--config", config, "Configuration: a TOML file or a configuration packet ('-': standard input)")
      ->required();
  CLI::Option* framesOpt =
      app.add_option("-f,--frames", frames, "Recorded-frame file (KFRM) to replay ('-': standard input)");
  CLI::Option* scenarioOpt = app.add_option(
      "-s,--scenario", scenario,
      "Built-in scenario to replay: tap, drag, pinch, palm, or a symbol drawn at 30 Hz: double-tap, c, circle");
  // This rules out giving both sources; giving neither is caught after parsing.
  framesOpt->excludes(scenarioOpt);
  app.add_option("-r,--record", record, "Also write the scenario's raw frames to this recorded-frame file")
      ->needs(scenarioOpt);
  app.add_option("-o,--output", output, "Write the lines to this file instead of standard output");
  app.add_flag("--json", json, "JSON lines: a header, one object per frame, a summary");
  app.add_flag("--mm", mm, "Positions in millimetres instead of screen pixels");
  CLI::Option* svgOpt = app.add_option("--svg", svg, "Draw the run as an SVG picture into this file");
  app.add_option("--frame", frameN, "With --svg: the delta image of input frame N as a heat map under the picture")
      ->needs(svgOpt);
  app.add_flag("--aue", aue,
               "Also hand each frame's touch output to the use-case engine's stroke use case and print the stroke "
               "events it posts (symbol id and name, strokes)");
  touchtools::addLogLevelOption(app, logLevel);
  // A status means that the program ends here; an empty optional means carry on.
  if (const std::optional<int> status = touchtools::parseCommandLine(app, argc, argv, kProgram)) return *status;
  if (frames.empty() && scenario.empty())
    return fail("give --frames FILE or --scenario NAME (see --help)", touchtools::kExitUsage);
  if (config == "-" && frames == "-") return fail("only one input can be standard input", touchtools::kExitUsage);
  // Each comparison counts as 0 or 1. As output defaults to "-", --svg - alone already gives 2 and
  // is refused; it needs -o FILE beside it. Options left out are empty strings and count as 0.
  if ((output == "-") + (record == "-") + (svg == "-") > 1)
    return fail("only one output can be standard output", touchtools::kExitUsage);
  // Paths are compared as typed. Standard streams and options left out are skipped, since they
  // cannot overwrite an input file.
  for (const std::string* out : {&output, &record, &svg})
    for (const std::string* in : {&config, &frames})
      if (!out->empty() && *out != "-" && *out == *in)
        return fail("the output would replace the input " + *in, touchtools::kExitUsage);
  if (logLevel) touchtools::setLogLevel(*logLevel);

  std::string error;
  auto cfg = touchreplay::newConfig();
  std::vector<uint8_t> packet;
  // The packet is kept beside the parsed record because the stroke use case is opened from the
  // packet itself.
  if (!touchreplay::loadConfig(config, *cfg, error, &packet)) return fail(error);

  // Frames: a scenario in memory, or a recording streamed frame by frame.
  touchreplay::Recording rec;
  // next refers to rec or to this reader without copying, so both are declared in main's scope,
  // where they outlive the run.
  touchreplay::RecordingReader reader;
  touchreplay::RecordingHeader header;
  touchreplay::NextFrame next;
  if (!scenario.empty()) {
    if (!touchreplay::makeScenario(scenario, *cfg, rec, error)) return fail(error);
    // Written before the replay, so the recording is there even when a later step fails.
    if (!record.empty() && !touchreplay::writeRecording(record, rec, error)) return fail(error);
    header = rec.header();
    next = touchreplay::framesOf(rec);
  } else {
    if (!reader.open(frames, error)) return fail(error);
    header = reader.header();
    next = [&reader](uint64_t& t, std::vector<int16_t>& raw, std::string& err) { return reader.next(t, raw, err); };
  }
  // run makes the same check, but here it comes before the output is opened and before the rate is
  // compared with the stroke use case's.
  if (!touchreplay::checkRecordingFits(*cfg, header, error)) return fail(error);

  touchtools::AueHost strokes;
  uint64_t strokeEvents = 0;
  if (aue) {
    if (!strokes.open(packet, cfg->lcd.numTxLine, cfg->lcd.numRxLine, error)) return fail(error);
    // The test for a rate below 1 protects the unsigned cast. With a use case at 30 Hz, a
    // recording at 30 Hz passes and one at 25 Hz is refused.
    if (strokes.reportRateHz() < 1 || header.reportRateHz < static_cast<uint32_t>(strokes.reportRateHz()))
      return fail("the recording's report rate of " + std::to_string(header.reportRateHz) +
                  " Hz is below the stroke use case's " + std::to_string(strokes.reportRateHz()) + " Hz");
  }

  touchtools::OutputFile out;
  if (!out.open(output, error)) return fail(error);
  // setvbuf has to come before anything is written to the stream, so it precedes the JSON header.
  if (output == "-") std::setvbuf(stdout, nullptr, _IOLBF, 0);  // one line per frame as it is computed
  const touchtools::Panel panel = touchtools::panelOf(*cfg, header.reportRateHz);
  const touchtools::Format fmt{mm};
  if (json) out.write(touchtools::headerJson(kProgram, panel, fmt) + "\n");

  std::optional<touchtools::SvgPicture> picture;
  if (!svg.empty()) picture.emplace(panel);
  touchreplay::RunSink sink;
  // The picture takes in the frames that are not worth printing too, so it is fed before that
  // test. A failed write returns false and so stops the run.
  sink.onFrame = [&](const touchtools::FrameEvents& f) {
    if (picture) picture->add(f);
    if (!f.worthPrinting()) return true;
    return out.write((json ? touchtools::frameJson(f, panel, fmt) : touchtools::frameText(f, panel, fmt)) + "\n");
  };
  if (aue) {
    sink.onOutput = [&](uint64_t f, uint64_t t, const kora_touch_output_type& o, std::string& err) {
      touchtools::StrokeSymbol symbol;
      const int got = strokes.frame(o, f, t, symbol, err);
      // A negative result is an error and stops the run, 0 means that no stroke is finished and
      // the run goes on, and a positive one leaves a symbol to print.
      if (got <= 0) return got == 0;
      ++strokeEvents;
      return out.write((json ? touchtools::strokeJson(symbol) : touchtools::strokeText(symbol)) + "\n");
    };
  }
  sink.onDelta = [&](uint64_t f, std::span<const int16_t> delta) {
    if (picture) picture->setHeatMap(f, delta);
  };
  touchtools::Summary summary;
  // Without --frame, kNoFrame is passed: the largest 64-bit value, which a run's frame counter
  // does not reach in practice.
  const bool ran = touchreplay::run(*cfg, header, next, sink, summary, error, frameN.value_or(touchreplay::kNoFrame));
  // After a failed write, run can only say that the output stopped it, so commit is called to put
  // the output's own message into error.
  if (!ran && out.failed()) {
    out.commit(error);
    return fail(error);
  }
  if (!ran) return fail(error);
  // Frames count from 0: in a run of 20 frames the last is 19, so --frame 20 matches none and no
  // heat map is set.
  if (picture && frameN && !picture->hasHeatMap())
    return fail("--frame " + std::to_string(*frameN) + ": the run has only " + std::to_string(summary.frames) +
                " frames");
  std::string summaryLine = json ? touchtools::summaryJson(summary) : touchtools::summaryText(summary);
  if (aue) touchtools::addStrokeEventCount(summaryLine, json, strokeEvents);
  // In JSON mode the summary is the last line of the output and must be written before the commit.
  // In text mode it goes through printError afterwards, which keeps it out of the event lines.
  if (json) out.write(summaryLine + "\n");
  if (!out.commit(error)) return fail(error);
  if (!json) touchtools::printError(kProgram, summaryLine);

  if (picture) {
    const std::string title = scenario.empty() ? "touchreplay " + frames : "touchreplay scenario " + scenario;
    if (!touchtools::writeWholeText(svg, picture->render(title), error)) return fail(error);
  }
  return touchtools::kExitOk;
}
