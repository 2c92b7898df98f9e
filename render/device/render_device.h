// The render device: the one OpenGL device through which everything in the
// player draws. Its record holds the option table that render states write,
// the matrices, the render targets, the batch buffers, the lights, the two
// texture managers and the caches of GL state; the routines below act on it.
// Only the main thread, which owns the GL context, calls them.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/marker_values.h"
#include "base/math3d.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_state_record.h"
#include "render/device/render_state_types.h"
#include "render/device/subset_draw_hook.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"

struct MeshVertex;

// Option table.
constexpr int kDeviceOptionCount = 256;
constexpr int kOptionUnset = kNotSet;  // what getDeviceOption answers for an option never set

// Render targets: SECONDARY1 to SECONDARY24 and PRIMARY, as render-state values.
constexpr int kSecondarySurfaceCount = 24;
constexpr int kSecondary1 = 50038;      // SECONDARY1; SECONDARY24 is 50061
constexpr int kRenderPrimary = 13;      // PRIMARY
constexpr int kScreenTargetIndex = 13;  // currentTargetIndex while the screen target is bound
// The surface index 0 to 23 of a SECONDARYn constant, -1 for any other value
// (compared first: constant - kSecondary1 wraps for values near INT_MIN).
inline int secondarySurfaceIndex(int constant)
{
    return constant >= kSecondary1 && constant < kSecondary1 + kSecondarySurfaceCount ? constant - kSecondary1 : -1;
}

// Texture numbers that name targets rather than slots.
constexpr int kScreenTextureNumber = kNotSet;  // the offscreen screen image; -1 to -24 the secondary surfaces

constexpr int kDeviceLightCount = 1024;
constexpr int kNearestLightCandidates = 64;  // the nearest-light queries look at lights 0 to 63
constexpr int kTextureStageCount = 8;
constexpr int kNoStageTexture = -555;  // a stage with no texture recorded
constexpr int kDrawCounterCount = 6;
constexpr int kSubsetHookCount = 7;
constexpr int kCacheUnknown = 500;  // a state cache entry that forces the next request through

// The device's nine matrices, by index into RenderDevice::matrices.
enum DeviceMatrix {
    kViewMatrix = 0,             // the camera view in the engine's convention (y down, z forward)
    kGLViewMatrix = 1,           // view x diag(1, -1, -1, 1)
    kWorldReflectionMatrix = 2,  // world x reflection
    kWorldMatrix = 3,
    kProjectionMatrix = 4,       // used with the view and the screen matrix to place points in pixels
    kProjectionCopyMatrix = 5,   // the projection without the scene projection's negation
    kScreenMatrix = 6,           // GL clip x, y to target pixels
    kReflectionMatrix = 7,       // identity unless a mirror renderer sets one
    kSceneProjectionMatrix = 8,  // the camera's projection in the engine's convention
    kDeviceMatrixCount = 9,
};

// One device option: a value (an int, or a float's bits) and whether it was set.
struct OptionEntry {
    int32_t value;
    int32_t isSet;
};

// A dynamic light; the scene keeps a table of the same layout and copies records whole.
struct LightRecord {
    Vector3 position;  // for a directional light its normalised direction
    float colour[3];
    float attenuation;
    float range;
    uint8_t directional;  // 1 directional, 0 point
    int32_t on;           // only exactly 1 counts as on
    float currentColour[4];
    float storedColour[4];  // currentColour returns to it when the light is switched off
    float factors[4];       // 1.0 after either setter
    float shadingFactor;    // handed to the bump-mapping effects
    int32_t enabled;        // the scene renderers skip a light whose enabled is 0
};

// The offscreen screen target that the engine renders every frame into.
struct ScreenTarget {
    uint32_t framebuffer;
    uint32_t colour;        // RGBA texture, texture number kScreenTextureNumber
    uint32_t depthStencil;  // GL_DEPTH24_STENCIL8 renderbuffer
    int32_t width, height;
    uint8_t
        storagePending;  // the colour's width x height image and the renderbuffer wait for the first bind for drawing
};

