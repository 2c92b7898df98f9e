// View and projection transform natives: the device's view, projection and
// viewport matrices and the matrix products the engine stored at its last
// refresh, handed to scripts in script layout, points transformed by them
// (into view space, normalised device coordinates or screen pixels) and the
// mouse cursor's direction into the world.
//
// The natives on V, P and S read the device's live matrices; those on the
// products read what refreshMatrixProducts stored (before LOOP(), by
// applyCameraView and by matricesLoad), so inside one LOOP() a camera native's
// new view shows in mulView, mulViewZ, xProj and yProj at once but in
// mulViewProj and its sisters only after the next refresh.
//
// A point p is the row vector (x, y, z, 1) times the matrix, then divided by
// its fourth component (the quotient of a zero fourth component is what the
// floating-point division gives). A script matrix's storage holds the engine
// matrix's floats in the engine's order, so handing one over is a plain copy.
#include <cmath>
#include <cstring>
#include <limits>

#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/engine_main.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"

namespace {

float* floatsOf(ScriptVariable* p, int i, int n) { return nativeCellFloats(nativeRunningFunction(), &p[i], n); }

float quotient(float a, float b)
{
    if (b != 0.0f) return a / b;
    if (a == 0.0f || std::isnan(a) || std::isnan(b)) return std::numeric_limits<float>::quiet_NaN();
    return std::signbit(a) != std::signbit(b) ? -std::numeric_limits<float>::infinity()
                                              : std::numeric_limits<float>::infinity();
}

struct Homogeneous {
    float x, y, z, w;
};

Homogeneous times(const Vector3& p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14], p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15]};
}

Vector3 divided(const Homogeneous& h) { return {quotient(h.x, h.w), quotient(h.y, h.w), quotient(h.z, h.w)}; }

const Matrix4& deviceMatrix(DeviceMatrix which) { return cameraDevice()->matrices[which]; }

int32_t writeMatrix(ScriptVariable* p, const Matrix4& m)
{
    float* f = floatsOf(p, 0, 16);
    if (f == nullptr) return -1;
    std::memcpy(f, m.m, sizeof m.m);
    return 0;
}

// v := v through m with the divide.
int32_t transformCell(ScriptVariable* p, const Matrix4& m)
{
    float* f = floatsOf(p, 0, 3);
    if (f == nullptr) return -1;
    const Vector3 v = divided(times({f[0], f[1], f[2]}, m));
    f[0] = v.x;
    f[1] = v.y;
    f[2] = v.z;
    return 0;
}

// ---- the matrices ----

// getView and loadView (getProjection and loadProj, getViewport and
// loadViewport) fill the same matrix; each record has its own routine.
int32_t getView(ScriptVariable* p) { return writeMatrix(p, deviceMatrix(kViewMatrix)); }

int32_t loadView(ScriptVariable* p) { return getView(p); }

int32_t getProjection(ScriptVariable* p) { return writeMatrix(p, deviceMatrix(kProjectionMatrix)); }

int32_t loadProj(ScriptVariable* p) { return getProjection(p); }

int32_t getViewport(ScriptVariable* p) { return writeMatrix(p, deviceMatrix(kScreenMatrix)); }

int32_t loadViewport(ScriptVariable* p) { return getViewport(p); }

int32_t loadViewProj(ScriptVariable* p) { return writeMatrix(p, viewProjProduct); }

int32_t loadViewProjViewport(ScriptVariable* p) { return writeMatrix(p, viewProjViewportProduct); }

// ---- points ----

int32_t mulView(ScriptVariable* p) { return transformCell(p, deviceMatrix(kViewMatrix)); }

int32_t mulWorldView(ScriptVariable* p) { return transformCell(p, worldViewProduct); }

int32_t mulViewProj(ScriptVariable* p) { return transformCell(p, viewProjProduct); }

int32_t mulViewProjViewport(ScriptVariable* p) { return transformCell(p, viewProjViewportProduct); }

int32_t mulWorldViewProjViewport(ScriptVariable* p) { return transformCell(p, worldViewProjViewportProduct); }

