// The matrix's run: every chosen category on every chosen panel and seed,
// through this build's engine or another build's touchreplay program, and
// its table.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "panel_config.h"
#include "tool_files.h"
#include "touchcfg.h"
#include "touchmatrix.h"

namespace touchmatrix {

namespace {

// Renders each chosen case, has it replayed by the linked engine or by an external touchreplay
// process, and gathers the scores into one row per panel and category. Both replay paths end in
// the same list of reported frames, so the scoring after them is shared. For the external path the
// panel's configuration is written to a temporary directory first, then each recording is written,
// replayed and deleted in turn. The rows are then formatted as a text table or as JSON lines, and
// those lines can be parsed back as the earlier side of a comparison. A separate path writes the
// cases and their truth to disk without replaying them.
std::string shellQuote(const std::string& s) {
  std::string o = "'";
  // A single quote cannot be escaped inside single quotes in the shell, so the string is closed,
  // an escaped quote added and the string reopened: it's becomes 'it'\''s'.
  for (const char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return o + "'";
}

// A directory of its own for the files handed to another build.
class TempDir {
 public:
  // Creates the directory, under TMPDIR when that is set and not empty, else under /tmp. It must
  // succeed before file() is used, since file() builds on path_.
  bool make(std::string& error) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/touchmatrix.XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer with its own
    // terminating null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      error = "cannot make a directory in " + tmpl.substr(0, tmpl.rfind('/'));
      return false;
    }
    // Set on success only; an empty path_ tells the destructor that there is no directory to
    // remove.
    path_ = buf.data();
    return true;
  }
  // The files go first because rmdir removes only an empty directory. Recordings that runMatrix
  // has already deleted are still listed here, and the failed second remove is ignored.
  ~TempDir() {
    for (const std::string& f : files_) std::remove(f.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  // Creates nothing: it returns a path for the caller to write and remembers it for the
  // destructor. A file put into the directory without going through here would make the final
  // rmdir fail.
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Runs the command through the shell, so callers have to quote its arguments, and collects its
// standard output until end of file. Standard error is not captured and goes where this program's
// own goes.
bool runProgram(const std::string& command, std::string& out, std::string& error) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    error = "cannot run " + command;
    return false;
  }
  out.clear();
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the process and returns a wait status, not the plain exit code: on Linux an
  // exit code of 1 appears as 256 in the message below.
  const int status = pclose(p);
  if (status != 0) {
    error = "the command failed (status " + std::to_string(status) + "): " + command;
    return false;
  }
  return true;
}

}  // namespace

// Fills rows panel by panel, then by category, with the seeds summed inside each row. The first
// failure ends the run with error set, and rows may then hold the rows finished so far.
bool runMatrix(const RunOptions& o, std::vector<Row>& rows, std::string& error) {
  rows.clear();
  std::vector<uint8_t> bytes;
  if (!touchcfg::readFile(o.config, bytes, error)) return false;
  const std::string text(bytes.begin(), bytes.end());
  // Tested before anything is rendered, so a wrong path gives a clear message rather than a shell
  // failure at the first case.
  if (!o.touchreplay.empty() && access(o.touchreplay.c_str(), X_OK) != 0) {
    error = o.touchreplay + ": not a program this user can run";
    return false;
  }
  // Lives outside the loops so that the panel configurations last for the whole run, and its
  // destructor cleans up on each of the early returns below.
  TempDir tmp;
  if (!o.touchreplay.empty() && !tmp.make(error)) return false;
  for (const PanelSize& p : kPanels) {
    // An empty list of panels, categories or seeds means no restriction.
    if (!o.panels.empty() && std::find(o.panels.begin(), o.panels.end(), p.name) == o.panels.end()) continue;
    const std::string panelText = touchtools::panelConfigText(text, p.tx, p.rx, error);
    // Empty text is the sign of failure here; the message in error then gets the configuration's
    // name in front.
    if (panelText.empty()) {
      error = o.config + ": " + error;
      return false;
    }
    auto cfg = touchreplay::newConfig();
    if (!touchreplay::configFromToml(panelText, touchtools::inputName(o.config), *cfg, error)) return false;
    const touchtools::Panel panel = touchtools::panelOf(*cfg, kRateHz);
    // Has to pass before scoring, because the conversions to millimetres only scale and shift and
    // would misplace points on swapped or flipped axes.
    if (!checkAxes(panel, error)) return false;
    std::string panelConfig;
    if (!o.touchreplay.empty()) {
      // Written once per panel and shared by its cases; the external program reads the same text
      // that was parsed into cfg.
      panelConfig = tmp.file(std::string(p.name) + ".toml");
      if (!touchtools::writeWholeText(panelConfig, panelText, error)) return false;
    }
    for (const Category& c : categories()) {
      if (!o.categories.empty() && std::find(o.categories.begin(), o.categories.end(), c.name) == o.categories.end())
        continue;
      Row row{c.name, p.name, {}, {}};
      // The seed numbers run through both halves, from 0 to 2 * kSeedsPerHalf - 1, and inHalf
      // picks those of the chosen one.
      for (uint32_t seed = 0; seed < 2 * kSeedsPerHalf; ++seed) {
        if (!inHalf(o.half, seed)) continue;
        if (!o.seeds.empty() && std::find(o.seeds.begin(), o.seeds.end(), seed) == o.seeds.end()) continue;
        Case k;
        makeCase(c, p, seed, k);
        std::vector<ReportedFrame> reported;
        if (o.touchreplay.empty()) {
          if (!replayInProcess(*cfg, k, reported, error)) return false;
        } else {
          // Category, panel and seed together make the name unique within a run.
          const std::string rec = tmp.file(std::string(c.name) + "-" + p.name + "-" + std::to_string(seed) + ".kfrm");
          if (!touchreplay::writeRecording(rec, k.rec, error)) return false;
          std::string out;
          const bool ran = runProgram(
              shellQuote(o.touchreplay) + " -c " + shellQuote(panelConfig) + " -f " + shellQuote(rec) + " --json", out,
              error);
          // Deleted before the result is checked, so the directory holds at most one recording at
          // a time, even when the program failed.
          std::remove(rec.c_str());
          // The frame count of the recording goes along so that the parser can refuse a frame
          // number beyond its end.
          if (!ran || !parseReplayJson(out, k.rec.frameCount(), panel, reported, error)) return false;
        }
        Score s;
        score(k, reported, panel, s);
        row.seeds.push_back({seed, s});
        // The total adds up sums and sample counts, not finished means, so a seed with more
        // samples weighs more in the row's averages.
        row.total.add(s);
      }
      rows.push_back(std::move(row));
    }
  }
  return true;
}

// Writes a configuration per panel and two files per case, a recording and its truth. A case's
// name is appended to names, one per line, only after both of its files have been written.
bool writeCases(const RunOptions& o, const std::string& dir, std::string& names, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!touchcfg::readFile(o.config, bytes, error)) return false;
  const std::string text(bytes.begin(), bytes.end());
  // Indexed by the numeric value of FingerState, so the order must follow that enum; a new state
  // needs an entry here as well.
  static const char* const kStates[] = {"landing", "held", "lifted"};
  for (const PanelSize& p : kPanels) {
    if (!o.panels.empty() && std::find(o.panels.begin(), o.panels.end(), p.name) == o.panels.end()) continue;
    const std::string panelText = touchtools::panelConfigText(text, p.tx, p.rx, error);
    // The configuration lands beside the recordings, so that they can be replayed with the
    // settings made for their panel.
    if (panelText.empty() || !touchtools::writeWholeText(dir + "/" + p.name + ".toml", panelText, error)) return false;
    for (const Category& c : categories()) {
      if (!o.categories.empty() && std::find(o.categories.begin(), o.categories.end(), c.name) == o.categories.end())
        continue;
      for (uint32_t seed = 0; seed < 2 * kSeedsPerHalf; ++seed) {
        if (!inHalf(o.half, seed)) continue;
        Case k;
        makeCase(c, p, seed, k);
        const std::string name = std::string(c.name) + "-" + p.name + "-" + std::to_string(seed);
        std::string truth;
        // One JSON object per line and frame. A frame without fingers still gets its line, with an
        // empty array, so line n stays frame n, counted from 0.
        for (size_t f = 0; f < k.truth.size(); ++f) {
          nlohmann::json fingers = nlohmann::json::array();
          for (const TrueFinger& t : k.truth[f])
            fingers.push_back({{"track", t.track},
                               {"x", t.x},
                               {"y", t.y},
                               {"weak", t.weak},
                               {"still", t.still},
                               {"state", kStates[static_cast<int>(t.state)]}});
          truth += nlohmann::json{{"frame", f}, {"fingers", fingers}}.dump() + "\n";
        }
        if (!touchreplay::writeRecording(dir + "/" + name + ".kfrm", k.rec, error) ||
            !touchtools::writeWholeText(dir + "/" + name + ".truth.json", truth, error))
          return false;
        names += name + "\n";
      }
    }
  }
  return true;
}

