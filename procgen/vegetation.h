// The vegetation generator: a plant grown from a small parameter record, as
// a trunk of tubes or a metaball wood with crossed leaves, into one mesh and
// vertex buffer per branch depth, drawn with four effects and swaying in the
// wind. All randomness comes from the fixed table, so the same parameters
// always give the same plant. Each plant has a near and a far generator.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshBuilder;
struct MeshObject;
struct MetaballSet;
struct RenderDevice;
struct VertexBuffer;

constexpr int kPlantSlots = 10;
constexpr int kPlantMaxLevels = kPlantSlots - 1;
constexpr float kPlantNearDistance = 40.0f;  // the near generator is drawn within it
// A plant whose branching would make more nodes than this is refused: its
// builders would have stopped long before (50,000 faces each).
constexpr int64_t kPlantMaxNodes = 1000000;

// The fixed table the plants draw from: its values, count and read index.
struct PlantRandomTable {
    const int32_t* values;
    int32_t count;
    int32_t index;
};
// Points at the static set-up's fixedRandomTable (its 1,000 values).
extern PlantRandomTable plantRandomTable;
// values[index], then the index moves on by step modulo the count. 0 with no table.
int32_t plantRandomDraw(PlantRandomTable* table, int step);

struct PlantParams {
    int32_t levels;  // branch levels; the tip leaves are built at depth levels
    float compared;  // compared by vegetalSameParams, not used in growing
    float lengthRatio;
    float radiusRatio;
    float density;   // children per branch: trunc(density x 5) + 1 (x 2 below the leaves)
    float leafSize;  // half size of a leaf quad; no leaves unless above 0
    int32_t sides;   // tube sides of the near tube wood
    int32_t spread;  // whole degrees
    float branchStart;
    PlantRandomTable* random;
    int32_t tubeLevels;  // depths below it are wood
    float gnarl;         // metaball wood: bent branches in gnarl x 10 + 1 pieces
    float stored[6];
};

struct VegetationGenerator {
    int32_t sharedCopy;  // first field: the scene's clear reads it as a byte
    RenderDevice* device;
    MeshObject* slotMesh[kPlantSlots];
    VertexBuffer* slotBuffer[kPlantSlots];
    MeshBuilder* slotBuilder[kPlantSlots];
    PlantParams* params;
    int32_t slotTexture[kPlantSlots];
    int32_t slotValueB[kPlantSlots];
    int32_t vertexTotal;
    int32_t faceTotal;
    Vector3 position;
    int32_t blendMode;
    Vector3 swayAngles;
    MeshObject* extraMesh;
    Vector3 leafMin, leafMax;
    Vector3 plantMin, plantMax;
    int32_t leafOnly;
    MetaballSet* metaballs;
    int32_t useMetaballs;
    // The lighting's box of the grown meshes (position + 1.5 x each vertex),
    // made once per growth: boundsReady is cleared when the plant grows.
    Vector3 boundsMin, boundsMax, boundsCentre;
    uint8_t boundsReady;
    // The parameters the package reader's routines grew it with (params
    // points here for those generators).
    PlantParams ownParams;
};

// Whether a plant can be grown from the parameters: levels 0 to 9, finite
// values, at most 4,096 metaball spheres and tubes, and a branching of at
// most kPlantMaxNodes nodes. A refused plant is not generated.
bool plantParamsValid(const PlantParams& p, float trunkLength, const char** reason);
// The metaball spheres and tubes the wood of the parameters needs.
void countPlantWoodRecords(const PlantParams& p, int64_t* spheres, int64_t* tubes);

VegetationGenerator* vegetalInit(VegetationGenerator* g);
void vegetalSetParamsA(VegetationGenerator* g, const int32_t values[5]);
void vegetalSetParamsB(VegetationGenerator* g, const int32_t values[5]);
void vegetalSetMode(VegetationGenerator* g, int mode);
bool vegetalSameParams(const PlantParams* a, const PlantParams* b, float lengthA, float lengthB);
void vegetalShareFrom(VegetationGenerator* g, PlantParams* params, const VegetationGenerator* source);
// Grows the plant (far 0 the near generator, 1 the far one). Without a
// render device only the meshes are built (no effects, no buffers).
void vegetalGenerate(VegetationGenerator* g, PlantParams* params, float trunkLength, int seedOffset, int far);
void vegetalDraw(VegetationGenerator* g, Vector3 camera, Vector3 light, Vector3 ambient, Vector3 colour);
void vegetalDrawLit(VegetationGenerator* g, Vector3 camera, Vector3 light);
// Frees the slot meshes and buffers (a shared copy only forgets them).
void vegetalRelease(VegetationGenerator* g);
// Frees the slot meshes and the extra mesh; the buffers stay.
void vegetalFree(VegetationGenerator* g);

// The four plant effects, compiled on first use and kept until exit (null
// when a compile failed). 0 trunk, 1 leaves, 2 trunk blend, 3 leaves blend.
VertexBuffer* plantEffect(int which);
const char* plantEffectText(int which);
const char* plantEffectName(int which);
// Frees the four effects (the process exit).
void releasePlantEffects();