// Entries of the effect-pass state cache, each a render-state keyword or 500.
struct PassStateCache {
    int32_t blend, srcBlend, dstBlend;
    int32_t zBuffer, zBufferWrite;
    int32_t zBias;  // 0 after a reset; the others 500
    int32_t cull;
    int32_t renderTarget;
    int32_t stencil;
};

struct RenderDevice {
    RenderDevice();   // the construction steps: options, batches, lights, managers, start values
    ~RenderDevice();  // memory only (the managers' records); GL objects belong to the context
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;

    OptionEntry options[kDeviceOptionCount];
    float framesPerSecond;
    int32_t currentTargetIndex;  // -1 primary framebuffer, 0 to 23 a secondary surface, 13 the screen target
    int32_t bumpTextureBase;
    bool stencilAvailable;  // stencil clears and stencil states act only while set
    bool lightingOn;
    int32_t secondarySurfaceCount;  // secondary surfaces in use
    int32_t primaryTargetWidth, primaryTargetHeight;
    LightmapAtlas lightmapAtlas;
    bool multitextureOn, specularOn;
    int32_t drawCounters[kDrawCounterCount];  // per-frame statistics; beginScene zeroes the last four
    LightmapAtlasPage atlasPages[kAtlasPageRecords];
    int32_t textureBase;                           // added to the texture numbers of vertex-buffer subsets
    int32_t surfaceSize[kSecondarySurfaceCount];   // requested side of each secondary surface
    int32_t surfaceWidth[kSecondarySurfaceCount];  // actual size of each
    int32_t surfaceHeight[kSecondarySurfaceCount];
    bool surfaceSizesChanged;
    bool automaticallyCloneShaders;
    SubsetTextureHook
        subsetHooks[kSubsetHookCount];  // the subset filter, then lightmap, tex, vectors, bump, displace, horizon
    float displayScale;
    bool lodOn;
    // Texture managers. The own ones are created with the device; the current
    // ones are what every texture routine acts on, and the aliases always
    // equal the current ones.
    TextureManager* ownLightmapManager;
    TextureManager* lightmapManager;
    TextureManager* lightmapManagerAliases[3];
    TextureManager* ownSceneManager;
    TextureManager* sceneManager;
    TextureManager* sceneManagerAliases[3];
    int32_t initialised;  // 1 after the first initRenderDevice
    int32_t quadCount, quadDepthTested;
    Matrix4 projection2D;  // orthographic matrix of the 2D batches
    VertexBuffer quadBatch;
    VertexBuffer spareQuads[2];
    VertexBuffer lineBatch2D, lineBatch3D;
    int32_t lineCount2D, lineCount3D;
    VertexBuffer immediateQuad3D, immediateQuad;
    bool lineFlushing;  // set while a line batch is drawn
    int32_t alphaTestOn;
    float alphaTestRef;  // 0 to 1
    bool batchDrawing;
    Matrix4 projectionCopy;  // the current projection for view-projection and picking
    // (world x reflection) x GL view, made when deviceWorldViewGL asks for
    // it after the world or the view changed (most draws never read it).
    Matrix4 worldViewGL;
    bool worldViewGLStale;
    float texEnvColour[4];
    int32_t primaryViewport[4];   // x, y, width, height read by beginScene
    uint32_t primaryFramebuffer;  // what PRIMARY binds
    uint32_t defaultFramebuffer;  // what was bound when beginScene ran
    bool fboAvailable;            // framebuffer targets usable; also selects viewport-based sizes
    uint32_t surfaceFramebuffer[kSecondarySurfaceCount];
    uint32_t surfaceColour[kSecondarySurfaceCount];
    uint32_t surfaceDepthStencil[kSecondarySurfaceCount];
    // Surfaces whose size is recorded but whose GL objects wait for the first
    // bind, draw or read (ensureSecondarySurface makes them).
    bool surfacePending[kSecondarySurfaceCount] = {};
    ScreenTarget screenTarget;
    int32_t texEnvMode0, texEnvMode1;  // GL_MODULATE or GL_ADD on texture units 0 and 1
    uint32_t batchBufferObjects[2];
    int32_t deviceWidth, deviceHeight;
    int32_t viewportRect[4];  // x1, y1, x2, y2 of the current viewport
    int32_t texUnitsInUse;
    float distanceToScreen;  // eye-to-screen distance in pixels of the scene projection
    float nearPlane, farPlane;
    bool secondarySurfacesOn;
    int32_t defaultSurfaceSide;
    LightRecord lights[kDeviceLightCount];
    int32_t lightCount;  // lights the scene defined
    int32_t lightIndex;  // light of the current pass
    VertexBuffer* currentVertexBuffer;
    VertexBuffer* projectionTarget;
    // 20,000 vertices and indices each, made at first use (pointLineBuffer),
    // the second at the set-up: the default projection target
    VertexBuffer pointLineBuffers[4];
    int32_t textureStages[kTextureStageCount];
    int32_t savedTextureStages[kTextureStageCount];
    Matrix4 matrices[kDeviceMatrixCount];
    float ambientColour[3];
    VertexBuffer* drawEffectOverride;
    VertexBuffer* programEffect;  // the effect whose GL program is in use
    PassStateCache passStateCache;
    int32_t depthTestOn, depthWriteOn;  // depth test and writes as last set by the render states
    int32_t blendSignature;
    float quadOffset[2];
    bool colourCleared;
    VertexBuffer* quadEffect;
    int32_t polygonOffsetValue;  // the last polygon-offset value; kNotSet at construction
    int32_t subsetTag;
    bool deviceActive;  // the quad, line and immediate draws return at once while clear
    float pickOffsetX;
    int32_t paramQuadCount;
    VertexBuffer paramQuadBatch;
    int32_t quadFlipOff;
    uint32_t blackTexture, whiteTexture;  // the 16 x 16 fallback textures of the built-in set-up
    // The draw core's subset hook and texture bases (added to a subset's texture or texture2).
    SubsetDrawHook* subsetDrawHook;
    int32_t displaceTextureBase, horizonTextureBase, envTextureBase;
    int32_t keepStatesAfterDraw;  // non-zero: the caller restores culling and blending itself
    int32_t cullFaceOn = -1;      // culling as the render states last set it: 1 on, 0 off, -1 not yet
    // The last GL view x projection product and the two matrices it was made
    // from, compared bit for bit before the product is reused.
    Matrix4 viewProjFrom[2] = {};
    Matrix4 viewProjProduct = {};
    bool viewProjKept = false;
    // GL blending as the device last set it (-1: not known; GL may still
    // hold it on while its disable waits: kOwedBlendDisable), and
    // whether the enable a draw's restore owes is still to be made. A draw of opaque
    // subsets turns blending off and its restore would turn it back on at
    // once; the restore instead leaves GL_BLEND off with option 78 holding
    // the restored mode, and the enable is made before the next draw that
    // blends, at the next change of blending and at the frame's boundaries.
    int32_t glBlendOn = -1;
    int32_t glBlendSource = -1, glBlendDest = -1;
    bool blendEnablePending = false;
    // The GL texture the draw core bound, and enabled, on each of the first
    // units (-1: not known) and the unit it left active (-1: not known),
    // valid while textureBindingsEpoch() still gives the number recorded
    // with them: a draw of the textures the previous draw bound binds and
    // selects nothing.
    static constexpr int kHeldTextureUnits = 8;
    int64_t unitTextures[kHeldTextureUnits] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t activeTextureUnit = -1;
    uint32_t unitTexturesEpoch = 0;
    int32_t passStateLock = 0;  // 1 while a frame's renderer and its light passes draw
    // The array each attribute location was last pointed at by the draw core
    // (GL buffer, component count, pointer or offset), valid while
    // attributeArraysEpoch is vertexArraysEpoch() (0: nothing known): a
    // draw that points a location at the same array again makes no call.
    struct AttributeArray {
        uint32_t buffer = 0;
        int32_t size = 0;
        const void* source = nullptr;
    };
    static constexpr int kAttributeArrayRecords = 16;
    AttributeArray attributeArrays[kAttributeArrayRecords] = {};
    uint32_t attributeArraysEpoch = 0;
    // The list of devices alive (forEachLiveDevice), linked by the
    // constructor and unlinked by the destructor.
    RenderDevice* previousLiveDevice = nullptr;
    RenderDevice* nextLiveDevice = nullptr;
};

