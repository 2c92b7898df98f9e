// Box, cube, revolved, arc, disk, dome, triangle and stair generators, and
// the axis extent.
#include "mesh/mesh_generators.h"

#include "mesh/mesh_placement.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_builder.h"
#include "mesh/quad_pair_corners.h"
#include "mesh/texture_mapping.h"
#include "mesh/vertex_normals.h"

namespace {

// Single-precision pi and twice pi, so the ring angles are computed wholly in floats; points meant
// to coincide after a full turn are therefore copied or wrapped by index where an exact match
// matters.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Allocates n vertices and m faces and names the object "OBJ"; a count of 0
// or below leaves the object empty instead.
bool allocateNamed(MeshObject* object, long long n, long long m)
{
    // Four bytes take the three letters and the terminating zero. The name is written before the
    // counts are checked, so a refused object carries it too.
    std::memcpy(object->name, "OBJ", 4);
    // The counts arrive as 64-bit values, so a product such as 22 * n cannot wrap before this
    // test. The upper limit also keeps the int index arithmetic of the generators, which runs up
    // to these counts, in range.
    if (n <= 0 || m <= 0 || n > 0x7FFFFFF || m > 0x7FFFFFF) {
        MeshObject_allocate(object, 0, 0);
        return false;
    }
    MeshObject_allocate(object, static_cast<int>(n), static_cast<int>(m));
    return true;
}

// Writes only the three corner indices and the tag. Group, texture, select and the corner
// coordinates are left alone, which is why several generators set them in a loop of their own.
// Indices are not checked against the vertex count.
void setFace(MeshObject* object, int f, int a, int b, int c)
{
    setIntTriple(object->faces[f].v, a, b, c);
    object->faces[f].tag = 0;
}

// The corner coordinates of quad pair (f, f + 1).
void setPairCornerUV(MeshObject* object, int f) { setQuadPairCornerUV(object->faces[f], object->faces[f + 1]); }

// Call this once all positions and faces are written: the pointers are refreshed from the final
// corner indices first, then the normals are computed from the finished geometry. A vertex moved
// afterwards would keep its old normal.
void finishWithNormals(MeshObject* object)
{
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
}

// Angle in radians of step k of n around a full turn; step 2 of 8 gives about 1.5708. Nothing
// guards against n of zero, so callers reject such counts first. k may equal n, which gives the
// full turn rather than wrapping to zero.
float angleOf(int k, int n) { return static_cast<float>(k) * kTwoPi / static_cast<float>(n); }

// Signs of the 24-vertex cube's corners, side by side.
constexpr int kCubeSigns[6][4][3] = {
    {{+1, -1, -1}, {-1, -1, -1}, {-1, -1, +1}, {+1, -1, +1}}, {{-1, +1, -1}, {+1, +1, -1}, {+1, +1, +1}, {-1, +1, +1}},
    {{+1, -1, -1}, {+1, -1, +1}, {+1, +1, +1}, {+1, +1, -1}}, {{+1, -1, +1}, {-1, -1, +1}, {-1, +1, +1}, {+1, +1, +1}},
    {{-1, -1, +1}, {-1, -1, -1}, {-1, +1, -1}, {-1, +1, +1}}, {{-1, -1, -1}, {+1, -1, -1}, {+1, +1, -1}, {-1, +1, -1}},
};

// Fills four vertices for each of the six sides, so no vertex is shared between sides. The sizes
// are full extents centred on the origin: with x, y, z of 2, 4, 6, side 3 corner 2 is vertex 14
// with signs (-1, +1, +1) and lands at (-1, 2, 3). Both cube builders rely on side s owning
// vertices 4s to 4s + 3, in order around the side.
void writeCubeVertices(MeshObject* object, float x, float y, float z)
{
    const Vector2 uv[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    for (int s = 0; s < 6; s++) {
        for (int c = 0; c < 4; c++) {
            MeshVertex& v = object->vertices[4 * s + c];
            const int* sign = kCubeSigns[s][c];
            v.pos = {sign[0] * x / 2.0f, sign[1] * y / 2.0f, sign[2] * z / 2.0f};
            v.uv = uv[c];
        }
    }
}

}  // namespace

// Builds the box from eight shared corners, so three sides meet at each vertex and share its
// normal. The 24-vertex cubes below keep their sides apart instead. The counts are constants
// within the limits, so the result of the allocation is not tested.
void buildBoxMesh(MeshObject* object, float x, float y, float z)
{
    allocateNamed(object, 8, 12);
    // Corners 0 to 3 go around the +z side and 4 to 7 repeat the same x and y signs at -z, so
    // vertex i + 4 lies straight behind vertex i and takes the same coordinates through i % 4.
    const int signs[8][3] = {{-1, +1, +1}, {+1, +1, +1}, {+1, -1, +1}, {-1, -1, +1},
                             {-1, +1, -1}, {+1, +1, -1}, {+1, -1, -1}, {-1, -1, -1}};
    const Vector2 uv[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    for (int i = 0; i < 8; i++) {
        object->vertices[i].pos = {signs[i][0] * x / 2.0f, signs[i][1] * y / 2.0f, signs[i][2] * z / 2.0f};
        object->vertices[i].uv = uv[i % 4];
    }
    // Each side takes two consecutive rows. The loop over pairs below depends on that, since it
    // hands faces f and f + 1 to setPairCornerUV as one quad; reordering single rows would pair
    // triangles of different sides.
    const int faces[12][3] = {{0, 1, 2}, {0, 2, 3}, {3, 2, 6}, {3, 6, 7}, {0, 3, 7}, {0, 7, 4},
                              {1, 0, 4}, {1, 4, 5}, {2, 1, 5}, {2, 5, 6}, {4, 7, 6}, {4, 6, 5}};
    for (int f = 0; f < 12; f++) setFace(object, f, faces[f][0], faces[f][1], faces[f][2]);
    for (int f = 0; f < 12; f += 2) setPairCornerUV(object, f);
    finishWithNormals(object);
    clearMeshTags(object);
}

// Both triangles of a side start at its first corner and follow the order of kCubeSigns: side 1
// gives faces 2 and 3 with corners (4, 5, 6) and (4, 6, 7). buildCubeMesh winds the same sides the
// other way round.
void buildCubeMeshOutward(MeshObject* object, float x, float y, float z)
{
    allocateNamed(object, 24, 12);
    writeCubeVertices(object, x, y, z);
    for (int s = 0; s < 6; s++) {
        setFace(object, 2 * s, 4 * s, 4 * s + 1, 4 * s + 2);
        setFace(object, 2 * s + 1, 4 * s, 4 * s + 2, 4 * s + 3);
        setPairCornerUV(object, 2 * s);
    }
    finishWithNormals(object);
    for (int f = 0; f < 12; f++) {
        object->faces[f].tag = 0;
        object->faces[f].texture = 0;
        object->faces[f].group = 0;
    }
    clearMeshTags(object);
}

void buildCubeMesh(MeshObject* object, float x, float y, float z)
{
    allocateNamed(object, 24, 12);
    writeCubeVertices(object, x, y, z);
    for (int s = 0; s < 6; s++) {
        int b = 4 * s;
        // Both branches reverse the winding of buildCubeMeshOutward but split the quad
        // differently. The first two sides are cut from corner 0 to corner 2, the other four from
        // corner 1 to corner 3. The starting corner also decides which vertex receives which
        // corner coordinate.
        if (s < 2) {
            setFace(object, 2 * s, b, b + 2, b + 1);
            setFace(object, 2 * s + 1, b, b + 3, b + 2);
        } else {
            setFace(object, 2 * s, b + 3, b + 2, b + 1);
            setFace(object, 2 * s + 1, b + 3, b + 1, b);
        }
        setPairCornerUV(object, 2 * s);
    }
    finishWithNormals(object);
    for (int f = 0; f < 12; f++) {
        MeshFace& face = object->faces[f];
        face.tag = 0;
        face.select = 0;
        face.group = 0;
        face.texture = 0;
    }
    clearMeshTags(object);
    mapperInvertX(object);
}

// The point is vertex 0 at y = -h/2 and the flat end is at y = +h/2. The rim is stored twice,
// vertices 2 to n + 1 for the slope and n + 2 to 2n + 1 for the flat end, so the two do not share
// normals. With n = 8 that makes 18 vertices and 16 faces.
void buildConeMesh(MeshObject* object, float h, float r, int n)
{
    if (n <= 0 || !allocateNamed(object, 2LL * n + 2, 2LL * n)) {
        // A non-positive n skips the first allocation because of the short circuit, so the object
        // is emptied here explicitly. The other generators with a variable count do the same.
        allocateNamed(object, 0, 0);
        return;
    }
    object->vertices[0].pos = {0.0f, -h / 2.0f, 0.0f};
    object->vertices[1].pos = {0.0f, h / 2.0f, 0.0f};
    for (int k = 0; k < n; k++) {
        float t = angleOf(k, n);
        Vector3 p = {r * std::cos(t), h / 2.0f, r * std::sin(t)};
        object->vertices[2 + k].pos = p;
        object->vertices[n + 2 + k].pos = p;
    }
    for (int k = 0; k < n; k++) {
        // The modulo closes the ring onto its first vertex, so no seam vertex is needed: with n =
        // 8 the last slope face uses vertices 0, 2 and 9. The flat end runs its rim in the
        // opposite order because it faces the other way.
        setFace(object, k, 0, 2 + (k + 1) % n, 2 + k);
        setFace(object, n + k, 1, n + 2 + k, n + 2 + (k + 1) % n);
    }
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        face.select = 0;
        face.group = 0;
        face.texture = 0;
    }
    applyTagCommand(object, 0x2000000);
    finishWithNormals(object);
    clearMeshTags(object);
}

// Returns what the final mapperInvertX call returns, or 0 when the side count is refused and the
// object is left empty.
int buildCylinderMesh(MeshObject* object, float h, float r, int n)
{
    // Two cap centres, four vertices for each side quad and one rim vertex per side for each cap
    // make 6n + 2. With n = 8 the side quads hold vertices 2 to 33, the top rim 34 to 41 and the
    // bottom rim 42 to 49.
    if (n <= 0 || !allocateNamed(object, 6LL * n + 2, 4LL * n)) {
        allocateNamed(object, 0, 0);
        return 0;
    }
    object->vertices[0].pos = {0.0f, h / 2.0f, 0.0f};
    object->vertices[1].pos = {0.0f, -h / 2.0f, 0.0f};
    for (int k = 0; k < n; k++) {
        float t0 = angleOf(k, n);
        float t1 = angleOf(k + 1, n);
        object->vertices[2 + 4 * k].pos = {r * std::cos(t0), h / 2.0f, r * std::sin(t0)};
        object->vertices[3 + 4 * k].pos = {r * std::cos(t1), h / 2.0f, r * std::sin(t1)};
        object->vertices[4 + 4 * k].pos = {r * std::cos(t1), -h / 2.0f, r * std::sin(t1)};
        object->vertices[5 + 4 * k].pos = {r * std::cos(t0), -h / 2.0f, r * std::sin(t0)};
        // Maps the unit circle into the unit square for the caps, so angle 0 gives (1, 0.5) and a
        // quarter turn (0.5, 1). The radius does not enter, so the cap image scales with the
        // cylinder.
        Vector2 uv = {std::cos(t0) / 2.0f + 0.5f, std::sin(t0) / 2.0f + 0.5f};
        MeshVertex& top = object->vertices[4 * n + 2 + k];
        MeshVertex& bottom = object->vertices[5 * n + 2 + k];
        top.pos = {r * std::cos(t0), h / 2.0f, r * std::sin(t0)};
        bottom.pos = {r * std::cos(t0), -h / 2.0f, r * std::sin(t0)};
        top.uv = uv;
        bottom.uv = uv;
    }
    for (int k = 0; k < n; k++) {
        // The side quads fill faces 0 to 2n - 1. The cap faces follow in pairs, top then bottom
        // for each k, so both caps are interleaved in the second half of the array.
        setQuadFacesMapped(object, 2 * k, 2 + 4 * k, 3 + 4 * k, 4 + 4 * k, 5 + 4 * k);
        setFace(object, 2 * n + 2 * k, 0, 4 * n + 2 + (k + 1) % n, 4 * n + 2 + k);
        setFace(object, 2 * n + 2 * k + 1, 1, 5 * n + 2 + k, 5 * n + 2 + (k + 1) % n);
    }
    for (int f = 0; f < object->faceCount; f++) {
        object->faces[f].group = 0;
        object->faces[f].texture = 0;
    }
    applyTagCommand(object, 0x2000000);
    finishWithNormals(object);
    clearMeshTags(object);
    mapperInvertY(object);
    return mapperInvertX(object);
}

// Tube along z without end caps. Each ring has n + 1 vertices, the last one doubling the first. It
// stops after the faces: no normals are computed, no face vertex pointers refreshed and no tags
// cleared here, nor in buildTrunkSegmentMesh, so a caller needing those must see to them.
void buildFrustumTubeMesh(MeshObject* object, float length, float rTop, float rBottom, int n)
{
    if (n <= 0 || !allocateNamed(object, 2LL * n + 2, 2LL * n)) {
        allocateNamed(object, 0, 0);
        return;
    }
    float fn = static_cast<float>(n);
    for (int k = 0; k < n; k++) {
        float t = angleOf(k, n);
        MeshVertex& top = object->vertices[k];
        MeshVertex& bottom = object->vertices[n + 1 + k];
        top.pos = {rTop * std::cos(t), rTop * std::sin(t), length / 2.0f};
        top.uv = {static_cast<float>(k) / fn, 0.0f};
        bottom.pos = {rBottom * std::cos(t), rBottom * std::sin(t), -length / 2.0f};
        bottom.uv = {static_cast<float>(k) / fn, 1.0f};
    }
    // The closing column is copied from column 0 instead of being computed at a full turn, where
    // rounding would leave its position slightly off. It makes the k + 1 and n + 2 + k indices
    // below valid without a modulo: with n = 6 the last quad uses vertices 5, 6, 13 and 12.
    object->vertices[n].pos = object->vertices[0].pos;
    object->vertices[n].uv = object->vertices[0].uv;
    object->vertices[2 * n + 1].pos = object->vertices[n + 1].pos;
    object->vertices[2 * n + 1].uv = object->vertices[n + 1].uv;
    for (int k = 0; k < n; k++) {
        setFace(object, 2 * k, k, k + 1, n + 2 + k);
        setFace(object, 2 * k + 1, k, n + 2 + k, n + 1 + k);
        setPairCornerUV(object, 2 * k);
    }
}

void buildTrunkSegmentMesh(MeshObject* object, float length, float rTop, float foot, int n)
{
    if (n <= 0 || !allocateNamed(object, 4LL * n + 4, 6LL * n)) {
        allocateNamed(object, 0, 0);
        return;
    }
    // Ring by ring from the top: with rTop = 1 and foot = 2 the radii are 1, 1.3, 1.5 and 3, and
    // with length = 10 the heights are 5, -1, -3 and -5. The v values are the same fractions of
    // the length, so the texture is not stretched between the unevenly spaced rings. Change z and
    // v together.
    const float radius[4] = {rTop, 0.7f * rTop + 0.3f * foot, (rTop + foot) / 2.0f, 1.5f * foot};
    const float z[4] = {length / 2.0f, length / 2.0f - 0.6f * length, length / 2.0f - 0.8f * length, -length / 2.0f};
    const float v[4] = {0.0f, 0.6f, 0.8f, 1.0f};
    float fn = static_cast<float>(n);
    int stride = n + 1;
    for (int k = 0; k < n; k++) {
        float t = angleOf(k, n);
        for (int j = 0; j < 4; j++) {
            float rho = radius[j];
            if (j == 3 && n == 3) {
                // The three-sided trunk gets an uneven foot, one radius per vertex.
                int q = std::rand() % 15;
                // The factor runs from 1 for q = 0 to about 1.47 for q = 14, in place of the fixed
                // 1.5. The draws come from the C library's shared generator, so the shape depends
                // on its seed and on earlier draws.
                rho = foot * ((static_cast<float>(q) / 15.0f + 2.0f) / 2.0f);
            }
            MeshVertex& vertex = object->vertices[j * stride + k];
            vertex.pos = {rho * std::cos(t), rho * std::sin(t), z[j]};
            vertex.uv = {static_cast<float>(k) / fn, v[j]};
        }
    }
    // This has to follow the vertex loop and has to copy: the foot radii of a three-sided trunk
    // are random, so computing the closing column afresh would tear the seam open.
    for (int j = 0; j < 4; j++) {
        object->vertices[j * stride + n].pos = object->vertices[j * stride].pos;
        object->vertices[j * stride + n].uv = object->vertices[j * stride].uv;
    }
    for (int j = 0; j < 3; j++) {
        for (int k = 0; k < n; k++) {
            int p = j * stride + k;
            int s = (j + 1) * stride + k;
            // Band j starts after the 2n faces of each band above it: with n = 3, band 2 and side
            // 1 give face 14, whose quad lies between vertices 9 and 10 of one ring and 13 and 14
            // of the next.
            int f = 2 * j * n + 2 * k;
            setFace(object, f, p, p + 1, s + 1);
            setFace(object, f + 1, p, s + 1, s);
            setPairCornerUV(object, f);
        }
    }
}

// Builds a shaft with a cone head along +z from the origin. The 8n - 2 faces are n for the cone,
// 2n for each of three bands between rings, and n - 2 for the fan that closes the base; with n = 8
// that is 8 + 48 + 6 = 62.
void buildArrowMesh(MeshObject* object, float length, float r, int n)
{
    // One side would write more faces than 8n - 2 holds.
    if (n < 2 || !allocateNamed(object, 4LL * n + 1, 8LL * n - 2)) {
        allocateNamed(object, 0, 0);
        return;
    }
    MeshVertex& tip = object->vertices[0];
    tip.pos = {0.0f, 0.0f, length};
    tip.colour[0] = tip.colour[1] = tip.colour[2] = tip.colour[3] = 1.0f;
    // Rings 0 and 1 coincide at the base: ring 0 carries the closing fan and ring 1 the shaft, and
    // the band between them has no area but still takes its 2n faces. Rings 2 and 3 share the
    // height 0.8 and differ in radius, so their band is the flat underside of the head.
    const float rho[4] = {r, r, r, 2.0f * r};
    const float zs[4] = {0.0f, 0.0f, 0.8f, 0.8f};
    const float grey[4] = {1.0f, 1.0f, 1.0f, 0.75f};
    for (int j = 0; j < 4; j++) {
        for (int k = 0; k < n; k++) {
            float t = angleOf(k, n);
            MeshVertex& v = object->vertices[1 + j * n + k];
            v.pos = {rho[j] * std::cos(t), rho[j] * std::sin(t), length * zs[j]};
            v.uv = {std::cos(t) / 2.0f + 0.5f, std::sin(t) / 2.0f + 0.5f};
            v.colour[0] = v.colour[1] = v.colour[2] = grey[j];
            v.colour[3] = 1.0f;
        }
    }
    for (int k = 0; k < n; k++) setFace(object, k, 3 * n + 1 + k, 0, 3 * n + 1 + (k + 1) % n);
    auto ring = [n](int j, int k) { return 1 + j * n + k; };
    int f = n;
    for (int j = 0; j < 3; j++) {
        for (int k = 0; k < n; k++) {
            setQuadFacesMapped(object, f, ring(j, k), ring(j + 1, k), ring(j + 1, (k + 1) % n), ring(j, (k + 1) % n));
            f += 2;
        }
    }
    // Fans ring 0 from its first vertex, so the indices are vertex numbers starting at 1. The cone
    // and bands have filled 7n faces by now. With n = 2 the loop does not run, and the 14 faces
    // written so far are exactly 8n - 2.
    for (int g = 2; g <= n - 1; g++) setFace(object, 7 * n + g - 2, 1, g, g + 1);
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        face.group = 0;
        face.texture = 0;
        face.ref = 0;
        face.tag = 0;
    }
    finishWithNormals(object);
}

