// The shipped configuration as the engine's tests feed it: config/reference.toml
// built by touchcfg. Empty when touchcfg is not built.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> reference_config_packet();
