// Shader-script loading natives: files and texts compiled into the current
// scene's 64 effect slots with the vertex-format prefixes, slots freed, and
// the compiler's switches for the effects made afterwards, and the device's
// sharing of identical texts.
//
// A slot number outside 0..63 is refused with 0 and nothing happens. A
// missing file answers 1 and keeps the slot; a compile error answers 1 too
// (scripts test for it), empties the slot and appends the message to
// "shader_debug.log".
#include "natives/shader_loading.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "natives/file_table.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/shader_references.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"

// Copied into each effect by newEffectBuffer, so a change reaches only effects made afterwards.
// The index is the level, 0 or 1.
int32_t fsrSwitches[2];
// Goes up by one for each successful load whose effect borrowed its program. Freeing a slot does
// not bring it down.
int32_t clonedShaderCount;

namespace {

constexpr const char* kShaderDebugLog = "shader_debug.log";
// Shared by all effects made from strings; the slot name carries the number that tells them apart.
constexpr const char* kStringEffectName = "Shader from String";
// Values above this are replaced by a fixed text; 555 itself is still written as a number.
constexpr float kTunableLimit = 555.0f;

// Drops this scene's uses of the effect, in its objects and in its built-in effect slots. The
// pointer is only compared here, but forgetScriptEffect must still run before the effect is
// deleted.
void forgetIn(SceneContext* s, const VertexBuffer* effect)
{
    forgetEffectInSceneObjects(s, effect);
    // A shader reference that put this effect in a built-in effect's place
    // gets the built-in effect back.
    for (int k = 0; k < kShaderReferenceCount; ++k) {
        // The slot number is tested before it indexes builtInEffects, as a reference need not
        // stand for a built-in effect.
        const int slot = shaderReferenceSlot(k);
        if (isBuiltInEffectSlot(slot) && s->builtInEffects[slot] == effect) restoreShaderReference(s, k);
    }
}

void forgetInDevice(RenderDevice* d, VertexBuffer* effect)
{
    // The caller hands over processDevice as it is, and that may be null.
    if (!d) return;
    // Drawing the pending quads still needs the effect, one reason why forgetting comes before
    // deleting. Each field is compared first, so a device busy with another effect keeps it.
    if (d->quadEffect == effect) setQuadEffect(d, nullptr);  // the pending quads are drawn first
    if (d->drawEffectOverride == effect) d->drawEffectOverride = nullptr;
    if (d->currentVertexBuffer == effect) d->currentVertexBuffer = nullptr;
    // The release itself makes every device forget the effect as the one
    // whose program is in use.
}

// A new effect buffer with the FSR switches, holding the unit cube.
VertexBuffer* newEffectBuffer()
{
    auto* e = new VertexBuffer();
    // Runs before the switches are written, so that they are set on a constructed buffer.
    VertexBuffer_construct(e);
    e->sizeDestRequests[0] = fsrSwitches[0];
    e->sizeDestRequests[1] = fsrSwitches[1];
    fillVertexBufferUnitCube(e);
    return e;
}

// Writes the number as text with eight decimals: 0.5 becomes "0.50000000", while 600 is over the
// limit and gives the text in above. The output buffer must hold kShaderTunableTextSize
// characters.
void formatTunable(char* out, float value, const char* above)
{
    if (value > kTunableLimit) std::snprintf(out, kShaderTunableTextSize, "%s", above);
    else std::snprintf(out, kShaderTunableTextSize, "%3.8f", double(value));
}

SceneContext* scene() { return currentScene; }

// The text is read in the context of the native now running, so this is for use inside a native's
// body only.
std::string cellText(const ScriptVariable* cell) { return nativeCellText(nativeRunningFunction(), cell); }

int32_t loadFile(ScriptVariable* p, int variant)
{
    SceneContext* s = scene();
    const int n = p[0].intValue;
    if (!s || !isScriptShaderNumber(n)) return 0;
    const std::string name = cellText(&p[1]);
    std::string text;
    // The file is read before the slot is touched, because loadShaderText begins by freeing the
    // slot. That is how a missing file leaves the earlier effect in place.
    if (!readShaderFile(s, name, &text)) return 1;
    // The file name serves both as the effect's name and as the slot's.
    loadShaderText(s, n, shaderVariantText(variant, text), variant, name, name);
    return 1;
}

int32_t loadString(ScriptVariable* p, int variant)
{
    SceneContext* s = scene();
    const int n = p[0].intValue;
    if (!s || !isScriptShaderNumber(n)) return 0;
    const std::string script = cellText(&p[1]);
    char slotName[32];
    // With numbers limited to 0..63 the longest name is "ShaderString63", 14 characters, well
    // within the buffer.
    std::snprintf(slotName, sizeof slotName, "ShaderString%d", n);
    loadShaderText(s, n, shaderVariantText(variant, script), variant, kStringEffectName, slotName);
    return 1;
}

// The ten natives below differ only in where the text comes from and in the variant, which picks
// the vertex-format prefix and is also passed to the compiler.
int32_t createShader(ScriptVariable* p) { return loadFile(p, kShaderVariantNone); }
int32_t createShaderNormal(ScriptVariable* p) { return loadFile(p, kShaderVariantNormal); }
int32_t createShaderMorph(ScriptVariable* p) { return loadFile(p, kShaderVariantMorph); }
int32_t createShaderTree(ScriptVariable* p) { return loadFile(p, kShaderVariantTree); }
int32_t createShaderQuads(ScriptVariable* p) { return loadFile(p, kShaderVariantQuads); }
int32_t createShaderFromString(ScriptVariable* p) { return loadString(p, kShaderVariantNone); }
int32_t createShaderFromStringNormal(ScriptVariable* p) { return loadString(p, kShaderVariantNormal); }
int32_t createShaderFromStringMorph(ScriptVariable* p) { return loadString(p, kShaderVariantMorph); }
int32_t createShaderFromStringTree(ScriptVariable* p) { return loadString(p, kShaderVariantTree); }
int32_t createShaderFromStringQuads(ScriptVariable* p) { return loadString(p, kShaderVariantQuads); }

int32_t freeShader(ScriptVariable* p)
{
    // The number needs no test here: freeShaderSlot ignores a null scene or a number out of range,
    // and the answer is 0 either way.
    freeShaderSlot(scene(), p[0].intValue);
    return 0;
}

int32_t freeAllShaders(ScriptVariable*)
{
    // Goes slot by slot so that each effect is forgotten everywhere before it is deleted; empty
    // slots pass through unharmed.
    for (int n = 0; n < kSceneScriptShaders; ++n) freeShaderSlot(scene(), n);
    return 0;
}

int32_t FSRShader(ScriptVariable* p)
{
    const int level = p[0].intValue;
    // The level is used as an index into two entries, so other levels are ignored. The value is
    // stored as given, not reduced to 0 or 1.
    if (level == 0 || level == 1) fsrSwitches[level] = p[1].intValue;
    return 0;
}

int32_t FSRShaderSharpness(ScriptVariable* p)
{
    // The value is kept as text: 0.5 is stored as "0.50000000", and anything above 555 as
    // "0.0025".
    formatTunable(fsrSharpnessText, p[0].floatValue, "0.0025");
    return 0;
}

int32_t ShaderSampleBumpy(ScriptVariable* p)
{
    formatTunable(sampleBumpyText, p[0].floatValue, "0.05");
    return 0;
}

// Identical texts share one compiled program only while the switch is on:
// exactly 1 turns it on, anything else off.
int32_t AutomaticallyCloneShaders(ScriptVariable* p)
{
    // The process device is preferred; the global one stands in while there is none.
    RenderDevice* d = processDevice ? processDevice : &renderDevice;
    d->automaticallyCloneShaders = p[0].intValue == 1;
    return 0;
}

const NativeBody kShaderLoadingBodies[] = {
    {"int createShader(int n,char *_filename)", createShader, nullptr, nullptr},
    {"int createShaderNormal(int n,char *_filename)", createShaderNormal, nullptr, nullptr},
    {"int createShaderMorph(int n,char *_filename)", createShaderMorph, nullptr, nullptr},
    {"int createShaderTree(int n,char *_filename)", createShaderTree, nullptr, nullptr},
    {"int createShaderQuads(int n,char *_filename)", createShaderQuads, nullptr, nullptr},
    {"int createShaderFromString(int n,char *_script)", createShaderFromString, nullptr, nullptr},
    {"int createShaderFromStringNormal(int n,char *_script)", createShaderFromStringNormal, nullptr, nullptr},
    {"int createShaderFromStringMorph(int n,char *_script)", createShaderFromStringMorph, nullptr, nullptr},
    {"int createShaderFromStringTree(int n,char *_script)", createShaderFromStringTree, nullptr, nullptr},
    {"int createShaderFromStringQuads(int n,char *_script)", createShaderFromStringQuads, nullptr, nullptr},
    {"int freeShader(int n)", freeShader, nullptr, nullptr},
    {"int freeAllShaders()", freeAllShaders, nullptr, nullptr},
    {"int FSRShader(int level,int onoff)", FSRShader, nullptr, nullptr},
    {"int FSRShaderSharpness(float shrp)", FSRShaderSharpness, nullptr, nullptr},
    {"int ShaderSampleBumpy(float nz)", ShaderSampleBumpy, nullptr, nullptr},
    {"int AutomaticallyCloneShaders(int onoff)", AutomaticallyCloneShaders, nullptr, nullptr},
};

// The scenes' releases of their script shader slots forget the effect
// everywhere, as freeShader does.
const bool scriptEffectForgetterInstalled = (setScriptEffectForgetter(forgetScriptEffect), true);

}  // namespace

