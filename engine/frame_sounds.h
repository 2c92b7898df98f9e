// The per-frame placement of the scripts' positional sounds from the frame's
// view, run by the scene loop step after the script's LOOP().
#pragma once

// While sound is available: placeSounds3D with the eye and view matrix of
// the view the frame built.
void placeFrameSounds();
