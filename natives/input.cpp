// Keyboard, pad, mouse and joystick natives: what the script reads of the
// player's input. The host has already gathered it (the key table, the typed
// character, the mouse position and buttons, the arrows latched at the start
// of the VR frame, the joystick buttons, the gamepad mouse); these routines
// only read and clear it, never talk to SDL themselves.
//
// Every key, button and pad number a script passes is checked against its
// table: outside it a read answers 0 and a write does nothing.
#include <cmath>
#include <cstdint>

#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/gamepad_mouse.h"
#include "engine/host_values.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "natives/input_state.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"

int32_t gamePadFlag = 1;
uint8_t mouseCentred = 0;
int32_t dialogCapturesInput = 0;
int32_t virtualPadDrawn = 0;
VirtualKeyboardState virtualKeyboardState;

void resetInputSceneState()
{
    gamePadFlag = 0;
    mouseCentred = 0;
    gamepadMouseDelta[0] = gamepadMouseDelta[1] = 0.0f;
}

namespace {

// The key entry each pad constant tests (LEFT 0 .. ALTGR 33). F1..F9 and F0
// are the digit keys; FUNCTION0..2 and FUNCTION4 the F1..F4 keys.
constexpr int kPadKeys[] = {
    kKeyLeft,
    kKeyRight,
    kKeyUp,
    kKeyDown,
    kKeySpace,
    kKeyReturn,
    kKeyLeftShift,
    kKeyRightShift,
    49,
    50,
    51,
    52,
    53,
    54,
    55,
    56,
    57,
    48,  // F1..F9, F0
    kKeyF1,
    kKeyF1 + 1,
    kKeyF1 + 2,
    kKeyF1 + 3,  // FUNCTION0, 1, 2, 4
    kKeyLeftCtrl,
    kKeyRightCtrl,
    295,
    kKeyBackspace,
    kKeyHome,
    296,
    kKeyEnd,
    301,
    300,
    kKeyTab,
    kKeyEscape,
    kKeyAltGr,
};
constexpr int kPadConstants = int(sizeof(kPadKeys) / sizeof(kPadKeys[0]));

// The latched arrow of pad constants 0..3 (Left, Right, Up, Down) in the
// host's order Up, Left, Right, Down.
constexpr int kLatchedSlot[4] = {1, 2, 0, 3};

// The key entry of a pad constant, -1 for a value not in the table.
int padKey(int constant) { return constant >= 0 && constant < kPadConstants ? kPadKeys[constant] : -1; }

bool validKey(int key) { return key >= 0 && key < kKeyTableSize; }

// The device's ready byte: the gated routines answer their failure value
// while the device is not active.
bool deviceReady()
{
    const RenderDevice* d = cameraDevice();
    return d != nullptr && d->deviceActive;
}

// Characters isKeyEdit accepts: digits, letters, space, the listed
// punctuation, and every byte of the UTF-8 forms of the accented letters.
bool isEditableByte(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ') return true;
    static const char kPunctuation[] = "_$[](){}=@%+-\"'^#/*|&<>.,;:\\!?";
    for (const char* q = kPunctuation; *q; q++)
        if ((unsigned char)*q == c) return true;
    static const char kAccented[] =
        "\xc3\xa9\xc3\xa0\xc3\xa7\xc3\xa8\xc3\xb9\xc3\xaf\xc3\xbc\xc3\xaa\xc3\xae\xc3\xb4\xc3\xa2\xc3\xb6\xc3\xa4";
    for (const char* q = kAccented; *q; q++)
        if ((unsigned char)*q == c) return true;
    return false;
}

int32_t pad(ScriptVariable* p)
{
    if (!deviceReady()) return 0;
    const int key = padKey(p[0].intValue);
    return key >= 0 && KeyTable[key] ? 1 : 0;
}

int32_t gamerPad(ScriptVariable* p)
{
    const int k = p[0].intValue;
    if (k < 0 || k > 3) return 0;
    return previousArrows[kLatchedSlot[k]] ? 1 : 0;
}

int32_t unPad(ScriptVariable* p)
{
    if (!deviceReady()) return 0;
    const int k = p[0].intValue;
    if (k >= 0 && k <= 3) previousArrows[kLatchedSlot[k]] = 0;
    const int key = padKey(k);
    if (key >= 0 && KeyTable[key]) {
        KeyTable[key] = 0;
        if (k < 8 || k > 21) charTyped = false;
    }
    return 0;
}

int32_t keyboardGet(ScriptVariable* p)
{
    if (!deviceReady() || !validKey(p[0].intValue)) return 0;
    return KeyTable[p[0].intValue];
}

int32_t keyboardSet(ScriptVariable* p)
{
    if (deviceReady() && validKey(p[0].intValue)) KeyTable[p[0].intValue] = p[1].intValue;
    return 0;
}

int32_t freeKeyboard(ScriptVariable*)
{
    for (int32_t& k : KeyTable) k = 0;
    return 0;
}

int32_t keyRelease(ScriptVariable*)
{
    charTyped = false;
    return 0;
}

int32_t isKeyDown(ScriptVariable*) { return deviceReady() && charTyped ? 1 : 0; }

int32_t isKeyEdit(ScriptVariable*) { return isEditableByte((unsigned char)(lastTypedChar & 0xFF)) ? lastTypedChar : 0; }

int32_t alphaNum(ScriptVariable*)
{
    if (!charTyped) return -1;
    charTyped = false;
    const int c = lastTypedChar;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return c;
    return -1;
}

int32_t number(ScriptVariable*)
{
    if (!deviceReady() || !charTyped) return -1;
    charTyped = false;
    return lastTypedChar - 48;
}

int32_t hasGamePad(ScriptVariable*) { return gamePadFlag; }

// In relative mode the gamepad mouse's delta component is taken and zeroed.
int32_t mouseAxis(int axis, int32_t position)
{
    if (!mouseCentred) return position;
    const int32_t d = (int32_t)gamepadMouseDelta[axis];
    gamepadMouseDelta[axis] = 0.0f;
    return d;
}
int32_t xMouse(ScriptVariable*) { return mouseAxis(0, mouseX); }
int32_t yMouse(ScriptVariable*) { return mouseAxis(1, mouseY); }

int32_t mouseWheel(ScriptVariable*) { return deviceReady() ? mouseWheelDelta : 0; }

int32_t mouseCenter(ScriptVariable*)
{
    mouseCentred = 1;
    gamepadMouseStep();
    return 0;
}

// The desktop cursor is not shown or hidden here.
int32_t mouseCursor(ScriptVariable*) { return 0; }

// The differences are taken in 64 bits: a point at the end of the int range
// is about 3e9 away, a distance no int radius reaches.
int32_t testMouse(ScriptVariable* p)
{
    const float dx = float(int64_t(p[0].intValue) - mouseX), dy = float(int64_t(p[1].intValue) - mouseY);
    const float distance = std::sqrt(dx * dx + dy * dy);
    if (!(distance < 2147483648.0f)) return 0;
    return (int32_t)distance < p[2].intValue ? 1 : 0;
}

int32_t xVirtual(ScriptVariable*) { return (int32_t)gamepadMouseDelta[0]; }
int32_t yVirtual(ScriptVariable*) { return (int32_t)gamepadMouseDelta[1]; }

int32_t toggleVirtualKeyboard(ScriptVariable* p)
{
    virtualKeyboardState.enabled = p[0].intValue == 1 ? 1 : 0;
    return 0;
}

int32_t doVirtualKeyboard(ScriptVariable* p)
{
    VirtualKeyboardState& k = virtualKeyboardState;
    if (!k.enabled) return 0;
    if (p[0].intValue == 1) {
        k.position = 0.0f;
        k.step = 0.05f;
        k.open = k.opening = 1;
    } else {
        k.step = -0.05f;
        k.open = 0;
    }
    return 0;
}

// ---- screen-space hit tests ----

constexpr int kPlacedByMatrix = 512;  // the added object's placement matrix tells where it is

// p x M with w, then x, y, z divided by w (w 0 leaves them).
void transformDivide(float v[4], const Matrix4& m)
{
    float r[4];
    for (int c = 0; c < 4; c++) r[c] = v[0] * m.m[c] + v[1] * m.m[4 + c] + v[2] * m.m[8 + c] + v[3] * m.m[12 + c];
    if (r[3] != 0.0f) {
        r[0] /= r[3];
        r[1] /= r[3];
        r[2] /= r[3];
    }
    for (int c = 0; c < 4; c++) v[c] = r[c];
}

// The added object's world vertices projected through the device's view,
// projection and screen matrices: 1 when the mouse lies strictly inside
// their integer bounding rectangle. An empty slot or a number outside the
// table answers 0.
int32_t isMouseOnAdded(ScriptVariable* p)
{
    MeshObject* o = objectnatives::addedObjectAt(p[0].intValue);
    RenderDevice* d = cameraDevice();
    if (!o || !d || !o->vertices || o->vertexCount <= 0) return 0;
    if (o->options == kPlacedByMatrix) {
        computeWorldVerticesWithMatrix(o, &o->worldMatrix, &o->normalMatrix);
    } else {
        computeObjectWorldVertices(o);
    }
    int minX = d->deviceWidth, minY = d->deviceHeight, maxX = 0, maxY = 0;
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3& w = o->vertices[i].world;
        float v[4] = {w.x, w.y, w.z, 1.0f};
        transformDivide(v, d->matrices[kViewMatrix]);
        transformDivide(v, d->matrices[kProjectionMatrix]);
        transformDivide(v, d->matrices[kScreenMatrix]);
        if (v[0] > float(maxX)) maxX = (int)v[0];
        if (v[0] < float(minX)) minX = (int)v[0];
        if (v[1] > float(maxY)) maxY = (int)v[1];
        if (v[1] < float(minY)) minY = (int)v[1];
    }
    return minX < mouseX && mouseX < maxX && minY < mouseY && mouseY < maxY ? 1 : 0;
}

