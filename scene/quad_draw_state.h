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
    float textScale = 1.0f;               // setScale, read when text tracks are added
    int32_t globalSharpening = 0;         // globalFSR's switch
    float globalSharpness = 666.0f;       // and its sharpness, 666 until globalFSR sets it
};

extern QuadDrawState quadDrawState;

// Every value back to its start value.
void resetQuadDrawState();
// The scene start's part: the global sharpening switch off.
void clearGlobalSharpening();

// The VR world scale (1.0; the script routine setVRScaling sets it): the fog
// band's depth is given in it.
extern float vrScaling;

// The yaw of the direction from a to b: atan(dz / dx), plus pi when dx < 0,
// +-pi / 2 by the sign of dz when dx is 0 (a dz that is not a number counts
// as 1), folded into [-pi, pi].
float yawOfDirection(float ax, float az, float bx, float bz);

// SECONDARY1 to SECONDARY21 (50038 to 50058) become the texture numbers -1 to
// -21; any other number is returned as it is.
int secondaryToTextureNumber(int nt);
