// Built-in scenarios and the scenario file of touchsim.
#include <sstream>

#include "tool_files.h"
#include "touchsim.h"

namespace touchsim {

namespace {

// Microseconds in a millisecond: scenario times are written in milliseconds and stored in
// microseconds.
constexpr uint64_t kMs = 1000;
// Contacts start after the engine has taken its baseline.
constexpr uint64_t kSettleMs = 500;

// Times count from the end of the settling period, so contact(0, 150, ...) touches at 500000 us
// and lifts at 650000 us. Peak and size stay constant over the contact, while the position has
// separate start and end values.
SimContact contact(uint64_t t0_ms, uint64_t t1_ms, double x0, double y0, double x1, double y1, double peak = 600,
                   double sigma = 0.8) {
  SimContact c;
  c.t0_us = (kSettleMs + t0_ms) * kMs;
  c.t1_us = (kSettleMs + t1_ms) * kMs;
  c.x0 = x0, c.y0 = y0, c.x1 = x1, c.y1 = y1;
  c.peak0 = c.peak1 = peak;
  c.sigma0 = c.sigma1 = sigma;
  return c;
}

// Leaves f unchanged when the word names no fault.
bool fault_of(const std::string& word, SimFault& f) {
  static const std::pair<const char*, SimFault> kNames[] = {{"error", SimFault::ErrorBit},
                                                            {"reset", SimFault::SpontaneousReset},
                                                            {"stuck", SimFault::StuckLine},
                                                            {"silence", SimFault::Silence},
                                                            {"status", SimFault::FailingStatusRead}};
  for (const auto& [name, fault] : kNames) {
    if (word == name) {
      f = fault;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* builtinScenarios() { return "tap, drag, pinch, palm, double-tap"; }

// s is reset before the name is looked up, so an unknown name leaves an empty scenario carrying
// that name.
bool builtinScenario(const std::string& name, Scenario& s, std::string& error) {
  s = Scenario{};
  s.name = name;
  if (name == "tap") {
    s.contacts = {contact(0, 150, 5.5, 7.5, 5.5, 7.5)};
    // The run outlasts the contact: the tap lifts at 650 ms and the scenario ends at 900 ms,
    // leaving 250 ms for its last events to come through.
    s.duration_us = (kSettleMs + 400) * kMs;
  } else if (name == "drag") {
    s.contacts = {contact(0, 600, 2, 3, 9, 12)};
    s.duration_us = (kSettleMs + 800) * kMs;
  } else if (name == "pinch") {
    s.contacts = {contact(0, 500, 4.5, 6.5, 2, 3), contact(0, 500, 6.5, 8.5, 9, 12)};
    s.duration_us = (kSettleMs + 700) * kMs;
  } else if (name == "double-tap") {
    // Two 100 ms taps 200 ms apart, a line (4 mm) between them.
    s.contacts = {contact(0, 100, 5.5, 7.5, 5.5, 7.5), contact(300, 400, 6, 7, 6, 7)};
    s.duration_us = (kSettleMs + 900) * kMs;
  } else if (name == "palm") {
    // A palm differs from a tap mainly in its size, 2.5 against the default 0.8, with a slightly
    // higher peak of 700.
    s.contacts = {contact(0, 400, 5.5, 8, 5.5, 8, 700, 2.5)};
    s.duration_us = (kSettleMs + 600) * kMs;
  } else {
    error = "unknown scenario '" + name + "' (built in: " + builtinScenarios() + ")";
    return false;
  }
  return true;
}

namespace {

// Accepts whole numbers only, bounds included: 3 passes for 0 to 4, 2.5 does not. The range is
// tested first, so the conversion to an integer is reached only for values that fit.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi && v == static_cast<int64_t>(v); }

// A statement of the panel's faults and analog character; false with what
// it should be when `word` names one but its numbers do not fit.
bool panelStatement(const std::string& word, const std::string& kind, const std::vector<double>& v, Scenario& s,
                    std::string& error) {
  // The highest valid line indices, one below the panel's line counts; they serve both the checks
  // and the usage texts.
  constexpr int kTx = SimPanelImage::kTx - 1, kRx = SimPanelImage::kRx - 1;
  // Reads v without a bounds check, so each use must come after the tests of the count and range.
  const auto i = [&](size_t k) { return static_cast<int>(v[k]); };
  if (word == "defect") {
    const bool one = v.size() == 1, two = v.size() == 2;
    if (kind == "open-tx" && one && within(v[0], 0, kTx)) {
      s.defects.open_tx = i(0);
    } else if (kind == "open-rx" && one && within(v[0], 0, kRx)) {
      s.defects.open_rx = i(0);
    } else if (kind == "short-tx" && two && within(v[0], 0, kTx) && within(v[1], 0, kTx) && v[0] != v[1]) {
      // A defect has one slot per kind, so a later statement of the same kind replaces the earlier
      // one. Node noise, noise bands and interference are appended instead and add up over the
      // file.
      s.defects.short_tx[0] = i(0), s.defects.short_tx[1] = i(1);
    } else if (kind == "short-rx" && two && within(v[0], 0, kRx) && within(v[1], 0, kRx) && v[0] != v[1]) {
      s.defects.short_rx[0] = i(0), s.defects.short_rx[1] = i(1);
    } else if (kind == "dead" && two && within(v[0], 0, kTx) && within(v[1], 0, kRx)) {
      s.defects.dead_tx = i(0), s.defects.dead_rx = i(1);
    } else {
      error = "defect open-tx TX | open-rx RX | short-tx TX TX | short-rx RX RX | dead TX RX (TX 0.." +
              std::to_string(kTx) + ", RX 0.." + std::to_string(kRx) + ")";
      return false;
    }
  } else if (word == "node-noise") {
    if (v.size() != 3 || !within(v[0], 0, kTx) || !within(v[1], 0, kRx) || !within(v[2], 0, 10000)) {
      error = "node-noise TX RX AMPLITUDE (TX 0.." + std::to_string(kTx) + ", RX 0.." + std::to_string(kRx) +
              ", AMPLITUDE 0..10000)";
      return false;
    }
    s.node_noise.push_back({i(0), i(1), i(2)});
  } else if (word == "noise-band") {
    // LO serves as the lower bound for HI, so a reversed band is refused while a band of a single
    // frequency, such as 200 200, is accepted.
    if (v.size() != 3 || !within(v[0], 0, 65535) || !within(v[1], v[0], 65535) || !within(v[2], 0, 10000)) {
      error = "noise-band LO_KHZ HI_KHZ AMPLITUDE (0 <= LO <= HI <= 65535, AMPLITUDE 0..10000)";
      return false;
    }
    s.noise_bands.push_back({static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), i(2)});
  } else if (word == "interference") {
    if (v.size() != 2 || !within(v[0], 1, 65535) || !within(v[1], 0, 10000)) {
      error = "interference FREQUENCY AMPLITUDE (FREQUENCY 1..65535, AMPLITUDE 0..10000)";
      return false;
    }
    s.interference.push_back({static_cast<uint16_t>(v[0]), i(1)});
  } else {  // tuning
    SimTuningKnobs& k = s.tuning;
    const bool two = v.size() == 2;
    // The first number picks the array element and is checked against that knob's own group range;
    // the second is the value stored there. Elements not named keep what they had.
    if (kind == "tx-phase" && two && within(v[0], 0, 4) && within(v[1], 0, 31)) {
      k.tx_phase[i(0)] = static_cast<int16_t>(v[1]);
    } else if (kind == "corr-phase" && two && within(v[0], 0, 3) && within(v[1], 0, 127)) {
      k.corr_phase[i(0)] = static_cast<int16_t>(v[1]);
    } else if (kind == "corr-phase-b" && two && within(v[0], 0, 3) && within(v[1], 0, 127)) {
      k.corr_phase_b[i(0)] = static_cast<int16_t>(v[1]);
    } else if (kind == "offset-phase" && two && within(v[0], 0, 1) && within(v[1], -16, 15)) {
      k.offset_phase[i(0)] = static_cast<int16_t>(v[1]);
    } else if (kind == "split-phase" && v.size() == 1 && within(v[0], 0, 31)) {
      k.split_phase = static_cast<int16_t>(v[0]);
    } else if (kind == "lna-offset" && two && within(v[0], 0, kRx) && within(v[1], 0, 31)) {
      k.lna_offset[i(0)] = static_cast<int16_t>(v[1]);
    } else if (kind == "step" && v.size() == 1 && within(v[0], 0, 1000)) {
      k.counts_per_step = i(0);
    } else if (kind == "lna-step" && v.size() == 1 && within(v[0], 0, 1000)) {
      k.lna_counts_per_step = i(0);
    } else {
      error =
          "tuning tx-phase GROUP(0..4) BEST(0..31) | corr-phase GROUP(0..3) BEST(0..127) | corr-phase-b GROUP "
          "BEST | offset-phase BLOCK(0..1) BEST(-16..15) | split-phase BEST(0..31) | lna-offset RX BEST(0..31) | "
          "step COUNTS | lna-step COUNTS";
      return false;
    }
    // run() hands the tuning to the panel only when this is set, so a scenario without tuning
    // statements leaves the panel's own values alone.
    s.tuned = true;
  }
  return true;
}

// The words panelStatement handles. Its last branch takes whatever is not one of the first four as
// tuning, so a word added here needs a branch there too.
bool isPanelWord(const std::string& w) {
  return w == "defect" || w == "node-noise" || w == "noise-band" || w == "interference" || w == "tuning";
}

// The statements of `text` into `s`; with panelOnly, only the panel's.
bool parseLines(const std::string& text, const std::string& name, Scenario& s, bool panelOnly, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  int statements = 0;
  uint64_t last_us = 0;
  while (std::getline(in, line)) {
    ++n;
    // A comment may follow a statement on the same line. Lines left blank by the cut are skipped
    // but still counted, which keeps the line numbers in error messages right.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream w(line);
    std::string word;
    if (!(w >> word)) continue;
    ++statements;
    const std::string where = name + ":" + std::to_string(n) + ": ";
    Fault f;
    std::string kind;
    // The fault's kind has to be taken off the line here, because everything after it is read as a
    // number.
    if (word == "fault" && !((w >> kind) && fault_of(kind, f.fault))) {
      error = where + "fault error|reset|stuck|silence|status AT_MS [DURATION_MS]";
      return false;
    }
    // A missing kind stays empty and matches no branch of panelStatement, so the user gets the
    // usage text.
    if ((word == "defect" || word == "tuning") && !(w >> kind)) kind.clear();
    std::vector<double> v;
    std::string rest;
    while (w >> rest) {
      std::istringstream num(rest);
      double d = 0;
      // The whole word must be used up: "12x" yields 12 but leaves the x unread, and is refused.
      // The upper limit also keeps the later conversion to microseconds well inside 64 bits.
      if (!(num >> d) || !num.eof() || d < -1e6 || d > 1e9) {
        error = where + "'" + rest + "' is no number in range";
        return false;
      }
      v.push_back(d);
    }
    // Fractions of a millisecond are cut off before scaling, so 1.9 becomes 1000 us; negative
    // values become 0.
    const auto ms = [](double d) { return static_cast<uint64_t>(d < 0 ? 0 : d) * kMs; };
    if (panelOnly && !isPanelWord(word) && word != "noise" && word != "drift") {
      error = where + "'" + word + "' is no statement of the panel (noise, drift, defect, node-noise, noise-band, " +
              "interference, tuning)";
      return false;
    }
    if (isPanelWord(word)) {
      if (!panelStatement(word, kind, v, s, error)) {
        error = where + error;
        return false;
      }
    } else if (word == "duration" && v.size() == 1 && v[0] >= 0 && v[0] <= 600000) {
      s.duration_us = ms(v[0]);
    } else if (word == "contact" && (v.size() == 6 || v.size() == 8 || v.size() == 10) && v[0] >= 0 && v[1] >= v[0]) {
      // Six numbers give the start and end times and both positions; eight add the peaks at start
      // and end, ten also the sizes. Values not given keep SimContact's defaults.
      SimContact c;
      c.t0_us = ms(v[0]);
      c.t1_us = ms(v[1]);
      c.x0 = v[2], c.y0 = v[3], c.x1 = v[4], c.y1 = v[5];
      if (v.size() >= 8) c.peak0 = v[6], c.peak1 = v[7];
      if (v.size() == 10) c.sigma0 = v[8], c.sigma1 = v[9];
      if (c.sigma0 <= 0 || c.sigma1 <= 0) {
        error = where + "a contact's size must be above 0";
        return false;
      }
      s.contacts.push_back(c);
      last_us = std::max(last_us, c.t1_us);
    } else if (word == "noise" && v.size() == 1 && v[0] >= 0 && v[0] <= 10000) {
      s.noise = static_cast<int32_t>(v[0]);
    } else if (word == "drift" && v.size() == 1) {
      s.drift_per_s = v[0];
    } else if (word == "fault" && (v.size() == 1 || (v.size() == 2 && v[1] >= 0 && v[1] <= 60000)) && v[0] >= 0) {
      f.at_us = ms(v[0]);
      // At most 60000 ms passes the check above, which is 60000000 us and fits 32 bits. Without a
      // second number the duration is 0.
      f.duration_us = v.size() == 2 ? static_cast<uint32_t>(ms(v[1])) : 0;
      s.faults.push_back(f);
      // A fault counts by its start, not by its duration, when the default length of the run is
      // worked out.
      last_us = std::max(last_us, f.at_us);
    } else {
      error = where + "cannot read '" + line + "'";
      return false;
    }
  }
  // Panel statements may be an empty text and never set a duration, so the two checks below apply
  // to full scenarios only.
  if (panelOnly) return true;
  if (statements == 0) {
    error = name + ": no statement (duration, contact, noise, drift, fault or the panel's): nothing to play";
    return false;
  }
  // A duration of 0, given or left out, means 300 ms past the last lift or fault start: a contact
  // ending at 650 ms makes a run of 950 ms.
  if (s.duration_us == 0) s.duration_us = last_us + 300 * kMs;
  return true;
}

}  // namespace

bool parseScenario(const std::string& text, const std::string& name, Scenario& s, std::string& error) {
  s = Scenario{};
  s.name = name;
  return parseLines(text, name, s, false, error);
}

// Unlike parseScenario this adds to s as it stands, keeping its name, contacts and duration. When
// a line fails, the statements before it have already been applied.
bool parsePanelStatements(const std::string& text, const std::string& name, Scenario& s, std::string& error) {
  return parseLines(text, name, s, true, error);
}

// The file is read whole, up to kMaxScenarioBytes, before any of it is parsed, so a failed read
// leaves s untouched.
bool loadScenario(const std::string& path, Scenario& s, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!touchtools::readWholeFile(path, kMaxScenarioBytes, bytes, error)) return false;
  return parseScenario(std::string(bytes.begin(), bytes.end()), touchtools::inputName(path), s, error);
}

}  // namespace touchsim
