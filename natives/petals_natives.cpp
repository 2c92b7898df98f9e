// The script's side of the petals particle sets: banks and sets made,
// killed and reset, the emitters one particle at a time, the scatter from a
// texture, clouds and grass built whole, the update request, the set's
// motion and drawing parameters, particle reads, the generation over the
// scene's surfaces with its clone and vertex functions, the static buffer,
// and the two fire steps. Set numbers address the current bank's slots
// (0..127); a number outside them, or an empty slot, does nothing and gives
// 0. Fields are written under the set's lock, so a write waits for a running
// update of its set.
#include "natives/petals_natives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "assets/tiled_jpeg2000.h"
#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "natives/image_loading.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "render/device/render_device.h"
#include "renderers/clone_passes.h"
#include "renderers/petals.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/run_script.h"

// Turns script calls into work on the petals sets. Each native reads its arguments from
// consecutive cells of p, usually with the set number first, and the table at the end ties each
// script signature to its function. Plain field writes go through withSet and its lock; emitters
// and resets pass the set pointer, which may be null, to the petals renderer. Sets built whole are
// finished before storeBuiltSet makes them reachable. Generation walks the current scene's objects
// and clones and may run script functions, whose pointers are kept here, in sets and in clones.
ScriptFunction* petalsVertexFunction = nullptr;