// Every device alive, under the list's lock: f must not make or destroy a
// device. A released effect is forgotten in each of them, so that no device
// keeps a pointer to it.
void forEachLiveDevice(void (*f)(RenderDevice* device, void* data), void* data);

// The one device, constructed before main, and the process-wide pointer to it
// that initRenderDevice sets, read by code that has no device argument.
extern RenderDevice renderDevice;
extern RenderDevice* processDevice;

// ---- Record and initialisation ----

// Sets the device up for a w x h window: the process-wide pointer (first
// device only), texture clamping off, every light off, the size, and on the
// first call the secondary surfaces and the built-in effects; every call
// binds the process's effects (addProcessEffect) to the device. Returns 1, or -1 when the
// first call cannot make the secondary surfaces (the rest of the set-up still
// runs).
int initRenderDevice(RenderDevice* device, int width, int height);
// Whether the GL entry points beyond GL 1.1 are loaded, as the host's
// glewInit does once its context is current. Without them (a tool such as
// kru-script has no context) the device keeps its records but makes no GL
// object, program or binding: vertex buffers keep client arrays, effects build
// no programs and render states change only the records.
bool deviceGLReady();
// Number of processors the process may run on.
int getProcessorCount();
// Frames per second since the previous call (also stored in framesPerSecond).
float updateFrameRate(RenderDevice* device);
// A millisecond stopwatch sharing the frame-rate counter's frequency and
// previous count: restart, then milliseconds since the previous reading.
void restartDeviceTimer();
float deviceTimerMs();

