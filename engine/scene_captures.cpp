// The captures: environment probe, directional view texture, realtime
// probes and the added-object snapshot.
#include "engine/scene_captures.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/cube_probe_mapping.h"
#include "engine/current_scene_draw.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "platform/key_input.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/device/viewport_origin.h"
#include "renderers/capture_images.h"
#include "renderers/fourty_atlas_meshes.h"
#include "renderers/pass_target.h"
#include "renderers/quickballs.h"
#include "renderers/screen_quad_effect_texts.h"
#include "scene/scene_context.h"
#include "scene/simple_path_state.h"
#include "scene/texture_uploads.h"
#include "script/runtime/run_script.h"

const ProbeFace kProbeFaces[6] = {
    {{0, 0, 1}, 1, 1, false, false},  {{0, 0, -1}, 1, 3, true, true},  {{1, 0, 0}, 2, 1, false, false},
    {{-1, 0, 0}, 0, 1, false, false}, {{0, 1, 0}, 1, 2, false, false}, {{0, -1, 0}, 1, 0, false, false},
};

namespace {

constexpr int kSecondary21 = kSecondary1 + 20;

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

}  // namespace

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

namespace {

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

// The render states of a capture's view.
void captureViewStates(RenderDevice* d)
{
    setRenderState(d, kSecondarySurfaceState, 37);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kBlendState, kBlendOff);
}

void bindCleared(RenderDevice* d, int surface, int w, int h)
{
    setRenderState(d, kTargetPassState, surface);
    captureViewStates(d);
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

// A colour texture of SECONDARY6's kind (w x h RGBA, linear filters, no
// mipmaps) read as GL gives it, bottom row first, into a buffer kept between
// probes (the six faces of every probe read the same size).
std::vector<uint8_t> probeFaceRows;

const uint8_t* readColourTextureBottomFirst(GLuint texture, int w, int h)
{
    std::vector<uint8_t>& rows = probeFaceRows;
    if (!texture || w <= 0 || h <= 0) return nullptr;
    rows.resize(size_t(w) * size_t(h) * 4);
    forgetTextureBindings();
    glBindTexture(GL_TEXTURE_2D, texture);  // stays bound, as after any read-back
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    return rows.data();
}

// SECONDARY6's own colour texture, read the same way. Null when the surface
// has no texture.
const uint8_t* readProbeSurfaceBottomFirst(RenderDevice* d, int w, int h)
{
    const int i = kProbeSurface - kSecondary1;
    if (w <= 0 || h <= 0 || !ensureSecondarySurface(d, i)) return nullptr;
    return readColourTextureBottomFirst(d->surfaceColour[i], w, h);
}

// The probe's faces are drawn before any is read back. Reading a picture
// makes the caller wait until the driver has finished drawing it; read after
// each face, that is six waits where the same six draws otherwise wait once.
// So after each of the first five faces the colour texture that holds it is
// taken out of SECONDARY6 and a fresh one of the same size and kind is put
// in its place (in the surface's framebuffer and in the device's record, so
// that everything that draws into or samples SECONDARY6 meets the texture of
// the face being drawn, as with one texture). The last face stays in the
// surface, as it would without the exchange. The taken textures are read
// after the last face and deleted; the device keeps the last fresh one as
// the surface's texture. (Each exchange still ends the driver's batch of
// drawing, as a read-back does: with Mesa's software rasteriser that starts
// its threads once per face, where six plain draws into one unchanged
// target start them once.)
GLuint makeSurfaceColourTexture(int w, int h)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    if (!name) return 0;
    forgetTextureBindings();
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    return name;
}

// Puts texture in SECONDARY6's place as its colour texture and hands back
// the one that was there; the GL's framebuffer bindings are left as they were.
GLuint exchangeProbeSurfaceColour(RenderDevice* d, GLuint texture)
{
    const int i = kProbeSurface - kSecondary1;
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[i]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    const GLuint taken = d->surfaceColour[i];
    d->surfaceColour[i] = texture;
    forgetTextureBindings();
    return taken;
}

// True when the face just drawn into SECONDARY6 can be taken out of it: the
// surface still has its framebuffer and texture at the probe's size.
bool probeFaceTakeable(const RenderDevice* d, int b, int bh)
{
    const int i = kProbeSurface - kSecondary1;
    return d->surfaceWidth[i] == b && d->surfaceHeight[i] == bh && !d->surfacePending[i] &&
           d->surfaceFramebuffer[i] != 0 && d->surfaceColour[i] != 0;
}