namespace {

using objectnatives::writeVector;

// generateOnClone hands a morph key on as a bare pointer to its first float, so an added field or
// padding in KeyVertex would shift each vertex after the first.
static_assert(sizeof(KeyVertex) == 6 * sizeof(float), "a morph key is six floats per vertex");

// Null stands for a number without a set; callers either test it or pass it on as it is.
PetalsSet* setOf(ScriptVariable* p, int i = 0) { return petalsSetAt(p[i].intValue); }

// Runs body on set number p[0] under its lock; nothing for an empty slot.
template <typename Body>
int32_t withSet(ScriptVariable* p, Body body)
{
    if (PetalsSet* set = setOf(p)) {
        // The mutex is recursive, so a body that calls something taking the same set's lock on
        // this thread does not block itself.
        std::lock_guard<std::recursive_mutex> hold(set->lock);
        body(set);
    }
    // The answer is 0 whether or not body ran, so a script cannot tell from it that the set was
    // missing.
    return 0;
}

Vector3 threeFloats(ScriptVariable* p, int i) { return {p[i].floatValue, p[i + 1].floatValue, p[i + 2].floatValue}; }

// The function named by a text cell in the calling program; null for none.
ScriptFunction* namedFunction(ScriptVariable* p, int i)
{
    // Names are resolved from the function now running, so this works only while a script is
    // calling a native.
    ScriptFunction* running = nativeRunningFunction();
    const std::string name = nativeCellText(running, &p[i]);
    return name.empty() ? nullptr : nativeFindFunction(running, name.c_str());
}

// "NULL" or a name not found: none.
ScriptFunction* namedFunctionOrNull(ScriptVariable* p, int i)
{
    // The comparison is exact: "null" in small letters is looked up like any other function name.
    const std::string name = nativeCellText(nativeRunningFunction(), &p[i]);
    return name == "NULL" ? nullptr : namedFunction(p, i);
}

// Puts a set built whole into slot n: the slot's former set is freed once
// its update has ended. A set that finds no slot is freed.
void storeBuiltSet(int32_t n, PetalsSet* set)
{
    // Ownership of set passes to this function in both cases, so a caller must not use or free it
    // afterwards.
    if (n < 0 || n >= kPetalsSetCount) {
        deletePetalsSet(set);
        return;
    }
    // The kill has to come before the store; the other way round it would remove the set just
    // stored.
    petalsKill(n);
    petalsStoreSet(n, set);
}

// ---- banks and sets ----

int32_t petalsSwitchBaseNative(ScriptVariable* p)
{
    // Later natives look their set numbers up in the bank chosen here, so the same number can then
    // name another set.
    petalsSwitchBase(p[0].intValue);
    return 0;
}

int32_t petalsGetBaseNative(ScriptVariable*) { return petalsGetBase(); }

int32_t petalsLog(ScriptVariable* p)
{
    // The lock is held for the whole listing, so the printed particles all belong to one state of
    // the set.
    return withSet(p, [](PetalsSet* set) {
        for (int i = 0; i < set->count; i++) {
            const PetalParticle& q = set->particles[i];
            // One printf for each vector, so each text is written out before vec3ToText runs
            // again.
            std::printf("(p) %s - ", vec3ToText(&q.position));
            std::printf("(v) %s - ", vec3ToText(&q.velocity));
            std::printf("(tmp) %s\n", vec3ToText(&q.offset));
        }
        std::fflush(stdout);
    });
}

// A slot that already holds a set gets the new one after the old one's
// update has ended and it is freed.
int32_t petalsInit(ScriptVariable* p)
{
    const int32_t cnt = p[0].intValue;
    // Checked before anything is built: with 128 slots, 127 is accepted while 128 and -1 give -1
    // and leave the bank alone.
    if (cnt < 0 || cnt >= kPetalsSetCount) return -1;
    PetalsSet* set = petalsInitSet(p[1].intValue);
    // A failed build returns before the slot is touched, so a set already there stays.
    if (!set) return -1;
    // The device is filled in while the set is still private to this call; once stored, it can be
    // reached by its number.
    set->device = processDevice;
    // A new set starts without a grid; petalsOrtho builds one on request.
    petalsFreeGrid(set);
    storeBuiltSet(cnt, set);
    return cnt;
}

int32_t petalsKillNative(ScriptVariable* p) { return petalsKill(p[0].intValue); }

int32_t petalsResetNative(ScriptVariable* p)
{
    petalsReset(setOf(p));
    return 0;
}

// Radius, limits or set alpha := the float after the set number.
template <float PetalsSet::*field>
int32_t setFloatField(ScriptVariable* p)
{
    // The field is a template argument, so each instance has the plain one-argument form the table
    // stores. A new float parameter needs only a row there.
    const float v = p[1].floatValue;
    return withSet(p, [&](PetalsSet* set) { set->*field = v; });
}

// Translation, rotation, force or local offset := the three floats after the set number.
template <Vector3 PetalsSet::*field>
int32_t setVectorField(ScriptVariable* p)
{
    // Cells 1 to 3 are read before the lock is taken, and the three components are written
    // together under it.
    const Vector3 v = threeFloats(p, 1);
    return withSet(p, [&](PetalsSet* set) { set->*field = v; });
}

int32_t petalsDraw(ScriptVariable* p)
{
    // The null matrix asks for the ordinary draw; petalsDrawReflection passes one of its own.
    drawPetalsSetByNumber(p[0].intValue, nullptr);
    return 0;
}

int32_t petalsDrawReflection(ScriptVariable* p)
{
    Matrix4 m;
    mat4SetReflection(&m, p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue);
    // The matrix lives on this stack frame, so the pointer is good only for the length of the
    // call.
    drawPetalsSetByNumber(p[0].intValue, &m);
    return 0;
}

int32_t petalsToggleDrawNative(ScriptVariable* p)
{
    petalsToggleDraw(p[0].intValue, p[1].intValue);
    return 0;
}

int32_t petalsShader(ScriptVariable* p)
{
    const int32_t ns = p[1].intValue;
    // A number past the end leaves the set's effect as it was, unlike a negative one, which
    // removes it.
    if (ns >= kSceneShaderContexts) return 0;
    return withSet(p, [&](PetalsSet* set) {
        // Without a current scene the effect is cleared as well. Otherwise the set keeps the
        // scene's own pointer, not a copy of the effect.
        set->quadEffect = ns < 0 || !currentScene ? nullptr : currentScene->shaderContexts[ns];
    });
}

int32_t petalsSetShaderFunction(ScriptVariable* p)
{
    // Resolved before the lock is taken. An empty name gives null, which takes the present
    // function away from the set.
    ScriptFunction* f = namedFunction(p, 1);
    return withSet(p, [&](PetalsSet* set) { set->shaderFunction = f; });
}

int32_t petalsSetAnimFunction(ScriptVariable* p)
{
    ScriptFunction* f = namedFunction(p, 1);
    // The set keeps a bare pointer into the script's program, which is why forgetPetalsFunctionsOf
    // has to visit the sets when that program closes.
    return withSet(p, [&](PetalsSet* set) { set->animFunction = f; });
}

int32_t petalsScaleNative(ScriptVariable* p)
{
    // One value outside the sets: cell 0 is the scale itself, not a set number, and no set's lock
    // is involved.
    petalsScale = p[0].floatValue;
    return 0;
}

int32_t petalsSetActive(ScriptVariable* p)
{
    // Only exactly 1 switches the set on; 2 or -1 switches it off, whereas petalsOrtho takes any
    // non-zero value as on.
    const uint8_t on = p[1].intValue == 1 ? 1 : 0;
    return withSet(p, [&](PetalsSet* set) { set->active = on; });
}

int32_t petalsSetAlphaParticles(ScriptVariable* p)
{
    // Both values change under one lock, so an update holding it cannot meet a new alpha with an
    // old step.
    return withSet(p, [&](PetalsSet* set) {
        set->birthAlpha = p[1].floatValue;
        set->birthAlphaStep = p[2].floatValue;
    });
}

int32_t petalsDelAlphaZeroNative(ScriptVariable* p)
{
    petalsDelAlphaZero(setOf(p));
    return 0;
}

int32_t petalsOrtho(ScriptVariable* p)
{
    const bool build = p[1].intValue != 0;
    return withSet(p, [&](PetalsSet* set) {
        // The grid is built or freed under the set's lock, so this cannot happen in the middle of
        // an update that holds it.
        if (build) buildPetalsGrid(set);
        else petalsFreeGrid(set);
    });
}

int32_t petalsSetStatic(ScriptVariable* p)
{
    petalsSetStaticBuffer(setOf(p));
    return 0;
}

int32_t petalsUnsetStatic(ScriptVariable* p)
{
    petalsUnsetStaticBuffer(setOf(p));
    return 0;
}

int32_t petalsCalculateNative(ScriptVariable* p) { return petalsCalculate(p[0].intValue, p[1].floatValue); }

// ---- particle reads: outside the set's count, zeros and 0 ----

// Runs read on particle p[1] of set p[0] under the set's lock; false when
// there is no such particle.
template <typename Read>
bool readParticle(ScriptVariable* p, Read read)
{
    PetalsSet* set = setOf(p);
    if (!set) return false;
    std::lock_guard<std::recursive_mutex> hold(set->lock);
    const int32_t n = p[1].intValue;
    // The index must lie below both count and capacity, which keeps the read inside the array even
    // if the two disagree. With a count of 10, particle 9 is read and 10 refused.
    if (n < 0 || n >= set->count || n >= set->capacity) return false;
    // The reference is good only while the lock is held, so read must copy what it needs and not
    // keep the address.
    read(set->particles[n]);
    return true;
}

int32_t petalsGetNbParticles(ScriptVariable* p)
{
    PetalsSet* set = setOf(p);
    if (!set) return 0;
    std::lock_guard<std::recursive_mutex> hold(set->lock);
    // The count is copied into the return value before the guard releases the lock.
    return set->count;
}

template <Vector3 PetalParticle::*field>
int32_t particleVector(ScriptVariable* p)
{
    // Zeros stay in place when the particle does not exist, so the script's vector is overwritten
    // in either case.
    Vector3 v = {0.0f, 0.0f, 0.0f};
    readParticle(p, [&](const PetalParticle& q) { v = q.*field; });
    // The script's vector, named by cell 2, is written after readParticle has released the lock.
    writeVector(p, 2, v);
    return 0;
}

int32_t petalsGetTextureParticle(ScriptVariable* p)
{
    // A missing particle also gives 0, which a script cannot tell from a particle whose texture
    // number is 0.
    int32_t v = 0;
    readParticle(p, [&](const PetalParticle& q) { v = q.texture; });
    return v;
}

float petalsGetRadiusParticle(ScriptVariable* p)
{
    float v = 0.0f;
    // The value is the particle's baseSize; the set's own radius field is not applied here.
    readParticle(p, [&](const PetalParticle& q) { v = q.baseSize; });
    return v;
}

float petalsGetTimeLapseParticle(ScriptVariable* p)
{
    float v = 0.0f;
    readParticle(p, [&](const PetalParticle& q) { v = q.duration; });
    return v;
}

// ---- emitters: the script's cells in order, colours and velocities by name ----

int32_t petalsAddClouds(ScriptVariable* p)
{
    // The cell numbers follow the signature in the table, so a parameter inserted there means
    // renumbering the cells here.
    petalAddCloud(setOf(p), p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue, p[5].floatValue,
                  p[6].floatValue, p[7].floatValue, p[8].intValue);
    return 0;
}

int32_t petalsAddImpostors(ScriptVariable* p)
{
    // There is no size argument, so nt sits in cell 7, one earlier than in the cloud native.
    petalAddImpostor(setOf(p), p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue, p[5].floatValue,
                     p[6].floatValue, p[7].intValue);
    return 0;
}

int32_t petalsAddFire(ScriptVariable* p)
{
    petalAddFire(setOf(p), p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue, p[5].floatValue,
                 p[6].floatValue, p[7].intValue);
    return 0;
}

// The emitters of the form (x, y, z, r, g, b, one float, nt).
using EmitWithFloat = void (*)(PetalsSet*, float, float, float, float, float, float, float, int32_t);

// The emitter is a template argument, which gives each one its own function of the form the table
// needs. All seven floats are passed by position, so an emitter with another argument order would
// compile and still be wrong.
template <EmitWithFloat emit>
int32_t emitWithFloat(ScriptVariable* p)
{
    emit(setOf(p), p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue, p[5].floatValue, p[6].floatValue,
         p[7].floatValue, p[8].intValue);
    return 0;
}

// The emitters of the form (x, y, z, vx, vy, vz, r, g, b, R, nt).
using EmitMoving = void (*)(PetalsSet*, float, float, float, float, float, float, float, float, float, float, int32_t);

// Works like emitWithFloat with three velocity floats added after the position, which moves nt
// from cell 8 to cell 11.
template <EmitMoving emit>
int32_t emitMoving(ScriptVariable* p)
{
    emit(setOf(p), p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue, p[5].floatValue, p[6].floatValue,
         p[7].floatValue, p[8].floatValue, p[9].floatValue, p[10].floatValue, p[11].intValue);
    return 0;
}

// Two script natives share this body and differ only in the last argument: 0 for the plain one, 1
// for the Scale one.
template <int32_t scale>
int32_t petalsAddGrooveGravity(ScriptVariable* p)
{
    petalAddGrooveGravity(setOf(p), p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue, p[5].floatValue,
                          p[6].floatValue, p[7].floatValue, p[8].floatValue, p[9].floatValue, p[10].floatValue,
                          p[11].intValue, scale);
    return 0;
}

int32_t petalsAddParticuleRandom(ScriptVariable* p)
{
    // The extra float rand comes in cell 10, ahead of R in cell 11, so nt moves to cell 12.
    petalAddParticuleRandom(setOf(p), p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue,
                            p[5].floatValue, p[6].floatValue, p[7].floatValue, p[8].floatValue, p[9].floatValue,
                            p[10].floatValue, p[11].floatValue, p[12].intValue);
    return 0;
}

// ---- texture scatter, clouds and grass ----

template <bool groove>
int32_t scatterFromTexture(ScriptVariable* p)
{
    PetalsSet* set = setOf(p);
    const int32_t basent = p[1].intValue;
    // The range test has to precede the indexing below, since the number comes straight from the
    // script.
    if (!set || !currentScene || basent < 0 || basent >= kSceneTextureCount) return 0;
    const TextureSlot& slot = currentScene->textureTables.textures[size_t(basent)];
    // The scatter reads the pixels held in memory, so a slot without them adds nothing.
    if (!slot.inUse || !slot.pixels || slot.width <= 0 || slot.height <= 0) return 0;
    // Cell 1 chose the image to read; cell 6 is a separate texture number handed on to the
    // scatter.
    petalsScatterFromTexture(set, slot.pixels, slot.width, slot.height, p[2].floatValue, p[3].floatValue,
                             p[4].floatValue, p[5].floatValue, p[6].intValue, groove);
    return 0;
}

// The image behind a name, its extension replaced by ".png", then ".jp2",
// then ".j2k": each looked up in the package, then on disk.
bool loadImageAnyFormat(const std::string& name, ImageBuffer* image)
{
    std::string base = name;
    const size_t dot = base.rfind('.');
    // Only a dot in the last path part counts as an extension: "maps/sky.jpg" becomes "maps/sky",
    // while "maps.v2/sky" stays whole because a slash follows its dot. A dot at the very start is
    // kept too.
    if (dot != std::string::npos && dot > 0 && base.find('/', dot) == std::string::npos) base.resize(dot);
    std::vector<uint8_t> bytes;
    for (const char* ext : {".png", ".jp2", ".j2k"}) {
        if (!readSceneFileBytes(base + ext, bytes)) continue;
        // The second character tells the formats apart: 'p' for ".png", 'j' for both JPEG 2000
        // endings.
        if (ext[1] == 'p') decodePNGMemory(bytes.data(), bytes.size(), image, kPngAlphaOpaque, 255);
        else decodeTiledJpeg2000(bytes.data(), bytes.size(), image, 0);
        // On success the pixels belong to the caller, who must release them.
        if (image->pixels && image->width > 0 && image->height > 0) return true;
        // A file that was found but did not decode is released and the next ending tried, so a
        // damaged ".png" does not hide a usable ".jp2".
        imageBufferRelease(image);
    }
    return false;
}

int32_t petalsCreateClouds(ScriptVariable* p)
{
    const int32_t cnt = p[0].intValue;
    // A number outside the bank is refused before the costly load and build.
    if (cnt < 0 || cnt >= kPetalsSetCount) return 0;
    ImageBuffer image;
    if (!loadImageAnyFormat(nativeCellText(nativeRunningFunction(), &p[1]), &image)) return 0;
    // Length in bytes, one per grey pixel and four otherwise: 512 x 256 gives 131,072 or 524,288.
    // The casts come first so that the product is not formed in int.
    const size_t length = size_t(image.width) * size_t(image.height) * (image.isGrey ? 1 : 4);
    PetalsSet* set = petalsBuildClouds(image.pixels, length, p[2].intValue, p[3].floatValue, p[4].floatValue);
    // The pixels go away here, so the built set must not keep pointers into the image.
    imageBufferRelease(&image);
    // When the build gives no set, the slot keeps its former one.
    if (set) storeBuiltSet(cnt, set);
    return 0;
}

int32_t petalsCreateFurOrGrass(ScriptVariable* p)
{
    const int32_t cnt = p[0].intValue;
    if (cnt < 0 || cnt >= kPetalsSetCount) return 0;
    // Only a finished set replaces the old one; a null result leaves the slot untouched.
    if (PetalsSet* set = petalsBuildGrass(currentScene, p[1].intValue, p[2].intValue, p[3].intValue))
        storeBuiltSet(cnt, set);
    return 0;
}

// ---- generation over the scene's surfaces ----

bool namedNav(const MeshObject* o) { return std::strncmp(o->name, "NAV", 3) == 0; }

// Runs the vertex function on every vertex of object placed by the clone:
// (vertex number, local position, placed position); a face whose vertex
// gave non-zero is emitted from.
void tagByVertexFunction(ScriptFunction* fn, MeshObject* o, const CloneSlot& c)
{
    // Has to run first, because the loop below reads the placed positions from pos2.
    placePetalsVertices(o, c.position, c.rotation);
    std::vector<uint8_t> emits(size_t(o->vertexCount), 0);
    // The parameters are about to point at arrays local to the loop, so the former cells are saved
    // to be put back.
    ScriptVariable saved[3];
    for (int k = 0; k < 3; k++) saved[k] = fn->params[k];
    // The script may replace or clear the vertex function while it runs, for instance through
    // functionCloneFBX, so the loop checks before each call and stops. Vertices not reached keep
    // 0.
    for (int i = 0; i < o->vertexCount && petalsVertexFunction == fn; i++) {
        // The script gets copies, so writing to its parameters does not move the mesh.
        float local[3] = {o->vertices[i].pos.x, o->vertices[i].pos.y, o->vertices[i].pos.z};
        float placed[3] = {o->vertices[i].pos2.x, o->vertices[i].pos2.y, o->vertices[i].pos2.z};
        // The vertex number is stored in both forms, so the parameter reads correctly as an int or
        // as a float.
        fn->params[0].intValue = i;
        fn->params[0].floatValue = float(i);
        fn->params[1].floatData = local;
        fn->params[1].intData = reinterpret_cast<int32_t*>(local);
        fn->params[2].floatData = placed;
        fn->params[2].intData = reinterpret_cast<int32_t*>(placed);
        emits[size_t(i)] = runScriptInt(fn, nullptr) != 0;
    }
    // If fn is no longer the vertex function, its program may be closing, so its parameters are
    // left alone.
    if (petalsVertexFunction == fn)
        for (int k = 0; k < 3; k++) fn->params[k] = saved[k];
    for (int f = 0; f < o->faceCount; f++) {
        MeshFace& face = o->faces[f];
        // Each tag is cleared first because several clones can share this mesh and would otherwise
        // inherit marks from the one before. If only vertex 7 gave non-zero, exactly the faces
        // using vertex 7 end with tag 1.
        face.tag = 0;
        for (int k = 0; k < 3; k++)
            if (face.v[k] >= 0 && face.v[k] < o->vertexCount && emits[size_t(face.v[k])]) face.tag = 1;
    }
}

void generateOnClone(SceneContext* s, PetalsSet* set, int i, float density)
{
    CloneSlot& c = s->clones[i];
    // Kinds 0 and 1 take their mesh from the world objects, higher ones from the added objects.
    // The switch then emits only for 1, 2 and 3.
    MeshObject* src = c.sourceKind <= 1 ? sceneWorldObject(s, c.object) : sceneAddedObject(s, c.object);
    if (!src) return;
    switch (c.sourceKind) {
    case 1:
    case 3: {
        const int k1 = c.key1, k2 = c.key2;
        // Both key numbers are checked against this mesh, since a clone's keys are stored apart
        // from the object they index.
        if (src->keyCount <= 0 || !src->keys || k1 < 0 || k2 < 0 || k1 >= src->keyCount || k2 >= src->keyCount) return;
        if (!src->keys[k1] || !src->keys[k2]) return;
        generatePetalsOnAnimatedObject(set, src, density, &src->keys[k1][0].pos.x, &src->keys[k2][0].pos.x, c.t,
                                       c.position, c.rotation);
        return;
    }
    case 2: {
        if (!c.generateFunction) {
            generatePetalsOnPlacedObject(set, src, density, c.position, c.rotation);
            return;
        }
        ScriptFunction* gen = c.generateFunction;
        // A generate function declared without parameters is run without the clone's number.
        if (gen->paramCount > 0) {
            gen->params[0].intValue = i;
            gen->params[0].floatValue = float(i);
        }
        // A zero answer leaves this clone without particles.
        if (runScriptInt(gen, nullptr) == 0) return;
        // Read only after the generate function has run, so that function can choose or clear the
        // vertex function for its own clone.
        if (ScriptFunction* fn = petalsVertexFunction) {
            tagByVertexFunction(fn, src, c);
            // No position or rotation is passed: tagByVertexFunction has already placed the
            // vertices and marked the faces.
            generatePetalsOnFaces(set, src, density);
        } else {
            generatePetalsOnPlacedObject(set, src, density, c.position, c.rotation);
        }
        return;
    }
    default: return;
    }
}

int32_t petalsGenerate(ScriptVariable* p)
{
    PetalsSet* set = setOf(p);
    petalsReset(set);
    // The settings are shared by the generators called below, so they are filled in before the
    // first of them. Cell 4 is left out because density travels as an argument.
    petalsGenerateSettings = {p[1].floatValue, p[2].floatValue, p[3].floatValue, p[5].intValue, p[6].intValue};
    SceneContext* s = currentScene;
    if (!set || !s) return 0;
    const float density = p[4].floatValue;
    // The count is capped at the array's size, so the loop cannot run past the table.
    const int worlds = std::min(s->worldCount, kSceneWorldObjects);
    for (int n = 0; n < worlds; n++) {
        MeshObject* o = s->worldObjects[n];
        // Hidden objects and those whose name starts with "NAV" get no particles.
        if (o && s->worldVisible[n] && !namedNav(o)) generatePetalsOnObject(set, o, density);
    }
    const int added = std::min(s->addedCount, kSceneAddedObjects);
    for (int n = 0; n < added; n++) {
        MeshObject* o = s->addedObjects[n];
        if (!o || !s->addedVisible[n] || namedNav(o)) continue;
        // A negative sourceIndex means the object uses its own mesh; otherwise it borrows another
        // object's, which is emitted from at this object's position and rotation.
        if (o->sourceIndex < 0) {
            generatePetalsOnObject(set, o, density);
        } else if (MeshObject* shared = sceneAddedObject(s, o->sourceIndex)) {
            generatePetalsOnPlacedObject(set, shared, density, o->position, o->rotation);
        }
    }
    // The clone count is asked for again each round, because generateOnClone can run scripts that
    // change the scene.
    for (int i = 0; i < cloneWalkCount(s); i++) generateOnClone(s, set, i, density);
    return 0;
}

int32_t setCloneGenerate(ScriptVariable* p)
{
    CloneSlot* c = sceneClone(currentScene, p[0].intValue);
    ScriptFunction* f = namedFunction(p, 1);
    // Both the clone and the function must exist, so this native cannot remove a generate
    // function; functionClonePreGenerateFBX can, with "NULL" as its second name.
    if (c && f) c->generateFunction = f;
    return 0;
}

int32_t functionCloneFBX(ScriptVariable* p)
{
    // One function serves all clones; "NULL" turns the vertex step off, and whole meshes are
    // emitted from again.
    petalsVertexFunction = namedFunctionOrNull(p, 0);
    return 0;
}

int32_t functionClonePreGenerateFBX(ScriptVariable* p)
{
    ScriptFunction* pre = namedFunctionOrNull(p, 0);
    SceneContext* s = currentScene;
    // Without a shader function to match there is nothing to select clones by, so none is changed.
    if (!pre || !s) return 0;
    ScriptFunction* gen = namedFunctionOrNull(p, 1);
    for (int i = 0; i < cloneWalkCount(s); i++) {
        CloneSlot& c = s->clones[i];
        // Limited to kind 2, the only one for which generateOnClone consults generateFunction. A
        // null gen is stored too, which returns those clones to unconditional generation.
        if (c.sourceKind == 2 && c.preShader == pre) c.generateFunction = gen;
    }
    return 0;
}

// ---- the fire steps ----

template <bool basic>
float fireCalculate(ScriptVariable* p)
{
    // These point at the script's own vectors of three floats, so the step's result reaches the
    // script through them.
    float* pf = nativeCellFloats(nativeRunningFunction(), &p[0], 3);
    float* vf = nativeCellFloats(nativeRunningFunction(), &p[1], 3);
    // If either vector is missing, neither is written and the R passed in comes back unchanged.
    if (!pf || !vf) return p[2].floatValue;
    Vector3 pos = {pf[0], pf[1], pf[2]}, vel = {vf[0], vf[1], vf[2]};
    const float r = fireStep(&pos, &vel, p[2].floatValue, p[3].floatValue, p[4].floatValue, basic);
    // Velocity is written after position, so a script that passes one vector for both is left with
    // the velocity.
    pf[0] = pos.x, pf[1] = pos.y, pf[2] = pos.z;
    vf[0] = vel.x, vf[1] = vel.y, vf[2] = vel.z;
    return r;
}

// A row's text sets the cell order its function must follow. Natives returning int go in the
// second column and those returning float in the third, with the unused columns null.
const NativeBody kPetalsBodies[] = {
    {"int petalsSwitchBase(int bank)", petalsSwitchBaseNative, nullptr, nullptr},
    {"int petalsGetBase()", petalsGetBaseNative, nullptr, nullptr},
    {"int petalsLog(int np)", petalsLog, nullptr, nullptr},
    {"int petalsInit(int cnt,int nb)", petalsInit, nullptr, nullptr},
    {"int petalsKill(int nt)", petalsKillNative, nullptr, nullptr},
    {"int petalsReset(int nt)", petalsResetNative, nullptr, nullptr},
    {"int petalsSetTranslation(int np,float x,float y,float z)", setVectorField<&PetalsSet::translation>, nullptr,
     nullptr},
    {"int petalsSetRotation(int np,float rx,float ry,float rz)", setVectorField<&PetalsSet::rotation>, nullptr,
     nullptr},
    {"int petalsDraw(int n)", petalsDraw, nullptr, nullptr},
    {"int petalsDrawReflection(int n,float a,float b,float c,float d)", petalsDrawReflection, nullptr, nullptr},
    {"int petalsToggleDraw(int n,int onoff)", petalsToggleDrawNative, nullptr, nullptr},
    {"int petalsGenerate(int cnt,float r,float g,float b,float density,int option,int nt)", petalsGenerate, nullptr,
     nullptr},
    {"int petalsShader(int cnt,int ns)", petalsShader, nullptr, nullptr},
    {"int petalsSetShaderFunction(int cnt,char *fn)", petalsSetShaderFunction, nullptr, nullptr},
    {"int petalsSetForce(int cnt,float x,float y,float z)", setVectorField<&PetalsSet::force>, nullptr, nullptr},
    {"int petalsSetAnimFunction(int cnt,char *fn)", petalsSetAnimFunction, nullptr, nullptr},
    {"int petalsScale(float sc)", petalsScaleNative, nullptr, nullptr},
    {"int petalsSetActive(int cnt,int active)", petalsSetActive, nullptr, nullptr},
    {"int petalsGetNbParticles(int cnt)", petalsGetNbParticles, nullptr, nullptr},
    {"int petalsGetXYZParticle(int cnt,int n,vector p)", particleVector<&PetalParticle::position>, nullptr, nullptr},
    {"int petalsGetPrevXYZParticle(int cnt,int n,vector p)", particleVector<&PetalParticle::previousPosition>, nullptr,
     nullptr},
    {"int petalsGetPrev2XYZParticle(int cnt,int n,vector p)", particleVector<&PetalParticle::previousPosition2>,
     nullptr, nullptr},
    {"int petalsGetTextureParticle(int cnt,int n)", petalsGetTextureParticle, nullptr, nullptr},
    {"float petalsGetRadiusParticle(int cnt,int n)", nullptr, petalsGetRadiusParticle, nullptr},
    {"float petalsGetTimeLapseParticle(int cnt,int n)", nullptr, petalsGetTimeLapseParticle, nullptr},
    {"int petalsDownLimit(int n,float y)", setFloatField<&PetalsSet::groundLimit>, nullptr, nullptr},
    {"int petalsUpLimit(int n,float y)", setFloatField<&PetalsSet::topLimit>, nullptr, nullptr},
    {"int petalsSetAlpha(int cnt,float alpha)", setFloatField<&PetalsSet::setAlpha>, nullptr, nullptr},
    {"int petalsDelAlphaZero(int cnt)", petalsDelAlphaZeroNative, nullptr, nullptr},
    {"int petalsSetAlphaParticles(int cnt,float alpha,float incr)", petalsSetAlphaParticles, nullptr, nullptr},
    {"int petalsAddParticulesFromTexture(int np,int basent,float R,float R2,float density,float high,int tex)",
     scatterFromTexture<false>, nullptr, nullptr},
    {"int petalsAddParticulesGrooveFromTexture(int np,int basent,float R,float R2,float density,float high,int tex)",
     scatterFromTexture<true>, nullptr, nullptr},
    {"int petalsAddFire(int cnt,float x,float y,float z,float r,float g,float b,int nt)", petalsAddFire, nullptr,
     nullptr},
    {"int petalsAddFireLapse(int cnt,float x,float y,float z,float r,float g,float b,float dt,int nt)",
     emitWithFloat<petalAddFireLapse>, nullptr, nullptr},
    {"int petalsAddFireChaos(int cnt,float x,float y,float z,float r,float g,float b,float dt,int nt)",
     emitWithFloat<petalAddFireChaos>, nullptr, nullptr},
    {"int petalsAddFireBlend(int cnt,float x,float y,float z,float r,float g,float b,float dt,int nt)",
     emitWithFloat<petalAddFireBlend>, nullptr, nullptr},
    {"int petalsAddFixed(int cnt,float x,float y,float z,float r,float g,float b,float R,int nt)",
     emitWithFloat<petalAddFixed>, nullptr, nullptr},
    {"int petalsAddFixedBlend(int cnt,float x,float y,float z,float r,float g,float b,float R,int nt)",
     emitWithFloat<petalAddFixedBlend>, nullptr, nullptr},
    {"int petalsAddGroove(int cnt,float x,float y,float z,float r,float g,float b,float R,int nt)",
     emitWithFloat<petalAddGroove>, nullptr, nullptr},
    {"int petalsAddGrooveLapse(int cnt,float x,float y,float z,float r,float g,float b,float R,int nt)",
     emitWithFloat<petalAddGrooveLapse>, nullptr, nullptr},
    {"int petalsAddGrooveRand(int cnt,float x,float y,float z,float r,float g,float b,float R,int nt)",
     emitWithFloat<petalAddGrooveRand>, nullptr, nullptr},
    {"int petalsAddGrooveGravity(int cnt,float x,float y,float z,float vx,float vy,float vz,float r,float g,float b,"
     "float R,int nt)",
     petalsAddGrooveGravity<0>, nullptr, nullptr},
    {"int petalsAddGrooveGravityScale(int cnt,float x,float y,float z,float vx,float vy,float vz,float r,float g,"
     "float b,float R,int nt)",
     petalsAddGrooveGravity<1>, nullptr, nullptr},
    {"int petalsAddParticule(int cnt,float x,float y,float z,float vx,float vy,float vz,float r,float g,float b,"
     "float R,int nt)",
     emitMoving<petalAddParticule>, nullptr, nullptr},
    {"int petalsAddParticuleRandom(int cnt,float x,float y,float z,float vx,float vy,float vz,float r,float g,"
     "float b,float rand,float R,int nt)",
     petalsAddParticuleRandom, nullptr, nullptr},
    {"int petalsAddParticuleBlend(int cnt,float x,float y,float z,float vx,float vy,float vz,float r,float g,"
     "float b,float R,int nt)",
     emitMoving<petalAddParticuleBlend>, nullptr, nullptr},
    {"int petalsAddClouds(int cnt,float x,float y,float z,float r,float g,float b,float RR,int nt)", petalsAddClouds,
     nullptr, nullptr},
    {"int petalsAddImpostors(int cnt,float x,float y,float z,float r,float g,float b,int nt)", petalsAddImpostors,
     nullptr, nullptr},
    {"int petalsSetLocal(int cnt,float x,float y,float z)", setVectorField<&PetalsSet::local>, nullptr, nullptr},
    {"int petalsSetRadius(int cnt,float R)", setFloatField<&PetalsSet::radius>, nullptr, nullptr},
    {"int petalsSetStatic(int cnt)", petalsSetStatic, nullptr, nullptr},
    {"int petalsUnsetStatic(int cnt)", petalsUnsetStatic, nullptr, nullptr},
    {"int petalsCalculate(int cnt,float dt)", petalsCalculateNative, nullptr, nullptr},
    {"int petalsOrtho(int cnt,int toggle)", petalsOrtho, nullptr, nullptr},
    {"int petalsCreateFurOrGrass(int cnt,int n,int nt,int ntgrass)", petalsCreateFurOrGrass, nullptr, nullptr},
    {"int petalsCreateClouds(int cnt,char *file_name,int nt,float dim,float high)", petalsCreateClouds, nullptr,
     nullptr},
    {"int setCloneGenerateFBX(int clone,char * _func)", setCloneGenerate, nullptr, nullptr},
    {"int functionCloneFBX(char *sfn)", functionCloneFBX, nullptr, nullptr},
    {"int functionClonePreGenerateFBX(char * preshader,char * gen)", functionClonePreGenerateFBX, nullptr, nullptr},
    {"float fireCalculate(vector p,vector v,float R,float t,float DT)", nullptr, fireCalculate<false>, nullptr},
    {"float fireCalculateBasic(vector p,vector v,float R,float t,float DT)", nullptr, fireCalculate<true>, nullptr},
};

}  // namespace

void forgetPetalsFunctionsOf(ScriptMachine* machine)
{
    // A null machine matches every function that is set, while an empty pointer never matches.
    auto of = [&](const ScriptFunction* f) { return f && (!machine || f->machine == machine); };
    // Clearing this also ends a tagByVertexFunction loop in progress, which compares the pointer
    // before each vertex.
    if (of(petalsVertexFunction)) petalsVertexFunction = nullptr;
    // Walks the slot array directly, because setOf reaches only the current bank and a set in
    // another bank may hold the program's functions too.
    for (int slot = 0; slot < kPetalsSetSlots; slot++) {
        PetalsSet* set = petalsSets[slot];
        if (!set) continue;
        std::lock_guard<std::recursive_mutex> hold(set->lock);
        // Tested one by one, since a set's two functions can come from different programs.
        if (of(set->animFunction)) set->animFunction = nullptr;
        if (of(set->shaderFunction)) set->shaderFunction = nullptr;
    }
}

// The row count is computed from the array, so a row added to the table is counted without a
// change here.
const NativeFamily petalsNativeFamily = {"natives/petals_natives.cpp", kPetalsBodies,
                                         (int)(sizeof(kPetalsBodies) / sizeof(kPetalsBodies[0]))};
