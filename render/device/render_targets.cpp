// Render targets: the offscreen screen target and the 24 secondary surfaces,
// each a framebuffer with an RGBA colour texture and a depth-stencil
// renderbuffer; their sizes, readback and the size of the current target.
#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/debug_print.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/render_device.h"
#include "render/device/viewport_origin.h"

namespace {

bool targetsUnmakeable = false;

bool isSecondaryConstant(int constant)
{
    return constant >= kSecondary1 && constant < kSecondary1 + kSecondarySurfaceCount;
}

bool framebufferObjectsPresent()
{
    return glGenFramebuffers && glBindFramebuffer && glDeleteFramebuffers && glGenRenderbuffers && glBindRenderbuffer &&
           glRenderbufferStorage && glDeleteRenderbuffers && glFramebufferRenderbuffer && glFramebufferTexture2D &&
           glCheckFramebufferStatus;
}

void deleteTarget(uint32_t* framebuffer, uint32_t* colour, uint32_t* depthStencil)
{
    forgetTextureBindings();
    if (*colour) glDeleteTextures(1, colour);
    if (*depthStencil && glDeleteRenderbuffers) glDeleteRenderbuffers(1, depthStencil);
    if (*framebuffer && glDeleteFramebuffers) glDeleteFramebuffers(1, framebuffer);
    *colour = 0;
    *depthStencil = 0;
    *framebuffer = 0;
}

// A w x h depth-stencil renderbuffer attached as depth and as stencil to the
// bound framebuffer.
void attachNewDepthStencil(int w, int h, uint32_t* depthStencil)
{
    glGenRenderbuffers(1, depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, *depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, *depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *depthStencil);
}

// Makes one w x h target into the three names: framebuffer, colour texture
// with linear filters and no mipmaps, depth-stencil renderbuffer attached as
// depth and as stencil. With storageLater the colour texture gets a 1 x 1
// image and the depth-stencil is left at 0: ensureScreenTargetStorage gives
// both their w x h storage later. An incomplete framebuffer is logged and
// still used; false (and no names) when the GL cannot make the objects at all.
bool makeTarget(const char* what, int index, int w, int h, uint32_t* framebuffer, uint32_t* colour,
                uint32_t* depthStencil, bool storageLater = false)
{
    *framebuffer = *colour = *depthStencil = 0;
    if (targetsUnmakeable || !framebufferObjectsPresent()) {
        debugPrintf("Render target %s %d: framebuffer objects are not available\n", what, index);
        return false;
    }
    glGenFramebuffers(1, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glGenTextures(1, colour);
    forgetTextureBindings();
    glBindTexture(GL_TEXTURE_2D, *colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, storageLater ? 1 : w, storageLater ? 1 : h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    if (!storageLater) attachNewDepthStencil(w, h, depthStencil);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *colour, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!*framebuffer || !*colour || (!storageLater && !*depthStencil)) {
        debugPrintf("Render target %s %d: the GL gave no names for %d x %d\n", what, index, w, h);
        deleteTarget(framebuffer, colour, depthStencil);
        return false;
    }
    if (status != GL_FRAMEBUFFER_COMPLETE)
        debugPrintf("Render target %s %d: framebuffer incomplete (0x%04x) at %d x %d\n", what, index, unsigned(status),
                    w, h);
    return true;
}

// The bindings that making a target changes, put back afterwards.
struct TargetBindings {
    GLint texture = 0, drawFramebuffer = 0, readFramebuffer = 0, renderbuffer = 0;
};

TargetBindings saveTargetBindings()
{
    TargetBindings b;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &b.texture);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &b.drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &b.readFramebuffer);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &b.renderbuffer);
    return b;
}

void restoreTargetBindings(const TargetBindings& b)
{
    forgetTextureBindings();
    glBindTexture(GL_TEXTURE_2D, GLuint(b.texture));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(b.drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(b.readFramebuffer));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(b.renderbuffer));
}

}  // namespace

bool makeCellTarget(int w, int h, uint32_t* framebuffer, uint32_t* colour, uint32_t* depthStencil)
{
    *framebuffer = *colour = *depthStencil = 0;
    if (w < 1 || h < 1) return false;
    const TargetBindings bindings = saveTargetBindings();
    bool made = makeTarget("cell", 0, w, h, framebuffer, colour, depthStencil);
    if (made) {
        glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
        made = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!made) deleteTarget(framebuffer, colour, depthStencil);
    }
    restoreTargetBindings(bindings);
    return made;
}

