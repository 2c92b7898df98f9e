// The tetrahedral panorama meshes and their effect.
#include "renderers/fourty_atlas_meshes.h"

#include <cmath>
#include <thread>
#include <vector>

#include "mesh/edge_tessellation.h"
#include "mesh/face_extraction.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/quickballs.h"
#include "scene/scene_context.h"

namespace {

constexpr double kTwoPi = 2.0 * M_PI;
constexpr double kAlmostOne = 1.0 - 0.000001;
constexpr uint32_t kPanoramaFlags = 0x87;  // positions, colours, coordinates per vertex

struct Corner {
    Vector3 p;
    Vector2 uv;
};

// The base tetrahedron: per face its three corners and their picture coordinates.
const Corner kBase[4][3] = {
    {{{0, -1, 0}, {0.5f, 1}}, {{-1, 0.5f, 0}, {1, 0}}, {{0.5f, 0.5f, 0.8660254f}, {0, 0}}},
    {{{0, -1, 0}, {0.5f, 1}}, {{0.5f, 0.5f, 0.8660254f}, {1, 0}}, {{0.5f, 0.5f, -0.8660254f}, {0, 0}}},
    {{{0, -1, 0}, {0.5f, 1}}, {{0.5f, 0.5f, -0.8660254f}, {1, 0}}, {{-1, 0.5f, 0}, {0, 0}}},
    {{{-1, 0.5f, 0}, {0, 0.5f}}, {{0.5f, 0.5f, -0.8660254f}, {1, 1}}, {{0.5f, 0.5f, 0.8660254f}, {1, 0}}},
};

MeshObject* baseTetrahedron()
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 12, 4);
    for (int f = 0; f < 4; ++f) {
        MeshFace& face = o->faces[f];
        for (int k = 0; k < 3; ++k) {
            MeshVertex& v = o->vertices[3 * f + k];
            v.pos = kBase[f][k].p;
            v.uv = kBase[f][k].uv;
            face.v[k] = 3 * f + k;
            face.cornerUV[k] = kBase[f][k].uv;
        }
        face.texture = face.texture2 = int16_t(f);
    }
    refreshFaceVertexPointers(o);
    computeVertexNormalsAllFaces(o);
    centerObjectOnMean(o);
    return o;
}

struct Emitted {
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<int16_t> textures;
    void face(const Vector2 uv[3], const float u[3], const float v[3], int16_t t)
    {
        for (int k = 0; k < 3; ++k) {
            positions.push_back({u[k], v[k], 0.5f});
            uvs.push_back(uv[k]);
        }
        textures.push_back(t);
    }
};

// The sphere's faces laid out in panorama coordinates; a face across the
// longitude seam is emitted twice, once shifted each way.
MeshObject* unwrap(MeshObject* sphere)
{
    Emitted e;
    for (int f = 0; f < sphere->faceCount; ++f) {
        const MeshFace& face = sphere->faces[f];
        const int16_t t = face.texture;
        const float offset = t == 3 ? -2.0943952f : 0.0f;
        float u[3], v[3];
        Vector2 uv[3];
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& vertex = sphere->vertices[face.v[k]];
            Vector3 p = vertex.pos;
            Vector2 out;
            directionToPanoramaUV(&out, &p, offset);
            u[k] = out.x;
            v[k] = out.y;
            uv[k] = vertex.uv;
        }
        const bool straddles =
            std::fabs(u[0] - u[1]) > 0.49f || std::fabs(u[1] - u[2]) > 0.49f || std::fabs(u[2] - u[0]) > 0.49f;
        if (!straddles) {
            e.face(uv, u, v, t);
            continue;
        }
        int high = 0, low = 0;
        for (float x : u) high += x > 0.5f, low += x < 0.5f;
        if ((high == 1 && low == 2) || (low == 1 && high == 2)) {
            float raised[3], lowered[3];
            for (int k = 0; k < 3; ++k) {
                raised[k] = u[k] < 0.5f ? u[k] + 1.0f : u[k];
                lowered[k] = u[k] > 0.5f ? u[k] - 1.0f : u[k];
            }
            e.face(uv, raised, v, t);
            e.face(uv, lowered, v, t);
        } else {
            e.face(uv, u, v, t);  // a corner exactly at u = 0.5
        }
    }
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, int(e.positions.size()), int(e.textures.size()));
    for (size_t i = 0; i < e.positions.size(); ++i) {
        o->vertices[i].pos = e.positions[i];
        o->vertices[i].uv = e.uvs[i];
    }
    for (size_t f = 0; f < e.textures.size(); ++f) {
        MeshFace& face = o->faces[f];
        for (int k = 0; k < 3; ++k) {
            face.v[k] = int(3 * f) + k;
            face.cornerUV[k] = e.uvs[3 * f + size_t(k)];
        }
        face.texture = face.texture2 = e.textures[f];
    }
    refreshFaceVertexPointers(o);
    computeVertexNormalsAllFaces(o);
    return o;
}

}  // namespace

