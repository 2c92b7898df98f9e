// Rigid world objects on the simple path: the object's own prepared buffer,
// or its point cloud when it has no faces, with the editing aids of the
// focused object around the draw: the bone-weight wireframe, the vertex
// markers, the node handles with hover picking, the second object's markers
// and the direction spot of kind-55 objects.
#include <algorithm>
#include <cmath>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "platform/key_input.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/view_utilities.h"
#include "renderers/builtin_effects.h"
#include "renderers/simple_path_internal.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"

using simplepath::throughMatrix;

// Draws one world object per call: drawWorldObjectPass checks that the object is shown, sets its
// world matrix, refreshes its vertices or draws its point cloud, then adds the editing aids and
// draws the prepared buffer. The wireframe and the cloud are built on first use and kept in
// mainScene, to be rebuilt when passBufferStale reports a change of source. All steps share the
// device's render states, and several helpers leave theirs changed, so the order of the steps and
// the state calls between them matter.
const float boneColourTable[24][3] = {
    {0.0f, 0.75f, 0.35f}, {0.0f, 0.9f, 0.65f}, {0.35f, 0.0f, 1.0f}, {0.0f, 0.4f, 0.75f}, {0.0f, 0.0f, 0.5f},
    {1.0f, 0.3f, 0.0f},   {0.75f, 0.0f, 0.4f}, {0.5f, 0.0f, 0.2f},  {1.0f, 0.5f, 0.0f},  {0.0f, 1.0f, 0.3f},
    {0.0f, 0.5f, 0.5f},   {0.3f, 0.75f, 0.0f}, {1.0f, 0.0f, 1.0f},  {1.0f, 0.4f, 0.5f},  {1.0f, 0.7f, 1.0f},
    {1.0f, 0.2f, 1.0f},   {0.3f, 1.0f, 0.5f},  {0.8f, 1.0f, 0.5f},  {1.0f, 0.5f, 0.5f},  {0.7f, 0.5f, 0.5f},
    {0.5f, 0.7f, 1.0f},   {0.5f, 1.0f, 0.7f},  {0.5f, 0.7f, 0.5f},  {0.3f, 0.8f, 0.8f},
};

// Averages the three bone numbers in whole numbers and wraps the result into the table. Bones 30,
// 31 and 32 sum to 93, giving 31 and then row 7. The unsigned arithmetic keeps the result within
// 0..23 even for negative input.
int boneColourIndex(int i0, int i1, int i2)
{
    const unsigned sum = unsigned(i0) + unsigned(i1) + unsigned(i2);
    return int((sum / 3u) % 24u);
}

