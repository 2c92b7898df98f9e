// Animated texture natives: GIF animations and videos loaded into their 32
// slots each, their frames resampled into texture and bump slots of the
// texture scene or painted onto quads inside them, videos decoded through
// their frame caches and decode jobs, and the choice of the texture scene.
//
// Every routine that names a texture first asks the render device for it
// (frameGIFBump asks for a bump slot in use instead), with the texture
// scene's texture managers on the device for the call; slot, texture and frame
// numbers are checked by the scene routines, pixel corners must be finite.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/frame_pixels.h"
#include "base/file_bytes.h"
#include "base/marker_values.h"
#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "natives/acting_context.h"
#include "natives/file_table.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/secondary_scene_entry.h"
#include "render/device/render_device.h"
#include "scene/gif_textures.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/video_textures.h"

namespace {

constexpr int kMainSceneNumber = kNotSet;  // MAINSCENE

RenderDevice* texDevice()
{
    const SceneContext* t = textureSceneOrCurrent();
    return t && t->device ? t->device : &renderDevice;
}

// For one native: the texture scene's texture managers and atlas on the
// device, so that the texture the routine asks for and uploads is that
// scene's (a script that chose another scene with setTextureScene would
// otherwise test and fill the textures of the scene it runs in); the
// caller's come back when it ends.
class TextureSceneOnDevice {
public:
    TextureSceneOnDevice() : device_(texDevice())
    {
        sceneTextures_ = device_->sceneManager;
        lightmapTextures_ = device_->lightmapManager;
        atlas_ = device_->lightmapAtlas.tiles;
        const SceneContext* t = textureSceneOrCurrent();
        if (t == &mainScene) {
            switchDeviceToMain(device_);
            return;
        }
        for (SecondaryScene* s : secondaryScenes)
            if (s && s->scene && s->scene == t) {
                switchDeviceToScene(device_, s);
                return;
            }
    }
    ~TextureSceneOnDevice() { bindCallerContainers(device_, sceneTextures_, lightmapTextures_, atlas_); }
    TextureSceneOnDevice(const TextureSceneOnDevice&) = delete;
    TextureSceneOnDevice& operator=(const TextureSceneOnDevice&) = delete;

private:
    RenderDevice* device_;
    TextureManager* sceneTextures_;
    TextureManager* lightmapTextures_;
    LightmapTileList* atlas_;
};

// Asked with the texture scene's managers on the device (TextureSceneOnDevice).
bool deviceHolds(int ntex) { return ntex >= 0 && ntex < kSceneTextureCount && isTextureLoaded(texDevice(), ntex); }

// The bytes of a file the script names: the current scene's stored copy, else
// the file after the package folder.
bool readNamedFile(ScriptVariable* cell, std::vector<uint8_t>& out)
{
    out.clear();
    const std::string name = nativeCellText(nativeRunningFunction(), cell);
    if (name.empty()) return false;
    if (const PackageFileEntry* e = findPackageFile(currentScene, name.c_str())) {
        if (!e->data || e->length <= 0) return false;
        out.assign(e->data, e->data + e->length);
        return true;
    }
    const std::string path = std::string(packageFilePrefix) + name;
    return readFileBytes(path.c_str(), out, size_t(kVideoMaxFileBytes)) == 1 && !out.empty();
}

// The four pixel corners: x and y truncated, or scaled by the texture's size
// first (fractions); false when a corner is not finite.
bool readCorners(ScriptVariable* p, int first, int ntex, bool fractions, int32_t corners[8])
{
    float sx = 1.0f, sy = 1.0f;
    if (fractions) {
        const TextureSlot* s = textureSlotAt(sceneTextureTables(textureSceneOrCurrent()), kTextureTableColour, ntex);
        if (!s) return false;
        sx = float(s->width);
        sy = float(s->height);
    }
    ScriptFunction* f = nativeRunningFunction();
    for (int i = 0; i < 4; ++i) {
        const float* xy = nativeCellFloats(f, &p[first + i], 2);
        if (!xy) return false;
        for (int k = 0; k < 2; ++k) {
            const float v = xy[k] * (k == 0 ? sx : sy);
            if (!std::isfinite(v)) return false;
            const float limit = float(kQuadCornerLimit);
            corners[i * 2 + k] = int32_t(v < -limit ? -limit : (v > limit ? limit : v));
        }
    }
    return true;
}

// ---- GIF ----

int32_t loadGIF(ScriptVariable* p)
{
    const int nv = p[0].intValue;
    if (nv < 0 || nv >= kGifSlotCount || gifSlots[nv]) return -1;  // nothing is read for a taken slot
    std::vector<uint8_t> bytes;
    if (!readNamedFile(&p[1], bytes)) return -1;
    return loadGIFData(nv, bytes.data(), bytes.size());
}

int32_t numframeGIFNative(ScriptVariable* p) { return numframeGIF(p[0].intValue, p[1].floatValue); }

int32_t gifFrame(ScriptVariable* p, GifFrameMode mode, int alpha)
{
    TextureSceneOnDevice bound;
    if (!gifSlotAt(p[0].intValue) || !deviceHolds(p[1].intValue)) return -1;
    return showGIFFrame(textureSceneOrCurrent(), p[0].intValue, p[1].intValue, p[2].intValue, mode, alpha);
}

int32_t frameGIF(ScriptVariable* p) { return gifFrame(p, GifFrameMode::Opaque, 255); }

int32_t frameGIFAlpha(ScriptVariable* p)
{
    float a = p[3].floatValue;
    a = std::isnan(a) ? 0.0f : (a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a));
    return gifFrame(p, GifFrameMode::Alpha, int(a * 255.0f));
}

