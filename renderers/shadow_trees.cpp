// Shadow trees of the daylight and the device lights.
#include "renderers/shadow_trees.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "mesh/mapping_math.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "physics/light_bsp.h"
#include "procgen/vegetation.h"
#include "render/device/render_device.h"
#include "scene/light_marks.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"

namespace {

using mapping::add;
using mapping::cross;
using mapping::dot;
using mapping::length;
using mapping::normalized;
using mapping::sub;

// Cosine limit for faces to count as coplanar: 0.999, an angle of about 2.6 degrees between the
// unit normals.
constexpr float kCoplanarDot = 1.0f - 0.001f;
// Start value of the nearest-object search in findLightHolder; an object this far away or farther
// is not chosen, so the result can stay -1.
constexpr float kNearestStart = 10000000.0f;

// The clamp keeps a loop over the world objects inside the fixed table even when worldCount is
// negative or too large.
int worldTableCount(const SceneContext* scene) { return std::clamp(scene->worldCount, 0, kSceneWorldObjects); }

// Objects whose geometry never casts a static shadow: bone trees, node graphs
// and morph-keyed (bump-buffered) objects.
bool castsStaticShadow(const SceneContext* scene, int n)
{
    const MeshObject* o = scene->worldObjects[n];
    return o && o->faceCount > 0 && o->vertices && o->faces && !o->boneTree && !scene->worldBoneTrees[n] &&
           !scene->worldNodeGraphs[n] && o->keyCount == 0;
}

// The box is laid out min x, max x, min y, max y, min z, max z. A point lying exactly on a side
// counts as outside.
bool strictlyInside(const float box[6], Vector3 p)
{
    return p.x > box[0] && p.x < box[1] && p.y > box[2] && p.y < box[3] && p.z > box[4] && p.z < box[5];
}

// The plant's last mesh slot: its parameters' level count (the tip leaves'
// slot), or the last slot holding a mesh for a generator without them.
int plantLastMeshIndex(const VegetationGenerator* g)
{
    // A result of -1 means no slot at all. The upper clamp keeps callers that index slotMesh with
    // the result inside the array.
    if (g->params) return std::clamp(int(g->params->levels), -1, kPlantSlots - 1);
    int last = -1;
    for (int k = 0; k < kPlantSlots; k++)
        if (g->slotMesh[k]) last = k;
    return last;
}

// Hands out the scene's one work builder, created on first use and emptied on every call, so
// geometry gathered earlier is gone afterwards. The scene keeps the pointer until
// releaseSceneLightWorkBuilder.
MeshBuilder* workBuilder(SceneContext* scene)
{
    if (!scene->lightWorkBuilder) {
        scene->lightWorkBuilder = new MeshBuilder{};
        MeshBuilder_initLarge(scene->lightWorkBuilder);
    }
    MeshBuilder_reset(scene->lightWorkBuilder);
    return scene->lightWorkBuilder;
}

// Appends a world-space copy; reports when the builder dropped some of it.
bool appendWorldCopy(MeshBuilder* builder, MeshObject* object, bool inverted)
{
    // The counts before the append are the reference for the check at the end: an object of 8
    // vertices and 12 faces must raise them by exactly 8 and 12, or part of it was dropped.
    const int vertices = builder->vertexCount, faces = builder->faceCount;
    if (inverted) {
        // The inverted duplicate belongs to this function and is deleted once its geometry is in
        // the builder; the source object keeps its own winding. A failed duplication reports false
        // like a dropped object.
        MeshObject* copy = duplicateInvertedObject(object);
        if (!copy) return false;
        computeObjectWorldVertices(copy);
        MeshBuilder_appendWorld(builder, copy);
        deleteMeshObject(copy);
    } else {
        computeObjectWorldVertices(object);
        MeshBuilder_appendWorld(builder, object);
    }
    return builder->vertexCount - vertices == object->vertexCount && builder->faceCount - faces == object->faceCount;
}

// Dropped geometry is only reported; the build goes on with what did fit.
void sayDropped(bool complete, const char* what)
{
    if (!complete)
        std::fprintf(stderr, "Shadow tree of %s: the occluders exceed the work builder; some cast no shadow\n", what);
}

// Unit normal with the second edge taken first in the cross product: for a = (0,0,0), p1 =
// (1,0,0), p2 = (0,1,0) it is (0,0,-1), not (0,0,1). The lit tests of both tree builds rely on
// this sign. A face without area gives the zero vector, which callers recognise by its length.
Vector3 faceNormal(const MeshBuilder* b, const MeshFace& f)
{
    const Vector3 a = b->vertices[f.v[0]].pos, p1 = b->vertices[f.v[1]].pos, p2 = b->vertices[f.v[2]].pos;
    const Vector3 n = cross(sub(p2, a), sub(p1, a));
    const float l = length(n);
    return l > 0.0f ? Vector3{n.x / l, n.y / l, n.z / l} : Vector3{0, 0, 0};
}

// Faces across each edge (0: a-b, 1: b-c, 2: c-a): the lowest other face
// holding the same two vertex indices, -1 when none.
std::vector<int> builderFaceNeighbours(const MeshBuilder* b)
{
    // Faces are listed by undirected edge: the smaller index goes in the low half of the key and
    // the larger in the high half, so 3-7 and 7-3 meet in one entry. Vertices at the same position
    // but with different indices do not connect faces.
    std::unordered_map<uint64_t, std::vector<int>> byEdge;
    auto key = [](int a, int c) {
        const uint32_t lo = uint32_t(std::min(a, c)), hi = uint32_t(std::max(a, c));
        return (uint64_t(hi) << 32) | lo;
    };
    // Faces are entered in ascending order, so the first entry that is not the face itself is the
    // lowest one. With faces 2, 5 and 9 on one edge, 2 gets 5 while 5 and 9 both get 2; links need
    // not be mutual.
    for (int f = 0; f < b->faceCount; f++)
        for (int e = 0; e < 3; e++) byEdge[key(b->faces[f].v[e], b->faces[f].v[(e + 1) % 3])].push_back(f);
    std::vector<int> across(size_t(b->faceCount) * 3, -1);
    for (int f = 0; f < b->faceCount; f++)
        for (int e = 0; e < 3; e++)
            for (int g : byEdge[key(b->faces[f].v[e], b->faces[f].v[(e + 1) % 3])])
                if (g != f) {
                    across[size_t(f) * 3 + size_t(e)] = g;
                    break;
                }
    return across;
}

// A border edge of a face group, directed as its face winds. Loops are followed by vertex index,
// from endVertex to an equal startVertex; the positions serve to build the side quads.
struct ShadowEdge {
    Vector3 start, end;
    int across;
    int startVertex, endVertex;
    bool used;
};

// The side quads of every closed loop of the edges, appended to polygons.
void appendVolumeSides(ShadowPolygonList* polygons, std::vector<ShadowEdge>& edges, bool daylight, Vector3 light)
{
    // For the daylight, light is a direction and the far point is x + light. For a device light it
    // is a position and the far point lies one unit beyond x on the ray from it: light (0,0,0) and
    // x (4,0,0) give (5,0,0).
    auto far = [&](Vector3 x) { return daylight ? add(x, light) : add(x, normalized(sub(x, light))); };
    for (size_t s = 0; s < edges.size(); s++) {
        if (edges[s].used) continue;
        // The starting edge stays unmarked while the chain grows, because finding it again is what
        // shows that the loop is closed. Edges 0-1, 1-2, 2-0 chain up in that order, then vertex 0
        // leads back to the start and three sides result.
        std::vector<size_t> chain{s};
        bool closed = false;
        for (;;) {
            const int end = edges[chain.back()].endVertex;
            size_t next = edges.size();
            for (size_t k = 0; k < edges.size(); k++)
                if (!edges[k].used && edges[k].startVertex == end) {
                    next = k;
                    break;
                }
            if (next == edges.size()) break;
            if (next == s) {
                closed = true;
                break;
            }
            edges[next].used = true;
            chain.push_back(next);
        }
        // Marked in either case, so the edges of an open chain are given up as well and do not
        // start another search. Closed chains of one or two edges enclose no area and give no
        // sides.
        edges[s].used = true;
        if (!closed || chain.size() <= 2) continue;
        for (size_t j : chain) {
            const Vector3 a = edges[j].start, b = edges[j].end;
            // Both forms reduce to the edge b - a crossed with the light's ray, so sides face the
            // same way for either kind of light. With a = (0,0,0), b = (1,0,0) and daylight
            // (0,0,-1) the normal is (0,1,0).
            const Vector3 normal = daylight ? normalized(cross(sub(add(b, light), a), light))
                                            : normalized(cross(sub(b, light), sub(a, light)));
            ShadowPolygon* side = appendShadowPolygon(polygons, normal, a, 1);
            // The quad a, far a, far b, b is split along the diagonal from a to far b.
            triangleListAppend(&side->triangles, {{a, far(a), far(b)}});
            triangleListAppend(&side->triangles, {{a, far(b), b}});
        }
    }
}

}  // namespace

