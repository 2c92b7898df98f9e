// Face groups of a mesh, the grouped partition tree over them and its view
// and list queries.
#include "physics/face_group_tree.h"

#include <cmath>
#include <unordered_set>
#include <vector>

#include "base/edge_list.h"
#include "base/linked_list.h"
#include "base/matrix4.h"
#include "mesh/contour_triangulator.h"
#include "mesh/face_tagging.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_object.h"

namespace {

constexpr int kContourSteps = 500;  // a broken boundary chain ends here
constexpr int kUnusableFace = -1;   // the build's mark of a face naming no vertex

LinkedList* newList() { return LinkedList_construct(new LinkedList); }

FaceGroupList* newGroupList() { return new FaceGroupList{nullptr, nullptr, nullptr, 0, -1}; }

// The tree owns a single result list, shared by all queries. A new query deletes the old one, so a
// caller must be done with the last list before asking again. The nodes are deleted but not the
// groups, which belong to the tree.
FaceGroupRefList* freshResult(CollisionTree* tree)
{
    if (FaceGroupRefList* old = tree->groupResult) {
        for (FaceGroupRefNode* n = old->head; n;) {
            FaceGroupRefNode* next = n->next;
            delete n;
            n = next;
        }
        delete old;
    }
    return tree->groupResult = new FaceGroupRefList{nullptr, nullptr, 0};
}

void appendRef(FaceGroupRefList* list, FaceGroup* group)
{
    linkAtTail(list, new FaceGroupRefNode{group, nullptr, nullptr});
}

// The contour list is made on first use, so a group without boundary edges keeps a null contours
// pointer and readers must check for it.
FaceContourNode* appendContour(FaceGroup* group)
{
    if (!group->contours) group->contours = new FaceContourList{nullptr, nullptr, 0};
    return linkAtTail(group->contours, new FaceContourNode{newList(), nullptr, nullptr});
}

// The closed boundary loops of the faces tagged g: each face toggles its
// three edges, so the live ones bound the group, oriented as in their faces.
void traceContours(MeshObject* mesh, FaceGroup* group)
{
    EdgeSet edges;
    EdgeSet_construct(&edges);
    // Three edges for each face is the most there can be, reached when no two faces share one.
    edgeSetInit(&edges, 3 * group->faces->count);
    for (const LinkedListNode* n = group->faces->head; n; n = n->next) {
        const int32_t* v = mesh->faces[n->value].v;
        // Faces (0, 1, 2) and (2, 1, 3) share the edge between 1 and 2, which the second toggle
        // takes out. The edges 0-1, 2-0, 1-3 and 3-2 remain and are walked as the loop 0, 1, 3, 2.
        edgeSetToggle(&edges, v[0], v[1]);
        edgeSetToggle(&edges, v[1], v[2]);
        edgeSetToggle(&edges, v[2], v[0]);
    }
    // Flag 0 marks an edge not yet walked. Each round flags at least its starting edge, so the
    // search ends, and a group with a hole gets a further contour for the inner loop.
    for (;;) {
        int start = -1;
        for (int i = 0; i < edges.count && start < 0; i++) {
            if (edges.items[i].flag == 0) start = i;
        }
        if (start < 0) break;
        LinkedList* contour = appendContour(group)->contour;
        intListAppend(contour, edges.items[start].a);
        edges.items[start].flag = 1;
        int next = edgeSetFindFrom(&edges, edges.items[start].b);
        // Stops when the loop closes, when no edge goes on from the last vertex, or after
        // kContourSteps. Edges left unwalked then start another contour, so a loop of more than
        // 501 edges is stored in pieces.
        for (int step = 0; step < kContourSteps && next >= 0 && next != start; step++) {
            EdgeListEntry& e = edges.items[next];
            intListAppend(contour, e.a);
            e.flag = 1;
            next = edgeSetFindFrom(&edges, e.b);
        }
        simplifyContour(contour, mesh->vertices);
    }
    edgeSetFree(&edges);
}

// Builds the tree recursively over pointers to groups it does not own; the leaves take copies. The
// recursion ends because each call to a child or to another axis lowers the remaining depth d.
struct GroupTreeBuild {
    const MeshObject* mesh;
    bool flat;  // the 2D builder: axes X, Z, Y

