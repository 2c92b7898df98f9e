// The image passes' built-in effects: the sharpening effect (also the one
// the global sharpening of the quad natives draws with), sharpening with an
// exposure curve, exposure alone, luminance, the 16-bit merge and the
// upscaling effect. Each is compiled the first time it is asked for and kept
// for the rest of the run.
#pragma once

struct VertexBuffer;

enum class ImagePass { Sharpen, SharpenExposure, Exposure, Luminance, Merge16, Upscale };

// The pass's effect, compiled now when it was not yet; null when it does not
// compile (the message is logged once).
VertexBuffer* imagePassEffect(ImagePass pass);