// Whether the infinite line through the eye and the mouse's point meets the
// sphere (a sphere behind the eye counts too).
int32_t testSphereMouseIntersect(ScriptVariable* p)
{
    Vector3 centre;
    RenderDevice* d = cameraDevice();
    if (!objectnatives::readVector(p, 0, &centre) || !d || !currentScene) return 0;
    const float radius = p[1].floatValue;
    const Vector3 eye = currentScene->cameraEye;
    Vector3 point;
    unprojectScreenPoint(d, &point, float(mouseX), float(mouseY), screenSize.width, screenSize.height);
    Vector3 dir = objectnatives::vecSub(point, eye);
    const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    if (len > 0.0f) dir = objectnatives::vecScale(dir, 1.0f / len);
    const Vector3 e = objectnatives::vecAdd(eye, objectnatives::vecScale(dir, 100.0f));
    const Vector3 D = objectnatives::vecSub(e, eye), F = objectnatives::vecSub(eye, centre);
    const float b = 2.0f * (D.x * F.x + D.y * F.y + D.z * F.z);
    const float a = D.x * D.x + D.y * D.y + D.z * D.z;
    const float c = F.x * F.x + F.y * F.y + F.z * F.z - radius * radius;
    return b * b - 4.0f * a * c >= 0.0f ? 1 : 0;
}

