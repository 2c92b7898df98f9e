// The 3D text generator: outline flattening, contour nesting, cap
// triangulation, the extruded sides with the optional rim, and the text
// assembly.
#include "ui/text3d.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/package_files.h"
#include "base/linked_list.h"
#include "base/matrix4.h"
#include "mesh/contour_triangulator.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/polygon_bsp.h"
#include "mesh/vertex_normals.h"
#include "platform/debug_print.h"
#include "ui/engine_fonts.h"

// Builds extruded 3D text from font outlines read through FreeType. A glyph's contours are
// flattened to points in the x, z plane, sorted into outlines and holes, triangulated into a front
// and a back cap, and closed by side bands. Meshes and advances are cached per character code in
// one global generator, and the text assembly places copies of them along x in a single mesh. A
// font has to be selected before glyphs can be built. Settings are read while a glyph is built, so
// a cached glyph keeps the old ones until it is released.
Text3DGenerator text3DGenerator;
// The name or path of the last selection, stored even when opening it failed; empty means no
// selection yet.
std::string lastFontPath;
VertexBuffer* text3DVertexBuffer = nullptr;

namespace {

constexpr FT_F26Dot6 kCharSize = 8192;  // 128 pixels per em in 26.6 units
// Turns a 26.6 advance into em units, 64 units per pixel times 128 pixels: an advance of 2048 is
// 32 pixels, or 0.25.
constexpr float kAdvanceUnits = 8192.0f;
constexpr int32_t kLoadFlags = 8;  // no bitmap: the outline is what is read
// Scales the half extents of an opener's box, so a hole whose box touches or slightly passes the
// outline's still qualifies.
constexpr float kNestingGrowth = 1.1f;

Text3DGenerator& g = text3DGenerator;

// The tolerances the contour routines read, set to the fine one for a glyph
// build and put back however the build ends.
struct FineTolerances {
    float medium = toleranceMedium, large = toleranceLarge;
    FineTolerances() { toleranceMedium = toleranceLarge = toleranceSmall; }
    ~FineTolerances()
    {
        toleranceMedium = medium;
        toleranceLarge = large;
    }
};

struct Point2 {
    float x, z;
};

// One flattened contour of a glyph: its point indices, box and group.
struct GlyphContour {
    // Indices into the point array shared by all contours of the glyph. makeGlyph hands the lists
    // to freeContours on every exit after they are constructed.
    LinkedList points;
    float minX, maxX, minZ, maxZ;
    // 0 until the nesting assigns one; groups count from 1. Contours of fewer than 3 points stay
    // at 0 and so never reach the triangulator.
    int group = 0;
    // The winding about +y, taken after the clean-up. A hole must differ from its opener in this.
    bool positive = false;
    bool opens = false;  // the first contour of its group, its outline
};

void freeContours(std::vector<GlyphContour>& contours)
{
    for (GlyphContour& c : contours) listClear(&c.points);
    contours.clear();
}

// Copies the list into an array so that ring neighbours can be reached by index modulo the size.
std::vector<int> indicesOf(const LinkedList* list)
{
    std::vector<int> out;
    for (const LinkedListNode* n = list->head; n; n = n->next) out.push_back(n->value);
    return out;
}

// Whether a point of the inner contour lies inside the outer one, seen from
// above. The ring test takes the outer contour wound so that its area lies
// behind each edge's plane (positive turn in x, z), so an outline of the
// other winding is tested through a reversed copy.
bool anyPointInside(const std::vector<MeshVertex>& points, const LinkedList* inner, const LinkedList* outer)
{
    // Shoelace sum over x and z, twice the signed area, with the last point paired with the head.
    // The points (0,0), (1,0), (1,1) give 0 + 1 + 0 = 1, a positive turn.
    double area = 0.0;
    for (const LinkedListNode* n = outer->head; n; n = n->next) {
        const Vector3& a = points[size_t(n->value)].pos;
        const Vector3& b = points[size_t((n->next ? n->next : outer->head)->value)].pos;
        area += double(a.x) * b.z - double(b.x) * a.z;
    }
    LinkedList reversed;
    LinkedList_construct(&reversed);
    // Pushing each index to the front turns 1, 2, 3 into 3, 2, 1, which flips the winding without
    // touching the contour itself.
    if (area < 0.0)
        for (const LinkedListNode* n = outer->head; n; n = n->next) linkedListPushFront(&reversed, n->value);
    const int outside = isRingOutsideRing(area < 0.0 ? &reversed : outer, points.data(), int(points.size()),
                                          Vector3{0.0f, 1.0f, 0.0f}, inner);
    listClear(&reversed);
    return outside == 0;
}

// The normalisation of the outline being flattened.
float normMinX = 0.0f, normZOffset = 0.0f;
float normaliseX(FT_Pos x) { return (float(x) / 64.0f - normMinX) / 128.0f; }
// The sign change turns the font's upward y into negative z.
float normaliseZ(FT_Pos y) { return -(float(y) / 64.0f - normZOffset) / 128.0f; }

// Flattens one contour of the outline into points: conic arcs (and the cubic
// ones of CFF fonts) become `segments` straight pieces each. False when the
// glyph's points would pass the work limit.
bool flattenContour(const FT_Outline& o, int first, int last, int segments, std::vector<MeshVertex>* points,
                    LinkedList* out)
{
    struct Step {
        float x, z;
        int tag;
    };
    auto step = [&](int i) {
        return Step{normaliseX(o.points[i].x), normaliseZ(o.points[i].y), FT_CURVE_TAG(o.tags[i])};
    };
    // The limit is tested before anything is added. Contours store indices because push_back may
    // move the array, which would break pointers into it.
    auto emit = [&](float x, float z) {
        if (int(points->size()) >= kText3DMaxPoints) return false;
        MeshVertex v{};
        v.pos = Vector3{x, 0.0f, z};
        points->push_back(v);
        intListAppend(out, int(points->size()) - 1);
        return true;
    };
    const int count = last - first + 1;
    int start = -1;
    // Looks for the first on-curve point, since a curve needs a known pen position to start from.
    for (int i = 0; i < count && start < 0; i++)
        if (FT_CURVE_TAG(o.tags[first + i]) == FT_CURVE_TAG_ON) start = i;
    // The walk after the start point, closed by the start point itself; a
    // contour of control points alone starts between its last and first.
    std::vector<Step> walk;
    Step origin;
    if (start >= 0) {
        origin = step(first + start);
        // Goes once round the contour from the start point: with 5 points and start 2 the order is
        // 3, 4, 0, 1, and the origin is then added to close it.
        for (int i = 1; i < count; i++) walk.push_back(step(first + (start + i) % count));
    } else {
        const Step a = step(last), b = step(first);
        // Two neighbouring conic controls imply an on-curve point midway between them, and that
        // point serves as the start.
        origin = Step{(a.x + b.x) / 2, (a.z + b.z) / 2, FT_CURVE_TAG_ON};
        for (int i = 0; i < count; i++) walk.push_back(step(first + i));
    }
    walk.push_back(origin);
    const size_t end = walk.size() - 1;  // the closing point, not emitted again
    if (!emit(origin.x, origin.z)) return false;
    Step pen = origin;
    // Samples the Bezier curve from pen at t = k / segments and then adds the end point: 4
    // segments give points at 0.25, 0.5 and 0.75 plus the end. With 1 segment the loop does
    // nothing and the curve becomes a straight line. When closing, the end point is left out
    // because it already heads the list.
    auto arcTo = [&](const Step* c1, const Step* c2, Step to, bool closing) {
        for (int k = 1; k < segments; k++) {
            const float t = float(k) / float(segments), s = 1.0f - t;
            float x, z;
            if (c2) {
                const float wa = s * s * s, w1 = 3 * s * s * t, w2 = 3 * s * t * t, wb = t * t * t;
                x = wa * pen.x + w1 * c1->x + w2 * c2->x + wb * to.x;
                z = wa * pen.z + w1 * c1->z + w2 * c2->z + wb * to.z;
            } else {
                x = s * s * pen.x + 2 * t * s * c1->x + t * t * to.x;
                z = s * s * pen.z + 2 * t * s * c1->z + t * t * to.z;
            }
            if (!emit(x, z)) return false;
        }
        pen = to;
        return closing || emit(to.x, to.z);
    };
    size_t j = 0;
    while (j < walk.size()) {
        const Step p = walk[j];
        if (p.tag == FT_CURVE_TAG_ON) {
            pen = p;
            // The closing point equals the first point emitted, and adding it again would make an
            // edge of zero length.
            if (j != end && !emit(p.x, p.z)) return false;
            j++;
        } else if (p.tag == FT_CURVE_TAG_CONIC) {
            const Step q = walk[j + 1];  // the walk ends on an on-curve point
            if (q.tag == FT_CURVE_TAG_CONIC) {
                // The arc ends at the implied midpoint of the two controls. Only p is consumed,
                // because q is the control of the next arc.
                if (!arcTo(&p, nullptr, Step{(p.x + q.x) / 2, (p.z + q.z) / 2, FT_CURVE_TAG_ON}, false)) return false;
                j++;
            } else {
                // q is a real end point and is consumed with its control, so the main loop does
                // not emit it a second time.
                if (!arcTo(&p, nullptr, q, j + 1 == end)) return false;
                j += 2;
            }
        } else {  // cubic: two controls, then the end point
            // If the walk ends before both controls and the end point are found, the origin and
            // the closing point stand in, so no index passes the end of the walk.
            const Step c2 = j + 1 < walk.size() ? walk[j + 1] : origin;
            const size_t e = j + 2 < walk.size() ? j + 2 : end;
            if (!arcTo(&p, &c2, walk[e], e == end)) return false;
            j = e + 1;
        }
    }
    return true;
}

// The material of a part: its effect with the effect flag, else its texture.
void setPartMaterial(MeshFace* f, int part)
{
    // Effect numbers from 0 up win; the reset value -1 means none. Both kinds of number share the
    // texture field as 16 bits, and extra2 tells them apart.
    if (g.partEffect[part] >= 0) {
        f->texture = int16_t(g.partEffect[part]);
        f->extra2 = 1;
    } else {
        f->texture = int16_t(g.partTexture[part]);
        f->extra2 = 0;
    }
}

void setVertex(MeshVertex* v, float x, float y, float z, float u, float w, int part)
{
    MeshVertex_construct(v);
    v->pos = Vector3{x, y, z};
    v->uv = Vector2{u, w};
    const Vector4& c = g.partColour[part];
    v->colour[0] = c.x;
    v->colour[1] = c.y;
    v->colour[2] = c.z;
    v->colour[3] = c.w;
}

// The outward offset of ring point i for the rim: the unit vector (a.z,
// -a.x) / |a| times the corner factor m = 1 / |a|, the secant of half the
// turn, a being the mean of the unit edges into and out of the point.
Point2 rimOffset(const std::vector<MeshVertex>& points, const std::vector<int>& ring, size_t i)
{
    const size_t k = ring.size();
    const Vector3& p = points[size_t(ring[i])].pos;
    const Vector3& prev = points[size_t(ring[(i + k - 1) % k])].pos;
    const Vector3& next = points[size_t(ring[(i + 1) % k])].pos;
    auto unit = [](float x, float z) {
        const float l = std::sqrt(x * x + z * z);
        // An edge of zero length adds no direction instead of dividing by zero.
        return l > 0.0f ? Point2{x / l, z / l} : Point2{0.0f, 0.0f};
    };
    const Point2 e1 = unit(p.x - prev.x, p.z - prev.z), e2 = unit(next.x - p.x, next.z - p.z);
    const Point2 a{(e1.x + e2.x) / 2.0f, (e1.z + e2.z) / 2.0f};
    const float length = std::sqrt(a.x * a.x + a.z * a.z);
    // Near a reversal the two edges cancel and the corner factor would grow without bound.
    if (length < 1e-6f) return Point2{e1.z, -e1.x};  // a reversal: straight out of the first edge
    // For a right-angle corner with edges (1,0) and (0,1), a is (0.5, 0.5), its length 0.707 and m
    // 1.414, so the offset is (1, -1): both edges move out by exactly one unit.
    const float m = 1.0f / length;
    return Point2{a.z / length * m, -a.x / length * m};
}

// Lays out the n front cap vertices, then n back ones, then for each contour its rings from back
// to front. The faces follow the same order, caps before bands, and all indices are computed from
// this layout.
MeshObject* buildMesh(const std::vector<MeshVertex>& points, std::vector<GlyphContour>& contours,
                      const TriangulationOutput& caps)
{
    const int n = int(caps.vertices.size()), t = int(caps.faces.size());
    std::vector<std::vector<int>> rings;
    int R = 0, E = 0;
    for (GlyphContour& c : contours) {
        std::vector<int> ring = indicesOf(&c.points);
        if (ring.size() < 3) continue;
        // One vertex more than the ring has points: the first is repeated at the end so the
        // texture can run to its full repeat without a seam.
        R += int(ring.size()) + 1;
        E += int(ring.size());
        rings.push_back(std::move(ring));
    }
    const bool rim = g.rimOn != 0;
    const int ringSets = rim ? 4 : 2, bands = rim ? 3 : 1;
    MeshObject* mesh = newMeshObject();
    std::strcpy(mesh->name, "OBJ");
    // These totals must match what the loops below write, as vertex and face advance unchecked. A
    // square with 4 cap vertices and 2 cap faces needs 2*4 + 2*5 = 18 vertices and 2*2 + 2*4 = 12
    // faces without a rim, 28 and 28 with one.
    MeshObject_allocate(mesh, 2 * n + ringSets * R, 2 * t + 2 * bands * E);
    if (mesh->vertexCount == 0) return mesh;
    // The caps with texture coordinates over the cap box.
    float minX = 1e30f, maxX = -1e30f, minZ = 1e30f, maxZ = -1e30f;
    for (const MeshVertex& v : caps.vertices) {
        minX = std::fmin(minX, v.pos.x);
        maxX = std::fmax(maxX, v.pos.x);
        minZ = std::fmin(minZ, v.pos.z);
        maxZ = std::fmax(maxZ, v.pos.z);
    }
    // A box without extent falls back to 1, which avoids a division by zero.
    const float spanX = maxX > minX ? maxX - minX : 1.0f, spanZ = maxZ > minZ ? maxZ - minZ : 1.0f;
    for (int i = 0; i < n; i++) {
        const Vector3& p = caps.vertices[size_t(i)].pos;
        const float u = (p.x - minX) / spanX, w = (p.z - minZ) / spanZ;
        // The caps lie at plus and minus depth, so the text is twice depth thick. Keeping the same
        // order in both lets a back face use the front index plus n.
        setVertex(&mesh->vertices[i], p.x, g.depth, p.z, u, w, 0);
        setVertex(&mesh->vertices[n + i], p.x, -g.depth, p.z, u, w, 1);
    }
    int face = 0;
    for (const EmittedFace& f : caps.faces) {
        MeshFace& front = mesh->faces[face++];
        front.v[0] = f.v0;
        front.v[1] = f.v1;
        front.v[2] = f.v2;
        setPartMaterial(&front, 0);
        MeshFace& back = mesh->faces[face++];
        back.v[0] = n + f.v0;
        // The last two corners are swapped so that the back cap faces the opposite way.
        back.v[1] = n + f.v2;
        back.v[2] = n + f.v1;
        setPartMaterial(&back, 1);
    }
    // The rings, per contour A (back edge), [B, C (rim)], D (front edge).
    int vertex = 2 * n;
    for (const std::vector<int>& ring : rings) {
        const int k = int(ring.size());
        int starts[4];
        for (int set = 0; set < ringSets; set++) {
            starts[set] = vertex;
            const bool isA = set == 0, isD = set == ringSets - 1;
            // The part chosen here sets only the vertex colour; the band loop below picks the
            // faces' material separately.
            float y, v;
            int part;
            if (isA) {
                y = -g.depth, v = 0.0f, part = 2;
            } else if (isD) {
                // With a rim, v runs 0, 1, 1, 0 over the four rings, so the outer bands mirror
                // each other and the middle one holds v at 1.
                y = g.depth, v = rim ? 0.0f : 1.0f, part = 4;
            } else {
                // The two rim rings lie evenly about y = depth: a depth of 0.1 and a strength of
                // 0.8 put them at 0.08 and 0.12.
                y = (set == 1 ? g.rimStrength : 2.0f - g.rimStrength) * g.depth, v = 1.0f, part = 3;
            }
            for (int i = 0; i <= k; i++) {
                const size_t at = size_t(i % k);
                Vector3 p = points[size_t(ring[at])].pos;
                if (!isA && !isD) {
                    const Point2 o = rimOffset(points, ring, at);
                    // Half the inset is applied on each side, so an inset of 0.04 moves every edge
                    // out by 0.02, corners included.
                    p.x += g.rimInset / 2.0f * o.x;
                    p.z += g.rimInset / 2.0f * o.z;
                }
                // u grows evenly per point, not by edge length: 4 points and a repeat of 2 give 0,
                // 0.5, 1, 1.5 and 2.
                setVertex(&mesh->vertices[vertex++], p.x, y, p.z, float(i) * g.sideUvRepeat / float(k), v, part);
            }
        }
        for (int band = 0; band < bands; band++) {
            const int p = starts[band], q = starts[band + 1];
            const int part = band == 0 ? 3 : 4;
            for (int j = 0; j < k; j++) {
                MeshFace& f1 = mesh->faces[face++];
                // Each quad between two neighbouring rings is split along the diagonal from p + j
                // to q + j + 1. The repeated last vertex makes j + 1 valid without wrapping.
                f1.v[0] = p + j, f1.v[1] = p + j + 1, f1.v[2] = q + j + 1;
                setPartMaterial(&f1, part);
                MeshFace& f2 = mesh->faces[face++];
                f2.v[0] = p + j, f2.v[1] = q + j + 1, f2.v[2] = q + j;
                setPartMaterial(&f2, part);
            }
        }
    }
    refreshFaceVertexPointers(mesh);
    computeVertexNormalsShared(mesh, -1);
    // Moves the leftmost vertex to x = 0, because the rim may reach past the outline. The text
    // assembly relies on this to set a glyph's left edge at the pen.
    float least = 1e30f;
    for (int i = 0; i < mesh->vertexCount; i++) least = std::fmin(least, mesh->vertices[i].pos.x);
    for (int i = 0; i < mesh->vertexCount; i++) mesh->vertices[i].pos.x -= least;
    for (int i = 0; i < mesh->faceCount; i++) mesh->faces[i].tag = 0;
    return mesh;
}

// The glyph's mesh, or null (and its advance) as buildGlyphMesh3D tells.
MeshObject* makeGlyph(int c)
{
    // Cleared first, so a failure further down leaves the character without width.
    g.glyphAdvance[c] = 0.0f;
    if (!g.face) return nullptr;
    FT_Face face = g.face;
    // A character the font lacks maps to glyph index 0, so the font's own missing-character glyph
    // is built for it.
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(c)), kLoadFlags) != 0) return nullptr;
    FT_GlyphSlot slot = face->glyph;
    if (c == ' ') {
        g.glyphAdvance[c] = float(slot->advance.x) / kAdvanceUnits;
        return nullptr;
    }
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
    const FT_Outline& o = slot->outline;
    if (o.n_contours <= 0 || o.n_points <= 0) {
        g.glyphAdvance[c] = float(slot->advance.x) / kAdvanceUnits;  // an empty outline keeps its advance
        return nullptr;
    }
    if (o.n_contours > kText3DMaxContours || o.n_points > kText3DMaxPoints) {
        debugPrintf("3D text: the glyph of character %d is beyond the work limits\n", c);
        return nullptr;
    }
    // Control points count here too, so the minimum may lie left of the curve itself; buildMesh
    // shifts the finished mesh to make up for that.
    FT_Pos minX = o.points[0].x, maxY = o.points[0].y;
    for (int i = 1; i < o.n_points; i++) {
        minX = o.points[i].x < minX ? o.points[i].x : minX;
        maxY = o.points[i].y > maxY ? o.points[i].y : maxY;
    }
    const float top = std::floor(float(slot->metrics.horiBearingY) / 64.0f);
    normMinX = float(minX) / 64.0f;
    // Puts the highest point on a whole pixel: with a maximum y and a bearing of 5820, y is
    // 90.9375 pixels, top is 90 and the offset 0.9375, so that point lands at z = -90/128.
    normZOffset = float(maxY) / 64.0f - top;

    // Stays in force until makeGlyph returns, which covers the clean-up, the nesting, the
    // triangulation and the mesh.
    FineTolerances fine;
    std::vector<MeshVertex> points;
    points.reserve(1024);
    std::vector<GlyphContour> contours(size_t(o.n_contours));
    // All lists are constructed before any is filled, so a failure in an early contour can still
    // clear every one.
    for (GlyphContour& gc : contours) LinkedList_construct(&gc.points);
    int segments = int(g.arcSegments);
    segments = segments < 1 ? 1 : (segments > kText3DMaxArcSegments ? kText3DMaxArcSegments : segments);
    int first = 0;
    for (int k = 0; k < o.n_contours; k++) {
        const int last = o.contours[k];
        // Contour ends must rise and stay inside the point array, since flattenContour indexes the
        // outline without further tests.
        if (last < first || last >= o.n_points ||
            !flattenContour(o, first, last, segments, &points, &contours[size_t(k)].points)) {
            debugPrintf("3D text: the glyph of character %d is beyond the work limits\n", c);
            freeContours(contours);
            return nullptr;
        }
        first = last + 1;
    }
    // Clean-up and boxes.
    const Vector3 up{0.0f, 1.0f, 0.0f};
    for (GlyphContour& gc : contours) {
        // The boxes and the winding below are taken from the cleaned list, so this has to come
        // first.
        simplifyContour(&gc.points, points.data());
        gc.minX = gc.minZ = 1e30f;
        gc.maxX = gc.maxZ = -1e30f;
        for (const LinkedListNode* nd = gc.points.head; nd; nd = nd->next) {
            const Vector3& p = points[size_t(nd->value)].pos;
            gc.minX = std::fmin(gc.minX, p.x), gc.maxX = std::fmax(gc.maxX, p.x);
            gc.minZ = std::fmin(gc.minZ, p.z), gc.maxZ = std::fmax(gc.maxZ, p.z);
        }
        gc.positive = contourWindsPositive(&gc.points, 1, points.data(), up);
    }
    // Nesting: an opener takes the later contours inside its grown box that
    // have a point inside it and the other winding, as holes.
    // Larger boxes open first: fonts list an outline's holes before it as
    // often as after it (DejaVu's O has its inner contour first).
    std::vector<size_t> order(contours.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    auto area = [&](size_t i) { return (contours[i].maxX - contours[i].minX) * (contours[i].maxZ - contours[i].minZ); };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return area(a) > area(b); });
    int groups = 0;
    for (size_t oi = 0; oi < order.size(); oi++) {
        GlyphContour& opener = contours[order[oi]];
        // Skips contours already taken as holes and those too short to enclose an area.
        if (opener.group || opener.points.count < 3) continue;
        opener.group = ++groups;
        opener.opens = true;
        const float cx = (opener.minX + opener.maxX) / 2, cz = (opener.minZ + opener.maxZ) / 2;
        // A box from 10 to 30 has centre 20 and half extent 10, grown to 11, so contours between 9
        // and 31 are considered.
        const float hx = (opener.maxX - opener.minX) / 2 * kNestingGrowth;
        const float hz = (opener.maxZ - opener.minZ) / 2 * kNestingGrowth;
        for (size_t oj = oi + 1; oj < order.size(); oj++) {
            GlyphContour& other = contours[order[oj]];
            if (other.group || other.points.count < 3) continue;
            if (other.minX < cx - hx || other.maxX > cx + hx || other.minZ < cz - hz || other.maxZ > cz + hz) continue;
            // A contour of the same winding, such as a dot inside a ring's hole, stays free and
            // opens a group of its own later.
            if (other.positive == opener.positive) continue;
            // Lying in the box does not prove containment, so the costlier ring test decides,
            // after the cheap tests have thinned the candidates.
            if (!anyPointInside(points, &other.points, &opener.points)) continue;
            other.group = opener.group;
        }
    }
    // Caps, group by group.
    TriangulationOutput caps;
    for (int grp = 1; grp <= groups; grp++) {
        ContourList list;
        ContourList_construct(&list);
        bool openerPositive = false;
        for (int pass = 0; pass < 2; pass++)  // the opener first, then its holes
            for (GlyphContour& gc : contours) {
                if (gc.group != grp || gc.opens != (pass == 0)) continue;
                if (gc.opens) openerPositive = gc.positive;
                Contour* contour = contourListAppend(&list);
                linkedListAssign(&contour->points, &gc.points);
            }
        // The triangulator takes the outline clockwise about its normal:
        // seen from the other side when the opener winds the other way.
        const Vector3 normal = openerPositive ? Vector3{0.0f, -1.0f, 0.0f} : up;
        triangulatePolygon(points.data(), int(points.size()), &list, normal, &caps, 0, 0, 0, 0);
        // Cleared before the limit test, so that exit has only the contours left to free.
        contourListClear(&list);
        if (int(caps.vertices.size()) > kText3DMaxPoints || int(caps.faces.size()) > kText3DMaxPoints) {
            debugPrintf("3D text: the glyph of character %d is beyond the work limits\n", c);
            freeContours(contours);
            return nullptr;
        }
    }
    MeshObject* mesh = buildMesh(points, contours, caps);
    freeContours(contours);
    // The width comes from the built mesh, not from the font's advance: an extent of 0.6 and an
    // inset of 0.04 give 0.61. Only spaces and empty outlines use the font's value.
    g.glyphAdvance[c] = getObjectAxisExtent(mesh, 0) + 0.25f * g.rimInset;
    if (mesh->vertexCount == 0) g.glyphAdvance[c] = 0.0f;
    return mesh;
}