void deleteCellTarget(uint32_t* framebuffer, uint32_t* colour, uint32_t* depthStencil)
{
    deleteTarget(framebuffer, colour, depthStencil);
}

void setRenderTargetsUnmakeableForTesting(bool unmakeable) { targetsUnmakeable = unmakeable; }

void createScreenTarget(RenderDevice* device, int width, int height)
{
    ScreenTarget& t = device->screenTarget;
    t.width = width;
    t.height = height;
    // The eyes' virtual screen samples the colour texture from the start,
    // before the engine's first frame draws into the target: until then it
    // is a 1 x 1 image, which the driver starts cleared as it would the whole
    // one, so every sample reads the same zeros. Its width x height image and
    // the depth-stencil are made when the target is first bound for drawing,
    // under the same texture name.
    t.storagePending = makeTarget("screen", 0, width, height, &t.framebuffer, &t.colour, &t.depthStencil, true);
}

void ensureScreenTargetStorage(RenderDevice* device)
{
    ScreenTarget& t = device->screenTarget;
    if (!t.storagePending) return;
    t.storagePending = 0;
    if (!t.framebuffer) return;
    const TargetBindings bindings = saveTargetBindings();
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    forgetTextureBindings();
    glBindTexture(GL_TEXTURE_2D, t.colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    attachNewDepthStencil(t.width, t.height, &t.depthStencil);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    restoreTargetBindings(bindings);
    if (!t.depthStencil) {
        debugPrintf("Render target %s %d: the GL gave no names for %d x %d\n", "screen", 0, t.width, t.height);
        deleteTarget(&t.framebuffer, &t.colour, &t.depthStencil);
    } else if (status != GL_FRAMEBUFFER_COMPLETE) {
        debugPrintf("Render target %s %d: framebuffer incomplete (0x%04x) at %d x %d\n", "screen", 0, unsigned(status),
                    t.width, t.height);
    }
}

namespace {

// Records surface i at w x h; its GL objects wait for the first use. False,
// and nothing recorded as pending, when this GL cannot make render targets.
bool makeSecondarySurface(RenderDevice* device, int i, int w, int h)
{
    device->surfaceWidth[i] = w;
    device->surfaceHeight[i] = h;
    device->surfacePending[i] = false;
    if (targetsUnmakeable || !framebufferObjectsPresent()) {
        debugPrintf("Render target secondary %d: framebuffer objects are not available\n", i);
        return false;
    }
    device->surfacePending[i] = true;
    return true;
}

}  // namespace

bool ensureSecondarySurface(RenderDevice* device, int index)
{
    if (index < 0 || index >= kSecondarySurfaceCount) return false;
    if (!device->surfacePending[index]) return device->surfaceFramebuffer[index] != 0;
    device->surfacePending[index] = false;
    // The surface may be made in the middle of a frame: the bindings that
    // making it changes are put back.
    const TargetBindings bindings = saveTargetBindings();
    bool made = makeTarget("secondary", index, device->surfaceWidth[index], device->surfaceHeight[index],
                           &device->surfaceFramebuffer[index], &device->surfaceColour[index],
                           &device->surfaceDepthStencil[index]);
    restoreTargetBindings(bindings);
    return made;
}

bool createSecondarySurface(RenderDevice* device, int index, int width, int height)
{
    if (index >= 0 && index < kSecondarySurfaceCount) makeSecondarySurface(device, index, width, height);
    return device->secondarySurfacesOn;
}

int createDeviceSurfaces(RenderDevice* device)
{
    device->options[68] = {8192, 1};
    device->multitextureOn = true;
    device->secondarySurfacesOn = true;
    int count = device->secondarySurfaceCount;
    if (count > kSecondarySurfaceCount) count = kSecondarySurfaceCount;
    for (int i = 0; i < count; i++)
        if (device->surfaceSize[i] > device->options[68].value) device->surfaceSize[i] = device->options[68].value;
    int result = 0;
    for (int i = 0; i < count; i++) {
        int side = device->surfaceSize[i];  // every surface is made square
        if (!makeSecondarySurface(device, i, side, side)) result = -1;
    }
    setRenderState(device, kTargetPassState, kRenderPrimary);
    return result;
}

void freeSecondarySurface(RenderDevice* device, int index)
{
    if (index < 0 || index >= kSecondarySurfaceCount) return;
    device->surfacePending[index] = false;
    deleteTarget(&device->surfaceFramebuffer[index], &device->surfaceColour[index],
                 &device->surfaceDepthStencil[index]);
}

void setSecondarySurfaceSize(RenderDevice* device, int constant, int side)
{
    if (!isSecondaryConstant(constant)) return;
    int i = constant - kSecondary1;
    device->surfaceSize[i] = side;
    device->surfaceWidth[i] = side;
    device->surfaceHeight[i] = side;
    device->surfaceSizesChanged = true;
}

void setSecondarySurfaceSizeWH(RenderDevice* device, int constant, int width, int height)
{
    if (!isSecondaryConstant(constant)) return;
    int i = constant - kSecondary1;
    device->surfaceSize[i] = width;
    device->surfaceWidth[i] = width;
    device->surfaceHeight[i] = height;
    device->surfaceSizesChanged = true;
}

int secondarySurfaceTexture(int constant)
{
    for (int i = 0; i < kSecondarySurfaceCount; i++)
        if (constant == kSecondary1 + i) return -(i + 1);
    return -1;  // also SECONDARY1's own number: callers cannot tell the two apart
}

void readSecondarySurfacePixels(RenderDevice* device, int constant, uint8_t** pixels, int* width, int* height)
{
    *pixels = nullptr;
    *width = 0;
    *height = 0;
    if (!isSecondaryConstant(constant)) return;
    int i = constant - kSecondary1;
    int w = device->surfaceWidth[i], h = device->surfaceHeight[i];
    if (w <= 0 || h <= 0 || !ensureSecondarySurface(device, i)) return;
    // Drawn through an origin, the current surface's picture is in the
    // origin's cell, not in the surface: reading it ends the origin, which
    // tells the caller that set it to draw into the surface itself.
    if (i == device->currentTargetIndex) resetViewportOrigin(device);
    size_t row = size_t(w) * 4;
    std::vector<uint8_t> bottomFirst(row * size_t(h));
    forgetTextureBindings();
    glBindTexture(GL_TEXTURE_2D, device->surfaceColour[i]);  // stays bound
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bottomFirst.data());
    auto* out = static_cast<uint8_t*>(std::malloc(row * size_t(h)));
    if (!out) return;
    for (int y = 0; y < h; y++)  // GL gives the bottom row first
        std::memcpy(out + size_t(y) * row, bottomFirst.data() + size_t(h - 1 - y) * row, row);
    *pixels = out;
    *width = w;
    *height = h;
}

