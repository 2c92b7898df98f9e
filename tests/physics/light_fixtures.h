// Shadow trees built as a point light's builder builds them: one side
// polygon per boundary edge of an occluder patch, then the cap.
#pragma once

#include <cmath>
#include <vector>

#include "mesh/mapping_math.h"
#include "physics/light_bsp.h"

namespace light_fixtures {

// A LightBsp cleared when the test ends.
struct BspHolder {
    LightBsp bsp;
    BspHolder() { LightBsp_construct(&bsp); }
    ~BspHolder() { clearLightBsp(&bsp); }
};

using mapping::add;
using mapping::cross;
using mapping::dot;
using mapping::sub;
inline Vector3 unit(Vector3 v) { return mapping::normalized(v); }

// The shadow volume of a convex planar polygon (corners in order) lit from
// light: each side plane passes through the light and one edge and faces the
// volume; the cap is the polygon fanned into triangles, facing away from the
// light. Returns whether a tree was added.
inline bool addConvexOccluder(LightBsp* bsp, Vector3 light, const std::vector<Vector3>& corners)
{
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    Vector3 centre{0, 0, 0};
    for (const Vector3& c : corners) centre = add(centre, c);
    const float n = static_cast<float>(corners.size());
    centre = {centre.x / n, centre.y / n, centre.z / n};
    for (size_t i = 0; i < corners.size(); i++) {
        const Vector3 a = corners[i];
        const Vector3 b = corners[(i + 1) % corners.size()];
        Vector3 normal = cross(sub(a, light), sub(b, light));
        if (dot(normal, sub(centre, a)) < 0) normal = {-normal.x, -normal.y, -normal.z};
        const Vector3 a2 = add(a, unit(sub(a, light)));
        const Vector3 b2 = add(b, unit(sub(b, light)));
        ShadowPolygon* side = appendShadowPolygon(&polygons, normal, a, 1);
        triangleListAppend(&side->triangles, {{a, b, b2}});
        triangleListAppend(&side->triangles, {{a, b2, a2}});
    }
    Vector3 capNormal = cross(sub(corners[1], corners[0]), sub(corners[2], corners[0]));
    if (dot(capNormal, sub(corners[0], light)) < 0) capNormal = {-capNormal.x, -capNormal.y, -capNormal.z};
    ShadowPolygon* cap = appendShadowPolygon(&polygons, capNormal, corners[0], 0);
    for (size_t i = 1; i + 1 < corners.size(); i++) {
        triangleListAppend(&cap->triangles, {{corners[0], corners[i], corners[i + 1]}});
    }
    const bool added = addShadowTree(bsp, &polygons);
    freeShadowPolygons(&polygons);
    return added;
}

// The axis-aligned square at height y, half side h, centred on (cx, cz).
inline std::vector<Vector3> squareAt(float cx, float cz, float y, float h)
{
    return {{cx - h, y, cz - h}, {cx + h, y, cz - h}, {cx + h, y, cz + h}, {cx - h, y, cz + h}};
}

}  // namespace light_fixtures
