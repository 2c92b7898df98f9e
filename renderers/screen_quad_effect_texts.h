// The shader-script texts of the screen-quad effects that copy one picture
// into a part of the render target (the panorama's atlas pieces and the
// probe's cube faces): one vertex program scaled, moved and projected, one
// picture sampled at MAPBASE + MAP x its coordinates, no blending.
#pragma once

// The panorama effect's text: its picture repeats (the coordinates wrap).
extern const char* const fourtyAtlasEffectText;

// The probe's face copy: its picture's colour, fully opaque.
extern const char* const probeFaceBlitEffectText;
