// Built-in scenarios and the scenario file of touchsim.
#include <sstream>

#include "tool_files.h"
#include "touchsim.h"

namespace touchsim {

namespace {

constexpr uint64_t kMs = 1000;
// Contacts start after the engine has taken its baseline.
constexpr uint64_t kSettleMs = 500;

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

bool builtinScenario(const std::string& name, Scenario& s, std::string& error) {
  s = Scenario{};
  s.name = name;
  if (name == "tap") {
    s.contacts = {contact(0, 150, 5.5, 7.5, 5.5, 7.5)};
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
    s.contacts = {contact(0, 400, 5.5, 8, 5.5, 8, 700, 2.5)};
    s.duration_us = (kSettleMs + 600) * kMs;
  } else {
    error = "unknown scenario '" + name + "' (built in: " + builtinScenarios() + ")";
    return false;
  }
  return true;
}

bool parseScenario(const std::string& text, const std::string& name, Scenario& s, std::string& error) {
  s = Scenario{};
  s.name = name;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  int statements = 0;
  uint64_t last_us = 0;
  while (std::getline(in, line)) {
    ++n;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream w(line);
    std::string word;
    if (!(w >> word)) continue;
    ++statements;
    const std::string where = name + ":" + std::to_string(n) + ": ";
    Fault f;
    std::string kind;
    if (word == "fault" && !((w >> kind) && fault_of(kind, f.fault))) {
      error = where + "fault error|reset|stuck|silence|status AT_MS [DURATION_MS]";
      return false;
    }
    std::vector<double> v;
    std::string rest;
    while (w >> rest) {
      std::istringstream num(rest);
      double d = 0;
      if (!(num >> d) || !num.eof() || d < -1e6 || d > 1e9) {
        error = where + "'" + rest + "' is no number in range";
        return false;
      }
      v.push_back(d);
    }
    const auto ms = [](double d) { return static_cast<uint64_t>(d < 0 ? 0 : d) * kMs; };
    if (word == "duration" && v.size() == 1 && v[0] >= 0 && v[0] <= 600000) {
      s.duration_us = ms(v[0]);
    } else if (word == "contact" && (v.size() == 6 || v.size() == 8 || v.size() == 10) && v[0] >= 0 && v[1] >= v[0]) {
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
      f.duration_us = v.size() == 2 ? static_cast<uint32_t>(ms(v[1])) : 0;
      s.faults.push_back(f);
      last_us = std::max(last_us, f.at_us);
    } else {
      error = where + "cannot read '" + line + "'";
      return false;
    }
  }
  if (statements == 0) {
    error = name + ": no statement (duration, contact, noise, drift or fault): nothing to play";
    return false;
  }
  if (s.duration_us == 0) s.duration_us = last_us + 300 * kMs;
  return true;
}

bool loadScenario(const std::string& path, Scenario& s, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!touchtools::readWholeFile(path, kMaxScenarioBytes, bytes, error)) return false;
  return parseScenario(std::string(bytes.begin(), bytes.end()), touchtools::inputName(path), s, error);
}

}  // namespace touchsim
