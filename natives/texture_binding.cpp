// Texture binding and device texture natives: which texture each of the
// device's eight stages samples while a script draws (script numbers
// translated to device numbers), the scene's reflection and point-cloud
// texture choices, the frame's visibility pass on demand (SetFrame), device
// textures made directly from script bytes or image
// entries ("LIB" textures) and the upload of the noise texture; the scene's
// environment, shadow-map and test-flag choices, the glow image's texture
// shift, the texture-load mode of secondary scenes, the object readers'
// texture offset, the text console's colour read-back and the file control's
// texture folder; and the samplers of the script's own effects.
//
// A stage outside 0..7 does nothing; device texture numbers are those of the
// texture manager (0..4095); a block upload needs w x h x 4 bytes in the
// variable's buffer, else nothing is freed or uploaded.
#include <string>

#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "natives/acting_context.h"
#include "natives/texture_binding.h"
#include "scene/scene_switches.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"
#include "ui/dialogs.h"
#include "ui/file_browser.h"
#include "ui/text_console.h"

#include "base/checked_size.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/script_images.h"
#include "natives/shader_loading.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "renderers/scene_object_passes.h"
#include "scene/builtin_textures.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"

int32_t objectBufferTextureOffset = 0;

namespace {

constexpr int kSecondary24 = kSecondary1 + kSecondarySurfaceCount - 1;
constexpr int kNoiseTexture = 999;
constexpr int kMipmapsOn = 15, kMipmapsOff = 16;

// SECONDARY1..SECONDARY24 to the device's surfaces -1..-24; other numbers as they are.
int deviceTextureNumber(int nt)
{
    if (nt >= kSecondary1 && nt <= kSecondary24) return -(nt - kSecondary1 + 1);
    return nt;
}

void bindStage(int stage, int texture)
{
    using Setter = void (*)(RenderDevice*, int);
    static const Setter kSetters[kTextureStageCount] = {setTextureStage0, setTextureStage1, setTextureStage2,
                                                        setTextureStage3, setTextureStage4, setTextureStage5,
                                                        setTextureStage6, setTextureStage7};
    if (stage < 0 || stage >= kTextureStageCount) return;
    kSetters[stage](nativesDevice(), texture);
}

bool deviceNumber(int nt) { return nt >= 0 && nt < kTextureSlotCount; }

// Binds texture base - ns, worked out in 64 bits: a difference outside the
// int range names no texture and binds nothing.
void bindStageLess(int stage, int base, int ns)
{
    const int64_t texture = int64_t(base) - ns;
    if (fitsInt32(texture)) bindStage(stage, int(texture));
}

int32_t setTexture(ScriptVariable* p)
{
    bindStage(p[0].intValue, deviceTextureNumber(p[1].intValue));
    return 0;
}

// Shadow-map surfaces of the fourty renderers: -10 (quality 2), -14 (1), -18 (otherwise), less NS.
int32_t setTextureFourty(ScriptVariable* p)
{
    const int quality = p[2].intValue;
    const int base = quality == 2 ? -10 : quality == 1 ? -14 : -18;
    bindStageLess(p[0].intValue, base, p[1].intValue);
    return 0;
}

int32_t setTextureReflection(ScriptVariable* p)
{
    if (currentScene) bindStage(p[0].intValue, currentScene->reflectionEffectSurface);
    return 0;
}

int32_t setTextureOff(ScriptVariable*)
{
    setRenderState(nativesDevice(), kTextureUnit0State, kTextureUnitOff);
    return 0;
}

int32_t setPointCloudTexture(ScriptVariable* p)
{
    if (currentScene) currentScene->pointCloudTexture = p[0].intValue;
    return 0;
}

// Frees device texture nt and uploads w x h RGBA pixels from the named
// char* variable when it holds that many bytes.
void uploadLibTexture(ScriptVariable* p)
{
    const int nt = p[0].intValue, w = p[2].intValue, h = p[3].intValue;
    if (!deviceNumber(nt)) return;
    int64_t capacity = 0;
    const char* bytes = namedTextBuffer(&p[1], &capacity);
    if (!bytes) return;
    if (w > 0 && h > 0 && ((int64_t)w * h > kImageMaxPixels || (int64_t)w * h * 4 > capacity)) return;
    freeDeviceTexture(nativesDevice(), nt);
    if (w > 0 && h > 0) setTextureImage(nativesDevice(), nt, w, h, (const uint8_t*)bytes, w, h, kTextureAlpha);
}

int32_t initLIBTexture(ScriptVariable* p)
{
    uploadLibTexture(p);
    return 0;
}

// Mipmaps off for the upload and on afterwards, whatever they were before.
int32_t initLIBTextureNoMipmap(ScriptVariable* p)
{
    setRenderState(nativesDevice(), kTextureOptionState, kMipmapsOff);
    uploadLibTexture(p);
    setRenderState(nativesDevice(), kTextureOptionState, kMipmapsOn);
    return 0;
}

int32_t killLIBTexture(ScriptVariable* p)
{
    if (deviceNumber(p[0].intValue)) freeDeviceTexture(nativesDevice(), p[0].intValue);
    return 0;
}

// Image entry n into device texture nt at the entry's size (RGBA entries only).
int32_t textureImage(ScriptVariable* p)
{
    const ImageBuffer* img = scriptImageAt(p[0].intValue);
    const int nt = p[1].intValue;
    if (!img || !img->pixels || img->isGrey || img->width <= 0 || img->height <= 0 || !deviceNumber(nt)) return 0;
    freeDeviceTexture(nativesDevice(), nt);
    setTextureImage(nativesDevice(), nt, img->width, img->height, img->pixels, img->width, img->height, kTextureAlpha);
    return 0;
}

// The noise table into texture 999 (RGB); mipmaps stay off afterwards.
int32_t randomTextureUpdate(ScriptVariable*)
{
    freeDeviceTexture(nativesDevice(), kNoiseTexture);
    setRenderState(nativesDevice(), kTextureOptionState, kMipmapsOff);
    setTextureImage(nativesDevice(), kNoiseTexture, kNoiseSide, kNoiseSide, noiseTexels, kNoiseSide, kNoiseSide, 0);
    return 0;
}

// Marks the current scene's visible objects and their lights at once, as
// the frame does before drawing.
int32_t SetFrame(ScriptVariable*)
{
    if (currentScene) updateVisibleObjectsAndLights(currentScene);
    return 0;
}

// ---- Scene texture choices ----

int32_t setTextureEnviro(ScriptVariable* p)
{
    if (currentScene) bindStage(p[0].intValue, currentScene->enviroPrecalcNT);
    return 0;
}

// A negative number gives back the scene's own environment: the surface its
// environment pass draws into (SECONDARY1, device number -1, unless moved).
int32_t setEnviroPrecalc(ScriptVariable* p)
{
    if (!currentScene) return 0;
    const int nt = p[0].intValue;
    setSceneEnviroPrecalcNT(currentScene, nt >= 0 ? nt : deviceTextureNumber(currentScene->enviroSurface));
    return 0;
}

// The first map of the shadow-map set the scene's shadowed lights use, less NS.
int32_t setTextureShadowMap(ScriptVariable* p)
{
    if (currentScene) bindStageLess(p[0].intValue, currentScene->lightPassState.shadowTextureBase, p[1].intValue);
    return 0;
}

int32_t setTextureFilter(ScriptVariable* p)
{
    setStageTextureFilter(nativesDevice(), p[0].intValue != 0);
    return 0;
}

int32_t setTexturesTest(ScriptVariable* p)
{
    const int nt = p[0].intValue;
    if (currentScene && nt >= 0 && nt < kSceneTextureTests) currentScene->texturesTest[nt] = p[1].intValue;
    return 0;
}

// The mode prm chooses may only narrow the main package's own load word F:
// 0 goes back to F; from F = 0 every mode is open, from 2048 the modes 2..4,
// from 256 the modes 3 and 4, from 4096 mode 4 alone.
int32_t setupTextureLoadKRU(ScriptVariable* p)
{
    static const int32_t kModes[5] = {0, 0x40000, 2048, 256, 4096};
    const int prm = p[0].intValue;
    const int32_t f = mainScene.textureLoadMode;
    if (prm == 0) {
        secondaryTextureLoadMode = f;
        return 0;
    }
    if (prm < 1 || prm > 4) return 0;
    const int lowest = f == 0 ? 1 : f == 2048 ? 2 : f == 256 ? 3 : f == 4096 ? 4 : 5;
    if (prm >= lowest) secondaryTextureLoadMode = kModes[prm];
    return 0;
}

int32_t setGlowTextureShift(ScriptVariable* p)
{
    glowTextureShift = p[0].intValue == 1 ? kToneCurveCopyBase : 0;
    return 0;
}

// 1 makes the tone-curve copy of every texture of the texture scene (device
// texture 2048 + n) and shifts the glow image onto them; any other value
// frees the copies and ends the shift.
int32_t setGlowTextureShiftReload(ScriptVariable* p)
{
    const bool on = p[0].intValue == 1;
    setToneCurveCopies(textureScene ? textureScene : currentScene, on);
    glowTextureShift = on ? kToneCurveCopyBase : 0;
    return 0;
}

int32_t bufferSetObjectTextureOffset(ScriptVariable* p)
{
    objectBufferTextureOffset = p[0].intValue;
    return 0;
}

// Sampler _name of script effect ns (0 to 63, a slot that holds an effect)
// samples texture nt, SECONDARY1..21 taken as the surfaces -1..-21; -1 for
// an effect number that names no effect.
int32_t bindEffectSampler(ScriptVariable* p, int nt, void (*bind)(VertexBuffer*, const char*, int))
{
    VertexBuffer* e = scriptShaderEffect(currentScene, p[0].intValue);
    if (!e) return -1;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
    bind(e, name.c_str(), secondaryToTextureNumber(nt));
    return 0;
}

int32_t setShaderTexture(ScriptVariable* p) { return bindEffectSampler(p, p[2].intValue, setEffectTexture); }

int32_t setVertexShaderTexture(ScriptVariable* p)
{
    return bindEffectSampler(p, p[2].intValue, setVertexShaderTextureConstant);
}

// The shadow map's surface: -14 with the precise shadow maps, else -9.
int32_t setShaderTextureShadowMap(ScriptVariable* p)
{
    constexpr int kPreciseShadowMap = -14, kShadowMap = -9;
    const int surface = currentScene && currentScene->shadowMapPrecision ? kPreciseShadowMap : kShadowMap;
    return bindEffectSampler(p, surface, setEffectTexture);
}

// The colours of the console cell under the cursor become the current ink
// (its alpha kept) and paper; a cursor outside the grid changes nothing.
int32_t getcolor(ScriptVariable*)
{
    TextConsole& c = textConsole;
    const int64_t cell = (int64_t)c.cursorColumn + (int64_t)c.width * c.cursorRow;
    if (c.cursorColumn < 0 || c.cursorRow < 0 || cell < 0 || cell >= kConsoleCells) return 0;
    const uint32_t ink = (uint32_t)c.foreground[cell], paper = (uint32_t)c.background[cell];
    for (int k = 0; k < 3; ++k) c.ink[k] = float((ink >> (8 * k)) & 255) / 255.0f;
    for (int k = 0; k < 4; ++k) c.paper[k] = float((paper >> (8 * k)) & 255) / 255.0f;
    return 0;
}

// The engine keeps no texture folder, so the control lists the root folder.
int32_t setDirectoryTextures(ScriptVariable* p)
{
    if (!dialogAt(p[0].intValue)) return -1;
    setFileCtrlDirectory(dialogItemAt(p[0].intValue, p[1].intValue), "/");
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
    {"int setTextureEnviro(int stage)", setTextureEnviro, nullptr, nullptr},
    {"int setEnviroPrecalc(int nt)", setEnviroPrecalc, nullptr, nullptr},
    {"int setTextureShadowMap(int stage,int NS)", setTextureShadowMap, nullptr, nullptr},
    {"int setTextureFilter(int onoff)", setTextureFilter, nullptr, nullptr},
    {"int setTexturesTest(int nt,int on)", setTexturesTest, nullptr, nullptr},
    {"int setupTextureLoadKRU(int prm)", setupTextureLoadKRU, nullptr, nullptr},
    {"int setGlowTextureShift(int onoff)", setGlowTextureShift, nullptr, nullptr},
    {"int setGlowTextureShiftReload(int onoff)", setGlowTextureShiftReload, nullptr, nullptr},
    {"int bufferSetObjectTextureOffset(int ofs)", bufferSetObjectTextureOffset, nullptr, nullptr},
    {"int setShaderTexture(int ns,char * _name,int nt)", setShaderTexture, nullptr, nullptr},
    {"int setVertexShaderTexture(int ns,char * _name,int nt)", setVertexShaderTexture, nullptr, nullptr},
    {"int setShaderTextureShadowMap(int ns,char * _name)", setShaderTextureShadowMap, nullptr, nullptr},
    {"int getcolor()", getcolor, nullptr, nullptr},
    {"int setDirectoryTextures(int dlg,int item)", setDirectoryTextures, nullptr, nullptr},
};

}  // namespace

const NativeFamily textureBindingNativeFamily = {
    "natives/texture_binding.cpp", kTextureBindingBodies,
    (int)(sizeof(kTextureBindingBodies) / sizeof(kTextureBindingBodies[0]))};
