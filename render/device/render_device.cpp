// The device record: construction, initialisation for a window size, the
// frame-rate counter, the millisecond stopwatch and the processor count.
#include "render/device/render_device.h"

#include <GL/glew.h>

#include <cstring>
#include <mutex>

#include "mesh/mesh_object.h"
#include "platform/heap_settings.h"
#include "platform/platform.h"
#include "render/device/effects.h"

namespace {

// The devices alive, newest first. Constant-initialised, so the static
// device's constructor finds them ready.
constinit std::mutex liveDevicesLock;
constinit RenderDevice* liveDevices = nullptr;

}  // namespace

RenderDevice renderDevice;
RenderDevice* processDevice = nullptr;

void forEachLiveDevice(void (*f)(RenderDevice* device, void* data), void* data)
{
    std::lock_guard<std::mutex> hold(liveDevicesLock);
    for (RenderDevice* d = liveDevices; d; d = d->nextLiveDevice) f(d, data);
}

namespace {

// Shared by the frame-rate counter and the stopwatch, as one clock.
int64_t counterFrequency = 0;
int64_t previousCount = 0;

void switchLightOff(LightRecord* light) { light->on = 0; }

}  // namespace

RenderDevice::RenderDevice()
{
    // Everything not named below starts at zero, as the static device does.
    std::memset(static_cast<void*>(this), 0, sizeof *this);

    // 1-2: options unset, atlas empty, 2D projection identity.
    std::memset(options, 0, sizeof options);
    initLightmapAtlas(&lightmapAtlas);
    mat4Identity(&projection2D);

    // 3: batches, lights, the further buffers, the nine matrices, the parameter batch.
    VertexBuffer_construct(&quadBatch);
    for (VertexBuffer& b : spareQuads) VertexBuffer_construct(&b);
    VertexBuffer_construct(&lineBatch2D);
    VertexBuffer_construct(&lineBatch3D);
    VertexBuffer_construct(&immediateQuad3D);
    VertexBuffer_construct(&immediateQuad);
    for (LightRecord& light : lights) {
        switchLightOff(&light);
        light.enabled = 1;
    }
    for (VertexBuffer& b : pointLineBuffers) VertexBuffer_construct(&b);
    for (Matrix4& m : matrices) mat4Identity(&m);
    VertexBuffer_construct(&paramQuadBatch);
    // Mesh objects free their vertex buffers through this hook.
    setMeshBufferHooks(MeshBufferHooks{deleteVertexBuffer});

    // 4: scalar start values.
    bumpTextureBase = 1;
    primaryTargetWidth = -1;
    primaryTargetHeight = -1;
    surfaceSize[0] = 128;
    for (int i = 1; i < kSecondarySurfaceCount; i++) surfaceSize[i] = 256;
    displayScale = 1.0f;
    fboAvailable = true;
    polygonOffsetValue = kNotSet;
    depthTestOn = 1;
    depthWriteOn = 1;
    blendSignature = -1;
    subsetTag = -1;
    deviceActive = true;

    // 5: caches and options; the 2D projection and the atlas pages once more.
    resetRenderStateCache(this);
    mat4Identity(&projection2D);
    std::memset(atlasPages, 0, sizeof atlasPages);
    displayScale = 1.0f;
    textureBase = 0;
    bumpTextureBase = 1;

    // 6: the lightmap-page manager, then the scene-texture manager, each bound
    // to this device and copied into its aliases.
    ownLightmapManager = new TextureManager;
    TextureManager_construct(ownLightmapManager);
    bindTextureManager(ownLightmapManager, this);
    lightmapManager = ownLightmapManager;
    for (TextureManager*& alias : lightmapManagerAliases) alias = ownLightmapManager;
    ownSceneManager = new TextureManager;
    TextureManager_construct(ownSceneManager);
    bindTextureManager(ownSceneManager, this);
    sceneManager = ownSceneManager;
    for (TextureManager*& alias : sceneManagerAliases) alias = ownSceneManager;

    // 7: the remaining start values.
    multitextureOn = true;
    specularOn = true;
    for (int32_t& stage : textureStages) stage = kNoStageTexture;
    secondarySurfacesOn = false;
    secondarySurfaceCount = 0;
    deviceWidth = 1024;
    deviceHeight = 768;
    distanceToScreen = 768.0f;
    nearPlane = 0.1f;
    farPlane = 3000.0f;
    defaultSurfaceSide = 256;
    texEnvMode0 = GL_MODULATE;
    texEnvMode1 = GL_MODULATE;

    std::lock_guard<std::mutex> hold(liveDevicesLock);
    nextLiveDevice = liveDevices;
    if (liveDevices) liveDevices->previousLiveDevice = this;
    liveDevices = this;
}

