// Between frames on the main thread: deferred and queued texture uploads,
// the finishing of background scene loads, and the triangle sorts of added
// objects of kind 88.
#include "engine/between_frames.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "base/checked_size.h"
#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "package/keyed_sort.h"
#include "procgen/modelling_state.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/secondary_scene_passes.h"
#include "scene/texture_decoding.h"
#include "scene/texture_maintenance.h"
#include "scene/texture_uploads.h"
#include "scene/video_textures.h"

// Eye position at which the last triangle sort job was started. It stays put while the camera
// makes small moves, so slow drift adds up until it passes kSortEyeMove.
Vector3 lastSortEye = {0, 0, 0};
// Copies taken at the end of refreshAddedObjectBuffer, whether or not that call rebuilt a buffer.
int32_t refreshedEditedObject = -1, refreshedFocusObject = -1, refreshedFollowAdded = 0;
bool generationSelectionHolds(int n)
{
    return duzAzedovSelectionMode == 1 && duzAzedovAddedMode == 1 && duzAzedovSelected(n);
}

namespace {

// Falls back to the global device while the main scene has none set.
RenderDevice* engineDevice() { return mainScene.device ? mainScene.device : &renderDevice; }

// The queued uploads of one scene's 448 textures.
void flushSceneUploads(SceneContext* scene)
{
    // The device must already be switched to this scene; flushPendingTextureUploads sees to that
    // before calling.
    SceneTextureTables& t = scene->textureTables;
    for (int n = 0; n < kSceneTextureCount; ++n) {
        if (t.pendingUploads[n][0] == 1) {
            reuploadTexture(scene, n);
            t.pendingUploads[n][0] = 0;
        }
        if (t.pendingUploads[n][1] == 1) {
            TextureSlot& bump = t.bumps[n];
            buildBumpTexture(scene, n, bump.pixels, bump.width, bump.height);
            t.pendingUploads[n][1] = 0;
            // The slot owns these malloc blocks. Nulling the pointers and zeroing the sizes keeps
            // a later free from releasing them twice.
            std::free(bump.storedBytes);
            std::free(bump.storedBytes2);
            bump.storedBytes = bump.storedBytes2 = nullptr;
            bump.storedSize = bump.storedSize2 = 0;
        }
    }
}

// Treats the point as a row vector, with the translation in elements 12 to 14: a matrix that is
// identity except for m[12] = 5 takes (1, 2, 3) to (6, 2, 3).
Vector3 transformPoint(const Matrix4& m, float x, float y, float z)
{
    return {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
            x * m[2] + y * m[6] + z * m[10] + m[14]};
}

// Squared distance, enough for ordering because the root would not change which is larger.
// startTriangleSortJobs takes the root itself to compare with a length.
float distance2(const Vector3& a, const Vector3& b)
{
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The triangles of an object whose vertices are three per triangle; 0 when
// it cannot be sorted into the buffer.
int32_t sortableTriangles(const VertexBuffer* buffer, const MeshObject* object)
{
    if (!buffer || !object || !object->vertices) return 0;
    // Exactly three vertices per triangle, triangle t on vertices 3t to 3t + 2.
    int32_t n = object->faceCount;
    // Four triangles need exactly 12 vertices; a cube of 12 triangles sharing 8 vertices gives 0.
    // The product is taken in 64 bits because three times a large face count would overflow
    // int32_t.
    if (n <= 0 || (int64_t)object->vertexCount != 3 * (int64_t)n) return 0;
    if ((int64_t)n * 3 > buffer->indexCount || !buffer->indices) return 0;
    return n;
}

Matrix4 objectSortMatrix(const MeshObject* o)
{
    // While an animation plays, objects with option 512 use their stored world matrix; otherwise
    // the matrix is rebuilt from the rotation in degrees, then the position.
    if (animationPlaying && o->options == 512) return o->worldMatrix;
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &o->rotation);
    mat4AddTranslationVec(&m, &o->position);
    return m;
}

}  // namespace

