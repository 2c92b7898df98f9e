// What the engine makes before any package: the reserved textures with the
// white scene texture and the engine text font, the start fonts, the sky
// dome, the axis arrow and the trail ribbon.
// Main thread only.
#pragma once

#include <cstdint>

#include "renderers/petals.h"

struct MeshObject;
struct RenderDevice;
struct SceneContext;
struct VertexBuffer;

constexpr int kTrailRandomCount = 1024;
constexpr int kTrailRibbonVertices = 24;
constexpr int kTrailRibbonFaces = 44;
constexpr uint32_t kTrailRibbonBufferFlags = 0x4000087;
constexpr uint32_t kEffectObjectBufferFlags = 0x20008D;  // the sky dome's and the axis arrow's
constexpr float kSkyDomeRadius = 500.0f;
constexpr int kSkyDomeSegments = 32;

// The effect text of the sky dome (the card texts are in renderers/petals.h).
extern const char* const skyEffectText;

// Built-in effects compiled while one of these lives keep their GL programs
// pending: the draw core makes them at the effect's first draw. Only for
// effects of the engine's own texts, which are drawn through the draw core
// alone (a script's compile still reports a failed GL build at once).
struct BuiltInProgramsOnFirstDraw {
    BuiltInProgramsOnFirstDraw();
    ~BuiltInProgramsOnFirstDraw();
    BuiltInProgramsOnFirstDraw(const BuiltInProgramsOnFirstDraw&) = delete;
    BuiltInProgramsOnFirstDraw& operator=(const BuiltInProgramsOnFirstDraw&) = delete;
};

// The engine's built-in fonts get the device.
void setFontDevices(RenderDevice* device);
// Fonts 0 and 1 from the built-in glyph strip, built with mipmaps off
// (mipmaps on afterwards).
void buildStartFonts(RenderDevice* device);
// The reserved textures of the group "USEFULL", the white scene texture 0
// (side 128) of the scene, the scene's mesh thresholds, the colour textures
// of "USEFULL2" and, in the group "RFONTS", the engine text font (font 2,
// DejaVu Sans unless "tahoma.ttf" is found; KRU_FONT_DIR is searched first).
void makeBuiltInTextures(RenderDevice* device, SceneContext* scene);

// The sky dome (a vertex buffer carrying the sky effect, "KOEF" 0 and
// "Noise" 999; null while the environment sphere gives no vertex) and the
// axis arrow (length 1.5, shaft radius 0.025, 8 sides, white) with its
// buffer. The scene's orbit start values (xdep 512, ydep -128) are set in
// between. A second call replaces what the first made.
extern VertexBuffer* skyDome;
extern MeshObject* axisArrow;
extern VertexBuffer* axisArrowBuffer;
void buildSkyDomeAndAxisArrow(RenderDevice* device, SceneContext* scene);

// The trail ribbon: 24 vertices (pairs 2k, 2k + 1 the two edges at step k,
// uv (0, 1/3) and (1, 1/3)), 44 faces (front and back of 11 quads) and a
// buffer of 24 vertices and 132 indices; and the 1,024 values drawn from the
// rewound random table. A second call replaces the first ribbon.
extern MeshObject* trailRibbon;
extern VertexBuffer* trailRibbonBuffer;
extern int32_t trailRandomValues[kTrailRandomCount];
void buildTrailRibbon();

// The petals-set slots, draw switches and card effects with their reset
// and release are in renderers/petals.h.