// Turns the builder's faces labelled 0 into shadow volumes, one tree per group of coplanar
// connected faces. label needs one entry per face and is overwritten: faces that come in with
// another value are left out, the others end up with their region's number. light is a direction
// when daylight is set, otherwise a position.
void addBuilderShadowVolumes(LightBsp* bsp, const MeshBuilder* b, int* label, bool daylight, Vector3 light)
{
    const int count = b->faceCount;
    if (count <= 0) return;
    const std::vector<int> across = builderFaceNeighbours(b);
    std::vector<Vector3> normal(static_cast<size_t>(count));
    for (int f = 0; f < count; f++) normal[size_t(f)] = faceNormal(b, b->faces[f]);
    std::vector<int> group(size_t(count), 0);
    // Regions count from 2 because the callers use 1 for faces that are left out.
    int region = 2;
    for (int seed = 0; seed < count; seed++) {
        if (label[seed] != 0) continue;
        // The coplanar region of the seed over the neighbour links.
        std::vector<int> members, stack{seed};
        // A face is labelled when it is pushed, not when it is popped, so it cannot enter the
        // stack twice.
        label[seed] = region;
        // Neighbours are compared with the seed's normal, not with the face they were reached
        // from, so a gently curved surface cannot creep into one region. If successive faces turn
        // by 2 degrees, the first neighbour joins and the next, at 4 degrees, does not. A seed
        // without area has a zero normal and stays alone.
        const Vector3 n0 = normal[size_t(seed)];
        while (!stack.empty()) {
            const int f = stack.back();
            stack.pop_back();
            members.push_back(f);
            for (int e = 0; e < 3; e++) {
                const int g = across[size_t(f) * 3 + size_t(e)];
                if (g < 0 || label[g] != 0 || !(dot(normal[size_t(g)], n0) > kCoplanarDot)) continue;
                label[g] = region;
                stack.push_back(g);
            }
        }
        // Sorting makes the split into groups of at most kShadowGroupFaces follow the builder's
        // face order instead of the order of the search.
        std::sort(members.begin(), members.end());
        for (size_t first = 0, g = 1; first < members.size(); first += kShadowGroupFaces, g++) {
            const size_t last = std::min(members.size(), first + kShadowGroupFaces);
            for (size_t k = first; k < last; k++) group[size_t(members[k])] = int(g);
            std::vector<ShadowEdge> edges;
            for (size_t k = first; k < last; k++) {
                const int f = members[k];
                const MeshFace& face = b->faces[f];
                for (int e = 0; e < 3; e++) {
                    const int other = across[size_t(f) * 3 + size_t(e)];
                    // An edge inside the group is skipped; those on a mesh border, towards another
                    // region or towards another group remain. Group numbers restart at 1 in each
                    // region, hence the extra label test. Triangles 0-1-2 and 0-2-3 lose their
                    // shared edge and leave the loop 0-1, 1-2, 2-3, 3-0.
                    if (other >= 0 && group[size_t(other)] == int(g) && label[other] == region) continue;
                    const int v0 = face.v[e], v1 = face.v[(e + 1) % 3];
                    edges.push_back({b->vertices[v0].pos, b->vertices[v1].pos, other, v0, v1, false});
                }
            }
            ShadowPolygonList polygons;
            PayloadList_construct(&polygons);
            appendVolumeSides(&polygons, edges, daylight, light);
            // Fewer than three sides cannot bound a volume, so such a group adds no tree.
            if (polygons.count >= 3) {
                // Normals here have length 1 or 0, so the test picks the last face of the group
                // that has an area. Without one there is no plane for the cap and no tree is
                // added.
                int capFace = -1;
                for (size_t k = first; k < last; k++)
                    if (length(normal[size_t(members[k])]) > 0.5f) capFace = members[k];
                if (capFace >= 0) {
                    const MeshFace& f0 = b->faces[members[first]];
                    // The cap holds the group's own triangles and is appended after the sides,
                    // with 0 as its last argument where the sides have 1.
                    ShadowPolygon* cap =
                        appendShadowPolygon(&polygons, normal[size_t(capFace)], b->vertices[f0.v[0]].pos, 0);
                    for (size_t k = first; k < last; k++) {
                        const MeshFace& f = b->faces[members[k]];
                        triangleListAppend(&cap->triangles, {{b->vertices[f.v[0]].pos, b->vertices[f.v[1]].pos,
                                                              b->vertices[f.v[2]].pos}});
                    }
                    addShadowTree(bsp, &polygons);
                }
            }
            // The list is built anew for each group and must be freed also when no tree came of
            // it.
            freeShadowPolygons(&polygons);
        }
        region++;
    }
}