bool pollDeferredTextureUploads()
{
    int r = uploadDeferredSceneTextures(&mainScene) ? 1 : 0;
    // Gives up the thread for at least a millisecond per call while the main scene has textures
    // outstanding; secondary scenes alone do not cause this wait.
    if (r) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RenderDevice* device = engineDevice();
    for (SecondaryScene* s : secondaryScenes) {
        // A scene still being loaded is left out until finishQueuedSceneLoads sets its ready mark.
        if (!s || !s->scene || s->sharedTextures || s->sharedObjects || !s->ready) continue;
        // Only scenes whose deferred load still has textures outstanding (the
        // flag their load set up and their last upload step clears).
        if (!s->scene->textureTables.deferredPending) continue;
        switchDeviceToScene(device, s);
        bool pending = uploadDeferredSceneTextures(s->scene);
        // The load's work data goes once the last texture is up, unless the scene is set to keep
        // its pixels. This happens before the device returns to the main scene.
        if (!pending && s->scene->keepTexturePixels == 0) releaseLoadWorkData(s->scene);
        switchDeviceToMain(device);
        r += pending ? 1 : 0;
    }
    return r > 0;
}

void flushPendingTextureUploads()
{
    // Video frames the decode jobs finished land in their slots and raise
    // the marks served below.
    deliverVideoFrames();
    // A pending slot merge or compaction of the main scene runs before any upload.
    serveTextureMaintenanceRequest(&mainScene);
    RenderDevice* device = engineDevice();
    bool swapped = false;
    for (SecondaryScene* s : secondaryScenes) {
        if (!s || !s->scene) continue;
        switchDeviceToScene(device, s);
        swapped = true;
        flushSceneUploads(s->scene);
    }
    // One switch back after the whole loop is enough, but it has to come before the main scene's
    // own uploads.
    if (swapped) switchDeviceToMain(device);
    flushSceneUploads(&mainScene);
}

bool finishQueuedSceneLoads()
{
    SecondaryLoadJobList& list = secondaryLoadJobs;
    // Taken before the walk, so the result is true even when this call finishes and removes the
    // last job.
    const bool hadJobs = list.first != nullptr;
    RenderDevice* device = engineDevice();
    list.cursor = list.first;
    while (SecondaryLoadJob* job = list.cursor) {
        // Status is both signal and progress: kSecondaryLoadFailed for a failed read, other
        // negative values for a job not ready yet, 0 for a package just read, and above that the
        // number of added objects whose buffers are built.
        int32_t status = job->status.load(std::memory_order_acquire);
        if (status == kSecondaryLoadFailed) {
            // The package could not be read: the scene goes and its number
            // answers the failure until a scene is made there again.
            list.cursor = job->next;
            SecondaryScene* failed = job->secondaryScene;
            const int n = failed ? failed->number : -1;
            // The number may have passed to another scene meanwhile; then the job alone is dropped
            // and the newer scene is left untouched.
            if (isSecondarySceneNumber(n) && secondaryScenes[n] == failed) {
                freeSecondaryScene(n);  // drops the job with it
                secondarySceneLoadFailed[n] = 1;
            } else {
                unlinkSecondaryLoadJob(job);
                delete job;
            }
            continue;
        }
        if (status < 0) {
            list.cursor = job->next;
            continue;
        }
        SecondaryScene* s = job->secondaryScene;
        SceneContext* ctx = s ? s->scene : nullptr;
        if (!ctx) {  // nothing left to finish
            list.cursor = job->next;
            unlinkSecondaryLoadJob(job);
            delete job;
            continue;
        }
        // Runs once per job: the loop below builds at least one buffer when there are added
        // objects, so status leaves 0, and with none the job finishes in this same call.
        if (status == 0) {
            // The worker only read the package (it saw no device): the
            // after-load steps and the device work happen here.
            ctx->device = mainScene.device;
            switchDeviceToScene(device, s);
            setSecondaryLoadFinishValues(ctx);
            runSecondaryAfterLoadSteps(s);
            finishSecondarySceneLoad(ctx);
            switchDeviceToMain(device);
        }
        const int added = countOf(ctx->addedCount, kSceneAddedObjects);
        // Spreads the buffer building over at most ten calls. With 25 added objects q is 2, so
        // three are built per call and the ninth call finishes; with 5, one is built per call.
        const int q = added / 10;
        for (int i = 0; i <= q && status < added; ++i) {
            buildAddedVertexBuffersPlain(ctx, status);
            ++status;
        }
        job->status.store(status, std::memory_order_release);
        if (status >= added) {
            s->ready = 1;
            list.current = -1;
            // A finished job always leaves the list, whatever its count says:
            // a job left in it would keep the scene close and the terminate
            // routine waiting for good.
            list.cursor = job->next;
            // The cursor has to move on before this, since job->next cannot be read once the job
            // is deleted.
            unlinkSecondaryLoadJob(job);
            delete job;
        } else {
            list.cursor = job->next;
        }
    }
    list.cursor = nullptr;
    return hadJobs;
}

