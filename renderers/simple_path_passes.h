// The object passes of the simple path: while the main scene's super-render
// state (superRendu) is 0 the scene render draws its objects itself, one by
// one, lit by one directional daylight, with these passes: skinned world
// objects and their clones (a palette effect up to 192 bone nodes, two-bone
// skinning on the CPU above), rigid world objects and point clouds, added
// objects (kind 88 cards and kind 99 noise cuts with their own effects),
// clones animated by vertex keys, and, while the scene is stopped, the
// editing aids of the focused object: bone-weight wireframe, vertex markers,
// node handles with hover picking, skeleton rings and links, the
// selected-face film and bone capsules.
//
// The passes act on the main scene (mainScene) and draw with its device
// (the process device when the scene has none); without a device they draw
// nothing. Object, clone, focus and node numbers are range-checked: a bad
// one draws nothing for that object.
#pragma once

#include <cstdint>

#include "base/marker_values.h"
#include "base/math3d.h"
#include "scene/builtin_textures.h"

struct BoneNode;
struct BoneTree;
struct MeshObject;
struct RenderDevice;
struct SceneContext;
struct VertexBuffer;

// Largest node count skinned on the GPU by the palette effect.
constexpr int kPaletteNodeLimit = 192;
// Vertex formats of skinned buffers: CPU path, palette path (bone streams).
constexpr uint32_t kSkinnedCpuFormat = 0x2087;
constexpr uint32_t kSkinnedPaletteFormat = 0x20808D;
constexpr float kDaylightFloor = 0.2f;
// Fixed texture numbers the passes bind (the engine's reserved textures).
constexpr int kTextureFaceMarker = kTextureSoftDisc;
constexpr int kTexturePointCloud = kTextureDisc;
// What a pick ring answers when the cursor is not on it.
constexpr float kNoPick = float(kNotSet);

// ---- Shared helpers ----

// The one checked float-to-int conversion of screen sizes and segment
// counts: false ("nothing to draw") for NaN or a value outside [lo, hi];
// else *out = trunc(value).
bool checkedScreenInt(float value, int lo, int hi, int* out);
// The device the passes draw with; null when there is none.
RenderDevice* simplePathDevice();
// identity x R(rotation, degrees) + position.
Matrix4 placementFromPose(const Vector3& position, const Vector3& rotation);
// Layer test of the world and added passes: the object's layer bit in the
// mask of the scene's layer set (layer 0 bit 1 ... layer 3 bit 8); a layer
// outside 0 to 3, or a layer set outside the table, needs nothing.
bool layerShown(const SceneContext* scene, const MeshObject* object);
// The node count of a tree (highest node id + 1), at most the tree's matrix
// count and the mark table: node ids beyond either cannot be skinned.
int skinnedNodeCount(BoneTree* tree);

// ---- Skeleton node matrices of deformables ----

// Fills the node matrices of world object w's tree from the bodies its nodes
// follow: for each node T(-pivot) x R(slot rotation) x buildPropMatrix(body).
void computeSkeletonNodeMatrices(int worldObject);
void walkNodeMatrices(int worldObject, BoneTree* tree, BoneNode* node);

// ---- Key-animated clones ----

// Blends keys a and b of the object at t into its vertices and uploads them
// into its vertex buffer (the world object's draw buffer, the added object's
// key buffer), shaded from its world normals; then draws it under alpha test.
void drawKeyAnimatedWorldObject(int worldObject, Vector3 position, int keyA, int keyB, float t);
void drawKeyAnimatedAddedObject(int addedObject, Vector3 position, int keyA, int keyB, float t);

// ---- Selected faces ----

// A translucent yellow film over the faces whose select word is set: local
// positions under the current world matrix, or world positions (Flat) under
// the identity.
void drawSelectedFaces(MeshObject* object);
void drawSelectedFacesFlat(MeshObject* object);

// ---- Skinned world objects ----

// The super-render state drawSkinnedWorldObject saw last.
extern int32_t fullRenderPathSeen;
void drawSkinnedWorldObject(int n);
void drawSkinnedClone(int slot, Vector3 position);
// Two-bone CPU skinning of world object n: world positions and normals of
// its vertices, world normals of its faces.
void skinVerticesTwoBones(int n);
// A depth-tested marker square on a world point; nothing behind the eye.
void drawVertexMarker(RenderDevice* device, const Vector3& world, float r, float g, float b);
// Markers on the held world positions of the object's selected vertices
// (non-zero flag), with the white texture on stage 0.
void drawSelectedVertexMarkers(RenderDevice* device, const MeshObject* object, float r, float g, float b);

// ---- Rigid world objects ----

// highlightedNode, the node under the cursor, is the scene records' (scene/simple_path_state.h).
extern const float boneColourTable[24][3];
// Entry of boneColourTable for a face whose corners' first bone indices are
// i0, i1, i2: ((i0 + i1 + i2) / 3) mod 24 in unsigned arithmetic.
int boneColourIndex(int i0, int i1, int i2);
// The scene render passes a colour and an alpha that the pass does not use.
void drawWorldObjectPass(int n, float r = 1.0f, float g = 1.0f, float b = 1.0f, float a = 1.0f);

// ---- Added objects ----

void drawAddedObjectPass(int n, float a = 0.0f, float b = 0.0f, float c = 0.0f);
// The lightmap hook of light-texture objects: always texture 1022.
int lightTextureHook(int texture, int texture2, int lightmapPage, int vectorsPage, int extra);

// ---- Skeleton and node-handle overlays ----

void drawFocusSkeleton(BoneTree* tree, BoneNode* node, float radius);
void drawSecondSkeleton(BoneTree* tree, BoneNode* node, float radius);
// The node's view depth when the cursor lies within its ring, else kNoPick.
float drawNodeHandle(BoneNode* node, float radius, bool hover);
float drawPickRing(const Vector3& point, float worldRadius, float r, float g, float b, float depthPull);
void drawBoneLink(float x1, float y1, float x2, float y2);

// ---- Bone-tree display and bone volumes ----

// Outlined screen circle around a projected point (12 to 32 segments, a black
// halo at one pixel); nothing behind the eye.
void drawHandleRing(SceneContext* scene, const Vector3& point, float radius, float r, float g, float b,
                    float depthPull);
// Lists the tree's bones in the scene's bone segment list and rings every
// joint; returns 0.
int drawBoneTreeJoints(SceneContext* scene, BoneTree* tree, const Matrix4* matrix);
void collectBoneSegments(SceneContext* scene, BoneTree* tree, BoneNode* node, const Matrix4* matrix, bool nested);
// Sizes every node's bone volume from the vertices its bone drives.
void fitBoneCapsules(SceneContext* scene, BoneTree* tree, const Matrix4* placement, MeshObject* object, float scale);
