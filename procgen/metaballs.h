// The metaball field: positive and negative spheres and tubes whose summed
// potential w / d^2 is cut at an iso value by marching tetrahedra into the
// mesh "Metaballs" (and, when asked, its vertex buffer). One set serves the
// script's metaball routines, one the scene renderer's metaball objects, and
// the plant generator makes a temporary one for each metaball wood.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"

constexpr int kMetaballRecords = 4096;  // spheres, and tubes, a set holds
constexpr float kMetaballBoundsLimit = 100000.0f;
constexpr int kMetaballRefinementLimit = 4;  // false-position steps per crossing

struct MetaballSphere {
    Vector3 centre;
    float weight;
    int32_t negative;
};

struct MetaballTube {
    Vector3 a, b;
    float weightA, weightB;
    int32_t negative;
};

struct MetaballTriangle {
    int32_t v[3];
};

struct MetaballSet {
    float secondValue;  // stored only
    float iso;
    MetaballSphere spheres[kMetaballRecords];
    int32_t sphereCount;
    MetaballTube tubes[kMetaballRecords];
    int32_t tubeCount;
    int32_t cellCount;           // of the last polygonisation; -1 before the first
    uint8_t centreFlag;          // the result is centred on the mean of its vertices
    uint8_t bufferFlag;          // a vertex buffer is built with the mesh
    uint8_t envmapFlag;          // texture coordinates for environment mapping
    std::vector<float> samples;  // the sample grid while polygonising
    MeshObject mesh;             // the result, "Metaballs"
    VertexBuffer buffer;         // its buffer when the buffer flag is set
    Vector3 centre;
    int32_t refinementLimit;
    int32_t searchStart;  // first output vertex a new edge vertex is compared with
    int32_t minCell[3], maxCell[3];
    Vector3 minBound, maxBound;
    int32_t edgeCache[8][8];
    int32_t parity;
    int32_t orientation;
    int32_t cornerX[8], cornerY[8], cornerZ[8];
    Vector3 cornerPosition[8];
    float cornerValue[8];
    std::vector<Vector3> outVertices;
    std::vector<MetaballTriangle> outTriangles;
    std::vector<int32_t> layers;  // per output vertex
    int32_t currentLayer;
    float cellSize;
    int32_t meshBuilt;
    float boundsLimit;
};

// Set to 1 when an object becomes a metaball (the kind commands); the scene
// renderer clears it when it rebuilds its set from the objects of kind 666
// and 667.
extern int32_t metaballsChanged;

// The two sets of the static set-up: the script's and the scene renderer's
// (whose grid the engine set-up resets). Null outside the set-up's lifetime.
extern MetaballSet* scriptMetaballs;
extern MetaballSet* sceneMetaballs;
void constructStaticMetaballSets();
void releaseStaticMetaballSets();

// A heap set in its construction state, and its destruction (the result mesh
// and buffer released).
MetaballSet* newMetaballSet();
void deleteMetaballSet(MetaballSet* set);
// The construction state on an existing record (no arrays held).
void MetaballSet_construct(MetaballSet* set);

// Appends a sphere or a tube of either sign. False (nothing added) when the
// 4,096 records of its kind are in use, or when a coordinate or a weight is
// not finite.
bool metaballAddSphere(MetaballSet* set, Vector3 centre, float weight);
bool metaballSubSphere(MetaballSet* set, Vector3 centre, float weight);
bool metaballAppendTube(MetaballSet* set, Vector3 a, Vector3 b, float weightA, float weightB);
bool metaballAppendNegativeTube(MetaballSet* set, Vector3 a, Vector3 b, float weightA, float weightB);

// iso potential = iso, second value = second x 0.01.
void metaballSetPotential(MetaballSet* set, float iso, float second);
float metaballPotentialAt(const MetaballSet* set, Vector3 p);
// The outward unit normal (towards decreasing potential).
Vector3 metaballNormalAt(const MetaballSet* set, Vector3 p);
// Grid bounds from the balls, cell tables and output counts reset; the cell size.
float metaballResetGrid(MetaballSet* set);
// Builds the result mesh (and buffer); the cell count, or -1 when the set has
// no ball or its iso potential is not above 0 (the mesh left empty).
int polygonizeMetaballs(MetaballSet* set);
// Frees the result mesh (and buffer when the buffer flag is set).
void metaballFreeMesh(MetaballSet* set);

// The field at every sample of the grid polygonizeMetaballs would walk, with
// no marking: the reference the benchmark measures the polygoniser against.
// Returns the number of samples evaluated.
int64_t evaluateMetaballGridPlain(MetaballSet* set);
