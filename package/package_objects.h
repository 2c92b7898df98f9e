// The world precalculation and world objects sections of a scene package:
// one precalculation mesh and one world object per world object number, in
// the quantised, full-precision and raw record forms.
#pragma once

#include <cstdint>

#include "package/package_items.h"

struct MeshObject;
struct PackageHeader;
struct PackageSource;
struct SceneContext;

// The record form the header selects for world objects and precalculation
// meshes.
enum class PackageObjectForm { Raw, FullPrecision, Quantised };
PackageObjectForm packageObjectForm(const PackageHeader& h);

// Bytes per vertex and per face of one mesh record, as its reader checks its
// counts against what is left.
struct MeshRecordSizes {
    uint64_t vertex, face;
};
MeshRecordSizes precalcRecordSizes(const PackageHeader& h, PackageObjectForm form);
MeshRecordSizes worldRecordSizes(const PackageHeader& h, PackageObjectForm form);
// The bytes of a record around its vertices and faces (counts, placement,
// name, planes, bounds) are fewer than this.
constexpr uint64_t kMeshRecordFixedBytes = 1024;
// The most one record block can use: its counts are inside it, so the bound
// is that of their width (16-bit counts), or none (kSectionUnbounded of
// package_inflate.h) for 32-bit counts.
uint64_t meshRecordBound(const PackageHeader& h, PackageObjectForm form, MeshRecordSizes sizes);

// Reads one precalculation mesh into object (allocated here). Counts are
// checked against what the items still hold and a face naming a vertex
// outside the mesh is dropped; false when the record did not fit (the object
// is then empty). Lightmap references of precalcVersion 1 are moved up by 5.
bool readPrecalcMesh(PackageItems& in, const PackageHeader& h, PackageObjectForm form, MeshObject* object);
// Reads one world object record into object, with the same checks.
bool readWorldObjectRecord(PackageItems& in, const PackageHeader& h, PackageObjectForm form, MeshObject* object);

// The world precalculation section into the scene's precalculation mesh
// table (and copies); returns the number of meshes the file announced, -1
// when the section is absent. source_ended is set when the raw source ran out.
int64_t readWorldPrecalcSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                                bool* sourceEnded);
// The world objects section into the scene's world object table.
int64_t readWorldObjectsSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                                bool* sourceEnded);

// The added objects section: single-block and raw records are read here,
// threaded records (one block each) are handed to decode jobs. Returns the
// announced count, -1 when absent.
int64_t readAddedObjectsSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                                uint32_t flags, bool* sourceEnded);
// Waits for the decode jobs and resets the job state; then the texture flags
// of the threaded added objects from first on, on this thread in object order.
void finishThreadedAddedObjects(SceneContext* scene, const PackageHeader& h, uint32_t flags, int first);

// Frees the meshes and part records the reader put into the scene's tables
// (world objects, added objects with their LOD meshes, precalculation meshes
// and copies, part records, node graphs, vegetal descriptions, the buffers of
// the texture and bump slots) and empties them. For owners that release a
// loaded scene: clearing a scene forgets the pointers without freeing them.
void releasePackageMeshes(SceneContext* scene);
// The same for a scene that no decode job refers to (the check scene after
// its check): the decode pool is neither waited for nor rewound, so it may
// run while another scene's jobs decode.
void releaseUnworkedPackageMeshes(SceneContext* scene);
