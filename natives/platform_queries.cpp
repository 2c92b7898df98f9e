// VR and platform query natives: the eye and per-eye size of the headset,
// the VR controller buttons, the hand pose store (identity poses and origin
// finger points: nothing feeds it on this system), the fixed display
// answers, the script's millisecond clock, its clock-seeded random draw, the
// depth ratio of the planes, the log routines and a short graphics benchmark.
#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/host_values.h"
#include "natives/file_table.h"
#include "natives/gpu_benchmark.h"
#include "natives/input_state.h"
#include "natives/loop_program.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "platform/debug_print.h"
#include "platform/key_input.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/engine_globals.h"
#include "scene/engine_paths.h"
#include "scene/quad_draw_state.h"
#include "ui/dialogs.h"

int32_t sceneLightCount = -1;
int32_t scriptLogSwitch = 0;

namespace {

// ---- VR ----

constexpr int kHands = 2;
constexpr int kFingers = 4;
constexpr float kRadiansToDegrees = 180.0f / 3.1415927f;

// The pose store the hand queries read: identity poses, origin finger points.
struct HandPose {
    Matrix4 pose;
    Vector3 fingers[kFingers];
};
HandPose handPoses[kHands] = {
    {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, {}},
    {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, {}},
};
float vrHandsScale = 2.0f;
int32_t drawVrHands = 0;

// The pose of hand 0 or 1; the identity for any other hand.
Matrix4 handPose(int hand)
{
    if (hand == 0 || hand == 1) return handPoses[hand].pose;
    Matrix4 m;
    mat4Identity(&m);
    return m;
}
// The pose with its projective column set to (0, 0, 0, 1).
Matrix4 handOrientation(int hand)
{
    Matrix4 m = handPose(hand);
    m.m[3] = m.m[7] = m.m[11] = 0.0f;
    m.m[15] = 1.0f;
    return m;
}

int32_t getVREye(ScriptVariable*) { return 0; }  // one frame serves both eyes
int32_t renderVRGetWidth(ScriptVariable*) { return vrRenderWidth; }
int32_t renderVRGetHeight(ScriptVariable*) { return vrRenderHeight; }

int32_t getVRDecal(ScriptVariable*)
{
    const RenderDevice* d = cameraDevice();
    const float p8 = d ? d->matrices[kProjectionMatrix].m[8] : 0.0f;
    return (int32_t)(std::fabs(p8) * 1000.0f + 10.0f);
}

int32_t setVRScaling(ScriptVariable* p)
{
    vrScaling = p[0].floatValue;
    return 0;
}
int32_t setVRHandsScaling(ScriptVariable* p)
{
    vrHandsScale = p[0].floatValue;
    return 0;
}
int32_t toggleDrawVRHands(ScriptVariable* p)
{
    drawVrHands = p[0].intValue;
    return vrHandsTracked ? 1 : 0;
}

int32_t getVRHandsInfos(ScriptVariable* p)
{
    const int hand = p[0].intValue, finger = p[1].intValue;
    if (hand != 0 && hand != 1) return 0;
    static const int kFirstByte[3] = {4, 8, 0};  // trigger, pad, grip of the left hand
    if (finger < 0 || finger > 2) return 0;
    return VrButtons[kFirstByte[finger] + hand] ? 1 : 0;
}

int32_t getVRHandsPosition(ScriptVariable* p)
{
    const int hand = p[0].intValue, finger = p[1].intValue;
    Vector3 v = {0, 0, 0};
    if ((hand == 0 || hand == 1) && finger >= 0 && finger < kFingers) v = handPoses[hand].fingers[finger];
    objectnatives::writeVector(p, 2, v);
    return 0;
}

int32_t getVRHandMatrix(ScriptVariable* p)
{
    objectnatives::writeMatrix(p, 1, handPose(p[0].intValue));
    return 0;
}
int32_t getVRHandMatrixOrientation(ScriptVariable* p)
{
    objectnatives::writeMatrix(p, 1, handOrientation(p[0].intValue));
    return 0;
}
int32_t getVRHandEulers(ScriptVariable* p)
{
    const Matrix4 m = handOrientation(p[0].intValue);
    Vector3 e;
    mat4ToEulers(&m, &e.x, &e.y, &e.z);
    objectnatives::writeVector(p, 1, {e.x * kRadiansToDegrees, e.y * kRadiansToDegrees, e.z * kRadiansToDegrees});
    return 0;
}

// The hook is looked up among the functions of the program whose LOOP() the
// engine runs (the running one when there is none); an unknown name clears it.
int32_t setVRSingleEyeDraw(ScriptVariable* p)
{
    vrSingleEyeFunction = nativeloop::loopProgramFunction(nativeCellText(nativeRunningFunction(), &p[0]).c_str());
    return 0;
}

// ---- platform ----

float getScreenDPI(ScriptVariable*) { return 1.0f; }
float getScreenInches(ScriptVariable*) { return 15.6f; }
// The device pixel scale is 1.0 here.
float getDesktopScale(ScriptVariable*) { return desktopScale; }
// sqrt(d^2 + s^2) / 110 x i / 20 x p: text scale divisor 1, DPI 1, 15.6 inches, pixel scale 1.
float getScreenScale(ScriptVariable*) { return std::sqrt(1.0f * 1.0f + 1.0f * 1.0f) / 110.0f * 15.6f / 20.0f * 1.0f; }
int32_t isRetina(ScriptVariable*) { return 0; }  // pixel scale 1.0, not above 1.1
int32_t isRecentPlatform(ScriptVariable*) { return 1; }
int32_t isHighRes(ScriptVariable*) { return screenSize.width > 2100 ? 1 : 0; }

// The script's clock: milliseconds since the previous call (or the scene
// start, which restarts the engine's elapsed mark).
float GetElapsedTime(ScriptVariable*)
{
    const float ms = getElapsedTime();
    restartElapsedTime();
    return ms;
}

// The keyframe animation's position in keys.
float getDT(ScriptVariable*) { return animationTime; }
int32_t setDT(ScriptVariable* p)
{
    animationTime = p[0].floatValue;
    return 0;
}

// The engine's LCG, seeded once from the clock: values 0 .. 32767.
bool randomSeeded = false;
uint32_t randomState = 0;
int32_t getRealRandom(ScriptVariable* p)
{
    const int range = p[0].intValue;
    if (range == 0) return 0;
    if (!randomSeeded) {
        randomState = uint32_t(std::time(nullptr));
        randomSeeded = true;
    }
    randomState = randomState * 214013u + 2531011u;
    const int32_t value = int32_t((randomState >> 16) & 0x7FFF);
    return value % range;
}

float getQ(ScriptVariable*)
{
    const RenderDevice* d = cameraDevice();
    if (!d) return 0.0f;
    const float span = d->farPlane - d->nearPlane;
    return span != 0.0f ? d->farPlane / span : 0.0f;
}

int32_t LOG(ScriptVariable* p)
{
    const std::string text = nativeCellText(nativeRunningFunction(), &p[0]);
    debugPrintf("%s", text.c_str());
    return 0;
}
int32_t LOGf(ScriptVariable* p)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%f", double(p[0].floatValue));
    debugPrintf("%s", buffer);
    return 0;
}
int32_t LOGi(ScriptVariable* p)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%d", p[0].intValue);
    debugPrintf("%s", buffer);
    return 0;
}

