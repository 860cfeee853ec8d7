// touchmatrix -c CONFIG [--half tune|report|all] [--panel NAME]... [--category NAME]... [--touchreplay PROGRAM]
//             [--json] [--seeds] [--list] [--write DIR] [-o FILE]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "tool_app.h"
#include "tool_cli.h"
#include "tool_files.h"
#include "touchcfg.h"
#include "touchmatrix.h"

namespace {

// Turns a command line into one of three jobs: listing the categories, writing rendered recordings
// with their truth, or replaying and scoring them into a table. The options fill one RunOptions,
// which goes on to writeCases or runMatrix, while the local flags choose the job and the shape of
// the table. Whichever job runs leaves its result in a single string, which is written out at the
// end. A job that fails returns before the output is opened.
constexpr const char* kProgram = "touchmatrix";

// The limits are spelled out by hand here, so a change of the scorer's kMatchMm or of the table's
// columns has to be carried over into this text.
constexpr const char* kColumns =
    "Columns, summed over the half's seeds of a category on a panel:\n"
    "  frames          input frames of the recordings\n"
    "  ghost frames    frames with a reported point more than 5 mm from every finger\n"
    "  ghost contacts  contacts that were such a point at least once\n"
    "  ghosts at once  most such points in one frame\n"
    "  lost            frames of a held firm finger without a point within 5 mm, of all such finger-frames\n"
    "                  (held: from its 5th frame on; firm: 250 counts and more, sigma 0.7 line and more)\n"
    "  weak lost       the same for light, narrow and stylus fingers\n"
    "  splits          finger-frames with two or more points\n"
    "  id changes      a held finger's point under another contact than in its last report\n"
    "                  (a new identifier, or an up and a new down)\n"
    "  error mm        distance of a held finger's nearest point, mean and max\n"
    "  jitter um       mean move of the point of a finger that did not move, same contact";

int fail(const std::string& message, int status = touchtools::kExitFailure) {
  return touchtools::failWith(kProgram, message, status);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "The robustness matrix: seeded raw-frame recordings of spikes, line noise, hovers, streaks, water, drift, "
      "close pairs, weak fingers, edges and motions on 16 x 28 and 40 x 52 panels, replayed through the touch "
      "algorithm as touchreplay runs it and scored against where the fingers were.",
      kProgram};
  app.footer(kColumns);
  app.set_version_flag("--version", touchtools::versionText(kProgram));
  touchmatrix::RunOptions o;
  std::string half = "report";
  std::string output = "-";
  std::string writeDir;
  std::string before;
  bool json = false;
  bool perSeed = false;
  bool list = false;
  std::optional<int> logLevel;
  // Being required, the configuration must be named even for --list, which does not read it.
  app.add_option("-c,--config", o.config,
                 "Reference configuration (TOML) of the 16 x 28 panel; the 40 x 52 one is made from it")
      ->required();
  app.add_option("--half", half, "Seeds: tune (for choosing settings and rules), report (the default), all")
      ->check(CLI::IsMember({"tune", "report", "all"}));
  app.add_option("--panel", o.panels, "Only this panel (16x28, 40x52); repeatable")
      ->check(CLI::IsMember({"16x28", "40x52"}));
  app.add_option("--category", o.categories, "Only this category (see --list); repeatable");
  app.add_option("--touchreplay", o.touchreplay,
                 "Score this touchreplay program (of any build) on the recordings instead of this build's engine");
  app.add_option("--write", writeDir,
                 "Write the recordings (NAME.kfrm) and their truth (NAME.truth.json) into this directory; no scoring");
  app.add_option("--before", before,
                 "JSON lines of another run (--json) to show beside this one's figures, as 'before / now'");
  app.add_option("-o,--output", output, "Write the table to this file instead of standard output");
  app.add_flag("--json", json, "JSON lines: one object per category and panel");
  app.add_flag("--seeds", perSeed, "Also each seed's own figures");
  app.add_flag("--list", list, "List the categories and what each renders");
  touchtools::addLogLevelOption(app, logLevel);
  // A returned status means the command line has already settled the run; no value means carry on.
  if (const std::optional<int> status = touchtools::parseCommandLine(app, argc, argv, kProgram)) return *status;
  if (logLevel) touchtools::setLogLevel(*logLevel);
  // IsMember has limited the word to three, so the last branch stands for report.
  o.half = half == "tune"  ? touchmatrix::Half::Tune
           : half == "all" ? touchmatrix::Half::All
                           : touchmatrix::Half::Report;
  // Checked up front because runMatrix and writeCases merely skip categories that match no name: a
  // misspelt one would give an empty table instead of an error.
  for (const std::string& c : o.categories)
    if (touchmatrix::findCategory(c) == nullptr)
      return fail("unknown category '" + c + "' (see --list)", touchtools::kExitUsage);

  std::string error;
  std::string text;
  // The order settles conflicts: --list wins over --write, and --write wins over scoring.
  if (list) {
    for (const touchmatrix::Category& c : touchmatrix::categories()) text += std::string(c.name) + ": " + c.what + "\n";
  } else if (!writeDir.empty()) {
    std::string names;
    if (!touchmatrix::writeCases(o, writeDir, names, error)) return fail(error);
    text = names;
  } else {
    std::vector<touchmatrix::Row> rows;
    if (!touchmatrix::runMatrix(o, rows, error)) return fail(error);
    // Stays empty without --before. tableText then gets a null pointer, not an empty table,
    // because it drops each row that has no counterpart in the table it is given.
    std::vector<touchmatrix::Row> was;
    if (!before.empty()) {
      std::vector<uint8_t> bytes;
      // Reading and parsing share one error path, so the message starts with the file's name in
      // both cases.
      if (!touchcfg::readFile(before, bytes, error) ||
          !touchmatrix::parseTableJson(std::string(bytes.begin(), bytes.end()), was, error))
        return fail(before + ": " + error);
    }
    text = json ? touchmatrix::tableJson(rows, perSeed)
                : touchmatrix::tableText(rows, perSeed, before.empty() ? nullptr : &was);
  }
  // Opened only now, so a failed run does not touch an output file from an earlier one.
  touchtools::OutputFile out;
  if (!out.open(output, error) || !out.write(text) || !out.commit(error)) return fail(error);
  return touchtools::kExitOk;
}