// ---- Triangle sorts ----

void computeTriangleOrder(const float* points, int32_t n, const Vector3& eye, const Matrix4& m, int32_t* order)
{
    // Each triangle has six floats in points: a position and a normal. The incoming order supplies
    // the indices, so its first n entries must lie in 0 to n - 1. If memory runs out, order is
    // left as it was.
    if (n <= 0) return;
    KeyedPair* pairs = new (std::nothrow) KeyedPair[(size_t)n];
    // Each scratch array holds one half of a merge, rounded up: for n = 5 the larger half is 3 and
    // the array has 5 / 2 + 1 = 3 entries.
    KeyedPair* left = new (std::nothrow) KeyedPair[(size_t)n / 2 + 1];
    KeyedPair* right = new (std::nothrow) KeyedPair[(size_t)n / 2 + 1];
    if (pairs && left && right) {
        for (int32_t i = 0; i < n; ++i) {
            int32_t t = order[i];
            const float* p = points + 6 * (int64_t)t;
            Vector3 a = transformPoint(m, p[0] - p[3], p[1] - p[4], p[2] - p[5]);
            Vector3 b = transformPoint(m, p[0] + p[3], p[1] + p[4], p[2] + p[5]);
            float da = distance2(a, eye), db = distance2(b, eye);
            // The key is the farther of the two points one normal to either side of the position.
            // With an identity matrix, the eye at the origin, position (0, 0, 10) and normal (0,
            // 0, 1), the squares are 81 and 121, so the key is 121. Descending keys put the
            // farthest triangle first.
            pairs[i] = {da > db ? da : db, t};
        }
        mergeSortKeyedPairsDescending(pairs, 0, n - 1, left, right);
        for (int32_t j = 0; j < n; ++j) order[j] = pairs[j].value;
    }
    delete[] pairs;
    delete[] left;
    delete[] right;
}

// Copies what the sort needs from the mesh, so a worker thread does not read vertices that the
// main thread may change. The caller must hand a returned job to runTriangleSortJob, which deletes
// it. On null the buffer's state is back at 0, so a later call can try again.
TriangleSortJob* makeTriangleSortJob(VertexBuffer* buffer, const MeshObject* object, const Vector3& eye,
                                     const Vector3& target, const Matrix4& matrix)
{
    const int32_t n = sortableTriangles(buffer, object);
    if (n == 0) {
        if (buffer) buffer->faceSortState.store(0, std::memory_order_release);
        return nullptr;
    }
    TriangleSortJob* job = new (std::nothrow) TriangleSortJob();
    float* points = new (std::nothrow) float[(size_t)n * 6];
    bool orderReady = true;
    if (!buffer->faceOrder) {
        // Sized for the buffer's full index capacity rather than the present triangle count, so it
        // can be kept if the object grows within that buffer.
        buffer->faceOrder = new (std::nothrow) int32_t[(size_t)buffer->indexCount / 3];
        if (buffer->faceOrder)
            for (int32_t i = 0; i < buffer->indexCount / 3; ++i) buffer->faceOrder[i] = i;
        else orderReady = false;
    } else {
        // An order made for more triangles than the object has now starts again.
        for (int32_t i = 0; i < n; ++i)
            if (buffer->faceOrder[i] < 0 || buffer->faceOrder[i] >= n) {
                // An order left from five triangles may hold 3 or 4 when three remain;
                // computeTriangleOrder would then read past the end of points.
                for (int32_t k = 0; k < n; ++k) buffer->faceOrder[k] = k;
                break;
            }
    }
    if (!job || !points || !orderReady) {
        delete job;
        delete[] points;
        buffer->faceSortState.store(0, std::memory_order_release);
        return nullptr;
    }
    for (int32_t t = 0; t < n; ++t) {
        const MeshVertex& v = object->vertices[3 * (int64_t)t];
        float* p = points + 6 * (int64_t)t;
        p[0] = v.pos.x;
        p[1] = v.pos.y;
        p[2] = v.pos.z;
        p[3] = v.normal.x;
        p[4] = v.normal.y;
        p[5] = v.normal.z;
    }
    job->buffer = buffer;
    job->triangles = n;
    job->points = points;
    job->eye = eye;
    job->target = target;
    job->matrix = matrix;
    // Marks the buffer busy before the job is handed over, which stops startTriangleSortJobs from
    // starting a second job that would write the same faceOrder.
    buffer->faceSortState.store(-1, std::memory_order_release);
    return job;
}

