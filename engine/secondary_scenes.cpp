// The secondary scenes' table and records, the device switch to a scene's
// texture resources and back, and the list of background load jobs.
#include "engine/secondary_scenes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/matrix4.h"
#include "render/device/render_device.h"
#include "scene/borrowed_objects.h"
#include "scene/scene_context.h"
#include "scene/secondary_scene_services.h"

// Keeps one record per scene number, lends the device a scene's texture managers and atlas list,
// and links the load jobs. The renderers reach the records through callbacks: a list node's
// pointer is checked against the table before its fields are copied out for drawing. The device
// switch rests on the main scene's set being recorded before the first scene is installed, since
// the way back reads only that recorded set. Context holds form a second linked list, through
// which kept context pointers are redirected when a context is released.
SecondaryScene* secondaryScenes[kSecondaryScenes];
// Null also means that the main set has not been recorded yet; both switch functions test it for
// that.
TextureManager* mainSceneTextures = nullptr;
TextureManager* mainLightmapTextures = nullptr;
LightmapTileList* mainLightmapAtlas = nullptr;
SecondaryLoadJobList secondaryLoadJobs = {nullptr, nullptr, nullptr, 0, -1};
int32_t deferredSceneLoading = 0;
int32_t secondaryTextureLoadMode = 0;
uint8_t secondarySceneLoadFailed[kSecondaryScenes];

namespace {

void emptyAtlasList(LightmapTileList* list)
{
    list->head = list->tail = list->cursor = nullptr;
    list->count = 0;
    list->cachedIndex = -1;
    list->cachedTile = nullptr;
}

// Null entries are fine, as free ignores them, but n must not exceed the count the table was
// allocated with.
template <typename T>
void freeEntries(T** table, int n)
{
    if (!table) return;
    for (int i = 0; i < n; ++i) std::free(table[i]);
    std::free(table);
}

}  // namespace

namespace {
SceneContextHold* firstHold = nullptr;  // constant-initialised: holds of static initialisers come first
}

SceneContextHold::SceneContextHold(SceneContext* scene, bool clearOnRelease)
    : scene_(scene), clearOnRelease_(clearOnRelease), next_(firstHold), previous_(nullptr)
{
    if (firstHold) firstHold->previous_ = this;
    firstHold = this;
}

// Unlinks from both neighbours, so holds may end in any order, not just last made first.
SceneContextHold::~SceneContextHold()
{
    if (previous_) previous_->next_ = next_;
    else firstHold = next_;
    if (next_) next_->previous_ = previous_;
}

void SceneContextHold::moveOff(const SceneContext* released, SceneContext* replacement)
{
    for (SceneContextHold* h = firstHold; h; h = h->next_)
        if (h->scene_ == released) h->scene_ = h->clearOnRelease_ ? nullptr : replacement;
}

SecondaryScene* secondarySceneAt(int n) { return isSecondarySceneNumber(n) ? secondaryScenes[n] : nullptr; }

// Must run while the main scene's set is on the device, because whatever is installed now becomes
// the set to return to. When the device has no list pointer, its own list is recorded, so
// switching back installs a real list.
void recordMainSceneSet(RenderDevice* device)
{
    mainSceneTextures = device->sceneManager;
    mainLightmapTextures = device->lightmapManager;
    mainLightmapAtlas = device->lightmapAtlas.tiles ? device->lightmapAtlas.tiles : &device->lightmapAtlas.ownTiles;
}

void SecondaryScene_construct(SecondaryScene* record)
{
    // Zeroing first leaves every owned pointer null, so a record whose optional tables were never
    // made can still be destroyed.
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->number = -1;
    record->sourceScene = -1;
    record->ready = 1;
    mat4Identity(&record->baseMatrix);
    emptyAtlasList(&record->lightmapAtlas);
    record->worldMatrices = static_cast<Matrix4**>(std::calloc(kSecondaryObjects, sizeof(Matrix4*)));
    record->addedMatrices = static_cast<Matrix4**>(std::calloc(kSecondaryObjects, sizeof(Matrix4*)));
}

// Frees the tables, text and buffers the record owns, but not its context, machine, animation or
// texture managers, which the caller has to deal with. The pointers are nulled so that a record
// kept with bit 0 clear holds no stale ones. With bit 0 set the record goes to free, so it must
// come from malloc or calloc.
void SecondaryScene_destroy(SecondaryScene* record, int deleteFlag)
{
    if (!record) return;
    std::free(record->compiledText);
    record->compiledText = nullptr;
    freeEntries(record->worldMatrices, kSecondaryObjects);
    freeEntries(record->addedMatrices, kSecondaryObjects);
    freeEntries(record->savedClones, kSecondaryClones);
    record->worldMatrices = record->addedMatrices = nullptr;
    record->savedClones = nullptr;
    std::free(record->drawState);
    record->drawState = nullptr;
    std::free(record->placement);
    record->placement = nullptr;
    if (deleteFlag & 1) std::free(record);
}

