// View tests of boxes a script gives: whether a box may be seen from the
// render camera (against the four side planes of the view volume) and
// whether it has a corner in front of the camera. A box holding the eye is
// always visible.
#include <cmath>

#include "base/matrix4.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace {

using objectnatives::readVector;

// The eye and the four corners of the view rectangle at unit depth
// ((+-1/p11, +-1/p22, 1) in view space), in world space, going round the
// rectangle.
struct ViewVolume {
    Vector3 eye;
    Vector3 corners[4];
};

const RenderDevice* sceneDevice()
{
    return currentScene && currentScene->device ? currentScene->device : &renderDevice;
}

Vector3 transformPoint(const Matrix4& m, Vector3 p)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

ViewVolume viewVolume()
{
    const RenderDevice* d = sceneDevice();
    Matrix4 inverse;
    mat4Invert(&inverse, &d->matrices[kViewMatrix]);
    const Matrix4& projection = d->matrices[kProjectionMatrix];
    const float a = projection.m[0] != 0.0f ? 1.0f / projection.m[0] : 1.0f;
    const float b = projection.m[5] != 0.0f ? 1.0f / projection.m[5] : 1.0f;
    ViewVolume v;
    v.eye = transformPoint(inverse, {0, 0, 0});
    const float sx[4] = {a, -a, -a, a}, sy[4] = {b, b, -b, -b};
    for (int i = 0; i < 4; i++) v.corners[i] = transformPoint(inverse, {sx[i], sy[i], 1.0f});
    return v;
}

Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

Vector3 boxCorner(Vector3 lo, Vector3 hi, int i)
{
    return {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
}
bool strictlyInside(Vector3 lo, Vector3 hi, Vector3 p)
{
    return lo.x < p.x && p.x < hi.x && lo.y < p.y && p.y < hi.y && lo.z < p.z && p.z < hi.z;
}
Vector3 rectangleCentre(const ViewVolume& v)
{
    Vector3 c{0, 0, 0};
    for (const Vector3& k : v.corners) c = objectnatives::vecAdd(c, k);
    return objectnatives::vecScale(c, 0.25f);
}

// Hidden when all eight corners lie outside (or on) one side plane. Each
// plane's normal is turned towards the view axis, so the test does not
// depend on the handedness of the view.
bool boxInView(Vector3 lo, Vector3 hi)
{
    const ViewVolume v = viewVolume();
    if (strictlyInside(lo, hi, v.eye)) return true;
    const Vector3 axis = sub(rectangleCentre(v), v.eye);
    for (int side = 0; side < 4; side++) {
        Vector3 n = cross(sub(v.corners[side], v.eye), sub(v.corners[(side + 1) % 4], v.eye));
        if (dot(n, axis) < 0.0f) n = {-n.x, -n.y, -n.z};
        int outside = 0;
        for (int i = 0; i < 8; i++)
            if (dot(n, sub(boxCorner(lo, hi, i), v.eye)) <= 0.0f) outside++;
        if (outside == 8) return false;
    }
    return true;
}

int32_t isBoxVisible(ScriptVariable* p)
{
    Vector3 lo, hi;
    if (!readVector(p, 0, &lo) || !readVector(p, 1, &hi)) return 0;
    return boxInView(lo, hi) ? 1 : 0;
}
int32_t isBoxPositionVisible(ScriptVariable* p)
{
    Vector3 pos, lo, hi;
    if (!readVector(p, 0, &pos) || !readVector(p, 1, &lo) || !readVector(p, 2, &hi)) return 0;
    return boxInView(objectnatives::vecAdd(pos, lo), objectnatives::vecAdd(pos, hi)) ? 1 : 0;
}

// Visible when a corner lies strictly in front of the plane through the
// scene camera's eye facing the centre of the view rectangle.
int32_t isBoxVisiblePlane(ScriptVariable* p)
{
    Vector3 lo, hi;
    if (!readVector(p, 0, &lo) || !readVector(p, 1, &hi) || !currentScene) return 0;
    const ViewVolume v = viewVolume();
    if (strictlyInside(lo, hi, v.eye)) return 1;
    const Vector3 eye = currentScene->cameraEye;
    const Vector3 n = sub(rectangleCentre(v), eye);
    for (int i = 0; i < 8; i++)
        if (dot(n, sub(boxCorner(lo, hi, i), eye)) > 0.0f) return 1;
    return 0;
}

const NativeBody kViewTestBodies[] = {
    {"int isBoxVisible(vector mini,vector maxi)", isBoxVisible, nullptr, nullptr},
    {"int isBoxPositionVisible(vector pos,vector mini,vector maxi)", isBoxPositionVisible, nullptr, nullptr},
    {"int isBoxVisiblePlane(vector mini,vector maxi)", isBoxVisiblePlane, nullptr, nullptr},
};

}  // namespace

const NativeFamily viewTestsNativeFamily = {"natives/view_tests.cpp", kViewTestBodies,
                                            (int)(sizeof(kViewTestBodies) / sizeof(kViewTestBodies[0]))};