int32_t frameAlphaDarkGIF(ScriptVariable* p) { return gifFrame(p, GifFrameMode::AlphaDark, 255); }

int32_t frameGIFBump(ScriptVariable* p)
{
    TextureSceneOnDevice bound;
    return showGIFFrame(textureSceneOrCurrent(), p[0].intValue, p[1].intValue, p[2].intValue, GifFrameMode::Bump, 255);
}

int32_t gifMap(ScriptVariable* p, bool fractions)
{
    const int nv = p[0].intValue, ntex = p[1].intValue;
    TextureSceneOnDevice bound;
    if (!gifSlotAt(nv) || !deviceHolds(ntex)) return -1;
    int32_t corners[8];
    if (!readCorners(p, 3, ntex, fractions, corners)) return 0;
    return mapGIFFrame(textureSceneOrCurrent(), nv, ntex, p[2].intValue, corners, p[7].intValue == 1);
}

int32_t frameGIFMap(ScriptVariable* p) { return gifMap(p, false); }
int32_t frameGIFMapFloats(ScriptVariable* p) { return gifMap(p, true); }

int32_t freeGIFNative(ScriptVariable* p)
{
    freeGIF(p[0].intValue);
    return 0;
}

int32_t freeAllGIFsNative(ScriptVariable*)
{
    freeAllGIFs();
    return 0;
}

// ---- video ----

int32_t loadVideo(ScriptVariable* p)
{
    const int nv = p[0].intValue;
    if (videoFrameCount(nv) != 0 || nv < 0 || nv >= kVideoSlotCount) return -1;
    std::vector<uint8_t> bytes;
    if (!readNamedFile(&p[1], bytes)) return -1;
    return loadVideoData(nv, bytes.data(), bytes.size());
}

int32_t nbFramesVideo(ScriptVariable* p) { return videoFrameCount(p[0].intValue); }

bool videoTarget(ScriptVariable* p) { return videoFrameCount(p[0].intValue) > 0 && deviceHolds(p[1].intValue); }

int32_t frameVideo(ScriptVariable* p)
{
    TextureSceneOnDevice bound;
    return videoTarget(p) ? showVideoFrame(textureSceneOrCurrent(), p[0].intValue, p[1].intValue, p[2].intValue) : -1;
}

int32_t frameVideoDirect(ScriptVariable* p)
{
    TextureSceneOnDevice bound;
    return videoTarget(p) ? showVideoFrameDirect(textureSceneOrCurrent(), p[0].intValue, p[1].intValue, p[2].intValue)
                          : -1;
}

int32_t frameVideoDirectInterpolate(ScriptVariable* p)
{
    TextureSceneOnDevice bound;
    return videoTarget(p)
               ? interpolateVideoFrames(textureSceneOrCurrent(), p[0].intValue, p[1].intValue, p[2].floatValue)
               : -1;
}

int32_t frameVideoDirectInterpolate8x16y(ScriptVariable* p)
{
    TextureSceneOnDevice bound;
    return videoTarget(p)
               ? interpolateVideoVectors(textureSceneOrCurrent(), p[0].intValue, p[1].intValue, p[2].floatValue)
               : -1;
}

int32_t frameVideoPrecalc(ScriptVariable* p) { return precalcVideoFrames(p[0].intValue, p[1].intValue); }

int32_t frameVideoMipMap(ScriptVariable* p)
{
    videoMipMapUpload = p[0].intValue;
    return 0;
}

