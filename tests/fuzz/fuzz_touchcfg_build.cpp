// libFuzzer target: TOML text through touchcfg's builder (every registered
// table and a table with maps, arrays of maps and strings); what it builds
// goes through dump and back, which must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "touchcfg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The engine's readers log every refusal; keep the run quiet.
  setenv("TOUCH_LOG_LEVEL", "100", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> packet;
  std::string error;
  if (!touchcfg::buildPacket(text, "fuzz.toml", packet, error)) return 0;
  // What build makes, check accepts and dump carries back unchanged.
  const touchcfg::CheckReport report = touchcfg::checkPacket(packet);
  if (!report.ok()) abort();
  std::string toml;
  if (!touchcfg::dumpPacket(packet, "fuzz.bin", toml, error)) abort();
  std::vector<uint8_t> again;
  if (!touchcfg::buildPacket(toml, "dumped.toml", again, error) || again != packet) abort();
  return 0;
}
