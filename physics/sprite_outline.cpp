// Marching squares over images: the grid walk with its cut cases, the
// profile heights and blur, the border inset and the sprite outline.
#include "physics/sprite_outline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"

const int marchingBlurWeights[6][6] = {
    {0, 1, 1, 2, 1, 1},  // dy -3
    {2, 1, 1, 0, 1, 2},  // dy -2
    {0, 1, 2, 3, 5, 3},  // dy -1
    {3, 5, 3, 2, 1, 1},  // dy 0
    {2, 1, 1, 3, 5, 6},  // dy 1
    {3, 5, 6, 5, 3, 1},  // dy 2
};

namespace {

struct Point2 {
    float x, z;
};

// The mesh under construction: grid vertices first, then two crossings per
// cut triangle. Storage grows, so noisy images cannot overrun it.
struct MarchingBuild {
    const MarchingImage* work;
    int g;
    bool sprite;  // inside where the work value is 0; else where it is not 255
    std::vector<Point2> vertices;
    std::vector<int> faces;
};

uint8_t workAt(const MarchingImage& image, int x, int y) { return image.pixels[y * image.width + x]; }

bool inside(const MarchingBuild& b, int x, int y)
{
    uint8_t v = workAt(*b.work, x, y);
    return b.sprite ? v == 0 : v != 255;
}

// Steps from (x, y) by (dx, dy) at most g times and stops at the first pixel
// whose work value differs from the start's; the crossing is that pixel.
int walk(MarchingBuild& b, int x, int y, int dx, int dy)
{
    const MarchingImage& image = *b.work;
    int cx = x, cy = y;
    if (b.sprite && dy == 0 && dx == 1) {
        cx = std::min(static_cast<int>(findCrossingRight(image, x, y)), x + b.g);
    } else {
        uint8_t start = workAt(image, x, y);
        for (int step = 0; step < b.g; step++) {
            cx += dx;
            cy += dy;
            if (workAt(image, cx, cy) != start) break;
        }
    }
    b.vertices.push_back({static_cast<float>(cx), static_cast<float>(cy)});
    return static_cast<int>(b.vertices.size()) - 1;
}

void face(MarchingBuild& b, int p, int q, int r)
{
    b.faces.push_back(p);
    b.faces.push_back(q);
    b.faces.push_back(r);
}

// An edge of a triangle: its pixel start and walk direction.
struct Edge {
    int x, y, dx, dy;
};

// Covers the inside part of triangle (a, b, c), whose three edges are ab,
// ac and bc with their walks; the faces keep the winding of (a, b, c).
void cutTriangle(MarchingBuild& m, const int corner[3], const bool in[3], const Edge& ab, const Edge& ac,
                 const Edge& bc)
{
    int a = corner[0], b = corner[1], c = corner[2];
    int count = in[0] + in[1] + in[2];
    if (count == 0) return;
    if (count == 3) {
        face(m, a, b, c);
        return;
    }
    auto cross = [&](const Edge& e) { return walk(m, e.x, e.y, e.dx, e.dy); };
    if (in[0] == in[1]) {  // ab is not cut: the crossings are on bc, then ac
        int pbc = cross(bc), pac = cross(ac);
        if (count == 1) {  // only c
            face(m, c, pac, pbc);
        } else {  // a and b
            face(m, a, b, pbc);
            face(m, a, pbc, pac);
        }
        return;
    }
    int pab = cross(ab);
    if (in[0] == in[2]) {  // ac is not cut: ab, then bc
        int pbc = cross(bc);
        if (count == 1) {  // only b
            face(m, pab, b, pbc);
        } else {  // a and c
            face(m, a, pab, pbc);
            face(m, a, pbc, c);
        }
        return;
    }
    int pac = cross(ac);  // bc is not cut: ab, then ac
    if (count == 1) {     // only a
        face(m, a, pab, pac);
    } else {  // b and c
        face(m, pab, b, c);
        face(m, pac, pab, c);
    }
}

// The grid and the cells in column-major order; false when nothing was made.
bool marchGrid(MarchingBuild& m, int cw, int ch)
{
    int g = m.g;
    m.vertices.reserve(static_cast<size_t>(cw) * ch);
    for (int j = 0; j < ch; j++)
        for (int i = 0; i < cw; i++) m.vertices.push_back({static_cast<float>(i * g), static_cast<float>(j * g)});
    for (int i = 0; i + 1 < cw; i++) {
        for (int j = 0; j + 1 < ch; j++) {
            int x0 = i * g, y0 = j * g, x1 = x0 + g, y1 = y0 + g;
            int v = j * cw + i, w = v + 1, y = v + cw, z = y + 1;
            bool iv = inside(m, x0, y0), iw = inside(m, x1, y0), iy = inside(m, x0, y1), iz = inside(m, x1, y1);
            const Edge top{x0, y0, 1, 0}, left{x0, y0, 0, 1}, diagonal{x1, y0, -1, 1};
            const Edge bottom{x0, y1, 1, 0}, right{x1, y0, 0, 1};
            // First triangle V, W, Y: edges V-W (top), V-Y (left), W-Y (diagonal).
            const int first[3] = {v, w, y};
            const bool firstIn[3] = {iv, iw, iy};
            cutTriangle(m, first, firstIn, top, left, diagonal);
            // Second triangle W, Z, Y: edges W-Z (right), W-Y (diagonal), Z-Y (bottom).
            const int second[3] = {w, z, y};
            const bool secondIn[3] = {iw, iz, iy};
            cutTriangle(m, second, secondIn, right, diagonal, bottom);
        }
    }
    return !m.faces.empty() && !m.vertices.empty();
}

// The work image: each pixel's first byte inverted.
std::vector<uint8_t> workImage(const uint8_t* pixels, int w, int h)
{
    std::vector<uint8_t> work(static_cast<size_t>(w) * h);
    for (size_t p = 0; p < work.size(); p++) work[p] = static_cast<uint8_t>(255 - pixels[p * 4]);
    return work;
}

bool validInput(const uint8_t* pixels, size_t byteCount, int w, int h, int g)
{
    if (!pixels || w < 1 || h < 1 || g < 1) return false;
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u > byteCount) return false;
    return w / g >= 2 && h / g >= 2;
}

