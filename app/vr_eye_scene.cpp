// The VR eye scene through the render device.
#include "app/vr_eye_scene.h"

#include <cstring>
#include <initializer_list>

#include "engine/engine_main.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"

namespace {

Matrix4 toMatrix4(const VrMatrix& m)
{
    Matrix4 out;
    std::memcpy(out.m, m.m, sizeof out.m);  // the same bytes for the same transform
    return out;
}

// Draws two sets of lines that never coincide. The first loop gives the dim lines, c = 16 * i + k,
// from -124 (i = -8, k = 4) to 124 (i = 7, k = 12) in steps of 4, leaving out the multiples of 16;
// the second loop fills those from -128 to 128 with brighter lines.
void floorGrid(RenderDevice* device)
{
    const float y = kFloorY;
    for (int i = -8; i <= 7; i++)
        for (int k : {4, 8, 12}) {
            float c = float(16 * i + k);
            addLine3D(device, Vector3{c, y, -128}, Vector3{c, y, 128}, 0.25f, 0.25f, 0.25f);
            addLine3D(device, Vector3{-128, y, c}, Vector3{128, y, c}, 0.25f, 0.25f, 0.25f);
        }
    for (int i = -8; i <= 8; i++) {
        float c = float(16 * i);
        addLine3D(device, Vector3{c, y, 128}, Vector3{c, y, -128}, 0.4f, 0.4f, 0.4f);
        addLine3D(device, Vector3{-128, y, c}, Vector3{128, y, c}, 0.4f, 0.4f, 0.4f);
    }
}

// The memset gives the vertex fields not set here a defined zero value.
MeshVertex corner(float x, float y, float u, float v)
{
    MeshVertex vertex;
    std::memset(&vertex, 0, sizeof vertex);
    vertex.pos = Vector3{x, y, kVirtualScreenZ};
    vertex.uv = Vector2{u, v};
    return vertex;
}

}  // namespace

int drawVrEyeScene(const VrMatrix& projection, const VrMatrix& view, const VrMatrix&, int)
{
    RenderDevice* device = &renderDevice;
    device->matrices[kSceneProjectionMatrix] = toMatrix4(projection);
    setRenderState(device, kCullState, kCullOn);          // culling on
    setRenderState(device, kCullState, kFrontClockwise);  // front faces clockwise
    screenSize = {device->primaryViewport[2], device->primaryViewport[3]};
    device->deviceWidth = screenSize.width;
    device->deviceHeight = screenSize.height;
    beginScene(device);
    applyProjectionWithSize(device, screenSize.width, screenSize.height);
    setRenderState(device, kDepthState, kDepthOn);
    clearColorDepth(device);
    setTextureStage0(device, kScreenTextureNumber);

    // setViewMatrix negates these elements again for GL, so the GL view is the eye's view.
    Matrix4 engineView = toMatrix4(view);
    // These are the y and z rows of the column-major matrix, translation (13 and 14) included.
    // Flipping two axes together is a half turn about x, so it keeps the handedness and with it
    // the winding that culling tests.
    for (int k : {1, 2, 5, 6, 9, 10, 13, 14}) engineView[k] = -engineView[k];
    setViewMatrix(device, &engineView);
    Matrix4 lift;
    mat4Identity(&lift);
    // Element 13 is the y translation: the floor at -8 ends up at -7, and the virtual screen spans
    // -5.5 to 7.5.
    lift[13] = 1.0f;  // the whole eye scene is lifted by one unit
    setDeviceWorldMatrix(device, &lift);

    floorGrid(device);
    const float w = kVirtualScreenHalfWidth, h = kVirtualScreenHalfHeight;
    // The corners run clockwise from the top left as seen from the +z side, matching the front
    // face chosen above; v grows downwards.
    MeshVertex a = corner(-w, h, 0.01f, 0.01f), b = corner(w, h, 0.99f, 0.01f);
    MeshVertex c = corner(w, -h, 0.99f, 0.99f), d = corner(-w, -h, 0.01f, 0.99f);
    drawQuad3DNow(device, a, b, c, d, 1.0f, 1.0f, 1.0f, 1.0f);
    // Flushed while culling is still on, so that a quad still queued is not drawn with the state
    // set below.
    flushQuads(device);
    setRenderState(device, kCullState, kCullOff);  // culling off
    restorePrimaryTargetState(device);
    return 0;
}
