// The box visibility tests: one corner test shared by every box test, which
// differ only in their box, the box the eye is tested against, the centre
// step, the far limit and the screen limits.
#include "scene/visibility_tests.h"

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace {

const RenderDevice* deviceOf(const SceneContext* scene)
{
    return scene->device ? scene->device : &renderDevice;
}

struct Box {
    float min[3], max[3];
};

Box cubeBox(Vector3 c, float s)
{
    return {{c.x - s, c.y - s, c.z - s}, {c.x + s, c.y + s, c.z + s}};
}

bool strictlyInside(const Box& b, Vector3 p)
{
    return b.min[0] < p.x && p.x < b.max[0] && b.min[1] < p.y && p.y < b.max[1] && b.min[2] < p.z && p.z < b.max[2];
}

// p x m (row vector, w = 1): x, y and the view depth.
Vector3 toView(const Matrix4& m, float x, float y, float z)
{
    return {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
            x * m[2] + y * m[6] + z * m[10] + m[14]};
}

// Screen point of a view-space point: (v, 1) x projection over its w.
void toScreen(const Matrix4& p, Vector3 v, float* sx, float* sy)
{
    const float x = v.x * p[0] + v.y * p[4] + v.z * p[8] + p[12];
    const float y = v.x * p[1] + v.y * p[5] + v.z * p[9] + p[13];
    const float w = v.x * p[3] + v.y * p[7] + v.z * p[11] + p[15];
    *sx = x / w;
    *sy = y / w;
}

struct CornerTest {
    const Box* eyeBox = nullptr;  // the box the eye is tested against (the box itself when null)
    bool centreStep = false;
    Vector3 centre{};
    float half = 0;
    bool hasFar = false;
    float far = 0;
    float lx = 1, ly = 1;
};

bool cornerTest(const SceneContext* scene, const Box& box, const CornerTest& t)
{
    if (strictlyInside(t.eyeBox ? *t.eyeBox : box, scene->cameraEye)) return true;
    if (strictlyInside(box, scene->cameraTarget)) return true;
    const RenderDevice* d = deviceOf(scene);
    const Matrix4& view = d->matrices[kViewMatrix];
    const Matrix4& proj = d->matrices[kProjectionMatrix];
    if (t.centreStep) {
        const Vector3 v = toView(view, t.centre.x, t.centre.y, t.centre.z);
        const float s = t.half;
        if (t.hasFar && v.z - s > t.far) return false;
        if (v.z + s < 0) return false;
        // A centre on or behind the camera plane whose cube still reaches in
        // front gives no usable screen margin: the corners decide.
        if (v.z > 0) {
            const float m = s * d->distanceToScreen / v.z;
            float x, y;
            toScreen(proj, v, &x, &y);
            const float c = scene->clipping;
            if (x + m < -c || y + m < -c || x - m > c || y - m > c) return false;
        }
    }
    // The box is out when all eight corners lie behind the eye, beyond the
    // far limit, or past one screen side. Each corner clears the sides it does
    // not lie past; once every side is cleared no later corner can make it
    // out, so the walk stops (most boxes in view stop at their first corner).
    enum : unsigned { kBehind = 1, kBeyond = 2, kRight = 4, kLeft = 8, kAbove = 16, kBelow = 32, kAll = 63 };
    unsigned cleared = t.hasFar ? 0u : unsigned(kBeyond);
    for (int i = 0; i < 8; ++i) {
        const Vector3 v = toView(view, (i & 1) ? box.max[0] : box.min[0], (i & 2) ? box.max[1] : box.min[1],
                                 (i & 4) ? box.max[2] : box.min[2]);
        if (t.hasFar && !(v.z > t.far)) cleared |= kBeyond;
        float x = 0, y = 0;
        if (!(v.z < 0)) {
            cleared |= kBehind;
            toScreen(proj, v, &x, &y);
        }
        if (!(x > t.lx)) cleared |= kRight;
        if (!(x < -t.lx)) cleared |= kLeft;
        if (!(y > t.ly)) cleared |= kAbove;
        if (!(y < -t.ly)) cleared |= kBelow;
        if (cleared == kAll) return true;
    }
    return false;
}

bool cubeTest(const SceneContext* scene, Vector3 c, float s, bool step, bool far, float farDistance)
{
    if (!scene) return false;
    const Box box = cubeBox(c, s);
    CornerTest t;
    t.centreStep = step;
    t.centre = c;
    t.half = s;
    t.hasFar = far;
    t.far = kVisibilityFarFactor * farDistance;
    t.lx = t.ly = scene->clipping;
    return cornerTest(scene, box, t);
}

bool eyeMarginTest(const SceneContext* scene, Vector3 c, float s, float eye, bool far)
{
    if (!scene) return false;
    const Box box = cubeBox(c, s), eyeBox = cubeBox(c, eye);
    CornerTest t;
    t.eyeBox = &eyeBox;
    t.hasFar = far;
    t.far = kVisibilityFarFactor * scene->occlusionRange;
    t.lx = t.ly = scene->clipping;
    return cornerTest(scene, box, t);
}

// The bounding cube of an object placed at point p.
bool boundingCubeTest(const SceneContext* scene, const MeshObject* o, Vector3 p, float lx, float ly)
{
    const Vector3 c = {p.x + o->boundsCentre.x, p.y + o->boundsCentre.y, p.z + o->boundsCentre.z};
    const Box box = cubeBox(c, o->cullRadius);
    CornerTest t;
    t.hasFar = true;
    t.far = kVisibilityFarFactor * scene->occlusionRange;
    t.lx = lx;
    t.ly = ly;
    return cornerTest(scene, box, t);
}

Vector3 translationOf(const Matrix4& m) { return {m[12], m[13], m[14]}; }

}  // namespace

