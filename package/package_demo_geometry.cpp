// The demo scene of kru-pack --demo-geometry.
#include "package/package_demo_geometry.h"

#include <cstdio>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace {

// A box from lo to hi as a world object of kind 2: 8 corners, 12 faces,
// every face on texture 0.
MeshObject* makeBox(const char* name, Vector3 lo, Vector3 hi)
{
    MeshObject* box = newMeshObject();
    if (!box) return nullptr;
    std::snprintf(box->name, sizeof box->name, "%s", name);
    MeshObject_allocate(box, 8, 12);
    if (!box->vertices || !box->faces) {
        deleteMeshObject(box);
        return nullptr;
    }
    box->kind = kMeshKindExterior;
    for (int i = 0; i < 8; i++) {
        MeshVertex& v = box->vertices[i];
        v.pos = {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
        v.uv = {(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f};
    }
    static const int kFaces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                      {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (int f = 0; f < 12; f++) {
        MeshFace& face = box->faces[f];
        for (int k = 0; k < 3; k++) face.v[k] = kFaces[f][k];
        face.texture = 0;
    }
    return box;
}

}  // namespace

bool addPackageDemoGeometry(SceneContext* scene)
{
    MeshObject* floor = makeBox("FLOOR", {-10.0f, -0.5f, -10.0f}, {10.0f, 0.0f, 10.0f});
    MeshObject* cube = makeBox("CUBE", {-1.0f, 0.0f, -1.0f}, {1.0f, 2.0f, 1.0f});
    if (!floor || !cube) {
        deleteMeshObject(floor);
        deleteMeshObject(cube);
        return false;
    }
    scene->worldObjects[0] = floor;
    scene->worldObjects[1] = cube;
    scene->worldCount = 2;
    // An orbit camera that sees both: 8 units out along +z, about 9 degrees
    // round towards +y, the cube's front face in the middle.
    scene->xdep = 0;
    scene->ydep = 100;
    scene->zoom = 8.0f;
    scene->package.smoothing[0] = scene->package.smoothing[1] = 1;
    LightRecord& light = scene->lights[0];
    light.position = {0.0f, 6.0f, 0.0f};
    light.colour[0] = light.colour[1] = light.colour[2] = 1.0f;
    light.attenuation = 1.0f;
    light.range = 30.0f;
    light.enabled = 1;
    light.on = 1;
    scene->lightCount = 1;
    if (RenderDevice* device = scene->device) {
        setPointLight(device, 0, light.position, 1.0f, 1.0f, 1.0f, light.attenuation, light.range);
        device->lights[0].enabled = 1;
        enableLight(device, 0);
        device->lightCount = 1;
    }
    return true;
}