void setOpaque(uint8_t* pixels, int w, int h)
{
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) pixels[i * 4 + 3] = 255;
}

// Places face f's picture, read as GL gives it (bottom row first, rows
// rowBytes apart) from a target h rows high: its b rows from the top are
// the last b rows, mirrored down once more while placed.
void placeProbeFace(const uint8_t* rows, size_t rowBytes, int h, int b, const ProbeFace& f)
{
    if (rows)
        putProbeCrossFaceRows(rows + size_t(h - b) * rowBytes, rowBytes, b, f.column, f.row, f.mirrorAcross,
                              !f.mirrorDown);
}

// Faces first..5 drawn and read the one-target way: after each of faces
// 0..4 the surface's colour texture is exchanged for a fresh one, and the
// taken textures are read after the last face.
void drawFacesOneByOne(RenderDevice* d, Vector3 p, ScriptFunction* fn, int b, int bh, int first)
{
    const int i = kProbeSurface - kSecondary1;
    GLuint taken[6] = {};  // faces drawn and taken out of the surface, read after the last face
    bool lastInSurface = false;
    for (int k = first; k < 6; ++k) {
        const ProbeFace& f = kProbeFaces[k];
        bindCleared(d, kProbeSurface, b, bh);
        applyCaptureProjection(d, float(bh / 2), b, bh);
        placeCaptureCamera(d, p, f.direction);
        drawScene(fn);
        const int w = d->surfaceWidth[i], h = d->surfaceHeight[i];
        if (w != b || h < b) continue;  // a script function resized the surface: the cell stays 0
        if (probeFaceTakeable(d, b, bh)) {
            if (k == 5) {
                lastInSurface = true;
                continue;
            }
            if (const GLuint fresh = makeSurfaceColourTexture(b, bh)) {
                taken[k] = exchangeProbeSurfaceColour(d, fresh);
                continue;
            }
        }
        placeProbeFace(readProbeSurfaceBottomFirst(d, w, h), size_t(w) * 4, h, b,
                       f);  // read at once: the next face draws over it
    }
    for (int k = first; k < 6; ++k) {
        if (!taken[k]) continue;
        placeProbeFace(readColourTextureBottomFirst(taken[k], b, bh), size_t(b) * 4, bh, b, kProbeFaces[k]);
        forgetTextureBindings();
        glDeleteTextures(1, &taken[k]);
    }
    if (lastInSurface) placeProbeFace(readProbeSurfaceBottomFirst(d, b, bh), size_t(b) * 4, bh, b, kProbeFaces[5]);
}

// The six faces into one target. Each framebuffer change ends the driver's
// batch of drawing (with Mesa's software rasteriser it starts all its
// threads again, even for one small tile), so the faces are drawn into the
// cells of one atlas, 3 x 2 cells of SECONDARY6's size, through a viewport
// origin per face: the device keeps SECONDARY6 as its target, so every
// viewport, size and matrix of the draw is the surface's, and the pixels of
// a cell are those of the face drawn alone. The atlas is read back once and
// the last face copied into SECONDARY6, which holds it afterwards as with
// one face at a time.
struct ProbeAtlas {
    const RenderDevice* device = nullptr;
    uint32_t framebuffer = 0, colour = 0, depthStencil = 0;
    int cellWidth = 0, cellHeight = 0;
};
ProbeAtlas probeAtlas;
bool probeAtlasAllowed = true;
bool probeInAtlas = false;  // a probe drawing into the atlas (one a face's script starts draws one face at a time)
int facesInAtlas = 0;       // of the latest probe

void releaseProbeAtlas()
{
    if (probeAtlas.framebuffer && glIsFramebuffer(probeAtlas.framebuffer))
        deleteCellTarget(&probeAtlas.framebuffer, &probeAtlas.colour, &probeAtlas.depthStencil);
    probeAtlas = {};
}

