// The light stages of the four frame renderers, after the base image: the
// shadowed section (the frame light lists, each light's shadow maps or
// stencil volumes, its lit pass with the script hooks, the end of each
// light and list), the unshadowed passes of every light not drawn yet, the
// late glass objects and the final device states.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "renderers/scene_mode_renderers.h"

struct SceneContext;
struct MapCasterList;
struct MeshObject;
struct SceneListNode;
struct RenderDevice;
struct VertexBuffer;

// The scene's eight script hooks (its preShaders) by their setter.
enum FrameHook {
    kPreShaderExterior = 0,
    kPreShaderLighting = 1,
    kPreShaderDynamic = 2,
    kAfterShaderExterior = 3,
    kAfterShaderLighting = 4,
    kAfterShaderDynamic = 5,
    kPreShaderAfterTime = 6,
    kPreShaderAfterClones = 7,
};
// The four values a hook reads (the scene's preShaderState).
enum PreShaderValue {
    kPreShaderLightIndex = 0,
    kPreShaderShadowing = 1,
    kPreShaderDetails = 2,
    kPreShaderLightType = 3,
};

// The light stages of one renderer. shadowed: the first section runs (the
// renderer's shadowsOn, no reflection plane active). The unshadowed passes
// and the end of the frame always run.
void drawFrameLightStages(SceneContext* scene, int32_t mode, const FrameEntry& entry, Vector3 eye, bool shadowed);

// What the shadow step of one light left for its lit pass.
struct FrameShadowResult {
    bool drawn;    // something was drawn into the light's shadows
    int32_t kind;  // modes 2 and 3: 0 daylight without a map, 1 daylight map, 4 four light maps
};
// The shadow maps of one light node in modes 1 to 3 (light L, list g).
// kept: what the point lights' maps keep of the objects from light to light
// (null: nothing kept), which the caller marks invalid when
// lightWalkChangeCount() moved since it was listed.
FrameShadowResult drawFrameLightMaps(SceneContext* scene, int32_t mode, const FrameEntry& entry, int32_t g,
                                     SceneListNode* node, int32_t L, MapCasterList* kept = nullptr);
// The added objects the mode-0 volume walk of a scene's own objects may
// draw a volume of, with the light each casts for in each list, kept from
// light to light of one frame while lightWalkChangeCount() stays as it was
// when they were listed. An object whose visit puts morph keys back, or
// whose light choice reads a record past the defined lights (which the
// daylight volumes move), is visited by every walk.
struct AddedVolumeEntry {
    int32_t j;
    int32_t lights[3];  // by list
    bool always;
};
struct AddedVolumeEntries {
    uint64_t taken = 0;
    bool valid = false;
    std::vector<AddedVolumeEntry> entries;
    // The places in `entries` every walk visits, and by list and light
    // (place 0 the daylight, 1 + i device light i) those whose light in
    // that list it is, each in order; no list for a light no entry has.
    std::vector<uint32_t> always;
    std::vector<std::vector<uint32_t>> byLight[3];
    std::vector<int32_t> skinned;  // the world objects drawn in the daylight records, in table order
};
// Counts the points of the light stages where a script may have run (or
// the objects' light choice may have moved): what is listed under an older
// count is listed again.
uint64_t lightWalkChangeCount();

// The world objects the light passes gave a linkDepth since every world
// object's linkDepth was last put back to 0 under lightWalkChangeCount()
// `taken`. While the count stands, nothing else can have set one (only a
// script's natives set linkDepth in these stages, and every point where one
// may run moves the count), so a reset puts back only those listed.
struct LinkDepthMarks {
    bool clean = false;  // every linkDepth was 0 after the last reset
    uint64_t taken = 0;
    std::vector<int32_t> set;  // world-object numbers, in the order set
};
// World object j's linkDepth to 1, noted in marks (null: not noted).
void markLinkDepth(MeshObject* o, int32_t j, LinkDepthMarks* marks);
// Every world object's linkDepth to 0: only the noted ones while marks are
// clean under the current count, else the whole table (marks null: always
// the whole table). The marks are clean after it.
void resetLinkDepths(SceneContext* scene, LinkDepthMarks* marks);

// The stencil volumes of one light node in mode 0; true when one was drawn.
// kept: the frame's kept volume walk (null: the plain walk). links: the
// caller's marks for the closing linkDepth reset when nothing the volumes
// draw can run a script (null: the whole table is reset).
bool drawFrameLightVolumes(SceneContext* scene, int32_t g, int32_t L, Vector3 eye, AddedVolumeEntries* kept = nullptr,
                           LinkDepthMarks* links = nullptr);

// "Range", "Attenuation", "Light" and "Color" of device light n on e; the
// daylight (kDayLight) as "LightDir" and "Color".
void applyFrameLightConstants(SceneContext* scene, VertexBuffer* e, int32_t n);

// The lightmap texture hooks of the unsmoothed world objects' light-slot
// passes (modes 0 and 1): page s of a subset whose texture's light mask is
// m, for the bit of slot 1 and of slot 2.
int lightmapPageForSlot1(int32_t s, int32_t m);
int lightmapPageForSlot2(int32_t s, int32_t m);

// The device's scene projection as the perspective of the four-map
// parameters (field of view in degrees, scale), keeping the camera's depth
// range; the camera's projection is saved into `saved`, for the caller to
// put back after the maps.
void loadFourMapProjection(RenderDevice* d, float fov, float scale, Matrix4* saved);

// The registered secondary scenes' share of the light stages
// (renderers/frame_light_secondary.cpp): each scene entered through the
// secondary-scene services, its objects lit by main's lights and switches.
// Nothing while main's secondaryContext is set.
//
// Mode 0: the added-object and skinned world-object volumes of `objects`
// (main or a registered scene) for light L of list g, with main's switches,
// daylight and extra; true when one was drawn.
bool drawAddedVolumesOf(SceneContext* objects, SceneContext* main, int32_t g, int32_t L,
                        AddedVolumeEntries* kept = nullptr);
// kept: the list the scene's own added volumes were walked with, whose
// skinned world objects stand for the table's while it is valid (null: the
// whole table).
bool drawSkinnedVolumesOf(SceneContext* objects, SceneContext* main, int32_t L,
                          const AddedVolumeEntries* kept = nullptr);
// Mode 0: every registered scene's clone, skinned and added volumes.
bool drawRegisteredSceneVolumes(SceneContext* main, int32_t g, int32_t L);
// The shadowed pass of L: the clones and skinned world objects of the
// scenes drawn before (after = false) or after main's added objects.
void drawRegisteredScenesLit(SceneContext* main, int32_t mode, int32_t L, bool after);
// The shadowed pass of L: every scene's added objects, farthest from the
// eye first, marked in the scene's daylight records (glass ones marked only).
void drawRegisteredAddedLit(SceneContext* main, int32_t mode, int32_t L, Vector3 eye);
// The unshadowed pass of L: the scenes' clones and skinned world objects,
// then their added objects in index order.
void drawRegisteredScenesUnshadowed(SceneContext* main, int32_t L);
void drawRegisteredAddedUnshadowed(SceneContext* main, int32_t mode, int32_t L);
// The scenes' glass added objects after the light passes, in index order.
void drawRegisteredLateGlass(SceneContext* main);