// Test hook: while on, render targets cannot be made, as on a GL without
// framebuffer objects, so that the failure paths of the callers can be run.
void setRenderTargetsUnmakeableForTesting(bool unmakeable);

// ---- Render targets ----

// Creates the w x h screen target (texture number kScreenTextureNumber).
void createScreenTarget(RenderDevice* device, int width, int height);
// Gives the screen target its storage when it still waits: the colour
// texture's width x height RGBA image (same name; a 1 x 1 image until then)
// and the depth-stencil (same size, GL_DEPTH24_STENCIL8, attached as depth
// and stencil). createScreenTarget leaves both for the first bind for
// drawing (render state 38), which calls this.
void ensureScreenTargetStorage(RenderDevice* device);
// (Re)creates secondary surface index (0 to 23) at w x h; callers free the
// old one first. The size is recorded now and the GL objects are made on the
// surface's first use (ensureSecondarySurface). Returns secondarySurfacesOn;
// an index outside 0 to 23 makes nothing.
bool createSecondarySurface(RenderDevice* device, int index, int width, int height);
// First creation of the surfaces in use (square, sides capped by option 68,
// made on first use as above), then the PRIMARY target. 0, or -1 when a
// surface cannot be made.
int createDeviceSurfaces(RenderDevice* device);
// Makes the GL objects of a surface created but not yet used, keeping the
// caller's texture, framebuffer and renderbuffer bindings. True when surface
// index (0 to 23) has its objects; false outside 0 to 23 or for a surface
// never created, freed, or that the GL could not make.
bool ensureSecondarySurface(RenderDevice* device, int index);
// Deletes surface index's GL objects (or forgets a surface not yet made) and
// clears their names.
void freeSecondarySurface(RenderDevice* device, int index);
// Requested sizes by SECONDARY constant; other values are refused. The sizes
// apply when the surfaces are next created.
void setSecondarySurfaceSize(RenderDevice* device, int constant, int side);
void setSecondarySurfaceSizeWH(RenderDevice* device, int constant, int width, int height);
// Texture number of a SECONDARY constant: -(i + 1) for SECONDARY(i + 1), and
// -1 for any other value too.
int secondarySurfaceTexture(int constant);
// Reads surface `constant`'s colour back, top row first, into a new
// width x height x 4 buffer that the caller frees with free(). A value that is
// no SECONDARY constant, or a surface never made, gives null and 0 x 0.
void readSecondarySurfacePixels(RenderDevice* device, int constant, uint8_t** pixels, int* width, int* height);
int getRenderTargetWidth(const RenderDevice* device);
int getRenderTargetHeight(const RenderDevice* device);
bool isRenderingToPrimary(const RenderDevice* device);
// Back to the primary target's bookkeeping (no framebuffer is bound here).
void restorePrimaryTargetState(RenderDevice* device);
// The GL texture a texture number names when drawn: a slot of the scene
// manager (0 when empty), the screen target (kScreenTextureNumber) or a secondary surface
// (-1 to -24, made now when not yet used); 0 for any other number.
uint32_t textureNumberGlName(RenderDevice* device, int textureNumber);

