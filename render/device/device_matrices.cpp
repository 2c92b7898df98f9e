// The device's matrices, projections, viewport, scene start and clears. The
// engine's camera space has y down and z forward; GL's has y up and z towards
// the viewer, so the GL view negates columns 1 and 2 of the view.
#include <GL/glew.h>

#include <initializer_list>

#include "base/matrix4.h"
#include "render/device/render_device.h"
#include "render/device/viewport_origin.h"

namespace {

// The product waits until it is asked for: a draw changes the world matrix
// and reads nothing of it.
void updateWorldViewGL(RenderDevice* device) { device->worldViewGLStale = true; }

// The 2D projection of a w x h target: x over 2/w, y over ySign x 2/h; the
// adders place corners around the target's centre.
void setProjection2D(RenderDevice* device, float xScale, float yScale)
{
    Matrix4& p = device->projection2D;
    for (float& e : p.m) e = 0;
    p[0] = xScale;
    p[5] = yScale;
    p[10] = 2;
    p[14] = -1;
    p[15] = 1;
}

// The screen matrix: GL clip x, y to target pixels around the centre (cx, cy).
void setScreenMatrix(RenderDevice* device, float halfWidth, float halfHeight, float cx, float cy)
{
    Matrix4& s = device->matrices[kScreenMatrix];
    mat4Identity(&s);
    s[0] = halfWidth;
    s[5] = halfHeight;
    s[12] = cx;
    s[13] = cy;
    s[10] = 1;
    s[14] = 0;
}

bool projectsForPrimary(const RenderDevice* device)
{
    return device->options[74].isSet && device->options[74].value == kRenderPrimary;
}

}  // namespace

void setViewMatrix(RenderDevice* device, const Matrix4* view)
{
    flushLines(device);
    Matrix4& gl = device->matrices[kGLViewMatrix];
    gl = *view;
    for (int k : {1, 2, 5, 6, 9, 10, 13, 14}) gl[k] = -gl[k];
    device->matrices[kViewMatrix] = *view;
    updateWorldViewGL(device);
}

void setDeviceWorldMatrix(RenderDevice* device, const Matrix4* world)
{
    // Most draws find no line waiting: the flush is called only for one.
    if (!device->lineFlushing && (device->lineCount2D > 0 || device->lineCount3D > 0)) flushLines(device);
    Matrix4 w = *world;  // world may be one of the device's own matrices
    device->matrices[kWorldMatrix] = w;
    mat4Multiply(&device->matrices[kWorldReflectionMatrix], &w, &device->matrices[kReflectionMatrix]);
    updateWorldViewGL(device);
}

void setWorldIdentity(RenderDevice* device)
{
    flushLines(device);
    Matrix4 identity;
    mat4Identity(&identity);
    setDeviceWorldMatrix(device, &identity);
}

void setReflectionMatrix(RenderDevice* device, const Matrix4* reflection)
{
    device->matrices[kReflectionMatrix] = *reflection;
}

const Matrix4& deviceWorldViewGL(RenderDevice* device)
{
    if (device->worldViewGLStale) {
        mat4Multiply(&device->worldViewGL, &device->matrices[kWorldReflectionMatrix], &device->matrices[kGLViewMatrix]);
        device->worldViewGLStale = false;
    }
    return device->worldViewGL;
}

void buildOrthoProjection(RenderDevice* device, float width, float height)
{
    float n = device->nearPlane, f = device->farPlane;
    Matrix4 p;
    for (float& e : p.m) e = 0;
    p[0] = 2 / width;
    p[5] = 2 / height;
    p[10] = -1 / (f - n);
    p[14] = n / (n - f);
    p[15] = 1;
    device->matrices[kProjectionMatrix] = p;
    device->matrices[kProjectionCopyMatrix] = p;
    device->projectionCopy = p;
}

void setProjectionFromScene(RenderDevice* device)
{
    flushLines(device);
    const Matrix4 scene = device->matrices[kSceneProjectionMatrix];
    device->matrices[kProjectionMatrix] = scene;
    device->matrices[kProjectionCopyMatrix] = scene;
    device->projectionCopy = scene;
    Matrix4& p = device->matrices[kProjectionMatrix];
    for (int k : {0, 5, 9, 10}) p[k] = -p[k];
}

void applyProjectionWithSize(RenderDevice* device, int width, int height)
{
    if (projectsForPrimary(device)) {
        device->primaryTargetWidth = width;
        device->primaryTargetHeight = height;
    }
    setProjectionFromScene(device);
}

void applyProjectionNoSize(RenderDevice* device) { applyProjectionWithSize(device, -1, -1); }

