// A scene texture decoded again from its stored image with a new alpha level
// and uploaded: what the reflective-water commands do to the water texture.
#pragma once

struct SceneContext;

// Re-decodes colour slot t (0 to 447) from its stored bytes (PNG, else tiled
// JPEG 2000), gives an image without alpha the alpha alphaPercent x 255 / 100,
// stores the alpha percent, the curve type and the parameters c, d, e (bits
// 0-3, 4-7, 8-11 of the slot's curve word) and uploads texture t and its
// tone-curve copy, with the alpha flag when the percent is not 100 or the
// image has alpha. A slot outside the table, without stored bytes or whose
// bytes do not decode whole is left as it was with one line; false then.
bool rebuildTextureSlot(SceneContext* scene, int t, int alphaPercent, int curveType, int c, int d, int e);
