// A reference configuration's TOML text moved to another panel of the same
// pitches (4 mm sensors, 62.5 um pixels): the 40 x 52 panel of the
// benchmark, the golden outputs and the robustness matrix.
#pragma once

#include <string>

namespace touchtools {

// text with numTxLine, numRxLine, numRxLineNoiseSensing (= Rx), both pixel
// extents and the project name replaced; for 16 x 28 the text as it is.
// Empty with a message when one of the keys is missing.
std::string panelConfigText(std::string text, int numTx, int numRx, std::string& error);

}  // namespace touchtools