// ---- Matrices, projections, viewport and clears ----
// Matrix4 rows are basis vectors and points are row vectors (p' = p x M);
// the translation is in elements 12 to 14; A x B applies A first.

void setViewMatrix(RenderDevice* device, const Matrix4* view);
void setDeviceWorldMatrix(RenderDevice* device, const Matrix4* world);
void setWorldIdentity(RenderDevice* device);
// Takes effect at the next world matrix change.
void setReflectionMatrix(RenderDevice* device, const Matrix4* reflection);
// (world x reflection) x GL view of the current world and view matrices.
const Matrix4& deviceWorldViewGL(RenderDevice* device);
void buildOrthoProjection(RenderDevice* device, float width, float height);
void setProjectionFromScene(RenderDevice* device);
void applyProjectionWithSize(RenderDevice* device, int width, int height);
void applyProjectionNoSize(RenderDevice* device);
// Corners beyond kViewportCornerLimit in magnitude are refused: the viewport
// stays as it was (its width and centre would not fit the int arithmetic).
constexpr int kViewportCornerLimit = 1 << 24;
void setDeviceViewport(RenderDevice* device, int x1, int y1, int x2, int y2);
// A world point on the ray through pixel (x, y) of a w x h target, at camera depth 1.
Vector3* unprojectScreenPoint(RenderDevice* device, Vector3* out, float x, float y, int width, int height);
bool beginScene(RenderDevice* device);
void clearStencilBuffer(RenderDevice* device);
void clearColorDepthRGBA(RenderDevice* device, float r, float g, float b, float a);
void clearColorDepth(RenderDevice* device);
void clearDepth(RenderDevice* device);

// ---- Render states ----

// The one switch of fixed-function GL state: a (type, value) pair of the
// render-state vocabulary. Unknown pairs do nothing. Callers use
// setRenderState below, which ends some requests before the switch.
void requestRenderState(RenderDevice* device, int type, int value);
void flushLines(RenderDevice* device);  // render/device/line_batch.h