int getRenderTargetWidth(const RenderDevice* device)
{
    int i = device->currentTargetIndex;
    if (i >= 0 && i < kSecondarySurfaceCount) return device->surfaceWidth[i];
    return device->fboAvailable ? device->primaryViewport[2] : device->deviceWidth;
}

int getRenderTargetHeight(const RenderDevice* device)
{
    int i = device->currentTargetIndex;
    if (i >= 0 && i < kSecondarySurfaceCount) return device->surfaceHeight[i];
    return device->fboAvailable ? device->primaryViewport[3] : device->deviceHeight;
}

bool isRenderingToPrimary(const RenderDevice* device) { return device->currentTargetIndex == -1; }

void restorePrimaryTargetState(RenderDevice* device)
{
    flushQuads(device);
    // The frame's end: code after it sees the blending the records hold,
    // and no element buffer bound.
    applyPendingBlend(device);
    unbindDrawElementBuffer();
    resetViewportOrigin(device);
    if (device->currentTargetIndex < 0) return;
    device->currentTargetIndex = -1;
    Matrix4& screen = device->matrices[kScreenMatrix];
    mat4Identity(&screen);
    float w = float(device->deviceWidth), h = float(device->deviceHeight);
    screen[0] = w / 2;
    screen[12] = w / 2;
    screen[5] = h / 2;
    screen[13] = h / 2;
    screen[10] = 1;
    screen[14] = 0;
}

uint32_t textureNumberGlName(RenderDevice* device, int textureNumber)
{
    if (textureNumber >= 0) {
        const DeviceTexture* t = getTextureSlot(device->sceneManager, textureNumber);
        return t ? t->glName : 0;
    }
    if (textureNumber == kScreenTextureNumber) return device->screenTarget.colour;
    if (textureNumber < -kSecondarySurfaceCount) return 0;
    ensureSecondarySurface(device, -textureNumber - 1);
    return device->surfaceColour[-textureNumber - 1];
}