void runTriangleSortJob(TriangleSortJob* job)
{
    // The job owns its copies; the buffer stays alive while its state is -1
    // (releaseVertexBuffer waits for it).
    computeTriangleOrder(job->points, job->triangles, job->eye, job->matrix, job->buffer->faceOrder);
    // Kept aside because the job is deleted before the state is stored.
    VertexBuffer* buffer = job->buffer;
    delete[] job->points;
    delete job;
    // Must be the last touch of the buffer, which may be released once its state leaves -1. The
    // release store pairs with the acquire load in applyTriangleOrder, so a reader that sees 1
    // also sees the finished order.
    buffer->faceSortState.store(1, std::memory_order_release);
}

void sortTrianglesBackToFront(SceneContext* /*scene*/, VertexBuffer* buffer, const MeshObject* object,
                              const Vector3& eye, const Vector3& direction, const Matrix4& matrix)
{
    // Sorts on the calling thread and leaves the state at 1; the index buffer changes when
    // applyTriangleOrder is called afterwards.
    Vector3 target = {eye.x + direction.x, eye.y + direction.y, eye.z + direction.z};
    TriangleSortJob* job = makeTriangleSortJob(buffer, object, eye, target, matrix);
    if (job) runTriangleSortJob(job);
}

void applyTriangleOrder(SceneContext* /*scene*/, VertexBuffer* buffer, const MeshObject* object)
{
    if (!buffer) return;
    if (buffer->faceOrder && buffer->faceSortState.load(std::memory_order_acquire) == 1) {
        // Checked again because the object may have changed since the sort was started.
        const int32_t n = sortableTriangles(buffer, object);
        for (int32_t i = 0; i < n; ++i) {
            // The unsigned cast turns a negative entry into a huge one, so a single comparison
            // rejects both kinds of bad index; the slot then keeps its previous indices.
            uint32_t o = (uint32_t)buffer->faceOrder[i];
            if (o >= (uint32_t)n) continue;
            // If slot 0 holds triangle 4, the first three indices become 12, 13 and 14.
            buffer->indices[3 * i] = 3 * o;
            buffer->indices[3 * i + 1] = 3 * o + 1;
            buffer->indices[3 * i + 2] = 3 * o + 2;
        }
        if (n > 0) unlockIndexBuffer(buffer);
    }
    // Uses up the result so a new sort can start. A state of -1 belongs to a running job and is
    // left alone.
    if (buffer->faceSortState.load(std::memory_order_acquire) >= 0)
        buffer->faceSortState.store(0, std::memory_order_release);
}

VertexBuffer* sortBufferOf(SceneContext* scene, int n, bool skipDirty)
{
    MeshObject* o = sceneAddedObject(scene, n);
    if (!o) return nullptr;
    // With superRendu on, the diffuse buffer is returned even for a modified object, whatever
    // skipDirty says. The result may be null in either mode.
    if (scene->superRendu) return scene->addedDiffuseBuffers[n];
    if (skipDirty && o->modified) return nullptr;
    return scene->addedVertexBuffers[n];
}

