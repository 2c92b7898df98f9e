// Effect constant natives: named constants of the scene's script effects set
// from values the script passes (floats, vectors, matrices, array elements)
// or from the render device's matrices (view, projection, viewport, world
// and their products and inverses) and the shadow passes' values.
//
// The effect number indexes the current scene's script effects: a number
// outside the table or naming no loaded effect gives -1 and sets nothing, as
// does a vector or matrix cell without the floats the record needs. A script
// matrix holds the engine matrix's floats in the engine's order (its fields
// are the transpose), so storing one is a plain copy.
#include <cstdio>
#include <cstring>

#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "natives/acting_context.h"
#include "natives/loop_program.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "script/compiler/script_machine.h"

namespace {

constexpr int32_t kRefused = -1;

// Script effect n of the current scene; null for a free or bad number.
VertexBuffer* effectAt(int n)
{
    SceneContext* s = currentScene;
    if (!s || !isScriptShaderNumber(n)) return nullptr;
    const ScriptShaderSlot& slot = s->scriptShaders[n];
    return slot.inUse ? slot.effect : nullptr;
}

std::string nameAt(const ScriptVariable* p, int i) { return nativeCellText(nativeRunningFunction(), &p[i]); }

// An array element is the constant named by the name and the element's number.
std::string elementName(const ScriptVariable* p, int i, int index)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", index);
    return nameAt(p, i) + number;
}

const float* floatsAt(ScriptVariable* p, int i, int count)
{
    return nativeCellFloats(nativeRunningFunction(), &p[i], count);
}

Matrix4 matrixFrom(const float* f)
{
    Matrix4 m;
    std::memcpy(m.m, f, sizeof m.m);
    return m;
}

// ---- values the script passes ----

int32_t setFloat(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    setEffectFloat(e, nameAt(p, 1).c_str(), p[2].floatValue);
    return 0;
}

int32_t setVector(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    const float* v = floatsAt(p, 2, 3);
    if (!e || !v) return kRefused;
    setEffectVectorXYZ(e, nameAt(p, 1).c_str(), v[0], v[1], v[2]);
    return 0;
}

int32_t setVectorXYZ(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    setEffectVectorXYZ(e, nameAt(p, 1).c_str(), p[2].floatValue, p[3].floatValue, p[4].floatValue);
    return 0;
}

int32_t setVectorXYZW(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    const Vector4 v = {p[2].floatValue, p[3].floatValue, p[4].floatValue, p[5].floatValue};
    setEffectVector4(e, nameAt(p, 1).c_str(), &v);
    return 0;
}

int32_t setArrayVector(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    const float* v = floatsAt(p, 3, 3);
    if (!e || !v) return kRefused;
    setEffectVectorXYZ(e, elementName(p, 1, p[2].intValue).c_str(), v[0], v[1], v[2]);
    return 0;
}

int32_t setMatrix(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    const float* f = floatsAt(p, 2, 16);
    if (!e || !f) return kRefused;
    const Matrix4 m = matrixFrom(f);
    setEffectMatrix(e, nameAt(p, 1).c_str(), &m);
    return 0;
}

// The record declares a vector: a matrix cell gives its 16 values, any other
// cell its 3 floats as the translation of the identity; never more than the
// cell holds.
int32_t setArrayMatrix(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    Matrix4 m;
    if (nativeCellStructKind(&p[3]) == kStructMatrix) {
        const float* f = floatsAt(p, 3, 16);
        if (!f) return kRefused;
        m = matrixFrom(f);
    } else {
        const float* v = floatsAt(p, 3, 3);
        if (!v) return kRefused;
        mat4Identity(&m);
        m.m[12] = v[0];
        m.m[13] = v[1];
        m.m[14] = v[2];
    }
    setEffectMatrix(e, elementName(p, 1, p[2].intValue).c_str(), &m);
    return 0;
}

// ---- the device's matrices ----

Matrix4 viewProjection()
{
    Matrix4 m;
    mat4Multiply(&m, &nativesDevice()->matrices[kGLViewMatrix], &nativesDevice()->projectionCopy);
    return m;
}

Matrix4 inverse(const Matrix4& m)
{
    Matrix4 out;
    mat4InverseOf(&m, &out);
    return out;
}

int32_t storeMatrix(const ScriptVariable* p, const Matrix4& m)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    setEffectMatrix(e, nameAt(p, 1).c_str(), &m);
    return 0;
}

int32_t setView(ScriptVariable* p) { return storeMatrix(p, nativesDevice()->matrices[kGLViewMatrix]); }
int32_t setInverseView(ScriptVariable* p) { return storeMatrix(p, inverse(nativesDevice()->matrices[kGLViewMatrix])); }
int32_t setInverseViewProj(ScriptVariable* p) { return storeMatrix(p, inverse(viewProjection())); }
int32_t setViewport(ScriptVariable* p) { return storeMatrix(p, nativesDevice()->matrices[kScreenMatrix]); }
int32_t setOrthoProj(ScriptVariable* p) { return storeMatrix(p, nativesDevice()->projection2D); }

// The device's own setters for the products they form.
int32_t deviceSetter(const ScriptVariable* p, void (*setter)(VertexBuffer*, const char*))
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    setter(e, nameAt(p, 1).c_str());
    return 0;
}

int32_t setViewProj(ScriptVariable* p) { return deviceSetter(p, setEffectViewProj); }
int32_t setViewProjTex(ScriptVariable* p) { return deviceSetter(p, setEffectViewProjTex); }
int32_t setWorldViewProj(ScriptVariable* p) { return deviceSetter(p, setEffectWorldViewProj); }
int32_t setWorld(ScriptVariable* p) { return deviceSetter(p, setEffectWorld); }

