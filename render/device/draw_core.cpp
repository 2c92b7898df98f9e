// The draw core: every draw of the system reaches GL here. It chooses the
// effect that draws the current buffer, gives the built-in effects their
// named constants, binds the buffer's arrays to the effect's attributes pass
// by pass, walks the subsets with their hooks and transparency classes,
// applies each pass's render states and issues the GL draw calls; then it
// restores the culling and blending it disturbed.
#include "render/device/draw_core.h"
#include "render/device/element_buffer_binding.h"

#include <GL/glew.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/matrix4.h"
#include "platform/debug_print.h"
#include "render/device/batches_waiting.h"
#include "render/device/effect_programs.h"
#include "render/device/effect_value_hold.h"
#include "render/device/effects.h"
#include "render/device/held_textures.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"

void applyTwoSidedStencil(RenderDevice* device);  // pass_states.cpp

namespace {

constexpr int kLitLightLimit = 64;  // lights recorded for the lighting choice
constexpr int kLitLightsTaken = 8;
constexpr int kDefaultPower = 20;

// Attribute slots of ShaderCompiler::attributeLocations (shaderAttributeNames' order).
enum AttributeSlot {
    kAttrPosition = 0,
    kAttrPosition2,
    kAttrColour,
    kAttrNormal,
    kAttrNormal2,
    kAttrWeights,
    kAttrTexCoord0,  // to 9
};

// getDeviceOption of an option number below 256, without the call: a draw
// reads a few options.
int deviceOption(const RenderDevice* device, int n)
{
    const OptionEntry& e = device->options[n];
    return e.isSet ? e.value : kOptionUnset;
}

bool optionSetTo(const RenderDevice* device, int n, int value)
{
    return device->options[n].isSet && device->options[n].value == value;
}

bool isGlslCompiler(const ShaderCompiler* c) { return c && c->target == 1 && c->highLevelShaders; }

// A filled slot of the scene manager (looked up inline: every subset's
// associations ask for theirs).
const DeviceTexture* sceneTexture(RenderDevice* device, int nt)
{
    return getTextureSlotInline(device->sceneManager, nt);
}

uint32_t sceneTextureName(RenderDevice* device, int nt)
{
    const DeviceTexture* t = sceneTexture(device, nt);
    return t ? t->glName : 0;
}

uint32_t lightmapPageName(RenderDevice* device, int page)
{
    const DeviceTexture* t = getTextureSlotInline(device->lightmapManager, page);
    return t ? t->glName : 0;
}

// The GL texture of a stage number: a scene texture, the screen target
// (kScreenTextureNumber), a secondary surface (-1 to -24); 0 for every other number.
uint32_t stageTextureName(RenderDevice* device, int nt)
{
    if (nt >= 0) return sceneTextureName(device, nt);
    return textureNumberGlName(device, nt);
}

Vector3 objectPosition(const RenderDevice* device)
{
    const Matrix4& m = device->matrices[kWorldReflectionMatrix];
    return Vector3{m[12], m[13], m[14]};
}

Vector3 cameraPosition(const RenderDevice* device)
{
    Matrix4 inverse;
    mat4Invert(&inverse, &device->matrices[kViewMatrix]);
    return Vector3{inverse[12], inverse[13], inverse[14]};
}

Vector3 subtract(Vector3 a, Vector3 b) { return Vector3{a.x - b.x, a.y - b.y, a.z - b.z}; }

// Any record of the table: the light passes write their temporary lights
// after the defined ones (from the light count on) and cast their volumes.
bool validLight(const RenderDevice*, int index) { return index >= 0 && index < kDeviceLightCount; }

int powerOfTexture(RenderDevice* device, int nt)
{
    const DeviceTexture* t = sceneTexture(device, nt);
    return t && t->material ? t->material->power : kDefaultPower;
}

// ---- Built-in effects by name ----

VertexBuffer* chooseBuiltin(const char* name)
{
    VertexBuffer* effect = builtinEffectNamed(name);
    if (effect) ensureBuiltInEffectCompiled(effect);
    return effect;
}

// "WORLD", "VIEWPROJ" and, with withEye, "Eye".
void setWorldViewProj(RenderDevice* device, VertexBuffer* e, bool withEye)
{
    setEffectWorld(e, "WORLD");
    setEffectViewProj(e, "VIEWPROJ");
    if (withEye) {
        Vector3 eye = cameraPosition(device);
        setEffectPoint(e, "Eye", &eye);
    }
}

void setInterpolant(VertexBuffer* e, const VertexBuffer* vb) { setEffectFloat(e, "Interpolant", vb->interpolant); }

// The bump-mapping lights of a type-9 buffer.
void setBumpLights(RenderDevice* device, VertexBuffer* e, const VertexBuffer* vb)
{
    static const char* const lightNames[3] = {"vecLight1", "vecLight2", "vecLight3"};
    static const char* const varNames[3] = {"vecVar1", "vecVar2", "vecVar3"};
    const int indices[3] = {vb->vecLight1, vb->vecLight2, vb->vecLight3};
    for (int k = 0; k < 3; k++) {
        float v = 0.0f;
        if (validLight(device, indices[k])) {
            const LightRecord& light = device->lights[indices[k]];
            setEffectPoint(e, lightNames[k], &light.position);
            v = light.shadingFactor;
        }
        setEffectVectorXYZ(e, varNames[k], v, v, v);
    }
}

// The environment constants of the VB_TEX1_COLOR buffers.
void setEnvironmentConstants(RenderDevice* device, VertexBuffer* e, VertexBuffer* vb)
{
    Vector3 p = objectPosition(device);
    Vector3 d = subtract(p, vb->centre);
    vec3Normalize(&d);
    vb->reflectionDirection = Vector3{-d.x, -d.y, -d.z};
    Matrix4 matLight;
    Vector3 origin{0, 0, 0}, towards{-d.x, -d.y, -d.z};
    mat4ViewFromDirection(&matLight, &origin, &towards, 0.0f);
    setEffectMatrix(e, "MATLIGHT", &matLight);
    setWorldViewProj(device, e, false);
    bool twoLights = optionSetTo(device, 75, 1);
    Vector3 light = d;
    if (twoLights) {
        int nearest = sortLightsByDistance(device, p);
        light = Vector3{0, 0, 0};
        if (nearest >= 0) {
            light = subtract(p, device->lights[nearest].position);
            vec3Normalize(&light);
        }
    }
    setEffectVector(e, "VECLIGHT", &light);
    Vector3 camera = cameraPosition(device);
    setEffectPoint(e, "CAMERA", &camera);
    if (twoLights) {
        setEffectColor(e, "AMBIENT", device->ambientColour[0], device->ambientColour[1], device->ambientColour[2]);
        int nearest = sortLightsByDistance(device, p);
        Vector3 second{0, 0, 0};
        int other = nearest >= 0 ? closestLightExcept(device, nearest, p) : -1;
        if (other >= 0) {
            second = subtract(p, device->lights[other].position);
            vec3Normalize(&second);
        }
        setEffectVector(e, "VECLIGHT2", &second);
    }
    bool option101Zero = optionSetTo(device, 101, 0);
    if (vb->wholeMeshSubsets) {
        if (!option101Zero) setEffectTexture(e, "Env", device->textureStages[0]);
    } else if (option101Zero) {
        setEffectTexture(e, "Tex", device->textureStages[0]);
        setEffectTexture(e, "Env", device->textureStages[1]);
    } else {
        setEffectTexture(e, "Tex", device->textureStages[1]);
        setEffectTexture(e, "Env", device->textureStages[0]);
    }
    int stage = option101Zero ? device->textureStages[1] : device->textureStages[0];
    setEffectVectorXYZ(e, "FactorMap", 1.0f, stage < 0 ? -1.0f : 1.0f, 0.0f);
}

void setNearPlaneProjection(RenderDevice* device, VertexBuffer* e, const Vector3& lightPosition)
{
    Matrix4 m;
    nearPlaneProjection(device, lightPosition, &m);
    setEffectMatrix(e, "PROJNEARPLANE", &m);
}

// The eight lights of the lit effects: the nearest switched-on ones by an
// exchange sort (strict <) of at most 64 recorded.
void setLitLights(RenderDevice* device, VertexBuffer* e)
{
    Vector3 p = objectPosition(device);
    int recorded[kLitLightLimit];
    float distance[kLitLightLimit];
    int count = 0;
    for (int i = 0; i < kDeviceLightCount && count < kLitLightLimit; i++) {
        const LightRecord& light = device->lights[i];
        if (light.on != 1) continue;
        Vector3 d = light.directional ? light.position : subtract(light.position, p);
        recorded[count] = i;
        distance[count] = vec3Length(&d);
        count++;
    }
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++)
            if (distance[j] < distance[i]) {
                std::swap(distance[i], distance[j]);
                std::swap(recorded[i], recorded[j]);
            }
    char lightName[8], colourName[8];
    for (int n = 0; n < kLitLightsTaken; n++) {
        std::snprintf(lightName, sizeof lightName, "LIGHT%d", n + 1);
        std::snprintf(colourName, sizeof colourName, "COUL%d", n + 1);
        if (n < count) {
            const LightRecord& light = device->lights[recorded[n]];
            Vector3 at = light.position;
            if (light.directional)
                at = Vector3{p.x - 100.0f * light.position.x, p.y - 100.0f * light.position.y,
                             p.z - 100.0f * light.position.z};
            setEffectVector(e, lightName, &at);
            Vector3 colour{light.colour[0], light.colour[1], light.colour[2]};
            setEffectPoint(e, colourName, &colour);
        } else {
            setEffectVector(e, lightName, &p);
            setEffectVectorXYZW(e, colourName, 0, 0, 0, 0);
        }
    }
}