// True when the probe can draw into the atlas, made or remade for cells of
// b x bh: no probe is drawing into it already, no shader reads its window
// position (which would differ in a cell), and the GL takes a 3b x 2bh target.
bool probeAtlasUsable(RenderDevice* d, int b, int bh)
{
    if (!probeAtlasAllowed || probeInAtlas || windowPositionShaderBuilt()) return false;
    ProbeAtlas& a = probeAtlas;
    if (a.device == d && a.cellWidth == b && a.cellHeight == bh && a.framebuffer && glIsFramebuffer(a.framebuffer) &&
        glIsTexture(a.colour) && glIsRenderbuffer(a.depthStencil))
        return true;
    if (a.device == d) releaseProbeAtlas();
    probeAtlas = {};  // names of another device's context are not deleted here
    GLint textureMax = 0, renderbufferMax = 0, viewportMax[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureMax);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferMax);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportMax);
    const int64_t w = 3 * int64_t(b), h = 2 * int64_t(bh);
    if (w > textureMax || h > textureMax || w > renderbufferMax || h > renderbufferMax || w > viewportMax[0] ||
        h > viewportMax[1])
        return false;
    if (!makeCellTarget(int(w), int(h), &a.framebuffer, &a.colour, &a.depthStencil)) return false;
    a.device = d;
    a.cellWidth = b;
    a.cellHeight = bh;
    return true;
}

// The atlas cell of face k: (k mod 3, k / 3) from the bottom-left corner.
int atlasCellX(int k, int b) { return (k % 3) * b; }
int atlasCellY(int k, int bh) { return (k / 3) * bh; }

// True while the face's draw has kept to the atlas: the origin still set
// (binding any target ends it), the atlas still bound and SECONDARY6 still
// the device's target at the probe's size.
bool faceStayedInAtlas(const RenderDevice* d, int b, int bh)
{
    const int i = kProbeSurface - kSecondary1;
    if (!viewportOriginActive(d) || d->currentTargetIndex != i) return false;
    if (d->surfaceWidth[i] != b || d->surfaceHeight[i] != bh || d->surfacePending[i]) return false;
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    return GLuint(draw) == probeAtlas.framebuffer;
}

// The GL write masks a clear obeys.
struct WriteMasks {
    GLboolean colour[4], depth;
    GLint stencil;
    bool operator==(const WriteMasks& o) const
    {
        return std::memcmp(colour, o.colour, sizeof colour) == 0 && depth == o.depth && stencil == o.stencil;
    }
};

WriteMasks currentWriteMasks()
{
    WriteMasks m{};
    glGetBooleanv(GL_COLOR_WRITEMASK, m.colour);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &m.depth);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &m.stencil);
    return m;
}

// Draws faces 0..5 into their atlas cells. Returns how many are whole
// there: 6, or the first face whose draw left the atlas (a script or a
// pass that binds another target), which is then drawn again, with the
// faces after it, one at a time; or the first face whose clear would not
// have been the first face's (other write masks), which is drawn with the
// rest one at a time.
//
// The whole atlas is cleared once, before face 0, where each face would
// clear its own surface: each cell is drawn by its face alone, so this is
// the same as clearing each cell before its face (Mesa draws a clear under
// a scissor as a quad over the cell; a whole clear it only records).
int drawFacesIntoAtlas(RenderDevice* d, Vector3 p, ScriptFunction* fn, int b, int bh)
{
    const int i = kProbeSurface - kSecondary1;
    WriteMasks first{};
    for (int k = 0; k < 6; ++k) {
        // SECONDARY6 bound (for the faces after the first, its records set
        // again with the atlas kept bound), then the face's cell.
        const int x = atlasCellX(k, b), y = atlasCellY(k, bh);
        if (k == 0 || !rebindSurfaceIntoCell(d, probeAtlas.framebuffer, x, y, b, bh)) {
            setRenderState(d, kTargetPassState, kProbeSurface);
            if (d->currentTargetIndex != i || !setViewportOrigin(d, probeAtlas.framebuffer, x, y, b, bh)) return k;
        }
        captureViewStates(d);
        const WriteMasks masks = currentWriteMasks();
        if (k == 0) {
            first = masks;
            // The whole atlas at once: through an origin over all of it, then
            // the first cell's again.
            setViewportOrigin(d, probeAtlas.framebuffer, 0, 0, 3 * b, 2 * bh);
            clearColorDepthRGBA(d, 0.0f, 0.0f, 0.0f, 0.0f);
            setViewportOrigin(d, probeAtlas.framebuffer, atlasCellX(0, b), atlasCellY(0, bh), b, bh);
        } else if (!(masks == first)) {
            resetViewportOrigin(d);
            return k;
        } else {
            // What the clear would leave: the record, the clear values, the stencil mask.
            d->colourCleared = true;
            if (d->stencilAvailable) {
                glClearStencil(0);
                glStencilMask(0xFFFFFFFFu);
            }
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        }
        setDeviceViewport(d, 0, 0, b, bh);
        applyCaptureProjection(d, float(bh / 2), b, bh);
        placeCaptureCamera(d, p, kProbeFaces[k].direction);
        drawScene(fn);
        // The origin stays for the next face, which moves it (pending batches
        // are drawn into this cell first); it ends after the last face or a
        // face that left the atlas.
        const bool stayed = faceStayedInAtlas(d, b, bh);
        if (!stayed || k == 5) resetViewportOrigin(d);
        if (!stayed) return k;
    }
    // SECONDARY6 bound again, as after a face drawn into it.
    setRenderState(d, kTargetPassState, kProbeSurface);
    return 6;
}

