// The fixture of the simple-path pass tests: the draw-test device (a 256 x
// 256 target, white texture in slot 1) as the main scene's device, a camera
// at the origin looking down +z, and builders of the test objects: a
// two-bone skinned strip, bone chains, a cube, a point cloud, card and
// noise-cut added objects and a key-animated object.
#pragma once

#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "platform/key_input.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/simple_path_effects.h"
#include "renderers/simple_path_internal.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/renderers/recording_device.h"

namespace simplepathtest {

constexpr float kDepth = 5.0f;  // the objects stand this far in front of the eye

struct SimplePathTest : drawtest::DrawTest {
    std::vector<MeshObject*> objects;
    std::vector<BoneTree*> trees;
    std::vector<BoneNode**> nodeLists;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        static bool constructed = false;
        if (!constructed) SceneContext_construct(&mainScene);
        constructed = true;
        resetScene();
        mainScene.device = d;
        for (VertexBuffer* e : {paletteSkinEffect(), spriteCardEffect(), noiseCutEffect()}) e->device = d;
        shortenPalettes();
        Matrix4 view;
        mat4Identity(&view);
        setViewMatrix(d, &view);
        // A GL perspective (row vectors), focal 1.5, near 0.1, far 100.
        const float f = 1.5f, n = 0.1f, far = 100.0f;
        Matrix4& p = d->matrices[kSceneProjectionMatrix];
        for (float& x : p.m) x = 0;
        p[0] = f;
        p[5] = f;
        p[10] = (far + n) / (n - far);
        p[11] = -1;
        p[14] = 2 * far * n / (n - far);
        setProjectionFromScene(d);
        setWorldIdentity(d);
        mouseX = mouseY = -100000;
    }
    void TearDown() override
    {
        flushQuads(d);
        releaseSimplePathBuffers(&mainScene);
        for (int k = 0; k < kSceneWorldObjects && k < 64; k++) {
            deleteVertexBuffer(mainScene.worldPointClouds[k]);
            deleteVertexBuffer(mainScene.worldVertexBuffers[k]);
            deleteVertexBuffer(mainScene.addedVertexBuffers[k]);
            deleteVertexBuffer(mainScene.addedKeyBuffers[k]);
        }
        for (MeshObject* o : objects) deleteMeshObject(o);
        for (BoneTree* t : trees) deleteBoneTree(t);
        for (BoneNode** list : nodeLists) delete[] list;
        resetScene();
        shortenPalettes();
        mainScene.device = nullptr;
        DrawTest::TearDown();
    }
    // The built-in effects live for the whole program: a palette an earlier
    // test lengthened (this fixture's or another's) would make this test's
    // upload longer than its tree. Called at the start and the end.
    static void shortenPalettes()
    {
        for (VertexBuffer* e : {paletteSkinEffect(), spriteCardEffect(), noiseCutEffect()})
            if (EffectConstant* palette = e->compiler ? findEffectConstant(e->compiler, "PALETTE") : nullptr) {
                palette->highestIndex = 0;
                palette->dirty = 1;
            }
    }
    static void resetScene()
    {
        for (int k = 0; k < 64; k++) {
            mainScene.worldObjects[k] = nullptr;
            mainScene.addedObjects[k] = nullptr;
            mainScene.worldBoneTrees[k] = nullptr;
            mainScene.worldPointClouds[k] = nullptr;
            mainScene.worldVertexBuffers[k] = nullptr;
            mainScene.addedVertexBuffers[k] = nullptr;
            mainScene.addedKeyBuffers[k] = nullptr;
            mainScene.worldNodeGraphs[k] = nullptr;
            mainScene.worldNodeCounts[k] = 0;
            mainScene.worldVisible[k] = 1;
            mainScene.addedVisible[k] = 1;
            mainScene.simplePath.skinnedSources[k] = {};
            mainScene.simplePath.weightWireSources[k] = {};
            mainScene.simplePath.pointCloudSources[k] = {};
            mainScene.simplePath.deformableSlot[k] = -1;
            worldObjectSelected[k] = 0;
        }
        mainScene.worldCount = mainScene.addedCount = 0;
        SceneEditing& e = mainScene.editing;
        e.focusIndex = e.secondObjectIndex = -1;
        e.vertexSelectMode = e.faceSelectMode = 0;
        for (int32_t& m : e.layerMasks) m = 0;
        e.layerMasks[0] = 15;
        e.layerSet = 0;
        e.boneSegmentCount = 0;
        mainScene.superRendu = 0;
        fullRenderPathSeen = 0;
        animationPlaying = focusIsAdded = selectionMode = plantFocus = 0;
        highlightedNode = -1;
        KeyTable[kKeyRightShift] = 0;
    }