// The lit effect of a type-5 buffer; null while lighting is off.
VertexBuffer* chooseLit(RenderDevice* device, VertexBuffer* vb)
{
    if (!device->lightingOn) return nullptr;
    bool at = device->alphaTestOn != 0, morph = (vb->flags & VB_MORPH) != 0;
    const char* name;
    if (device->specularOn)
        name = morph ? (at ? "TNL SPECULAR MORPH AT" : "TNL SPECULAR MORPH")
                     : (at ? "TNL SPECULAR_ALPHA" : "TNL SPECULAR");
    else name = morph ? (at ? "TNL MORPH AT" : "TNL MORPH") : (at ? "TNL ALPHA" : "TNL");
    VertexBuffer* e = chooseBuiltin(name);
    if (!e) return nullptr;
    if (morph) setInterpolant(e, vb);
    if (device->specularOn) {
        Vector3 camera = cameraPosition(device);
        setEffectPoint(e, "CAMERA", &camera);
    }
    setWorldViewProj(device, e, false);
    if (!vb->wholeMeshSubsets) setEffectTexture(e, "Tex", device->textureStages[0]);
    setLitLights(device, e);
    setEffectColor(e, "AMBIENT", device->ambientColour[0], device->ambientColour[1], device->ambientColour[2]);
    if (device->alphaTestOn) setEffectFloat(e, "ALPHA", device->alphaTestRef);
    if (!vb->wholeMeshSubsets && device->specularOn) {
        int stage = device->textureStages[0];
        setEffectFloat(e, "POWER", float(stage < 0 ? kDefaultPower : powerOfTexture(device, stage)));
    }
    return e;
}

enum class Choice { kNone, kEffect, kSkip };

// The built-in effect of the buffer, its constants set; kSkip when the buffer
// must not be drawn at all (lighting off, a shadow volume without a light).
// Out of line: the draws of effects set by the caller (most of a frame's)
// do not run it, and inlined it would spread the draw's own code over many
// more instruction lines.
__attribute__((noinline)) Choice chooseBuiltinEffect(RenderDevice* device, VertexBuffer* vb, VertexBuffer** out)
{
    *out = nullptr;
    const int type = vb->vertexType;
    const bool at = device->alphaTestOn != 0;
    const bool stencilPass = optionSetTo(device, 104, 19);
    VertexBuffer* e = nullptr;

    // First table.
    if (type == 9) {
        e = chooseBuiltin(stencilPass ? "BUMP MAPPING DISPLACE STENCIL" : "BUMP MAPPING DISPLACE");
        if (e && !stencilPass) setBumpLights(device, e, vb);
        if (e) setWorldViewProj(device, e, true);
    } else if (type == 7) {
        e = chooseBuiltin(stencilPass ? "BUMP MAPPING STENCIL" : "BUMP MAPPING");
        if (e) setWorldViewProj(device, e, false);
    } else if (vb->flags & VB_TEX1_COLOR) {
        bool two = optionSetTo(device, 75, 1);
        bool morph = (vb->flags & VB_MORPH) != 0;
        e = chooseBuiltin(morph ? (two ? "ENVMAP 2 MORPH" : "ENVMAP 1 MORPH") : (two ? "ENVMAP 2" : "ENVMAP 1"));
        if (e) {
            setEnvironmentConstants(device, e, vb);
            if (morph) setInterpolant(e, vb);
        }
    }

    // Second table: the first row that applies replaces the first choice.
    if (vb->flags & VB_STENCIL) {
        if (!validLight(device, vb->light)) return Choice::kSkip;
        bool alternative = optionSetTo(device, 70, 0);
        bool morph = (vb->flags & VB_MORPH) != 0;
        e = chooseBuiltin(morph ? (alternative ? "STENCIL ALTERNATIVE MORPH" : "STENCIL SIMPLE MORPH")
                                : (alternative ? "STENCIL ALTERNATIVE" : "STENCIL SIMPLE"));
        if (e) {
            if (morph) setInterpolant(e, vb);
            setEffectVectorXYZ(e, "VAR", vb->effectVar, 0.0f, device->nearPlane + 0.1f);
            const Vector3& lightPosition = device->lights[vb->light].position;
            setEffectPoint(e, "Light", &lightPosition);
            setEffectViewProj(e, "VIEWPROJ");
            if (alternative) {
                setNearPlaneProjection(device, e, lightPosition);
                // The engine's view, in which a point in front has a positive
                // depth: the technique compares it with the near plane.
                setEffectMatrix(e, "VIEW", &device->matrices[kViewMatrix]);
            }
            setEffectWorld(e, "WORLD");
        }
        applyTwoSidedStencil(device);
    } else if (type == 2) {
        e = chooseBuiltin("DIFFUSEONLY");
        if (e) setEffectWorldViewProj(e, "MODEL");
    } else if (type == 0 || type == 1 || type == 3) {
        e = chooseBuiltin(at ? "DIFFUSEAT" : "DIFFUSE");
        if (e) {
            if (!vb->wholeMeshSubsets) setEffectTexture(e, "Tex", device->textureStages[0]);
            setWorldViewProj(device, e, false);
        }
    } else if (type == 5 && !(vb->flags & VB_TEX1_COLOR)) {
        e = chooseLit(device, vb);
        if (!e) return Choice::kSkip;
    } else if (type == 4 || type == 6) {
        bool add0 = device->texEnvMode0 == GL_ADD, add1 = device->texEnvMode1 == GL_ADD;
        static const char* const names[2][2][2] = {{{"MULTI00", "MULTI00AT"}, {"MULTI01", "MULTI01AT"}},
                                                   {{"MULTI10", "MULTI10AT"}, {"MULTI11", "MULTI11AT"}}};
        e = chooseBuiltin(names[add0][add1][at]);
        if (e) {
            if (!vb->wholeMeshSubsets) {
                setEffectTexture(e, "Tex1", device->textureStages[0]);
                setEffectTexture(e, "Tex2", device->textureStages[1]);
            }
            setEffectWorldViewProj(e, "MODEL");
            if (at) setEffectFloat(e, "ALPHA", device->alphaTestRef);
        }
    }
    *out = e;
    return e ? Choice::kEffect : Choice::kNone;
}

// ---- Attributes ----

struct PassAttributes {
    GLint enabled[kShaderAttributeCount];
    int count;
    RenderDevice* device;
    GLuint buffer;  // the draw's GL array buffer, 0 for client arrays
    bool changed;   // the binding made a GL call or used a location without a record
};

GLint attributeLocation(ShaderCompiler* c, int pass, int slot, GLuint program)
{
    int32_t& cached = c->attributeLocations[pass][slot];
    if (cached == kShaderMarkerUnset) cached = glGetAttribLocation(program, shaderAttributeNames[slot]);
    return cached;
}

// Client arrays are pointers: an array the buffer does not carry (null) is
// left unbound rather than read from address 0 (its location disabled, if an
// earlier draw left it enabled: disableStrayArrays).
bool clientArrays = false;

// The attribute locations the draw core has enabled, one bit each, for the
// device whose array records they complete; they are forgotten with those
// records (a program switch, a forgotten epoch, another device), so that a
// location held enabled since the last draw is not enabled again.
struct EnabledArrays {
    const RenderDevice* device = nullptr;
    uint32_t mask = 0;
    // The GL_ELEMENT_ARRAY_BUFFER binding a draw left (0 for none) while
    // elementKnown: a draw of the buffer the previous draw bound binds
    // nothing. Forgotten with the array records, and whenever code outside
    // the draw core binds the element buffer (releaseElementBuffer).
    bool elementKnown = false;
    uint32_t elementBuffer = 0;
    // Whether a draw may have left a buffer bound since the last release,
    // whatever the record knows: what unbindDrawElementBuffer undoes.
    bool elementMayBeBound = false;
    // The same for GL_ARRAY_BUFFER: the buffer the last pointer a draw set
    // was read from (0 for client arrays) while arrayKnown. A draw leaves
    // it bound; a pointer into another buffer, or into client memory, binds
    // that first. Forgotten with the array records and by the releases.
    bool arrayKnown = false;
    uint32_t arrayBuffer = 0;
    bool arrayMayBeBound = false;
    // The locations the draw core has enabled and not disabled since,
    // whatever device or program enabled them: never forgotten, since GL
    // keeps a location enabled, with its pointer, across program switches
    // and devices. A pass whose program reads one of them that its own
    // binding leaves alone disables it (disableStrayArrays).
    uint32_t mayBeEnabled = 0;
};
EnabledArrays enabledArrays;

constexpr GLuint kEnabledArrayBits = 32;

// The last pass binding that found every array in place (it made no GL
// call), with what it read: a binding of the same inputs finds them in place
// again, and the locations it enables are these, as long as no array record
// or enabled location has changed since. Forgotten with the records and at
// every disable. Buffers with morph keys are not kept (their key arrays are
// read through the buffer), nor bindings whose arrays are disabled after
// their draw.
struct BindingMemo {
    bool valid = false;
    const RenderDevice* device = nullptr;
    const ShaderCompiler* compiler = nullptr;
    const VertexBuffer* vb = nullptr;
    GLuint program = 0;
    int pass = 0;
    bool colourAlways = false;
    uint32_t recordsEpoch = 0;
    int32_t technique = 0;
    uint32_t flags = 0;
    GLuint buffer = 0;
    uint8_t usesGLBuffers = 0;
    const void* sources[8] = {};
    int count = 0;
    GLint enabled[kShaderAttributeCount] = {};
};
BindingMemo bindingMemo;

// The device's array records, emptied when the epoch they were made in has
// passed (code outside the device pointed arrays of its own).
// Out of line and cold: the clearing's stores would otherwise sit between
// the lines of every draw's binding.
__attribute__((noinline, cold)) void emptyArrayRecords(RenderDevice* d, uint32_t epoch)
{
    for (RenderDevice::AttributeArray& r : d->attributeArrays) r = RenderDevice::AttributeArray{};
    d->attributeArraysEpoch = epoch;
    enabledArrays.device = d;
    enabledArrays.mask = 0;
    enabledArrays.elementKnown = false;
    enabledArrays.arrayKnown = false;
    bindingMemo.valid = false;
}

inline __attribute__((always_inline)) void syncArrayRecords(RenderDevice* d)
{
    const uint32_t epoch = vertexArraysEpoch();
    if (d->attributeArraysEpoch != epoch || enabledArrays.device != d) [[unlikely]]
        emptyArrayRecords(d, epoch);
}

// Binds the element buffer a draw reads its indices from (0 for an index
// array in client memory), unless the record says it is bound already.
// Inline in the drawing passes: a call costs each draw a line of its own.
inline __attribute__((always_inline)) void bindElementBuffer(RenderDevice* d, GLuint name)
{
    syncArrayRecords(d);
    if (enabledArrays.elementKnown && enabledArrays.elementBuffer == name) return;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    enabledArrays.elementKnown = true;
    enabledArrays.elementBuffer = name;
    if (name) enabledArrays.elementMayBeBound = true;
}