// Empties the scene's work builder and fills it with world-space copies of the static casters
// whose box is near the light. The result stays in scene->lightWorkBuilder, which the caller reads
// and then releases.
void gatherLightOccluders(SceneContext* scene, int containingObject, const Vector3& lightPosition, float radius,
                          int flags)
{
    (void)containingObject;
    (void)flags;
    MeshBuilder* builder = workBuilder(scene);
    bool complete = true;
    for (int n = 0; n < worldTableCount(scene); n++) {
        if (!castsStaticShadow(scene, n)) continue;
        MeshObject* o = scene->worldObjects[n];
        if (!isBoxNearPoint(scene, o->worldBox, lightPosition, radius)) continue;
        // The append stands to the left of && so that it still runs after an earlier object was
        // dropped; the other way round, one failure would skip all later objects.
        complete = appendWorldCopy(builder, o, o->kind == 1 || o->kind == 2) && complete;
    }
    sayDropped(complete, "a light");
}

// Picks the object that holds point p in three steps, the first hit winning: a kind 0 object whose
// box contains it, a kind 2 object whose box contains it and that lists a kind 0 neighbour, then
// the object with faces whose position is nearest. Gives -1 when none qualifies.
int findLightHolder(const SceneContext* scene, Vector3 p)
{
    const int count = worldTableCount(scene);
    for (int n = 0; n < count; n++) {
        const MeshObject* o = scene->worldObjects[n];
        if (o && o->kind == 0 && strictlyInside(o->worldBox, p)) return n;
    }
    for (int n = 0; n < count; n++) {
        const MeshObject* o = scene->worldObjects[n];
        if (!o || o->kind != 2 || o->faceCount <= 0 || !strictlyInside(o->worldBox, p)) continue;
        const WorldNeighbours& list = scene->worldNeighbours[n];
        for (int k = 0; k < std::clamp(int(list.count), 0, kSceneNeighbours); k++) {
            const int u = list.neighbour[k];
            // Neighbour entries are checked against the table before use, since an entry may be
            // negative or name an empty place.
            if (u >= 0 && u < count && scene->worldObjects[u] && scene->worldObjects[u]->kind == 0) return n;
        }
    }
    int nearest = -1;
    float best = kNearestStart;
    for (int n = 0; n < count; n++) {
        const MeshObject* o = scene->worldObjects[n];
        if (!o || o->faceCount <= 0) continue;
        const float d = length(sub(o->position, p));
        // The strict comparison lets the lower index win between equally distant objects.
        if (d < best) best = d, nearest = n;
    }
    return nearest;
}