namespace {

constexpr float kPointCloudScale = 0.082944f;  // (100 / 100) x 0.03 x (0.0036 x 768)

// The focused object's node list and its count, clamped to the 1,024 nodes
// a list holds; 0 when the focus names no world object.
int focusNodeCount(const SceneEditing& e, BoneNode*** list)
{
    const int f = e.focusIndex;
    *list = nullptr;
    // The range tests must come first, because f indexes the scene tables in the last test.
    if (!isWorldObjectNumber(f) || f >= mainScene.worldCount || !mainScene.worldNodeGraphs[f]) return 0;
    *list = mainScene.worldNodeGraphs[f];
    return std::clamp<int>(mainScene.worldNodeCounts[f], 0, kSceneTreeNodeLimit);
}

// The object's wireframe in bone colours: six line vertices per face.
VertexBuffer* weightWireBuffer(int n, MeshObject* object)
{
    SimplePathBuffers& b = mainScene.simplePath;
    // A reference to the scene's slot, so the assignments below change the cached pointer itself.
    VertexBuffer*& vb = b.weightWireBuffers[n];
    if (passBufferStale(&b.weightWireSources[n], object, vb != nullptr)) {
        deleteVertexBuffer(vb);
        // Without this, an object that has lost its faces would get the deleted buffer back from
        // the next return.
        vb = nullptr;
    }
    if (vb || object->faceCount <= 0 || !object->faces || !object->vertices) return vb;
    // Bone indices beyond the tree (or its matrices) colour as bone 0.
    const int count = skinnedNodeCount(mainScene.worldBoneTrees[n]);
    auto bone = [&](int vertex) {
        // The cast turns a negative index into a large one (-1 becomes 65535), so the single
        // comparison below rejects both ends of the range.
        int i = uint16_t(object->vertices[vertex].boneIndices[0]);
        return i < count ? i : 0;
    };
    vb = new VertexBuffer;
    VertexBuffer_construct(vb);
    vb->flags = 0x200003;
    allocateVertexBufferNoKeys(vb, 6 * object->faceCount, 3);
    lockVertexBuffer(vb);
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        bool inside = true;
        // Tested before bone() and the position copy use the corners as indices into the vertex
        // array.
        for (int k = 0; k < 3; k++) inside = inside && face.v[k] >= 0 && face.v[k] < object->vertexCount;
        if (!inside) continue;  // its six vertices stay at the origin: a zero-length line
        const float* c = boneColourTable[boneColourIndex(bone(face.v[0]), bone(face.v[1]), bone(face.v[2]))];
        // Pairs of corners for the edges 0-1, 1-2 and 2-0. Face 2 fills line vertices 12 to 17,
        // all in that face's one colour.
        const int order[6] = {0, 1, 1, 2, 2, 0};
        for (int k = 0; k < 6; k++) {
            setVertexPosition(vb, 6 * f + k, &object->vertices[face.v[order[k]]].pos.x);
            setVertexColor(vb, 6 * f + k, c[0], c[1], c[2], 1.0f);
        }
    }
    vb->drawVertexCount = 6 * object->faceCount;
    unlockVertexBuffer(vb);
    recordPassBufferSource(&b.weightWireSources[n], object);
    return vb;
}

// Draws a line-list buffer as the device draws its own line batches.
void drawLineList(RenderDevice* d, VertexBuffer* vb)
{
    VertexBuffer* effect = builtinEffectNamed("DIFFUSEATMDL");
    // Leaves before any device field is changed, so there is nothing to restore on this path.
    if (!effect || !ensureBuiltInEffectCompiled(effect)) return;
    // The draw takes its buffer, effect and batch flags from the device, so the pass's own values
    // are kept here and put back afterwards.
    VertexBuffer* savedBuffer = d->currentVertexBuffer;
    VertexBuffer* savedEffect = d->drawEffectOverride;
    const bool savedDrawing = d->batchDrawing, savedFlushing = d->lineFlushing;
    setEffectWorldViewProj(effect, "MODEL");
    d->drawEffectOverride = effect;
    d->batchDrawing = true;
    d->lineFlushing = true;
    d->currentVertexBuffer = vb;
    drawCurrentVertexBuffer(d);
    d->currentVertexBuffer = savedBuffer;
    d->drawEffectOverride = savedEffect;
    d->batchDrawing = savedDrawing;
    d->lineFlushing = savedFlushing;
}

VertexBuffer* pointCloud(RenderDevice* d, int n, MeshObject* object)
{
    VertexBuffer*& vb = mainScene.worldPointClouds[n];
    PassBufferSource& source = mainScene.simplePath.pointCloudSources[n];
    if (passBufferStale(&source, object, vb != nullptr)) {
        deleteVertexBuffer(vb);
        vb = nullptr;
    }
    if (vb) return vb;
    // Reached only when the cloud has to be built; a cached cloud has already been returned,
    // without recomputing the vertices.
    computeObjectWorldVertices(object);
    vb = buildPointCloudBuffer(d, object);
    recordPassBufferSource(&source, object);
    return vb;
}

// Leaves the cull state at kFrontClockwise; the pass sets it again before it draws the object's
// buffer.
void drawMarkers(RenderDevice* d, const MeshObject* object, float r, float g, float b)
{
    setRenderState(d, kCullState, kFrontClockwise);
    drawSelectedVertexMarkers(d, object, r, g, b);
}

