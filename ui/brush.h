// The brush of the brush natives (brushSetScale, brushSetForce, brushSet):
// its scale, force, image, value and selection. Scene start resets it.
#pragma once

#include <cstdint>

struct BrushState {
    float scale = 0.4f;    // brushSetScale
    float force = 0.02f;   // brushSetForce
    uint8_t* image = nullptr;  // malloc'd brush image, null none
    int32_t imageWidth = 0, imageHeight = 0;
    float value = -1.0f;
    int32_t selected = -1;  // brushSet: -1 none
};
extern BrushState brushState;

// Scale 0.4, force 0.02, the image freed, value -1.0, no brush selected.
void resetBrush();
