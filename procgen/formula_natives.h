// The float natives of formulas and scene scripts (sup, inf, interval, the
// hyperbolic functions, fact, exp, log, floor, round, fract, pow, inv, square,
// triangular, dirac, mod, ...), the texture samplers of formula surfaces and
// the inside tests Added, Scene and World against the current scene's
// objects. Each body reads its native argument cells, so that the formula
// program's binding table and the engine's main table bind the same routine.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "script/compiler/script_machine.h"

struct SceneContext;

// t - trunc(t) for t > 0, else t + 1 - trunc(t) (so 0 maps to 1).
float wrapUnit(float t);

// At most this many crossings are recorded per axis of an inside test.
constexpr int kInsideTestMaxHits = 8192;

// Whether the segment along `axis` (0 x, 1 y, 2 z) through p, from -1,000,000
// to 1,000,000 on that axis, crosses face `face` of the mesh (world vertices,
// world normal), with an edge tolerance of 0.1. On a hit: the crossing's
// coordinate along the axis, the sign (+1 when the normal's component along
// the axis is negative, else -1; both negated by flip), and the crossing
// point and normal in the mesh's hit fields.
bool segmentFaceHit(MeshObject* mesh, int face, int axis, Vector3 p, bool flip, float* coordinate, int* sign);

// Whether (x, y, z) is inside the mesh by its world vertices: crossings along
// x, then y, then z, sorted, paired after equal neighbours were dropped.
bool isPointInsideMesh(MeshObject* mesh, float x, float y, float z, bool flip);

// The world vertices of every world and added object of the scene.
void refreshSceneWorldVertices(SceneContext* scene);

// The inside tests of the Added, Scene and World natives on the current
// scene: n = -1 every object of the table, else object n (0 when n is not
// an object of the table).
bool pointInsideSceneObjects(SceneContext* scene, Vector3 p);
bool pointInsideWorldObject(SceneContext* scene, Vector3 p, int n);
bool pointInsideAddedObject(SceneContext* scene, Vector3 p, int n);

// Bilinear sample of channel `channel` of a W x H image of `stride` bytes per
// texel at (x, y), wrapped into the unit square; 0 for an empty image.
int sampleImageBilinear(const uint8_t* pixels, int width, int height, int stride, int channel, float x, float y);
// Trilinear sample of a W x W x W volume stored as W slices of W x W texels
// one under another (height W^2); 255 when the height is not W^2.
int sampleImageTrilinear(const uint8_t* pixels, int width, int height, int channel, float x, float y, float z);

// The image the texture and bump samplers without a slot read, and the alpha
// target of setAlpha: process-wide, set by nothing in the system (the
// samplers answer 0 and setAlpha changes nothing until a caller sets them).
struct FormulaImage {
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
};
extern FormulaImage formulaTextureImage;
extern FormulaImage formulaBumpImage;
extern int32_t* formulaAlphaTarget;

// The bodies, on the argument cells.
float formulaExp(ScriptVariable* p);
float formulaLog(ScriptVariable* p);
float formulaFract(ScriptVariable* p);
float formulaFloor(ScriptVariable* p);
float formulaRound(ScriptVariable* p);
float formulaPow(ScriptVariable* p);
float formulaInv(ScriptVariable* p);
float formulaAbs(ScriptVariable* p);
float formulaTanh(ScriptVariable* p);
float formulaSinh(ScriptVariable* p);
float formulaCosh(ScriptVariable* p);
float formulaFact(ScriptVariable* p);
int32_t formulaRand(ScriptVariable* p);
float formulaSup(ScriptVariable* p);
float formulaInf(ScriptVariable* p);
float formulaSat(ScriptVariable* p);
float formulaInterval(ScriptVariable* p);
float formulaTriangular(ScriptVariable* p);
float formulaSquare(ScriptVariable* p);
float formulaDirac(ScriptVariable* p);
float formulaMod(ScriptVariable* p);
float formulaClamp(ScriptVariable* p);
float formulaScene(ScriptVariable* p);
float formulaWorld(ScriptVariable* p);
float formulaAdded(ScriptVariable* p);
int32_t formulaRgb(ScriptVariable* p);
int32_t formulaSetAlpha(ScriptVariable* p);
int32_t formulaTextureR(ScriptVariable* p);
int32_t formulaTextureG(ScriptVariable* p);
int32_t formulaTextureB(ScriptVariable* p);
int32_t formulaTextureA(ScriptVariable* p);
int32_t formulaBump(ScriptVariable* p);
int32_t formulaTextureRnt(ScriptVariable* p);
int32_t formulaTextureGnt(ScriptVariable* p);
int32_t formulaTextureBnt(ScriptVariable* p);
int32_t formulaTextureAnt(ScriptVariable* p);
int32_t formulaBumpnt(ScriptVariable* p);
int32_t formulaTexture3DR(ScriptVariable* p);
int32_t formulaTexture3DG(ScriptVariable* p);
int32_t formulaTexture3DB(ScriptVariable* p);
int32_t formulaTexture3DA(ScriptVariable* p);