// Rebuilds the daylight tree from scratch: kind 2 shells, the kind 0 and 1 objects in or next to
// them, and plants are collected in the work builder, then the faces turned along the daylight
// become volumes. dayLightVector must be set before the call.
void buildDaylightShadowBsp(SceneContext* scene, int mode)
{
    (void)mode;
    if (!scene->dayLightBsp) scene->dayLightBsp = newLightBsp();
    clearLightBsp(scene->dayLightBsp);
    MeshBuilder* builder = workBuilder(scene);
    const int count = worldTableCount(scene);
    // Marking first and appending later keeps an object that several shells reach from entering
    // the builder more than once.
    std::vector<uint8_t> marked(size_t(count), 0);
    bool complete = true;
    for (int s = 0; s < count; s++) {
        MeshObject* shell = scene->worldObjects[s];
        if (!castsStaticShadow(scene, s) || shell->kind != 2 || shell->noStaticShadow != 0) continue;
        for (int u = 0; u < count; u++) {
            // The object's position decides here, not its box, so an object that merely reaches
            // into the shell is not marked by this test.
            const MeshObject* o = scene->worldObjects[u];
            if (o && o->kind < 2 && strictlyInside(shell->worldBox, o->position)) marked[size_t(u)] = 1;
        }
        const WorldNeighbours& list = scene->worldNeighbours[s];
        for (int k = 0; k < std::clamp(int(list.count), 0, kSceneNeighbours); k++) {
            const int u = list.neighbour[k];
            if (u < 0 || u >= count || !scene->worldObjects[u] || scene->worldObjects[u]->kind >= 2) continue;
            marked[size_t(u)] = 1;
            // Neighbours are followed one step further and no more: if the shell lists 7 and 7
            // lists 9, both are marked, but the neighbours of 9 are not looked at. The kind of 9
            // is tested only when the marked objects are appended.
            const WorldNeighbours& inner = scene->worldNeighbours[u];
            for (int j = 0; j < std::clamp(int(inner.count), 0, kSceneNeighbours); j++)
                if (inner.neighbour[j] >= 0 && inner.neighbour[j] < count) marked[size_t(inner.neighbour[j])] = 1;
        }
        complete = appendWorldCopy(builder, shell, true) && complete;
    }
    for (int u = 0; u < count; u++) {
        if (!marked[size_t(u)] || !castsStaticShadow(scene, u)) continue;
        MeshObject* o = scene->worldObjects[u];
        if (o->kind == 0 || o->kind == 1) complete = appendWorldCopy(builder, o, o->kind == 1) && complete;
    }
    if (scene->textureToneMode == 0) {
        for (int p = 0; p < std::clamp(scene->plantCount, 0, kScenePlants); p++) {
            VegetationGenerator* first = scene->plants[p][0];
            VegetationGenerator* second = scene->plants[p][1];
            // A plant stored as leaves only keeps out of the daylight tree.
            if (!first || !second || first->leafOnly != 0) continue;
            // The last two slots of the plant (the far leaves) cast no daylight shadow.
            const int lastMeshIndex = plantLastMeshIndex(second);
            // With a last index of 4, slots 0 to 2 are appended; with 1 or less, none.
            for (int k = 0; k <= lastMeshIndex - 2; k++) {
                MeshObject* mesh = second->slotMesh[k];
                if (!mesh) continue;
                // The second generator's meshes are placed at the first one's position. This
                // writes to the slot mesh itself and must come before the append, which works out
                // the world vertices from it.
                mesh->position = first->position;
                mesh->rotation = {0, 0, 0};
                complete = appendWorldCopy(builder, mesh, false) && complete;
            }
        }
    }
    sayDropped(complete, "the daylight");
    const Vector3 D = scene->dayLightVector;
    std::vector<int> label(size_t(builder->faceCount));
    // Faces whose normal points against the daylight or across it get 1 and are left out. For D =
    // (0,0,-1) a normal of (0,0,-1) gives 1 and casts, while (0,0,1) gives -1 and does not. Faces
    // without area give 0 and are left out too.
    for (int f = 0; f < builder->faceCount; f++)
        label[size_t(f)] = dot(faceNormal(builder, builder->faces[f]), D) <= 0.0f ? 1 : 0;
    addBuilderShadowVolumes(scene->dayLightBsp, builder, label.data(), true, D);
    releaseSceneLightWorkBuilder(scene);
}

