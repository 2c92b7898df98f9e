// The partial placements (world positions alone, or world positions and face
// world normals) against the full placement, field by field and bit for bit,
// over a table of objects and placements with not-a-number and huge values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mesh/mesh_placement.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct PlacementCase {
    const char* name;
    Vector3 position, rotation;
};

const PlacementCase kPlacements[] = {
    {"unturned at the origin", {0, 0, 0}, {0, 0, 0}},
    {"moved", {3.5f, -2.25f, 100.0f}, {0, 0, 0}},
    {"turned and moved", {-7.0f, 0.5f, 12.0f}, {30.0f, -75.0f, 210.0f}},
    {"huge position", {3.0e38f, -3.0e38f, 1.0e30f}, {10.0f, 20.0f, 30.0f}},
    {"infinite position", {kInf, 0.0f, -kInf}, {0.0f, 90.0f, 0.0f}},
    {"position not a number", {kNaN, 1.0f, 2.0f}, {45.0f, 0.0f, 0.0f}},
    {"rotation not a number", {1.0f, 2.0f, 3.0f}, {kNaN, 0.0f, 0.0f}},
    {"huge rotation", {0.0f, 0.0f, 0.0f}, {1.0e30f, -1.0e20f, 7.0e10f}},
};

ObjectPtr makeCase(int shape)
{
    switch (shape) {
    case 0: return meshtest::cube8();
    case 1: return meshtest::uvSphere(2.0f, 6, 9);
    case 2: return meshtest::flatGrid(4);
    // The last shape is an object with no vertices or faces, so the placements also run with zero
    // counts.
    default: return meshtest::makeObject({}, {});
    }
}

// Local positions and normals: ordinary, huge, infinite and not a number,
// signed zeros among them.
void fillLocalValues(MeshObject* object, std::mt19937& rng)
{
    std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
    // 3.0e38f is close to the largest float, so adding or scaling can overflow to infinity, and
    // 1.0e-40f is below the normal range.
    const float odd[] = {kNaN, kInf, -kInf, 3.0e38f, -3.0e38f, -0.0f, 0.0f, 1.0e-40f};
    // Every fifth value of i + c takes an odd entry, the rest are random. At i + c = 0, 5 and 10
    // the entries are number 0, 5 and 2: not a number, negative zero and minus infinity. As 5 and
    // 8 share no factor, a large enough object gets all eight.
    auto value = [&](int i, int c) { return (i + c) % 5 == 0 ? odd[static_cast<std::size_t>(i + c) % 8] : any(rng); };
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        v.pos = {value(i, 0), value(i, 1), value(i, 2)};
        v.normal = {value(i, 3), any(rng), value(i, 4)};
        // A recognisable start value, so a field that a partial placement should leave alone can
        // be seen to have kept it.
        v.world = v.worldNormal = {-5.0f, -6.0f, -7.0f};  // earlier values
    }
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        face.normal = {value(f, 1), value(f, 2), any(rng)};
        face.worldNormal = {-8.0f, -9.0f, -10.0f};
    }
}

template <typename T>
std::vector<unsigned char> bytesOf(const T* records, int count)
{
    // Records are compared as raw bytes because float equality would fail on not-a-number and
    // would not tell 0 from -0.
    std::vector<unsigned char> out(sizeof(T) * static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(out.data(), records, out.size());
    return out;
}

// records with the given fields of each record of `from` copied in.
template <typename T>
void takeField(std::vector<unsigned char>& records, const T* from, int count, std::size_t offset)
{
    // Copies one Vector3 out of each record, so offset must name a field of that type.
    for (int i = 0; i < count; i++)
        std::memcpy(records.data() + sizeof(T) * static_cast<std::size_t>(i) + offset,
                    reinterpret_cast<const unsigned char*>(&from[i]) + offset, sizeof(Vector3));
}

TEST(PartialPlacement, MatchesTheFullPlacementFieldByField)
{
    std::mt19937 rng(77);
    for (int shape = 0; shape < 4; shape++) {
        for (const PlacementCase& placement : kPlacements) {
            ObjectPtr full = makeCase(shape);
            full->position = placement.position;
            full->rotation = placement.rotation;
            // Filled before duplicating, so all three objects start from the same local values and
            // the same stale world fields.
            fillLocalValues(full.get(), rng);
            ObjectPtr withFaces(MeshObject_duplicate(full.get())), positions(MeshObject_duplicate(full.get()));
            const int nv = full->vertexCount, nf = full->faceCount;
            // Snapshots come from each duplicate, not from full, because faces hold corner
            // pointers into their own object's vertices and so can differ between objects as
            // bytes.
            const auto vertexBytes = bytesOf(withFaces->vertices, nv), faceBytes = bytesOf(withFaces->faces, nf);
            const auto positionVertexBytes = bytesOf(positions->vertices, nv);
            const auto positionFaceBytes = bytesOf(positions->faces, nf);

            computeObjectWorldVertices(full.get());
            computeObjectWorldPositionsAndFaceNormals(withFaces.get());
            computeObjectWorldPositions(positions.get());
            std::vector<Vector3> placed(static_cast<std::size_t>(nv));
            // Writes into the caller's array, one Vector3 for each vertex, and the result is held
            // against the world fields computed above.
            placeObjectWorldPositions(full.get(), placed.data());

            // Each partial object: its own earlier records with the full
            // placement's values in the fields it writes, every other byte kept.
            auto expectedVertices = vertexBytes, expectedFaces = faceBytes;
            // Only world is taken over. If the partial call also wrote worldNormal, the snapshot's
            // -5, -6, -7 would no longer match.
            takeField(expectedVertices, full->vertices, nv, offsetof(MeshVertex, world));
            takeField(expectedFaces, full->faces, nf, offsetof(MeshFace, worldNormal));
            auto expectedPositionVertices = positionVertexBytes;
            takeField(expectedPositionVertices, full->vertices, nv, offsetof(MeshVertex, world));
            SCOPED_TRACE(::testing::Message() << "shape " << shape << ", " << placement.name);
            EXPECT_EQ(bytesOf(withFaces->vertices, nv), expectedVertices);
            EXPECT_EQ(bytesOf(withFaces->faces, nf), expectedFaces);
            EXPECT_EQ(bytesOf(positions->vertices, nv), expectedPositionVertices);
            // This call does not deal with face normals, so the face records must stay as they
            // were to the last byte.
            EXPECT_EQ(bytesOf(positions->faces, nf), positionFaceBytes);
            for (int i = 0; i < nv; i++)
                EXPECT_EQ(std::memcmp(&placed[static_cast<std::size_t>(i)], &full->vertices[i].world, sizeof(Vector3)),
                          0)
                    << "vertex " << i;
        }
    }
}

}  // namespace