// The red spot of a kind-55 object: the mean of its negated face normals,
// placed by M and projected.
void drawDirectionSpot(RenderDevice* d, const MeshObject* object, const Matrix4& m)
{
    // Also keeps the division by the face count below from dividing by zero.
    if (!object->faces || object->faceCount <= 0) return;
    Vector3 dir = {0, 0, 0};
    for (int f = 0; f < object->faceCount; f++) {
        dir.x -= object->faces[f].normal.x;
        dir.y -= object->faces[f].normal.y;
        dir.z -= object->faces[f].normal.z;
    }
    const float count = float(object->faceCount);
    // Normals (0,-1,0) and (1,0,0) sum to (-1,1,0) after negation, average to (-0.5,0.5,0) and
    // normalise to about (-0.71,0.71,0).
    dir = {dir.x / count, dir.y / count, dir.z / count};
    vec3Normalize(&dir);
    // The unit direction is used as a point, so the spot lies one unit from the object's origin in
    // its own space.
    Vector3 p = throughMatrix(dir, m);
    Vector3 view = throughMatrix(p, d->matrices[kViewMatrix]);
    // Only points in front of the view plane are projected; written this way, the test also
    // rejects a NaN depth.
    if (!(view.z > 0.0f)) return;
    Vector3 s = simplepath::viewToScreen(d, view);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kBlendState, kBlendOn);
    setRenderState(d, kDepthState, kDepthOff);
    setTextureStage0(d, kTextureLight);
    // Subtracting 15 centres the 30 by 30 quad on the projected point: a point at (400,300) gives
    // a corner at (385,285).
    addScreenQuadZ(d, s.z, 1.0f, s.x - 15, s.y - 15, 30, 30, 0, 0, 1, 1, 1, 0, 0, 1);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kDepthState, kDepthOn);
}

}  // namespace