    int axisCount() const { return flat ? 2 : 3; }
    Vector3 axis(int a) const
    {
        if (a == 0) return {1, 0, 0};
        if (a == 1) return flat ? Vector3{0, 0, 1} : Vector3{0, 1, 0};
        return flat ? Vector3{0, 1, 0} : Vector3{0, 0, 1};
    }

    // Each leaf holds deep copies of its groups plus one flat list of all their faces. A group
    // that reaches several leaves is therefore copied into each, with the same number.
    CollisionTreeNode* leaf(const std::vector<const FaceGroup*>& groups) const
    {
        CollisionTreeNode* node = new CollisionTreeNode{};
        node->kind = 2;
        node->faces = newList();
        node->groups = newGroupList();
        for (const FaceGroup* g : groups) {
            copyFaceGroup(appendFaceGroup(node->groups), g);
            for (const LinkedListNode* f = g->faces->head; f; f = f->next) intListAppend(node->faces, f->value);
        }
        return node;
    }

    const Vector3& corner(int face, int k) const { return mesh->vertices[mesh->faces[face].v[k]].pos; }

    // Here d is the depth still allowed and a the axis to split on. Null comes back for an empty
    // set alone; splits below replace that case with an empty leaf, so both children of a split
    // are set.
    CollisionTreeNode* node(const std::vector<const FaceGroup*>& groups, int d, int a) const
    {
        if (groups.empty()) return nullptr;
        if (groups.size() <= 2 || d <= 0) return leaf(groups);
        double sum[3] = {0, 0, 0};
        long corners = 0;
        for (const FaceGroup* g : groups) {
            for (const LinkedListNode* f = g->faces->head; f; f = f->next) {
                for (int k = 0; k < 3; k++) {
                    const Vector3& p = corner(f->value, k);
                    sum[0] += p.x, sum[1] += p.y, sum[2] += p.z;
                    corners++;
                }
            }
        }
        if (corners == 0) return leaf(groups);
        // The mean of face corners, not of distinct vertices: a vertex used by four faces weighs
        // four times. The sums are doubles to limit rounding over many corners.
        const Vector3 c{float(sum[0] / corners), float(sum[1] / corners), float(sum[2] / corners)};
        float extent[3] = {0, 0, 0};  // along the builder's axes
        for (const FaceGroup* g : groups) {
            for (const LinkedListNode* f = g->faces->head; f; f = f->next) {
                for (int k = 0; k < 3; k++) {
                    const Vector3& p = corner(f->value, k);
                    const Vector3 along{std::fabs(c.x - p.x), std::fabs(c.y - p.y), std::fabs(c.z - p.z)};
                    for (int ax = 0; ax < axisCount(); ax++) {
                        const Vector3 u = axis(ax);
                        extent[ax] = std::fmax(extent[ax], vec3Dot(&along, &u));
                    }
                }
            }
        }
        // In 3D the axes go 0, 1, 2, 0. The flat builder starts at 2, and (2 + 1) % 2 is 1, so it
        // goes on with Z, then X, then Z, and does not return to height.
        const int next = (a + 1) % axisCount();
        const bool heightSplit = flat && a == 2;  // the 2D root always splits at the centroid's height
        // Groups too narrow along this axis are not split on it. If another axis is wide enough,
        // the same groups are tried again on the next one at the cost of a level; otherwise they
        // become a leaf.
        if (!heightSplit && !(extent[a] >= orthoLimit)) {
            for (int ax = 0; ax < axisCount(); ax++) {
                if (ax != a && extent[ax] >= orthoLimit) return node(groups, d - 1, next);
            }
            return leaf(groups);
        }
        const Vector3 n = axis(a);
        // Puts the plane through the centroid: n dot p plus offset is 0 there and positive on the
        // side n points to.
        const float offset = -vec3Dot(&n, &c);
        std::vector<const FaceGroup*> positive, negative;
        for (const FaceGroup* g : groups) {
            bool toPositive = false, toNegative = false;
            for (const LinkedListNode* f = g->faces->head; f && !(toPositive && toNegative); f = f->next) {
                // Counts the corners strictly above the plane. Three send the face to the positive
                // side, none to the negative, and one or two to both; a face lying in the plane
                // goes negative. The group is not cut: it joins each side that one of its faces
                // needs.
                int above = 0;
                for (int k = 0; k < 3; k++) above += vec3Dot(&n, &corner(f->value, k)) + offset > 0.0f;
                toPositive = toPositive || above > 0;
                toNegative = toNegative || above < 3;
            }
            if (toPositive) positive.push_back(g);
            if (toNegative) negative.push_back(g);
        }
        CollisionTreeNode* split = new CollisionTreeNode{};
        split->kind = 1;
        split->nx = n.x, split->ny = n.y, split->nz = n.z;
        split->offset = offset;
        split->positive = positive.empty() ? leaf({}) : node(positive, d - 1, next);
        split->negative = negative.empty() ? leaf({}) : node(negative, d - 1, next);
        return split;
    }
};

// Collects the groups of each leaf that the five points may reach. p[0] is the apex, and the other
// four are compared with it at each plane.
struct ViewWalk {
    Vector3 p[5];
    FaceGroupRefList* out;
    std::unordered_set<int32_t> listed;

