// The device's built-in effects and what their set-up prepares with them: the
// table of the 45 effect objects with their texts (data files embedded at
// build time), the batch buffers and their index patterns, the 2D screen
// matrix, the secondary surface sizes and the two fallback textures.
#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/debug_print.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"

// From the generated builtin_effect_texts.cpp: the text of an embedded
// file, null when there is none.
const char* builtinEffectFileText(const char* name);

namespace {

VertexBuffer builtinEffectObjects[kBuiltinEffectCount];

// Text file of every record, in table order.
const char* const kEffectFiles[kBuiltinEffectCount] = {
    "diffuse.fx",
    "diffuse_at.fx",
    "diffuse_mdl.fx",
    "diffuse_at_mdl.fx",
    "diffuse_only.fx",
    "quads.fx",
    "quads_blend.fx",
    "quads.fx",
    "quads_at.fx",
    "quad2.fx",
    "quad_blur.fx",
    "quad_bump.fx",
    "quad_spec.fx",
    "quad_glow.fx",
    "quad_glow2.fx",
    "multi00.fx",
    "multi00_at.fx",
    "multi01.fx",
    "multi01_at.fx",
    "multi10.fx",
    "multi10_at.fx",
    "multi11.fx",
    "multi11_at.fx",
    "tnl_morph.fx",
    "tnl_specular_morph.fx",
    "tnl_morph_at.fx",
    "tnl_specular_morph_at.fx",
    "tnl.fx",
    "tnl_alpha.fx",
    "tnl_specular.fx",
    "tnl_specular_alpha.fx",
    "stencil_simple.fx",
    "stencil_alternative.fx",
    "stencil_simple_morph.fx",
    "stencil_alternative_morph.fx",
    "envmap1.fx",
    "envmap1_morph.fx",
    "envmap2.fx",
    "envmap2_morph.fx",
    "bump_mapping.fx",
    "bump_mapping_stencil.fx",
    "bump_mapping_animated.fx",
    "bump_mapping_displace.fx",
    "bump_mapping_displace_stencil.fx",
    "point_clouds.fx",
};

bool scriptsStored = false;

constexpr int kQuadBatchQuads = 1024;
constexpr int kLineBatchVertices = 512;
constexpr int kPointLineVertices = 20000;
constexpr uint32_t kPointLineFlags[4] = {0x83, 0x87, 0x3, 0x687};

// Triangles (4q, 4q+1, 4q+2) and (4q, 4q+2, 4q+3) of quads 0 to quads - 1.
void writeQuadIndices(VertexBuffer* buffer, int quads)
{
    for (int q = 0; q < quads; q++) {
        setFaceIndices(buffer, 2 * q, 4 * q, 4 * q + 1, 4 * q + 2);
        setFaceIndices(buffer, 2 * q + 1, 4 * q, 4 * q + 2, 4 * q + 3);
    }
}

void allocateQuads(VertexBuffer* buffer, uint32_t flags, int quads)
{
    buffer->flags = flags;
    allocateVertexBufferNoKeys(buffer, 4 * quads, 6 * quads);
    writeQuadIndices(buffer, quads);
    unlockIndexBuffer(buffer);
}

void allocateTriangleBatch(VertexBuffer* buffer, uint32_t flags, int vertices)
{
    buffer->flags = flags;
    allocateVertexBufferNoKeys(buffer, vertices, 3);
    setFaceIndices(buffer, 0, 0, 1, 2);
    unlockIndexBuffer(buffer);
}

bool mipmapOptionIs(const RenderDevice* device, int value)
{
    return device->options[88].isSet && device->options[88].value == value;
}

// A 16 x 16 RGB texture of one byte value.
uint32_t makeFallbackTexture(const RenderDevice* device, uint8_t value)
{
    uint8_t pixels[16 * 16 * 3];
    std::memset(pixels, value, sizeof pixels);
    const GLuint name = bindNewUploadTexture();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    mipmapOptionIs(device, 1) ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    if (mipmapOptionIs(device, 0)) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 16, 16, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    else gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGB, 16, 16, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    return name;
}

}  // namespace

