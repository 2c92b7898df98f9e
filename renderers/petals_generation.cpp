// Petals over objects: every tagged face of a mesh is sampled on a regular
// triangular lattice of spacing 1 / density, each sample a fire particle.
#include <cmath>
#include <cstdint>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "renderers/petals.h"
#include "scene/scene_context.h"

// Turns the tagged faces of a mesh into fire petals. The functions that take a whole object tag
// its faces, write each vertex's pos2 from world, placed or blended key positions, and pass on to
// generatePetalsOnFaces. That function reads only tags, pos2 and texture coordinates, so a caller
// who uses it directly must have set tags and pos2 first. In these settings the size of option
// picks the emitter and its sign the source of the colour. Tags and pos2 stay changed in the
// object afterwards.
PetalsGenerateSettings petalsGenerateSettings = {1.0f, 1.0f, 1.0f, 0, 0};

namespace {

constexpr int64_t kMaxSamplesPerFace = int64_t(1) << 24;  // a huge face or density stops here
// texel adds 256 to a coordinate before wrapping, so from this bound upwards the sum is not
// negative and the remainder gives a valid column or row.
constexpr float kLowestCoordinate = -256.0f;

float length(const Vector3& a, const Vector3& b)
{
    const float x = b.x - a.x, y = b.y - a.y, z = b.z - a.z;
    return std::sqrt(x * x + y * y + z * z);
}

// truncate(v) as a count; 0 for non-finite or negative values, capped.
int64_t sampleCount(float v)
{
    // Written as a negation so that NaN gives 0 as well. Rows and columns are each counted and
    // capped on their own.
    if (!(v >= 1.0f)) return 0;
    if (!(double(v) < double(kMaxSamplesPerFace))) return kMaxSamplesPerFace;
    return int64_t(v);
}

// Treats p as a row vector with w = 1: the translation is in elements 12 to 14 and there is no
// division by w.
Vector3 transform(const Vector3& p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

Matrix4 placement(Vector3 position, Vector3 rotation)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &rotation);
    mat4AddTranslationVec(&m, &position);
    return m;
}

void tagAll(MeshObject* object)
{
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 1;
}

// The texel under (s, t) of a scene texture, wrapped; false when the slot has
// no usable pixels or the coordinate lies below -256.
bool texel(int texture, float s, float t, float* rgb)
{
    if (!currentScene || texture < 0 || texture >= kSceneTextureCount) return false;
    const TextureSlot& slot = currentScene->textureTables.textures[size_t(texture)];
    if (!slot.pixels || slot.width <= 0 || slot.height <= 0) return false;
    if (!(s >= kLowestCoordinate) || !(t >= kLowestCoordinate)) return false;
    // With width 256, s = 0.25 gives floor(256.25 * 256) = 65600, and the remainder by 256 is
    // column 64; s = -0.25 gives 65472 and column 192. Doubles keep the texel exact where a float
    // would lose it after adding 256.
    const double cs = std::floor((double(s) + 256.0) * slot.width), ct = std::floor((double(t) + 256.0) * slot.height);
    // Keeps the conversion to int64_t in range and rejects an infinite coordinate, which passes
    // the lower bound.
    if (!(cs < 9.0e15) || !(ct < 9.0e15)) return false;
    const int64_t col = int64_t(cs) % slot.width, row = int64_t(ct) % slot.height;
    const uint8_t* px = slot.pixels + (row * slot.width + col) * 4;
    rgb[0] = px[0], rgb[1] = px[1], rgb[2] = px[2];
    return true;
}

void emit(PetalsSet* set, int option, const Vector3& p, float r, float g, float b, int nt)
{
    // Option 0 acts as 1 and a negative option as its absolute value, so -2 adds the same kind as
    // 2.
    const int which = option > 0 ? option : (option == 0 ? 1 : -option);
    switch (which) {
    case 1: petalAddFire(set, p.x, p.y, p.z, r, g, b, nt); break;
    case 2: petalAddFireBlend(set, p.x, p.y, p.z, r, g, b, 1.5f, nt); break;
    case 3: petalAddFireLapse(set, p.x, p.y, p.z, r, g, b, 1.5f, nt); break;
    default: break;  // other options add nothing
    }
}

}  // namespace

