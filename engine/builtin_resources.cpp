// The engine's built-in resources: textures and fonts, sky dome, axis arrow,
// trail ribbon.
#include "engine/builtin_resources.h"

#include <cstdio>
#include <cstdlib>

#include "base/random_table.h"
#include "mesh/environment_sphere.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/vertex_normals.h"
#include "platform/debug_print.h"
#include "procgen/modelling_state.h"
#include "render/device/effect_programs.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/builtin_textures.h"
#include "scene/scene_context.h"
#include "scene/scene_switches.h"
#include "ui/engine_fonts.h"

// Makes the engine's own drawing resources and keeps them in these globals. The sky dome, arrow
// and ribbon builders share one pattern: drop what an earlier call made, build a mesh, then fill a
// vertex buffer from it. The dome's mesh is temporary, while the arrow and the ribbon keep theirs
// beside the buffer. Code that holds one of these pointers must read it again after a rebuild,
// because the old object is deleted.
VertexBuffer* skyDome = nullptr;
MeshObject* axisArrow = nullptr;
VertexBuffer* axisArrowBuffer = nullptr;
MeshObject* trailRibbon = nullptr;
VertexBuffer* trailRibbonBuffer = nullptr;
int32_t trailRandomValues[kTrailRandomCount];

namespace {

constexpr int kTextureOptions = 7;
constexpr int kMipmapsOn = 15, kMipmapsOff = 16;

// Sets all components of the colour field to 1. It has to run before the buffer is filled, since
// the fill reads the mesh.
void setAllVertexColours(MeshObject* object)
{
    for (int i = 0; i < object->vertexCount; i++)
        for (float& c : object->vertices[i].colour) c = 1.0f;
}

// Takes the pointer by reference so that the global itself becomes null; a build that then makes
// no buffer leaves null, not a deleted address. On the first build the pointer passed on is
// already null.
void dropBuffer(VertexBuffer*& buffer)
{
    deleteVertexBuffer(buffer);
    buffer = nullptr;
}

void dropMesh(MeshObject*& object)
{
    if (object) deleteMeshObject(object);
    object = nullptr;
}

}  // namespace

// The constructor and destructor form a begin/end pair bound to a scope, so an early return also
// ends the deferral.
BuiltInProgramsOnFirstDraw::BuiltInProgramsOnFirstDraw() { beginEffectProgramDeferral(); }
BuiltInProgramsOnFirstDraw::~BuiltInProgramsOnFirstDraw() { endEffectProgramDeferral(); }

void setFontDevices(RenderDevice* device)
{
    setFontDevice(&builtinFont, device);
    setFontDevice(&builtinFontInverted, device);
    setFontDevice(&engineTextFont, device);
}

void buildStartFonts(RenderDevice* device)
{
    // A null device skips both mipmap switches, but the fonts are still built. Afterwards the
    // state is set to on whatever it was before the call.
    if (device) setRenderState(device, kTextureOptions, kMipmapsOff);
    buildBuiltinFonts(device);
    if (device) setRenderState(device, kTextureOptions, kMipmapsOn);
}

void makeBuiltInTextures(RenderDevice* device, SceneContext* scene)
{
    // Without a device nothing happens at all, so the default light colour is not reset either.
    // Without a scene just the white texture and the thresholds are left out.
    if (!device) return;
    makeUsefulTextures(device);
    resetDefaultLightColour();  // the generation commands' default colour
    if (scene) {
        createWhiteSceneTexture(scene, 0, 128);
        setMeshThresholds(scene);
    }
    makeColourTextures(device);
    buildEngineTextFont(device);
    setTextureGroupName(device, nullptr);
}

