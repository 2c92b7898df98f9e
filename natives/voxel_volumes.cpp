// Voxel volume natives: the 32 byte volumes (procgen/volume_grids.h), made
// empty or loaded from ERL files, filled with boxes, balls, lines and single
// samples, combined, smoothed, blended into each other and polygonised into
// the volume mesh "Volum", its vertex buffer (what volumDraw and the -666
// draw-callback code draw) and, on request, an added object; and the 64
// banks of the whole volume state.
//
// Slot and bank numbers are checked (0..31, 0..63): a bad one gives -1.
#include <cstdint>
#include <string>

#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "mesh/mesh_object.h"
#include "natives/acting_context.h"
#include "natives/draw_callbacks.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "procgen/volume_grids.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/builtin_effect_slots.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

using namespace objectnatives;

namespace {

// Vertex formats of the volume buffer: a blend and a stepwise morph.
constexpr uint32_t kVolumeBlendFormat = 0xA1008D;
constexpr uint32_t kVolumeMorphFormat = 0x81008D;

// Clearing the pointer matters because drawVolume takes a null buffer as nothing to draw, and
// because a second call must not delete it again.
void deleteVolumeBuffer()
{
    if (!drawVolumeBuffer) return;
    deleteVertexBuffer(drawVolumeBuffer);
    drawVolumeBuffer = nullptr;
}

// The volume mesh's new buffer, after every polygonisation.
void rebuildVolumeBuffer(uint32_t format)
{
    // The old buffer goes first, before any early return, so a polygonisation that leaves an empty
    // mesh also leaves nothing to draw instead of the previous shape.
    deleteVolumeBuffer();
    if (!voxelVolume || !voxelVolume->meshBuilt) return;
    MeshObject* m = &voxelVolume->mesh;
    if (m->vertexCount <= 0 || m->faceCount <= 0) return;
    drawVolumeBuffer = buildVertexBufferFromMeshNoLightmap(currentSceneDevice(), m, format);
}

// Here first is the number of the argument cell, not of a float: a whole vector sits behind one
// cell.
bool readCells(ScriptVariable* p, int first, Vector3* a) { return readVector(p, first, a); }

// ---- grids ----

int32_t volumCreate(ScriptVariable* p)
{
    Vector3 mini, maxi;
    if (!readCells(p, 2, &mini) || !readCells(p, 3, &maxi)) return -1;
    // The slot number and resolution are passed on as given, and a false result from the grid code
    // becomes -1.
    return createVolumeGrid(p[0].intValue, p[1].intValue, mini, maxi) ? 0 : -1;
}

int32_t volumClear(ScriptVariable* p) { return clearVolumeGrid(p[0].intValue) ? 0 : -1; }

int32_t volumCube(ScriptVariable* p)
{
    Vector3 a, b;
    if (!readCells(p, 1, &a) || !readCells(p, 2, &b)) return -1;
    // The cast keeps the low eight bits of the script's value: 255 stays 255, 256 becomes 0, 300
    // becomes 44 and -1 becomes 255. The sphere and line natives do the same.
    return fillVolumeCube(p[0].intValue, a, b, uint8_t(p[3].intValue)) ? 0 : -1;
}

int32_t volumSphere(ScriptVariable* p)
{
    Vector3 a;
    if (!readCells(p, 1, &a)) return -1;
    return fillVolumeSphere(p[0].intValue, a, p[2].intValue, uint8_t(p[3].intValue)) ? 0 : -1;
}

// Shared by the four boolean natives, which differ only in the operation they pass. The three slot
// numbers go on in the script's order.
int combine(ScriptVariable* p, VolumeBool op)
{
    return combineVolumeGrids(p[0].intValue, p[1].intValue, p[2].intValue, op) ? 0 : -1;
}
int32_t volumBoolAdd(ScriptVariable* p) { return combine(p, VolumeBool::Add); }
int32_t volumBoolAddStrict(ScriptVariable* p) { return combine(p, VolumeBool::AddStrict); }
int32_t volumBoolSub(ScriptVariable* p) { return combine(p, VolumeBool::Sub); }
int32_t volumBoolSubStrict(ScriptVariable* p) { return combine(p, VolumeBool::SubStrict); }

// Drops the buffer along with the volume state, so that volumDraw cannot go on showing a shape
// whose volumes are gone.
int32_t volumFree(ScriptVariable*)
{
    freeVolumeState();
    deleteVolumeBuffer();
    return 0;
}

// ---- volumes ----

int32_t volumNew(ScriptVariable* p) { return newVolume(p[0].intValue, p[1].intValue); }

int32_t volumLoad(ScriptVariable* p)
{
    const int n = p[0].intValue;
    // Checked before the name is read and before the loader is called, so a bad slot reaches
    // neither.
    if (!isVolumeSlot(n)) return -1;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
    if (name.empty()) return -1;
    // The loader's own code is returned to the script unchanged. Only 0 counts as success, and
    // only then is the morph marked as not ready.
    const int r = loadErlVolume(currentScene, loadedPackageFolder, n, name.c_str());
    if (r == 0) volumeState.morphReady = false;  // the loader replaced the working grid
    return r;
}

int32_t volumGetDimension(ScriptVariable* p)
{
    const int n = p[0].intValue;
    return isVolumeSlot(n) ? erlSlots[n].n : -1;
}

// Shared by the two corner getters. The result is -1 both for a bad slot and when the script's
// vector cannot be written.
int cornerOut(ScriptVariable* p, bool upper)
{
    const int n = p[0].intValue;
    if (!isVolumeSlot(n)) return -1;
    return writeVector(p, 1, upper ? erlSlots[n].maxCorner : erlSlots[n].minCorner) ? 0 : -1;
}
int32_t volumGetMin(ScriptVariable* p) { return cornerOut(p, false); }
int32_t volumGetMax(ScriptVariable* p) { return cornerOut(p, true); }

// The setters take three float cells where the getters take one vector cell, hence p[1] to p[3].
// Only the stored corner changes here; the samples are not touched.
int cornerIn(ScriptVariable* p, bool upper)
{
    const int n = p[0].intValue;
    if (!isVolumeSlot(n)) return -1;
    (upper ? erlSlots[n].maxCorner : erlSlots[n].minCorner) =
        Vector3{p[1].floatValue, p[2].floatValue, p[3].floatValue};
    return 0;
}
int32_t volumSetMin(ScriptVariable* p) { return cornerIn(p, false); }
int32_t volumSetMax(ScriptVariable* p) { return cornerIn(p, true); }

// A coordinate cell truncated toward zero; one far outside any grid for a
// value no int holds.
int coordinate(float v)
{
    // The limits lie inside the range of int, which keeps the conversion below defined, and the
    // negated form sends NaN to -1 too. For ordinary values 2.9 gives 2 and -0.5 gives 0.
    if (!(v > -1.0e9f && v < 1.0e9f)) return -1;
    return int(v);
}

int32_t volumPeek(ScriptVariable* p) { return peekVolume(p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue); }

int32_t volumPeekV(ScriptVariable* p)
{
    Vector3 v;
    // An unreadable vector gives 0 here, while the natives that write answer -1 in the same case.
    if (!readCells(p, 1, &v)) return 0;
    return peekVolume(p[0].intValue, coordinate(v.x), coordinate(v.y), coordinate(v.z));
}

int32_t volumPoke(ScriptVariable* p)
{
    // The value goes on as a full int, without the eight-bit cast used for cubes, spheres and
    // lines. The script gets 0 whatever the poke did.
    pokeVolume(p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue, p[4].intValue);
    return 0;
}

int32_t volumPokeV(ScriptVariable* p)
{
    Vector3 v;
    if (!readCells(p, 1, &v)) return -1;
    pokeVolume(p[0].intValue, coordinate(v.x), coordinate(v.y), coordinate(v.z), p[2].intValue);
    return 0;
}

// The result tells only whether both end points could be read.
int32_t volumLine(ScriptVariable* p)
{
    Vector3 a, b;
    if (!readCells(p, 1, &a) || !readCells(p, 2, &b)) return -1;
    drawVolumeLine(p[0].intValue, a, b, uint8_t(p[3].intValue));
    return 0;
}

int32_t volumSmooth(ScriptVariable* p) { return smoothVolumeSlot(p[0].intValue) ? 0 : -1; }

int32_t volumEqui(ScriptVariable* p)
{
    // The added 0.1 keeps the level between whole byte values: at 128 it becomes 128.1, so a
    // sample of 128 is below it and 129 above, and no sample lies exactly on it.
    volumeIso = float(p[0].intValue) + 0.1f;
    return 0;
}

int32_t volumIter(ScriptVariable* p)
{
    // Stored as given, with no range check here.
    volumeRefinementLimit = p[0].intValue;
    return 0;
}

int32_t volumXYZ(ScriptVariable* p)
{
    // Read when drawing and when uploading a copy, so moving the volume needs no new mesh or
    // buffer.
    volumeState.position = Vector3{p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t volumRXYZ(ScriptVariable* p)
{
    // The angles are in degrees, as drawVolume turns them into a matrix with the degree-based
    // helper. Like the position, they take effect at the next draw.
    volumeState.rotation = Vector3{p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t volumScaleXYZ(ScriptVariable* p)
{
    // Only stored here. Neither drawVolume nor volumUploadAdded reads the scale, unlike the
    // position and rotation.
    volumeState.scale = Vector3{p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

// The two init natives differ only in the exponent they pass, 2 or 4. The buffer is dropped
// because it was built from the state being reset.
int reset(int exponent)
{
    resetVolumeState(exponent);
    deleteVolumeBuffer();
    return 0;
}
int32_t volumInit(ScriptVariable*) { return reset(2); }
int32_t volumInitAdequation(ScriptVariable*) { return reset(4); }

// Blends and polygonises in the grid code, then brings the drawable buffer in line with the new
// mesh. A negative result is passed back and leaves the old buffer in place.
int32_t volumInterpol(ScriptVariable* p)
{
    const int r = interpolateVolumes(p[0].intValue, p[1].intValue, p[2].intValue, p[3].floatValue, p[4].intValue);
    if (r >= 0) rebuildVolumeBuffer(kVolumeBlendFormat);
    return r;
}

// Follows the same path as volumInterpol but takes a whole step number first and builds the buffer
// in the morph format, so the latest of the two calls decides the format being drawn.
int32_t volumIncrementDecrementOne(ScriptVariable* p)
{
    const int r = morphVolumeStep(p[0].intValue, p[1].intValue, p[2].intValue, p[3].floatValue, p[4].intValue);
    if (r >= 0) rebuildVolumeBuffer(kVolumeMorphFormat);
    return r;
}

// A deep copy of "Volum" appended to the current scene's added objects; -1
// without a mesh or with a full table.
int32_t volumUploadAdded(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    // All conditions are tested before the copy is made, so a refusal has nothing to free. Testing
    // the count at both ends keeps the index used below inside the table.
    if (!s || !voxelVolume || !voxelVolume->meshBuilt || s->addedCount < 0 || s->addedCount >= kSceneAddedObjects)
        return -1;
    // A copy is needed because the volume mesh is made anew by later blends and morphs, while the
    // added object has to keep its shape.
    MeshObject* copy = MeshObject_duplicate(&voxelVolume->mesh);
    if (!copy) return -1;
    // The placement goes into the copy's own fields and its vertices are not moved, so later
    // volumXYZ or volumRXYZ calls do not shift it.
    copy->position = volumeState.position;
    copy->rotation = volumeState.rotation;
    for (int f = 0; f < copy->faceCount; f++) {
        // Every face gets the same two texture numbers, narrowed to 16 bits, so numbers above
        // 32767 do not survive.
        copy->faces[f].texture = int16_t(p[0].intValue);
        copy->faces[f].texture2 = int16_t(p[1].intValue);
        copy->faces[f].tag = 0;
    }
    copy->modified = 1;
    const int k = s->addedCount;
    // The entry is filled before the count grows. With 5 objects present the copy goes to index 5,
    // the count becomes 6 and the script receives 5.
    s->addedObjects[k] = copy;
    s->addedCount = k + 1;
    return k;
}

// Both bank natives leave the range check to the bank code and turn its false result into -1.
int32_t volumBankStore(ScriptVariable* p) { return storeVolumeBank(p[0].intValue) ? 0 : -1; }
int32_t volumBankRead(ScriptVariable* p) { return readVolumeBank(p[0].intValue) ? 0 : -1; }

// ---- drawing ----

// The scene's bump and environment effect, which volumDraw draws with: its
// built-in EFFECT_SCRIPT_BUMP_ENVMAP_BASIC, the effect the added objects'
// bump buffers take (samplers Tex, Bump and Env). Null while the scene has
// no built-in effects: nothing is drawn.
VertexBuffer* sceneBumpEffect()
{
    // Falls back to the main scene when no scene is current, as drawVolume does for its lights and
    // camera.
    const SceneContext* s = currentScene ? currentScene : &mainScene;
    return sceneBuiltInEffect(s, effect_slot::EFFECT_SCRIPT_BUMP_ENVMAP_BASIC);
}

// Has no such fallback: without a current scene, outside the table or for a slot not in use it
// gives null, which volumDrawShader reports as -1.
VertexBuffer* shaderSlotEffect(int n)
{
    const SceneContext* s = currentScene;
    if (!s || n < 0 || n >= kSceneScriptShaders) return nullptr;
    return s->scriptShaders[n].inUse ? s->scriptShaders[n].effect : nullptr;
}

// Draws the one volume buffer with the given effect. The order counts: the world matrix goes to
// the device first, then the effect's constants and texture associations, and only then are the
// effect and buffer selected and drawn.
void drawVolume(VertexBuffer* effect, int env, bool restoreAssociations)
{
    VertexBuffer* vb = drawVolumeBuffer;
    if (!effect || !vb) return;
    RenderDevice* d = currentSceneDevice();
    const SceneContext* s = currentScene ? currentScene : &mainScene;
    setRenderState(d, kDepthState, kDepthOn);
    const Vector3 r = volumeState.rotation, t = volumeState.position;
    Matrix4 world;
    mat4Identity(&world);
    // The rotation is built first and the translation is then written straight into the last row,
    // so the position is not itself rotated. A position of (10, 0, 0) stays there at every angle.
    mat4MulEulersDegrees(&world, r.x, r.y, r.z);
    world.m[12] = t.x;
    world.m[13] = t.y;
    world.m[14] = t.z;
    // The effect setters for VIEWPROJ and WORLD below are given no matrix of their own, so the
    // device must hold this one before they run.
    setDeviceWorldMatrix(d, &world);
    setTextureStage0(d, secondaryToTextureNumber(env));
    Matrix4 identity;
    mat4Identity(&identity);
    setEffectMatrix(effect, "REFLEC", &identity);
    setEffectViewProj(effect, "VIEWPROJ");
    setEffectWorld(effect, "WORLD");
    setEffectPoint(effect, "CAMERA", &s->cameraEye);
    // The effect receives the day light's vector reversed: (0, -1, 0) in the scene goes in as (0,
    // 1, 0).
    const Vector3 light{-s->dayLightVector.x, -s->dayLightVector.y, -s->dayLightVector.z};
    setEffectVector(effect, "VECLIGHT", &light);
    setRenderState(d, kBlendState, kBlendOff);
    setEffectVectorXYZW(effect, "Ambient", s->ambient.x, s->ambient.y, s->ambient.z, s->ambient.w);
    setEffectVectorXYZW(effect, "Color", s->dayLightColor.x, s->dayLightColor.y, s->dayLightColor.z,
                        s->dayLightColor.w);
    // Associations left from earlier use are cleared so that just these three hold for the draw.
    clearEffectAssociations(effect);
    setEffectAssociation(effect, "Tex", 1);
    setEffectAssociation(effect, "Bump", 5);
    setEffectAssociation(effect, "Env", 6);
    setDrawEffect(d, effect);
    setCurrentVertexBuffer(d, vb);
    drawCurrentVertexBuffer(d);
    // Deselects the effect so that later drawing on this device does not go through it.
    setDrawEffect(d, nullptr);
    // The built-in effect is shared with other drawing, so its Env association goes back from 6 to
    // 2. For a script's shader slot the caller passes false and the associations set above stay.
    if (restoreAssociations) {
        clearEffectAssociations(effect);
        setEffectAssociation(effect, "Tex", 1);
        setEffectAssociation(effect, "Bump", 5);
        setEffectAssociation(effect, "Env", 2);
    }
}

int32_t volumDraw(ScriptVariable* p)
{
    drawVolume(sceneBumpEffect(), p[0].intValue, true);
    // The result is 0 even when there was no effect or no buffer and nothing was drawn.
    return 0;
}

int32_t volumDrawShader(ScriptVariable* p)
{
    // The shader slot is the second cell and the environment texture the first. A missing buffer
    // still gives 0, since only the effect is checked here.
    VertexBuffer* effect = shaderSlotEffect(p[1].intValue);
    if (!effect) return -1;
    drawVolume(effect, p[0].intValue, false);
    return 0;
}

int32_t drawAddedSetVolum(ScriptVariable*)
{
    // Only selects the volume for the draw-callback routines and draws nothing itself.
    selectDrawObject(kDrawVolume, DrawKind::None);
    return 0;
}

// Each declaration must agree with the cells its routine reads: a vector is one cell, three floats
// are three. So val is p[3] in volumCube but p[4] in volumPoke. volumPatch and volumPoke are two
// names for one routine.
const NativeBody kVoxelVolumeBodies[] = {
    {"int volumCreate(int n,int rez,vector mini,vector maxi)", volumCreate, nullptr, nullptr},
    {"int volumClear(int n)", volumClear, nullptr, nullptr},
    {"int volumCube(int n,vector a,vector b,int val)", volumCube, nullptr, nullptr},
    {"int volumSphere(int n,vector a,int R,int val)", volumSphere, nullptr, nullptr},
    {"int volumBoolAdd(int n,int a,int b)", volumBoolAdd, nullptr, nullptr},
    {"int volumBoolAddStrict(int n,int a,int b)", volumBoolAddStrict, nullptr, nullptr},
    {"int volumBoolSub(int n,int a,int b)", volumBoolSub, nullptr, nullptr},
    {"int volumBoolSubStrict(int n,int a,int b)", volumBoolSubStrict, nullptr, nullptr},
    {"int volumFree()", volumFree, nullptr, nullptr},
    {"int volumDraw(int env)", volumDraw, nullptr, nullptr},
    {"int volumDrawShader(int env,int shd)", volumDrawShader, nullptr, nullptr},
    {"int drawAddedSetVolum()", drawAddedSetVolum, nullptr, nullptr},
    {"int volumNew(int erl,int rez)", volumNew, nullptr, nullptr},
    {"int volumLoad(int erl,char * fname)", volumLoad, nullptr, nullptr},
    {"int volumGetDimension(int n)", volumGetDimension, nullptr, nullptr},
    {"int volumGetMin(int erl,vector m)", volumGetMin, nullptr, nullptr},
    {"int volumGetMax(int erl,vector m)", volumGetMax, nullptr, nullptr},
    {"int volumSetMin(int erl,float x,float y,float z)", volumSetMin, nullptr, nullptr},
    {"int volumSetMax(int erl,float x,float y,float z)", volumSetMax, nullptr, nullptr},
    {"int volumPeek(int n,int x,int y,int z)", volumPeek, nullptr, nullptr},
    {"int volumPeekV(int n,vector p)", volumPeekV, nullptr, nullptr},
    {"int volumPatch(int n,int x,int y,int z,int val)", volumPoke, nullptr, nullptr},
    {"int volumPoke(int n,int x,int y,int z,int val)", volumPoke, nullptr, nullptr},
    {"int volumPokeV(int n,vector p,int val)", volumPokeV, nullptr, nullptr},
    {"int volumLine(int n,vector a,vector b,int val)", volumLine, nullptr, nullptr},
    {"int volumSmooth(int erl)", volumSmooth, nullptr, nullptr},
    {"int volumEqui(int eq)", volumEqui, nullptr, nullptr},
    {"int volumIter(int it)", volumIter, nullptr, nullptr},
    {"int volumXYZ(float x,float y,float z)", volumXYZ, nullptr, nullptr},
    {"int volumRXYZ(float x,float y,float z)", volumRXYZ, nullptr, nullptr},
    {"int volumScaleXYZ(float x,float y,float z)", volumScaleXYZ, nullptr, nullptr},
    {"int volumInit()", volumInit, nullptr, nullptr},
    {"int volumInitAdequation()", volumInitAdequation, nullptr, nullptr},
    {"int volumInterpol(int t,int k1,int k2,float division,int nt)", volumInterpol, nullptr, nullptr},
    {"int volumIncrementDecrementOne(int step,int k1,int k2,float division,int nt)", volumIncrementDecrementOne,
     nullptr, nullptr},
    {"int volumUploadAdded(int nt,int env)", volumUploadAdded, nullptr, nullptr},
    {"int volumBankStore(int bank)", volumBankStore, nullptr, nullptr},
    {"int volumBankRead(int bank)", volumBankRead, nullptr, nullptr},
};

}  // namespace

// The count is taken from the table itself, so a new entry needs no other change here.
const NativeFamily voxelVolumeNativeFamily = {"natives/voxel_volumes.cpp", kVoxelVolumeBodies,
                                              (int)(sizeof(kVoxelVolumeBodies) / sizeof(kVoxelVolumeBodies[0]))};