// Places the first n faces from one read-back of the atlas and, when all six
// are there, copies the last into SECONDARY6 (colour, depth and stencil,
// pixel for pixel).
void placeAtlasFaces(RenderDevice* d, int n, int b, int bh)
{
    if (n < 1) return;
    const int i = kProbeSurface - kSecondary1;
    const int w = 3 * b, h = 2 * bh;
    if (n == 6 && d->currentTargetIndex == i && d->surfaceFramebuffer[i]) {
        flushQuads(d);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, probeAtlas.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d->surfaceFramebuffer[i]);
        const int x = atlasCellX(5, b), y = atlasCellY(5, bh);
        glBlitFramebuffer(x, y, x + b, y + bh, 0, 0, b, bh,
                          GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[i]);
    }
    // Read into the cross's face picture, the faces left there: the map
    // reads them straight from it, the cross is made only when read.
    const size_t rowBytes = size_t(w) * 4;
    uint8_t* rows = probeFacePicture(rowBytes * size_t(h));
    if (!rows) return;
    forgetTextureBindings();
    glBindTexture(GL_TEXTURE_2D, probeAtlas.colour);  // stays bound, as after any read-back
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows);
    for (int k = 0; k < n; ++k) {
        // Face k's b rows from the top are the cell's last b rows (GL's rows
        // run bottom first), mirrored down once more while placed.
        const ProbeFace& f = kProbeFaces[k];
        const size_t top = size_t(atlasCellY(k, bh) + bh - b) * rowBytes + size_t(atlasCellX(k, b)) * 4;
        if (!putProbeCrossFaceFromPicture(top, rowBytes, b, f.column, f.row, f.mirrorAcross, !f.mirrorDown))
            putProbeCrossFaceRows(rows + top, rowBytes, b, f.column, f.row, f.mirrorAcross, !f.mirrorDown);
    }
}

}  // namespace