// Whether a request of the depth, culling, blend-mode, lighting,
// polygon-offset, transparency-class (option 100) or alpha-test type would
// leave every GL state and every record the switch keeps as it is, judged by
// the switch's own records; false for other types and for values whose GL calls the
// switch does not cache (depth functions are set on every request).
inline bool renderStateRecordHolds(const RenderDevice* d, int type, int value)
{
    auto optionIs = [d](int n, int v) { return d->options[n].isSet && d->options[n].value == v; };
    switch (type) {
    case kDepthState:
        if (!optionIs(81, value)) return false;
        if (value == kDepthOff || value == kSwitchDisable) return !d->depthTestOn;
        if (value == kDepthOn || value == kSwitchEnable) return d->depthTestOn && d->depthWriteOn;
        if (value == kDepthWriteOff) return !d->depthWriteOn;
        return false;
    case kCullState:
        if (value == kFrontCounterClockwise) return optionIs(80, 0);
        if (value == kFrontClockwise) return optionIs(80, 1);
        return false;
    case kBlendState:  // the blend value's code, option 78
        switch (value) {
        case kBlendOff: return optionIs(78, 0);
        case kBlendOn: return optionIs(78, 1);
        case kBlendHigh: return optionIs(78, 2);
        case 71: return optionIs(78, 3);
        case kBlendColour: return optionIs(78, 4);
        case kBlendAdd: return optionIs(78, 5);
        default: return false;
        }
    case kLightingState: return d->lightingOn == (value == 1);
    case kPolygonOffsetState: return value == d->polygonOffsetValue;
    case kTransparencyClassState:  // stores option 100 only (the lit walks ask for 65 at every visit)
        if (value == 66) return optionIs(100, 0);
        if (value == 65) return optionIs(100, 1);
        if (value == 67) return optionIs(100, 2);
        return false;
    case kAlphaTestState:
        if (value == kSwitchEnable) return d->alphaTestOn == 1;
        if (value == kSwitchDisable) return d->alphaTestOn == 0 && d->alphaTestRef == 0.0f;
        if (value <= 255) return d->alphaTestRef == float(value) / 255.0f;
        return true;  // stores nothing
    default: return false;
    }
}

// The alpha-test type: the device's own record (no GL call): ENABLE on,
// DISABLE off with reference 0, 0 to 255 the reference (the test stays as it
// is). A request that changes it draws the waiting line batch first.
inline void storeAlphaTest(RenderDevice* d, int value)
{
    if (value == kSwitchEnable) {
        d->alphaTestOn = 1;
    } else if (value == kSwitchDisable) {
        d->alphaTestOn = 0;
        d->alphaTestRef = 0.0f;
    } else if (value <= 255) {
        d->alphaTestRef = float(value) / 255.0f;
    }
}
inline void setAlphaTestRecord(RenderDevice* d, int value)
{
    if (renderStateRecordHolds(d, kAlphaTestState, value)) return;
    if (!d->lineFlushing && (d->lineCount2D > 0 || d->lineCount3D > 0)) flushLines(d);
    storeAlphaTest(d, value);
}

// The depth requests depth on and WRITEOFF, which the drawers make around each
// object's draw, in place where no batch waits (the switch would draw it
// first): what the switch's depth state leaves, the depth test's call made
// where the record says it differs and the depth mask's left to the next
// draw. False where the request must go through the switch.
inline bool depthRequestInPlace(RenderDevice* d, int value)
{
    if (d->lineCount2D > 0 || d->lineCount3D > 0 || d->paramQuadCount > 0 || d->quadCount > 0) [[unlikely]]
        return false;
    d->options[81].value = value;
    d->options[81].isSet = 1;
    if (value == kDepthWriteOff) {
        if (d->depthWriteOn) {
            recordGlDepthWrite(false);
            d->depthWriteOn = 0;
        }
    } else if (!(d->depthTestOn && d->depthWriteOn)) {
        if (glDepthRecord.test != 1) callGlDepthTest(true);
        recordGlDepthWrite(true);
        d->depthTestOn = 1;
        d->depthWriteOn = 1;
    }
    return true;
}

