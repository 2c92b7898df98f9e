// The 3D text generator: a string becomes one closed MeshObject in a
// TrueType or OpenType font. Each glyph's outline is flattened into
// polygons, triangulated into a front and a back cap and extruded into side
// walls, with an optional raised rim round the front; glyph meshes are made
// once per character and cached, and a text is put together from them left
// to right and centred on its bounds.
//
// Coordinates: glyphs lie in the X-Z plane, X to the right, the baseline at
// Z = 0 and up towards -Z; the thickness runs along Y. One unit is one em.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/math3d.h"

struct MeshObject;
struct PackageFileSet;
struct RenderDevice;
struct VertexBuffer;
struct FT_LibraryRec_;
struct FT_FaceRec_;

constexpr int kText3DParts = 5;  // 0 front cap, 1 back cap, 2 side back edge, 3 side and rim band, 4 rim top
constexpr int kText3DMaxContours = 32;
constexpr int kText3DMaxPoints = 20000;     // outline points, cap vertices and cap triangles of one glyph
constexpr int kText3DMaxVertices = 150000;  // the text assembly's capacity
constexpr int kText3DMaxFaces = 50000;
constexpr int kText3DMaxArcSegments = 64;

struct Text3DGenerator {
    RenderDevice* device = nullptr;
    MeshObject* glyphMeshes[256] = {};  // per character code; the space has none
    float glyphAdvance[256] = {};       // pen advance in ems
    bool glyphBuilt[256] = {};          // the code was looked at since the last release
    FT_FaceRec_* face = nullptr;
    FT_LibraryRec_* library = nullptr;
    std::vector<uint8_t> faceData;  // a stored font's bytes, kept while the face reads them
    float depth = 0.1f;             // half the thickness
    float sideUvRepeat = 4.0f;
    float rimInset = 0.015f;
    Vector4 partColour[kText3DParts] = {};
    int32_t partTexture[kText3DParts] = {};
    int32_t partEffect[kText3DParts] = {};
    int32_t rimOn = 0;
    float rimStrength = 0.8f;
    float arcSegments = 2.0f;
    MeshObject* text3DMesh = nullptr;
};

extern Text3DGenerator text3DGenerator;
// The vertex buffer of the last text gen3DText made (null: none); the draw
// callbacks select it.
extern VertexBuffer* text3DVertexBuffer;
// The font last chosen, as resolved (a stored file's name or a disk path).
extern std::string lastFontPath;

// setFont3DText: finds the font with the font search (the package's stored
// files, KRU_FONT_DIR, the system fonts; case-blind). The same font as last
// time does nothing and gives 0. Otherwise the caches are released, the
// parts reset, a new library made and the face opened: 1 when it opened,
// else 0 and no face.
int selectFont3D(RenderDevice* device, const char* name, const PackageFileSet* files);
// Opens the face from a disk path, or from memory when data is given (the
// bytes are copied), at 128 pixels per em. False (no face) on failure.
bool openText3DFace(const char* path, const uint8_t* data = nullptr, int64_t length = 0);
// Settings: kinds 6, 7, 8 and 10 set depth, rimInset, sideUvRepeat and
// rimStrength to value / 1000, 9 sets rimOn to (value = 1), 11 arcSegments to
// value; kinds 0 to 4 name a part. setText3DParamValue sets a part's
// texture (type 0), colour 0xBBGGRR (type 1) or effect (type 2);
// setText3DParam sets the part's texture 0, colour black or effect 0 by the
// type it is given as value.
void setText3DParam(int kind, int value);
void setText3DParamValue(int kind, int type, int value);
void resetText3DParts();
// The cached mesh of character code c (0 to 255), built when missing; null
// for the space, a glyph that is not an outline, one past the work limits
// or when no face is open (advance 0 for the last three).
MeshObject* buildGlyphMesh3D(int c);
// Builds text3DMesh from the text (the previous one released) and returns
// it; the characters are read unsigned. A glyph that would pass the
// assembly's capacity ends the text there.
MeshObject* generate3DText(const char* text);
// Frees every cached glyph mesh and text3DMesh and resets the parts.
void releaseText3DGlyphs();
// Everything released, the face and library closed, lastFontPath empty,
// every setting back to its start value.
void shutdownText3D();