// Called with the location disabled.
void forgetEnabledArray(GLuint at)
{
    if (at < kEnabledArrayBits) {
        enabledArrays.mask &= ~(1u << at);
        enabledArrays.mayBeEnabled &= ~(1u << at);
    }
    bindingMemo.valid = false;
}

// Points location `at` at the array, unless the device's record says the
// location holds it already. The array buffer is bound before a pointer
// only where the record does not show it bound (0 before client arrays): a
// draw whose arrays are all in place binds none, nor one that points into
// the buffer the draw before left bound.
inline __attribute__((always_inline)) void pointAttribute(PassAttributes* used, GLuint at, int size, const void* source)
{
    RenderDevice* d = used->device;
    RenderDevice::AttributeArray* record =
        at < GLuint(RenderDevice::kAttributeArrayRecords) ? &d->attributeArrays[at] : nullptr;
    if (record && record->size == size && record->buffer == used->buffer && record->source == source) return;
    used->changed = true;
    if (!enabledArrays.arrayKnown || enabledArrays.arrayBuffer != used->buffer) {
        glBindBuffer(GL_ARRAY_BUFFER, used->buffer);
        enabledArrays.arrayKnown = true;
        enabledArrays.arrayBuffer = used->buffer;
        if (used->buffer) enabledArrays.arrayMayBeBound = true;
    }
    glVertexAttribPointer(at, size, GL_FLOAT, GL_FALSE, 0, source);
    if (record) *record = RenderDevice::AttributeArray{used->buffer, size, source};
}

// An attribute a pass's binding wants pointed: its slot among the
// compiler's locations, its component count and its array.
struct AttributeWant {
    int slot;
    int size;
    const void* source;
    const void* VertexBuffer::*field;  // the buffer's member source was read from; null for a key's array
};

// One attribute's enable and pointer at its location. Inline in the loops
// of the pass's binding (from a plan, and the walk in full), so that the
// draw makes no call per attribute.
inline __attribute__((always_inline)) void bindAttributeAt(PassAttributes* used, GLint at, int size, const void* source)
{
    const uint32_t bit = GLuint(at) < kEnabledArrayBits ? 1u << at : 0u;
    if (!(enabledArrays.mask & bit)) {
        glEnableVertexAttribArray(GLuint(at));
        enabledArrays.mask |= bit;
        enabledArrays.mayBeEnabled |= bit;
        used->changed = true;
    }
    pointAttribute(used, GLuint(at), size, source);
    used->enabled[used->count++] = at;
}

// The same for a slot of the compiler's locations, looked up first; a client
// array the buffer does not carry (null) is left unbound.
inline __attribute__((always_inline)) void bindAttribute(PassAttributes* used, ShaderCompiler* c, int pass, int slot,
                                                         GLuint program, int size, const void* source)
{
    if (clientArrays && !source) return;
    GLint at = attributeLocation(c, pass, slot, program);
    if (at < 0) return;
    bindAttributeAt(used, at, size, source);
}

const PassRenderStates* passStates(const ShaderCompiler* c, int pass)
{
    int block = c->chosenTechnique * kShaderPassLimit + pass;
    if (block < 0 || block >= kShaderRenderStateBlocks) block = pass;
    return &c->passRenderStates[block];
}

const void* keySource(const VertexBuffer* vb, void** sources, int key)
{
    return sources && key >= 0 && key < vb->keyCount ? sources[key] : nullptr;
}

// The sources a binding reads of a buffer without morph keys.
void bindingSources(const VertexBuffer* vb, const void* (&out)[8])
{
    out[0] = vb->positionSource;
    out[1] = vb->normalSource;
    out[2] = vb->colourSource;
    out[3] = vb->packedBoneSource;
    out[4] = vb->tex0Source;
    out[5] = vb->tex1Source;
    out[6] = vb->tex2Source;
    out[7] = vb->tex3Source;
}

// Whether the memo's binding read these inputs (a buffer without keys).
bool memoHolds(const BindingMemo& m, const PassAttributes* used, const ShaderCompiler* c, const VertexBuffer* vb,
               GLuint program, int pass, bool colourAlways)
{
    if (!m.valid || m.vb != vb || m.device != used->device || m.compiler != c || m.program != program ||
        m.pass != pass || m.colourAlways != colourAlways || m.flags != vb->flags || m.buffer != used->buffer ||
        m.usesGLBuffers != vb->usesGLBuffers || m.technique != c->chosenTechnique ||
        m.recordsEpoch != effectRecordsEpoch())
        return false;
    const void* sources[8];
    bindingSources(vb, sources);
    return std::memcmp(sources, m.sources, sizeof sources) == 0;
}

void keepBindingMemo(PassAttributes* used, VertexBuffer* effect, int pass, VertexBuffer* vb, bool colourAlways);

// The buffer flags that decide which arrays a pass binds.
constexpr uint32_t kBindingFlags = VB_NORMAL | VB_DIFFUSE | VB_CLIENT | VB_BONES | VB_MESH_KEYS;

// What a pass's binding points for buffers of one set of flags, once every
// location it wants is known: the locations, each with its component count
// and the buffer's array it reads, in the binding's order (locations the
// program does not have left out). It depends on the compiler's locations
// and its technique's pass states alone, which stand while the
// effect-records count does (a compiler is made or freed only with the count
// advanced, and a location once looked up is kept), so draws of other
// buffers of the same kind bind from it without listing the arrays and
// looking their locations up again. Buffers with morph keys are not planned
// (their arrays are the draw's keys).
struct BindingPlan {
    const ShaderCompiler* compiler = nullptr;
    uint32_t shape = 0;  // bindingShape
    uint32_t epoch = 0;
    int32_t technique = 0;
    int count = 0;
    // The entries' locations as bits, when every one has a bit and an array
    // record (else 0): a draw that finds them all enabled binds each array
    // without testing its enable.
    uint32_t held = 0;
    struct Entry {
        GLint at;
        int size;
        const void* VertexBuffer::*source;
    } entries[kShaderAttributeCount];
};
constexpr int kBindingPlans = 64;
BindingPlan bindingPlans[kBindingPlans];

// The buffer's flags that decide its arrays, the pass and whether the colours
// are always bound, in one word.
static_assert(kShaderPassLimit <= 8 && (kBindingFlags >> 28) == 0, "the pass fits above the flags");
uint32_t bindingShape(const VertexBuffer* vb, int pass, bool colourAlways)
{
    return (vb->flags & kBindingFlags) | uint32_t(pass) << 28 | uint32_t(colourAlways) << 31;
}

BindingPlan& bindingPlanSlot(const ShaderCompiler* c, uint32_t shape)
{
    return bindingPlans[(uint32_t(uintptr_t(c) >> 6) ^ ((shape * 0x9E3779B1u) >> 26)) & (kBindingPlans - 1)];
}

inline __attribute__((always_inline)) void bindPlannedOrInFull(PassAttributes* used, VertexBuffer* effect, int pass,
                                                               VertexBuffer* vb, bool colourAlways);

// Disables the locations among `stray` (enabled by an earlier draw, not
// bound by this one) that the pass's program reads: GL would read them
// from the earlier draw's array, which may be another buffer's, shorter
// than this draw's vertices, or freed since (a client array of a buffer
// deleted with its location left enabled). Unread ones stay as they are.
// Out of line: a pass mostly binds every location its program reads.
__attribute__((noinline)) void disableStrayArrays(PassAttributes* used, ShaderCompiler* c, int pass, GLuint program,
                                                  uint32_t stray)
{
    for (int slot = 0; slot < kShaderAttributeCount; slot++) {
        const GLint at = attributeLocation(c, pass, slot, program);
        if (at < 0 || GLuint(at) >= kEnabledArrayBits || !(stray & (1u << at))) continue;
        glDisableVertexAttribArray(GLuint(at));
        forgetEnabledArray(GLuint(at));
        stray &= ~(1u << at);
        used->changed = true;
    }
}

// Binds the buffer's arrays to the pass's attributes. A binding of the
// inputs of the last one that found everything in place, with nothing
// changed since, takes that one's enabled locations without the walk.
// Inline in the subset passes, which every draw of the frame runs.
inline __attribute__((always_inline)) void bindPassAttributes(PassAttributes* used, VertexBuffer* effect, int pass,
                                                              VertexBuffer* vb, bool colourAlways)
{
    ShaderCompiler* c = effect->compiler;
    const GLuint program = effect->passObjects.program[pass];
    clientArrays = !vb->usesGLBuffers;
    syncArrayRecords(used->device);
    BindingMemo& m = bindingMemo;
    // Whole-buffer draws, and subset draws of bones or keys, disable their
    // arrays after the draw: nothing of theirs stays to be kept.
    const bool keys = colourAlways || (vb->flags & (VB_MESH_KEYS | VB_BONES)) != 0;
    if (!keys && memoHolds(m, used, c, vb, program, pass, colourAlways)) {
        used->count = m.count;
        std::memcpy(used->enabled, m.enabled, sizeof(GLint) * size_t(m.count));
        return;
    }
    used->changed = false;
    bindPlannedOrInFull(used, effect, pass, vb, colourAlways);
    uint32_t bound = 0;
    for (int i = 0; i < used->count; i++)
        if (GLuint(used->enabled[i]) < kEnabledArrayBits) bound |= 1u << used->enabled[i];
    if (const uint32_t stray = enabledArrays.mayBeEnabled & ~bound) [[unlikely]]
        disableStrayArrays(used, c, pass, program, stray);
    if (keys || used->changed) {
        m.valid = false;
        return;
    }
    keepBindingMemo(used, effect, pass, vb, colourAlways);
}

// The memo of a binding that found everything in place. Out of line: a
// frame's draws mostly bind another buffer than the last.
__attribute__((noinline)) void keepBindingMemo(PassAttributes* used, VertexBuffer* effect, int pass, VertexBuffer* vb,
                                               bool colourAlways)
{
    ShaderCompiler* c = effect->compiler;
    const GLuint program = effect->passObjects.program[pass];
    BindingMemo& m = bindingMemo;
    m.valid = true;
    m.device = used->device;
    m.compiler = c;
    m.vb = vb;
    m.program = program;
    m.pass = pass;
    m.colourAlways = colourAlways;
    m.recordsEpoch = effectRecordsEpoch();
    m.technique = c->chosenTechnique;
    m.flags = vb->flags;
    m.buffer = used->buffer;
    m.usesGLBuffers = vb->usesGLBuffers;
    bindingSources(vb, m.sources);
    m.count = used->count;
    std::memcpy(m.enabled, used->enabled, sizeof(GLint) * size_t(used->count));
}