// Puts the format section in front of the script. For kShaderVariantMorph the result is a
// [VERTEXFORMAT] line, a tabbed MORPH line and then the script; a variant without a case returns
// the script unchanged, so format is never null at the join.
std::string shaderVariantText(int variant, const std::string& script)
{
    const char* format = nullptr;
    switch (variant) {
    case kShaderVariantNormal: format = "[VERTEXFORMAT]\n\tXYZ NORMAL TEX0\n"; break;
    case kShaderVariantMorph: format = "[VERTEXFORMAT]\n\tMORPH\n"; break;
    case kShaderVariantTree: format = "[VERTEXFORMAT]\n\tXYZ NORMAL BLEND TEX0\n"; break;
    case kShaderVariantQuads: format = "[VERTEXFORMAT]\n\tXYZ DIFFUSE TEX0\n"; break;
    default: return script;
    }
    return format + script;
}

bool readShaderFile(const SceneContext* s, const std::string& fileName, std::string* text)
{
    if (!text || fileName.empty()) return false;
    // The package table goes before the disk. An entry found there settles the matter even when it
    // has no data: the text is then empty and the answer true.
    if (const PackageFileEntry* entry = findPackageFile(s, fileName.c_str())) {
        text->clear();
        if (entry->data && entry->length > 0)
            text->assign(reinterpret_cast<const char*>(entry->data), size_t(entry->length));
        text->resize(std::strlen(text->c_str()));  // the text ends at its first zero byte
        return true;
    }
    // Opened in binary mode, so line ends reach the text as they stand in the file.
    FILE* f = std::fopen((scenePackagePrefix() + fileName).c_str(), "rb");
    if (!f) return false;
    text->clear();
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) text->append(block, got);
    std::fclose(f);
    // The same cut at the first zero byte as for packaged files, so both sources give the same
    // text.
    text->resize(std::strlen(text->c_str()));
    return true;
}