int32_t videoMap(ScriptVariable* p, bool fractions)
{
    TextureSceneOnDevice bound;
    if (!videoTarget(p)) return -1;
    int32_t corners[8];
    if (!readCorners(p, 3, p[1].intValue, fractions, corners)) return 0;
    return mapVideoFrame(textureSceneOrCurrent(), p[0].intValue, p[1].intValue, p[2].intValue, corners);
}

int32_t frameVideoMap(ScriptVariable* p) { return videoMap(p, false); }
int32_t frameVideoMapFloats(ScriptVariable* p) { return videoMap(p, true); }

int32_t frameClear(ScriptVariable* p)
{
    TextureSceneOnDevice bound;
    if (!deviceHolds(p[0].intValue)) return -1;
    return clearFrameTexture(textureSceneOrCurrent(), p[0].intValue);
}

int32_t freeVideoNative(ScriptVariable* p)
{
    freeVideo(p[0].intValue);
    return 0;
}

int32_t freeAllVideosNative(ScriptVariable*)
{
    freeAllVideos();
    return 0;
}

// ---- the texture scene ----

int32_t setTextureScene(ScriptVariable* p)
{
    const int scn = p[0].intValue;
    if (scn == -1) {
        textureScene = currentScene;
    } else if (scn == kMainSceneNumber) {
        textureScene = &mainScene;
    } else if (SecondaryScene* s = secondarySceneAt(scn)) {
        if (s->scene) textureScene = s->scene;
    }
    return 0;
}

const NativeBody kFrameTextureBodies[] = {
    {"int loadGIF(int nv,char *fname)", loadGIF, nullptr, nullptr},
    {"int numframeGIF(int nv,float time)", numframeGIFNative, nullptr, nullptr},
    {"int frameGIF(int nv,int ntex,int n)", frameGIF, nullptr, nullptr},
    {"int frameGIFAlpha(int nv,int ntex,int n,float alpha)", frameGIFAlpha, nullptr, nullptr},
    {"int frameAlphaDarkGIF(int nv,int ntex,int n)", frameAlphaDarkGIF, nullptr, nullptr},
    {"int frameGIFBump(int nv,int ntex,int n)", frameGIFBump, nullptr, nullptr},
    {"int frameGIFMap(int nv,int ntex,int n,pixel p1,pixel p2,pixel p3,pixel p4,int dark)", frameGIFMap, nullptr,
     nullptr},
    {"int frameGIFMapFloats(int nv,int ntex,int n,pixel p1,pixel p2,pixel p3,pixel p4,int dark)", frameGIFMapFloats,
     nullptr, nullptr},
    {"int freeGIF(int nv)", freeGIFNative, nullptr, nullptr},
    {"int freeAllGIFs()", freeAllGIFsNative, nullptr, nullptr},
    {"int loadVideo(int nv,char *fname)", loadVideo, nullptr, nullptr},
    {"int nbFramesVideo(int nv)", nbFramesVideo, nullptr, nullptr},
    {"int frameVideo(int nv,int ntex,int n)", frameVideo, nullptr, nullptr},
    {"int frameVideoDirect(int nv,int ntex,int n)", frameVideoDirect, nullptr, nullptr},
    {"int frameVideoDirectInterpolate(int nv,int ntex,float time)", frameVideoDirectInterpolate, nullptr, nullptr},
    {"int frameVideoDirectInterpolate8x16y(int nv,int ntex,float time)", frameVideoDirectInterpolate8x16y, nullptr,
     nullptr},
    {"int frameVideoPrecalc(int nv,int flags)", frameVideoPrecalc, nullptr, nullptr},
    {"int frameVideoMipMap(int prm)", frameVideoMipMap, nullptr, nullptr},
    {"int frameVideoMap(int nv,int ntex,int n,pixel p1,pixel p2,pixel p3,pixel p4)", frameVideoMap, nullptr, nullptr},
    {"int frameVideoMapFloats(int nv,int ntex,int n,pixel p1,pixel p2,pixel p3,pixel p4)", frameVideoMapFloats, nullptr,
     nullptr},
    {"int frameClear(int ntex)", frameClear, nullptr, nullptr},
    {"int freeVideo(int nv)", freeVideoNative, nullptr, nullptr},
    {"int freeAllVideos()", freeAllVideosNative, nullptr, nullptr},
    {"int setTextureScene(int scn)", setTextureScene, nullptr, nullptr},
};

}  // namespace

const NativeFamily frameTexturesNativeFamily = {"natives/frame_textures.cpp", kFrameTextureBodies,
                                                (int)(sizeof(kFrameTextureBodies) / sizeof(kFrameTextureBodies[0]))};