void buildDaylightShadowBspDefault(SceneContext* scene)
{
    buildDaylightShadowBsp(scene, scene->daylightVegetationMode);
}

// Builds the shadow tree of one device light. With clearAndInsert above 0 the old tree is emptied,
// its holder set and the new volumes added; otherwise an existing tree keeps its contents and
// holder.
void buildLightShadowBsp(SceneContext* scene, int light, float clearAndInsert, float radiusFactor)
{
    const RenderDevice* device = scene->device;
    // The index must lie within the device's light table, the scene's tree table and the lights in
    // use, since all of them are addressed with it below.
    if (!device || light < 0 || light >= kDeviceLightCount || light >= kSceneLights || light >= device->lightCount)
        return;
    const Vector3 P = device->lights[light].position;
    if (!scene->lightBsps[light]) scene->lightBsps[light] = newLightBsp();
    LightBsp* bsp = scene->lightBsps[light];
    const int holder = findLightHolder(scene, P);
    if (clearAndInsert > 0.0f) {
        clearLightBsp(bsp);
        bsp->holderObject = holder;
    }
    // The reach is twice precalcDistance times the factor: a precalcDistance of 50 gives 100 with
    // factor 1 and 50 with factor 0.5.
    gatherLightOccluders(scene, holder, P, 2.0f * scene->precalcDistance * radiusFactor, 7);
    MeshBuilder* builder = scene->lightWorkBuilder;
    std::vector<int> label(size_t(builder->faceCount), 0);
    for (int f = 0; f < builder->faceCount; f++) {
        const MeshFace& face = builder->faces[f];
        const Vector3 N = faceNormal(builder, face);
        // A face without area keeps label 0, but addBuilderShadowVolumes finds no cap plane for it
        // and adds no tree.
        if (length(N) < 0.5f) continue;
        // Faces whose normal points towards the light are left out. For P = (0,0,5) and a face in
        // the plane z = 0 with normal (0,0,-1) the product is -5, so the face casts.
        for (int c = 0; c < 3; c++)
            if (dot(sub(P, builder->vertices[face.v[c]].pos), N) > 0.0f) label[size_t(f)] = 1;
    }
    if (clearAndInsert > 0.0f) addBuilderShadowVolumes(bsp, builder, label.data(), false, P);
    releaseSceneLightWorkBuilder(scene);
}