namespace {

// The half annulus of radii r1 and r2, half-depth d, shifted up by lift.
void buildHalfAnnulus(MeshObject* object, float r1, float r2, float d, float lift, int n)
{
    // Each of the n + 1 cross-sections has 8 vertices, and the two end caps add 4 each, hence 8n +
    // 16. Each step has four quads, and the caps add two more.
    if (n <= 0 || !allocateNamed(object, 8LL * n + 16, 8LL * n + 4)) {
        allocateNamed(object, 0, 0);
        return;
    }
    // Entries 4 to 7 repeat the four corners of entries 0 to 3. The curved inner and outer walls
    // use the first set and the flat sides at +d and -d the second, so walls and sides meet in an
    // edge without sharing vertices.
    const float radius[8] = {r1, r1, r2, r2, r1, r1, r2, r2};
    const float zs[8] = {-d, d, -d, d, -d, d, -d, d};
    const float vs[8] = {0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f};
    for (int i = 0; i <= n; i++) {
        // Sweeps from -pi to 0, the half below the x axis, so the opening points to +y. With n = 4
        // the sections are 45 degrees apart.
        float phi = static_cast<float>(i) * kPi / static_cast<float>(n) - kPi;
        float fr = static_cast<float>(i) / static_cast<float>(n);
        for (int c = 0; c < 8; c++) {
            MeshVertex& v = object->vertices[8 * i + c];
            v.pos = {radius[c] * std::cos(phi), radius[c] * std::sin(phi), zs[c]};
            v.uv = {fr, vs[c]};
        }
    }
    const float capAngle[2] = {-kPi, 0.0f};
    for (int e = 0; e < 2; e++) {
        for (int c = 0; c < 4; c++) {
            MeshVertex& v = object->vertices[8 * n + 8 + 4 * e + c];
            float rho = c < 2 ? r1 : r2;
            v.pos = {rho * std::cos(capAngle[e]), rho * std::sin(capAngle[e]), (c % 2) ? d : -d};
        }
    }
    // Runs after the end caps are written so that they rise together with the sections.
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].pos.y += lift;
    for (int i = 0; i < n; i++) {
        int b = 8 * i;
        int f = 8 * i;
        setFace(object, f, b, b + 8, b + 9);
        setFace(object, f + 1, b, b + 9, b + 1);
        setFace(object, f + 2, b + 3, b + 11, b + 10);
        setFace(object, f + 3, b + 3, b + 10, b + 2);
        setFace(object, f + 4, b + 5, b + 13, b + 15);
        setFace(object, f + 5, b + 5, b + 15, b + 7);
        setFace(object, f + 6, b + 6, b + 14, b + 12);
        setFace(object, f + 7, b + 6, b + 12, b + 4);
        for (int p = 0; p < 8; p += 2) setPairCornerUV(object, f + p);
    }
    int c = 8 * n + 8;
    setFace(object, 8 * n, c, c + 1, c + 3);
    setFace(object, 8 * n + 1, c, c + 3, c + 2);
    // At the two ends the radius grows in opposite x directions, so the same corner order would
    // mirror the second cap. Starting from its outer pair gives both caps the same facing.
    setFace(object, 8 * n + 2, c + 6, c + 7, c + 5);
    setFace(object, 8 * n + 3, c + 6, c + 5, c + 4);
    setPairCornerUV(object, 8 * n);
    setPairCornerUV(object, 8 * n + 2);
    for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = 0;
    finishWithNormals(object);
    clearMeshTags(object);
}

}  // namespace

