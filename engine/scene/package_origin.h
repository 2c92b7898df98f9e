// Whether the main scene's package is the first package the player loaded
// (1) or one that another package started (0). The package loader sets it;
// until then no package has started another, so it is 1.
#pragma once

#include <cstdint>

extern int32_t isBasePackage;