// A (type, value) pair of the render-state vocabulary, as the switch makes
// it. A pair of constants (the drawers make several per object) is settled
// here where it can be: an alpha-test request and the depth requests
// depth on and WRITEOFF are made in place, and a request the records find held
// ends without a call, which would cost each request an instruction line or
// two of the switch's (the driver evicts the engine's code between draws).
inline void setRenderState(RenderDevice* device, int type, int value)
{
    if (__builtin_constant_p(type) && __builtin_constant_p(value)) {
        if (type == kAlphaTestState &&
            (value == kSwitchEnable || value == kSwitchDisable || (value >= 0 && value <= 255))) {
            setAlphaTestRecord(device, value);
            return;
        }
        if ((type == kDepthState || type == kCullState || type == kBlendState || type == kLightingState ||
             type == kPolygonOffsetState || type == kTransparencyClassState) &&
            renderStateRecordHolds(device, type, value))
            return;
        if (type == kDepthState && (value == kDepthOn || value == kDepthWriteOff) && depthRequestInPlace(device, value))
            return;
    }
    requestRenderState(device, type, value);
}
// What (4, 1) then (4, 4) (front 0) or (4, 5) (front 1) leave: culling on
// with that front face, the waiting batches drawn first. The enable is sent
// only when the records do not say culling is on, the front only when it
// is not the one they say GL holds.
void setCullingWithFront(RenderDevice* device, int front);
// Start values of the state caches and of the options the states use.
void resetRenderStateCache(RenderDevice* device);
// GL blending on or off, and the blend factors, with the device's records of
// them; every change of GL_BLEND and of the factors the device makes goes
// through these. The first also settles a pending enable.
// glBlendRecordsOwner is the device whose blend records were written last
// on this thread: GL's blend state is the context's, so another device's
// records say nothing about it. setGlBlending is inline because every draw
// asks for blending again and mostly finds GL holding it: only a change (or
// records that say nothing) goes out of line to changeGlBlending.
inline thread_local constinit const RenderDevice* glBlendRecordsOwner = nullptr;
// GL_BLEND still on where the owner's records say it is off is one of the
// calls that wait (kOwedBlendDisable, render_state_record.h): a draw's
// restore turns blending off and the next draw's passes mostly turn it on
// again, so an enable in between cancels the disable without a call. The
// blend factors wait the same way (kOwedBlendFactors). settleOwedGlCalls
// sends every call that waits, the disable among them.
void changeGlBlending(RenderDevice* device, bool on);
inline void setGlBlending(RenderDevice* device, bool on)
{
    if (glBlendRecordsOwner == device && device->glBlendOn == (on ? 1 : 0)) {
        device->blendEnablePending = false;
        return;
    }
    changeGlBlending(device, on);
}
void setGlBlendFactors(RenderDevice* device, uint32_t source, uint32_t destination);
// Makes the enable a draw's restore left pending (nothing when none is), and
// sends every call that waits: for code that is about to hand the GL state
// to other code. applyPendingEnable makes only the enable, for the device's
// own draws (which send the disable themselves).
void applyPendingBlend(RenderDevice* device);
void applyPendingEnable(RenderDevice* device);
// GL_DEPTH_TEST and the depth write mask as the device's code last set them
// in the current GL context, whichever device did (unlike depthTestOn and
// depthWriteOn, which only the render states write). Every change of either
// the device makes goes through these: the first pair makes the call and
// records it; setGlDepthTest calls only when the record differs, and
// setGlDepthWrite records the mask, whose call waits for the next draw or
// clear (kOwedDepthWrite): each draw's pass states ask for the depth state
// again, and the drawers turn the writes off and on around their draws.
// resetRenderStateCache and beginScene settle the record; code that changes
// either state through GL directly calls forgetGlDepthState (or resets the
// records) before the device draws again, which drops a mask that waits
// (such code settles the waiting calls first where it keeps the mask).
void callGlDepthTest(bool on);
void callGlDepthWrite(bool on);
void setGlDepthTest(bool on);
void setGlDepthWrite(bool on);
void forgetGlDepthState();
// Every device record of texture bindings stops holding: called wherever
// device code binds, enables, disables or deletes textures itself, and by
// code that does so through GL directly before the device draws again.
void forgetTextureBindings();
// The two epochs' counters are here so that the draws read them inline.
inline constinit std::atomic<uint32_t> textureBindingsCounter{1};
inline uint32_t textureBindingsEpoch() { return textureBindingsCounter.load(std::memory_order_relaxed); }
// The attribute arrays the draw core records are forgotten (a GL buffer
// deleted, GL state reset): the next draw points every array again.
void forgetVertexArrays();
inline constinit std::atomic<uint32_t> vertexArraysCounter{1};
inline uint32_t vertexArraysEpoch() { return vertexArraysCounter.load(std::memory_order_relaxed); }
// Option n modulo 256; kOptionUnset when it was never set.
int getDeviceOption(const RenderDevice* device, int n);

