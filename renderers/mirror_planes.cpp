// The mirror plane table of a frame: the gathering of the planes of the
// visible EMPTY world objects, the stencil mask of one plane with the walk
// that marks what its reflection draws, and the emptying of the lists.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/mirror_passes.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

namespace {

int worldObjectsOf(const SceneContext* scene)
{
    return scene->worldCount < 0 ? 0 : scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
}

float dot3(Vector4 a, Vector4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The last record that holds the plane, either way round (-1 none). The
// object's plane is compared as stored, the record's is normalised.
int matchingRecord(const MirrorPlaneTable& table, Vector4 plane)
{
    int found = -1;
    for (int j = 0; j < table.count; j++) {
        const Vector4 r = table.records[j].plane;
        const float dot = dot3(plane, r);
        if ((dot > 0.999f && std::fabs(plane.w - r.w) < 0.001f) || (dot < -0.999f && std::fabs(plane.w + r.w) < 0.001f))
            found = j;
    }
    return found;
}

}  // namespace

void gatherMirrorPlanes(SceneContext* scene, Vector3 eye, Vector3 target)
{
    MirrorPlaneTable& table = scene->mirrorPlanes;
    clearMirrorPlaneLists(scene);
    table.count = 0;
    Vector3 view = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    vec3Normalize(&view);
    for (int k = 0; k < worldObjectsOf(scene); k++) {
        const MeshObject* w = scene->worldObjects[k];
        if (!w || w->kind != kMeshKindEmpty || w->planeCount <= 0 || !objectFrameVisible(w)) continue;
        const int planes = w->planeCount < kMirrorPlanesPerObject ? w->planeCount : kMirrorPlanesPerObject;
        for (int i = 0; i < planes; i++) {
            const Vector4 plane = w->planes[i];
            const int j = matchingRecord(table, plane);
            if (j >= 0) {
                intListAppend(&table.records[j].objects, k);
                table.records[j].objectCount++;
                continue;
            }
            if (table.count >= kMirrorPlaneRecords) continue;  // a further distinct plane is ignored
            Vector3 u = {plane.x, plane.y, plane.z};
            vec3Normalize(&u);
            if (u.x * view.x + u.y * view.y + u.z * view.z >= 0.7f) continue;  // faces along the view
            MirrorPlaneRecord& r = table.records[table.count++];
            r.plane = plane;
            planeNormalize(&r.plane);
            r.blurRingCount = w->planeNb[i];
            r.blurStep = w->planeStep[i];
            listClear(&r.objects);
            intListAppend(&r.objects, k);
            r.objectCount = 1;
        }
    }
}

namespace {

float footprintOf(const MeshObject* o) { return (o->worldBox[1] - o->worldBox[0]) * (o->worldBox[5] - o->worldBox[4]); }

// The link walk with the objects sorted by position x once, so that each
// object it reaches looks only at those whose x can lie in its box instead
// of at every world object. The box test is static during the walk, so the
// objects in a box, called in index order, are the same calls in the same
// order as a scan of the whole table.
class LinkWalk {
public:
    LinkWalk(SceneContext* scene, int32_t maxDepth) : s_(scene), maxDepth_(maxDepth)
    {
        const int worlds = worldObjectsOf(scene);
        byX_.reserve(size_t(worlds));
        for (int i = 0; i < worlds; i++) {
            const MeshObject* m = scene->worldObjects[i];
            if (m && !std::isnan(m->position.x)) byX_.push_back({m->position.x, i});  // a NaN x is in no box
        }
        std::sort(byX_.begin(), byX_.end(),
                  [](const Entry& a, const Entry& b) { return a.x < b.x || (a.x == b.x && a.index < b.index); });
    }