// The normalised depth of v as given; v itself goes on to screen pixels.
float mulViewProjViewportZ(ScriptVariable* p)
{
    const float* f = floatsOf(p, 0, 3);
    if (f == nullptr) return 0.0f;
    const Homogeneous h = times({f[0], f[1], f[2]}, viewProjProduct);
    transformCell(p, viewProjViewportProduct);
    return quotient(h.z, h.w);
}

float mulViewProjZ(ScriptVariable* p)
{
    const float* f = floatsOf(p, 0, 3);
    if (f == nullptr) return 0.0f;
    const Homogeneous h = times({f[0], f[1], f[2]}, viewProjProduct);
    return quotient(h.z, h.w);
}

float mulViewZ(ScriptVariable* p)
{
    const float* f = floatsOf(p, 0, 3);
    if (f == nullptr) return 0.0f;
    return times({f[0], f[1], f[2]}, deviceMatrix(kViewMatrix)).z;
}

// Through the live V, then P, then S, each step with its own divide.
Homogeneous projected(ScriptVariable* p)
{
    const Vector3 q1 = divided(times({p[0].floatValue, p[1].floatValue, p[2].floatValue}, deviceMatrix(kViewMatrix)));
    const Vector3 q2 = divided(times(q1, deviceMatrix(kProjectionMatrix)));
    return times(q2, deviceMatrix(kScreenMatrix));
}

float xProj(ScriptVariable* p)
{
    const Homogeneous q = projected(p);
    return quotient(q.x, q.w);
}

float yProj(ScriptVariable* p)
{
    const Homogeneous q = projected(p);
    return quotient(q.y, q.w);
}

// The unit direction from the eye towards the world point under the mouse
// cursor (zero when that point is the eye, or before the engine has a screen).
int32_t getPickVector(ScriptVariable* p)
{
    float* f = floatsOf(p, 0, 3);
    if (f == nullptr) return -1;
    Vector3 pick = {0.0f, 0.0f, 0.0f};
    if (screenSize.width > 0 && screenSize.height > 0) {
        Vector3 q;
        unprojectScreenPoint(cameraDevice(), &q, (float)mouseX, (float)mouseY, screenSize.width, screenSize.height);
        pick = {q.x - cameraRig.eye.x, q.y - cameraRig.eye.y, q.z - cameraRig.eye.z};
        vec3Normalize(&pick);
    }
    f[0] = pick.x;
    f[1] = pick.y;
    f[2] = pick.z;
    return 0;
}

const NativeBody kViewTransformBodies[] = {
    {"int getView(matrix m)", getView, nullptr, nullptr},
    {"int loadView(matrix m)", loadView, nullptr, nullptr},
    {"int getProjection(matrix m)", getProjection, nullptr, nullptr},
    {"int loadProj(matrix m)", loadProj, nullptr, nullptr},
    {"int getViewport(matrix m)", getViewport, nullptr, nullptr},
    {"int loadViewport(matrix m)", loadViewport, nullptr, nullptr},
    {"int loadViewProj(matrix m)", loadViewProj, nullptr, nullptr},
    {"int loadViewProjViewport(matrix m)", loadViewProjViewport, nullptr, nullptr},
    {"int mulView(vector v)", mulView, nullptr, nullptr},
    {"int mulWorldView(vector v)", mulWorldView, nullptr, nullptr},
    {"int mulViewProj(vector v)", mulViewProj, nullptr, nullptr},
    {"int mulViewProjViewport(vector v)", mulViewProjViewport, nullptr, nullptr},
    {"int mulWorldViewProjViewport(vector v)", mulWorldViewProjViewport, nullptr, nullptr},
    {"float mulViewProjViewportZ(vector v)", nullptr, mulViewProjViewportZ, nullptr},
    {"float mulViewProjZ(vector v)", nullptr, mulViewProjZ, nullptr},
    {"float mulViewZ(vector v)", nullptr, mulViewZ, nullptr},
    {"float xProj(float x,float y,float z)", nullptr, xProj, nullptr},
    {"float yProj(float x,float y,float z)", nullptr, yProj, nullptr},
    {"int getPickVector(vector pick)", getPickVector, nullptr, nullptr},
};

}  // namespace

const NativeFamily viewTransformsNativeFamily = {"natives/view_transforms.cpp", kViewTransformBodies,
                                                 (int)(sizeof(kViewTransformBodies) / sizeof(kViewTransformBodies[0]))};
