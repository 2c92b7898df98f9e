// What the quad and line natives keep between calls: the quad colours, the
// colour of new text lines and the global sharpening switch (cleared at
// scene start). The machine-state switch is in program_switches.h.
#pragma once

#include <atomic>
#include <cstdint>

struct QuadDrawState {
    float quadColour[4] = {1, 1, 1, 1};   // setColorQuad, setColorQuadRGBA
    float quadColour2[4] = {1, 1, 1, 1};  // the gradient's end: setColorQuad2, setColorQuadRGBA2
    float textColour[3] = {1, 1, 1};      // setColor, read when text lines are added
    int32_t globalSharpening = 0;         // globalFSR's switch
    float globalSharpness = 0.0f;         // and its sharpness
};

extern QuadDrawState quadDrawState;

// Every value back to its start value.
void resetQuadDrawState();
// The scene start's part: the global sharpening switch off.
void clearGlobalSharpening();

// SECONDARY1 to SECONDARY21 (50038 to 50058) become the texture numbers -1 to
// -21; any other number is returned as it is.
int secondaryToTextureNumber(int nt);
