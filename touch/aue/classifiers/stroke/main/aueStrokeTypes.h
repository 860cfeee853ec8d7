// The use-case engine records the stroke classifier takes from the host:
// result codes, the trajectory and training input records, the symbol ids
// and the classifier's part of the engine configuration, all of them the
// engine's shared types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aueTypes.h"