// The position and normal arrays of a buffer with morph keys: the draw's
// key A in place of the buffer's own, key B as the second position and
// normal. Out of line: few buffers carry keys.
__attribute__((noinline)) int listKeyedArrays(const VertexBuffer* vb, AttributeWant* wants)
{
    int n = 0;
    const void* position = vb->positionSource;
    if (vb->drawKeyA >= 0) {
        if (const void* s = keySource(vb, vb->keyPositionSources, vb->drawKeyA)) position = s;
    }
    wants[n++] = AttributeWant{kAttrPosition, 3, position, nullptr};
    if (vb->drawKeyB >= 0) {
        if (const void* s = keySource(vb, vb->keyPositionSources, vb->drawKeyB))
            wants[n++] = AttributeWant{kAttrPosition2, 3, s, nullptr};
    }
    if (vb->flags & VB_NORMAL) {
        const void* normal = vb->normalSource;
        if (vb->drawKeyA >= 0)
            if (const void* s = keySource(vb, vb->keyNormalSources, vb->drawKeyA)) normal = s;
        wants[n++] = AttributeWant{kAttrNormal, 3, normal, nullptr};
        if (vb->drawKeyB >= 0)
            if (const void* s = keySource(vb, vb->keyNormalSources, vb->drawKeyB))
                wants[n++] = AttributeWant{kAttrNormal2, 3, s, nullptr};
    }
    return n;
}

// The pass's attributes in the order their GL calls are made: position (and
// the second key's), normal (and the second key's), colour, weights, then
// the pass's texture coordinates. The count.
int listWantedArrays(const VertexBuffer* vb, const PassRenderStates* states, bool colourAlways, AttributeWant* wants)
{
    int n = 0;
    auto want = [&](int slot, int size, const void* VertexBuffer::*field) {
        wants[n++] = AttributeWant{slot, size, vb->*field, field};
    };
    if (vb->flags & VB_MESH_KEYS) [[unlikely]] {
        n = listKeyedArrays(vb, wants);
    } else {
        want(kAttrPosition, 3, &VertexBuffer::positionSource);
        if (vb->flags & VB_NORMAL) want(kAttrNormal, 3, &VertexBuffer::normalSource);
    }
    if ((vb->flags & VB_DIFFUSE) || (colourAlways && (vb->flags & VB_CLIENT)))
        want(kAttrColour, 4, &VertexBuffer::colourSource);
    if (vb->flags & VB_BONES) want(kAttrWeights, 4, &VertexBuffer::packedBoneSource);
    for (int j = 0; j < 4; j++) {
        switch (states->states[kStateTextureCoordinate + j]) {
        case kStateTexCoo0: want(kAttrTexCoord0 + j, 2, &VertexBuffer::tex0Source); break;
        case kStateTexCoo1: want(kAttrTexCoord0 + j, 2, &VertexBuffer::tex1Source); break;
        case kStateTexCoo2: want(kAttrTexCoord0 + j, 2, &VertexBuffer::tex2Source); break;
        case kStateTexCoo3: want(kAttrTexCoord0 + j, 2, &VertexBuffer::tex3Source); break;
        default: break;
        }
    }
    return n;
}

// The walk in full, bound in one loop, then the plan of what it bound when
// every location it wanted is known. Out of line: most draws bind from a
// plan.
__attribute__((noinline)) void bindAndPlan(PassAttributes* used, VertexBuffer* effect, int pass, VertexBuffer* vb,
                                           bool colourAlways, BindingPlan& plan)
{
    ShaderCompiler* c = effect->compiler;
    const GLuint program = effect->passObjects.program[pass];
    used->count = 0;
    // At most the two positions and normals, colour, weights and four
    // texture coordinates.
    static_assert(kShaderAttributeCount >= 4 + 1 + 1 + 4, "every wanted array has a place");
    AttributeWant wants[kShaderAttributeCount];
    const int n = listWantedArrays(vb, passStates(c, pass), colourAlways, wants);
    for (int i = 0; i < n; i++) bindAttribute(used, c, pass, wants[i].slot, program, wants[i].size, wants[i].source);
    if (vb->flags & VB_MESH_KEYS) return;
    int count = 0;
    BindingPlan::Entry entries[kShaderAttributeCount];
    for (int i = 0; i < n; i++) {
        // A location not looked up yet (a client array left unbound as null)
        // would be looked up by a later walk: no plan until it is.
        const int32_t at = c->attributeLocations[pass][wants[i].slot];
        if (at == kShaderMarkerUnset) return;
        if (at < 0) continue;
        entries[count++] = BindingPlan::Entry{at, wants[i].size, wants[i].field};
    }
    plan.compiler = c;
    plan.shape = bindingShape(vb, pass, colourAlways);
    plan.epoch = effectRecordsEpoch();
    plan.technique = c->chosenTechnique;
    plan.count = count;
    uint32_t held = 0;
    bool allHeld = true;
    for (int i = 0; i < count; i++) {
        plan.entries[i] = entries[i];
        const GLuint at = GLuint(entries[i].at);
        if (at < kEnabledArrayBits && at < GLuint(RenderDevice::kAttributeArrayRecords)) held |= 1u << at;
        else allHeld = false;
    }
    plan.held = allHeld ? held : 0;
}

// Binds from the plan of the compiler's pass for the buffer's flags when one
// stands, else walks in full (and plans). Inline in the subset passes.
inline __attribute__((always_inline)) void bindPlannedOrInFull(PassAttributes* used, VertexBuffer* effect, int pass,
                                                               VertexBuffer* vb, bool colourAlways)
{
    const ShaderCompiler* c = effect->compiler;
    const uint32_t shape = bindingShape(vb, pass, colourAlways);
    BindingPlan& plan = bindingPlanSlot(c, shape);
    // No plan is made for morph keys: their shape never matches.
    if (plan.compiler != c || plan.shape != shape || plan.technique != c->chosenTechnique ||
        plan.epoch != effectRecordsEpoch()) [[unlikely]] {
        bindAndPlan(used, effect, pass, vb, colourAlways, plan);
        return;
    }
    used->count = 0;
    if (!clientArrays && plan.held && (enabledArrays.mask & plan.held) == plan.held) [[likely]] {
        // Every location enabled and recorded, every array in a GL buffer
        // (a null source is then the offset 0, which the loop below points
        // too): the enables and the null tests are left out, the pointers
        // that differ from their records are set as bindAttributeAt sets them.
        for (int i = 0; i < plan.count; i++) {
            const BindingPlan::Entry& e = plan.entries[i];
            used->enabled[i] = e.at;
            pointAttribute(used, GLuint(e.at), e.size, vb->*e.source);
        }
        used->count = plan.count;
        return;
    }
    for (int i = 0; i < plan.count; i++) {
        const BindingPlan::Entry& e = plan.entries[i];
        const void* source = vb->*e.source;
        if (clientArrays && !source) continue;
        bindAttributeAt(used, e.at, e.size, source);
    }
}

void disableAttributes(const PassAttributes& used)
{
    for (int i = 0; i < used.count; i++) {
        glDisableVertexAttribArray(GLuint(used.enabled[i]));
        forgetEnabledArray(GLuint(used.enabled[i]));
    }
}

// The cached attribute arrays of an effect's pass, disabled.
void disableCachedAttributes(VertexBuffer* effect, int pass)
{
    if (!effect || !effect->compiler || pass >= kShaderPassLimit) return;
    for (int slot = 0; slot < kShaderAttributeCount; slot++) {
        int32_t at = effect->compiler->attributeLocations[pass][slot];
        if (at >= 0) {
            glDisableVertexAttribArray(GLuint(at));
            forgetEnabledArray(GLuint(at));
        }
    }
}

// ---- Constants ----

struct DrawContext {
    RenderDevice* device;
    VertexBuffer* vb;
    VertexBuffer* effect;
    ShaderCompiler* compiler;
    int pass;
    int passCount;
    GLuint program;
    bool builtin;
};

// The GL location of a record's name in the program: for each pass of a
// multi-pass effect, and at the first upload of a one-pass effect's record,
// which keeps it (-2 for a name the program does not have). Out of line:
// the typical upload finds the location kept.
__attribute__((noinline)) GLint lookUpUniformLocation(const DrawContext& dc, EffectConstant* r)
{
    if (dc.passCount > 1) return glGetUniformLocation(dc.program, r->name);
    if (r->uniformLocation == -1 && dc.program) {
        const GLint at = glGetUniformLocation(dc.program, r->name);
        r->uniformLocation = at < 0 ? -2 : at;
    }
    return r->uniformLocation < 0 ? -1 : r->uniformLocation;
}

GLint uniformLocation(const DrawContext& dc, EffectConstant* r)
{
    // One-pass effects keep the location for every later draw; the passes of
    // a multi-pass effect are separate programs, so each looks its own up.
    // A name the program does not have is remembered as -2 and not asked again.
    if (dc.passCount <= 1 && r->uniformLocation != -1) return r->uniformLocation < 0 ? -1 : r->uniformLocation;
    return lookUpUniformLocation(dc, r);
}

void uploadRecord(const DrawContext& dc, EffectConstant* r)
{
    GLint at = uniformLocation(dc, r);
    // A multi-pass effect uploads a changed value into every pass's program;
    // the last pass clears the mark.
    if (dc.passCount <= 1 || dc.pass == dc.passCount - 1) r->dirty = 0;
    if (at < 0) return;
    // An array record whose elements were never stored leaves the program's
    // zeros as they are.
    if ((r->kind == kEffectMatrixArray || r->kind == kEffectVectorArray) && !r->arrayStorage) return;
    switch (r->kind) {
    case kEffectVector: glUniform4f(at, r->vector[0], r->vector[1], r->vector[2], r->vector[3]); break;
    case kEffectMatrix: glUniformMatrix4fv(at, 1, GL_FALSE, r->matrix); break;
    case kEffectMatrixArray: glUniformMatrix4fv(at, r->highestIndex + 1, GL_FALSE, r->arrayStorage); break;
    case kEffectVectorArray: glUniform4fv(at, r->highestIndex + 1, r->arrayStorage + kEffectVectorArrayBase); break;
    default: break;
    }
}

