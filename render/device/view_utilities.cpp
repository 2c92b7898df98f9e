// Point clouds, view-volume points, the screen-to-world pick and the file
// test.
#include "render/device/view_utilities.h"

#include <cmath>
#include <cstdio>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"

namespace {

// (x, y, z, w) x m in the row-vector convention of the device matrices.
Vector3 transformRow(float x, float y, float z, float w, const Matrix4& m)
{
    // With w = 1 the last row, m[12] to m[14], is added as translation; with w = 0 it drops out.
    // Nothing is divided by a resulting w, which suits an inverted view matrix but not a
    // projection.
    return {x * m.m[0] + y * m.m[4] + z * m.m[8] + w * m.m[12], x * m.m[1] + y * m.m[5] + z * m.m[9] + w * m.m[13],
            x * m.m[2] + y * m.m[6] + z * m.m[10] + w * m.m[14]};
}

// The built-in "POINT CLOUDS", compiled on first use.
VertexBuffer* pointCloudEffect()
{
    VertexBuffer* effect = builtinEffectNamed("POINT CLOUDS");
    return effect && ensureBuiltInEffectCompiled(effect) ? effect : nullptr;
}

}  // namespace

VertexBuffer* buildPointCloudBuffer(RenderDevice* device, const MeshObject* object)
{
    if (!object || object->vertexCount < 1 || !object->vertices) return nullptr;
    const int n = object->vertexCount;
    VertexBuffer* buffer = new VertexBuffer;
    VertexBuffer_construct(buffer);
    buffer->device = device;
    buffer->flags = kPointCloudBufferFlags;
    allocateVertexBufferNoKeys(buffer, 3 * n, 3 * n);
    buffer->wholeMeshSubsets = 0;
    // The loop needs the base arrays selected, since setVertexTexCoord writes nothing while a
    // morph key is current.
    lockVertexBuffer(buffer);
    const float half = std::sqrt(3.0f) / 2.0f;
    for (int i = 0; i < n; i++) {
        const MeshVertex& v = object->vertices[i];
        // The three corners share one position, so only their texture coordinates tell them apart.
        for (int k = 0; k < 3; k++) {
            setVertexPositionXYZ(buffer, 3 * i + k, v.pos.x, v.pos.y, v.pos.z);
            setVertexColor(buffer, 3 * i + k, v.colour[0], v.colour[1], v.colour[2], v.colour[3]);
        }
        // The triangle runs from v = -0.5 to v = 1, a height of 1.5. Its inscribed circle has a
        // third of that as radius, 0.5, centred on (0.5, 0.5), and so just holds the round sprite.
        setVertexTexCoord(buffer, 3 * i, 0.5f, -0.5f);
        setVertexTexCoord(buffer, 3 * i + 1, 0.5f + half, 1.0f);
        setVertexTexCoord(buffer, 3 * i + 2, 0.5f - half, 1.0f);
        // Point 1 gets the indices 3, 5, 4; the swapped last two set the winding.
        setFaceIndices(buffer, i, 3 * i, 3 * i + 2, 3 * i + 1);
    }
    unlockVertexBuffer(buffer);
    unlockIndexBuffer(buffer);
    return buffer;
}

void setPointCloudEffect(RenderDevice* device, int texture, const Vector3& size)
{
    if (!device) return;
    VertexBuffer* effect = pointCloudEffect();
    if (!effect) return;
    // Set only once the effect is compiled, so a failure leaves the earlier override in place. The
    // override outlasts this call.
    device->drawEffectOverride = effect;
    setEffectWorldViewProj(effect, "MODEL");
    Matrix4 worldView;
    // Row vectors meet the left matrix first: world with reflection, then view.
    mat4Multiply(&worldView, &device->matrices[kWorldReflectionMatrix], &device->matrices[kViewMatrix]);
    setEffectMatrix(effect, "WORLDVIEW", &worldView);
    Vector4 psize = {size.x, size.y, size.z, 0.0f};
    setEffectVector4(effect, "PSIZE", &psize);
    setEffectTexture(effect, "Tex", texture);
}

Matrix4& getViewProjectionMatrix(RenderDevice* device, Matrix4& out)
{
    mat4Multiply(&out, &device->matrices[kGLViewMatrix], &device->projectionCopy);
    return out;
}

Vector3* buildViewFrustumPoints(RenderDevice* device)
{
    Matrix4 vi;
    mat4Invert(&vi, &device->matrices[kViewMatrix]);
    // These are the projection's x and y scales, and dividing by them undoes it at depth 1: with
    // px = 2 the corners lie at x = -0.5 and 0.5. Neither may be zero.
    const float px = device->projectionCopy.m[0], py = device->projectionCopy.m[5];
    Vector3* points = new Vector3[5];
    // The last row of the inverted view is the camera's position in the world.
    points[0] = {vi.m[12], vi.m[13], vi.m[14]};
    static const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; k++) points[k + 1] = transformRow(signs[k][0] / px, signs[k][1] / py, 1.0f, 1.0f, vi);
    return points;
}

Vector3& screenToWorldPoint(RenderDevice* device, Vector3& out, float x, float y)
{
    Matrix4 vi;
    mat4Invert(&vi, &device->matrices[kViewMatrix]);
    // Pixels map to -1 to 1, then to view space at depth 1. With width 800 and m[0] = 2, x = 600
    // gives 0.5 and then 0.25. Pixel (0, 0) gives the (-, -) corner of buildViewFrustumPoints.
    const float a = (2.0f * x / float(device->deviceWidth) - 1.0f) / device->projectionCopy.m[0];
    const float b = (2.0f * y / float(device->deviceHeight) - 1.0f) / device->projectionCopy.m[5];
    out = transformRow(a, b, 1.0f, 1.0f, vi);
    return out;
}

int canOpenFile(const char* path)
{
    if (!path) return 0;
    // Read mode never creates the file or changes its contents.
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    std::fclose(f);
    return 1;
}
