// Whether the main scene's package is the first package the player loaded
// (1) or one that another package started (0): engine set-up and a first
// load set it to 1, a load of another package and an executeKRU request to
// 0. The native isBaseKRU reads it.
#pragma once

#include <cstdint>

extern int32_t isBasePackage;