void switchDeviceToScene(RenderDevice* device, SecondaryScene* s)
{
    if (!device || !s) return;
    // Has to come before the managers are replaced; afterwards the scene's own set would be
    // recorded as the main one.
    if (!mainSceneTextures) recordMainSceneSet(device);
    // A scene without a manager of its own leaves the device's present one in place, while the
    // atlas list is replaced in every case.
    if (s->sceneTextures) setTextureManager(device, s->sceneTextures);
    if (s->lightmapTextures) setLightmapTextureManager(device, s->lightmapTextures);
    // The device keeps a pointer into the record, so the record must live until the device is
    // switched away from it.
    device->lightmapAtlas.tiles = &s->lightmapAtlas;
}

void switchDeviceToMain(RenderDevice* device)
{
    if (!device) return;
    if (!mainSceneTextures) recordMainSceneSet(device);
    if (mainSceneTextures) setTextureManager(device, mainSceneTextures);
    if (mainLightmapTextures) setLightmapTextureManager(device, mainLightmapTextures);
    device->lightmapAtlas.tiles = mainLightmapAtlas;
}

namespace {

// Whether the pointer is a record of the table (a node holds nothing else
// worth drawing).
bool isSceneRecord(const void* p)
{
    // Free slots in the table are null, so without this test a null pointer would match one and
    // pass as a scene.
    if (!p) return false;
    for (const SecondaryScene* s : secondaryScenes)
        if (s == p) return true;
    return false;
}

// A node's scene for the renderers; its placement tables are made on the
// first walk that reaches it. A scene still loading is not given.
bool registeredSceneFor(const SceneListNode* node, RegisteredScene* out)
{
    if (!node || !isSceneRecord(node->data)) return false;
    SecondaryScene* s = static_cast<SecondaryScene*>(node->data);
    if (!s->scene || !s->ready) return false;
    refreshBorrowedEntries(s->scene);
    if (!s->placement) s->placement = static_cast<SecondaryPlacement*>(std::calloc(1, sizeof(SecondaryPlacement)));
    out->record = s;
    out->scene = s->scene;
    out->placement = s->placement;
    out->sceneTextures = s->sceneTextures;
    out->lightmapTextures = s->lightmapTextures;
    out->lightmapAtlas = &s->lightmapAtlas;
    out->rotation = s->baseRotation;
    out->translation = s->baseTranslation;
    out->matrix = s->baseMatrix;
    out->lightsOn = s->lightsOn;
    out->fixedLights = s->fixedLights;
    out->forceDynamicLights = s->forceDynamicLights;
    out->drawAfter = s->drawAfter;
    return true;
}

void restoreRecordState(void* record) { secondarySceneRestoreState(static_cast<SecondaryScene*>(record)); }
void saveRecordState(void* record) { secondarySceneSaveState(static_cast<SecondaryScene*>(record)); }

// Installed before main() as well, so that every program linking the
// engine (its tests too) draws registered scenes.
const bool servicesInstalled = (installSecondarySceneServices(), true);

}  // namespace

void installSecondarySceneServices()
{
    setSecondarySceneServices({registeredSceneFor, restoreRecordState, saveRecordState});
}

SecondaryLoadJob* newSecondaryLoadJob(SecondaryScene* s, const char* folder, const char* name)
{
    char path[kSecondaryLoadPathSize];
    // snprintf returns the length the full path needs, even when it was cut. The buffer holds
    // 2,052 bytes, so 2,051 characters fit and a result of 2,052 is refused. For "a" and "b" the
    // path is "a/b", n is 3 and four bytes are copied below, the NUL included.
    int n = std::snprintf(path, sizeof path, "%s/%s", folder ? folder : "", name ? name : "");
    if (n < 0 || n >= (int)sizeof path) {
        std::fprintf(stderr, "secondary scene: the package path is too long: %.200s...\n", name ? name : "");
        return nullptr;
    }
    // The parentheses zero the data pointer, length, flags and links.
    SecondaryLoadJob* job = new (std::nothrow) SecondaryLoadJob();
    if (!job) return nullptr;
    // Relaxed order is enough here, as no other thread can know the job yet.
    job->status.store(-1, std::memory_order_relaxed);
    std::memcpy(job->path, path, (size_t)n + 1);
    job->secondaryScene = s;
    return job;
}

void appendSecondaryLoadJob(SecondaryLoadJob* job)
{
    SecondaryLoadJobList& list = secondaryLoadJobs;
    job->next = nullptr;
    job->previous = list.last;
    if (list.last) list.last->next = job;
    else list.first = job;
    list.last = job;
    list.count++;
}

// The job must be in the list; it is only detached, and freeing it stays with the caller. With A,
// B, C linked and the cursor on B, removing B joins A to C, moves the cursor to C so that a walk
// can go on, and takes the count from 3 to 2.
void unlinkSecondaryLoadJob(SecondaryLoadJob* job)
{
    SecondaryLoadJobList& list = secondaryLoadJobs;
    if (job->previous) job->previous->next = job->next;
    else list.first = job->next;
    if (job->next) job->next->previous = job->previous;
    else list.last = job->previous;
    if (list.cursor == job) list.cursor = job->next;
    job->next = job->previous = nullptr;
    if (list.count > 0) list.count--;
    list.current = -1;
}

// Goes by membership alone, whatever the job's status, so a finished or failed load still counts
// as pending until its job is unlinked.
bool secondarySceneLoadPending(const SecondaryScene* s)
{
    for (SecondaryLoadJob* j = secondaryLoadJobs.first; j; j = j->next)
        if (j->secondaryScene == s) return true;
    return false;
}