    MeshObject* object()
    {
        MeshObject* o = newMeshObject();
        objects.push_back(o);
        return o;
    }
    int addWorld(MeshObject* o, BoneTree* tree = nullptr)
    {
        int n = appendSceneWorldObject(&mainScene, o);
        mainScene.worldBoneTrees[n] = tree;
        o->boneTree = tree;
        return n;
    }
    int addAdded(MeshObject* o) { return appendSceneAddedObject(&mainScene, o); }

    // A chain of n nodes: node i (id i) pivots at (0, i x step, 0) and is
    // the parent of node i + 1.
    BoneTree* chain(int n, float step = 0.01f)
    {
        BoneTree* tree = newBoneTree();
        trees.push_back(tree);
        BoneNode* parent = nullptr;
        for (int i = 0; i < n; i++) {
            BoneNode* node = newBoneNode(parent, i);
            node->pivot = {0.0f, float(i) * step, 0.0f};
            if (parent) addBoneChild(parent, node);
            else tree->root = node;
            parent = node;
        }
        allocateTreeMatrices(tree, n);
        return tree;
    }
    static BoneNode* node(BoneTree* tree, int id)
    {
        BoneNode* out = nullptr;
        findTreeNode(tree, tree->root, &out, id);
        return out;
    }

    // A skinned strip of `rows` quads along y (0 to height), width 1, at the
    // given depth, both windings, bound to bones b0 and b1 per row with the
    // weight of the first falling along the strip. Faces use texture 1.
    MeshObject* strip(int rows, float height, int boneStep = 1)
    {
        MeshObject* o = object();
        MeshObject_allocate(o, 2 * (rows + 1), 4 * rows);
        for (int r = 0; r <= rows; r++)
            for (int s = 0; s < 2; s++) {
                MeshVertex& v = o->vertices[2 * r + s];
                v.pos = {s ? 0.5f : -0.5f, -height / 2 + height * float(r) / float(rows), 0.0f};
                v.normal = {0.0f, 0.0f, -1.0f};
                v.uv = {float(s), float(r) / float(rows)};
                v.boneIndices[0] = int16_t(r * boneStep);
                v.boneIndices[1] = int16_t(r * boneStep + 1);
                v.boneIndices[2] = v.boneIndices[3] = 0;
                v.colour[0] = 1.0f - 0.5f * float(r) / float(rows);
                v.colour[1] = 1.0f - v.colour[0];
                v.colour[2] = v.colour[3] = 0.0f;
            }
        for (int r = 0; r < rows; r++) {
            int a = 2 * r, b = a + 1, c = a + 3, e = a + 2;
            int faces[4][3] = {{a, b, c}, {a, c, e}, {a, c, b}, {a, e, c}};
            for (int k = 0; k < 4; k++) {
                MeshFace& f = o->faces[4 * r + k];
                for (int j = 0; j < 3; j++) f.v[j] = faces[k][j];
                f.texture = 1;
            }
        }
        refreshFaceVertexPointers(o);
        o->position = {0.0f, 0.0f, kDepth};
        o->radius = getObjectRadius(o);
        o->skinned = 1;
        o->modified = 0;
        return o;
    }
    MeshObject* cube(float side = 1.0f)
    {
        MeshObject* o = object();
        buildCubeMesh(o, side, side, side);
        for (int f = 0; f < o->faceCount; f++) o->faces[f].texture = 1;
        o->position = {0.0f, 0.0f, kDepth};
        o->radius = getObjectRadius(o);
        o->modified = 0;
        return o;
    }
    MeshObject* pointCloud(int n)
    {
        MeshObject* o = object();
        MeshObject_allocate(o, n, 0);
        for (int i = 0; i < n; i++) {
            o->vertices[i].pos = {float(i % 8) * 0.1f, float(i / 8) * 0.1f, 0.0f};
            o->vertices[i].normal = {0.0f, 0.0f, -1.0f};
            for (float& c : o->vertices[i].colour) c = 1.0f;
        }
        o->position = {0.0f, 0.0f, kDepth};
        return o;
    }
};

// Pixels of an image that are not black.
inline int litPixels(const std::vector<uint8_t>& px)
{
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) n += px[i] + px[i + 1] + px[i + 2] > 0;
    return n;
}

}  // namespace simplepathtest
