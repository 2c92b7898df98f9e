// The vegetals section of a scene package (versions 1 to 3) and the calls
// it makes into the vegetation generator.
//
// The generator (procedural modelling) sits above the package reader, so
// its owner installs its routines (setVegetalRoutines); until then a load
// keeps each vegetal's description and builds no plant (one log line).
#pragma once

#include <cstdint>

#include "base/math3d.h"

constexpr int kVegetalsLastVersion = 3;

struct PackageHeader;
struct PackageSource;
struct BlockReader;
struct RenderDevice;
struct SceneContext;
struct VegetationGenerator;

// A vegetal's description as the scene keeps it (plantDescriptions, malloc):
// values 0 to 9 and 18 to 27 of the stored record first, then what version 3
// adds (values 10 to 17), the position and the variant value.
struct VegetalDescription {
    int32_t kind;           // value 0: the species
    float parameters[9];    // values 1 to 9
    int32_t textures[10];   // values 18 to 27: the two groups of five
    float value10;          // version 3: stored (truncated); else a copy of value 0
    float values11to17[7];  // version 3: stored; else zero
    Vector3 position;
    int32_t variant;  // versions 2 and 3
};

// The plant parameters handed to the generator.
struct PlantParameters {
    int32_t species;      // value 0
    float growth[5];      // values 1 to 5
    int32_t integers[2];  // values 6 and 7, truncated
    float growth8;        // value 8
    float value10;
    float values11to16[6];
    float value17;
};
PlantParameters plantParametersOf(const VegetalDescription& d);

// The generator's routines (each as the generator names it).
struct VegetalRoutines {
    VegetationGenerator* (*init)(RenderDevice* device);                   // vegetalInit
    void (*setParamsA)(VegetationGenerator* g, const int32_t values[5]);  // vegetalSetParamsA
    void (*setParamsB)(VegetationGenerator* g, const int32_t values[5]);  // vegetalSetParamsB
    void (*setVariant)(VegetationGenerator* g, int32_t variant);
    void (*clearInitFlag)(VegetationGenerator* g);  // the flag vegetalInit sets to 1
    bool (*matches)(VegetationGenerator* g, const PlantParameters* p, float value9, const PlantParameters* earlier,
                    float earlierValue9);  // vegetalMatches
    void (*generate)(VegetationGenerator* g, const PlantParameters* p, float value9, int bufferBase,
                     int layer);  // vegetalGenerate
    void (*shareFrom)(VegetationGenerator* g, const PlantParameters* p,
                      VegetationGenerator* source);  // vegetalShareFrom
    void (*setPosition)(VegetationGenerator* g, Vector3 position);
    // vegetalFree: the end of a load frees the generators' slot meshes
    // (installed into releaseLoadWorkData, scene/texture_slot_release.h).
    void (*free)(VegetationGenerator* g);
};
// Installs the routines (copied; null: none).
void setVegetalRoutines(const VegetalRoutines* routines);

// Reads the vegetals section (one block) into the scene's descriptions and,
// unless flag 0x2000 or without routines, builds each vegetal's generator
// pair, sharing the geometry of the last earlier vegetal that matches.
// Counts are bounded by the block's bytes and by the 8,192 plants. Returns
// the stored count, -1 when the section is absent.
int64_t readVegetalsSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                            uint32_t flags, bool* sourceEnded);

// Frees every description the scene holds (the generators are their owner's).
void releaseVegetalDescriptions(SceneContext* scene);
