// Small world objects for the precalculation tests: closed boxes, flat
// quads and triangles placed in a scene's world table, with their world
// vertices computed.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace fixtures {

// An object made of the given points and triangles (vertex k at points[k]),
// texture coordinates (x, z) of each point.
inline MeshObject* makeObject(const std::vector<Vector3>& points, const std::vector<std::array<int, 3>>& triangles,
                              int kind = 0)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, int(points.size()), int(triangles.size()));
    for (size_t k = 0; k < points.size(); k++) {
        o->vertices[k].pos = points[k];
        o->vertices[k].uv = {points[k].x, points[k].z};
    }
    for (size_t f = 0; f < triangles.size(); f++)
        for (int c = 0; c < 3; c++) o->faces[f].v[c] = triangles[f][size_t(c)];
    refreshFaceVertexPointers(o);
    o->kind = kind;
    std::strcpy(o->name, "OBJ");
    for (int& l : o->lightLinks) l = -1;
    computeObjectWorldVertices(o);
    return o;
}

// The closed box from lo to hi: twelve triangles over eight shared corners.
inline MeshObject* makeBox(Vector3 lo, Vector3 hi, int kind = 0)
{
    std::vector<Vector3> p;
    for (int k = 0; k < 8; k++) p.push_back({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
    const std::vector<std::array<int, 3>> t = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                               {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    return makeObject(p, t, kind);
}

// A square of half side h at height y centred on (cx, cz), facing up (+y)
// or down (the opposite winding).
inline MeshObject* square(float h, float y, bool up, int kind, float cx = 0.0f, float cz = 0.0f)
{
    const std::vector<Vector3> p = {{cx - h, y, cz - h}, {cx + h, y, cz - h}, {cx - h, y, cz + h}, {cx + h, y, cz + h}};
    if (up) return makeObject(p, {{{0, 1, 2}}, {{1, 3, 2}}}, kind);
    return makeObject(p, {{{0, 2, 1}}, {{1, 2, 3}}}, kind);
}

// The next device light: a point light at p with range 30; returns its number.
inline int addPointLight(RenderDevice* device, Vector3 p)
{
    const int L = device->lightCount++;
    device->lights[L].position = p;
    device->lights[L].range = 30.0f;
    return L;
}

// Puts the objects into the scene's world table (the scene owns them).
inline void setWorld(SceneContext* scene, const std::vector<MeshObject*>& objects)
{
    for (size_t n = 0; n < objects.size(); n++) scene->worldObjects[n] = objects[n];
    scene->worldCount = int(objects.size());
}

inline void clearWorld(SceneContext* scene)
{
    for (int n = 0; n < scene->worldCount; n++) {
        deleteMeshObject(scene->worldObjects[n]);
        scene->worldObjects[n] = nullptr;
    }
    scene->worldCount = 0;
}

// A lit scene for the lighting precalculation: a room shell with a floor of
// two patches, an underwater box, a rotated and moved box and a large floor,
// three device lights and the daylight in their slots.
inline std::vector<MeshObject*> makeLitWorld(RenderDevice* device, int copies = 1)
{
    const Vector3 lights[3] = {{2, 3, 2}, {-4, 2, 5}, {9, 6, -3}};
    const float colours[3][3] = {{1, 0.8f, 0.6f}, {0.2f, 0.5f, 1}, {0.9f, 0.9f, 0.2f}};
    for (int l = 0; l < 3; l++) {
        LightRecord& r = device->lights[l];
        r.position = lights[l];
        for (int c = 0; c < 3; c++) r.colour[c] = colours[l][c];
        r.attenuation = 0.3f + 0.2f * float(l);
        r.range = 14.0f;
    }
    if (device->lightCount < 3) device->lightCount = 3;
    std::vector<MeshObject*> world;
    for (int k = 0; k < copies; k++) {
        const float dx = float(k % 10) * 3.0f, dz = float(k / 10) * 3.0f;
        MeshObject* room = makeBox({-5 + dx, 0, -5 + dz}, {5 + dx, 4, 5 + dz}, 2);
        const int roomLinks[6] = {0, 1, -666, 2, -1, -1};
        std::memcpy(room->lightLinks, roomLinks, sizeof roomLinks);
        MeshObject* water = makeBox({1 + dx, 0, 1 + dz}, {2.5f + dx, 0.5f, 3 + dz}, 0);
        std::strcpy(water->name, "POOL_UNDERWATER");
        water->lightLinks[0] = -666;
        water->lightLinks[1] = 1;
        MeshObject* turned = makeBox({-1, -1, -1}, {1, 2, 1}, 1);
        turned->position = {-2 + dx, 1, 1 + dz};
        turned->rotation = {10, 35, -20};
        const int turnedLinks[6] = {2, 0, 1, -1, -666, 0};
        std::memcpy(turned->lightLinks, turnedLinks, sizeof turnedLinks);
        computeObjectWorldVertices(turned);
        MeshObject* floor = makeObject(
            {{-8 + dx, 0.01f, -8 + dz}, {8 + dx, 0.01f, -8 + dz}, {-8 + dx, 0.01f, 8 + dz}, {8 + dx, 0.01f, 8 + dz}},
            {{{0, 2, 1}}, {{1, 2, 3}}});
        floor->lightLinks[0] = 1, floor->lightLinks[1] = 0, floor->lightLinks[3] = 2;
        for (MeshObject* o : {room, water, turned, floor}) world.push_back(o);
    }
    return world;
}

// A random lit scene of `count` objects from one seed: closed boxes (some
// shells, some turned), thin slabs and floor quads packed into a 24 x 24
// area so that they shadow each other, with `lights` device lights over
// them; each object's first three slots name random lights, none or (slot 0)
// the daylight. The same seed always gives the same scene.
inline std::vector<MeshObject*> makeRandomLitWorld(RenderDevice* device, uint32_t seed, int count, int lights)
{
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    auto range = [&](float lo, float hi) { return lo + (hi - lo) * next(); };
    device->lightCount = 0;
    for (int l = 0; l < lights; l++) {
        const int L = addPointLight(device, {range(-12, 12), range(1.5f, 6), range(-12, 12)});
        LightRecord& r = device->lights[L];
        for (float& c : r.colour) c = range(0.2f, 1);
        r.attenuation = range(0.2f, 0.8f);
        r.range = range(8, 16);
    }
    std::vector<MeshObject*> world;
    for (int k = 0; k < count; k++) {
        const float x = range(-12, 12), z = range(-12, 12);
        const int shape = int(next() * 4.0f);
        MeshObject* o;
        if (shape == 0) {
            o = makeBox({x - range(2, 6), 0, z - range(2, 6)}, {x + range(2, 6), range(3, 5), z + range(2, 6)}, 2);
        } else if (shape == 1) {
            const float h = range(0.3f, 1.5f);
            o = makeBox({-h, -h, -h}, {h, range(0.5f, 2.5f), h}, next() < 0.5f ? 1 : 0);
            o->position = {x, range(0.5f, 2.5f), z};
            o->rotation = {range(-40, 40), range(-180, 180), range(-40, 40)};
        } else if (shape == 2) {
            const float y = range(1, 3);
            o = makeBox({x - range(0.5f, 3), y, z - range(0.5f, 3)}, {x + range(0.5f, 3), y + 0.1f, z + range(0.5f, 3)},
                        0);
        } else {
            const float h = range(2, 8), y = range(0, 0.2f);
            o = makeObject({{x - h, y, z - h}, {x + h, y, z - h}, {x - h, y, z + h}, {x + h, y, z + h}},
                           {{{0, 2, 1}}, {{1, 2, 3}}});
        }
        for (int i = 0; i < 3; i++) {
            const float pick = next();
            if (pick < 0.15f) o->lightLinks[i] = -1;
            else if (i == 0 && pick < 0.3f) o->lightLinks[i] = -666;
            else o->lightLinks[i] = lights > 0 ? int(next() * float(lights)) % lights : -1;
        }
        computeObjectWorldVertices(o);
        world.push_back(o);
    }
    return world;
}

}  // namespace fixtures
