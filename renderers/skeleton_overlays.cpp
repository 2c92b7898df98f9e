// The bone editing aids: screen rings on joints and node handles (with the
// cursor hit test of the handles), the links between them, the bone segment
// list and the capsule and box fit of every bone's volume. Everything is
// drawn as 2D lines through the device's line batches; the callers set the
// depth state.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "platform/key_input.h"
#include "render/device/line_batch.h"
#include "render/device/render_device.h"
#include "renderers/simple_path_internal.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"

using simplepath::throughMatrix;
using simplepath::viewToScreen;

namespace {

// This step is added to z only at the first end of each black line, so there the halo lies behind
// the coloured ring, which uses plain z at both ends.
constexpr float kHaloDepthStep = 0.00001f;
// Distance in view units by which the skeleton and handle rings are moved toward the eye before
// their depth is computed. It changes the depth value, not the projected radius.
constexpr float kSkeletonDepthPull = 0.3f;

// A point of the object through the device's full world matrix and the view.
Vector3 toView(const RenderDevice* d, const Vector3& p)
{
    // The world matrix comes from the device, so callers must set the object's placement there
    // before drawing overlays. drawSkinnedWorldObject does this just before it draws a skeleton.
    return throughMatrix(throughMatrix(p, d->matrices[kWorldReflectionMatrix]), d->matrices[kViewMatrix]);
}

Vector3 toScreen(const RenderDevice* d, const Vector3& p) { return viewToScreen(d, toView(d, p)); }

// n segments around (cx, cy) at depth z: four black lines shifted by one
// pixel (their first end a little deeper), then the ring in its colour.
void drawRing(RenderDevice* d, float cx, float cy, float z, float rad, int n, float r, float g, float b)
{
    // n is at least 1, because ringSegments rejects anything lower. With 12 segments the step is
    // 30 degrees.
    const float step = 2.0f * mathPi / float(n);
    const float shifts[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int i = 0; i < n; i++) {
        float x1 = cx + rad * std::cos(step * float(i)), y1 = cy + rad * std::sin(step * float(i));
        float x2 = cx + rad * std::cos(step * float(i + 1)), y2 = cy + rad * std::sin(step * float(i + 1));
        for (const auto& s : shifts)
            addLine2DZ(d, x1 + s[0], y1 + s[1], z + kHaloDepthStep, 1.0f, x2 + s[0], y2 + s[1], z, 1.0f, 0, 0, 0);
    }
    // The coloured ring gets its own loop after the whole halo; in a shared loop the black lines
    // of one segment would be queued after the coloured line of its neighbour.
    for (int i = 0; i < n; i++) {
        float x1 = cx + rad * std::cos(step * float(i)), y1 = cy + rad * std::sin(step * float(i));
        float x2 = cx + rad * std::cos(step * float(i + 1)), y2 = cy + rad * std::sin(step * float(i + 1));
        addLine2DZ(d, x1, y1, z, 1.0f, x2, y2, z, 1.0f, r, g, b);
    }
}

// base + trunc(32 sqrt(rad / width)), at most 32; false when the count is
// not a number (a NaN or negative radius, a NaN width).
bool ringSegments(const RenderDevice* d, float rad, int base, int* n)
{
    // With a width of 1600 and a radius of 100 pixels the root is 0.25, which adds 8 segments: 20
    // for base 12, 24 for base 16.
    float value = float(base) + 32.0f * std::sqrt(rad / float(d->deviceWidth));
    // The argument order matters: std::min returns its first argument when the comparison fails,
    // so a NaN value passes through and is rejected by the check. With the arguments swapped it
    // would become 32.
    return checkedScreenInt(std::min(value, 32.0f), 1, 32, n);
}

// The node's point in the skeleton overlays: its pivot through its node
// matrix; false when its id has no matrix.
bool nodePoint(const BoneTree* tree, const BoneNode* node, Vector3* out)
{
    // The matrices are used as they stand, so the tree must have been updated before an overlay is
    // drawn.
    if (node->id < 0 || node->id >= tree->matrixCount || !tree->matrices) return false;
    *out = throughMatrix(node->pivot, tree->matrices[node->id]);
    return true;
}

// The walk of both skeleton overlays: a ring on every node, a link to every
// child in front when the node is in front.
template <typename Link>
void drawSkeleton(BoneTree* tree, BoneNode* start, float radius, Link link)
{
    RenderDevice* d = simplePathDevice();
    if (!d || !tree || !start) return;
    // Ring size follows the object's size: a radius of 4 gives 0.075 world units, a radius of 40
    // gives 0.75.
    const float s = radius * 0.075f / 4.0f;
    visitTreeNodes(tree, start, [&](BoneNode* node) {
        Vector3 p;
        if (!nodePoint(tree, node, &p)) return;
        drawHandleRing(&mainScene, p, s, 1.0f, 1.0f, 0.0f, kSkeletonDepthPull);
        // The ring makes its own test for points behind the eye, but the links need one here,
        // since a point at or behind the eye has no usable screen position.
        if (toView(d, p).z <= 0.0f) return;
        Vector3 a = toScreen(d, p);
        for (int i = 0; i < node->childCount && i < kBoneChildSlots; i++) {
            BoneNode* child = node->children[i];
            Vector3 q;
            // Only the link is dropped when a child slot is empty, has no matrix or lies behind
            // the eye; the remaining children are still linked.
            if (!child || !nodePoint(tree, child, &q) || toView(d, q).z <= 0.0f) continue;
            Vector3 c = toScreen(d, q);
            link(d, a.x, a.y, c.x, c.y);
        }
    });
}

}  // namespace

