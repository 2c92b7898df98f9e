// The generation commands that set face attributes (texture numbers, the
// reflective reference byte, the face marks: FACES SETTEXREF, SETTAGTEX,
// SETREF, SETWATERREFLECT, SETREFLECT, TEXTURE, TEXTURE GROUND; SETTAG15, SETTAG110, SETTAGNORMALRADIUS,
// SETTAGALPHA) and the material switches of added objects.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/random_table.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "procgen/duzazedov_links.h"
#include "procgen/texture_mapping_forms.h"
#include "procgen/texture_rebuild.h"
#include "scene/texture_slots.h"

namespace {

// Matches the first word of a command line, and the second after FACES, and writes the result into
// the faces or switches of objects in the scene's tables. The face mark `select` is the state the
// commands share: the SETTAG words write it, and FACES SETREF, SETREFLECT and TEXTURE with a
// number act on the marks they find, so a marking line has to come first. The reflection commands
// also rebuild a texture slot and store a world-space plane on the object. A recognised line ends
// with True, except for SETTAG15, SETTAG110, SETTAGNORMALRADIUS and SETTAGALPHA, which do their
// work and return Continue.
constexpr int kGlassKind = 4;
constexpr int kNoShadowBit = 8;
constexpr int kSolidBits = 3;
// Limit for the y of a face's own normal: with unit normals, faces turned less than 60 degrees
// away from -y pass.
constexpr float kDownward = -0.5f;
// The cosine of about 26 degrees, the widest angle between normal and radius that still counts as
// outward.
constexpr float kOutward = 0.9f;
constexpr int32_t kRandomPositions = 65536;  // the random table's length
// Reflection planes an object holds: the renderer and the stored objects
// keep six.
constexpr int kReflectionPlanes = static_cast<int>(sizeof(MeshObject::planes) / sizeof(MeshObject::planes[0]));

// A word that does not begin with a number reads as 0, and trailing text is ignored: `12abc` gives
// 12.
int readInt(const DuzAzedovLine& line, int n)
{
    int value = 0;
    if (std::sscanf(line.word(n).c_str(), "%d", &value) != 1) value = 0;
    return value;
}

// Goes through both tables whatever the selection or the current object. It only sets ref, so
// faces made reflective earlier stay so.
LineEnd setReferenceByTexture(SceneContext* scene, int texture)
{
    for (const ObjectTable& table : {worldTable(scene), addedTable(scene)}) {
        for (int n = 0; n < tableCount(table); ++n) {
            MeshObject* object = table.objects[n];
            if (!object) continue;
            for (int f = 0; f < object->faceCount; ++f) {
                if (object->faces[f].texture == texture) object->faces[f].ref = 1;
            }
            object->modified = 1;
        }
    }
    return LineEnd::True;
}

// Replaces the marks instead of adding to them: a face with another texture loses the mark it had.
LineEnd markByTexture(SceneContext* scene, int texture)
{
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    for (int f = 0; f < object->faceCount; ++f) object->faces[f].select = object->faces[f].texture == texture ? 1 : 0;
    return LineEnd::True;
}

// Takes marks of exactly 1, where textureMarked takes any nonzero mark; the other faces keep their
// ref.
LineEnd referenceMarked(SceneContext* scene)
{
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    for (int f = 0; f < object->faceCount; ++f) {
        if (object->faces[f].select == 1) object->faces[f].ref = 1;
    }
    return LineEnd::True;
}

LineEnd textureMarked(SceneContext* scene, int texture)
{
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    // Checked before the cast to int16_t, which would otherwise turn 65537 into slot 1.
    if (texture < 0 || texture >= kSceneTextureCount) return LineEnd::True;  // no such slot
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    for (int f = 0; f < object->faceCount; ++f) {
        if (object->faces[f].select) object->faces[f].texture = static_cast<int16_t>(texture);
    }
    return LineEnd::True;
}

// Picks faces by their object-space normal, so turning the object does not change which faces
// count as ground. In selection mode the number goes to texture2 and the first texture stays;
// otherwise it replaces the first texture.
LineEnd textureGround(SceneContext* scene, int texture)
{
    if (texture < 0 || texture >= kSceneTextureCount) return LineEnd::True;
    const bool selection = duzAzedovSelectionMode == 1;
    forEachTarget(scene, [&](MeshObject* object, int) {
        if (selection) object->modified = 1;
        computeObjectWorldVertices(object);
        for (int f = 0; f < object->faceCount; ++f) {
            MeshFace& face = object->faces[f];
            if (face.normal.y >= kDownward) continue;
            if (selection) face.texture2 = static_cast<int16_t>(texture);
            else face.texture = static_cast<int16_t>(texture);
        }
    });
    return LineEnd::True;
}

// Texture t rebuilt with the new alpha percent and its own curve settings.
void rebuildWithAlpha(SceneContext* scene, int t, int alpha)
{
    const TextureSlot* slot = textureSlotAt(&scene->textureTables, kTextureTableColour, t);
    if (!slot) return;
    // Three 4-bit settings packed in one value, lowest first: 0x321 is passed on as 1, 2 and 3.
    // They are read back from the slot so that only the alpha changes.
    const int gain = static_cast<uint16_t>(slot->gain);
    rebuildTextureSlot(scene, t, alpha, slot->toneCurveMode, gain & 15, (gain >> 4) & 15, (gain >> 8) & 15);
}

// The plane of a face through its first corner, in world space; false for
// a face whose corner is not a vertex of the object.
bool facePlane(const MeshObject* object, const MeshFace& face, Vector4* plane)
{
    if (face.v[0] < 0 || face.v[0] >= object->vertexCount) return false;
    // The fourth component is minus the distance along the normal: normal (0, 1, 0) through corner
    // (3, 2, 5) gives (0, 1, 0, -2). Callers run computeObjectWorldVertices first, so that the
    // corner is current.
    const Vector3& n = face.worldNormal;
    const Vector3& p = object->vertices[face.v[0]].world;
    *plane = {n.x, n.y, n.z, -(n.x * p.x + n.y * p.y + n.z * p.z)};
    return true;
}

// Stores the plane at the object's plane count when the table has room.
void storePlane(MeshObject* object, const Vector4& plane)
{
    // planeCount is left as it is; the caller sets it afterwards.
    if (object->planeCount >= 0 && object->planeCount < kReflectionPlanes) object->planes[object->planeCount] = plane;
}

// The water is the current object of the world table, even in added mode. Its plane is shared with
// the other world objects, or with just the flagged ones in selection mode, and each of them
// becomes reflective on all its faces.
LineEnd waterReflect(SceneContext* scene, int t, int alpha)
{
    const ObjectTable world = worldTable(scene);
    MeshObject* water = tableObject(world, scene->currentObject);
    if (t < 0 || t >= kSceneTextureCount || !water || water->faceCount == 0) return LineEnd::True;
    rebuildWithAlpha(scene, t, alpha);
    computeObjectWorldVertices(water);
    for (int f = 0; f < water->faceCount; ++f) water->faces[f].ref = 1;
    Vector4 plane;
    // The last face stands for the whole surface. When its first corner is a bad index the command
    // stops here, with the texture rebuilt and the water's faces reflective but no plane handed
    // out.
    if (!facePlane(water, water->faces[water->faceCount - 1], &plane)) return LineEnd::True;
    storePlane(water, plane);
    water->planeCount = 1;
    water->modified = 1;
    for (int n = 0; n < tableCount(world); ++n) {
        MeshObject* object = world.objects[n];
        if (!object || (duzAzedovSelectionMode == 1 && !duzAzedovSelected(n))) continue;
        storePlane(object, plane);
        object->planeCount = 1;
        object->modified = 1;
        for (int f = 0; f < object->faceCount; ++f) object->faces[f].ref = 1;
    }
    return LineEnd::True;
}

// Makes every face marked 1 reflective but adds one plane at most, that of the last such face, so
// marked faces are expected to lie in one plane. Separate planes take one command each, with new
// marks in between.
LineEnd reflectMarked(SceneContext* scene, int t, int alpha)
{
    MeshObject* object = tableObject(worldTable(scene), scene->currentObject);
    if (t < 0 || t >= kSceneTextureCount || !object) return LineEnd::True;
    rebuildWithAlpha(scene, t, alpha);
    computeObjectWorldVertices(object);
    int last = -1;
    for (int f = 0; f < object->faceCount; ++f) {
        if (object->faces[f].select != 1) continue;
        object->faces[f].ref = 1;
        last = f;
    }
    Vector4 plane;
    // No marked face gives no plane; a full table takes no more.
    if (last >= 0 && object->planeCount >= 0 && object->planeCount < kReflectionPlanes &&
        facePlane(object, object->faces[last], &plane)) {
        object->planes[object->planeCount++] = plane;
    }
    object->modified = 1;
    return LineEnd::True;
}

// The current object of the random-mark commands: single mode, a table that
// is not empty, an object at currentObject.
MeshObject* markTarget(SceneContext* scene)
{
    if (duzAzedovSelectionMode == 1) return nullptr;
    if (tableCount(worldTable(scene)) == 0 && tableCount(addedTable(scene)) == 0) return nullptr;
    return currentTarget(scene);
}

// A fifth (divisor 5) or a tenth (10) of the faces marked at random, from
// the table position the seed names (taken modulo the table's length).
void markRandomShare(MeshObject* object, int seed, int divisor)
{
    // The unsigned cast keeps the position in range for negative seeds: -1 becomes 65535. The same
    // seed and face count give the same marks, as long as the number and order of draws below stay
    // unchanged.
    randomIndex = static_cast<int32_t>(static_cast<uint32_t>(seed) % kRandomPositions);
    const int faces = object->faceCount;
    std::vector<int> pool(faces), order(faces);
    for (int i = 0; i < faces; ++i) pool[i] = i;
    for (int i = 0; i < faces; ++i) {
        const int remaining = faces - i;
        // Draws without repeats: the chosen entry is replaced by the last one still in the pool.
        // With pool 0 1 2 3 and q = 1, face 1 is taken and 0 3 2 remain for the next draw.
        const int q = static_cast<int>(static_cast<uint32_t>(nextTableRandom()) % static_cast<uint32_t>(remaining));
        order[i] = pool[q];
        pool[q] = pool[remaining - 1];
    }
    // A second mixing that uses one draw per pair, so its cost grows with the square of the face
    // count.
    for (int i = 0; i < faces; ++i) {
        for (int j = 0; j < faces; ++j) {
            if ((nextTableRandom() & 0xff) > 128) std::swap(order[i], order[j]);
        }
    }
    for (int f = 0; f < faces; ++f) object->faces[f].select = 0;
    // `order` holds each face once, so exactly faces / divisor are marked, rounded down: 23 faces
    // with divisor 5 give 4, and fewer than 5 give none.
    for (int i = 0; i < faces / divisor; ++i) object->faces[order[i]].select = 1;
    object->modified = 1;
}

// Returns Continue whether or not there was an object to mark.
LineEnd settagRandom(DuzAzedovLine& line, int divisor)
{
    if (MeshObject* object = markTarget(line.scene)) markRandomShare(object, readInt(line, 1), divisor);
    return LineEnd::Continue;
}

// Marks the faces that look away from the object's local origin, by comparing each normal with the
// direction from the origin to the face's centre.
LineEnd settagNormalRadius(SceneContext* scene)
{
    MeshObject* object = markTarget(scene);
    if (!object) return LineEnd::Continue;
    // World objects with a kind above 0 are tested with the normal reversed; added objects never
    // are.
    const float sign = (!activeTable(scene).added && object->kind > 0) ? -1.0f : 1.0f;
    for (int f = 0; f < object->faceCount; ++f) {
        MeshFace& face = object->faces[f];
        face.select = 0;
        bool valid = true;
        for (int k = 0; k < 3; ++k) valid = valid && face.v[k] >= 0 && face.v[k] < object->vertexCount;
        // The mark is already cleared, so a face with bad indices ends up unmarked.
        if (!valid) continue;
        Vector3 c = {0, 0, 0};
        for (int k = 0; k < 3; ++k) vec3AddInPlace(&c, object->vertices[face.v[k]].pos);
        vec3DivByCountInPlace(&c, 3);
        vec3Normalize(&c);
        // For a centre in direction (0, 0, 1), normal (0, 0.28, 0.96) gives 0.96 and is marked,
        // while (0, 0.6, 0.8) gives 0.8 and is not.
        if (sign * vec3Dot(&c, &face.normal) > kOutward) face.select = 1;
    }
    object->modified = 1;
    return LineEnd::Continue;
}

LineEnd settagAlpha(SceneContext* scene)
{
    MeshObject* object = markTarget(scene);
    if (!object) return LineEnd::Continue;
    markTransparentFaces(scene, object);
    object->modified = 1;
    return LineEnd::Continue;
}

// The material switches: added mode only; the flagged added objects or the
// current one.
template <class F>
LineEnd addedSwitch(SceneContext* scene, bool skipTags, F&& set)
{
    if (duzAzedovAddedMode == 0) return LineEnd::True;
    forEachTarget(scene, [&](MeshObject* object, int) {
        // Objects named TAG keep their kind and bump; the shadow switches pass false and reach
        // them too.
        if (skipTags && std::strcmp(object->name, "TAG") == 0) return;
        set(object);
    });
    return LineEnd::True;
}

LineEnd faces(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    if (line.is(1, "SETTEXREF")) return setReferenceByTexture(scene, readInt(line, 2));
    if (line.is(1, "SETTAGTEX")) return markByTexture(scene, readInt(line, 2));
    if (line.is(1, "SETREF")) return referenceMarked(scene);
    if (line.is(1, "SETWATERREFLECT")) return waterReflect(scene, readInt(line, 2), readInt(line, 3));
    if (line.is(1, "SETREFLECT")) return reflectMarked(scene, readInt(line, 2), readInt(line, 3));
    if (line.is(1, "TEXTURE")) {
        // Tested before the plain form, which would read the word GROUND as texture 0.
        if (line.is(2, "GROUND")) return textureGround(scene, readInt(line, 3));
        return textureMarked(scene, readInt(line, 2));
    }
    return LineEnd::Continue;
}

}  // namespace

