// Marching objects and group orientation: pieces raised by an image or
// numbered and turned at random, the box blur of the image, the face-tag
// flood fill, and the upright turn of marked face groups.
#include "mesh/marching_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/box_tree.h"
#include "mesh/face_topology.h"
#include "mesh/mapping_math.h"
#include "mesh/vertex_normals.h"

namespace {

// Tags 1..n on the connected groups started from eligible faces in face order.
template <typename Eligible>
int numberGroups(MeshObject* object, Eligible eligible)
{
    // The fill enters only faces with tag 0, so leftover tags would block it.
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    int g = 1;
    for (int f = 0; f < object->faceCount; f++) {
        if (object->faces[f].tag != 0 || !eligible(object->faces[f])) continue;
        // Eligibility is asked of the starting face only; the fill then spreads to every connected
        // untagged face, eligible or not.
        floodFillFaceTag(object, f, g);
        g++;
    }
    return g - 1;
}

// mark = k on the vertices of the faces tagged k (earlier marks stay).
void markGroup(MeshObject* object, int k)
{
    // A vertex shared by several groups carries the number of the group marked last.
    for (int f = 0; f < object->faceCount; f++) {
        if (object->faces[f].tag != k || !mapping::faceValid(object, f)) continue;
        for (int c = 0; c < 3; c++) object->vertices[object->faces[f].v[c]].mark = k;
    }
}

void raiseByImage(MeshObject* object, const unsigned char* image, int w, int h)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
    // Only the first byte of each four-byte pixel is used as height.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = image[4 * i];
    // The number of blur passes grows with the longer side: 256 gives 21, and 12 or less gives
    // none.
    const int passes = static_cast<int>(static_cast<float>(std::max(w, h)) * 0.08203125f);
    for (int p = 0; p < passes; p++) blurByteImage(pixels.data(), w, h);
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        // Non-finite coordinates become 0 and the rest are clamped, which keeps x within 0 to w -
        // 1 in the lookup below.
        const float u = std::clamp(std::isfinite(v.uv.x) ? v.uv.x : 0.0f, 0.0f, 1.0f);
        const float t = std::clamp(std::isfinite(v.uv.y) ? v.uv.y : 0.0f, 0.0f, 1.0f);
        const size_t x = static_cast<size_t>(static_cast<float>(w - 1) * u);
        const size_t y = static_cast<size_t>(static_cast<float>(h - 1) * t);
        // Adds 0 to 1 to the existing height, with byte 255 giving 1.
        v.pos.y += static_cast<float>(pixels[x + static_cast<size_t>(w) * y]) / 255.0f;
    }
}

void turnPieces(MeshObject* object, int groups, int option)
{
    // Group numbers start at 1, so 0 belongs to no piece.
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    for (int k = 1; k <= groups; k++) {
        markGroup(object, k);
        Matrix4 m;
        mat4Identity(&m);
        // Option 3 turns each piece about the object's origin by whole degrees from 0 to 359; the
        // other branch turns it about the mean of its own vertices on two angles.
        if (option == 3) {
            mat4MulEulersDegrees(&m, 0.0f, 0.0f, static_cast<float>(crtRand() % 360));
        } else {
            Vector3 c{0.0f, 0.0f, 0.0f};
            int count = 0;
            for (int i = 0; i < object->vertexCount; i++) {
                if (object->vertices[i].mark != k) continue;
                c = mapping::add(c, object->vertices[i].pos);
                count++;
            }
            if (count == 0) continue;
            c = mapping::scale(c, 1.0f / static_cast<float>(count));
            // Separate statements fix the order of the two draws; swapping them would change the
            // result for the same random sequence.
            const float a = static_cast<float>(crtRand() % 360);
            const float b = static_cast<float>(crtRand() % 360);
            // Brings the piece's centre to the origin for the turn and then puts it back, so the
            // piece stays in place.
            mat4AddTranslation(&m, -c.x, -c.y, -c.z);
            mat4MulEulersDegrees(&m, b, 0.0f, a);
            mat4AddTranslation(&m, c.x, c.y, c.z);
        }
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = object->vertices[i];
            if (v.mark == k) v.pos = mapping::transformPoint(v.pos, m);
        }
    }
}

}  // namespace

// Replaces each byte with the truncated mean of the 11 x 11 window around it, clipped at the image
// borders.
void blurByteImage(unsigned char* pixels, int w, int h)
{
    if (!pixels || w <= 0 || h <= 0) return;
    // Summed-area table: every window sum in four reads.
    const size_t stride = static_cast<size_t>(w) + 1;
    // The extra zero row and column let windows at the top and left edges use the same four reads.
    std::vector<int64_t> sum(stride * (static_cast<size_t>(h) + 1), 0);
    for (int y = 0; y < h; y++) {
        int64_t row = 0;
        for (int x = 0; x < w; x++) {
            row += pixels[x + static_cast<size_t>(w) * y];
            sum[(y + 1) * stride + x + 1] = sum[y * stride + x + 1] + row;
        }
    }
    // Writing in place is harmless here, as the sums were completed from the unblurred bytes.
    for (int y = 0; y < h; y++) {
        const int y0 = std::max(0, y - 5), y1 = std::min(h - 1, y + 5);
        for (int x = 0; x < w; x++) {
            const int x0 = std::max(0, x - 5), x1 = std::min(w - 1, x + 5);
            const int64_t total = sum[(y1 + 1) * stride + x1 + 1] - sum[y0 * stride + x1 + 1] -
                                  sum[(y1 + 1) * stride + x0] + sum[y0 * stride + x0];
            // Divides by the pixels really covered: the corner of a large image averages 6 x 6 =
            // 36.
            const int64_t count = static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
            pixels[x + static_cast<size_t>(w) * y] = static_cast<unsigned char>(total / count);
        }
    }
}