int32_t resetTimer(ScriptVariable*)
{
    restartFrameTimer();
    timeDT = 1.0f;
    return 0;
}

int32_t getNumberLights(ScriptVariable*) { return sceneLightCount; }

int32_t logScript(ScriptVariable* p)
{
    if (p[0].intValue == 0 || p[0].intValue == 1) scriptLogSwitch = p[0].intValue;
    return 0;
}

int32_t flush(ScriptVariable*)
{
    if (RenderDevice* d = cameraDevice()) flushQuads(d);
    return 0;
}

// ---- graphics benchmark ----

constexpr uint32_t kBenchVertexType = 67108999;  // position, colour, one texture coordinate
constexpr int kBenchQuads = 16;
constexpr int kBenchPasses = 4;
constexpr int kBenchPatternDraws = 1024, kBenchExtraDraws = 480;
constexpr int kBenchPattern[16] = {1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0};

VertexBuffer* newBenchmarkEffect(RenderDevice* d, bool second)
{
    VertexBuffer* e = new VertexBuffer;
    VertexBuffer_construct(e);
    e->device = d;
    fillVertexBufferUnitCube(e);
    if (char* message = compileEffect(e, gpuBenchmarkEffectText(second).c_str())) {
        debugPrintf("getGFLOPS effect %d: %s\n", second ? 2 : 1, message);
        std::free(message);
    }
    return e;
}

