// Moves a reference configuration's text to another panel size by
// replacing the values of its geometry keys.
#include "panel_config.h"

namespace touchtools {

namespace {

// Replaces the value of `key = ...` in table [section]; false when absent.
bool set_toml_value(std::string& text, const std::string& section, const std::string& key, const std::string& value) {
  const std::string header = "\n[" + section + "]\n";
  size_t pos = text.find(header);
  if (pos == std::string::npos) return false;
  pos += header.size();
  const size_t end = text.find("\n[", pos);
  while (pos < text.size() && pos < end) {
    const size_t eol = text.find('\n', pos);
    const size_t lineEnd = eol == std::string::npos ? text.size() : eol;
    if (text.compare(pos, key.size(), key) == 0) {
      size_t eq = pos + key.size();
      while (eq < lineEnd && text[eq] == ' ') ++eq;
      if (eq < lineEnd && text[eq] == '=') {
        // Keep a trailing comment out of the replaced part.
        size_t valueEnd = text.find('#', eq);
        if (valueEnd == std::string::npos || valueEnd > lineEnd) valueEnd = lineEnd;
        text.replace(eq, valueEnd - eq, "= " + value + " ");
        return true;
      }
    }
    pos = lineEnd + 1;
  }
  return false;
}

}  // namespace

std::string panelConfigText(std::string text, int numTx, int numRx, std::string& error) {
  if (numTx == 16 && numRx == 28) return text;
  constexpr int kPixelsPerSensor = 64;  // 4000 um / 62.5 um
  const std::string name = "\"bench-" + std::to_string(numTx) + "x" + std::to_string(numRx) + "\"";
  const bool ok = set_toml_value(text, "meta", "sProjectInfo.project", name) &&
                  set_toml_value(text, "algorithm.lcd", "numTxLine", std::to_string(numTx)) &&
                  set_toml_value(text, "algorithm.lcd", "numRxLine", std::to_string(numRx)) &&
                  set_toml_value(text, "algorithm.lcd", "numRxLineNoiseSensing", std::to_string(numRx)) &&
                  set_toml_value(text, "algorithm.lcd", "numTxPixel", std::to_string(numTx * kPixelsPerSensor)) &&
                  set_toml_value(text, "algorithm.lcd", "numRxPixel", std::to_string(numRx * kPixelsPerSensor));
  if (!ok) {
    error = "the configuration lacks a geometry key";
    return {};
  }
  return text;
}

}  // namespace touchtools