void drawHandleRing(SceneContext* scene, const Vector3& point, float radius, float r, float g, float b, float depthPull)
{
    (void)scene;
    RenderDevice* d = simplePathDevice();
    if (!d) return;
    Vector3 view = toView(d, point);
    // Written as a negated comparison so that a NaN depth is rejected too.
    if (!(view.z > 0.0f)) return;
    Vector3 centre = viewToScreen(d, view);
    Vector3 pulled = view;
    pulled.z -= depthPull;
    // Only the depth is taken from the pulled point; x and y come from the real one, so the pull
    // does not shift the ring off its joint.
    float z = viewToScreen(d, pulled).z;
    // Perspective scaling to pixels: a radius of 0.5 at depth 10 with distanceToScreen 800 gives
    // 40 pixels.
    float rad = radius * d->distanceToScreen / view.z;
    int n = 0;
    if (!ringSegments(d, rad, 12, &n)) return;
    drawRing(d, centre.x, centre.y, z, rad, n, r, g, b);
}

float drawPickRing(const Vector3& point, float worldRadius, float r, float g, float b, float depthPull)
{
    RenderDevice* d = simplePathDevice();
    if (!d) return kNoPick;
    Vector3 view = toView(d, point);
    if (!(view.z > 0.0f)) return kNoPick;
    float rs = worldRadius * d->distanceToScreen / view.z;
    Vector3 screen = viewToScreen(d, view);
    float dx = float(mouseX) - screen.x, dy = float(mouseY) - screen.y;
    // The test is strict, so a zero radius is never hit. Returning the depth lets a caller compare
    // several hits, and the answer stands even when no ring can be drawn.
    float result = std::sqrt(dx * dx + dy * dy) < rs ? view.z : kNoPick;
    Vector3 pulled = view;
    pulled.z -= depthPull;
    Vector3 centre = viewToScreen(d, pulled);
    int n = 0;
    if (ringSegments(d, rs, 16, &n)) drawRing(d, centre.x, centre.y, centre.z, rs, n, r, g, b);
    return result;
}

void drawBoneLink(float x1, float y1, float x2, float y2)
{
    RenderDevice* d = simplePathDevice();
    if (!d) return;
    // The link is built from five lines, dark to light: blue two pixels off, cyan one pixel off,
    // white in the middle. The white line is added last.
    addLine2D(d, x1 + 2, y1 - 2, x2 - 2, y2 - 2, 0, 0, 1);
    addLine2D(d, x1 + 2, y1 + 2, x2 - 2, y2 + 2, 0, 0, 1);
    addLine2D(d, x1 + 1, y1 - 1, x2 - 1, y2 - 1, 0, 1, 1);
    addLine2D(d, x1 + 1, y1 + 1, x2 - 1, y2 + 1, 0, 1, 1);
    addLine2D(d, x1, y1, x2, y2, 1, 1, 1);
}