MeshObject* toMesh(const MarchingBuild& m, int texture)
{
    MeshObject* mesh = newMeshObject();
    MeshObject_allocate(mesh, static_cast<int>(m.vertices.size()), static_cast<int>(m.faces.size() / 3));
    for (int f = 0; f < mesh->faceCount; f++) {
        MeshFace& face = mesh->faces[f];
        for (int k = 0; k < 3; k++) face.v[k] = m.faces[static_cast<size_t>(f) * 3 + k];
        face.texture = static_cast<int16_t>(texture);
    }
    return mesh;
}

void finish(MeshObject* mesh, bool centre)
{
    refreshFaceVertexPointers(mesh);
    computeVertexNormals(mesh, -1);
    if (centre) centerObjectOnMean(mesh);
    mesh->drawFlags = 2;
    mesh->modified = 1;
}

float tent(float s) { return s < 0.5f ? s / 0.5f : 1.0f - (s - 0.5f) / 0.5f; }

// The reduced, blurred image of profile 7.
struct Reduced {
    std::vector<uint8_t> blurred;
    int width, height;
};

Reduced reducedImage(const uint8_t* pixels, int w, int h)
{
    size_t bright = 0;
    for (size_t p = 0; p < static_cast<size_t>(w) * h; p++) bright += pixels[p * 4] > 128;
    float share = static_cast<float>(bright) / static_cast<float>(static_cast<size_t>(w) * h);
    float f = share * share / 2.0f;
    Reduced r;
    r.width = std::max({w / 16, static_cast<int>(static_cast<float>(w) * f), 1});  // small images keep one pixel
    r.height = std::max({h / 16, static_cast<int>(static_cast<float>(h) * f), 1});
    std::vector<uint8_t> source(static_cast<size_t>(r.width) * r.height);
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++)
            source[static_cast<size_t>(y) * r.width + x] =
                pixels[(static_cast<size_t>(y * h / r.height) * w + static_cast<size_t>(x * w / r.width)) * 4];
    r.blurred.resize(source.size());
    blurMarchingImage(source.data(), r.blurred.data(), r.width, r.height);
    return r;
}