void buildHalfPipeMesh(MeshObject* object, float a, float b, float c, int n)
{
    // Here a and b are the two radii and c the half-depth, and the lift is a + c / 2. Unlike in
    // buildArcMesh, the wall thickness b - a is independent of the depth.
    buildHalfAnnulus(object, a, b, c, (2.0f * a + c) / 2.0f, n);
}

void buildArcMesh(MeshObject* object, float a, float w, int n)
{
    // The wall is w thick and reaches w to either side in z. With a = 2 and w = 1 the radii are 2
    // and 3 and the lift is 2.5, so the ends stand at y = 2.5 and, for an even n, the lowest point
    // is at y = -0.5.
    buildHalfAnnulus(object, a, a + w, w, (2.0f * a + w) / 2.0f, n);
}

void makeDiskMesh(MeshObject* object, float radius, int segments, int rings)
{
    int s = segments;
    int n = rings;
    // Ring 0 is a full row of s + 1 vertices, all at the centre, and each ring has a closing
    // column at j = s. The centre thus needs no special case; in the innermost band the first
    // triangle of each quad has no area but is still counted in 2 * s * n.
    if (s <= 0 || n <= 0 || !allocateNamed(object, (n + 1LL) * (s + 1LL), 2LL * s * n)) {
        allocateNamed(object, 0, 0);
        return;
    }
    auto vertex = [s](int i, int j) { return i * (s + 1) + j; };
    for (int i = 0; i <= n; i++) {
        float rho = static_cast<float>(i) * radius / static_cast<float>(n);
        for (int j = 0; j <= s; j++) {
            float phi = static_cast<float>(j) * kTwoPi / static_cast<float>(s);
            MeshVertex& v = object->vertices[vertex(i, j)];
            v.pos = {rho * std::cos(phi), 0.0f, rho * std::sin(phi)};
            v.uv = {static_cast<float>(j) / static_cast<float>(n), static_cast<float>(i) / static_cast<float>(n)};
        }
    }
    int f = 0;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < s; j++) {
            setFace(object, f, vertex(i, j), vertex(i, j + 1), vertex(i + 1, j + 1));
            setFace(object, f + 1, vertex(i, j), vertex(i + 1, j + 1), vertex(i + 1, j));
            setPairCornerUV(object, f);
            f += 2;
        }
    }
    finishWithNormals(object);
    clearMeshTags(object);
}