// Sixteen copies of the S x S square at the viewport's origin.
VertexBuffer* newBenchmarkQuads(RenderDevice* d)
{
    VertexBuffer* q = new VertexBuffer;
    VertexBuffer_construct(q);
    q->device = d;
    q->flags = kBenchVertexType;
    allocateVertexBufferNoKeys(q, 4 * kBenchQuads, 6 * kBenchQuads);
    for (int k = 0; k < kBenchQuads; ++k) {
        setFaceIndices(q, 2 * k, 4 * k, 4 * k + 1, 4 * k + 2);
        setFaceIndices(q, 2 * k + 1, 4 * k, 4 * k + 2, 4 * k + 3);
    }
    unlockIndexBuffer(q);
    const float tx = d->matrices[kScreenMatrix].m[12], ty = d->matrices[kScreenMatrix].m[13];
    const float s = float(d->surfaceSize[0]);
    static const float kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static const float kColours[4][4] = {{1.0f, 1.0f, 0.5f, 0.7f},
                                         {0.5f, 1.0f, 0.5f, 0.35f},
                                         {1.0f, 0.5f, 0.1667f, 0.7f},
                                         {0.2f, 0.3333f, 0.5f, 0.2333f}};
    lockVertexBuffer(q);
    for (int k = 0; k < kBenchQuads; ++k)
        for (int c = 0; c < 4; ++c) {
            const int v = 4 * k + c;
            setVertexPositionXYZ(q, v, kCorners[c][0] * s - tx, kCorners[c][1] * s - ty, 0.5f);
            setVertexColor(q, v, kColours[c][0], kColours[c][1], kColours[c][2], kColours[c][3]);
            setVertexTexCoord(q, v, kCorners[c][0], kCorners[c][1]);
        }
    unlockVertexBuffer(q);
    return q;
}

// Four timed passes of 1,504 draws into SECONDARY1; the best pass's score
// (8091 / milliseconds). The screen target is PRIMARY again afterwards.
int32_t getGFLOPS(ScriptVariable*)
{
    RenderDevice* d = cameraDevice();
    if (!d) return 0;
    VertexBuffer* quads = newBenchmarkQuads(d);
    VertexBuffer* effects[2] = {newBenchmarkEffect(d, false), newBenchmarkEffect(d, true)};
    VertexBuffer* savedBuffer = d->currentVertexBuffer;
    VertexBuffer* savedEffect = d->drawEffectOverride;
    int best = 0;
    for (int pass = 0; pass < kBenchPasses; ++pass) {
        setRenderState(d, kTargetPassState, kSecondary1);
        applyProjectionNoSize(d);
        setRenderState(d, kDepthState, kDepthOn);
        clearColorDepthRGBA(d, 0.0f, 0.0f, 0.0f, 1.0f);
        setRenderState(d, kDepthState, kDepthOff);
        setRenderState(d, kBlendState, kBlendOn);
        for (VertexBuffer* e : effects) {
            setEffectTexture(e, "Tex", 998);
            setEffectTexture(e, "Env", 1027);
            setEffectMatrix(e, "PROJ", &d->matrices[kProjectionMatrix]);
        }
        restartDeviceTimer();
        setCurrentVertexBuffer(d, quads);
        for (int i = 0; i < kBenchPatternDraws + kBenchExtraDraws; ++i) {
            const bool second = i >= kBenchPatternDraws || kBenchPattern[i % 16] == 1;
            setDrawEffect(d, effects[second ? 1 : 0]);
            drawCurrentVertexBuffer(d);
        }
        glFinish();  // the time of the drawing, not of handing it over
        const float ms = deviceTimerMs();
        const int score = ms > 0.0f ? int(8091.0f / ms) : 8091000;
        if (score > best) best = score;
    }
    setDrawEffect(d, savedEffect);
    setCurrentVertexBuffer(d, savedBuffer);
    setRenderState(d, kTargetPassState, kRenderPrimary);
    deleteVertexBuffer(quads);
    for (VertexBuffer* e : effects) deleteVertexBuffer(e);
    return best;
}

// ---- folders and files ----

