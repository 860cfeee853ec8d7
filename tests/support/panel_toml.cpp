/*
 * Reads the whole reference file and has panelConfigText adapt it to the asked panel; either step
 * failing gives empty text and an error that names the file.
 */
#include "panel_toml.h"

#include <fstream>
#include <sstream>

#include "panel_config.h"

std::string panel_toml(int numTx, int numRx, std::string& error) {
  std::ifstream f(std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml", std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  if (s.str().empty()) {
    error = "config/reference.toml not readable";
    return {};
  }
  std::string text = touchtools::panelConfigText(s.str(), numTx, numRx, error);
  if (text.empty()) error = "config/reference.toml: " + error;
  return text;
}