void applyProfile(MeshObject* mesh, int profile, const Reduced* reduced)
{
    float x0 = 1e30f, x1 = -1e30f, z0 = 1e30f, z1 = -1e30f;
    for (int i = 0; i < mesh->vertexCount; i++) {
        const Vector3& p = mesh->vertices[i].pos;
        x0 = std::fmin(x0, p.x);
        x1 = std::fmax(x1, p.x);
        z0 = std::fmin(z0, p.z);
        z1 = std::fmax(z1, p.z);
    }
    for (int i = 0; i < mesh->vertexCount; i++) {
        MeshVertex& vx = mesh->vertices[i];
        float sx = x1 > x0 ? (vx.pos.x - x0) / (x1 - x0) : 0.0f;
        float sz = z1 > z0 ? (vx.pos.z - z0) / (z1 - z0) : 0.0f;
        float d = std::fmin(1.0f, std::sqrt((2 * sz - 1) * (2 * sz - 1) + (2 * sx - 1) * (2 * sx - 1)));
        float y = 0.0f;
        switch (profile) {
        case 1: y = (0.5f - d) * 1.5f; break;
        case 2: y = (tent(sx) - 0.5f) * 1.5f; break;
        case 3: y = (tent(sz) - 0.5f) * 1.5f; break;
        case 4: y = (std::sin(d * mathPi / 2 + mathPi / 2) - 0.5f) * 1.5f; break;
        case 5: y = (std::sin(sx * mathPi) - 0.5f) * 1.5f; break;
        case 6: y = (std::sin(sz * mathPi) - 0.5f) * 1.5f; break;
        case 7: {
            float u = std::clamp(vx.uv.x, 0.0f, 1.0f), v = std::clamp(vx.uv.y, 0.0f, 1.0f);
            int rw = reduced->width, rh = reduced->height;
            int index = static_cast<int>(static_cast<float>(rw - 1) * u) +
                        rw * static_cast<int>(static_cast<float>(rh - 1) * v);
            y = (static_cast<float>(reduced->blurred[index]) / 255.0f - 0.5f) * 1.5f;
            break;
        }
        default: break;
        }
        vx.pos.y = y;
    }
}

}  // namespace

float findCrossingRight(const MarchingImage& image, int x, int y)
{
    uint8_t start = workAt(image, x, y);
    int cx = x + 1;
    while (cx < image.width && workAt(image, cx, y) == start) cx++;
    return static_cast<float>(cx);
}

void blurMarchingImage(const uint8_t* source, uint8_t* target, int width, int height)
{
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int sum = 0, weights = 0;
            for (int dy = -3; dy <= 2; dy++) {
                int sy = y + dy;
                if (sy < 0 || sy >= height) continue;
                for (int dx = -3; dx <= 2; dx++) {
                    int sx = x + dx;
                    if (sx < 0 || sx >= width) continue;
                    int wgt = marchingBlurWeights[dy + 3][dx + 3];
                    sum += wgt * source[sy * width + sx];
                    weights += wgt;
                }
            }
            target[y * width + x] = static_cast<uint8_t>(weights > 0 ? sum / weights : source[y * width + x]);
        }
    }
}

MeshObject* buildMarchingMesh(const uint8_t* pixels, size_t byteCount, int w, int h, int g, int texture, int profile)
{
    if (!validInput(pixels, byteCount, w, h, g)) return nullptr;
    std::vector<uint8_t> work = workImage(pixels, w, h);
    MarchingImage image{work.data(), w, h};
    MarchingBuild m{&image, g, false, {}, {}};
    if (!marchGrid(m, w / g, h / g)) return nullptr;
    MeshObject* mesh = toMesh(m, texture);
    for (int i = 0; i < mesh->vertexCount; i++) {
        MeshVertex& v = mesh->vertices[i];
        float u = m.vertices[i].x / static_cast<float>(w);
        float t = m.vertices[i].z / static_cast<float>(h);
        v.uv = {u, t};
        v.pos = {8.0f * u, 0.0f, 8.0f * t};
    }
    if (profile == 7) {
        Reduced reduced = reducedImage(pixels, w, h);
        applyProfile(mesh, profile, &reduced);
    } else {
        applyProfile(mesh, profile, nullptr);
    }
    finish(mesh, true);
    return mesh;
}