int renderProbeTexture(int nt, Vector3 p, ScriptFunction* fn)
{
    RenderDevice* d = mainScene.device;
    int b = 0, bh = 0;
    if (!probeSurfaceSize(d, kProbeSurface, &b, &bh) || bh < b)
        return -1;  // a short surface would be read past its rows
    const int slot = captureSlot(nt);
    if (slot < 0) return -1;
    const CaptureSave saved = saveCapture(d);
    if (!makeProbeCross(b)) return -1;
    d->displayScale = 1.0f;
    probeDrawFlag = 1;
    int first = 0;  // the first face drawn one at a time into SECONDARY6
    facesInAtlas = 0;
    if (probeAtlasUsable(d, b, bh)) {
        probeInAtlas = true;
        first = drawFacesIntoAtlas(d, p, fn, b, bh);
        probeInAtlas = false;
        facesInAtlas = first;
        placeAtlasFaces(d, first, b, bh);
    }
    if (first < 6) drawFacesOneByOne(d, p, fn, b, bh, first);
    probeDrawFlag = 0;
    d->displayScale = saved.screenScale;
    // The map turned by 180 degrees: a new slot takes all of it, an existing
    // slot as many of its first rows as it holds, written straight into its pixels.
    if (nt < 0) {
        const size_t bytes = size_t(kProbeMapSide) * size_t(kProbeMapSide) * 4;
        auto* map = static_cast<uint8_t*>(std::malloc(bytes));
        if (map && writeTurnedLatLongRows(kProbeMapSide, kProbeMapSide, map))
            setTextureFromPixels(&mainScene, slot, map, kProbeMapSide, kProbeMapSide);
        std::free(map);
    } else {
        TextureSlot& t = mainScene.textureTables.textures[slot];
        const int w = t.width, rows = w < t.height ? w : t.height;
        if (writeTurnedLatLongRows(w, rows, t.pixels)) mainScene.textureTables.pendingUploads[slot][0] = 1;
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

// ---- Realtime probes ----

void releaseSnapshotEffects();

namespace {

constexpr uint32_t kProbeFaceMeshFlags = 0x200087;

struct RealtimeFace {
    Vector3 direction;
    bool mirrorAcross, mirrorDown;
};
const RealtimeFace kCubeFaces[6] = {
    {{0, 0, -1}, false, false}, {{1, 0, 0}, false, false}, {{0, 0, 1}, false, false},
    {{-1, 0, 0}, false, false}, {{0, 1, 0}, true, true},   {{0, -1, 0}, false, false},
};

VertexBuffer* cubeBlitEffect = nullptr;
VertexBuffer* tetraBlitEffect = nullptr;
VertexBuffer* cubeFaceMeshes[6] = {};

bool isProbeSurface(int s) { return s >= kSecondary1 && s <= kSecondary21; }

// A vertex buffer of the mapping's triangles of one face.
VertexBuffer* buildProbeFaceMesh(RenderDevice* d, int face)
{
    int n = 0;
    for (int t = 0; t < kCubeProbeTriangleCount; ++t) n += kCubeProbeTriangles[t][3] == face;
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3 * n, n);
    int f = 0;
    for (int t = 0; t < kCubeProbeTriangleCount; ++t) {
        if (kCubeProbeTriangles[t][3] != face) continue;
        for (int k = 0; k < 3; ++k) {
            const float* v = kCubeProbeVertices[kCubeProbeTriangles[t][k]];
            MeshVertex& m = o->vertices[3 * f + k];
            m.pos = {v[0], v[1], 0.9f};
            m.uv = {v[2], 1.0f - v[3]};
            for (float& c : m.colour) c = 1.0f;
            o->faces[f].v[k] = 3 * f + k;
            o->faces[f].cornerUV[k] = m.uv;
        }
        ++f;
    }
    refreshFaceVertexPointers(o);
    VertexBuffer* b = buildVertexBufferFromMesh(d, o, kProbeFaceMeshFlags, nullptr);
    deleteMeshObject(o);
    return b;
}

void blitFace(RenderDevice* d, VertexBuffer*& effect, VertexBuffer* mesh, int W, int H, bool mirrorAcross,
              bool mirrorDown, bool cube)
{
    if (!effect) {
        effect = makeUnitCubeEffect(probeFaceBlitEffectText, "Probe face blit effect");
        effect->device = d;
    }
    if (!mesh) return;
    setEffectTexture(effect, "Tex", d->textureStages[0]);
    setEffectVectorXYZ(effect, "SCALE", float(W), float(H), 1.0f);
    // Binding the target rebuilt the 2D mapping for its W x H, so its centre
    // is (W / 2, H / 2): the same mapping as PROJ below. (The face surface's
    // centre with the target's projection would shift the picture.)
    setEffectVectorXYZ(effect, "DECAL", -float(W) / 2.0f, -float(H) / 2.0f, 0.0f);
    setEffectVectorXYZ(effect, "MAP", mirrorAcross ? -1.0f : 1.0f, mirrorDown ? -1.0f : 1.0f, 0.0f);
    setEffectVectorXYZ(effect, "MAPBASE", mirrorAcross ? 1.0f : 0.0f, mirrorDown ? 1.0f : 0.0f, 0.0f);
    setEffectMatrix(effect, "PROJ", &d->projection2D);
    setDrawEffect(d, effect);
    setRenderState(d, kDepthState, kDepthOff);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kCullState, kCullOff);
    if (cube) setRenderState(d, kCullState, kFrontClockwise);
    setCurrentVertexBuffer(d, mesh);
    drawCurrentVertexBuffer(d);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setDrawEffect(d, nullptr);
}

int realtimeProbe(int surfto, int surf, Vector3 pos, ScriptFunction* fn, bool cube)
{
    RenderDevice* d = mainScene.device;
    // The same surface would be read and written by its own blit.
    if (!d || !isProbeSurface(surfto) || !isProbeSurface(surf) || surfto == surf) return 0;
    int w = 0, h = 0, W = 0, H = 0;
    if (!probeSurfaceSize(d, surf, &w, &h) || !probeSurfaceSize(d, surfto, &W, &H)) return 0;
    SceneContext* scene = currentScene ? currentScene : &mainScene;
    if (!cube && !scene->fourtyAtlasQuads[0]) buildFourtyAtlasMeshes(scene);
    if (cube)
        for (int f = 0; f < 6; ++f)
            if (!cubeFaceMeshes[f]) cubeFaceMeshes[f] = buildProbeFaceMesh(d, f);
    const CaptureSave saved = saveCapture(d);
    bindCleared(d, surfto, W, H);
    d->displayScale = 1.0f;
    static const float s3 = std::sqrt(3.0f);
    const Vector3 tetra[4] = {
        {-1.0f / 6, -1.0f / 8, s3 / 6}, {-1.0f / 6, -1.0f / 8, -s3 / 6}, {1.0f / 3, -1.0f / 8, 0}, {0, 3.0f / 8, 0}};
    const int faces = cube ? 6 : 4;
    for (int f = 0; f < faces; ++f) {
        Vector3 dir = cube ? kCubeFaces[f].direction : tetra[f];
        vec3Normalize(&dir);
        bindCleared(d, surf, w, h);
        const float focal = cube ? float(h / 2) : float(h / (2.0 * std::tan(60.0 * M_PI / 180.0)));
        applyCaptureProjection(d, focal, w, h);
        placeCaptureCamera(d, pos, dir);
        drawScene(fn);
        setRenderState(d, kTargetPassState, surfto);
        setRenderState(d, kSecondarySurfaceState, 37);
        setTextureStage0(d, -(surf - kSecondary1 + 1));  // the surface's texture number
        if (cube) {
            blitFace(d, cubeBlitEffect, cubeFaceMeshes[f], W, H, kCubeFaces[f].mirrorAcross, kCubeFaces[f].mirrorDown,
                     true);
        } else {
            // View f looks at the tetrahedron face of panorama piece map[f].
            blitFace(d, tetraBlitEffect, scene->fourtyAtlasQuads[kFourtyAtlasPieceMap[f]], W, H, false, false, false);
        }
    }
    restoreCapture(saved);
    return 0;
}

}  // namespace

