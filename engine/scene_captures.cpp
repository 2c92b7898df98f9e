// The captures: environment probe, directional view texture, realtime
// probes and the added-object snapshot.
#include "engine/scene_captures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/current_scene_draw.h"
#include "engine/engine_core.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "platform/key_input.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/capture_images.h"
#include "renderers/pass_target.h"
#include "renderers/quickballs.h"
#include "scene/scene_context.h"
#include "scene/simple_path_state.h"
#include "scene/texture_uploads.h"
#include "script/runtime/run_script.h"

const ProbeFace kProbeFaces[6] = {
    {{0, 0, 1}, 1, 1, false, false},  {{0, 0, -1}, 1, 3, true, true}, {{1, 0, 0}, 2, 1, false, false},
    {{-1, 0, 0}, 0, 1, false, false}, {{0, 1, 0}, 1, 2, false, false}, {{0, -1, 0}, 1, 0, false, false},
};

namespace {

constexpr int kSecondary21 = 50058;

// Every camera and device value a capture changes, as it was before.
struct CaptureSave {
    RenderDevice* d;
    Matrix4 deviceView, sceneProjection, view;
    int target;
    Vector3 eye, target3, lastEye, lastTarget;
    float roll, focal, screenScale;
    uint8_t probeFlag;
};

CaptureSave saveCapture(RenderDevice* d)
{
    CaptureSave s;
    s.d = d;
    s.deviceView = d->matrices[kViewMatrix];
    s.sceneProjection = d->matrices[kSceneProjectionMatrix];
    s.view = viewMatrix;
    s.target = getDeviceOption(d, 74);
    s.eye = cameraRig.eye;
    s.target3 = cameraRig.target;
    s.lastEye = cameraRig.lastEye;
    s.lastTarget = cameraRig.lastTarget;
    s.roll = cameraRig.roll;
    s.focal = d->distanceToScreen;
    s.screenScale = d->displayScale;
    s.probeFlag = probeDrawFlag;
    return s;
}

void restoreCapture(const CaptureSave& s)
{
    RenderDevice* d = s.d;
    cameraRig.eye = s.eye;
    cameraRig.target = s.target3;
    cameraRig.lastEye = s.lastEye;
    cameraRig.lastTarget = s.lastTarget;
    cameraRig.roll = s.roll;
    viewMatrix = s.view;
    d->distanceToScreen = s.focal;
    d->displayScale = s.screenScale;
    d->matrices[kSceneProjectionMatrix] = s.sceneProjection;
    probeDrawFlag = s.probeFlag;
    setRenderTargetAndViewport(&mainScene, s.target == kOptionUnset ? kRenderPrimary : s.target);
    setViewMatrix(d, &s.deviceView);
}

// The perspective of a capture: focal length f in pixels over a w x h
// target (the camera projection of the player is the headset's, so a
// capture puts its own in place for its draws).
void applyCaptureProjection(RenderDevice* d, float focal, int w, int h)
{
    d->distanceToScreen = focal;
    d->deviceWidth = w;
    d->deviceHeight = h;
    const float n = d->nearPlane > 0.0f ? d->nearPlane : 0.1f, far = d->farPlane > n ? d->farPlane : 3000.0f;
    Matrix4& p = d->matrices[kSceneProjectionMatrix];
    for (float& x : p.m) x = 0;
    p[0] = 2.0f * focal / float(w);
    p[5] = 2.0f * focal / float(h);
    p[10] = (far + n) / (n - far);
    p[11] = -1;
    p[14] = 2 * far * n / (n - far);
    applyProjectionWithSize(d, w, h);
}

// The camera of a capture at eye looking along dir, on the main scene.
void placeCaptureCamera(RenderDevice* d, Vector3 eye, Vector3 dir)
{
    const Vector3 target{eye.x + dir.x, eye.y + dir.y, eye.z + dir.z};
    cameraRig.lastEye = eye;
    cameraRig.lastTarget = target;
    setCameraAndTarget(&mainScene, eye, target);
    cameraRig.roll = 0.0f;
    mat4Identity(&viewMatrix);
    mat4ViewFromDirection(&viewMatrix, &eye, &dir, 0.0f);
    setViewMatrix(d, &viewMatrix);
}

void bindCleared(RenderDevice* d, int surface, int w, int h)
{
    setRenderState(d, 9, surface);
    setRenderState(d, 8, 37);
    setRenderState(d, 1, 1);
    setRenderState(d, 6, 0);
    clearColorDepthRGBA(d, 0.0f, 0.0f, 0.0f, 0.0f);
    setDeviceViewport(d, 0, 0, w, h);
}

void drawScene(ScriptFunction* fn)
{
    if (fn) runScriptInt(fn, nullptr);
    else drawCurrentScene(1);
}

// SECONDARY6's size, made when only recorded; false when it has none.
bool probeSurfaceSize(RenderDevice* d, int constant, int* w, int* h)
{
    const int i = constant - kSecondary1;
    if (!d || i < 0 || i >= kSecondarySurfaceCount || !ensureSecondarySurface(d, i)) return false;
    *w = d->surfaceWidth[i];
    *h = d->surfaceHeight[i];
    return *w > 0 && *h > 0;
}

int firstFreeSlot()
{
    for (int n = 0; n < kSceneTextureCount; ++n)
        if (!mainScene.textureTables.textures[n].inUse) return n;
    return -1;
}

bool usableSlot(int nt)
{
    if (nt < 0 || nt >= kSceneTextureCount) return false;
    const TextureSlot& t = mainScene.textureTables.textures[nt];
    return t.inUse && t.pixels && t.width > 0 && t.height > 0;
}

// The slot number a capture writes: a free one for nt < 0, else nt when it
// holds a texture; -1 when there is none.
int captureSlot(int nt)
{
    if (nt < 0) return firstFreeSlot();
    return usableSlot(nt) ? nt : -1;
}

void setOpaque(uint8_t* pixels, int w, int h)
{
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) pixels[i * 4 + 3] = 255;
}

}  // namespace