void generatePetalsOnFaces(PetalsSet* set, MeshObject* object, float density)
{
    if (!set || !object || !object->faces || !object->vertices) return;
    if (!std::isfinite(density) || density <= 0.0f || density > 1.0e6f) return;
    // A copy, so one run works with the same settings from the first face to the last.
    const PetalsGenerateSettings g = petalsGenerateSettings;
    const int option = g.option;
    // Rejects options that emit would ignore before any face is walked, and keeps its negation
    // from overflowing.
    if (option > 3 || option < -3) return;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if (face.tag == 0) continue;
        bool valid = true;
        for (int k = 0; k < 3; k++) valid = valid && face.v[k] >= 0 && face.v[k] < object->vertexCount;
        if (!valid) continue;
        const MeshVertex &v0 = object->vertices[face.v[0]], &v1 = object->vertices[face.v[1]],
                         &v2 = object->vertices[face.v[2]];
        const Vector3 p0 = v0.pos2, p1 = v1.pos2, p2 = v2.pos2;
        // An edge p0-p1 of 10 units at density 0.5 gives 5 rows. If either edge is shorter than 1
        // / density its count is 0 and the face gets no particle.
        const int64_t rows = sampleCount(length(p0, p1) * density), cols = sampleCount(length(p0, p2) * density);
        for (int64_t j = 0; j < rows; j++) {
            const float h = float(j) / float(rows);
            for (int64_t k = 0; k < cols; k++) {
                // Shrinking l by 1 - h keeps h + l below 1 and so the sample inside the triangle.
                // With 4 rows and 4 columns, j = 2 and k = 3 give h = 0.5 and l = 0.375.
                const float l = float(k) / float(cols) * (1.0f - h);
                const Vector3 p = {p0.x + (p1.x - p0.x) * h + (p2.x - p0.x) * l,
                                   p0.y + (p1.y - p0.y) * h + (p2.y - p0.y) * l,
                                   p0.z + (p1.z - p0.z) * h + (p2.z - p0.z) * l};
                // A positive option takes the colour from the face's texture, multiplied by the
                // settings' colour; zero or a negative one uses the settings' colour alone.
                if (option > 0) {
                    const float s = v0.uv.x + (v1.uv.x - v0.uv.x) * h + (v2.uv.x - v0.uv.x) * l;
                    const float t = v0.uv.y + (v1.uv.y - v0.uv.y) * h + (v2.uv.y - v0.uv.y) * l;
                    float rgb[3];
                    // A sample without a readable texel is skipped, and the rest of the face goes
                    // on.
                    if (!texel(face.texture, s, t, rgb)) continue;
                    emit(set, option, p, rgb[0] * g.r / 255.0f, rgb[1] * g.g / 255.0f, rgb[2] * g.b / 255.0f, g.nt);
                } else {
                    emit(set, option, p, g.r, g.g, g.b, g.nt);
                }
            }
        }
    }
}

void generatePetalsOnObject(PetalsSet* set, MeshObject* object, float density)
{
    if (!object) return;
    tagAll(object);
    // Uses the world positions as they stand; they must be up to date before the call.
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].pos2 = object->vertices[i].world;
    generatePetalsOnFaces(set, object, density);
}

void generatePetalsOnPlacedObject(PetalsSet* set, MeshObject* object, float density, Vector3 position, Vector3 rotation)
{
    if (!object) return;
    tagAll(object);
    placePetalsVertices(object, position, rotation);
    generatePetalsOnFaces(set, object, density);
}

void placePetalsVertices(MeshObject* object, Vector3 position, Vector3 rotation)
{
    if (!object || !object->vertices) return;
    const Matrix4 m = placement(position, rotation);
    // Reads pos and writes only pos2, so repeated placements do not add up.
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].pos2 = transform(object->vertices[i].pos, m);
}

// Each key array must hold 6 floats per vertex, of which the first 3 are the position used here.
// Blend 0 gives keyA and 1 gives keyB, without clamping: values 2 and 6 at blend 0.25 give 3.
void generatePetalsOnAnimatedObject(PetalsSet* set, MeshObject* object, float density, const float* keyA,
                                    const float* keyB, float blend, Vector3 position, Vector3 rotation)
{
    if (!object || !keyA || !keyB) return;
    tagAll(object);
    const Matrix4 m = placement(position, rotation);
    for (int i = 0; i < object->vertexCount; i++) {
        const float* a = keyA + 6 * i;
        const float* b = keyB + 6 * i;
        const Vector3 p = {a[0] + (b[0] - a[0]) * blend, a[1] + (b[1] - a[1]) * blend, a[2] + (b[2] - a[2]) * blend};
        object->vertices[i].pos2 = transform(p, m);
    }
    generatePetalsOnFaces(set, object, density);
}