int renderRealtimeCubeProbe(int surfto, int surf, Vector3 pos, ScriptFunction* fn)
{
    return realtimeProbe(surfto, surf, pos, fn, true);
}

int renderRealtimeTetraProbe(int surfto, int surf, Vector3 pos, ScriptFunction* fn)
{
    return realtimeProbe(surfto, surf, pos, fn, false);
}

VertexBuffer* probeFaceMesh(int face) { return face >= 0 && face < 6 ? cubeFaceMeshes[face] : nullptr; }

void setProbeAtlasAllowedForTesting(bool allowed) { probeAtlasAllowed = allowed; }

int probeFacesDrawnInAtlas() { return facesInAtlas; }

void releaseCaptureResources()
{
    std::vector<uint8_t>().swap(probeFaceRows);
    releaseProbeAtlas();
    for (VertexBuffer*& b : cubeFaceMeshes) {
        deleteVertexBuffer(b);
        b = nullptr;
    }
    deleteVertexBuffer(cubeBlitEffect);
    deleteVertexBuffer(tetraBlitEffect);
    cubeBlitEffect = tetraBlitEffect = nullptr;
    releaseSnapshotEffects();
}

// ---- Added-object snapshot ----

namespace {

#define SNAPSHOT_HEAD                      \
    "[VERTEXFORMAT]\n"                     \
    "    XYZ DIFFUSE TEX0\n"               \
    "[DEFINES]\n"                          \
    "    TEXTURE Tex;\n"                   \
    "    MATRIX WORLD;\n"                  \
    "    MATRIX VIEWPROJ;\n"               \
    "    PSCONST black=0.0,0.0,0.0,1.0;\n" \
    "[TECHNIQUE]\n"                        \
    "    Model3\n"                         \
    "[PASS0]\n"                            \
    "    [POSITION]\n"                     \
    "        p = iPos *4 WORLD;\n"         \
    "        oPos = p *4 VIEWPROJ;\n"      \
    "    [DIFFUSE]\n"                      \
    "        oDiffuse = iDiffuse;\n"       \
    "    [MAPPING0]\n"                     \
    "        oTexture0.xy = iTexture0.xy;\n"

const char* const kSnapshotOutlineText = SNAPSHOT_HEAD
    "    [SHADER]\n"
    "        t = sample(0,Tex0.xy);\n"
    "        if (t.w < 0.3) { discard; }\n"
    "        Out = black;\n"
    "[RENDER_STATE]\n"
    "    TEXTURE[0] Tex\n"
    "    TextureCoordinate[0] TexCoo0\n"
    "    Blend True\n"
    "    SrcBlend One\n"
    "    DstBlend One\n"
    "[END]\n";

const char* const kSnapshotObjectText = SNAPSHOT_HEAD
    "    [SHADER]\n"
    "        t = sample(0,Tex0.xy);\n"
    "        if (t.w < 0.625) { discard; }\n"
    "        o = t * Diffuse;\n"
    "        o.w = t.w;\n"
    "        Out = o;\n"
    "[RENDER_STATE]\n"
    "    TEXTURE[0] Tex\n"
    "    TextureCoordinate[0] TexCoo0\n"
    "    Blend True\n"
    "    SrcBlend SrcAlpha\n"
    "    DstBlend InvSrcAlpha\n"
    "    AlphaTest True\n"
    "    AlphaRef 0x0F\n"
    "    AlphaFunc Greater\n"
    "[END]\n";

constexpr uint32_t kSnapshotFlags = 0xa00087;
constexpr int kKeyW = 87, kKeyLowerW = 119;

VertexBuffer* snapshotOutline = nullptr;
VertexBuffer* snapshotObject = nullptr;

// The effects sample the object's own texture (that of its first face). Left
// unset, the sampler would read whatever the last GL bind left on unit 0: after
// one snapshot that is the surface it was read back from, the very target
// being drawn, and every later snapshot came out empty.
void drawSnapshotWith(RenderDevice* d, VertexBuffer* effect, VertexBuffer* buffer, int texture)
{
    setEffectTexture(effect, "Tex", texture);
    setEffectWorld(effect, "WORLD");
    setEffectViewProj(effect, "VIEWPROJ");
    setDrawEffect(d, effect);
    setCurrentVertexBuffer(d, buffer);
    drawCurrentVertexBuffer(d);
    setDrawEffect(d, nullptr);
}

// The object drawn once with the snapshot effects (the outline first while W is held).
void drawObjectSnapshot(RenderDevice* d, MeshObject* obj, int lit, float k)
{
    if (!snapshotOutline) {
        snapshotOutline = makeUnitCubeEffect(kSnapshotOutlineText, "Snapshot outline effect");
        snapshotObject = makeUnitCubeEffect(kSnapshotObjectText, "Snapshot object effect");
        snapshotOutline->device = snapshotObject->device = d;
    }
    computeObjectWorldVertices(obj);
    if (lit < 0) lit = (obj->drawFlags & 3) == 2 ? 1 : 0;
    const Vector3 L = mainScene.dayLightVector;
    for (int i = 0; i < obj->vertexCount; ++i) {
        MeshVertex& v = obj->vertices[i];
        float c = 1.0f;
        if (lit) c = std::fmax(0.3f, -vec3Dot(&v.worldNormal, &L) * k);
        v.colour[0] = v.colour[1] = v.colour[2] = c;
        v.colour[3] = 1.0f;
    }
    VertexBuffer* buffer = buildVertexBufferFromMesh(d, obj, kSnapshotFlags, nullptr);
    if (!buffer) return;
    setRenderState(d, kCullState, focusIsAdded == 1 || obj->kind == 0 ? kFrontClockwise : kFrontCounterClockwise);
    Matrix4 world;
    mat4Identity(&world);
    mat4MulEulersDegrees(&world, obj->rotation.x, obj->rotation.y, obj->rotation.z);
    world[12] = obj->position.x;
    world[13] = obj->position.y;
    world[14] = obj->position.z;
    setDeviceWorldMatrix(d, &world);
    const int texture = obj->faceCount > 0 && obj->faces ? obj->faces[0].texture : 0;
    if (KeyTable[kKeyLowerW] || KeyTable[kKeyW]) drawSnapshotWith(d, snapshotOutline, buffer, texture);
    drawSnapshotWith(d, snapshotObject, buffer, texture);
    deleteVertexBuffer(buffer);
    setWorldIdentity(d);
}

}  // namespace