// The compiler's split of its records: read in place while it stands (every
// draw walks it twice), else made again.
EffectConstantKinds kindsOf(ShaderCompiler* c)
{
    const EffectConstantList& list = c->effectConstants;
    if (list.kindSplit && list.kindSplitAt == list.count)
        return EffectConstantKinds{list.kindSplit, list.kindSplitTextures, list.kindSplit + list.kindSplitTextures,
                                   list.count - list.kindSplitTextures};
    return effectConstantKinds(c);
}

// Calls f on each value record (every kind but the texture ones), in list
// order: from the compiler's split of its records, else along the list.
template <class F>
void forEachValueRecord(ShaderCompiler* c, F f)
{
    const EffectConstantKinds kinds = kindsOf(c);
    if (kinds.values) {
        for (int i = 0; i < kinds.valueCount; i++) f(kinds.values[i]);
        return;
    }
    for (EffectConstant* r = c->effectConstants.head; r; r = r->next)
        if (r->kind != kEffectTexture && r->kind != kEffectVertexTexture) f(r);
}

// Inline in the texture binding, which every draw runs (a call of its own
// cost each draw its entry and exit).
template <class F>
inline __attribute__((always_inline)) void forEachTextureRecord(ShaderCompiler* c, F f)
{
    const EffectConstantKinds kinds = kindsOf(c);
    if (kinds.textures || kinds.values) {
        for (int i = 0; i < kinds.textureCount; i++) f(kinds.textures[i]);
        return;
    }
    for (EffectConstant* r = c->effectConstants.head; r; r = r->next)
        if (r->kind == kEffectTexture || r->kind == kEffectVertexTexture) f(r);
}

void uploadChangedConstants(const DrawContext& dc, bool subsetPass)
{
    if (subsetPass && !dc.effect->constantsChanged) return;
    // A vertex-texture record holds no value: its upload would send nothing.
    forEachValueRecord(dc.compiler, [&](EffectConstant* r) {
        if (r->dirty) uploadRecord(dc, r);
    });
    // A one-pass program now holds every value set: until a setter stores
    // again, the subset walk has nothing to send.
    if (subsetPass && dc.passCount <= 1) dc.effect->constantsChanged = 0;
}

// Selects a texture unit unless the device's record says it is the active one.
void selectTextureUnit(RenderDevice* device, int unit)
{
    if (device->activeTextureUnit == unit) return;
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    device->activeTextureUnit = unit;
}

// What a texture record's binding finds not in place, out of line: the
// unit to select and the texture to bind, the environment's texture modes,
// the sampler's unit to give the program.
__attribute__((noinline)) void bindTextureRecord(const DrawContext& dc, EffectConstant* r, int unit,
                                                 bool withEnvironment)
{
    RenderDevice* device = dc.device;
    const bool recorded = unit < RenderDevice::kHeldTextureUnits;
    const bool held = recorded && device->unitTextures[unit] == int64_t(uint32_t(r->texture));
    if (!held || withEnvironment) selectTextureUnit(device, unit);
    if (!held) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, GLuint(r->texture));
        if (recorded) device->unitTextures[unit] = int64_t(uint32_t(r->texture));
    }
    if (withEnvironment) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 1.0f);
    }
    // A one-pass program keeps its sampler's unit: given again only on a change.
    GLint at = uniformLocation(dc, r);
    if (at >= 0 && (dc.passCount > 1 || r->samplerUnit != unit)) {
        glUniform1i(at, unit);
        r->samplerUnit = dc.passCount > 1 ? -1 : unit;
    }
}

// The device's record of the units' textures, emptied once the epoch it
// was made in has passed (code outside the device bound textures).
__attribute__((noinline, cold)) void forgetUnitTextures(RenderDevice* device)
{
    for (int64_t& t : device->unitTextures) t = -1;
    device->activeTextureUnit = -1;
    device->unitTexturesEpoch = textureBindingsEpoch();
}

// Every texture constant (kinds 4 and 5) on units from 0 in list order;
// unit 0 is left active. Inline in the drawing passes: a call of its own
// costs each draw its entry and exit and the lines of its own copy.
inline __attribute__((always_inline)) void bindTextureConstants(const DrawContext& dc, bool withEnvironment)
{
    RenderDevice* device = dc.device;
    // Most draws of a frame sample the textures the previous draw bound:
    // those units are neither selected nor bound again.
    if (device->unitTexturesEpoch != textureBindingsEpoch()) [[unlikely]]
        forgetUnitTextures(device);
    int unit = 0;
    forEachTextureRecord(dc.compiler, [&](EffectConstant* r) {
        // A record whose unit holds its texture, of a one-pass program that
        // has its location and its sampler's unit, sends nothing: the walk
        // stays on these few lines, the rest goes to bindTextureRecord.
        if (withEnvironment || unit >= RenderDevice::kHeldTextureUnits ||
            device->unitTextures[unit] != int64_t(uint32_t(r->texture)) || dc.passCount > 1 ||
            r->uniformLocation == -1 || r->samplerUnit != unit)
            bindTextureRecord(dc, r, unit, withEnvironment);
        unit++;
    });
    if (withEnvironment && unit > device->texUnitsInUse) device->texUnitsInUse = unit;
    selectTextureUnit(device, 0);
}

// ---- Subset textures ----

int hookOr(RenderDevice* device, int which, const VertexBufferSubset& s, int fallback)
{
    SubsetTextureHook hook = device->subsetHooks[which + 1];
    return hook ? hook(s.texture, s.texture2, s.lightmapPage, s.vectorsPage, s.extra) : fallback;
}

bool hasHook(const RenderDevice* device, int which) { return device->subsetHooks[which + 1] != nullptr; }

void setEffectGlTexture(VertexBuffer* effect, const char* name, uint32_t glName)
{
    EffectConstant* r = findEffectConstant(effect->compiler, name);
    if (!r) r = appendEffectConstant(effect->compiler, name, kEffectTexture);
    r->texture = int32_t(glName);
}

// The scene texture number of an association slot (1, 2, 5 and 14 to 17).
inline __attribute__((always_inline)) bool associationTextureNumber(const RenderDevice* device,
                                                                    const VertexBufferSubset& s, int slot, int* nt)
{
    switch (slot) {
    case 1: *nt = s.texture + device->textureBase; return true;
    case 14: *nt = s.texture + device->textureBase + 1; return true;
    case 2: *nt = s.texture2; return true;
    case 5: *nt = s.texture + device->bumpTextureBase; return true;
    case 15: *nt = s.texture + device->bumpTextureBase + 1; return true;
    case 16: *nt = s.texture + device->displaceTextureBase; return true;
    case 17: *nt = s.texture + device->horizonTextureBase; return true;
    default: return false;
    }
}

void bindAssociation(RenderDevice* device, VertexBuffer* effect, const VertexBufferSubset& s, int slot)
{
    if (!effect->associationNames[slot]) return;
    EffectConstant* link = effect->associationLinks[slot];
    if (!link) return;
    int nt = 0;
    if (associationTextureNumber(device, s, slot, &nt)) {
        link->texture = int32_t(sceneTextureName(device, nt));
    } else if (slot == 3 || slot == 4) {
        int page = slot == 3 ? s.lightmapPage : s.vectorsPage;
        if (page >= 0) link->texture = int32_t(lightmapPageName(device, page));
    } else if (slot >= 6 && slot <= 13) {
        link->texture = int32_t(stageTextureName(device, device->textureStages[slot - 6]));
    }
}

// The association walk's slots: its first part in the order 1, 14, 2, 5,
// 15, 16, 17, then 3, 4 and 6 to 13 in ascending order (the subset hook's
// walk takes only these last ones).
constexpr int kAssociationHeadOrder[] = {1, 14, 2, 5, 15, 16, 17};
constexpr uint32_t kAssociationHead =
    (1u << 1) | (1u << 14) | (1u << 2) | (1u << 5) | (1u << 15) | (1u << 16) | (1u << 17);
constexpr uint32_t kAssociationTail = (1u << 3) | (1u << 4) | (0xffu << 6);
static_assert(kVertexBufferAssociations <= 32, "association slots are bits of a word");

// Binds the slots 3, 4 and 6 to 13 that hold a name, in ascending order.
inline void bindAssociationTail(RenderDevice* device, VertexBuffer* effect, const VertexBufferSubset& s)
{
    for (uint32_t left = effect->associationSlots & kAssociationTail; left; left &= left - 1) {
        const int slot = __builtin_ctz(left);
        if (effect->associationNames[slot]) bindAssociation(device, effect, s, slot);
    }
}

// Binds every slot that holds a name, in the walk's order. Most effects name
// two or three of the seventeen, most often slot 1 alone of the first part.
inline void bindAllAssociations(RenderDevice* device, VertexBuffer* effect, const VertexBufferSubset& s)
{
    const uint32_t head = effect->associationSlots & kAssociationHead;
    if (head == (1u << 1)) {
        // Slot 1 in place, as bindAssociation binds it: the subset's texture
        // from the texture base.
        EffectConstant* link = effect->associationLinks[1];
        if (effect->associationNames[1] && link)
            link->texture = int32_t(sceneTextureName(device, s.texture + device->textureBase));
    } else if (head) {
        for (const int slot : kAssociationHeadOrder)
            if ((head >> slot) & 1u && effect->associationNames[slot]) bindAssociation(device, effect, s, slot);
    }
    bindAssociationTail(device, effect, s);
}

// Whether a render-state block of the compiler takes its alpha reference
// from the device. The blocks are written while the compiler compiles,
// after which a compiler is made or freed only with the effect-records count
// advanced: the answer for the last compiler asked is kept with the count.
bool takesVariableAlphaRef(const ShaderCompiler* c)
{
    static const ShaderCompiler* compiler = nullptr;
    static uint32_t epoch = 0;
    static bool variable = false;
    const uint32_t now = effectRecordsEpoch();
    if (c == compiler && epoch == now) return variable;
    variable = false;
    for (const PassRenderStates& block : c->passRenderStates)
        if (block.states[kStateAlphaRef] == kStateVariable) {
            variable = true;
            break;
        }
    compiler = c;
    epoch = now;
    return variable;
}

void setEffectTextureSizes(RenderDevice* device, VertexBuffer* effect, const VertexBufferSubset& s);

