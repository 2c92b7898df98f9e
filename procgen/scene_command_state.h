// The settings the light and scene-wide generation commands keep from line
// to line.
#pragma once

#include <cstdint>

// The light SELECTLIGHT chose, read by the light commands.
extern int32_t selectedLight;
// FULLSCENESCALING's switches: added objects (plants) only moved, not rebaked.
extern int32_t addedPositionOnly;
extern int32_t plantsPositionOnly;