// Takes the pointer by reference and nulls it, so a slot can be released again or refilled without
// a dangling pointer.
void deleteMesh(MeshObject*& mesh)
{
    deleteMeshObject(mesh);
    mesh = nullptr;
}

}  // namespace

void resetText3DParts()
{
    for (int p = 0; p < kText3DParts; p++) {
        g.partColour[p] = Vector4{1.0f, 1.0f, 1.0f, 1.0f};
        g.partTexture[p] = 0;
        g.partEffect[p] = -1;
    }
}

// Also deletes the last text mesh and resets the part colours, textures and effects, so pointers
// handed out earlier become invalid and part settings must be made again.
void releaseText3DGlyphs()
{
    for (int c = 0; c < 256; c++) {
        deleteMesh(g.glyphMeshes[c]);
        g.glyphBuilt[c] = false;
        g.glyphAdvance[c] = 0.0f;
    }
    resetText3DParts();
    deleteMesh(g.text3DMesh);
}

// Replaces the face but keeps cached glyphs; selectFont3D releases those beforehand. False leaves
// no face open.
bool openText3DFace(const char* path, const uint8_t* data, int64_t length)
{
    // The old face goes before its data is cleared, because FreeType reads a memory face from that
    // buffer for as long as the face lives.
    if (g.face) FT_Done_Face(g.face);
    g.face = nullptr;
    g.faceData.clear();
    if (!g.library) return false;
    FT_Face face = nullptr;
    FT_Error error;
    if (data) {
        if (length <= 0) return false;
        // The generator keeps its own copy, so the caller's buffer need not outlive the call.
        g.faceData.assign(data, data + length);
        error = FT_New_Memory_Face(g.library, g.faceData.data(), FT_Long(g.faceData.size()), 0, &face);
    } else {
        error = path ? FT_New_Face(g.library, path, 0, &face) : 1;
    }
    if (error) {
        g.faceData.clear();
        return false;
    }
    FT_Set_Char_Size(face, kCharSize, 0, 0, 0);
    g.face = face;
    return true;
}