namespace {

std::string fixed(double v, int digits) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return b;
}

// The cells of a row: counts, then the position and jitter figures.
std::vector<std::string> cellsOf(const Score& s) {
  const auto n = [](uint64_t v) { return std::to_string(v); };
  // The order must match the header in tableText: these 11 cells follow the category and panel to
  // make its 13 columns. A figure without samples becomes a dash, which avoids a division by zero
  // and keeps it apart from a true 0. Steps are summed in millimetres and shown in micrometres:
  // 2.5 mm over 50 steps gives 50.
  return {n(s.frames),
          n(s.ghostFrames),
          n(s.ghostContacts),
          n(s.maxGhosts),
          n(s.lost) + " of " + n(s.heldFrames),
          s.weakFrames > 0 ? n(s.weakLost) + " of " + n(s.weakFrames) : "-",
          n(s.splits),
          n(s.idChanges),
          s.errN > 0 ? fixed(s.errSum / static_cast<double>(s.errN), 2) : "-",
          s.errN > 0 ? fixed(s.errMax, 2) : "-",
          s.stepN > 0 ? fixed(1000.0 * s.stepSum / static_cast<double>(s.stepN), 0) : "-"};
}

// Formats one table row. With a before score the cells read old / new, so 4 ghost frames that
// became 1 show as 4 / 1; without one they hold the new figure alone.
std::string line(const std::string& name, const std::string& panel, const Score& s, const Score* before) {
  const std::vector<std::string> now = cellsOf(s);
  std::vector<std::string> was;
  if (before != nullptr) was = cellsOf(*before);
  std::string t = "| " + name + " | " + panel;
  for (size_t i = 0; i < now.size(); ++i) {
    // The frame count is the recordings', the same for both runs.
    const bool both = before != nullptr && i > 0;
    t += " | " + (both ? was[i] + " / " + now[i] : now[i]);
  }
  return t + " |\n";
}

}  // namespace