    void walk(const CollisionTreeNode* node)
    {
        while (node) {
            if (node->kind != 1) {
                if (!node->groups) return;
                for (FaceGroup* g = node->groups->head; g; g = g->next) {
                    // Leaves hold copies, so pointers cannot show that a group was met before; its
                    // number can. The result refers to the first copy found.
                    if (listed.insert(g->number).second) appendRef(out, g);
                }
                return;
            }
            auto side = [node](const Vector3& q) {
                return node->nx * q.x + node->ny * q.y + node->nz * q.z + node->offset;
            };
            const float s0 = side(p[0]);
            bool spans = false;
            // The points span the plane when one of the other four lies strictly on the other side
            // from the apex, making the product negative. An apex value of 0 makes no product
            // negative.
            for (int i = 1; i < 5 && !spans; i++) spans = side(p[i]) * s0 < 0.0f;
            if (spans) {
                // The apex's side is walked first, so its groups come earlier in the result. The
                // other side goes on in this loop without a deeper call.
                walk(s0 < 0.0f ? node->negative : node->positive);
                node = s0 < 0.0f ? node->positive : node->negative;
            } else {
                node = s0 > 0.0f ? node->positive : node->negative;  // an apex on the plane goes negative
            }
        }
    }
};

}  // namespace

FaceGroup* appendFaceGroup(FaceGroupList* list)
{
    // Any append invalidates the list's cursor. The new group starts with null pointers, which
    // appendContour relies on.
    list->cursorIndex = -1;
    return linkAtTail(list, new FaceGroup{});
}

// Expects a freshly appended group, as it replaces the faces pointer without freeing what was
// there. Faces and contours are copied in depth, so source and copy can be freed apart.
void copyFaceGroup(FaceGroup* group, const FaceGroup* source)
{
    group->faces = newList();
    if (source->faces) {
        for (const LinkedListNode* n = source->faces->head; n; n = n->next) intListAppend(group->faces, n->value);
    }
    if (source->contours) {
        for (const FaceContourNode* c = source->contours->head; c; c = c->next) {
            linkedListAssign(appendContour(group)->contour, c->contour);
        }
    }
    group->number = source->number;
    group->texture = source->texture;
    group->extraValue = source->extraValue;
    group->tag = source->tag;
}

