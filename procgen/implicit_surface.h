// The implicit-surface polygoniser behind the script's NURBS routines
// (newNurbs, modifyNurbs): the level set of a field function f(x, y, z)
// inside a box, sampled on cubes of 7 x div (at least 0.1), cut into five
// tetrahedra, crossings found by bisection, equal points welded, the result a
// MeshObject named "Surfaces". The field is a callback: a script function
// (through the globals X, Y, Z and NURB) or, for tests and benchmarks, any
// C++ function.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "script/compiler/script_machine.h"

struct SceneContext;

constexpr int kImplicitMaxPoints = 300000;
constexpr int kImplicitMaxTriangles = 100000;
constexpr int64_t kImplicitMaxCubes = int64_t(1) << 24;
constexpr int kImplicitMaxHalvings = 16;
constexpr float kImplicitWeldDistanceSquared = 0.00001f;
constexpr float kImplicitMinCell = 0.1f;

using ImplicitField = float (*)(void* context, Vector3 p);

struct ImplicitTriangle {
    int32_t v[3];
};

// A grid edge's entry, its crossing and the point it was welded to, and a
// weld bucket: the walk's records (implicit_surface.cpp). The entries are
// small so that the table the walk looks edges up in stays in cache; the
// crossings they name are kept in the order they were found.
struct ImplicitEdgeEntry {
    uint32_t stamp;    // names the build and the x index of the edge's lower corner
    int32_t crossing;  // the edge's crossing in the build's list, valid with the stamp
};

struct ImplicitCrossing {
    Vector3 point;
    int32_t weld;  // the welded point, valid while it is inside the window
};

// The newest point kept under a lattice corner by the corner weld
// (implicit_surface.cpp), valid while the stamp names the build and the
// corner's x index.
struct ImplicitCornerList {
    int32_t newest;
    uint32_t stamp;
};

struct ImplicitWeldBucket {
    int64_t i, j, k;
    int32_t newest;  // the bucket's newest point
    uint32_t stamp;  // the build that filled the slot; another: an empty slot
};

struct ImplicitSurfaceBuilder {
    Vector3 lower, upper;  // the box (borneInf, borneSup)
    float tolerance;       // bisection stop on |f - level|
    float level;
    float cell;
    ImplicitField field;
    void* fieldContext;
    ScriptFunction* function;  // the script's field function, when the field is one
    int32_t functionIndex;
    int32_t minCell[3], maxCell[3];
    int32_t cornerX[8], cornerY[8], cornerZ[8];
    int32_t cubeEdges[12][2];
    Vector3 cornerPosition[8];
    float cornerValue[8];
    int32_t parity;
    // Per tetrahedron pass, a bit per ordered corner pair (bit 8 a + b): the
    // computed and used marks.
    uint64_t computed;
    uint64_t used;
    Vector3 crossing[8][8];
    std::vector<Vector3> points;
    std::vector<ImplicitTriangle> triangles;
    int32_t window;
    MeshObject mesh;                 // the result, reused by every build
    Vector3 sceneLower, sceneUpper;  // the scene's box at the last init
    uint8_t capacityReported;
    int64_t evaluations;  // field evaluations of the last build
    // The walk's storage, kept between builds so that a build allocates and
    // clears nothing it had before (implicit_surface.cpp tells the layout).
    std::vector<float> planeA, planeB;
    std::vector<uint8_t> aboveA, aboveB, columnAbove;
    std::vector<ImplicitEdgeEntry> edges[2];
    std::vector<ImplicitCrossing> crossings;         // this build's, named by the edge entries
    std::vector<ImplicitCornerList> cornerLists[2];  // by the parity of the corner's x index
    uint32_t edgeStampBase;
    std::vector<ImplicitWeldBucket> weldBuckets;
    std::vector<int32_t> previousInBucket;
    uint32_t weldStamp;
    size_t weldBucketsUsed;
    // The result's arrays as the last build left them, and their lengths:
    // the next build reuses them while the mesh still holds exactly these.
    MeshVertex* meshVertexArray;
    MeshFace* meshFaceArray;
    int32_t meshVertexCapacity, meshFaceCapacity;
    int32_t meshVertexCount, meshFaceCount;
};

// The process-wide builder of the static set-up (box -4..4).
extern ImplicitSurfaceBuilder* nurbsBuilder;
void constructNurbsBuilder();
void releaseNurbsBuilder();
void ImplicitSurfaceBuilder_construct(ImplicitSurfaceBuilder* builder);

// The box of every world and added object's world vertices (computed first).
void computeSceneBounds(SceneContext* scene, Vector3* lower, Vector3* upper);

// Field settings: a C++ callback, or a script function named `name` in the
// program of `caller` (false when there is none). The script field writes X,
// Y and Z, runs the function and reads NURB.
void setImplicitField(ImplicitSurfaceBuilder* builder, ImplicitField field, void* context);
bool setImplicitScriptField(ImplicitSurfaceBuilder* builder, ScriptFunction* caller, const char* name);
// cell = 7 x div (at least 0.1), level, tolerance 0.000001.
void setImplicitGrid(ImplicitSurfaceBuilder* builder, float div, float level);

bool initImplicitSurfaceBuilder(ImplicitSurfaceBuilder* builder, SceneContext* scene);
// Builds the mesh; the number of cubes of the grid (0 for an empty box or a
// grid over 2^24 cubes, refused with one line).
int64_t buildImplicitSurface(ImplicitSurfaceBuilder* builder);
void polygoniseTetrahedron(ImplicitSurfaceBuilder* builder, int apex, int b, int c, int d, bool quadAllowed);
void findEdgeCrossing(ImplicitSurfaceBuilder* builder, Vector3* out, int a, int b);
// The index of an equal point among the last `window` points, else the new
// point's; -1 when the 300,000 points are in use.
int addWeldedPoint(ImplicitSurfaceBuilder* builder, Vector3 p);
void addSurfaceQuad(ImplicitSurfaceBuilder* builder, int apex, Vector3 p0, Vector3 p1, Vector3 p2, Vector3 p3);

// One field evaluation at every cube corner of the grid the build walks (the
// floor any polygoniser pays); the number of evaluations.
int64_t evaluateImplicitGridPlain(ImplicitSurfaceBuilder* builder);