// Returns 1 only when a new face was opened; 0 means either a failure or a font that was already
// selected.
int selectFont3D(RenderDevice* device, const char* name, const PackageFileSet* files)
{
    const FontFileLocation where = findFontFile(name, files);
    const std::string resolved =
        where.stored ? std::string(name) : (where.found() ? where.path : std::string(name ? name : ""));
    // Selecting the same font again keeps its glyphs and part settings. A name that failed also
    // stops here and is not tried again.
    if (!lastFontPath.empty() && resolved == lastFontPath) return 0;
    lastFontPath = resolved;
    releaseText3DGlyphs();
    // The face is closed before the library, which would otherwise destroy it and leave g.face
    // dangling.
    if (g.face) FT_Done_Face(g.face);
    g.face = nullptr;
    if (g.library) FT_Done_FreeType(g.library);
    g.library = nullptr;
    FT_Init_FreeType(&g.library);
    g.device = device;
    if (!where.found()) return 0;
    if (where.stored) return openText3DFace(nullptr, where.stored->data, where.stored->length) ? 1 : 0;
    return openText3DFace(where.path.c_str()) ? 1 : 0;
}

void shutdownText3D()
{
    releaseText3DGlyphs();
    if (g.face) FT_Done_Face(g.face);
    g.face = nullptr;
    g.faceData.clear();
    if (g.library) FT_Done_FreeType(g.library);
    g.library = nullptr;
    // Without this, selecting the same font after a shutdown would return early with no face open.
    lastFontPath.clear();
    // Overwriting the generator drops its pointers, so everything they own must be released by
    // now.
    g = Text3DGenerator{};
    resetText3DParts();
}