Vector2* directionToPanoramaUV(Vector2* out, Vector3* direction, float longitudeOffset)
{
    vec3Normalize(direction);
    const double x = direction->x, y = direction->y, z = direction->z;
    double latitude;
    if (y > kAlmostOne) latitude = M_PI / 2;
    else if (y < -kAlmostOne) latitude = -M_PI / 2;
    else latitude = std::asin(y);
    const double c = std::cos(latitude);
    double longitude;
    if (std::fabs(z) < 0.000001) {
        longitude = x > 0 ? 0.0 : M_PI;
    } else if (std::fabs(x) < 0.000001) {
        longitude = z > 0 ? M_PI / 2 : 3 * M_PI / 2;
    } else {
        // Rounding can put x / c a hair outside [-1, 1], where acos has no value.
        double a = x / c;
        if (a > 1.0) a = 1.0;
        if (a < -1.0) a = -1.0;
        longitude = z >= 0 ? std::acos(a) : kTwoPi - std::acos(a);
    }
    double u = longitude + longitudeOffset;
    if (u > kTwoPi) u -= kTwoPi;
    if (u < 0) u += kTwoPi;
    out->x = float(u / kTwoPi);
    out->y = float(latitude / M_PI + 0.5);
    return out;
}

namespace {

// The four pieces of the panorama, made from fixed data only and without a
// device call, so on any thread: every intermediate object is put in spent
// for the caller to delete on the main thread (a delete runs the program's
// object free hook, which reads the main thread's selection). A piece is
// null when no face went to it; false when a tessellation failed.
bool makePanoramaPieces(MeshObject* pieces[4], std::vector<MeshObject*>* spent)
{
    for (int t = 0; t < 4; ++t) pieces[t] = nullptr;
    MeshObject* sphere = baseTetrahedron();
    for (int pass = 0; pass < 4; ++pass) {
        MeshObject* finer = tesselateMesh(sphere);
        spent->push_back(sphere);
        sphere = finer;
        if (!sphere) return false;
    }
    for (int i = 0; i < sphere->vertexCount; ++i) vec3Normalize(&sphere->vertices[i].pos);
    MeshObject* flat = unwrap(sphere);
    for (int t = 0; t < 4; ++t) {
        for (int f = 0; f < flat->faceCount; ++f) flat->faces[f].tag = flat->faces[f].texture == t ? 1 : 0;
        MeshObject* piece = extractTaggedFaces(flat, 1);
        if (!piece) continue;
        for (int i = 0; i < piece->vertexCount; ++i)
            for (float& c : piece->vertices[i].colour) c = 1.0f;
        inverseObjectOrientation(piece);
        pieces[t] = piece;
    }
    spent->push_back(flat);
    spent->push_back(sphere);
    return true;
}

void deleteSpentObjects(std::vector<MeshObject*>* spent)
{
    for (MeshObject* o : *spent) deleteMeshObject(o);
    spent->clear();
}

// The pieces made on a thread of their own. The thread writes the fields
// until it ends; the main thread reads them only after joining it.
struct PanoramaPiecesAhead {
    std::thread thread;
    MeshObject* pieces[4] = {};
    std::vector<MeshObject*> spent;
    bool made = false;
    int taken = 0;  // main thread only
    void join()
    {
        if (thread.joinable()) thread.join();
    }
    void drop()
    {
        join();
        for (MeshObject*& piece : pieces) {
            deleteMeshObject(piece);
            piece = nullptr;
        }
        deleteSpentObjects(&spent);
        made = false;
    }
    // A host that ends before a build took them waits for the thread here.
    ~PanoramaPiecesAhead() { drop(); }
};
PanoramaPiecesAhead piecesAhead;

void preparePanoramaPiecesAhead() { piecesAhead.made = makePanoramaPieces(piecesAhead.pieces, &piecesAhead.spent); }

// The thread's pieces, taken once: false when it made none.
bool takePreparedPanoramaPieces(MeshObject* pieces[4])
{
    piecesAhead.join();
    deleteSpentObjects(&piecesAhead.spent);
    if (!piecesAhead.made) return false;
    for (int t = 0; t < 4; ++t) {
        pieces[t] = piecesAhead.pieces[t];
        piecesAhead.pieces[t] = nullptr;
    }
    piecesAhead.made = false;
    piecesAhead.taken++;
    return true;
}

}  // namespace

void startFourtyAtlasPreparation()
{
    if (piecesAhead.thread.joinable()) return;
    piecesAhead.drop();
    piecesAhead.thread = std::thread(preparePanoramaPiecesAhead);
}

void releaseFourtyAtlasPreparation() { piecesAhead.drop(); }

int fourtyAtlasPiecesTakenFromPreparation() { return piecesAhead.taken; }

void buildFourtyAtlasMeshes(SceneContext* scene)
{
    if (!scene || scene->fourtyAtlasEffect || !scene->device) return;
    MeshObject* pieces[4];
    if (!takePreparedPanoramaPieces(pieces)) {
        std::vector<MeshObject*> spent;
        const bool made = makePanoramaPieces(pieces, &spent);
        deleteSpentObjects(&spent);
        if (!made) return;
    }
    for (int t = 0; t < 4; ++t) {
        if (!pieces[t]) continue;
        scene->fourtyAtlasMeshes[t] = pieces[t];
        scene->fourtyAtlasQuads[t] = buildVertexBufferFromMesh(scene->device, pieces[t], kPanoramaFlags, nullptr);
    }
    scene->fourtyAtlasEffect = makeUnitCubeEffect(fourtyAtlasEffectText, "Panorama effect");
    scene->fourtyAtlasEffect->device = scene->device;
}

void releaseFourtyAtlasMeshes(SceneContext* scene)
{
    if (!scene) return;
    for (int t = 0; t < 4; ++t) {
        deleteVertexBuffer(scene->fourtyAtlasQuads[t]);
        deleteMeshObject(scene->fourtyAtlasMeshes[t]);
        scene->fourtyAtlasQuads[t] = nullptr;
        scene->fourtyAtlasMeshes[t] = nullptr;
    }
    deleteVertexBuffer(scene->fourtyAtlasEffect);
    scene->fourtyAtlasEffect = nullptr;
}