// Borrows each face's tag as working space: 0 for not yet grouped, kUnusableFace, or a group
// number from 1. The tags are saved first and put back at the end, while scratch keeps the low 16
// bits of the old tag.
void buildGroupCollisionTree(CollisionTree* tree, int depth, MeshObject* mesh)
{
    if (depth < 0) depth = 0;
    if (depth > kCollisionTreeMaxDepth) depth = kCollisionTreeMaxDepth;
    freeCollisionTreeNode(tree->root);
    tree->root = nullptr;
    if (tree->groups) {
        clearFaceGroupList(tree->groups);
        delete tree->groups;
    }
    FaceGroupList* master = tree->groups = newGroupList();
    const int faces = mesh->faceCount > 0 ? mesh->faceCount : 0;
    std::vector<int32_t> tags(static_cast<size_t>(faces));
    for (int f = 0; f < faces; f++) {
        MeshFace& face = mesh->faces[f];
        tags[static_cast<size_t>(f)] = face.tag;
        face.scratch = static_cast<int16_t>(face.tag & 0xffff);
        bool usable = true;
        for (int k = 0; k < 3; k++) usable = usable && face.v[k] >= 0 && face.v[k] < mesh->vertexCount;
        // The mark is neither 0 nor a group number, so such a face does not start a group and is
        // not collected into one. This keeps corner and traceContours from indexing past the
        // vertices.
        face.tag = usable ? 0 : kUnusableFace;
    }
    int seed = 0;
    for (int32_t g = 1;; g++) {
        while (seed < faces && mesh->faces[seed].tag != 0) seed++;
        if (seed >= faces) break;
        const MeshFace& s = mesh->faces[seed];
        FaceGroup* group = appendFaceGroup(master);
        group->number = g;
        group->texture = s.texture;
        group->extraValue = static_cast<int16_t>(s.aux - 1);
        group->tag = s.scratch;
        tagCoplanarSameMaterial(mesh, seed, seed, g);
        // Tagging the seed here guarantees progress: were it left at 0, the search would stop at
        // the same face again and the loop would not end.
        mesh->faces[seed].tag = g;
        group->faces = newList();
        // Faces before the seed already had a non-zero tag when this group began, so the scan can
        // start at the seed.
        for (int f = seed; f < faces; f++) {
            if (mesh->faces[f].tag == g) intListAppend(group->faces, f);
        }
        traceContours(mesh, group);
    }
    // The tree is built from the master list but copies what it needs, so the list stays whole for
    // listAllFaceGroups.
    std::vector<const FaceGroup*> all;
    for (const FaceGroup* g = master->head; g; g = g->next) all.push_back(g);
    const bool flat = orthoDimension2D != 0;
    GroupTreeBuild build{mesh, flat};
    tree->root = build.node(all, depth, flat ? 2 : 0);
    for (int f = 0; f < faces; f++) mesh->faces[f].tag = tags[static_cast<size_t>(f)];
}

// The planes were built from the mesh's own vertices, so the points are brought into that space
// through the inverse of the placement, which must be invertible. A tree without a root gives an
// empty list, not null.
FaceGroupRefList* queryCollisionTreeView(CollisionTree* tree, const Vector3 points[5], const Matrix4* placement)
{
    ViewWalk walk{};
    walk.out = freshResult(tree);
    Matrix4 inverse;
    mat4Invert(&inverse, placement);
    for (int i = 0; i < 5; i++) walk.p[i] = mapping::transformPoint(points[i], inverse);
    walk.walk(tree->root);
    return walk.out;
}

// Lists the master groups in number order, not the leaf copies that a view query returns. It uses
// the same result slot, so it also discards the last view result.
FaceGroupRefList* listAllFaceGroups(CollisionTree* tree)
{
    FaceGroupRefList* out = freshResult(tree);
    if (tree->groups) {
        for (FaceGroup* g = tree->groups->head; g; g = g->next) appendRef(out, g);
    }
    return out;
}