void drawWorldObjectPass(int n, float, float, float, float)
{
    // Script hooks may run while this draws: effect and mode requests wait.
    const BuiltInEffectUse drawing;
    RenderDevice* d = simplePathDevice();
    MeshObject* object = sceneWorldObject(&mainScene, n);
    if (!d || !object) return;
    const SceneEditing& e = mainScene.editing;
    // These two kinds skip the layer test but still obey worldVisible below.
    const bool ignoresLayers = object->kind == kMeshKindMetaballPositive || object->kind == kMeshKindMetaballNegative;
    if (!ignoresLayers && !layerShown(&mainScene, object)) return;
    if (mainScene.worldVisible[n] == 0) return;
    setRenderState(d, kTransparencyClassState, 65);
    const Matrix4 m = placementFromPose(object->position, object->rotation);
    setDeviceWorldMatrix(d, &m);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kBlendState, kBlendOn);
    const bool focusIsWorld = isWorldObjectNumber(e.focusIndex) && e.focusIndex < mainScene.worldCount;
    if (object->faceCount == 0) {
        if (VertexBuffer* cloud = pointCloud(d, n, object)) {
            setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kCullState, kCullOff);
            // Narrows the x scale to offset the screen's shape: at 1920 by 1080 the aspect is
            // 0.5625 and the x scale 0.046656. A width of zero falls back to 1.
            const float aspect = d->deviceWidth > 0 ? float(d->deviceHeight) / float(d->deviceWidth) : 1.0f;
            setPointCloudEffect(d, kTexturePointCloud, Vector3{kPointCloudScale * aspect, kPointCloudScale, 0.0f});
            setCurrentVertexBuffer(d, cloud);
            drawCurrentVertexBuffer(d);
            // Keeps the point cloud effect from carrying over to the later draws.
            setDrawEffect(d, nullptr);
            if (KeyTable[kKeyRightShift] && object->vertices) {
                // Every sixteenth vertex gets a line along its normal: 100 vertices give seven
                // lines, from vertex 0 to vertex 96.
                for (int i = 0; i < object->vertexCount; i += 16) {
                    const MeshVertex& v = object->vertices[i];
                    Vector3 tip = {v.pos.x + v.normal.x, v.pos.y + v.normal.y, v.pos.z + v.normal.z};
                    addLine3D(d, v.pos, tip, 0.0f, 0.6f, 0.6f);
                }
            }
            setRenderState(d, kCullState, kCullOn);
        }
    } else if (focusIsWorld && mainScene.worldBoneTrees[e.focusIndex]) {
        skinVerticesTwoBones(e.focusIndex);
    } else {
        computeObjectWorldVertices(object);
    }
    BoneNode** nodes = nullptr;
    // The count belongs to the focused object, whichever object n is, so both uses below also
    // require n to be the focus.
    const int nodeCount = focusNodeCount(e, &nodes);
    if (n == e.focusIndex && focusIsAdded == 0) {
        // Texturing is off only for the wireframe and the blue markers, and comes back on before
        // the object's buffer is drawn.
        setRenderState(d, kTextureUnit0State, kTextureUnitOff);
        if (plantFocus == 0 && nodeCount > 0)
            if (VertexBuffer* wire = weightWireBuffer(n, object)) drawLineList(d, wire);
        if (e.vertexSelectMode != 0) drawMarkers(d, object, 0, 0, 1);
        setRenderState(d, kTextureUnit0State, kTextureUnitOn);
    }
    // An object that is both second and focused keeps its blue markers and gets no magenta ones.
    if (e.vertexSelectMode != 0 && n == e.secondObjectIndex && e.secondObjectIndex != e.focusIndex && focusIsAdded == 0)
        drawMarkers(d, object, 1, 0, 1);
    if (object->kind == kMeshKindNoEmitter) drawDirectionSpot(d, object, m);
    // Must follow the cloud, marker and spot draws, which leave other cull settings behind.
    setRenderState(d, kCullState, object->kind != 0 ? kFrontCounterClockwise : kFrontClockwise);
    // Without a prepared buffer only this draw is skipped; the node handles still appear.
    if (VertexBuffer* vb = mainScene.worldVertexBuffers[n]) {
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kAlphaTestState, object->bumpAlpha ? kSwitchDisable : kSwitchEnable);
        setRenderState(d, kAlphaTestState, 16);
        setRenderState(d, kPolygonOffsetState, 0);
        setCurrentVertexBuffer(d, vb);
        drawCurrentVertexBuffer(d);
        setRenderState(d, kAlphaTestState, kSwitchDisable);
    }
    setRenderState(d, kPolygonOffsetState, 0);
    if (n == e.focusIndex && focusIsAdded == 0 && nodeCount > 0) {
        setRenderState(d, kLightingState, 0);
        setRenderState(d, kDepthState, kDepthOff);
        setDeviceWorldMatrix(d, &m);
        // Picks the nearest hit: depths 12, 0 and 7 select node 0, then node 2, since 0 counts as
        // a miss. With no hit, highlightedNode keeps its earlier value. A newly picked node has
        // already been drawn plain, so its highlight shows from the next draw.
        float best = 1000000.0f;
        for (int i = 0; i < nodeCount; i++) {
            BoneNode* node = nodes[i];
            // Skipped nodes still use up their place: highlightedNode holds a position in the
            // list, not a node id.
            if (!node || node->id < 0 || node->id >= kBoneTreeMaxMarks) continue;
            float depth = drawNodeHandle(node, object->radius, i == highlightedNode);
            if (depth > 0.0f && depth < best) {
                best = depth;
                highlightedNode = i;
            }
        }
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kBlendState, kBlendOn);
    }
    // Nothing is drawn here; the block only sets the states left for whatever is drawn next.
    if (object->trailingState != 0) {
        setRenderState(d, kDepthState, kDepthOff);
        setRenderState(d, kBlendState, kBlendOff);
        setRenderState(d, kPolygonOffsetState, 8);
        setRenderState(d, kPolygonOffsetState, 0);
    }
}