    void visit(int32_t from, int32_t a, int32_t depth)
    {
        if (depth > maxDepth_ || s_->worldCount <= 0) return;
        MeshObject* o = sceneWorldObject(s_, a);
        if (!o || o->linkDepth != 0) return;
        o->linkDepth = depth + 1;
        const WorldNeighbours& nb = s_->worldNeighbours[a];
        const int count = nb.count < 0 ? 0 : (nb.count > kSceneNeighbours ? kSceneNeighbours : nb.count);
        for (int k = 0; k < count; ++k) {
            const int32_t n = nb.neighbour[k];
            if (n == from) continue;
            const MeshObject* m = sceneWorldObject(s_, n);
            if (!m) continue;
            visit(a, n, footprintOf(o) < 18.0f && footprintOf(m) < 18.0f ? depth : depth + 1);
        }
        const float xLow = o->worldBox[0] - 0.3f, xHigh = o->worldBox[1] + 0.3f;
        const float zLow = o->worldBox[4] - 0.3f, zHigh = o->worldBox[5] + 0.3f;
        if (std::isnan(xLow) || std::isnan(xHigh)) return;  // no x passes the test
        const size_t start = inBox_.size();
        auto e = std::upper_bound(byX_.begin(), byX_.end(), xLow, [](float v, const Entry& en) { return v < en.x; });
        for (; e != byX_.end() && e->x < xHigh; ++e) {
            const MeshObject* m = s_->worldObjects[e->index];
            if (m == o) continue;
            const float z = m->position.z;
            if (z > zLow && z < zHigh) inBox_.push_back(e->index);
        }
        std::sort(inBox_.begin() + std::ptrdiff_t(start), inBox_.end());
        for (size_t k = start; k < inBox_.size(); ++k) visit(a, inBox_[k], depth);  // nested visits push and pop above
        inBox_.resize(start);
    }

private:
    struct Entry {
        float x;
        int32_t index;
    };
    SceneContext* s_;
    int32_t maxDepth_;
    std::vector<Entry> byX_;
    std::vector<int32_t> inBox_;
};

}  // namespace

void walkMirrorLinks(SceneContext* scene, int32_t first, int32_t maxDepth)
{
    if (!scene) return;
    LinkWalk walk(scene, maxDepth);
    walk.visit(-1, first, 0);
}

namespace {

// The mask's objects of record r with their states and constants, drawn
// when draw is set; without it only what the draws leave behind is set.
void maskObjects(SceneContext* scene, const MirrorPlaneRecord& r, const Matrix4& identity, bool draw)
{
    RenderDevice* d = scene->device;
    const int worlds = worldObjectsOf(scene);
    VertexBuffer* ambient = scene->builtInEffects[effect_slot::EFFECT_SCRIPT_AMBIENT];
    for (const LinkedListNode* n = r.objects.head; n; n = n->next) {
        const int j = n->value;
        if (j < 0 || j >= worlds) continue;
        const MeshObject* w = scene->worldObjects[j];
        if (!w || !objectFrameVisible(w) || scene->worldBoneTrees[j] || w->boneTree) continue;
        setDeviceWorldMatrix(d, &w->worldMatrix);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kLightingState, 0);
        setRenderState(d, kTransparencyClassState, 67);     // the blended layers carry the mirror
        setRenderState(d, kTargetPassState, kPassStencil);  // stencil only: ALWAYS 1, REPLACE
        setRenderState(d, kStencilState, 24);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kDepthState, kDepthWriteOff);
        if (scene->package.smoothing[j] == 0 || !ambient) {
            setCurrentVertexBuffer(d, scene->worldVertexBuffers[j]);
            if (draw) drawCurrentVertexBuffer(d);
            continue;
        }
        setDrawEffect(d, ambient);
        setSubsetDrawHook(d, &scene->drawHooks[kAmbientTexBumpHook]);
        setRenderState(d, kCullState, kFrontClockwise);
        setEffectMatrix(ambient, "REFLEC", &identity);
        setEffectMatrix(ambient, "WORLD", &w->worldMatrix);
        const bool own = scene->scriptParamsIndex < 0;
        setEffectVector4(ambient, "VSParams", own ? &w->VSParams : &scene->scriptParams[0]);
        setEffectVector4(ambient, "PSParams", own ? &w->PSParams : &scene->scriptParams[1]);
        setEffectColor(ambient, "Ambient", scene->ambientSecond.x, scene->ambientSecond.y, scene->ambientSecond.z);
        setCurrentVertexBuffer(d, scene->worldVertexBuffers[j]);
        if (draw) drawCurrentVertexBuffer(d);
        setDrawEffect(d, nullptr);
        setSubsetDrawHook(d, nullptr);
    }
}

}  // namespace

void drawMirrorMask(SceneContext* scene, int32_t p)
{
    if (p < 0 || p >= scene->mirrorPlanes.count || p >= kMirrorPlaneRecords) return;
    RenderDevice* d = scene->device;
    const MirrorPlaneRecord& r = scene->mirrorPlanes.records[p];
    const int worlds = worldObjectsOf(scene);
    for (int j = 0; j < worlds; j++)
        if (MeshObject* w = scene->worldObjects[j]) w->linkDepth = 0;
    clearStencilBuffer(d);
    Matrix4 identity;
    mat4Identity(&identity);
    setReflectionMatrix(d, &identity);
    if (worlds > 0 && r.objects.head) walkMirrorLinks(scene, r.objects.head->value, kMirrorLinkDepth);
    maskObjects(scene, r, identity, true);
}

void reapplyMirrorMask(SceneContext* scene, int32_t p)
{
    if (p < 0 || p >= scene->mirrorPlanes.count || p >= kMirrorPlaneRecords) return;
    RenderDevice* d = scene->device;
    d->colourCleared = false;  // as the mask's stencil clear leaves it
    Matrix4 identity;
    mat4Identity(&identity);
    setReflectionMatrix(d, &identity);
    maskObjects(scene, scene->mirrorPlanes.records[p], identity, false);
}

void clearMirrorPlaneLists(SceneContext* scene)
{
    for (MirrorPlaneRecord& r : scene->mirrorPlanes.records) {
        if (r.objects.head || r.objects.count != 0) listClear(&r.objects);
        r.objectCount = 0;
    }
}