BuiltinEffect BuiltinEffectTable[kBuiltinEffectCount + 1] = {
    {&builtinEffectObjects[0], nullptr, "DIFFUSE", 1},
    {&builtinEffectObjects[1], nullptr, "DIFFUSEAT", 1},
    {&builtinEffectObjects[2], nullptr, "DIFFUSEMDL", 1},
    {&builtinEffectObjects[3], nullptr, "DIFFUSEATMDL", 1},
    {&builtinEffectObjects[4], nullptr, "DIFFUSEONLY", 1},
    {&builtinEffectObjects[5], nullptr, "QUADS", 1},
    {&builtinEffectObjects[6], nullptr, "QUADSBLEND", 1},
    {&builtinEffectObjects[7], nullptr, "QUADS", 1},
    {&builtinEffectObjects[8], nullptr, "QUADSAT", 1},
    {&builtinEffectObjects[9], nullptr, "QUAD2", 1},
    {&builtinEffectObjects[10], nullptr, "QUADBLUR", 1},
    {&builtinEffectObjects[11], nullptr, "QUADBUMP", 1},
    {&builtinEffectObjects[12], nullptr, "QUADSPEC", 1},
    {&builtinEffectObjects[13], nullptr, "QUADGLOW", 1},
    {&builtinEffectObjects[14], nullptr, "QUADGLOW2", 1},
    {&builtinEffectObjects[15], nullptr, "MULTI00", 0},
    {&builtinEffectObjects[16], nullptr, "MULTI00AT", 0},
    {&builtinEffectObjects[17], nullptr, "MULTI01", 0},
    {&builtinEffectObjects[18], nullptr, "MULTI01AT", 0},
    {&builtinEffectObjects[19], nullptr, "MULTI10", 0},
    {&builtinEffectObjects[20], nullptr, "MULTI10AT", 0},
    {&builtinEffectObjects[21], nullptr, "MULTI11", 0},
    {&builtinEffectObjects[22], nullptr, "MULTI11AT", 0},
    {&builtinEffectObjects[23], nullptr, "TNL MORPH", 0},
    {&builtinEffectObjects[24], nullptr, "TNL SPECULAR MORPH", 0},
    {&builtinEffectObjects[25], nullptr, "TNL MORPH AT", 0},
    {&builtinEffectObjects[26], nullptr, "TNL SPECULAR MORPH AT", 0},
    {&builtinEffectObjects[27], nullptr, "TNL", 0},
    {&builtinEffectObjects[28], nullptr, "TNL ALPHA", 0},
    {&builtinEffectObjects[29], nullptr, "TNL SPECULAR", 0},
    {&builtinEffectObjects[30], nullptr, "TNL SPECULAR_ALPHA", 0},
    {&builtinEffectObjects[31], nullptr, "STENCIL SIMPLE", 0},
    {&builtinEffectObjects[32], nullptr, "STENCIL ALTERNATIVE", 0},
    {&builtinEffectObjects[33], nullptr, "STENCIL SIMPLE MORPH", 0},
    {&builtinEffectObjects[34], nullptr, "STENCIL ALTERNATIVE MORPH", 0},
    {&builtinEffectObjects[35], nullptr, "ENVMAP 1", 0},
    {&builtinEffectObjects[36], nullptr, "ENVMAP 1 MORPH", 0},
    {&builtinEffectObjects[37], nullptr, "ENVMAP 2", 0},
    {&builtinEffectObjects[38], nullptr, "ENVMAP 2 MORPH", 0},
    {&builtinEffectObjects[39], nullptr, "BUMP MAPPING", 0},
    {&builtinEffectObjects[40], nullptr, "BUMP MAPPING STENCIL", 0},
    {&builtinEffectObjects[41], nullptr, "BUMP MAPPING ANIMATED", 0},
    {&builtinEffectObjects[42], nullptr, "BUMP MAPPING DISPLACE", 0},
    {&builtinEffectObjects[43], nullptr, "BUMP MAPPING DISPLACE STENCIL", 0},
    {&builtinEffectObjects[44], nullptr, "POINT CLOUDS", 1},
    {nullptr, nullptr, nullptr, 0},
};

void initBuiltinEffectScripts()
{
    if (scriptsStored) return;
    scriptsStored = true;
    for (int i = 0; i < kBuiltinEffectCount; i++) {
        VertexBuffer_construct(&builtinEffectObjects[i]);
        BuiltinEffectTable[i].script = builtinEffectFileText(kEffectFiles[i]);
    }
    BuiltinEffectTable[kBuiltinEffectCount].name = nullptr;
    BuiltinEffectTable[kBuiltinEffectCount].compileAtStart = 0;
}

const BuiltinEffect* findBuiltinEffect(const VertexBuffer* effect)
{
    for (const BuiltinEffect* e = BuiltinEffectTable; e->effect; e++)
        if (e->effect == effect) return e;
    return nullptr;
}

namespace {

// The effects other libraries keep for the whole process, bound and unbound
// with the table's. The list and its lock are never destroyed: the
// process-wide device's destructor unbinds through them at exit, and static
// objects of two files are destroyed in no set order.
std::mutex& processEffectsLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<VertexBuffer*>& processEffectList()
{
    static auto* list = new std::vector<VertexBuffer*>;
    return *list;
}

}  // namespace

void addProcessEffect(VertexBuffer* effect)
{
    if (!effect) return;
    std::lock_guard<std::mutex> hold(processEffectsLock());
    std::vector<VertexBuffer*>& list = processEffectList();
    if (std::find(list.begin(), list.end(), effect) == list.end()) list.push_back(effect);
}

void bindBuiltinEffects(RenderDevice* device)
{
    for (BuiltinEffect* e = BuiltinEffectTable; e->effect; e++) e->effect->device = device;
    std::lock_guard<std::mutex> hold(processEffectsLock());
    for (VertexBuffer* effect : processEffectList()) effect->device = device;
}

void unbindBuiltinEffects(const RenderDevice* device)
{
    for (BuiltinEffect* e = BuiltinEffectTable; e->effect; e++)
        if (e->effect->device == device) e->effect->device = nullptr;
    std::lock_guard<std::mutex> hold(processEffectsLock());
    for (VertexBuffer* effect : processEffectList())
        if (effect->device == device) effect->device = nullptr;
}