// Kinds 6 to 11 set values for the whole text, with lengths and factors in thousandths: 250
// becomes 0.25. A kind that names a part takes value as a choice among no texture number, opaque
// black and effect 0. Cached glyphs are not rebuilt.
void setText3DParam(int kind, int value)
{
    switch (kind) {
    case 6: g.depth = float(value) / 1000.0f; return;
    case 7: g.rimInset = float(value) / 1000.0f; return;
    case 8: g.sideUvRepeat = float(value) / 1000.0f; return;
    case 9: g.rimOn = value == 1; return;
    case 10: g.rimStrength = float(value) / 1000.0f; return;
    case 11: g.arcSegments = float(value); return;
    default: break;
    }
    if (kind < 0 || kind >= kText3DParts) return;
    if (value == 0) g.partTexture[kind] = 0;
    if (value == 1) g.partColour[kind] = Vector4{0.0f, 0.0f, 0.0f, 1.0f};
    if (value == 2) g.partEffect[kind] = 0;
}

void setText3DParamValue(int kind, int type, int value)
{
    if (kind < 0 || kind >= kText3DParts) {
        // Kinds that name no part ignore type and are handled as whole-text settings.
        setText3DParam(kind, value);
        return;
    }
    if (type == 0) g.partTexture[kind] = value;
    // The colour is packed with red in the low byte: 33023 is 255 + 128 * 256, giving red 1, green
    // 0.502 and blue 0. Alpha is fixed at 1.
    if (type == 1)
        g.partColour[kind] = Vector4{float(value & 255) / 255.0f, float((value >> 8) & 255) / 255.0f,
                                     float((value >> 16) & 255) / 255.0f, 1.0f};
    if (type == 2) g.partEffect[kind] = value;
}