void makeDomeMesh(MeshObject* object, float radius, int segments)
{
    int s = segments;
    // The ring count follows from the segments, so 4 is the least segment count that gives a dome.
    // With s = 8 there are 4 rings, 8 * 7 = 56 faces and 37 vertices, the pole included.
    int n = s / 2;
    // Fewer than two rings make no dome (one ring would be a flat fan).
    if (n < 2 || !allocateNamed(object, n * (s + 1LL) + 1, s * (2LL * n - 1))) {
        allocateNamed(object, 0, 0);
        return;
    }
    MeshVertex& pole = object->vertices[0];
    pole.pos = {0.0f, -radius, 0.0f};
    pole.uv = {-1.5f, 0.0f};
    pole.colour[0] = pole.colour[1] = pole.colour[2] = 0.0f;
    pole.colour[3] = 1.0f;
    auto vertex = [s](int i, int j) { return 1 + i * (s + 1) + j; };
    for (int i = 0; i < n; i++) {
        // Ring 0 lies at y = 0 and the rings descend towards the pole at -radius without reaching
        // it: with four rings they stand at 0, 22.5, 45 and 67.5 degrees. Vertex 0 is the pole,
        // which is why the index function starts at 1.
        float theta = static_cast<float>(i) * (kPi / 2.0f) / static_cast<float>(n);
        for (int j = 0; j <= s; j++) {
            // Odd rings are turned by half a segment, so each vertex sits between two of the next
            // ring and the bands are made of roughly even triangles.
            float phi = (static_cast<float>(j) + 0.5f * static_cast<float>(i % 2)) * kTwoPi / static_cast<float>(s);
            MeshVertex& v = object->vertices[vertex(i, j)];
            v.pos = {radius * std::cos(theta) * std::cos(phi), -radius * std::sin(theta),
                     radius * std::cos(theta) * std::sin(phi)};
            // Falls from 0.5 at the rim to 0 at the pole. Cubed for the colour, it gives a grey of
            // 0.125 at the rim fading to the black set on the pole.
            float e = 0.5f - std::sin(theta) / 2.0f;
            v.uv = {e, static_cast<float>(j) / static_cast<float>(s)};
            v.colour[0] = v.colour[1] = v.colour[2] = e * e * e;
            v.colour[3] = 1.0f;
        }
    }
    int f = 0;
    for (int i = 0; i + 1 < n; i++) {
        for (int j = 0; j < s; j++) {
            // The diagonal must follow the half-segment turn. From an even ring, vertex j of the
            // next ring lies between j and j + 1 of this one; from an odd ring it is vertex j + 1.
            // A single split for both would give long, slanted triangles in every second band.
            if (i % 2 == 0) {
                setFace(object, f++, vertex(i, j + 1), vertex(i + 1, j), vertex(i, j));
                setFace(object, f++, vertex(i, j + 1), vertex(i + 1, j + 1), vertex(i + 1, j));
            } else {
                setFace(object, f++, vertex(i, j), vertex(i, j + 1), vertex(i + 1, j + 1));
                setFace(object, f++, vertex(i, j), vertex(i + 1, j + 1), vertex(i + 1, j));
            }
        }
    }
    for (int j = 0; j < s; j++) setFace(object, f++, 0, vertex(n - 1, j), vertex(n - 1, j + 1));
    finishWithNormals(object);
    clearMeshTags(object);
}

