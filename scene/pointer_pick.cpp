// Pointer picks over the scene's object tables and texture colour samples.
#include "scene/pointer_pick.h"

#include <cmath>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "render/device/render_device.h"
#include "scene/light_marks.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

// Finds the nearest mesh face on a ray from the camera, and reads single texels as colours. The
// screen pick turns its point into a direction from the eye and hands it to the ray pick, which
// walks the world objects, then the added ones, and leaves its result in the shared pointerPick.
// It and the one-object pick refresh an object's world vertices, reject it by its sphere and then
// test its faces. Hit points pass through scene->brushHitPoint, so two picks must not run on one
// scene at once.
PointerPick pointerPick;

namespace {

constexpr float kPickReach = 1000.0f;      // the segment runs to eye + 1000 dir
// The reach counts in lengths of dir, so this limit matters for long directions: a dir of length
// 60 gives a segment of 60,000, a unit dir one of only 1,000.
constexpr float kPickFarthest = 50000.0f;  // hits at this distance or beyond are ignored

float dot3(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 sub3(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 along(Vector3 p, Vector3 d, float t) { return {p.x + d.x * t, p.y + d.y * t, p.z + d.z * t}; }
float length3(Vector3 a) { return std::sqrt(dot3(a, a)); }
bool finite3(Vector3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// Whether the ray's line from eye along dir passes the object's position
// nearer than its radius.
bool rayNearObject(const MeshObject* object, Vector3 eye, Vector3 dir, float radius)
{
    // Dividing by dir . dir makes t right for a dir of any length but zero. From eye (0, 0, 0)
    // along (0, 0, 2), an object at (3, 0, 10) gives t = 20 / 4 = 5 and a distance of 3, so its
    // radius must exceed 3. An object behind the eye can pass too; the segment test settles that.
    const float t = dot3(dir, sub3(object->position, eye)) / dot3(dir, dir);
    return radius > length3(sub3(object->position, along(eye, dir, t)));
}

// The object's faces with (dir . n) flip < 0 against the segment; improves
// best, face and point on a nearer hit.
bool nearestFace(SceneContext* scene, const MeshObject* object, Vector3 eye, Vector3 dir, float flip, float* best,
                 int32_t* face, Vector3* point)
{
    const Vector3 end = along(eye, dir, kPickReach);
    bool hit = false;
    for (int32_t f = 0; f < object->faceCount; ++f) {
        const MeshFace* mf = &object->faces[f];
        // The negated comparison also skips edge-on faces and those whose normal is not a number.
        if (!(dot3(dir, mf->worldNormal) * flip < 0.0f)) continue;
        if (!segmentHitsFace(scene, eye, end, mf)) continue;
        // brushHitPoint has to be read right after the successful test, before a later face can
        // replace it.
        const float d = length3(sub3(scene->brushHitPoint, eye));
        if (*best > d) {
            *best = d;
            *face = f;
            *point = scene->brushHitPoint;
            hit = true;
        }
    }
    return hit;
}

// The zero test protects the division by dir . dir in rayNearObject.
bool usableDirection(Vector3 dir) { return finite3(dir) && dot3(dir, dir) > 0.0f; }

}  // namespace

int32_t pickPointerAlongRay(SceneContext* scene, Vector3 dir)
{
    // Reset before the early returns, so a rejected ray cannot leave the face of an earlier pick
    // standing.
    pointerPick.face = -1;
    pointerPick.kind = -1;
    if (!scene || !usableDirection(dir)) return 0;
    const Vector3 eye = scene->cameraEye;
    if (!finite3(eye)) return 0;
    float best = kPickFarthest;
    bool hit = false;
    for (int kind = 1; kind <= 2; ++kind) {
        const int count = kind == 1 ? scene->worldCount : scene->addedCount;
        MeshObject* const* table = kind == 1 ? scene->worldObjects : scene->addedObjects;
        const int limit = kind == 1 ? kSceneWorldObjects : kSceneAddedObjects;
        for (int n = 0; n < count && n < limit; ++n) {
            MeshObject* object = table[n];
            if (!object || !object->vertices || object->vertexCount <= 0) continue;
            const float flip = kind == 1 && object->kind != 0 ? -1.0f : 1.0f;
            const float radius = getObjectRadius(object);
            computeObjectWorldVertices(object);
            if (!object->faces || object->faceCount <= 0 || !rayNearObject(object, eye, dir, radius)) continue;
            int32_t face = -1;
            Vector3 point;
            // best carries over from object to object and from the first table to the second, so
            // an added object replaces a world object only when it is strictly nearer.
            if (nearestFace(scene, object, eye, dir, flip, &best, &face, &point)) {
                pointerPick.object = n;
                pointerPick.face = face;
                pointerPick.kind = kind;
                pointerPick.point = point;
                hit = true;
            }
        }
    }
    return hit ? 1 : 0;
}

int32_t pickPointerFromScreen(RenderDevice* device, SceneContext* scene, float x, float y, int w, int h)
{
    if (!device || !scene || w < 1 || h < 1 || !std::isfinite(x) || !std::isfinite(y)) {
        pointerPick.face = -1;
        pointerPick.kind = -1;
        return 0;
    }
    Vector3 p;
    unprojectScreenPoint(device, &p, x, y, w, h);
    // The direction is not normalised: its length is the distance from the eye to the unprojected
    // point, and the reach grows with it.
    return pickPointerAlongRay(scene, sub3(p, scene->cameraEye));
}

bool pickObjectFace(SceneContext* scene, MeshObject* object, Vector3 eye, Vector3 dir, int32_t* face, Vector3* point)
{
    if (!scene || !object || !object->vertices || object->vertexCount <= 0 || !object->faces ||
        object->faceCount <= 0 || !usableDirection(dir) || !finite3(eye))
        return false;
    computeObjectWorldVertices(object);
    if (!rayNearObject(object, eye, dir, getObjectRadius(object))) return false;
    float best = kPickFarthest;
    return nearestFace(scene, object, eye, dir, 1.0f, &best, face, point);
}

Vector4 sampleTextureColor(const SceneContext* scene, int32_t texture, float u, float v)
{
    const Vector4 none = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!scene || texture < 0 || texture >= kSceneTextureCount) return none;
    const TextureSlot& slot = scene->textureTables.textures[size_t(texture)];
    if (!slot.inUse || !slot.pixels || slot.width <= 0 || slot.height <= 0) return none;
    if (!std::isfinite(u) || !std::isfinite(v)) return none;
    // Negative coordinates wrap into 0..1 first: -0.25 is 0.75, -1.5 is 0.5.
    if (u < 0.0f) u = u - (std::trunc(u) - 1.0f);
    // A whole negative number gives 1, not 0: -1 - (-1 - 1) = 1. The remainder below brings that
    // back to texel 0.
    if (v < 0.0f) v = v - (std::trunc(v) - 1.0f);
    const double fx = std::trunc(double(slot.width) * u), fy = std::trunc(double(slot.height) * v);
    // The remainder wraps coordinates of 1 and above: at width 64, u = 1.25 gives 80, then texel
    // 16. Both values are non-negative by now, so the index stays inside the image.
    const int64_t x = int64_t(std::fmod(fx, double(slot.width)));
    const int64_t y = int64_t(std::fmod(fy, double(slot.height)));
    // Texels are four bytes each, in rows without padding, and the channels are returned in stored
    // order.
    const uint8_t* p = slot.pixels + (y * slot.width + x) * 4;
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}