void buildLightShadowBspDefault(SceneContext* scene, int light) { buildLightShadowBsp(scene, light, 1.0f, 1.0f); }

// Frees the work builder and clears the pointer, so a repeated call does nothing and the next
// workBuilder call creates a new one. Pointers into the builder's arrays end here.
void releaseSceneLightWorkBuilder(SceneContext* scene)
{
    if (!scene || !scene->lightWorkBuilder) return;
    MeshBuilder_destroy(scene->lightWorkBuilder);
    delete scene->lightWorkBuilder;
    scene->lightWorkBuilder = nullptr;
}

void createLightBspViews(SceneContext* scene)
{
    if (!scene) return;
    // The view is taken by reference so that a newly created one is stored in the scene's table;
    // views that exist already are reused.
    auto share = [](LightBsp*& view, const LightBsp* source) {
        if (!view) view = newLightBsp();
        shareShadowTrees(view, source);
    };
    for (LightBsp*& view : scene->daylightWorkerViews) share(view, scene->dayLightBsp);
    // Without a device there are no lights to share, and only the daylight views are set up.
    const int lights = scene->device ? std::clamp(scene->device->lightCount, 0, kSceneLights) : 0;
    for (int i = 0; i < lights; i++)
        for (LightBsp*& view : scene->lightWorkerViews[i]) share(view, scene->lightBsps[i]);
}

void releaseLightWorkData(SceneContext* scene)
{
    if (!scene) return;
    releaseSceneLightWorkBuilder(scene);
    // Every light's views, also those above a light count that has shrunk.
    deleteSceneLightWorkerViews(scene);
}

// Builds the trees of a loaded scene. The daylight tree is built only when some kind 2 object
// without bone tree, link word or morph keys exists; otherwise dayLightBsp stays as it was.
void buildLoadedLightTrees(SceneContext* scene)
{
    bool shell = false;
    for (int n = 0; n < worldTableCount(scene); n++) {
        const MeshObject* o = scene->worldObjects[n];
        if (o && !o->boneTree && !scene->worldBoneTrees[n] && scene->worldLinkWords[n] == 0 && o->keyCount == 0 &&
            o->kind == 2)
            shell = true;
    }
    if (shell) buildDaylightShadowBspDefault(scene);
    const int lights = scene->device ? std::clamp(scene->device->lightCount, 0, kDeviceLightCount) : 0;
    // Factor 0.5 cancels the doubling in buildLightShadowBsp, so occluders are gathered within
    // precalcDistance itself, half the reach of buildLightShadowBspDefault.
    for (int l = 0; l < lights; l++) buildLightShadowBsp(scene, l, 1.0f, 0.5f);
}
