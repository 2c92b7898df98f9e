// Texture binding and device texture natives: which texture each of the
// device's eight stages samples while a script draws (script numbers
// translated to device numbers), the scene's reflection and point-cloud
// texture choices, the frame's visibility pass on demand (SetFrame), device
// textures made directly from script bytes or image
// entries ("LIB" textures) and the upload of the noise texture.
//
// A stage outside 0..7 does nothing; device texture numbers are those of the
// texture manager (0..4095); a block upload needs w x h x 4 bytes in the
// variable's buffer, else nothing is freed or uploaded.
#include <string>

#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/script_images.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/builtin_textures.h"
#include "renderers/scene_object_passes.h"
#include "scene/scene_context.h"

namespace {

constexpr int kSecondary1 = 50038, kSecondary24 = 50061;
constexpr int kNoiseTexture = 999;
constexpr int kMipmapOption = 7, kMipmapsOn = 15, kMipmapsOff = 16;

RenderDevice* device() { return &renderDevice; }

// SECONDARY1..SECONDARY24 to the device's surfaces -1..-24; other numbers as they are.
int deviceTextureNumber(int nt) {
    if (nt >= kSecondary1 && nt <= kSecondary24) return -(nt - kSecondary1 + 1);
    return nt;
}

void bindStage(int stage, int texture) {
    using Setter = void (*)(RenderDevice*, int);
    static const Setter kSetters[kTextureStageCount] = {setTextureStage0, setTextureStage1, setTextureStage2,
                                                        setTextureStage3, setTextureStage4, setTextureStage5,
                                                        setTextureStage6, setTextureStage7};
    if (stage < 0 || stage >= kTextureStageCount) return;
    kSetters[stage](device(), texture);
}

bool deviceNumber(int nt) { return nt >= 0 && nt < kTextureSlotCount; }

int32_t setTexture(ScriptVariable* p) {
    bindStage(p[0].intValue, deviceTextureNumber(p[1].intValue));
    return 0;
}

// Shadow-map surfaces of the fourty renderers: -10 (quality 2), -14 (1), -18 (otherwise), less NS.
int32_t setTextureFourty(ScriptVariable* p) {
    const int quality = p[2].intValue;
    const int base = quality == 2 ? -10 : quality == 1 ? -14 : -18;
    bindStage(p[0].intValue, base - p[1].intValue);
    return 0;
}

int32_t setTextureReflection(ScriptVariable* p) {
    if (currentScene) bindStage(p[0].intValue, currentScene->reflectionEffectSurface);
    return 0;
}

int32_t setTextureOff(ScriptVariable*) {
    setRenderState(device(), 5, 0);
    return 0;
}

int32_t setPointCloudTexture(ScriptVariable* p) {
    if (currentScene) currentScene->pointCloudTexture = p[0].intValue;
    return 0;
}

// Frees device texture nt and uploads w x h RGBA pixels from the named
// char* variable when it holds that many bytes.
void uploadLibTexture(ScriptVariable* p) {
    const int nt = p[0].intValue, w = p[2].intValue, h = p[3].intValue;
    if (!deviceNumber(nt)) return;
    int64_t capacity = 0;
    const char* bytes = namedTextBuffer(&p[1], &capacity);
    if (!bytes) return;
    if (w > 0 && h > 0 && ((int64_t)w * h > kImageMaxPixels || (int64_t)w * h * 4 > capacity)) return;
    freeDeviceTexture(device(), nt);
    if (w > 0 && h > 0) setTextureImage(device(), nt, w, h, (const uint8_t*)bytes, w, h, kTextureAlpha);
}

int32_t initLIBTexture(ScriptVariable* p) {
    uploadLibTexture(p);
    return 0;
}

// Mipmaps off for the upload and on afterwards, whatever they were before.
int32_t initLIBTextureNoMipmap(ScriptVariable* p) {
    setRenderState(device(), kMipmapOption, kMipmapsOff);
    uploadLibTexture(p);
    setRenderState(device(), kMipmapOption, kMipmapsOn);
    return 0;
}

int32_t killLIBTexture(ScriptVariable* p) {
    if (deviceNumber(p[0].intValue)) freeDeviceTexture(device(), p[0].intValue);
    return 0;
}

// Image entry n into device texture nt at the entry's size (RGBA entries only).
int32_t textureImage(ScriptVariable* p) {
    const ImageBuffer* img = scriptImageAt(p[0].intValue);
    const int nt = p[1].intValue;
    if (!img || !img->pixels || img->isGrey || img->width <= 0 || img->height <= 0 || !deviceNumber(nt)) return 0;
    freeDeviceTexture(device(), nt);
    setTextureImage(device(), nt, img->width, img->height, img->pixels, img->width, img->height, kTextureAlpha);
    return 0;
}

// The noise table into texture 999 (RGB); mipmaps stay off afterwards.
int32_t randomTextureUpdate(ScriptVariable*) {
    freeDeviceTexture(device(), kNoiseTexture);
    setRenderState(device(), kMipmapOption, kMipmapsOff);
    setTextureImage(device(), kNoiseTexture, kNoiseSide, kNoiseSide, noiseTexels, kNoiseSide, kNoiseSide, 0);
    return 0;
}

// Marks the current scene's visible objects and their lights at once, as
// the frame does before drawing.
int32_t SetFrame(ScriptVariable*) {
    if (currentScene) updateVisibleObjectsAndLights(currentScene);
    return 0;
}

const NativeBody kTextureBindingBodies[] = {
    {"int setTexture(int stage,int nt)", setTexture, nullptr, nullptr},
    {"int setTextureFourty(int stage,int NS,int quality)", setTextureFourty, nullptr, nullptr},
    {"int setTextureReflection(int stage)", setTextureReflection, nullptr, nullptr},
    {"int setTextureOff()", setTextureOff, nullptr, nullptr},
    {"int setPointCloudTexture(int nt)", setPointCloudTexture, nullptr, nullptr},
    {"int initLIBTexture(int nt,char * _ptr,int w,int h)", initLIBTexture, nullptr, nullptr},
    {"int initLIBTextureNoMipmap(int nt,char * _ptr,int w,int h)", initLIBTextureNoMipmap, nullptr, nullptr},
    {"int killLIBTexture(int nt)", killLIBTexture, nullptr, nullptr},
    {"int textureImage(int n,int nt)", textureImage, nullptr, nullptr},
    {"int randomTextureUpdate()", randomTextureUpdate, nullptr, nullptr},
    {"int SetFrame()", SetFrame, nullptr, nullptr},
};

}  // namespace

const NativeFamily textureBindingNativeFamily = {
    "natives/texture_binding.cpp", kTextureBindingBodies,
    (int)(sizeof(kTextureBindingBodies) / sizeof(kTextureBindingBodies[0])), nullptr};