void computeObjectWorldBounds(MeshObject* object, Vector3* min, Vector3* max)
{
    if (!object || !min || !max) return;
    computeObjectWorldVertices(object);
    auto widen = [&](const Vector3& p) {
        min->x = std::fmin(min->x, p.x), min->y = std::fmin(min->y, p.y), min->z = std::fmin(min->z, p.z);
        max->x = std::fmax(max->x, p.x), max->y = std::fmax(max->y, p.y), max->z = std::fmax(max->z, p.z);
    };
    for (int i = 0; i < object->vertexCount; ++i) widen(object->vertices[i].world);
    widen(object->position);
}

bool renderAddedToImage(MeshObject* object, ImageBuffer* image, Vector3 cam, Vector3 tgt, int lit, int bound)
{
    RenderDevice* d = mainScene.device;
    int b = 0, c = 0;
    if (!object || !image || !probeSurfaceSize(d, kProbeSurface, &b, &c)) return false;
    const CaptureSave saved = saveCapture(d);
    imageBufferRelease(image);
    image->pixels = static_cast<unsigned char*>(std::calloc(size_t(b) * size_t(c) * 4, 1));
    if (!image->pixels) return false;
    image->width = b;
    image->height = c;
    image->hasAlpha = 1;
    d->displayScale = 1.0f;
    probeDrawFlag = 1;
    bindCleared(d, kProbeSurface, b, c);
    const float screenHeight = float(screenSize.height > 0 ? screenSize.height : c);
    const float focal = float(c) * 768.0f / screenHeight;
    applyCaptureProjection(d, focal, b, c);
    Vector3 E = cam, T = tgt;
    if (bound) {
        Vector3 lo{1e6f, 1e6f, 1e6f}, hi{-1e6f, -1e6f, -1e6f};
        computeObjectWorldBounds(object, &lo, &hi);
        const Vector3 C{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        const float e = std::fmax(hi.x - lo.x, std::fmax(hi.y - lo.y, hi.z - lo.z));
        Vector3 dir{cam.x - tgt.x, cam.y - tgt.y, cam.z - tgt.z};
        vec3Normalize(&dir);
        const float D = e * focal * 1.3f / screenHeight;
        E = {C.x + dir.x * D, C.y + dir.y * D, C.z + dir.z * D};
        T = C;
    }
    const Vector3 look{T.x - E.x, T.y - E.y, T.z - E.z};
    mat4Identity(&viewMatrix);
    mat4ViewFromDirection(&viewMatrix, &E, &look, 0.0f);
    setViewMatrix(d, &viewMatrix);
    drawObjectSnapshot(d, object, lit, 1.0f);
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    readSecondarySurfacePixels(d, kProbeSurface, &pixels, &w, &h);
    if (pixels && w == b && h == c) std::memcpy(image->pixels, pixels, size_t(b) * size_t(c) * 4);
    std::free(pixels);
    restoreCapture(saved);
    return true;
}

bool renderAddedToBuffer(MeshObject* object, Vector3 cam, Vector3 tgt, uint8_t* buffer, size_t capacity, int w, int h,
                         int bound)
{
    if (!object || !buffer || w < 1 || h < 1) return false;
    if (size_t(w) * size_t(h) * 4 > capacity) return false;
    ImageBuffer image;
    if (!renderAddedToImage(object, &image, cam, tgt, 1, bound)) return false;
    const bool ok = resampleImageBox(&image, w, h) &&
                    copyIntoScriptBuffer(buffer, capacity, image.pixels, size_t(w) * size_t(h) * 4);
    imageBufferRelease(&image);
    return ok;
}

void releaseSnapshotEffects()
{
    deleteVertexBuffer(snapshotOutline);
    deleteVertexBuffer(snapshotObject);
    snapshotOutline = snapshotObject = nullptr;
}