void buildSkyDomeAndAxisArrow(RenderDevice* device, SceneContext* scene)
{
    dropBuffer(skyDome);
    MeshObject* sphere = newMeshObject();
    // The dome's own normals replace the sphere's shared ones, so the sphere
    // is built without them (the buffer holds the same bytes either way).
    buildEnvironmentSphereGeometry(sphere, kSkyDomeRadius, kSkyDomeSegments, 0);
    clearMeshTags(sphere);
    // An empty sphere leaves skyDome null, as dropBuffer set it above, so users of the dome must
    // test for null.
    if (sphere->vertexCount > 0 && sphere->faceCount > 0) {
        computeVertexNormals(sphere, -1);
        setAllVertexColours(sphere);
        skyDome = new VertexBuffer;
        VertexBuffer_construct(skyDome);
        skyDome->device = device;
        fillVertexBufferFromMesh(skyDome, sphere, kEffectObjectBufferFlags);
        // A returned message is owned here and released with std::free. The failure is reported
        // but the buffer is kept, so skyDome is not null even when its effect did not compile.
        if (char* message = compileEffect(skyDome, skyEffectText)) {
            debugPrintf("Sky dome: %s\n", message);
            std::free(message);
        }
        setEffectFloat(skyDome, "KOEF", 0.0f);
        setEffectTexture(skyDome, "Noise", kTextureNoise);
    }
    // The sphere goes on both paths; after this the dome exists just as its vertex buffer.
    deleteMeshObject(sphere);
    if (scene) {
        // In 1/4096 turns, 512 is 45 degrees of yaw and -128 is -11.25 degrees of pitch.
        scene->xdep = 512;
        scene->ydep = -128;
    }
    dropBuffer(axisArrowBuffer);
    dropMesh(axisArrow);
    axisArrow = newMeshObject();
    buildArrowMesh(axisArrow, 1.5f, 0.025f, 8);
    setAllVertexColours(axisArrow);
    if (axisArrow->vertexCount > 0) {
        axisArrowBuffer = new VertexBuffer;
        VertexBuffer_construct(axisArrowBuffer);
        axisArrowBuffer->device = device;
        fillVertexBufferFromMesh(axisArrowBuffer, axisArrow, kEffectObjectBufferFlags);
    }
}

void buildTrailRibbon()
{
    // Rewinding first makes the values the same at each call. It also moves the shared table's
    // position for whoever draws from it next.
    resetTableRandom();
    for (int32_t& v : trailRandomValues) v = nextTableRandom();
    dropBuffer(trailRibbonBuffer);
    dropMesh(trailRibbon);
    trailRibbon = newMeshObject();
    MeshObject_allocate(trailRibbon, kTrailRibbonVertices, kTrailRibbonFaces);
    for (int k = 0; k < kTrailRibbonVertices / 2; k++) {
        trailRibbon->vertices[2 * k].uv = {0.0f, 1.0f / 3.0f};
        trailRibbon->vertices[2 * k + 1].uv = {1.0f, 1.0f / 3.0f};
    }
    // Each step joins vertex pair i - 2, i - 1 to pair i, i + 1 and uses four faces. The first
    // step gives front 0, 1, 3, 2 and back 1, 0, 2, 3; the last has i = 22 and a = 40, ending at
    // vertex 23 and face 43, which exactly fills both tables.
    for (int i = 2, a = 0; i <= 22; i += 2, a += 4) {
        setQuadFacePair(trailRibbon, a, i - 2, i - 1, i + 1, i);      // front
        setQuadFacePair(trailRibbon, a + 2, i - 1, i - 2, i, i + 1);  // back
    }
    refreshFaceVertexPointers(trailRibbon);
    // The corner values of the first two corners: the trail pass draws the
    // ribbon with its own texture coordinates.
    for (int f = 0; f < trailRibbon->faceCount; f++) {
        trailRibbon->faces[f].cornerUV[0] = {1.0f, 1.0f};
        trailRibbon->faces[f].cornerUV[1] = {1.0f, 1.0f};
    }
    trailRibbonBuffer = new VertexBuffer;
    VertexBuffer_construct(trailRibbonBuffer);
    trailRibbonBuffer->flags = kTrailRibbonBufferFlags;
    allocateVertexBufferNoKeys(trailRibbonBuffer, kTrailRibbonVertices, 3 * kTrailRibbonFaces);
    for (int f = 0; f < trailRibbon->faceCount; f++) {
        const MeshFace& face = trailRibbon->faces[f];
        setFaceIndices(trailRibbonBuffer, f, face.v[0], face.v[1], face.v[2]);
    }
    // Must follow the last setFaceIndices, as it closes the index writing.
    unlockIndexBuffer(trailRibbonBuffer);
}