bool appendShaderDebugLog(const char* message)
{
    if (!message) return false;
    char folder[kEnginePathSize];
    makePackageFolder(startPackagePath, folder, sizeof folder);
    // Opened for appending, so earlier messages are kept. The package folder is tried first, the
    // temporary folder only when that open fails.
    FILE* f = std::fopen((std::string(folder) + "/" + kShaderDebugLog).c_str(), "ab");
    if (!f) {
        const std::string temporary = tempFolder();
        // Unlike the package folder above, the name is joined without a separator, so tempFolder
        // has to return a path that ends in one.
        if (makeFolders(temporary)) f = std::fopen((temporary + kShaderDebugLog).c_str(), "ab");
    }
    if (!f) return false;
    const size_t length = std::strlen(message);
    const bool written = std::fwrite(message, 1, length, f) == length && std::fputs("\n", f) >= 0;
    // fclose stands first in the expression so that the file is closed even after a failed write.
    // It also flushes, so an error that shows up only then makes the answer false.
    return std::fclose(f) == 0 && written;
}

// The slot goes on owning the effect; the pointer is good only until that slot is freed or loaded
// again. Null answers a missing scene, a number outside the range and a slot not in use.
VertexBuffer* scriptShaderEffect(const SceneContext* s, int n)
{
    if (!s || !isScriptShaderNumber(n) || !s->scriptShaders[n].inUse) return nullptr;
    return s->scriptShaders[n].effect;
}