void drawFocusSkeleton(BoneTree* tree, BoneNode* node, float radius)
{
    drawSkeleton(tree, node, radius,
                 [](RenderDevice*, float x1, float y1, float x2, float y2) { drawBoneLink(x1, y1, x2, y2); });
}

void drawSecondSkeleton(BoneTree* tree, BoneNode* node, float radius)
{
    drawSkeleton(tree, node, radius, [](RenderDevice* d, float x1, float y1, float x2, float y2) {
        addLine2D(d, x1, y1, x2, y2, 0.75f, 0.75f, 0.75f);
    });
}

float drawNodeHandle(BoneNode* node, float radius, bool hover)
{
    RenderDevice* d = simplePathDevice();
    if (!node || !d) return kNoPick;
    const float s = radius * 0.075f / 4.0f;
    // The pivot is used directly, without the node matrix that the skeleton overlays apply. The
    // hover flag only selects the colour; the hit test runs either way.
    float result = hover ? drawPickRing(node->pivot, s, 0.0f, 0.4f, 1.0f, kSkeletonDepthPull)
                         : drawPickRing(node->pivot, s, 1.0f, 1.0f, 0.0f, kSkeletonDepthPull);
    Vector3 a = toScreen(d, node->pivot);
    for (int i = 0; i < node->childCount && i < kBoneChildSlots; i++) {
        if (!node->children[i]) continue;
        Vector3 c = toScreen(d, node->children[i]->pivot);
        drawBoneLink(a.x, a.y, c.x, c.y);
    }
    return result;
}

void collectBoneSegments(SceneContext* scene, BoneTree* tree, BoneNode* node, const Matrix4* matrix, bool nested)
{
    (void)matrix;
    if (!scene || !tree || !node) return;
    SceneEditing& e = scene->editing;
    // Only a non-nested call on the root refreshes the matrices and empties the list. Any other
    // call appends to what is already there.
    if (node == tree->root && !nested) {
        updateTreeMatrices(tree);
        e.boneSegmentCount = 0;
    }
    auto append = [&](const Vector3& s, const Vector3& end, int joint, int child, float count) {
        // Once the list is full, further segments are dropped and the earlier ones are kept.
        if (e.boneSegmentCount < 0 || e.boneSegmentCount >= kBoneSegmentCapacity) return;
        e.boneSegments[e.boneSegmentCount++] = {s, end, int16_t(joint), int16_t(child), count};
    };
    visitTreeNodes(tree, node, [&](BoneNode* n) {
        Vector3 s;
        if (!nodePoint(tree, n, &s)) return;
        const Matrix4& pose = tree->matrices[n->id];
        bool any = false;
        for (int i = 0; i < n->childCount && i < kBoneChildSlots; i++) {
            BoneNode* c = n->children[i];
            if (!c) continue;
            any = true;
            // The end point is the child's pivot carried by this node's matrix, not by the child's
            // own.
            append(s, throughMatrix(c->pivot, pose), n->id, c->id, float(n->childCount));
        }
        // A node without children still gets an entry, of zero length and with child -1, so that
        // its joint appears in the list. A root with two leaves yields four segments: two from the
        // root and one for each leaf.
        if (!any) append(s, s, n->id, -1, 1.0f);
    });
}

int drawBoneTreeJoints(SceneContext* scene, BoneTree* tree, const Matrix4* matrix)
{
    if (!scene || !tree || !tree->root) return 0;
    collectBoneSegments(scene, tree, tree->root, matrix, false);
    const SceneEditing& e = scene->editing;
    // Rings go on segment starts, so a joint with two children is ringed twice at the same place.
    for (int i = 0; i < e.boneSegmentCount && i < kBoneSegmentCapacity; i++)
        drawHandleRing(scene, e.boneSegments[i].start, e.jointMarkerSize / 2.0f, 1.0f, 1.0f, 0.0f, 0.0f);
    return 0;
}