// Given a before table, prints only rows found in both runs, so that each figure stands beside one
// for the same category and panel.
std::string tableText(const std::vector<Row>& rows, bool perSeed, const std::vector<Row>* before) {
  std::string t =
      "| category | panel | frames | ghost frames | ghost contacts | ghosts at once | lost | weak lost | splits | "
      "id changes | error mm | max mm | jitter um |\n"
      "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Row& r : rows) {
    // The search does not stop at a match, so if the earlier run lists a category and panel twice,
    // its last entry counts.
    const Score* was = nullptr;
    if (before != nullptr)
      for (const Row& b : *before)
        if (b.category == r.category && b.panel == r.panel) was = &b.total;
    if (before != nullptr && was == nullptr) continue;
    t += line(r.category, r.panel, r.total, was);
    // A table read back by parseTableJson holds totals but no seeds, so a comparison has nothing
    // to set beside the seed rows and leaves them out.
    if (!perSeed || before != nullptr) continue;
    for (const auto& [seed, s] : r.seeds) t += line(r.category + " seed " + std::to_string(seed), r.panel, s, nullptr);
  }
  // Every category of a panel together, when there are several.
  for (const PanelSize& p : kPanels) {
    // Both sums take in the same matched rows, so a category missing from the earlier run does not
    // tilt the comparison.
    Score all, allBefore;
    size_t n = 0;
    for (const Row& r : rows) {
      if (r.panel != p.name) continue;
      const Score* was = nullptr;
      if (before != nullptr)
        for (const Row& b : *before)
          if (b.category == r.category && b.panel == r.panel) was = &b.total;
      if (before != nullptr && was == nullptr) continue;
      all.add(r.total);
      if (was != nullptr) allBefore.add(*was);
      ++n;
    }
    // With a single category the sum would only repeat the row above.
    if (n > 1) t += line("all", p.name, all, before != nullptr ? &allBefore : nullptr);
  }
  return t;
}