void forgetScriptEffect(SceneContext* s, VertexBuffer* effect)
{
    if (!effect) return;
    // The given, main, current and secondary scenes can be the same object, so they are gathered
    // without nulls or repeats and each is cleaned once.
    std::vector<SceneContext*> scenes;
    auto add = [&scenes](SceneContext* c) {
        if (!c) return;
        for (SceneContext* known : scenes)
            if (known == c) return;
        scenes.push_back(c);
    };
    add(s);
    add(&mainScene);
    add(currentScene);
    for (SecondaryScene* secondary : secondaryScenes)
        if (secondary) add(secondary->scene);
    for (SceneContext* c : scenes) forgetIn(c, effect);
    forgetInDevice(&renderDevice, effect);
    // Skipped when both names mean the same device; a null process device is dealt with by
    // forgetInDevice.
    if (processDevice != &renderDevice) forgetInDevice(processDevice, effect);
}

void freeShaderSlot(SceneContext* s, int n)
{
    if (!s || !isScriptShaderNumber(n)) return;
    ScriptShaderSlot& slot = s->scriptShaders[n];
    if (slot.effect) {
        // Has to come before the delete: scenes and devices hold bare pointers to the effect, and
        // pending quads may still be drawn with it.
        forgetScriptEffect(s, slot.effect);
        deleteVertexBuffer(slot.effect);
    }
    // Runs for a slot without an effect too, so freeing a slot twice merely clears it again.
    slot.effect = nullptr;
    slot.inUse = 0;
    slot.name[0] = 0;
}

bool loadShaderText(SceneContext* s, int n, const std::string& text, int variant, const std::string& effectName,
                    const std::string& slotName)
{
    if (!s || !isScriptShaderNumber(n)) return false;
    // The old effect goes before the new text is compiled, so after a compile error the slot is
    // empty and does not fall back to the earlier effect.
    freeShaderSlot(s, n);
    ScriptShaderSlot& slot = s->scriptShaders[n];
    VertexBuffer* e = newEffectBuffer();
    storeEffectName(e, effectName.c_str());
    // The slot takes the effect before compiling, so the error path can release it through
    // freeShaderSlot like any other.
    slot.effect = e;
    slot.inUse = 1;
    // Null means success. Otherwise the message belongs to this function, which logs it and
    // releases it with free, not delete.
    char* message = compileEffectMode(e, text.c_str(), variant);
    if (message) {
        appendShaderDebugLog(message);
        std::free(message);
        freeShaderSlot(s, n);
        return false;
    }
    // Written only after a successful compile and cut to the size of the slot's name field.
    std::snprintf(slot.name, sizeof slot.name, "%s", slotName.c_str());
    resetEffectConstants(e);
    if (e->effectBorrowed) clonedShaderCount++;
    return true;
}

// Affects effects made from now on; existing ones keep their copies. The sharpness and bumpy texts
// are not reset here.
void resetShaderLoadingSwitches()
{
    fsrSwitches[0] = 0;
    fsrSwitches[1] = 0;
}

const NativeFamily shaderLoadingNativeFamily = {"natives/shader_loading.cpp", kShaderLoadingBodies,
                                                (int)(sizeof(kShaderLoadingBodies) / sizeof(kShaderLoadingBodies[0]))};