void fitBoneCapsules(SceneContext* scene, BoneTree* tree, const Matrix4* placement, MeshObject* object, float scale)
{
    (void)scene;
    if (!tree || !tree->root || !object || !placement || !tree->matrices) return;
    computeObjectWorldVertices(object);
    std::vector<BoneNode*> nodes = listTreeNodesById(tree);
    const int n = std::min<int>(int(nodes.size()), tree->matrixCount);
    auto place = [&](const BoneNode* node) {
        return throughMatrix(throughMatrix(node->pivot, tree->matrices[node->id]), *placement);
    };
    // Either of the two bone indices is enough and the weight is ignored, so a shared vertex helps
    // to size both bones.
    auto drives = [&](const MeshVertex& v, int i) { return (v.boneIndices[0] == i || v.boneIndices[1] == i) && i < n; };
    for (int i = 0; i < n; i++) {
        BoneNode* node = nodes[size_t(i)];
        if (!node) continue;
        const Vector3 p = place(node);
        // Only a node with exactly one child has a clear bone direction and gets a capsule; a leaf
        // or a branching node gets a box around its joint.
        BoneNode* child = node->childCount == 1 ? node->children[0] : nullptr;
        if (child && child->id >= 0 && child->id < tree->matrixCount) {
            const Vector3 q = place(child);
            Vector3 bone = {q.x - p.x, q.y - p.y, q.z - p.z};
            const float length = vec3Length(&bone);
            Vector3 axis =
                length > 0.0f ? Vector3{bone.x / length, bone.y / length, bone.z / length} : Vector3{0, 0, 0};
            float r = 0.0f;
            for (int k = 0; k < object->vertexCount; k++) {
                const MeshVertex& v = object->vertices[k];
                if (!drives(v, i)) continue;
                Vector3 vp = {v.world.x - p.x, v.world.y - p.y, v.world.z - p.z};
                Vector3 vq = {v.world.x - q.x, v.world.y - q.y, v.world.z - q.z};
                // Only vertices closer to the child joint than to this one count. If both joints
                // coincide the distances are equal, every vertex is skipped and the radius stays
                // 0.
                if (vec3Length(&vp) <= vec3Length(&vq)) continue;
                float t = vec3Dot(&vp, &axis);
                // The vector from the vertex to its foot on the bone axis. For a bone from (0,0,0)
                // to (0,4,0) and a vertex at (1,3,0), t is 3, the foot is (0,3,0) and the radius
                // becomes 1.
                Vector3 f = {p.x + axis.x * t - v.world.x, p.y + axis.y * t - v.world.y, p.z + axis.z * t - v.world.z};
                r = std::max(r, vec3Length(&f));
            }
            node->volumeAxis = axis;
            for (float& radius : node->volumeRadii) radius = r * scale;
            node->volumeLength = length / float(node->childCount);
        } else {
            // Half extents measured from the joint, not from the middle of the vertices: offsets
            // of -2 and +1 in x give 2. A bone that drives no vertex keeps zeros.
            float hx = 0, hy = 0, hz = 0;
            for (int k = 0; k < object->vertexCount; k++) {
                const MeshVertex& v = object->vertices[k];
                if (!drives(v, i)) continue;
                hx = std::max(hx, std::fabs(p.x - v.world.x));
                hy = std::max(hy, std::fabs(p.y - v.world.y));
                hz = std::max(hz, std::fabs(p.z - v.world.z));
            }
            // In the box form radii 0 and 2 hold the x extent, 1 and 3 the z extent, and the
            // length holds the y extent along the fixed up axis.
            node->volumeRadii[0] = hx;
            node->volumeRadii[1] = hz;
            node->volumeLength = hy;
            node->volumeRadii[2] = hx;
            node->volumeRadii[3] = hz;
            node->volumeAxis = {0.0f, 1.0f, 0.0f};
        }
    }
}