// Needs neighbours computed beforehand and a nonzero group, because a nonzero tag is what marks a
// face as visited.
void floodFillFaceTag(MeshObject* object, int face, int group)
{
    if (!object || face < 0 || face >= object->faceCount) return;
    // Pushing the neighbours 2, 1, 0 and testing on the pop visits the faces
    // in the order of the nested fill: neighbour 0's whole fill first.
    std::vector<int> work{face};
    while (!work.empty()) {
        const int f = work.back();
        work.pop_back();
        MeshFace& current = object->faces[f];
        // A face can be pushed by several neighbours before it is popped; the later copies end
        // here.
        if (current.tag != 0) continue;
        current.tag = group;
        for (int e = 2; e >= 0; e--) {
            const int nb = current.neighbour[e];
            if (nb >= 0 && nb < object->faceCount && object->faces[nb].tag == 0) work.push_back(nb);
        }
    }
}

void shapeMarchingObject(MeshObject* object, const unsigned char* image, size_t imageSize, int w, int h, int option)
{
    if (!object || option <= 0) return;
    if (option == 1) {
        if (!image || w <= 0 || h <= 0) return;
        // Widened to 64 bits so that large dimensions cannot wrap round and pass the size test.
        if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u > imageSize) return;
        raiseByImage(object, image, w, h);
    } else {
        computeFaceNeighboursWelded(object);
        // Options above 3 stop after this numbering and leave only the tags and fresh normals.
        const int groups = numberGroups(object, [](const MeshFace&) { return true; });
        if (option == 2 || option == 3) turnPieces(object, groups, option);
    }
    computeVertexNormals(object, -1);
    object->modified = 1;
}

void orientFaceGroupsVertical(MeshObject* object)
{
    if (!object) return;
    bool anyMarked = false;
    for (int f = 0; f < object->faceCount; f++) anyMarked = anyMarked || object->faces[f].select != 0;
    // With nothing selected the whole object is taken, and the faces stay selected afterwards.
    if (!anyMarked) {
        for (int f = 0; f < object->faceCount; f++) object->faces[f].select = 1;
    }
    computeFaceNeighbours(object);
    const int groups = numberGroups(object, [](const MeshFace& f) { return f.select != 0; });
    // Declared outside the loop so that a group with tied extents reuses the axes of the group
    // before it.
    Vector3 p{0.0f, 0.0f, 0.0f}, q{0.0f, 0.0f, 0.0f};
    for (int k = 1; k <= groups; k++) {
        BoxTreeCounter counter{0, 0};
        BoxTreeNode* box = buildBoxTree(&counter, object, k, 0);
        if (!box) continue;
        const float e0 = std::fabs(box->halfExtent[0]);
        const float e1 = std::fabs(box->halfExtent[1]);
        const float e2 = std::fabs(box->halfExtent[2]);
        // The pair spanning the plane across the longest axis; a tie keeps the last pair.
        if (e0 > e1 && e0 > e2) {
            p = box->axis[1];
            q = box->axis[2];
        } else if (e1 > e0 && e1 > e2) {
            p = box->axis[2];
            q = box->axis[0];
        } else if (e2 > e0 && e2 > e1) {
            p = box->axis[0];
            q = box->axis[1];
        }
        freeBoxTree(nullptr, box);
        Vector3 n = mapping::normalized(mapping::cross(p, q));
        // Flipped to point downward or level, so the angle below lies between 0 and a quarter
        // turn.
        if (n.y > 0.0f) n = mapping::scale(n, -1.0f);
        // A horizontal axis at right angles to n; it has no length when n is exactly vertical.
        const Vector3 r = mapping::normalized({-n.z, 0.0f, n.x});
        const float angle = std::acos(std::clamp(-n.y, -1.0f, 1.0f));
        // Skips groups whose n is already vertical, for which r gives no usable axis; the negated
        // test also skips a NaN.
        if (!(std::fabs(angle) > 0.001f)) continue;
        Matrix4 m;
        mat4Identity(&m);
        // Turns by n's tilt out of the horizontal: n = (0.6, -0.8, 0) has angle 0.6435 and turns
        // 0.9273, while a level n turns by 0.
        mat4MulAxisAngle(&m, &r, 1.5707964f - angle);
        Vector3 c{0.0f, 0.0f, 0.0f};
        int count = 0;
        for (int i = 0; i < object->vertexCount; i++) {
            if (object->vertices[i].mark == 0) continue;
            c = mapping::add(c, object->vertices[i].pos);
            count++;
        }
        if (count == 0) continue;
        c = mapping::scale(c, 1.0f / static_cast<float>(count));
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = object->vertices[i];
            // Only offsets from c are turned, so the centre itself stays where it was.
            if (v.mark != 0) v.pos = mapping::add(c, mapping::transformDirection(mapping::sub(v.pos, c), m));
        }
    }
    object->modified = 1;
}
