// The use-case engine records the stroke classifier takes from the host:
// result codes, the trajectory and training input records, the symbol ids
// and the classifier's part of the engine configuration -- the engine's
// shared types, which this folder links.
#pragma once

#include "aueTypes.h"
