// Automatic planar mapping by best direction.
#include "mesh/auto_planar_mapping.h"

#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mapping_math.h"

// Elevation is the quotient of n, starting at -32 * pi / 64 (straight down the y axis), and
// azimuth the remainder; each step turns pi / 32, or 5.625 degrees. With n = 16 *
// kAutoPlanarAzimuths both angles are 0 and the result is (0, 0, 1).
Vector3 autoPlanarDirection(int n)
{
    const float pi = 3.1415927f;
    int i = -32 + 2 * (n / kAutoPlanarAzimuths);
    int j = 2 * (n % kAutoPlanarAzimuths);
    float a = float(i) * pi / 64.0f;
    float b = float(j) * pi / 64.0f;
    return {std::cos(a) * std::sin(b), std::sin(a), std::cos(a) * std::cos(b)};
}

// Tries each direction on each face and writes the uv at once whenever one beats the face's best
// so far, so the last write comes from the best direction. The projection uses placed positions,
// so moving or turning an object changes its mapping. A scale that is not finite returns before
// anything is written, bestAlignment included.
void mapAutoPlanarObjects(MeshObject* const* objects, int count, float scale, bool absolute, bool markedOnly,
                          float* bestAlignment)
{
    if (!std::isfinite(scale)) return;
    setUpVector(0.0f, -1.0f, 0.0f);
    // Placed positions and turned face normals do not depend on the direction.
    struct Placed {
        std::vector<Vector3> positions;
        std::vector<Vector3> normals;
        std::vector<float> best;
    };
    // Indexed like objects; a null object leaves its entry empty.
    std::vector<Placed> placed(size_t(count > 0 ? count : 0));
    for (int o = 0; o < count; o++) {
        MeshObject* object = objects[o];
        if (!object) continue;
        Matrix4 p;
        mat4Identity(&p);
        mat4MulEulersDegrees(&p, object->rotation.x, object->rotation.y, object->rotation.z);
        mat4AddTranslation(&p, object->position.x, object->position.y, object->position.z);
        Placed& out = placed[size_t(o)];
        out.positions.resize(size_t(object->vertexCount));
        for (int i = 0; i < object->vertexCount; i++) {
            out.positions[size_t(i)] = mapping::transformPoint(object->vertices[i].pos, p);
        }
        out.normals.resize(size_t(object->faceCount));
        out.best.assign(size_t(object->faceCount), 0.0f);
        for (int f = 0; f < object->faceCount; f++) {
            out.normals[size_t(f)] = mapping::transformDirection(object->faces[f].normal, p);
            object->faces[f].tag = 0;
        }
    }
    for (int n = 0; n < kAutoPlanarElevations * kAutoPlanarAzimuths; n++) {
        Vector3 d = autoPlanarDirection(n);
        Vector3 view = {-d.x, -d.y, -d.z};
        Matrix4 v;
        mat4Identity(&v);
        mat4ViewFromDirection(&v, &d, &view, 0.0f);
        Vector3 alignment = mapping::normalized(view);
        for (int o = 0; o < count; o++) {
            MeshObject* object = objects[o];
            if (!object) continue;
            Placed& pl = placed[size_t(o)];
            for (int f = 0; f < object->faceCount; f++) {
                MeshFace& face = object->faces[f];
                if (face.tag != 0 || (markedOnly && face.select == 0) || !mapping::faceValid(object, f)) continue;
                // The two negations cancel: this is the cosine between d and the normal, 1 when
                // the face points along d.
                float c = -mapping::dot(alignment, pl.normals[size_t(f)]);
                // Faces pointing away from d then count as well.
                if (absolute) c = std::fabs(c);
                // Written as negated tests so that a NaN is rejected too; on a tie the earlier
                // direction stays.
                if (!(c > kAutoPlanarThreshold) || !(c > pl.best[size_t(f)])) continue;
                pl.best[size_t(f)] = c;
                for (int k = 0; k < 3; k++) {
                    Vector3 q = mapping::transformPoint(pl.positions[size_t(face.v[k])], v);
                    // The uv belongs to the vertex, so where faces share one the later write
                    // stays.
                    object->vertices[face.v[k]].uv = {scale * q.x, scale * q.y};
                }
            }
        }
    }
    for (int o = 0; o < count; o++) {
        MeshObject* object = objects[o];
        if (!object) continue;
        object->modified = 1;
        if (bestAlignment) {
            // The caller's array needs one float per face of the non-null objects, in order; a
            // face never mapped gives 0.
            for (int f = 0; f < object->faceCount; f++) *bestAlignment++ = placed[size_t(o)].best[size_t(f)];
        }
    }
}

// With no face marked, all get marked and the whole object is mapped. Unless clearMarks is set,
// those marks remain afterwards.
void mapAutoPlanarObject(MeshObject* object, float scale, bool clearMarks)
{
    if (!object) return;
    bool any = false;
    for (int f = 0; f < object->faceCount; f++) any |= object->faces[f].select != 0;
    if (!any) {
        for (int f = 0; f < object->faceCount; f++) object->faces[f].select = 1;
    }
    mapAutoPlanarObjects(&object, 1, scale, false, true, nullptr);
    if (clearMarks) {
        for (int f = 0; f < object->faceCount; f++) object->faces[f].select = 0;
    }
}
