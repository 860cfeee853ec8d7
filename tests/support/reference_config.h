// The shipped reference configuration as tests see it: config/reference.toml
// built into a packet by touchcfg and read by the engine's own parser.
#pragma once

#include <memory>

#include "kora_config.h"

// Null, with a test failure, when the file cannot be built or is refused.
std::unique_ptr<kora_config_type> load_reference_config();