namespace {

// The keys are read back by parseTableJson and must change together with it. Each mean travels
// with its sample count, positions or stillSteps, because the reader needs both to rebuild the
// sum; without samples the mean is written as 0.
nlohmann::json jsonOf(const Score& s) {
  return {{"recordings", s.recordings},
          {"frames", s.frames},
          {"ghostFrames", s.ghostFrames},
          {"ghosts", s.ghosts},
          {"maxGhosts", s.maxGhosts},
          {"ghostContacts", s.ghostContacts},
          {"heldFrames", s.heldFrames},
          {"lost", s.lost},
          {"weakFrames", s.weakFrames},
          {"weakLost", s.weakLost},
          {"splits", s.splits},
          {"idChanges", s.idChanges},
          {"errorMeanMm", s.errN > 0 ? s.errSum / static_cast<double>(s.errN) : 0.0},
          {"errorMaxMm", s.errMax},
          {"positions", s.errN},
          {"stillSteps", s.stepN},
          {"jitterUm", s.stepN > 0 ? 1000.0 * s.stepSum / static_cast<double>(s.stepN) : 0.0}};
}

}  // namespace

// dump() without an indent keeps each object on one line, which is what lets the reader split the
// text at newlines.
std::string tableJson(const std::vector<Row>& rows, bool perSeed) {
  std::string t;
  for (const Row& r : rows) {
    nlohmann::json j = jsonOf(r.total);
    j["event"] = "category";
    j["category"] = r.category;
    j["panel"] = r.panel;
    if (perSeed) {
      nlohmann::json seeds = nlohmann::json::array();
      for (const auto& [seed, s] : r.seeds) {
        nlohmann::json js = jsonOf(s);
        js["seed"] = seed;
        seeds.push_back(js);
      }
      j["seeds"] = seeds;
    }
    t += j.dump() + "\n";
  }
  return t;
}

// Restores the totals of each line; a seeds array is ignored. Missing numbers read as 0, while a
// line that is not a category object ends the parse with an error.
bool parseTableJson(const std::string& text, std::vector<Row>& rows, std::string& error) {
  rows.clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    // The last line may lack its newline; at then moves past the end and the loop stops.
    if (eol == std::string::npos) eol = text.size();
    const std::string l = text.substr(at, eol - at);
    at = eol + 1;
    if (l.empty()) continue;
    // The false argument turns parse exceptions off, so bad text arrives as a discarded value.
    const nlohmann::json j = nlohmann::json::parse(l, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("event", "") != "category") {
      error = "not a line of touchmatrix --json: " + l.substr(0, 80);
      return false;
    }
    Row r;
    r.category = j.value("category", "");
    r.panel = j.value("panel", "");
    Score& s = r.total;
    s.recordings = j.value("recordings", uint64_t{0});
    s.frames = j.value("frames", uint64_t{0});
    s.ghostFrames = j.value("ghostFrames", uint64_t{0});
    s.ghosts = j.value("ghosts", uint64_t{0});
    s.maxGhosts = j.value("maxGhosts", uint64_t{0});
    s.ghostContacts = j.value("ghostContacts", uint64_t{0});
    s.heldFrames = j.value("heldFrames", uint64_t{0});
    s.lost = j.value("lost", uint64_t{0});
    s.weakFrames = j.value("weakFrames", uint64_t{0});
    s.weakLost = j.value("weakLost", uint64_t{0});
    s.splits = j.value("splits", uint64_t{0});
    s.idChanges = j.value("idChanges", uint64_t{0});
    // Means come back as sums over one sample each.
    s.errN = j.value("positions", uint64_t{0});
    // Undoes the division in jsonOf: a mean of 0.5 mm over 200 positions gives a sum of 100, so
    // add() can weigh this row properly against others.
    s.errSum = j.value("errorMeanMm", 0.0) * static_cast<double>(s.errN);
    s.errMax = j.value("errorMaxMm", 0.0);
    s.stepN = j.value("stillSteps", uint64_t{0});
    // Micrometres go back to millimetres first: 20 um over 50 steps is a sum of 1 mm.
    s.stepSum = j.value("jitterUm", 0.0) / 1000.0 * static_cast<double>(s.stepN);
    rows.push_back(std::move(r));
  }
  return true;
}

}  // namespace touchmatrix
