// VR and platform query natives: the eye and per-eye size of the headset,
// the VR controller buttons, the hand pose store (identity poses and origin
// finger points: nothing feeds it on this system), the fixed display
// answers, the script's millisecond clock, its clock-seeded random draw, the
// depth ratio of the planes and the log routines.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/engine_main.h"
#include "engine/host_values.h"
#include "natives/input_state.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "platform/debug_print.h"
#include "platform/key_input.h"
#include "platform/platform.h"
#include "render/device/render_device.h"
#include "scene/engine_globals.h"
#include "scene/quad_draw_state.h"

int32_t sceneLightCount = -1;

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
Matrix4 handPose(int hand) {
    if (hand == 0 || hand == 1) return handPoses[hand].pose;
    Matrix4 m;
    mat4Identity(&m);
    return m;
}
// The pose with its projective column set to (0, 0, 0, 1).
Matrix4 handOrientation(int hand) {
    Matrix4 m = handPose(hand);
    m.m[3] = m.m[7] = m.m[11] = 0.0f;
    m.m[15] = 1.0f;
    return m;
}

int32_t getVREye(ScriptVariable*) { return 0; }  // one frame serves both eyes
int32_t renderVRGetWidth(ScriptVariable*) { return vrRenderWidth; }
int32_t renderVRGetHeight(ScriptVariable*) { return vrRenderHeight; }

int32_t getVRDecal(ScriptVariable*) {
    const RenderDevice* d = cameraDevice();
    const float p8 = d ? d->matrices[kProjectionMatrix].m[8] : 0.0f;
    return (int32_t)(std::fabs(p8) * 1000.0f + 10.0f);
}

int32_t setVRScaling(ScriptVariable* p) {
    vrScaling = p[0].floatValue;
    return 0;
}
int32_t setVRHandsScaling(ScriptVariable* p) {
    vrHandsScale = p[0].floatValue;
    return 0;
}
int32_t toggleDrawVRHands(ScriptVariable* p) {
    drawVrHands = p[0].intValue;
    return vrHandsTracked ? 1 : 0;
}

int32_t getVRHandsInfos(ScriptVariable* p) {
    const int hand = p[0].intValue, finger = p[1].intValue;
    if (hand != 0 && hand != 1) return 0;
    static const int kFirstByte[3] = {4, 8, 0};  // trigger, pad, grip of the left hand
    if (finger < 0 || finger > 2) return 0;
    return VrButtons[kFirstByte[finger] + hand] ? 1 : 0;
}

int32_t getVRHandsPosition(ScriptVariable* p) {
    const int hand = p[0].intValue, finger = p[1].intValue;
    Vector3 v = {0, 0, 0};
    if ((hand == 0 || hand == 1) && finger >= 0 && finger < kFingers) v = handPoses[hand].fingers[finger];
    objectnatives::writeVector(p, 2, v);
    return 0;
}

int32_t getVRHandMatrix(ScriptVariable* p) {
    objectnatives::writeMatrix(p, 1, handPose(p[0].intValue));
    return 0;
}
int32_t getVRHandMatrixOrientation(ScriptVariable* p) {
    objectnatives::writeMatrix(p, 1, handOrientation(p[0].intValue));
    return 0;
}
int32_t getVRHandEulers(ScriptVariable* p) {
    const Matrix4 m = handOrientation(p[0].intValue);
    Vector3 e;
    mat4ToEulers(&m, &e.x, &e.y, &e.z);
    objectnatives::writeVector(p, 1, {e.x * kRadiansToDegrees, e.y * kRadiansToDegrees, e.z * kRadiansToDegrees});
    return 0;
}

// ---- platform ----

float getScreenDPI(ScriptVariable*) { return 1.0f; }
float getScreenInches(ScriptVariable*) { return 15.6f; }
// The device pixel scale is 1.0 here.
float getDesktopScale(ScriptVariable*) { return desktopScale; }
int32_t isHighRes(ScriptVariable*) { return screenSize.width > 2100 ? 1 : 0; }

// The script's clock: milliseconds since the previous call (or the scene start).
int64_t elapsedMark = 0;
float GetElapsedTime(ScriptVariable*) {
    const int64_t now = platformCounter();
    const int64_t frequency = platformCounterFrequency();
    const float ms = frequency > 0 ? float(double(now - elapsedMark) * 1000.0 / double(frequency)) : 0.0f;
    elapsedMark = now;
    return ms;
}

// The engine's LCG, seeded once from the clock: values 0 .. 32767.
bool randomSeeded = false;
uint32_t randomState = 0;
int32_t getRealRandom(ScriptVariable* p) {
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

float getQ(ScriptVariable*) {
    const RenderDevice* d = cameraDevice();
    if (!d) return 0.0f;
    const float span = d->farPlane - d->nearPlane;
    return span != 0.0f ? d->farPlane / span : 0.0f;
}

int32_t LOG(ScriptVariable* p) {
    const std::string text = nativeCellText(nativeRunningFunction(), &p[0]);
    debugPrintf("%s", text.c_str());
    return 0;
}
int32_t LOGf(ScriptVariable* p) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%f", double(p[0].floatValue));
    debugPrintf("%s", buffer);
    return 0;
}
int32_t LOGi(ScriptVariable* p) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%d", p[0].intValue);
    debugPrintf("%s", buffer);
    return 0;
}

int32_t resetTimer(ScriptVariable*) {
    restartFrameTimer();
    timeDT = 1.0f;
    return 0;
}

int32_t getNumberLights(ScriptVariable*) { return sceneLightCount; }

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
    {"int isRetina()", stubReturnZero, nullptr, nullptr},
    {"int isRecentPlatform()", stubReturnOne, nullptr, nullptr},
    {"float GetElapsedTime()", nullptr, GetElapsedTime, nullptr},
    {"int getRealRandom(int range)", getRealRandom, nullptr, nullptr},
    {"float getQ()", nullptr, getQ, nullptr},
    {"int LOG(char *_s)", LOG, nullptr, nullptr},
    {"int LOGf(float n)", LOGf, nullptr, nullptr},
    {"int LOGi(int n)", LOGi, nullptr, nullptr},
    {"int resetTimer()", resetTimer, nullptr, nullptr},
    {"int getNumberLights()", getNumberLights, nullptr, nullptr},
};

const char* const kPlatformQueryPlanned[] = {
    "setVRSingleEyeDraw", "getScreenScale", "getDT", "setDT", "getVantorelDir", "getdir",
    "getDirectory", "getFilename", "isAFile", "importFile", "logScript", "flush", "getGFLOPS", nullptr};

}  // namespace

// Scene start: the script clock measures from now; the light count is the device's.
void resetPlatformSceneState() {
    elapsedMark = platformCounter();
    const RenderDevice* d = cameraDevice();
    sceneLightCount = d ? d->lightCount : 0;
}

const NativeFamily platformQueriesNativeFamily = {
    "natives/platform_queries.cpp", kPlatformQueryBodies,
    (int)(sizeof(kPlatformQueryBodies) / sizeof(kPlatformQueryBodies[0])), kPlatformQueryPlanned};