// ---- Texture stages ----

void setTextureStage0(RenderDevice* device, int texture);
void setTextureStage1(RenderDevice* device, int texture);
void setTextureStage2(RenderDevice* device, int texture);
void setTextureStage3(RenderDevice* device, int texture);
void setTextureStage4(RenderDevice* device, int texture);
void setTextureStage5(RenderDevice* device, int texture);
void setTextureStage6(RenderDevice* device, int texture);
void setTextureStage7(RenderDevice* device, int texture);
void saveTextureStages(RenderDevice* device);
void restoreTextureStages(RenderDevice* device);

// ---- Lights ----
// The setters and switches refuse an index outside 0 to 1,023.

void setPointLight(RenderDevice* device, int i, Vector3 position, float r, float g, float b, float attenuation,
                   float range);
void setDirectionalLight(RenderDevice* device, int i, Vector3 direction, float r, float g, float b);
void enableLight(RenderDevice* device, int i);
void disableLight(RenderDevice* device, int i);
void setAmbientColor(RenderDevice* device, float r, float g, float b);
// Index of the switched-on light among 0 to 63 nearest to the point; -1 when none is on.
int sortLightsByDistance(const RenderDevice* device, Vector3 point);
// The same, leaving light `except` out.
int closestLightExcept(const RenderDevice* device, int except, Vector3 point);

// ---- Device textures (all on the current scene manager) ----
// Texture numbers outside 0 to 4,095 and sizes of 0 or less are refused.

// Fits w x h to option 68, adds the mipmap and clamp bits of options 88 and
// 89, and uploads the sw x sh source into slot nt.
void setTextureImage(RenderDevice* device, int nt, int w, int h, const uint8_t* pixels, int sw, int sh, int flags);
void setTextureImageSquare(RenderDevice* device, int nt, int side, const uint8_t* pixels, int sourceSide, int flags);
// The same in the lowest empty slot; its number, -1 when none is free.
int addSquareTexture(RenderDevice* device, int side, const uint8_t* pixels, int sourceSide, int flags);
void copyTextureSlot(RenderDevice* device, int a, int b);
void freeDeviceTexture(RenderDevice* device, int nt);
// Minifying and magnifying filters of the scene texture bound to stage 0:
// linear, or nearest (mipmaps are no longer sampled either way); nothing for a
// surface or an empty slot.
void setStageTextureFilter(RenderDevice* device, bool linear);
void freeTextures(RenderDevice* device);
bool isTextureLoaded(const RenderDevice* device, int nt);
const char* getTextureGroupName(const RenderDevice* device);
void setTextureGroupName(RenderDevice* device, const char* name);  // the text is borrowed
TextureMaterial* getTextureMaterial(RenderDevice* device, int nt);
void setTextureManager(RenderDevice* device, TextureManager* manager);
void setLightmapTextureManager(RenderDevice* device, TextureManager* manager);
// Frees the current lightmap atlas: its tiles and their pixel copies, every
// lightmap-page texture slot and the page grids.
void freeLightmapAtlas(RenderDevice* device);

// ---- Routines of the effect code that the core calls ----
// (The quad and line batches are declared in quad_batch.h and line_batch.h.)

void initBuiltinEffects(RenderDevice* device);
// Point-and-line buffer i (0 to 3), its arrays and GL buffers made at its first
// use: 20,000 vertices and 20,000 indices with its fixed flags, as the set-up
// made all four. initBuiltinEffects makes the second, the projection target.
// Null for another i.
VertexBuffer* pointLineBuffer(RenderDevice* device, int i);
// Binds device texture `texture` to the effect's sampler of that name.
void setEffectTexture(VertexBuffer* effect, const char* sampler, int texture);