void startTriangleSortJobs()
{
    SceneContext* scene = &mainScene;
    const int added = countOf(scene->addedCount, kSceneAddedObjects);
    if (std::sqrt(distance2(cameraRig.eye, lastSortEye)) > kSortEyeMove) {
        for (int i = 0; i < added; ++i) {
            MeshObject* o = scene->addedObjects[i];
            if (!o || o->kind != kMeshKindPoints) continue;
            VertexBuffer* b = sortBufferOf(scene, i, true);
            // A nonzero state means a sort is running or its result has not been applied yet.
            if (!b || b->faceSortState.load(std::memory_order_acquire) != 0) continue;
            TriangleSortJob* job = makeTriangleSortJob(b, o, cameraRig.eye, cameraRig.target, objectSortMatrix(o));
            if (!job) continue;
            try {
                // Nothing joins the thread: it owns the job from here, and the buffer's
                // faceSortState is how its end is noticed.
                std::thread(runTriangleSortJob, job).detach();
            } catch (...) {
                runTriangleSortJob(job);  // no thread: sort here
            }
            // The distance was tested before the loop, so moving this point does not keep the
            // remaining objects from being sorted in the same pass.
            lastSortEye = cameraRig.eye;
        }
    }
    // Runs even when the eye has not moved, since a job started in an earlier call may have
    // finished since then.
    for (int i = 0; i < added; ++i) {
        MeshObject* o = scene->addedObjects[i];
        if (!o || o->kind != kMeshKindPoints) continue;
        VertexBuffer* b = sortBufferOf(scene, i, false);
        if (b && b->faceSortState.load(std::memory_order_acquire) > 0) applyTriangleOrder(scene, b, o);
    }
}

// ---- updateVertexBuffer ----

void refreshAddedObjectBuffer(int n)
{
    SceneContext* scene = &mainScene;
    MeshObject* o = sceneAddedObject(scene, n);
    if (!o) {
        // The object is gone, so its leftover buffer goes too; the number is checked first because
        // it indexes the array.
        if (isAddedObjectNumber(n) && scene->addedVertexBuffers[n]) {
            deleteVertexBuffer(scene->addedVertexBuffers[n]);
            scene->addedVertexBuffers[n] = nullptr;
        }
    } else if (o->modified) {
        float s = 1.0f;
        // A zero here removes the first colour component of the selected object while followAdded
        // is 1.
        if (generationSelectionHolds(n) && cameraRig.followAdded == 1) s = 0.0f;
        o->radius = getObjectRadius(o);
        o->modified = 0;
        deleteVertexBuffer(scene->addedVertexBuffers[n]);
        scene->addedVertexBuffers[n] = nullptr;
        // Supplies the world normals that the lighting below reads.
        computeObjectWorldVertices(o);
        const bool nav = std::strncmp(o->name, "NAV", 3) == 0;
        const Vector3& day = scene->dayLightVector;
        for (int i = 0; i < o->vertexCount; ++i) {
            MeshVertex& v = o->vertices[i];
            v.world = v.pos2;  // the work triple saved while it carries the colour
            // Brightness is the negated dot product of light direction and normal, held between
            // 0.5 and 1. Light (0, -1, 0) on normal (0, 1, 0) gives 1; on the opposite normal it
            // gives -1, raised to 0.5.
            float c = -(day.x * v.worldNormal.x + day.y * v.worldNormal.y + day.z * v.worldNormal.z);
            c = c < 0.5f ? 0.5f : (c > 1.0f ? 1.0f : c);
            v.pos2 = {c * s, c, c};
            v.colour[3] = nav ? 0.5f : 1.0f;
        }
        for (int f = 0; f < o->faceCount; ++f) {
            o->faces[f].group = 0;
            o->faces[f].aux = 0;
        }
        // Without faces or a device the slot stays null.
        if (o->faceCount > 0 && scene->device)
            scene->addedVertexBuffers[n] = buildVertexBufferFromMeshNoLightmap(scene->device, o, 0x8000087u);
        // Puts back the triples that carried the colour during the build. World positions served
        // as the store, so they have to be computed again afterwards, not before.
        for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].pos2 = o->vertices[i].world;
        computeObjectWorldVertices(o);
    }
    refreshedEditedObject = scene->editedObject;
    refreshedFocusObject = scene->focusObject;
    refreshedFollowAdded = cameraRig.followAdded;
}