void initBuiltinEffects(RenderDevice* device)
{
    initBuiltinEffectScripts();
    // The device clock starts again, and culling is on with clockwise front faces.
    restartDeviceTimer();
    setRenderState(device, kCullState, kCullOn);
    setRenderState(device, kCullState, kFrontClockwise);
    // Every effect object gets placeholder geometry; 16 are compiled now.
    for (BuiltinEffect* e = BuiltinEffectTable; e->effect; e++) {
        e->effect->device = device;
        fillVertexBufferUnitCube(e->effect);
        if (!e->compileAtStart) continue;
        if (deviceTraceEnabled) {
            appendDeviceTrace(e->name);
            appendDeviceTrace("\n");
        }
        char* error = compileEffect(e->effect, e->script ? e->script : "");
        if (error) {
            debugPrintf("Built-in effect %s: %s\n", e->name, error);
            std::free(error);
        }
    }
    // The quad batch and the parameter-quad batch.
    allocateQuads(&device->quadBatch, 0x4000087, kQuadBatchQuads);
    allocateQuads(&device->paramQuadBatch, 0x40004C7, kQuadBatchQuads);
    // The one-quad buffers, the line batches and the spare quads.
    allocateQuads(&device->immediateQuad, 0x4000087, 1);
    allocateQuads(&device->immediateQuad3D, 0x4000003, 1);
    allocateQuads(&device->spareQuads[0], 0x40000C7, 1);
    allocateTriangleBatch(&device->lineBatch2D, 0x4000003, kLineBatchVertices);
    allocateTriangleBatch(&device->lineBatch3D, 0x4000003, kLineBatchVertices);
    allocateQuads(&device->spareQuads[1], 0x6000000, 1);
    lockVertexBuffer(&device->lineBatch2D);
    lockVertexBuffer(&device->lineBatch3D);
    lockVertexBuffer(&device->paramQuadBatch);
    // The 2D screen matrix: pixels to clip space, y down on the primary
    // framebuffer and up on a secondary surface.
    Matrix4& p = device->projection2D;
    std::memset(&p, 0, sizeof p);
    p.m[0] = 2.0f / float(device->deviceWidth);
    p.m[5] = (device->currentTargetIndex < 0 ? -2.0f : 2.0f) / float(device->deviceHeight);
    p.m[10] = 2.0f;
    p.m[14] = -1.0f;
    p.m[15] = 1.0f;
    lockVertexBuffer(&device->quadBatch);
    // The secondary surfaces' sizes, at most option 68 where it is set.
    if (!device->surfaceSizesChanged) {
        device->surfaceSize[0] = device->defaultSurfaceSide / 2;
        for (int i = 1; i < kSecondarySurfaceCount; i++) device->surfaceSize[i] = device->defaultSurfaceSide;
        device->surfaceSizesChanged = true;
    }
    int largest = getDeviceOption(device, 68);
    for (int i = 0; i < kSecondarySurfaceCount; i++)
        if (largest > 0 && device->surfaceSize[i] > largest) device->surfaceSize[i] = largest;
    // The point-and-line buffers: the projection target now, the others
    // (about 1.5 MB each, arrays and GL buffers) at their first use.
    for (int i = 0; i < 4; i++) device->pointLineBuffers[i].flags = kPointLineFlags[i];
    device->projectionTarget = pointLineBuffer(device, 1);
    // The black and white fallback textures.
    device->blackTexture = makeFallbackTexture(device, 0);
    device->whiteTexture = makeFallbackTexture(device, 255);
    // No current buffer, and the depth entries of the pass-state cache unknown.
    device->currentVertexBuffer = nullptr;
    device->passStateCache.zBuffer = kCacheUnknown;
    device->passStateCache.zBufferWrite = kCacheUnknown;
}

VertexBuffer* pointLineBuffer(RenderDevice* device, int i)
{
    if (!device || i < 0 || i >= 4) return nullptr;
    VertexBuffer* buffer = &device->pointLineBuffers[i];
    if (!buffer->allocated) {
        buffer->flags = kPointLineFlags[i];
        allocateVertexBufferNoKeys(buffer, kPointLineVertices, kPointLineVertices);
    }
    return buffer;
}

void freeDeviceBatchBuffers(RenderDevice* device)
{
    VertexBuffer* buffers[] = {
        &device->quadBatch,           &device->paramQuadBatch,      &device->immediateQuad,
        &device->immediateQuad3D,     &device->spareQuads[0],       &device->spareQuads[1],
        &device->lineBatch2D,         &device->lineBatch3D,         &device->pointLineBuffers[0],
        &device->pointLineBuffers[1], &device->pointLineBuffers[2], &device->pointLineBuffers[3]};
    for (VertexBuffer* vb : buffers) {
        vb->arrayBufferName = vb->elementBufferName = 0;  // the context's, not freed here
        releaseVertexBuffer(vb);
    }
    device->projectionTarget = nullptr;
}