MeshObject* buildGlyphMesh3D(int c)
{
    if (c < 0 || c > 255) return nullptr;
    if (!g.glyphBuilt[c]) {
        g.glyphMeshes[c] = makeGlyph(c);
        // The flag, not the pointer, marks a finished attempt, so a space with its null mesh is
        // not built again. Without a face it stays false, and a later call tries once more. The
        // cache owns the returned mesh.
        g.glyphBuilt[c] = g.face != nullptr;
    }
    return g.glyphMeshes[c];
}

// Runs over the text twice, first to build the glyphs and sum their advances, then to place them.
// The previous result is deleted at the start, so callers must not keep it across calls. The
// generator owns the new mesh.
MeshObject* generate3DText(const char* text)
{
    deleteMesh(g.text3DMesh);
    if (!text) text = "";
    const size_t length = std::strlen(text);
    float total = 0.0f;
    for (size_t i = 0; i < length; i++) {
        // Each byte is one character code from 0 to 255; multi-byte sequences are not joined.
        const int c = uint8_t(text[i]);
        buildGlyphMesh3D(c);
        total += g.glyphAdvance[c];
    }
    MeshBuilder builder;
    MeshBuilder_init(&builder, kText3DMaxVertices, kText3DMaxFaces);
    Matrix4 identity;
    mat4Identity(&identity);
    float pen = 0.0f;
    for (size_t i = 0; i < length; i++) {
        const int c = uint8_t(text[i]);
        MeshObject* glyph = c == ' ' ? nullptr : g.glyphMeshes[c];
        if (glyph) {
            if (builder.vertexCount + glyph->vertexCount > builder.vertexCapacity ||
                builder.faceCount + glyph->faceCount > builder.faceCapacity)
                break;  // only whole glyphs enter the text
            Matrix4 m = identity;
            // Centres the line on x = 0: advances of 0.6 and 0.4 put the glyphs at -0.5 and 0.1.
            mat4AddTranslation(&m, pen - total / 2.0f, 0.0f, 0.0f);
            // The placed vertices are held in the cached glyph itself, so they must be appended
            // before a repeated letter places the same glyph again.
            computeWorldVerticesWithMatrix(glyph, &m, &identity);
            MeshBuilder_appendWorld(&builder, glyph);
        }
        pen += g.glyphAdvance[c];
    }
    MeshObject* mesh = MeshBuilder_emit(&builder);
    MeshBuilder_destroy(&builder);
    if (mesh) {
        std::strcpy(mesh->name, "OBJ");
        // Recentres on the real bounds, which differ from the summed advances when the text was
        // cut short or ends in spaces.
        if (mesh->vertexCount > 0) centerObjectOnBounds(mesh);
    }
    g.text3DMesh = mesh;
    return mesh;
}