int32_t setMatrixWorldId(ScriptVariable*)
{
    setWorldIdentity(nativesDevice());
    return 0;
}

// The water aspect point scales the screen to the current target (y negated);
// the constant is half of it, without the sign.
int32_t setAspect(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    const int tw = getRenderTargetWidth(nativesDevice()), th = getRenderTargetHeight(nativesDevice());
    const float sx = tw > 0 ? float(screenSize.width) / float(tw) : 1.0f;
    const float sy = th > 0 ? float(screenSize.height) / float(th) : 1.0f;
    sceneAspectVector = {sx, -sy, effectTime};
    setEffectVectorXYZ(e, nameAt(p, 1).c_str(), 0.5f * sx, 0.5f * sy, effectTime);
    return 0;
}

// Global qs of the program whose LOOP() the engine runs: its 16 floats as
// "raw0" to "raw3".
int32_t setVectorQuartersRaw(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    ScriptFunction* loop = nativeloop::loopProgram();
    ScriptVariable* global = loop ? nativeGlobalVariable(loop, p[1].intValue) : nullptr;
    int64_t bytes = 0;
    const uint8_t* storage = global ? nativeVariableStorage(loop, global, &bytes) : nullptr;
    if (!storage || bytes < int64_t(16 * sizeof(float))) return kRefused;
    float f[16];
    std::memcpy(f, storage, sizeof f);
    static const char* const kNames[4] = {"raw0", "raw1", "raw2", "raw3"};
    for (int k = 0; k < 4; ++k) {
        const Vector4 v = {f[4 * k], f[4 * k + 1], f[4 * k + 2], f[4 * k + 3]};
        setEffectVector4(e, kNames[k], &v);
    }
    return 0;
}

// ---- the shadow passes' values ----

int32_t drawRenderSetMulti(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    setEffectVector(e, nameAt(p, 1).c_str(), &shadowDepthMulti);
    return 0;
}

int32_t drawRenderSetExteriorMulti(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    if (!e) return kRefused;
    setEffectVector(e, nameAt(p, 1).c_str(), &currentScene->exteriorMulti);
    return 0;
}

// The main reference matrix for n < 0, that of light slot n for 0 to 3; any
// other n sets nothing and still answers 0. A bad effect number is refused.
int32_t drawRenderSetRef(ScriptVariable* p)
{
    VertexBuffer* e = effectAt(p[0].intValue);
    const int n = p[1].intValue;
    if (!e) return kRefused;
    if (n > 3) return 0;
    const Matrix4& m = currentScene->lightPassState.refMatrices[n < 0 ? 0 : n + 1];
    setEffectMatrix(e, nameAt(p, 2).c_str(), &m);
    return 0;
}

const NativeBody kEffectConstantsBodies[] = {
    {"int setFloatPublic(int n,char * _name,float f)", setFloat, nullptr, nullptr},
    {"int setFloat(int n,char * _name,float f)", setFloat, nullptr, nullptr},
    {"int setVectorPublic(int n,char *_name,vector v)", setVector, nullptr, nullptr},
    {"int setVector(int n,char *_name,vector v)", setVector, nullptr, nullptr},
    {"int setVectorXYZPublic(int n,char *_name,float x,float y,float z)", setVectorXYZ, nullptr, nullptr},
    {"int setVectorXYZ(int n,char *_name,float x,float y,float z)", setVectorXYZ, nullptr, nullptr},
    {"int setVectorXYZWPublic(int n,char *_name,float x,float y,float z,float w)", setVectorXYZW, nullptr, nullptr},
    {"int setVectorXYZW(int n,char *_name,float x,float y,float z,float w)", setVectorXYZW, nullptr, nullptr},
    {"int setArrayVector(int n,char *_name,int index,vector v)", setArrayVector, nullptr, nullptr},
    {"int setMatrix(int n,char *_name,matrix m)", setMatrix, nullptr, nullptr},
    {"int setArrayMatrix(int n,char *_name,int index,vector v)", setArrayMatrix, nullptr, nullptr},
    {"int setView(int n,char *_name)", setView, nullptr, nullptr},
    {"int setInverseView(int n,char *_name)", setInverseView, nullptr, nullptr},
    {"int setViewProj(int n,char *_name)", setViewProj, nullptr, nullptr},
    {"int setInverseViewProj(int n,char *_name)", setInverseViewProj, nullptr, nullptr},
    {"int setViewProjTex(int n,char *_name)", setViewProjTex, nullptr, nullptr},
    {"int setWorldViewProj(int n,char *_name)", setWorldViewProj, nullptr, nullptr},
    {"int setWorld(int n,char *_name)", setWorld, nullptr, nullptr},
    {"int setViewport(int n,char *_name)", setViewport, nullptr, nullptr},
    {"int setOrthoProj(int n,char *_name)", setOrthoProj, nullptr, nullptr},
    {"int setMatrixWorldId()", setMatrixWorldId, nullptr, nullptr},
    {"int setAspect(int n,char *_name)", setAspect, nullptr, nullptr},
    {"int setVectorQuartersRaw(int ns,int qs)", setVectorQuartersRaw, nullptr, nullptr},
    {"int drawRenderSetMulti(int ns,char * str)", drawRenderSetMulti, nullptr, nullptr},
    {"int drawRenderSetExteriorMulti(int ns,char * name)", drawRenderSetExteriorMulti, nullptr, nullptr},
    {"int drawRenderSetRef(int ns,int n,char * str)", drawRenderSetRef, nullptr, nullptr},
};

}  // namespace

const NativeFamily effectConstantsNativeFamily = {
    "natives/effect_constants.cpp", kEffectConstantsBodies,
    (int)(sizeof(kEffectConstantsBodies) / sizeof(kEffectConstantsBodies[0]))};