// The holds of the REFALPHA stores, one for each of a few effects by
// address (an effect whose entry another took finds its record by name
// again, as setEffectFloat would): every subset of such an effect stores it,
// and the hold spares each store the name's look-up and its lines.
constexpr int kAlphaRefHolds = 16;
EffectValueHold alphaRefHolds[kAlphaRefHolds];

EffectValueHold* alphaRefHold(const VertexBuffer* effect)
{
    return &alphaRefHolds[(uintptr_t(effect) >> 6) & (kAlphaRefHolds - 1)];
}

void setEffectSizeConstants(RenderDevice* device, VertexBuffer* effect, const VertexBufferSubset& s)
{
    ShaderCompiler* c = effect->compiler;
    if (takesVariableAlphaRef(c)) {
        // What setEffectFloat stores: the value in x, y and z, 0 in w.
        const float ref = device->alphaTestOn ? device->alphaTestRef : -0.001f;
        const float value[4] = {ref, ref, ref, 0.0f};
        storeHeldFloats<4>(effect, "REFALPHA", value, alphaRefHold(effect));
    }
    // Most effects want no texture size: their subsets end here.
    if (!c->tiledTechnique && !c->sizeDest0Wanted && !c->sizeDest1Wanted) return;
    setEffectTextureSizes(device, effect, s);
}

// The texture-size constants an effect wants (SIZEDESTZ, SIZEDEST0, SIZEDEST1).
__attribute__((noinline)) void setEffectTextureSizes(RenderDevice* device, VertexBuffer* effect,
                                                     const VertexBufferSubset& s)
{
    ShaderCompiler* c = effect->compiler;
    struct Wanted {
        const char* name;
        bool used;
        const char* sampler;
    };
    const Wanted wanted[3] = {
        {"SIZEDESTZ", c->tiledTechnique != 0, c->passRenderStates[0].samplerBindings[0]},
        {"SIZEDEST0", c->sizeDest0Wanted != 0, c->passRenderStates[0].samplerBindings[0]},
        {"SIZEDEST1", c->sizeDest1Wanted != 0, c->passRenderStates[0].samplerBindings[1]},
    };
    for (const Wanted& w : wanted) {
        if (!w.used || !w.sampler) continue;
        const DeviceTexture* size = nullptr;
        for (int slot : {1, 14, 2, 5, 15}) {
            const char* name = effect->associationNames[slot];
            if (!name || std::strcmp(name, w.sampler) != 0) continue;
            int nt = 0;
            associationTextureNumber(device, s, slot, &nt);
            // An empty slot has no size: the match is not counted.
            if (const DeviceTexture* t = sceneTexture(device, nt)) size = t;
        }
        if (size && size->width > 0 && size->height > 0) {
            Vector4 v{float(size->width), float(size->height), 1.0f / float(size->width), 1.0f / float(size->height)};
            setEffectVector4(effect, w.name, &v);
        }
    }
}

bool present(RenderDevice* device, int nt) { return sceneTexture(device, nt) != nullptr; }

void bindSubsetTextures(RenderDevice* device, VertexBuffer* vb, VertexBuffer* effect, const VertexBufferSubset& s)
{
    int base = s.texture + device->textureBase;
    if (vb->flags & VB_TEX1_COLOR) {
        if (hasHook(device, kTexHook)) setEffectTexture(effect, "Tex", hookOr(device, kTexHook, s, 0));
        else if (present(device, base)) setEffectTexture(effect, "Tex", base);
        if (optionSetTo(device, 101, 0)) {
            int env = s.texture2 + device->envTextureBase;
            if (hasHook(device, kLightmapHook)) setEffectTexture(effect, "Env", hookOr(device, kLightmapHook, s, 0));
            else if (present(device, env)) setEffectTexture(effect, "Env", env);
        }
        return;
    }
    if (vb->vertexType == 6) {
        setEffectLightmapTexture(effect, "Tex1", hookOr(device, kLightmapHook, s, s.lightmapPage));
        if (hasHook(device, kTexHook)) setEffectTexture(effect, "Tex2", hookOr(device, kTexHook, s, 0));
        else if (present(device, base)) setEffectTexture(effect, "Tex2", base);
        return;
    }
    if (hasHook(device, kLightmapHook)) setEffectTexture(effect, "Tex1", hookOr(device, kLightmapHook, s, 0));
    else if (present(device, base)) setEffectTexture(effect, "Tex1", base);
    if (vb->vertexType == 4) {
        if (hasHook(device, kTexHook)) setEffectTexture(effect, "Tex2", hookOr(device, kTexHook, s, 0));
        else if (present(device, s.texture2)) setEffectTexture(effect, "Tex2", s.texture2);
    }
}

// The textures of a bump-mapped subset (vertex types 7 and 9); false when
// the subset filter refuses it. Out of line, as the subset rules that are
// not the typical draw's are (they would spread its code over more lines).
__attribute__((noinline)) bool prepareBumpSubset(RenderDevice* device, VertexBuffer* e, int type,
                                                 const VertexBufferSubset& s)
{
    if (SubsetTextureHook filter = device->subsetHooks[0])
        if (!filter(s.texture, s.texture2, s.lightmapPage, s.vectorsPage, s.extra)) return false;
    if (!optionSetTo(device, 104, 19)) {
        setEffectLightmapTexture(e, "lightmap", hookOr(device, kLightmapHook, s, s.lightmapPage));
        setEffectTexture(e, "tex", hookOr(device, kTexHook, s, s.texture + device->textureBase));
        setEffectLightmapTexture(e, "vectors", hookOr(device, kVectorsHook, s, s.vectorsPage));
        setEffectTexture(e, "bump", hookOr(device, kBumpHook, s, s.texture + device->bumpTextureBase));
        if (type == 9) {
            setEffectTexture(e, "displace", hookOr(device, kDisplaceHook, s, s.texture + device->displaceTextureBase));
            setEffectTexture(e, "horizon", hookOr(device, kHorizonHook, s, s.texture + device->horizonTextureBase));
        }
    }
    return true;
}

// The texture and power of a subset of the lit built-in effect.
__attribute__((noinline)) void setLitSubsetTexture(RenderDevice* device, VertexBuffer* e, const VertexBufferSubset& s)
{
    setEffectTexture(e, "Tex", s.texture + device->textureBase);
    if (device->specularOn) setEffectFloat(e, "POWER", float(powerOfTexture(device, s.texture)));
}

// The subsets of vertex types 4 and 6 and of VB_TEX1_COLOR buffers; false
// when the subset hook refuses the subset.
__attribute__((noinline)) bool prepareMultiTextureSubset(const DrawContext& dc, const VertexBufferSubset& s)
{
    RenderDevice* device = dc.device;
    VertexBuffer* e = dc.effect;
    if (device->subsetDrawHook) {
        if (!runSubsetDrawHook(device->subsetDrawHook, e, s.texture, s.texture2, s.extra)) return false;
        uploadChangedConstants(dc, true);
        if (e->associationNames[3]) setEffectLightmapTexture(e, e->associationNames[3], s.lightmapPage);
        if (e->associationNames[4]) setEffectLightmapTexture(e, e->associationNames[4], s.vectorsPage);
        for (int slot = 6; slot <= 13; slot++)
            if (e->associationNames[slot])
                setEffectTexture(e, e->associationNames[slot], device->textureStages[slot - 6]);
        return true;
    }
    bindSubsetTextures(device, dc.vb, e, s);
    return true;
}

// The textures and constants of one subset, the rules applying one after the
// other where the buffer matches them; false when the subset is not drawn.
bool prepareSubset(const DrawContext& dc, const VertexBufferSubset& s)
{
    RenderDevice* device = dc.device;
    VertexBuffer* vb = dc.vb;
    VertexBuffer* e = dc.effect;
    const int type = vb->vertexType;
    const bool envBuffer = (vb->flags & VB_TEX1_COLOR) != 0;
    if ((type == 9 || type == 7) && !prepareBumpSubset(device, e, type, s)) return false;
    if (type == 5 && !envBuffer && dc.builtin) setLitSubsetTexture(device, e, s);
    if (type != 4 && type != 6 && !envBuffer) {
        if (device->subsetDrawHook) {
            if (!runSubsetDrawHook(device->subsetDrawHook, e, s.texture, s.texture2, s.extra)) return false;
            setEffectSizeConstants(device, e, s);
            uploadChangedConstants(dc, true);
            bindAssociationTail(device, e, s);
        } else if (dc.builtin && (type == 0 || type == 1 || type == 3)) {
            int nt = s.texture + device->textureBase;
            if (hasHook(device, kLightmapHook)) setEffectTexture(e, "Tex", hookOr(device, kLightmapHook, s, 0));
            else if (present(device, nt)) setEffectTexture(e, "Tex", nt);
        } else {
            setEffectSizeConstants(device, e, s);
            uploadChangedConstants(dc, true);
            bindAllAssociations(device, e, s);
        }
        return true;
    }
    return prepareMultiTextureSubset(dc, s);
}

const GLenum kIndexType = GL_UNSIGNED_INT;

// A program switch forgets the arrays recorded: code outside the device that
// points arrays of its own uses its own program, and the device's next
// draw switches back.
void forgetAttributeArrays(RenderDevice* device)
{
    device->attributeArraysEpoch = 0;
    if (enabledArrays.device == device) enabledArrays.mask = 0;
    bindingMemo.valid = false;
}

PassAttributes passAttributes(DrawContext& dc)
{
    PassAttributes used;
    used.count = 0;
    used.device = dc.device;
    used.buffer = dc.vb->usesGLBuffers ? dc.vb->arrayBufferName : 0;
    return used;
}

// A buffer without GL buffers must carry its CPU index array to be drawn.
bool hasIndices(const VertexBuffer* vb) { return vb->usesGLBuffers || vb->indexSource; }

// The element buffer the draws of vb read: its own in GL mode, none for
// client arrays (the indices are a pointer then). Inline: every draw binds.
inline __attribute__((always_inline)) void bindIndices(RenderDevice* device, const VertexBuffer* vb)
{
    bindElementBuffer(device, vb->usesGLBuffers ? vb->elementBufferName : 0);
}

const void* indexAt(const VertexBuffer* vb, int start)
{
    // GL mode: a byte offset into the element buffer; client mode: the CPU array.
    if (vb->indexSource) return vb->indexSource + start;
    return reinterpret_cast<const void*>(uintptr_t(start) * sizeof(uint32_t));
}