MeshObject* buildSpriteOutlineMesh(const uint8_t* pixels, size_t byteCount, int w, int h, int g)
{
    if (!validInput(pixels, byteCount, w, h, g)) return nullptr;
    std::vector<uint8_t> work = workImage(pixels, w, h);
    MarchingImage image{work.data(), w, h};
    MarchingBuild m{&image, g, true, {}, {}};
    if (!marchGrid(m, w / g, h / g)) return nullptr;
    MeshObject* mesh = toMesh(m, 0);
    for (int i = 0; i < mesh->vertexCount; i++) {
        MeshVertex& v = mesh->vertices[i];
        float u = (m.vertices[i].x - static_cast<float>(w / 2)) / static_cast<float>(w);
        float t = (m.vertices[i].z - static_cast<float>(h / 2)) / static_cast<float>(h);
        v.uv = {u, t};
        v.pos = {8.0f * u, 0.0f, 8.0f * t};
    }
    finish(mesh, false);
    return mesh;
}

void insetBorderVertices(MeshObject* mesh, float amount)
{
    if (!(amount >= 0.00001f) || mesh->faceCount == 0) return;
    computeFaceNeighbours(mesh);
    for (int i = 0; i < mesh->vertexCount; i++) mesh->vertices[i].world = {0.0f, 0.0f, 0.0f};  // scratch
    for (int f = 0; f < mesh->faceCount; f++) {
        const MeshFace& face = mesh->faces[f];
        const int32_t* n = face.neighbour;
        if (n[0] < 0 && n[1] < 0 && n[2] < 0) continue;  // a lone face stays
        if (n[0] < 0) mesh->vertices[face.v[2]].world = face.normal;
        if (n[1] < 0) mesh->vertices[face.v[0]].world = face.normal;
        if (n[2] < 0) mesh->vertices[face.v[1]].world = face.normal;
    }
    for (int i = 0; i < mesh->vertexCount; i++) {
        MeshVertex& v = mesh->vertices[i];
        v.pos.x -= amount * v.world.x;
        v.pos.y -= amount * v.world.y;
        v.pos.z -= amount * v.world.z;
    }
    mesh->modified = 1;
}

int add2DSpriteOutline(Body2D* body, const MeshObject* outline, float scale)
{
    if (!body || !outline || outline->faceCount == 0 || !std::isfinite(scale)) return 0;
    // Edges by the places of their ends: crossings are made once per cut
    // triangle, so two faces meeting at a crossing hold different vertices
    // at one place. An edge is on the border when no face runs it backwards.
    using Place = std::pair<float, float>;
    using Key = std::pair<Place, Place>;
    auto place = [&](int v) { return Place{outline->vertices[v].pos.x, outline->vertices[v].pos.z}; };
    auto flat = [&](const MeshFace& f) {
        Place a = place(f.v[0]), b = place(f.v[1]), c = place(f.v[2]);
        return (b.first - a.first) * (c.second - a.second) == (b.second - a.second) * (c.first - a.first);
    };
    std::map<Key, int> edges;
    for (int f = 0; f < outline->faceCount; f++) {
        const MeshFace& face = outline->faces[f];
        if (flat(face)) continue;  // a cut at a corner can leave a face without area
        for (int e = 0; e < 3; e++) edges[{place(face.v[e]), place(face.v[(e + 1) % 3])}]++;
    }
    int added = 0;
    for (int f = 0; f < outline->faceCount; f++) {
        const MeshFace& face = outline->faces[f];
        if (flat(face)) continue;
        for (int e = 0; e < 3; e++) {
            Place p1 = place(face.v[e]), p2 = place(face.v[(e + 1) % 3]);
            if (edges.count({p2, p1})) continue;
            if (add2DSegment(body, scale * p1.first, -scale * p1.second, scale * p2.first, -scale * p2.second) >= 0.0f)
                added++;
        }
    }
    return added;
}