// ---- vertex keys ----

// Replaces the selected object's vertex keys with nkeys zero-filled ones
// (the old ones freed); -1 with no selection or a count outside 0 .. 1,024.
int32_t initKeys(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!selectedObject || n < 0 || n > kMeshMaxKeys) return -1;
    MeshObject_allocateKeys(selectedObject, n);
    return 0;
}

// ---- buttons, joystick, pad switches ----

bool inputEnabled() { return deviceReady() && !dialogCapturesInput; }

int32_t mouseButton(ScriptVariable* p)
{
    if (dialogCapturesInput) return 0;
    const int n = p[0].intValue;
    if (n == -1) return mouseWheelDelta;
    return n == 0 || n == 1 ? mouseButtons[n] : 0;
}

int32_t mouseButtonDoubleClic(ScriptVariable*) { return inputEnabled() && cameraRig.doubleClick ? 1 : 0; }

int32_t mouseOff(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (inputEnabled() && (n == 0 || n == 1)) mouseButtons[n] = 0;
    return 0;
}

int32_t keyState(ScriptVariable* p) { return validKey(p[0].intValue) ? KeyTable[p[0].intValue] : 0; }

int32_t joystick(ScriptVariable* p)
{
    const int b = p[0].intValue;
    return b >= 0 && b < kJoystickButtonSlots ? joystickButtons[b] : 0;
}