int renderProbeTexture(int nt, Vector3 p, ScriptFunction* fn)
{
    RenderDevice* d = mainScene.device;
    int b = 0, bh = 0;
    if (!probeSurfaceSize(d, kProbeSurface, &b, &bh) || bh < b) return -1;  // a short surface would be read past its rows
    const int slot = captureSlot(nt);
    if (slot < 0) return -1;
    const CaptureSave saved = saveCapture(d);
    if (!makeProbeCross(b)) return -1;
    d->displayScale = 1.0f;
    probeDrawFlag = 1;
    for (const ProbeFace& f : kProbeFaces) {
        bindCleared(d, kProbeSurface, b, bh);
        applyCaptureProjection(d, float(bh / 2), b, bh);
        placeCaptureCamera(d, p, f.direction);
        drawScene(fn);
        uint8_t* pixels = nullptr;
        int w = 0, h = 0;
        readSecondarySurfacePixels(d, kProbeSurface, &pixels, &w, &h);
        if (pixels && w == b && h >= b) putProbeCrossFace(pixels, b, f.column, f.row, f.mirrorAcross, f.mirrorDown);
        std::free(pixels);
    }
    probeDrawFlag = 0;
    d->displayScale = saved.screenScale;
    if (nt < 0) {
        ImageBuffer map = turnImage180(latLongFromCross(kProbeMapSide), kProbeMapSide);
        if (map.pixels) setTextureFromPixels(&mainScene, slot, map.pixels, kProbeMapSide, kProbeMapSide);
        imageBufferRelease(&map);
    } else {
        TextureSlot& t = mainScene.textureTables.textures[slot];
        const int w = t.width;
        ImageBuffer map = turnImage180(latLongFromCross(w), w);
        if (map.pixels) {
            const int rows = w < t.height ? w : t.height;
            std::memcpy(t.pixels, map.pixels, size_t(rows) * size_t(w) * 4);
            mainScene.textureTables.pendingUploads[slot][0] = 1;
        }
        imageBufferRelease(&map);
    }
    restoreCapture(saved);
    return slot;
}

bool copyProbeMapToBuffer(int size, uint8_t* buffer, size_t capacity, bool flip)
{
    if (size < 2 || !buffer) return false;
    const size_t bytes = size_t(size) * size_t(size) * 4;
    if (bytes > capacity) return false;
    ImageBuffer map = latLongFromCross(size);
    if (!map.pixels) return false;
    if (!flip) {
        copyIntoScriptBuffer(buffer, capacity, map.pixels, bytes);
    } else {
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) {
                const uint8_t* s = map.pixels + (size_t(r) * size_t(size) + size_t(c)) * 4;
                uint8_t* o = buffer + (size_t(c) * size_t(size) + size_t(r)) * 4;
                o[0] = s[0];
                o[1] = s[1];
                o[2] = s[2];
                o[3] = 255;
            }
    }
    imageBufferRelease(&map);
    return true;
}

bool probeFaceView(Vector3 p, int face, ProbeFaceCamera* out)
{
    if (face < 0 || face > 5 || !out) return false;
    const ProbeFace& f = kProbeFaces[face];
    mat4Identity(&out->view);
    mat4ViewFromDirection(&out->view, &p, &f.direction, 0.0f);
    out->column = f.column;
    out->row = f.row;
    out->mirrorAcross = f.mirrorAcross;
    out->mirrorDown = f.mirrorDown;
    out->eye = p;
    out->target = {p.x + f.direction.x, p.y + f.direction.y, p.z + f.direction.z};
    return true;
}

int renderReflectionTexture(int nt, Vector3 p, Vector3 N, ScriptFunction* fn)
{
    RenderDevice* d = mainScene.device;
    int w = 0, h = 0;
    if (!probeSurfaceSize(d, kProbeSurface, &w, &h)) return -1;
    const int slot = captureSlot(nt);
    if (slot < 0) return -1;
    const CaptureSave saved = saveCapture(d);
    d->displayScale = 1.0f;
    probeDrawFlag = 1;
    bindCleared(d, kProbeSurface, w, h);
    applyCaptureProjection(d, float(h / 2), w, h);
    placeCaptureCamera(d, p, N);
    drawScene(fn);
    uint8_t* pixels = nullptr;
    int rw = 0, rh = 0;
    readSecondarySurfacePixels(d, kProbeSurface, &pixels, &rw, &rh);
    probeDrawFlag = 0;
    if (pixels) {
        setOpaque(pixels, rw, rh);
        if (nt < 0) {
            setTextureFromPixels(&mainScene, slot, pixels, rw, rh);
        } else {
            TextureSlot& t = mainScene.textureTables.textures[slot];
            if (uint8_t* scaled = resampleImageNearest(pixels, rw, rh, t.width, t.height)) {
                std::memcpy(t.pixels, scaled, size_t(t.width) * size_t(t.height) * 4);
                std::free(scaled);
                mainScene.textureTables.pendingUploads[slot][0] = 1;
            }
        }
        std::free(pixels);
    }
    restoreCapture(saved);
    return slot;
}