// Compares whole words, so the order of the tests does not matter. An unknown word, or FACES with
// an unknown second word, returns Continue and changes nothing.
LineEnd runAttributeCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const std::string& w0 = line.word(0);
    if (w0 == "FACES") return faces(line);
    if (w0 == "SETTAG15") return settagRandom(line, 5);
    if (w0 == "SETTAG110") return settagRandom(line, 10);
    if (w0 == "SETTAGNORMALRADIUS") return settagNormalRadius(scene);
    if (w0 == "SETTAGALPHA") return settagAlpha(scene);
    if (w0 == "SETENVMAPPING" || w0 == "SETNONENVMAPPING") {
        const unsigned char on = w0 == "SETENVMAPPING" ? 1 : 0;
        return addedSwitch(scene, true, [&](MeshObject* o) {
            o->bump = on;
            o->modified = 1;
        });
    }
    if (w0 == "SETCASTSHADOW" || w0 == "SETDONOTCASTSHADOW") {
        const int extra = w0 == "SETDONOTCASTSHADOW" ? kNoShadowBit : 0;
        return addedSwitch(scene, false, [&](MeshObject* o) {
            // Keeps the two low bits and drops all the others before adding, so repeating a switch
            // gives the same value: 11 becomes 3 with SETCASTSHADOW and stays 11 with
            // SETDONOTCASTSHADOW.
            o->drawFlags = (o->drawFlags & kSolidBits) + extra;
            o->modified = 1;
        });
    }
    if (w0 == "SETGLASS" || w0 == "SETNONGLASS") {
        const int kind = w0 == "SETGLASS" ? kGlassKind : 0;
        return addedSwitch(scene, true, [&](MeshObject* o) {
            o->kind = kind;
            // Both words clear bump, so a SETENVMAPPING meant to last has to come after them.
            o->bump = 0;
        });
    }
    return LineEnd::Continue;
}