void blendClass(RenderDevice* device, int n, int rememberedBlend)
{
    if (rememberedBlend >= 3 && rememberedBlend != kOptionUnset) [[unlikely]] {
        applyPendingEnable(device);  // the caller's blending stays, as GL must hold it
        return;
    }
    if (n == 0) {
        // A pending enable means GL_BLEND is off already.
        if (!device->blendEnablePending) setGlBlending(device, false);
    } else {
        setGlBlending(device, true);
        if (n == 1) setGlBlendFactors(device, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        else setGlBlendFactors(device, GL_ONE, GL_ONE);
    }
    PassStateCache& c = device->passStateCache;
    c.blend = c.srcBlend = c.dstBlend = kCacheUnknown;
}

// The transparency classes a subset draw takes (option 100: 0 the opaque
// class, 2 the two blended ones, otherwise all three); without subset modes
// every subset is class 0.
void subsetClassRange(const RenderDevice* device, const VertexBuffer* vb, int* first, int* last)
{
    const int option100 = deviceOption(device, 100);
    *first = option100 == 2 ? 1 : 0;
    *last = option100 == 0 ? 0 : 2;
    if (*first == 0 && !vb->hasSubsetModes) *last = 0;
}

void drawSubsetPasses(DrawContext& dc, int rememberedBlend)
{
    RenderDevice* device = dc.device;
    VertexBuffer* vb = dc.vb;
    VertexBuffer* effect = dc.effect;
    for (int k = 0; k < dc.passCount; k++) {
        dc.pass = k;
        dc.program = effect->passObjects.program[k];
        // The pass's program, unless a one-pass effect's stays in use.
        if (!(effect == device->programEffect && dc.passCount == 1)) [[unlikely]] {
            if (effect != device->programEffect && device->programEffect && dc.passCount == 1)
                disableCachedAttributes(device->programEffect, k);
            glUseProgram(dc.program);
            forgetAttributeArrays(device);
        }
        device->programEffect = effect;
        // The pass's attribute arrays and its changed constants.
        PassAttributes used = passAttributes(dc);
        bindPassAttributes(&used, effect, k, vb, false);
        uploadChangedConstants(dc, true);
        // The subsets of each transparency class in turn, with its blending.
        int first = 0, last = 0;
        subsetClassRange(device, vb, &first, &last);
        PassStateCache& cache = device->passStateCache;
        cache.blend = cache.srcBlend = cache.dstBlend = kCacheUnknown;
        for (int n = first; n <= last; n++) {
            blendClass(device, n, rememberedBlend);
            for (VertexBufferSubset* s = vb->firstSubset; s; s = s->next) {
                int mode = vb->hasSubsetModes ? s->mode : 0;  // without modes every subset is class 0
                if (mode != n) continue;
                if (s->tag != device->subsetTag) continue;
                if (!prepareSubset(dc, *s)) continue;
                bindTextureConstants(dc, false);
                // A range outside the index array is not drawn (it would read past it).
                if (s->endIndex > s->startIndex && s->startIndex >= 0 && s->endIndex <= vb->indexCount &&
                    hasIndices(vb)) {
                    applyPassRenderStates(passStates(dc.compiler, k), device);
                    bindIndices(device, vb);
                    settleOwedGlCalls();
                    glDrawRangeElements(GL_TRIANGLES, GLuint(s->minVertex), GLuint(s->maxVertex),
                                        s->endIndex - s->startIndex, kIndexType, indexAt(vb, s->startIndex));
                }
            }
        }
        // The bone and mesh-key arrays are turned off after the pass.
        if (vb->flags & (VB_BONES | VB_MESH_KEYS)) [[unlikely]]
            disableAttributes(used);
    }
}

// The binding of a whole-buffer draw, out of line as its drawing passes are.
__attribute__((noinline)) void bindWholeBufferAttributes(PassAttributes* used, VertexBuffer* effect, int pass,
                                                         VertexBuffer* vb)
{
    bindPassAttributes(used, effect, pass, vb, true);
}

// Out of line: the frame's object draws are subset draws.
__attribute__((noinline)) void drawWholePasses(DrawContext& dc)
{
    RenderDevice* device = dc.device;
    VertexBuffer* vb = dc.vb;
    VertexBuffer* effect = dc.effect;
    applyPendingEnable(device);  // these draws blend as option 78 says
    for (int k = 0; k < dc.passCount; k++) {
        dc.pass = k;
        dc.program = effect->passObjects.program[k];
        if (dc.passCount > 1 || effect != device->programEffect) {
            glUseProgram(dc.program);
            forgetAttributeArrays(device);
        }
        device->programEffect = effect;
        PassAttributes used = passAttributes(dc);
        bindWholeBufferAttributes(&used, effect, k, vb);
        bindTextureConstants(dc, true);
        forEachValueRecord(dc.compiler, [&](EffectConstant* r) {
            if (r->dirty) uploadRecord(dc, r);
        });
        if (device->lineFlushing) {
            int count = vb->drawVertexCount < vb->vertexCount ? vb->drawVertexCount : vb->vertexCount;
            if (count > 0) {
                settleOwedGlCalls();
                glDrawArrays(GL_LINES, 0, count);
            }
        } else if (hasIndices(vb)) {
            applyPassRenderStates(passStates(dc.compiler, k), device);
            int count = vb->drawIndexCount < vb->indexCount ? vb->drawIndexCount : vb->indexCount;
            if (count > 0) {
                bindIndices(device, vb);
                settleOwedGlCalls();
                glDrawElements(GL_TRIANGLES, count, kIndexType, indexAt(vb, 0));
            }
        }
        disableAttributes(used);
    }
}

// Whether the restore of blend mode `code` (option 78) may leave the enable
// pending: the mode is one of the two a draw's subsets are drawn under, GL
// has blending off with that mode's factors, so the enable alone would
// restore it, and no batch waits (the restore would draw it first, with
// blending still off): batchesWait is what the restore found of them.
bool canLeaveBlendPending(const RenderDevice* device, int code, bool batchesWait)
{
    static const int kFactors[3][2] = {{0, 0}, {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, {GL_SRC_ALPHA, GL_ONE}};
    if (code != 1 && code != 2) return false;
    if (device->glBlendOn != 0) return false;
    if (device->glBlendSource != kFactors[code][0] || device->glBlendDest != kFactors[code][1]) return false;
    return !batchesWait;
}

inline __attribute__((always_inline)) void restoreStates(RenderDevice* device, int rememberedBlend, int rememberedFront,
                                                         int rememberedSignature)
{
    // Whether a line or quad batch waits, tested once on the straight path
    // (most draws find none) and again after anything that draws them.
    bool batchesWait = quadsWaiting(device) || linesWaiting(device);
    if (!device->keepStatesAfterDraw) {
        // Culling on with the front the draw found; most draws find it so
        // (the passes cull through these same states), and then only a
        // waiting batch is drawn, as the full switch would draw it.
        const int front = rememberedFront == 1 ? 1 : 0;
        if (device->cullFaceOn == 1 && optionSetTo(device, 80, front)) [[likely]] {
            if (batchesWait) [[unlikely]] {
                if (linesWaiting(device)) flushLines(device);
                if (quadsWaiting(device)) flushQuads(device);
                batchesWait = quadsWaiting(device) || linesWaiting(device);
            }
        } else {
            setCullingWithFront(device, front);
            batchesWait = quadsWaiting(device) || linesWaiting(device);
        }
    }
    if (device->keepStatesAfterDraw && device->blendSignature == rememberedSignature) [[unlikely]] {
        device->options[78].value = -1;
        device->options[78].isSet = 1;
        return;
    }
    PassStateCache& c = device->passStateCache;
    c.blend = c.srcBlend = c.dstBlend = kCacheUnknown;
    device->options[78].value = -1;
    device->options[78].isSet = 1;
    static const int kBlendValues[6] = {kBlendOff, kBlendOn, kBlendHigh, 71, kBlendColour, kBlendAdd};
    if (rememberedBlend < 0 || rememberedBlend >= 6) return;
    if (rememberedBlend == 0 && !batchesWait) {
        // What a BLEND_OFF request does here: no batch to draw first, so GL_BLEND is
        // turned off where the draw's passes turned it on (the light passes'
        // additive blending), and option 78 and the pending enable change.
        if (device->glBlendOn != 0) setGlBlending(device, false);
        device->options[78].value = 0;
        device->options[78].isSet = 1;
        device->blendEnablePending = false;
        return;
    }
    if (canLeaveBlendPending(device, rememberedBlend, batchesWait)) {
        // What the blend-mode request would do here, but the enable: option 78 holds the
        // mode, GL_BLEND stays off until a draw or a state change needs it.
        device->options[78].value = rememberedBlend;
        device->options[78].isSet = 1;
        device->blendEnablePending = true;
        return;
    }
    setRenderState(device, kBlendState, kBlendValues[rememberedBlend]);
}

// A subset draw that reaches no subset, of the override or the buffer's own
// effect: without the built-in choice (which sets constants and may set
// states) and with programs already made, such a draw comes down to the
// restore, done here (true). A pending effect still has its programs made
// by the draw (false). Out of line, apart from the drawing passes.
__attribute__((noinline)) bool restoreWithoutDrawing(RenderDevice* device, VertexBuffer* vb)
{
    VertexBuffer* effect = device->drawEffectOverride ? device->drawEffectOverride : vb;
    if (!(effect->flags & VB_EFFECT) || !isGlslCompiler(effect->compiler) || effect->programsPending) return false;
    const int rememberedBlend = deviceOption(device, 78);
    const int rememberedFront = deviceOption(device, 80);
    device->passStateCache.zBuffer = kCacheUnknown;
    device->passStateCache.zBufferWrite = kCacheUnknown;
    restoreStates(device, rememberedBlend, rememberedFront, device->blendSignature);
    return true;
}

}  // namespace

// An effect about to be released stops being the one whose program is in
// use: a new effect made at the same address would skip its program switch,
// and the next switch would disable attributes through the freed compiler.
// So does a buffer in use that shares the compiler the effect owns (a
// buffer given the effect with shareEffectFrom): the compiler goes with its
// owner, and the sharer's own release would read it.
void forgetProgramEffect(RenderDevice* device, VertexBuffer* effect)
{
    if (!device || !effect || !device->programEffect) return;
    VertexBuffer* inUse = device->programEffect;
    const bool sharesOwnedCompiler = effect->compiler && !effect->effectBorrowed && inUse->compiler == effect->compiler;
    if (inUse != effect && !sharesOwnedCompiler) return;
    disableCachedAttributes(inUse, 0);
    device->programEffect = nullptr;
    forgetAttributeArrays(device);
}

// ---- Built-in lookups ----

VertexBuffer* builtinEffectAt(int index)
{
    if (index < 0 || index >= kBuiltinEffectCount) return nullptr;
    initBuiltinEffectScripts();
    return BuiltinEffectTable[index].effect;
}

VertexBuffer* builtinEffectNamed(const char* name)
{
    if (!name) return nullptr;
    initBuiltinEffectScripts();
    // Every draw asks by one of a few names: the entry the same text found
    // last is tried first (the text compared, as a caller's buffer may hold
    // another name at the same address later).
    static thread_local const char* lastText = nullptr;
    static thread_local BuiltinEffect* lastEntry = nullptr;
    if (name == lastText && lastEntry->name && std::strcmp(lastEntry->name, name) == 0) return lastEntry->effect;
    for (BuiltinEffect* e = BuiltinEffectTable; e->effect; e++)
        if (e->name && std::strcmp(e->name, name) == 0) {
            lastText = name;
            lastEntry = e;
            return e->effect;
        }
    return nullptr;
}

bool ensureBuiltInEffectCompiled(VertexBuffer* effect)
{
    const BuiltinEffect* entry = findBuiltinEffect(effect);
    if (!entry) return false;
    if (effect->flags & VB_EFFECT) return true;
    if (!effect->device) effect->device = processDevice;
    char* error = compileEffect(effect, entry->script ? entry->script : "");
    if (!error) return true;
    debugPrintf("Built-in effect %s: %s\n", entry->name, error);
    std::free(error);
    return false;
}

// ---- Plain stores ----

void setSubsetTextureHook(RenderDevice* device, int which, SubsetTextureHook hook)
{
    if (which < -1 || which > 5) return;
    device->subsetHooks[which + 1] = hook;
}

uint8_t runSubsetDrawHook(SubsetDrawHook* hook, VertexBuffer* effect, int texture, int texture2, int extra)
{
    if (!hook) return 1;
    int count = hook->itemCount < 0 ? 0 : hook->itemCount > kSubsetHookItems ? kSubsetHookItems : hook->itemCount;
    for (int i = 0; i < count; i++) {
        void* item = hook->items[i];
        const int numbers[4] = {texture, texture2, texture, texture2};
        for (int c = 0; c < 4; c++)
            if (hook->itemCallbacks[c]) hook->itemCallbacks[c](effect, item, numbers[c]);
    }
    return hook->callback ? uint8_t(hook->callback(effect, texture, texture2, extra) ? 1 : 0) : 1;
}

int setEffectLightmapTexture(VertexBuffer* effect, const char* name, int nt)
{
    if (!effect || !effect->compiler || !name) return -1;
    ShaderCompiler* c = effect->compiler;
    if (isGlslCompiler(c)) {
        RenderDevice* device = effect->device ? effect->device : processDevice;
        setEffectGlTexture(effect, name, device && nt >= 0 ? lightmapPageName(device, nt) : 0);
        return 0;
    }
    for (int i = 0; i < kShaderSamplerLimit && i < kVertexBufferSamplers; i++)
        if (c->textureNames[i] && std::strcmp(c->textureNames[i], name) == 0) {
            effect->samplerTextures[i] = nt + 16384;
            return i;
        }
    return -1;
}

// ---- The draw ----

void drawCurrentVertexBuffer(RenderDevice* device)
{
    VertexBuffer* vb = device->currentVertexBuffer;
    if (!vb || !deviceGLReady()) [[unlikely]]  // without a context nothing is drawn
        return;
    // A subset with no texture, or no subset of the device's tag, ends the
    // draw. In the same walk: whether the subset draw reaches a subset, one of
    // the classes it takes (subsetClassRange) and of the device's tag. When
    // none is, its passes would switch the program, point the arrays, send
    // the constants and set the blending of each class only to draw
    // nothing, and no subset hook would run (they run for the subsets that
    // are reached), so the draw leaves all of that out.
    bool reachesASubset = true;
    if (vb->wholeMeshSubsets) {
        int first = 0, last = 0;
        subsetClassRange(device, vb, &first, &last);
        bool tagged = false;
        reachesASubset = false;
        for (const VertexBufferSubset* s = vb->firstSubset; s; s = s->next) {
            if (s->texture < 0) [[unlikely]]
                return;
            if (s->tag != device->subsetTag) continue;
            tagged = true;
            const int mode = vb->hasSubsetModes ? s->mode : 0;
            if (mode >= first && mode <= last) reachesASubset = true;
        }
        if (!tagged) [[unlikely]]
            return;
    }
    // The frame's counters.
    device->drawCounters[kStatVertices] += vb->drawVertexCount;
    device->drawCounters[kStatTriangles] += vb->drawIndexCount / 3;
    device->drawCounters[kStatTrianglesHeld] += vb->indexCount / 3;
    device->drawCounters[kStatDrawCalls] += 1;
    // The array buffer is bound when an attribute array is pointed, the
    // element buffer just before each draw call that reads it.
    // A subset draw that reaches no subset draws nothing; its passes would
    // only restore the states below (nothing in the choice reads or sets
    // what decides the reach).
    VertexBuffer* builtin = nullptr;
    bool skip = false;
    const bool chooses = !(vb->flags & VB_EFFECT) && !device->drawEffectOverride && !device->lineFlushing;
    if (!reachesASubset && !chooses && restoreWithoutDrawing(device, vb)) return;
    if (chooses) [[unlikely]]
        skip = chooseBuiltinEffect(device, vb, &builtin) == Choice::kSkip;
    if (!skip) {
        // The states the restore puts back, and the depth entries unknown.
        int rememberedBlend = deviceOption(device, 78);
        int rememberedFront = deviceOption(device, 80);
        int rememberedSignature = device->blendSignature;
        device->passStateCache.zBuffer = kCacheUnknown;
        device->passStateCache.zBufferWrite = kCacheUnknown;
        // The effect drawn: the chosen built-in, the override or the buffer's own.
        VertexBuffer* effect = nullptr;
        if (builtin) {
            // Its program stays in use from a draw of the same effect: the
            // program keeps the uniforms uploaded then, and only the
            // constants set to new values since are sent.
            effect = builtin;
            effect->constantsChanged = 1;
        } else if (device->drawEffectOverride) {
            effect = device->drawEffectOverride;
        } else if (vb->flags & VB_EFFECT) {
            effect = vb;
        }
        if (effect && (effect->flags & VB_EFFECT) && isGlslCompiler(effect->compiler)) {
            // Read in place: calls of their own would cost each draw a line each.
            if (effect->programsPending) [[unlikely]]
                ensureEffectPrograms(effect);
            DrawContext dc{device, vb, effect, effect->compiler, 0, effect->compiler->passCount, 0, builtin != nullptr};
            if (dc.passCount > kVertexBufferPasses) [[unlikely]]
                dc.passCount = kVertexBufferPasses;
            if (dc.passCount > kShaderPassLimit) [[unlikely]]
                dc.passCount = kShaderPassLimit;
            // A subset draw that reaches no subset leaves the effect's
            // changed constants waiting for its next draw.
            if (vb->wholeMeshSubsets) {
                if (reachesASubset) {
                    drawSubsetPasses(dc, rememberedBlend);
                    effect->constantsChanged = 0;
                }
            } else [[unlikely]] {
                drawWholePasses(dc);
                effect->constantsChanged = 0;
            }
            restoreStates(device, rememberedBlend, rememberedFront, rememberedSignature);
        }
    }
    // The element and array buffers stay bound for the next draw: code
    // outside the device releases them before binding its own or drawing
    // client arrays, and the device's own client-array pointers bind 0
    // first (pointAttribute).
}

void releaseElementBuffer()
{
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    enabledArrays.elementKnown = true;
    enabledArrays.elementBuffer = 0;
    enabledArrays.elementMayBeBound = false;
    if (!enabledArrays.arrayKnown || enabledArrays.arrayBuffer != 0) glBindBuffer(GL_ARRAY_BUFFER, 0);
    arrayBufferUnbound();
}

void arrayBufferUnbound()
{
    enabledArrays.arrayKnown = true;
    enabledArrays.arrayBuffer = 0;
    enabledArrays.arrayMayBeBound = false;
}

void forgetElementBuffer()
{
    enabledArrays.elementKnown = false;
    enabledArrays.arrayKnown = false;
}

void elementBufferDeleted(uint32_t name)
{
    // GL unbinds a deleted buffer that is bound; another buffer's deletion
    // leaves the binding as it is.
    if (enabledArrays.elementKnown && enabledArrays.elementBuffer == name) enabledArrays.elementBuffer = 0;
}

void unbindDrawElementBuffer()
{
    if (enabledArrays.elementMayBeBound) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        enabledArrays.elementKnown = true;
        enabledArrays.elementBuffer = 0;
        enabledArrays.elementMayBeBound = false;
    }
    if (enabledArrays.arrayMayBeBound) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        arrayBufferUnbound();
    }
}

void nearPlaneProjection(const RenderDevice* device, Vector3 lightPosition, Matrix4* out)
{
    Matrix4 inverse;
    mat4Invert(&inverse, &device->matrices[kViewMatrix]);
    for (float v : inverse.m)
        if (!std::isfinite(v)) {
            mat4Identity(out);
            return;
        }
    Vector3 c{inverse[12], inverse[13], inverse[14]};
    Vector3 f{inverse[8], inverse[9], inverse[10]};
    if (!(vec3Length(&f) > 0.0f)) {
        mat4Identity(out);
        return;
    }
    vec3Normalize(&f);
    float distance = device->nearPlane + 0.1f;
    Vector3 onPlane{c.x + distance * f.x, c.y + distance * f.y, c.z + distance * f.z};
    Vector4 plane{f.x, f.y, f.z, -vec3Dot(&f, &onPlane)};
    float side = plane.x * lightPosition.x + plane.y * lightPosition.y + plane.z * lightPosition.z + plane.w;
    if (side < 0) plane = Vector4{-plane.x, -plane.y, -plane.z, -plane.w};
    Vector4 light{lightPosition.x, lightPosition.y, lightPosition.z, 1.0f};
    mat4PlanarShadow(out, &plane, &light);
}
