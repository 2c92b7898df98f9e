// The round-capped 2D line of the stroke natives in script coordinates: on a
// secondary surface y counts from its bottom and the culling follows the
// flipped rows, as drawLineStrength draws.
#pragma once

void drawScriptThickLine(float x1, float y1, float x2, float y2, float w1, float w2, float r, float g, float b,
                         float a);