// A single flat face in the plane y = 0. For radius 1 its corners are (0, 0, 1), about (-0.87, 0,
// -0.5) and about (0.87, 0, -0.5), with coordinates taken from the same cosines and sines moved
// into 0 to 1.
void makeTriangleMesh(MeshObject* object, float radius)
{
    allocateNamed(object, 3, 1);
    const float degrees[3] = {90.0f, 210.0f, -30.0f};
    for (int i = 0; i < 3; i++) {
        float a = degrees[i] * kPi / 180.0f;
        MeshVertex& v = object->vertices[i];
        v.pos = {radius * std::cos(a), 0.0f, radius * std::sin(a)};
        v.uv = {(std::cos(a) + 1.0f) / 2.0f, (std::sin(a) + 1.0f) / 2.0f};
    }
    setFace(object, 0, 0, 1, 2);
    finishWithNormals(object);
}

// Builds straight or spiral stairs as one closed body with flat treads and a sloping underside.
// The vertices are written in separate groups per surface, and the numbering follows a fixed
// layout: 20 for step 0, 22 for each later step, 4 for the end, which adds up to 22n + 2.
void makeStairsMesh(MeshObject* object, float run, float thickness, float width, float height, int steps,
                    float spiralRadius, float stepDegrees)
{
    int n = steps;
    // The step height divides by n - 1.
    if (n < 2 || !allocateNamed(object, 22LL * n + 2, 12LL * n)) {
        allocateNamed(object, 0, 0);
        return;
    }
    // Step 0 starts at height 0 and step n - 1 ends at the full height, so there are n - 1 rises:
    // 4 steps over a height of 3 rise by 1 each. The low and high functions then go half a
    // thickness below and above each level.
    float h = height / static_cast<float>(n - 1);
    auto low = [&](int j) { return static_cast<float>(j) * h - thickness / 2.0f; };
    auto high = [&](int j) { return static_cast<float>(j) * h + thickness / 2.0f; };
    // Side 0 is the outer side O, 1 the inner side I.
    auto point = [&](int k, int side, float y) -> Vector3 {
        // A spiral radius of zero or less selects the straight stairs, which ignore stepDegrees,
        // while the spiral ignores run. k counts step edges and goes up to n, one more than the
        // step index.
        if (spiralRadius <= 0.0f) {
            return {static_cast<float>(k) * run / static_cast<float>(n), y, side == 0 ? width / 2.0f : -width / 2.0f};
        }
        float phi = static_cast<float>(k) * stepDegrees * kPi / 180.0f;
        float r = side == 0 ? spiralRadius + width / 2.0f : spiralRadius - width / 2.0f;
        return {r * std::sin(phi), y, r * std::cos(phi)};
    };
    auto put = [&](int index, Vector3 p) { object->vertices[index].pos = p; };
    auto quad = [&](int f, int p, int q, int r, int s) { setQuadFacesMapped(object, f, p, q, r, s); };
    constexpr int O = 0;
    constexpr int I = 1;
    put(0, point(0, O, low(0)));
    put(1, point(0, O, high(0)));
    put(2, point(0, I, low(0)));
    put(3, point(0, I, high(0)));
    put(4, point(0, I, low(0)));
    put(5, point(0, I, high(0)));
    put(6, point(1, I, high(0)));
    put(7, point(1, I, low(1)));
    put(8, point(0, O, low(0)));
    put(9, point(0, O, high(0)));
    put(10, point(1, O, high(0)));
    put(11, point(1, O, low(1)));
    put(12, point(0, O, low(0)));
    put(13, point(0, I, low(0)));
    put(14, point(1, I, low(1)));
    put(15, point(1, O, low(1)));
    put(16, point(0, O, high(0)));
    put(17, point(1, O, high(0)));
    put(18, point(1, I, high(0)));
    put(19, point(0, I, high(0)));
    quad(0, 1, 3, 2, 0);
    quad(2, 4, 5, 6, 7);
    quad(4, 11, 10, 9, 8);
    quad(6, 12, 13, 14, 15);
    quad(8, 16, 17, 18, 19);
    int f = 10;
    for (int j = 1; j < n; j++) {
        // Step j owns vertices 22j - 2 to 22j + 19, so step 1 begins at 20, right after step 0.
        // Changing the number of vertices in a step means changing this stride, the offsets and
        // the allocation together.
        int u = 22 * j;
        put(u - 2, point(j, O, low(j)));
        put(u - 1, point(j, I, low(j)));
        put(u, point(j + 1, I, low(j + 1)));
        put(u + 1, point(j + 1, O, low(j + 1)));
        quad(f, u - 2, u - 1, u, u + 1);
        put(u + 2, point(j, O, high(j)));
        put(u + 3, point(j + 1, O, high(j)));
        put(u + 4, point(j + 1, I, high(j)));
        put(u + 5, point(j, I, high(j)));
        quad(f + 2, u + 2, u + 3, u + 4, u + 5);
        put(u + 6, point(j, I, low(j)));
        put(u + 7, point(j, I, high(j - 1)));
        put(u + 8, point(j, I, high(j)));
        put(u + 9, point(j + 1, I, high(j)));
        put(u + 10, point(j + 1, I, low(j + 1)));
        // The side of a later step has five corners, because the tread of the step before meets
        // its front edge at high(j - 1). It is therefore a quad up to that point plus the triangle
        // above it, so the neighbour's corner falls on a vertex and not inside an edge.
        quad(f + 4, u + 6, u + 7, u + 9, u + 10);
        setFace(object, f + 6, u + 7, u + 8, u + 9);
        put(u + 11, point(j, O, low(j)));
        put(u + 12, point(j, O, high(j - 1)));
        put(u + 13, point(j, O, high(j)));
        put(u + 14, point(j + 1, O, high(j)));
        put(u + 15, point(j + 1, O, low(j + 1)));
        // The outer side is the mirror image of the inner one, so both its quad and its triangle
        // list their corners in reverse order.
        quad(f + 7, u + 15, u + 14, u + 12, u + 11);
        setFace(object, f + 9, u + 14, u + 13, u + 12);
        put(u + 16, point(j, I, high(j - 1)));
        put(u + 17, point(j, I, high(j)));
        put(u + 18, point(j, O, high(j)));
        put(u + 19, point(j, O, high(j - 1)));
        // The riser covers only the part between the previous tread and this one; below that the
        // two steps join inside the body.
        quad(f + 10, u + 19, u + 18, u + 17, u + 16);
        f += 12;
        // Closes the far end. f has already moved on, so this quad takes the last two faces, 12n -
        // 2 and 12n - 1, and its vertices are the last four.
        if (j == n - 1) {
            put(u + 20, point(j + 1, O, low(j + 1)));
            put(u + 21, point(j + 1, O, high(j)));
            put(u + 22, point(j + 1, I, high(j)));
            put(u + 23, point(j + 1, I, low(j + 1)));
            quad(f, u + 23, u + 22, u + 21, u + 20);
        }
    }
    finishWithNormals(object);
    for (int i = 0; i < object->faceCount; i++) {
        object->faces[i].group = 0;
        object->faces[i].texture = 0;
    }
    applyTagCommand(object, 0x2000000);
    clearMeshTags(object);
}

// Size of the object's vertex box along x, y or z for axis 0, 1 or 2. Another axis gives -1, which
// a caller can tell from a real extent because that is not negative.
float getObjectAxisExtent(const MeshObject* object, int axis)
{
    Vector3 lo, hi;
    localVertexBox(object, &lo, &hi);
    if (axis == 0) return hi.x - lo.x;
    if (axis == 1) return hi.y - lo.y;
    if (axis == 2) return hi.z - lo.z;
    return -1.0f;
}