int32_t splitViewPad(ScriptVariable* p)
{
    splitPadSwitch = p[0].intValue;
    return 0;
}
int32_t specialPad(ScriptVariable* p)
{
    specialPadSwitch = p[0].intValue;
    return 0;
}
int32_t drawVirtualPad(ScriptVariable* p)
{
    virtualPadDrawn = p[0].intValue;
    return 0;
}

// The system pointer to (x, y) of the companion window; nothing without one.
int32_t fixMouse(ScriptVariable* p)
{
    if (hostWarpPointer) hostWarpPointer(p[0].intValue, p[1].intValue);
    return 0;
}

const NativeBody kInputBodies[] = {
    {"int pad(int key)", pad, nullptr, nullptr},
    {"int Pad(int key)", pad, nullptr, nullptr},
    {"int gamerPad(int key)", gamerPad, nullptr, nullptr},
    {"int unPad(int key)", unPad, nullptr, nullptr},
    {"int keyboardGet(int key)", keyboardGet, nullptr, nullptr},
    {"int keyboardSet(int key,int value)", keyboardSet, nullptr, nullptr},
    {"int freeKeyboard()", freeKeyboard, nullptr, nullptr},
    {"int keyRelease()", keyRelease, nullptr, nullptr},
    {"int isKeyDown()", isKeyDown, nullptr, nullptr},
    {"int isKeyEdit()", isKeyEdit, nullptr, nullptr},
    {"int alphaNum()", alphaNum, nullptr, nullptr},
    {"int number()", number, nullptr, nullptr},
    {"int hasGamePad()", hasGamePad, nullptr, nullptr},
    {"int xMouse()", xMouse, nullptr, nullptr},
    {"int yMouse()", yMouse, nullptr, nullptr},
    {"int mouseWheel()", mouseWheel, nullptr, nullptr},
    {"int mouseCenter()", mouseCenter, nullptr, nullptr},
    {"int mouseCursor(int onoff)", mouseCursor, nullptr, nullptr},
    {"int testMouse(int x,int y,int R)", testMouse, nullptr, nullptr},
    {"int isMouseOnAdded(int n)", isMouseOnAdded, nullptr, nullptr},
    {"int testSphereMouseIntersect(vector O,float R)", testSphereMouseIntersect, nullptr, nullptr},
    {"int initKeys(int nkeys)", initKeys, nullptr, nullptr},
    {"int xVirtual()", xVirtual, nullptr, nullptr},
    {"int yVirtual()", yVirtual, nullptr, nullptr},
    {"int toggleVirtualKeyboard(int onoff)", toggleVirtualKeyboard, nullptr, nullptr},
    {"int doVirtualKeyboard(int onoff)", doVirtualKeyboard, nullptr, nullptr},
    {"int mouseButton(int n)", mouseButton, nullptr, nullptr},
    {"int MouseButton(int n)", mouseButton, nullptr, nullptr},
    {"int mouseButtonDoubleClic()", mouseButtonDoubleClic, nullptr, nullptr},
    {"int mouseOff(int n)", mouseOff, nullptr, nullptr},
    {"int MouseOff(int n)", mouseOff, nullptr, nullptr},
    {"int keyState(int num)", keyState, nullptr, nullptr},
    {"int joystick(int btn)", joystick, nullptr, nullptr},
    {"int splitViewPad(int onoff)", splitViewPad, nullptr, nullptr},
    {"int specialPad(int onoff)", specialPad, nullptr, nullptr},
    {"int drawVirtualPad(int onoff)", drawVirtualPad, nullptr, nullptr},
    {"int fixMouse(int x,int y)", fixMouse, nullptr, nullptr},
};

}  // namespace

const NativeFamily inputNativeFamily = {"natives/input.cpp", kInputBodies,
                                        (int)(sizeof(kInputBodies) / sizeof(kInputBodies[0]))};
