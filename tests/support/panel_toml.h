// The reference configuration's TOML text for another panel of the same
// pitches (4 mm sensors, 62.5 um pixels): the benchmark's and the golden
// outputs' 40 x 52 panel.
#pragma once

#include <string>

// config/reference.toml with numTxLine, numRxLine, numRxLineNoiseSensing
// (= Rx) and both pixel extents replaced; for 16 x 28 the file as it is.
// Empty with a message when the file or one of its keys is missing.
std::string panel_toml(int numTx, int numRx, std::string& error);