int32_t getVantorelDir(ScriptVariable* p)
{
    nativeWriteCellText(nativeRunningFunction(), &p[0], ".");
    return 0;
}

int32_t getdir(ScriptVariable* p)
{
    char folder[kScriptDirectorySize];
    std::snprintf(folder, sizeof folder, "%s", scriptDirectory);
    nativeWriteCellText(nativeRunningFunction(), &p[0], folder);
    return 0;
}

// The file control of item `item` of dialog `dlg`: -1 for an empty dialog
// slot; 0 with the text copied (cut to the string's capacity), or 0 with
// nothing written when the item is no file control.
int32_t copyFileControlText(ScriptVariable* p, bool folder)
{
    if (!dialogAt(p[0].intValue)) return -1;
    const DialogItem* item = dialogItemAt(p[0].intValue, p[1].intValue);
    if (!item || !item->file) return 0;
    char text[kItemTextBytes];
    std::snprintf(text, sizeof text, "%s", folder ? item->file->directory : item->file->editText);
    nativeWriteCellText(nativeRunningFunction(), &p[2], text);
    return 0;
}
int32_t getDirectory(ScriptVariable* p) { return copyFileControlText(p, true); }
int32_t getFilename(ScriptVariable* p) { return copyFileControlText(p, false); }

int32_t isAFile(ScriptVariable* p)
{
    const std::string name = nativeCellText(nativeRunningFunction(), &p[0]);
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return 0;
    std::fclose(f);
    return 1;
}

// Copies the file into the script's current folder under its own name (the
// text after its last separator; one in the first position does not count).
int32_t importFile(ScriptVariable* p)
{
    const std::string source = nativeCellText(nativeRunningFunction(), &p[0]);
    const size_t cut = source.find_last_of("/\\");
    const std::string name = cut == std::string::npos || cut == 0 ? source : source.substr(cut + 1);
    if (name.empty()) return -1;
    return copyScriptFile(source, std::string(scriptDirectory) + "/" + name);
}

const NativeBody kPlatformQueryBodies[] = {
    {"int getVREye()", getVREye, nullptr, nullptr},
    {"int renderVRGetWidth()", renderVRGetWidth, nullptr, nullptr},
    {"int renderVRGetHeight()", renderVRGetHeight, nullptr, nullptr},
    {"int getVRDecal()", getVRDecal, nullptr, nullptr},
    {"int setVRScaling(float sc)", setVRScaling, nullptr, nullptr},
    {"int setVRHandsScaling(float sc)", setVRHandsScaling, nullptr, nullptr},
    {"int toggleDrawVRHands(int draw)", toggleDrawVRHands, nullptr, nullptr},
    {"int getVRHandsInfos(int hand,int finger)", getVRHandsInfos, nullptr, nullptr},
    {"int getVRHandsPosition(int hand,int finger,vector pos)", getVRHandsPosition, nullptr, nullptr},
    {"int getVRHandMatrix(int hand,matrix m)", getVRHandMatrix, nullptr, nullptr},
    {"int getVRHandMatrixOrientation(int hand,matrix m)", getVRHandMatrixOrientation, nullptr, nullptr},
    {"int getVRHandEulers(int hand,vector v)", getVRHandEulers, nullptr, nullptr},
    {"float getScreenDPI()", nullptr, getScreenDPI, nullptr},
    {"float getScreenInches()", nullptr, getScreenInches, nullptr},
    {"float getDesktopScale()", nullptr, getDesktopScale, nullptr},
    {"int isHighRes()", isHighRes, nullptr, nullptr},
    {"int isRetina()", isRetina, nullptr, nullptr},
    {"int isRecentPlatform()", isRecentPlatform, nullptr, nullptr},
    {"float GetElapsedTime()", nullptr, GetElapsedTime, nullptr},
    {"int getRealRandom(int range)", getRealRandom, nullptr, nullptr},
    {"float getQ()", nullptr, getQ, nullptr},
    {"int LOG(char *_s)", LOG, nullptr, nullptr},
    {"int LOGf(float n)", LOGf, nullptr, nullptr},
    {"int LOGi(int n)", LOGi, nullptr, nullptr},
    {"int resetTimer()", resetTimer, nullptr, nullptr},
    {"float getDT()", nullptr, getDT, nullptr},
    {"int setDT(float value)", setDT, nullptr, nullptr},
    {"int getNumberLights()", getNumberLights, nullptr, nullptr},
    {"int setVRSingleEyeDraw(char *_funcname)", setVRSingleEyeDraw, nullptr, nullptr},
    {"float getScreenScale()", nullptr, getScreenScale, nullptr},
    {"int logScript(int toggle)", logScript, nullptr, nullptr},
    {"int flush()", flush, nullptr, nullptr},
    {"int getVantorelDir(char *dir)", getVantorelDir, nullptr, nullptr},
    {"int getdir(char *str)", getdir, nullptr, nullptr},
    {"int getDirectory(int dlg,int item,char * str)", getDirectory, nullptr, nullptr},
    {"int getFilename(int dlg,int item,char * str)", getFilename, nullptr, nullptr},
    {"int isAFile(char *fname)", isAFile, nullptr, nullptr},
    {"int importFile(char * _srcfile)", importFile, nullptr, nullptr},
    {"int getGFLOPS()", getGFLOPS, nullptr, nullptr},
};

}  // namespace

