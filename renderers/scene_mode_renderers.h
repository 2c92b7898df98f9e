// The entry the four render-mode renderers share: the frame values their
// stages read, computed before the first pass.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "render/device/render_device.h"

struct RenderDevice;
struct SceneContext;
struct VertexBuffer;

constexpr int32_t kShadowTagBit = 8;  // an added object's shadow tag (setTagShadow)

// The scene's six subset draw hooks (drawHooks), re-made by every frame with
// their texture-binding filters: the daylight passes, the object drawers,
// the three light slots and the ambient passes.
constexpr int kSunTexBumpHook = 0;
constexpr int kTexOnlyHook = 1;
constexpr int kLightSlot1Hook = 2;
constexpr int kLightSlot2Hook = 3;
constexpr int kLightSlot3Hook = 4;
constexpr int kAmbientTexBumpHook = 5;
constexpr int kRendererDrawHooks = 6;
// The world object's draw-pass mark (renderMarks entry), 0 from the set-up on.
constexpr int kDrawPassMark = 2;
// An added object larger than this always takes the sun.
constexpr float kSunRadius = 32.0f;
// The light argument of a point cloud's base draw: no light.
constexpr int kNoLightPointCloud = -777;

// What the stages of one renderer call share.
struct FrameEntry {
    int32_t entryTarget;  // the target current at entry (modes 1 to 3; PRIMARY in mode 0)
    Matrix4 entryView;    // the device's view at entry (modes 1 to 3)
    int32_t shadowLevel;  // the shadows setting, negative values as 0
    bool shadowsOn;
};

// 1 when the ambient passes leave the daylight out. Without shadows: 1
// exactly when the daylight is not drawn. With shadows: 1 in modes 0 and 1;
// in modes 2 and 3, 1 when there is no added object or one lacks the shadow
// tag, 0 when all carry it.
uint8_t daylightSeparateFor(const SceneContext* scene, int32_t mode, bool shadowsOn);
// The kTargetPassState code of the device's current target: PRIMARY (13)
// for the primary framebuffer or the screen target, kSecondary1 + n for
// surface n.
int32_t currentRenderTargetCode(const RenderDevice* device);
// The entry of a renderer of the given mode: in modes 1 to 3 the entry
// target and view are read and the five shadow maps marked to be cleared
// before their first draw; the shadow level clamped; daylightSeparate set;
// the pass light back to -1 (the base pass).
FrameEntry enterSceneRenderer(SceneContext* scene, int32_t mode, uint8_t shadowsOn, int32_t shadowLevel);

// The six hooks emptied and given their filters again.
void remakeDrawHooks(SceneContext* scene);
// addedDrawOrder: the first-placed added objects (key 0), the normally
// placed ones (key g + 16, g the geometry source or the object itself)
// sorted by descending key, unstable, then the last-placed ones (key 0).
void buildAddedDrawOrder(SceneContext* scene);
// The opaque layer of the visible, faceted, static EMPTY world objects with
// their own effect (nothing while a reflection plane is active).
void drawEmptyFirstLayer(SceneContext* scene);
// The slot-drawn flags of every world and added object: slot 0 is 1 where a
// base pass drew the daylight (EXTERIOR and no planes, or an added object
// reached by the daylight), unless the daylight is drawn apart; an
// environment-mapped added object takes it when its class is below 2 and
// its first light is the daylight or none. Slots 1 and 2 are 0.
void markSlotDrawnFlags(SceneContext* scene);
// 1 when the frame needs the sun: no world objects, an EXTERIOR one, or an
// added object with a bounding radius above 32.
uint8_t sunNeededFor(const SceneContext* scene);
// drawnAsSkinned (daylightDrawn) of the added objects the daylight reaches:
// every object larger than 32; a visible one inside no world object or an
// EXTERIOR one whose centre is daylit and that is EXTERIOR or a copy.
void markDaylitAddedObjects(SceneContext* scene);
// Whether added object n of scene is drawn in daylight (not glass, shown,
// visible, inside no world object or, among main's world objects, one that
// is visible or of kind below 2); and the reflected form (a visible
// container only, above the water line when the water level is set).
// Numbers outside the tables select nothing.
bool addedInDaylightSelection(const SceneContext* scene, const SceneContext* main, int32_t n);
bool addedReflectedSelection(const SceneContext* scene, const SceneContext* main, int32_t n);
// The added objects the base image draws in daylight (or, reflected, while
// a reflection plane is active): the numbers of the draw order's objects
// that the selection takes, by class (0 plain, 1 with morph keys, a copy
// taking its source's, 2 bump, 3 both), each class in the draw order.
void listAddedClasses(const SceneContext* scene, bool reflected, std::vector<int32_t> (&classes)[4]);
// Whether a draw of the buffer in the blended layers reaches no subset: it
// draws by subsets without subset modes (every subset of the opaque class),
// and so does the level-of-detail copy drawn in its place; true for none.
bool bufferReachesNoBlendedSubset(const VertexBuffer* buffer);
// Whether added object n's draws in the blended layers reach no subset: an
// ordinary object (no sprite card, noise cut or glass, not environment
// mapped, nor a copy of an environment-mapped source) whose draw buffer, and
// the level-of-detail copy drawn in its place, draw by subsets without
// subset modes, so that every subset is of the opaque class. True for a
// number without an object or buffer (the drawers draw nothing for it).
bool addedDrawReachesNoBlendedSubset(const SceneContext* scene, int32_t n);
// Whether a blended round of draws (the static world objects' or the added
// objects' in daylight) is left out: every object reaches no subset there,
// the device restores culling and blending after its draws, and no line or
// quad batch waits (the round would draw it).
bool blendedRoundCanBeLeftOut(const RenderDevice* device, bool everyObjectReachesNone);
