// Matrices a clone hook builds for the clone being drawn (the actual
// clone): its world matrix with a script matrix inserted after its scale
// and rotation, and a script matrix moved into the clone's placed frame
// (whole, or its rotation only, turned from the identity by t). Outside a
// clone hook there is no actual clone: res is left as it is.
#include <cstring>

#include "base/matrix4.h"
#include "base/quaternion.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "scene/scene_context.h"

namespace {

// The slot of the clone being drawn; null outside a clone hook.
const CloneSlot* actualSlot()
{
    const SceneContext* s = currentScene;
    return s && s->actualClone >= 0 && s->actualClone < kSceneClones ? &s->clones[s->actualClone] : nullptr;
}

// A script matrix's storage holds the engine matrix's floats in order.
bool readMatrix(ScriptVariable* p, int i, Matrix4* m)
{
    const float* f = objectnatives::cellFloats(p, i, 16);
    if (f == nullptr) return false;
    std::memcpy(m->m, f, sizeof(m->m));
    return true;
}

// After the clone's translation: the scene's placement rotation and
// translation, then its placement matrix.
void placeInScene(Matrix4* m, const SceneContext* s)
{
    const Vector3 r = s->secondaryBaseRotation, t = s->secondaryBaseTranslation;
    mat4MulEulersDegrees(m, r.x, r.y, r.z);
    mat4AddTranslation(m, t.x, t.y, t.z);
    mat4Mul(m, &s->secondaryBaseMatrix);
}

int32_t alterCloneWorldMatrix(ScriptVariable* p)
{
    const CloneSlot* c = actualSlot();
    Matrix4 mul;
    if (!c || !readMatrix(p, 0, &mul)) return 0;
    Matrix4 w;
    mat4Identity(&w);
    mat4MulScale(&w, c->scale.x, c->scale.y, c->scale.z);
    mat4MulEulersDegrees(&w, c->rotation.x, c->rotation.y, c->rotation.z);
    mat4Mul(&w, &mul);
    mat4AddTranslation(&w, c->position.x, c->position.y, c->position.z);
    placeInScene(&w, currentScene);
    objectnatives::writeMatrix(p, 1, w);
    return 0;
}

// inverse(P) x mul x P, P the clone's placed frame without its rotation
// and scale.
void writeInPlacedFrame(ScriptVariable* p, const CloneSlot* c, const Matrix4& mul)
{
    Matrix4 frame, inverse, res;
    mat4Identity(&frame);
    mat4AddTranslation(&frame, c->position.x, c->position.y, c->position.z);
    placeInScene(&frame, currentScene);
    mat4Invert(&inverse, &frame);
    mat4Multiply(&res, &inverse, &mul);
    mat4Mul(&res, &frame);
    objectnatives::writeMatrix(p, 1, res);
}

int32_t alterCloneWorldPaletteMatrix(ScriptVariable* p)
{
    const CloneSlot* c = actualSlot();
    Matrix4 mul;
    if (c && readMatrix(p, 0, &mul)) writeInPlacedFrame(p, c, mul);
    return 0;
}

int32_t alterCloneWorldPaletteMatrixInterpole(ScriptVariable* p)
{
    const CloneSlot* c = actualSlot();
    Matrix4 mul, turn;
    if (!c || !readMatrix(p, 0, &mul)) return 0;
    Quaternion identity, q, blend;
    quatIdentity(&identity);
    quatFromMatrix(&q, &mul);
    quatSlerp(&blend, &identity, &q, p[2].floatValue);
    quatToMatrix(&blend, &turn);
    writeInPlacedFrame(p, c, turn);
    return 0;
}

const NativeBody kCloneMatrixBodies[] = {
    {"int alterCloneWorldMatrix(matrix mul,matrix res)", alterCloneWorldMatrix, nullptr, nullptr},
    {"int alterCloneWorldPaletteMatrix(matrix mul,matrix res)", alterCloneWorldPaletteMatrix, nullptr, nullptr},
    {"int alterCloneWorldPaletteMatrixInterpole(matrix mul,matrix res,float t)", alterCloneWorldPaletteMatrixInterpole,
     nullptr, nullptr},
};

}  // namespace

const NativeFamily cloneMatricesNativeFamily = {"natives/clone_matrices.cpp", kCloneMatrixBodies,
                                                (int)(sizeof(kCloneMatrixBodies) / sizeof(kCloneMatrixBodies[0]))};