// One of the two benchmark effects: Tex at the coordinate and Env at the
// fraction of the coordinate times `factor`, then sixteen colour mixes with
// the three constants; the first ends with a sine, a clamp, a power of 177
// and a maximum, the second takes a power of 17 inside each mix. Both end
// with the alpha product.
std::string gpuBenchmarkEffectText(bool second)
{
    const char* factor = second ? "1.3" : "2.7";
    const char* c1 = second ? "0.15,0.75,0.35,0.0" : "0.77,0.45,0.13,0.0";
    const char* c2 = second ? "0.77,0.45,0.13,0.0" : "0.15,0.75,0.35,0.0";
    std::string t =
        "[VERTEXFORMAT]\n    XYZ DIFFUSE TEX0\n[DEFINES]\n    TEXTURE Tex;\n    TEXTURE Env;\n    MATRIX PROJ;\n"
        "    PSCONST cst=0.5,0.5,0.5,0.0;\n";
    t += std::string("    PSCONST cst1=") + c1 + ";\n    PSCONST cst2=" + c2 + ";\n";
    t += std::string("    PSCONST factor=") + factor + "," + factor + ",0.0,0.0;\n";
    t += "    PSCONST zero=0.0,0.0,0.0,0.0;\n    PSCONST one=1.0,1.0,1.0,1.0;\n    PSCONST "
         "tiny=0.001,0.001,0.001,0.001;\n";
    t += second ? "    PSCONST power=17.0,17.0,17.0,17.0;\n" : "    PSCONST power=177.0,177.0,177.0,177.0;\n";
    t += "[TECHNIQUE] Model3\n[PASS0]\n    [POSITION]\n        oPos = iPos *4 PROJ;\n    [DIFFUSE]\n        oDiffuse = "
         "iDiffuse;\n"
         "    [MAPPING0]\n        oTexture0.xy = iTexture0.xy;\n    [SHADER]\n        t = sample(0,Tex0.xy);\n"
         "        uv = Tex0 * factor;\n        uv = frac(uv);\n        e = sample(1,uv.xy);\n        c = t * e;\n";
    for (int i = 0; i < 16; ++i) {
        t += "        c = mix(c, e, cst);\n        c = c * cst1;\n        c = c + cst2;\n";
        if (second)
            t += "        c = max(c, tiny);\n        c = log2(c);\n        c = c * power;\n        c = exp2(c);\n";
    }
    if (!second)
        t += "        s = sin(c);\n        s = max(s, tiny);\n        s = min(s, one);\n        p = log2(s);\n"
             "        p = p * power;\n        p = exp2(p);\n        c = max(p, c);\n";
    t += "        a = t * Diffuse;\n        c.w = a.w;\n        Out = c;\n[RENDER_STATE]\n    TEXTURE[0] Tex\n    "
         "TEXTURE[1] Env\n"
         "    TextureCoordinate[0] TexCoo0\n[END]\n";
    return t;
}

// Scene start: the light count is the device's.
void resetPlatformSceneState()
{
    const RenderDevice* d = cameraDevice();
    sceneLightCount = d ? d->lightCount : 0;
}

const NativeFamily platformQueriesNativeFamily = {
    "natives/platform_queries.cpp", kPlatformQueryBodies,
    (int)(sizeof(kPlatformQueryBodies) / sizeof(kPlatformQueryBodies[0]))};