bool beginScene(RenderDevice* device)
{
    for (int k = 2; k < kDrawCounterCount; k++) device->drawCounters[k] = 0;
    // Other code may have drawn since the last frame: GL gets the blending
    // the records hold before the records are trusted again.
    applyPendingBlend(device);
    forgetTextureBindings();
    setRenderState(device, kDepthState, kDepthLessEqual);
    device->programEffect = nullptr;
    device->passStateCache.zBuffer = 508;  // TRUE
    device->passStateCache.zBufferWrite = 508;
    callGlDepthTest(true);
    callGlDepthWrite(true);
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    device->defaultFramebuffer = uint32_t(framebuffer);
    device->primaryFramebuffer = device->defaultFramebuffer;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (int k = 0; k < 4; k++) device->primaryViewport[k] = viewport[k];
    int w = viewport[2], h = viewport[3];
    device->viewportRect[0] = 0;
    device->viewportRect[1] = 0;
    device->viewportRect[2] = w;
    device->viewportRect[3] = h;
    device->currentTargetIndex = -1;
    setProjection2D(device, 2.0f / float(w), -2.0f / float(h));
    setScreenMatrix(device, float(w) / 2, float(h) / 2, float(w) / 2, float(h) / 2);
    return true;
}

void setDeviceViewport(RenderDevice* device, int x1, int y1, int x2, int y2)
{
    flushLines(device);
    int i = device->currentTargetIndex;
    if (i < 0) {
        // The primary framebuffer always uses its whole viewport.
        const int32_t* v = device->primaryViewport;
        glViewport(v[0], v[1], v[2], v[3]);
        int w = v[2], h = v[3];
        device->viewportRect[0] = 0;
        device->viewportRect[1] = 0;
        device->viewportRect[2] = w;
        device->viewportRect[3] = h;
        setProjection2D(device, 2.0f / float(w), -2.0f / float(h));
        setScreenMatrix(device, float(w) / 2, float(h) / 2, float(w) / 2, float(h) / 2);
        return;
    }
    // A secondary surface (or the screen target, which reads surface 13's
    // height): corners count from the top, GL's viewport from the bottom.
    for (int corner : {x1, y1, x2, y2})
        if (corner < -kViewportCornerLimit || corner > kViewportCornerLimit) return;
    device->viewportRect[0] = x1;
    device->viewportRect[1] = y1;
    device->viewportRect[2] = x2;
    device->viewportRect[3] = y2;
    int w = x2 - x1;
    int h = y2 == y1 ? 1 : y2 - y1;
    int surfaceHeight = i < kSecondarySurfaceCount ? device->surfaceHeight[i] : 0;
    applyTargetViewport(device, int(float(x1) + 0.495f), int(float(surfaceHeight) + 0.495f - float(y2)), w, h);
    setProjection2D(device, 2.0f / float(w), 2.0f / float(h));
    setScreenMatrix(device, float(w / 2), float(h / 2), float(x1 + w / 2), float(y1 + h / 2));
}

Vector3* unprojectScreenPoint(RenderDevice* device, Vector3* out, float x, float y, int width, int height)
{
    Matrix4 inv;
    mat4Invert(&inv, &device->matrices[kViewMatrix]);
    const Matrix4& p = device->projectionCopy;
    float pick = device->pickOffsetX;
    float px = ((x + pick) * 2 / (pick * 2 + float(width)) - 1) / p[0];
    float py = (y * 2 / float(height) - 1) / p[5];
    out->x = px * inv[0] + py * inv[4] + inv[8] + inv[12];
    out->y = px * inv[1] + py * inv[5] + inv[9] + inv[13];
    out->z = px * inv[2] + py * inv[6] + inv[10] + inv[14];
    return out;
}

namespace {

// glClear of the current target, kept to the cell of a viewport origin.
void clearTarget(const RenderDevice* device, GLbitfield buffers)
{
    settleOwedGlCalls();  // a clear honours the depth write mask
    const bool cell = beginCellClear(device);
    glClear(buffers);
    endCellClear(device, cell);
}

}  // namespace

void clearStencilBuffer(RenderDevice* device)
{
    device->colourCleared = false;
    if (!device->stencilAvailable) return;
    glClearStencil(0);
    clearTarget(device, GL_STENCIL_BUFFER_BIT);
    glStencilMask(0xFFFFFFFFu);
}

void clearColorDepthRGBA(RenderDevice* device, float r, float g, float b, float a)
{
    device->colourCleared = true;
    if (device->stencilAvailable) {
        glClearStencil(0);
        glClearColor(r, g, b, a);
        clearTarget(device, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glStencilMask(0xFFFFFFFFu);
    } else {
        glClearColor(r, g, b, a);
        clearTarget(device, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
}

void clearColorDepth(RenderDevice* device) { clearColorDepthRGBA(device, 0, 0, 0, 0); }

void clearDepth(RenderDevice* device)
{
    glClearColor(0, 0, 0, 0);
    clearTarget(device, GL_DEPTH_BUFFER_BIT);
}