// At process exit the context that owned the textures is gone: only memory is freed.
RenderDevice::~RenderDevice()
{
    // Nothing of the process's keeps pointing at the freed record.
    unbindBuiltinEffects(this);
    if (processDevice == this) processDevice = nullptr;
    {
        std::lock_guard<std::mutex> hold(liveDevicesLock);
        if (previousLiveDevice) previousLiveDevice->nextLiveDevice = nextLiveDevice;
        else if (liveDevices == this) liveDevices = nextLiveDevice;
        if (nextLiveDevice) nextLiveDevice->previousLiveDevice = previousLiveDevice;
        previousLiveDevice = nextLiveDevice = nullptr;
    }
    // The blend records this thread keeps name their owner: a device made
    // later at the same address must not take them for its own.
    if (glBlendRecordsOwner == this) glBlendRecordsOwner = nullptr;
    freeDeviceBatchBuffers(this);
    discardLightmapAtlas(&lightmapAtlas);
    discardTextureManager(ownLightmapManager);
    discardTextureManager(ownSceneManager);
}

bool deviceGLReady()
{
    // GLEW's pointers stay null until glewInit has run with a context.
    return glGenBuffers != nullptr && glActiveTexture != nullptr && glCreateProgram != nullptr &&
           glBindFramebuffer != nullptr;
}

int initRenderDevice(RenderDevice* device, int width, int height)
{
    int result = 1;
    // The heap keeps freed memory at its top. The software GL driver
    // allocates and frees large blocks on every draw; once a frame that draws
    // into a second surface (a texture mirror's) had moved the heap's top, the
    // allocator gave the freed top back to the system after each draw and the
    // next draw faulted fresh pages in again: every later frame, with the
    // mirror or without it, ran 15 to 20 times slower.
    keepFreedHeapMemory();
    if (!processDevice) processDevice = device;
    device->options[89].value = 0;
    device->options[89].isSet = 1;
    device->lightingOn = false;
    for (LightRecord& light : device->lights) switchLightOff(&light);
    device->deviceWidth = width;
    device->deviceHeight = height;
    if (device->initialised == 0 && createDeviceSurfaces(device) < 0) result = -1;
    device->stencilAvailable = true;
    if (device->initialised == 0) {
        freeTextureManager(device->sceneManager);
        initBuiltinEffects(device);
    }
    // The process's effects draw for the device set up last (another device
    // set up since this one's first set-up took them over).
    bindBuiltinEffects(device);
    device->initialised = 1;
    device->currentTargetIndex = -1;
    glDepthFunc(GL_LEQUAL);
    return result;
}

int getProcessorCount() { return platformProcessorCount(); }

static float millisecondsSincePrevious(int64_t now)
{
    if (counterFrequency <= 0) counterFrequency = platformCounterFrequency();
    return float(double(now - previousCount) * 1000.0 / double(counterFrequency));
}

float updateFrameRate(RenderDevice* device)
{
    int64_t now = platformCounter();
    float fps = 1000.0f / millisecondsSincePrevious(now);  // a zero interval gives infinity
    previousCount = now;
    device->framesPerSecond = fps;
    return fps;
}

void restartDeviceTimer()
{
    counterFrequency = platformCounterFrequency();
    previousCount = platformCounter();
}

float deviceTimerMs()
{
    int64_t now = platformCounter();
    float ms = millisecondsSincePrevious(now);
    previousCount = now;
    return ms;
}