int32_t objectFrameVisible(const MeshObject* o) { return o->renderMarks[0]; }
int32_t objectShadowVisible(const MeshObject* o) { return o->renderMarks[1]; }
void setObjectFrameVisible(MeshObject* o, int32_t visible) { o->renderMarks[0] = visible; }
void setObjectShadowVisible(MeshObject* o, int32_t visible) { o->renderMarks[1] = visible; }

bool testOcclusionCube(const SceneContext* scene, Vector3 centre, float half)
{
    return cubeTest(scene, centre, half, true, true, scene ? scene->occlusionRange : 0);
}

bool testOcclusionCubeNoFar(const SceneContext* scene, Vector3 centre, float half)
{
    return cubeTest(scene, centre, half, true, false, 0);
}

bool testOcclusionShadowCube(const SceneContext* scene, Vector3 centre, float half)
{
    return cubeTest(scene, centre, half, false, true, scene ? scene->occlusionRangeSecond : 0);
}

bool testOcclusionCubeEyeMargin(const SceneContext* scene, Vector3 centre, float half, float eyeHalf)
{
    return eyeMarginTest(scene, centre, half, eyeHalf, true);
}

bool testOcclusionCubeEyeMarginNoFar(const SceneContext* scene, Vector3 centre, float half, float eyeHalf)
{
    return eyeMarginTest(scene, centre, half, eyeHalf, false);
}

bool testOcclusionAddedObject(const SceneContext* scene, int32_t n)
{
    const MeshObject* o = scene ? sceneAddedObject(scene, n) : nullptr;
    if (!o) return false;
    const RenderDevice* d = deviceOf(scene);
    // A target taller than wide, or none recorded (-1 x -1), gives 1.
    const float aspect = (float)d->primaryTargetWidth / (float)d->primaryTargetHeight;
    const float lx = aspect > 1.0f ? aspect : 1.0f;
    return boundingCubeTest(scene, o, o->options == 512 ? translationOf(o->worldMatrix) : o->position, lx, 1.0f);
}

bool testOcclusionAddedMatrix(const SceneContext* scene, const MeshObject* o)
{
    if (!scene || !o) return false;
    return boundingCubeTest(scene, o, translationOf(o->worldMatrix), scene->clipping, scene->clipping);
}

bool testOcclusionWorldObject(const SceneContext* scene, int32_t n, int32_t selector)
{
    const MeshObject* o = scene ? sceneWorldObject(scene, n) : nullptr;
    if (!o) return false;
    const float* b = o->worldBox;
    const Box box = {{b[0], b[2], b[4]}, {b[1], b[3], b[5]}};
    CornerTest t;
    t.hasFar = true;
    t.far = kVisibilityFarFactor * scene->occlusionRange;
    t.lx = t.ly = selector == 666 ? scene->exteriorReflectionOcclusion : scene->clipping;
    return cornerTest(scene, box, t);
}

bool isPointWithinZFar(const SceneContext* scene, Vector3 p, const Matrix4& m)
{
    const float depth = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
    return !(depth > kVisibilityFarFactor * scene->occlusionRangeSecond);
}
