// The main-thread work between frames that hands worker results over: the
// deferred texture uploads, the uploads queued per texture, the finishing of
// secondary scenes loaded on the fly, and the back-to-front triangle sorts of
// added objects of kind 88 (computed on their own threads, applied here).
// Also the rebuild of one added object's vertex buffer (updateVertexBuffer).
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;
struct VertexBuffer;

// One step of the deferred uploads of the main scene and of every ready
// secondary scene that owns its textures; true while some scene still has
// deferred textures pending. Sleeps 1 ms while the main scene's are pending.
bool pollDeferredTextureUploads();
// Every queued per-texture upload (texture again, bump map rebuilt) of the
// secondary scenes, then of the main scene. (Declared in engine_main.h too.)
void flushPendingTextureUploads();
// Main-thread finishing of the load-on-the-fly jobs whose thread is done:
// the after-load steps and the device work on first sight, then a tenth
// (plus one) of the added objects' vertex buffers per call; true when the
// job list was not empty on entry.
bool finishQueuedSceneLoads();

// ---- Triangle sorts ----

// Eye of the last started sort, and the distance the eye must move first.
extern Vector3 lastSortEye;
constexpr float kSortEyeMove = 0.25f;

// One started sort: the buffer it orders and copies of everything it reads
// (the first vertex's local position and its normal slot of every triangle,
// the eye, the target and the object's matrix), so that deleting the object
// or clearing the scene frees nothing the job uses.
struct TriangleSortJob {
    VertexBuffer* buffer;
    int32_t triangles;
    float* points;  // 6 floats per triangle: position, then normal slot
    Vector3 eye;
    Vector3 target;
    Matrix4 matrix;
};

// The per-triangle keys and their order: key of entry i = max(|M(p - e) -
// eye|^2, |M(p + e) - eye|^2) for triangle order[i]; the order is rewritten
// largest key first, ties kept in order. Each call uses its own scratch.
void computeTriangleOrder(const float* points, int32_t triangles, const Vector3& eye, const Matrix4& matrix,
                          int32_t* order);

// Starts a sort of every idle buffer of an added object of kind 88 when the
// eye moved more than 0.25 since the last start, then applies every finished
// order (end of each render frame).
void startTriangleSortJobs();
// Thread body: sorts, frees the job.
void runTriangleSortJob(TriangleSortJob* job);
// The job of one object on buffer B, made on the calling thread; null (and
// B's state back to 0) when the object cannot be sorted: a vertex count that
// is not three times the face count, no faces, or a buffer too small.
TriangleSortJob* makeTriangleSortJob(VertexBuffer* buffer, const MeshObject* object, const Vector3& eye,
                                     const Vector3& target, const Matrix4& matrix);
// The sort of one object done on the calling thread (direction = target - eye).
void sortTrianglesBackToFront(SceneContext* scene, VertexBuffer* buffer, const MeshObject* object, const Vector3& eye,
                              const Vector3& direction, const Matrix4& matrix);
// Writes a finished order into B's index array and uploads it; B's state 0.
void applyTriangleOrder(SceneContext* scene, VertexBuffer* buffer, const MeshObject* object);
// The buffer the sorts use for added object n: the per-pixel-lit one
// (addedDiffuseBuffers) while superRendu is on, else the main one (null
// while the object waits for a rebuild, when skipDirty).
VertexBuffer* sortBufferOf(SceneContext* scene, int n, bool skipDirty);

// ---- updateVertexBuffer ----

// The selection marks refreshDirtyObjectBuffers compares with.
extern int32_t refreshedEditedObject, refreshedFocusObject, refreshedFollowAdded;
// Whether the generation commands' object selection holds added object n:
// selection mode, the added table active and n's selection flag set.
bool generationSelectionHolds(int n);
// updateVertexBuffer(n) on the main scene.
void refreshAddedObjectBuffer(int n);
