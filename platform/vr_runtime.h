// The VR runtime as the player host uses it: the loader calls, the system,
// compositor and input interfaces by version name, and the records they fill
// (always passed with their sizeof). On this platform the runtime is a
// simulated headset of our own: a settings file, named by the environment
// variable KRU_VR_SIM, sets its eye size and lenses, its tracked devices, a
// per-frame timeline of head pose and input actions, the frame pacing, an end
// after a number of frames, a call log and dumps of the submitted eyes.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* kVrSystemVersion = "IVRSystem_022";
constexpr const char* kVrCompositorVersion = "IVRCompositor_028";
constexpr const char* kVrInputVersion = "IVRInput_010";
constexpr const char* kVrSimSetting = "KRU_VR_SIM";

constexpr uint32_t kVrMaxTrackedDevices = 64;

// Init errors (VR_InitInternal2, VR_GetGenericInterface).
using VrInitError = int32_t;
constexpr VrInitError kVrInitNone = 0;
constexpr VrInitError kVrInitNotInitialised = 1;  // a call before VR_InitInternal2 or after shutdown
constexpr VrInitError kVrInitInterfaceNotFound = 105;
constexpr VrInitError kVrInitNoHeadset = 108;
// The runtime's settings cannot be used: for the simulated headset, the
// KRU_VR_SIM file does not read or holds a bad line; its description names
// the file and the line.
constexpr VrInitError kVrInitSettingsFailed = 118;

// Input errors (IVRInput calls).
using VrInputError = int32_t;
constexpr VrInputError kVrInputNone = 0;
constexpr VrInputError kVrInputNameNotFound = 1;
constexpr VrInputError kVrInputWrongType = 2;
constexpr VrInputError kVrInputInvalidHandle = 3;
constexpr VrInputError kVrInputInvalidParam = 4;
constexpr VrInputError kVrInputMismatchedActionManifest = 7;
constexpr VrInputError kVrInputNoData = 8;
constexpr VrInputError kVrInputInvalidSize = 9;

// Property errors (GetStringTrackedDeviceProperty).
constexpr int32_t kVrPropertySuccess = 0;
constexpr int32_t kVrPropertyUnknown = 2;
constexpr int32_t kVrPropertyBufferTooSmall = 4;

// Tracked device properties the host reads, and the classes of devices.
constexpr int32_t kVrPropTrackingSystemName = 1000;
constexpr int32_t kVrPropSerialNumber = 1002;
enum VrDeviceClass : int32_t {
    kVrClassInvalid = 0,
    kVrClassHmd = 1,
    kVrClassController = 2,
    kVrClassGenericTracker = 3,
    kVrClassTrackingReference = 4,
};

constexpr int32_t kVrApplicationScene = 1;
constexpr int32_t kVrUniverseStanding = 1;
constexpr int32_t kVrTextureOpenGL = 1;
constexpr int32_t kVrColourSpaceGamma = 1;

// A 3 x 4 transform m[row][column] (column 3 the translation) and a 4 x 4
// projection m[row][column], both for column vectors (p' = M p).
struct VrMatrix34 {
    float m[3][4];
};
struct VrMatrix44 {
    float m[4][4];
};
struct VrVector3 {
    float v[3];
};

struct VrTrackedDevicePose {
    VrMatrix34 deviceToAbsoluteTracking;
    VrVector3 velocity;
    VrVector3 angularVelocity;
    int32_t trackingResult;
    bool poseIsValid;
    bool deviceIsConnected;
};

struct VrEvent {
    uint32_t eventType;
    uint32_t trackedDeviceIndex;
    float eventAgeSeconds;
    uint8_t data[52];
};

struct VrActiveActionSet {
    uint64_t actionSet;
    uint64_t restrictedToDevice;
    uint64_t secondaryActionSet;
    uint32_t padding;
    int32_t priority;
};

struct VrDigitalActionData {
    bool active;
    uint64_t activeOrigin;
    bool state;
    bool changed;
    float updateTime;
};

struct VrAnalogActionData {
    bool active;
    uint64_t activeOrigin;
    float x, y, z;
    float deltaX, deltaY, deltaZ;
    float updateTime;
};

struct VrInputPoseActionData {
    bool active;
    uint64_t activeOrigin;
    VrTrackedDevicePose pose;
};

struct VrInputOriginInfo {
    uint64_t devicePath;
    uint32_t trackedDeviceIndex;
    char renderModelComponentName[128];
};

struct VrTexture {
    void* handle;  // for OpenGL the texture name, cast to a pointer
    int32_t type;
    int32_t colourSpace;
};

class IVRSystem {
public:
    virtual void GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height) = 0;
    virtual VrMatrix44 GetProjectionMatrix(int32_t eye, float nearZ, float farZ) = 0;
    virtual VrMatrix34 GetEyeToHeadTransform(int32_t eye) = 0;
    virtual int32_t GetTrackedDeviceClass(uint32_t device) = 0;
    // The text's size with its terminator; with too small a buffer (or none)
    // only the size, and the error says so. 0 for an absent property.
    virtual uint32_t GetStringTrackedDeviceProperty(uint32_t device, int32_t property, char* buffer, uint32_t size,
                                                    int32_t* error) = 0;
    virtual bool PollNextEvent(VrEvent* event, uint32_t size) = 0;

protected:
    ~IVRSystem() = default;
};

class IVRCompositor {
public:
    // Waits for the next frame and gives the devices' poses; 0 on success.
    virtual int32_t WaitGetPoses(VrTrackedDevicePose* renderPoses, uint32_t renderCount, VrTrackedDevicePose* gamePoses,
                                 uint32_t gameCount) = 0;
    virtual int32_t Submit(int32_t eye, const VrTexture* texture, const void* bounds, int32_t flags) = 0;

protected:
    ~IVRCompositor() = default;
};

class IVRInput {
public:
    virtual VrInputError SetActionManifestPath(const char* path) = 0;
    virtual VrInputError GetActionSetHandle(const char* name, uint64_t* handle) = 0;
    virtual VrInputError GetActionHandle(const char* name, uint64_t* handle) = 0;
    virtual VrInputError GetInputSourceHandle(const char* path, uint64_t* handle) = 0;
    virtual VrInputError UpdateActionState(VrActiveActionSet* sets, uint32_t setSize, uint32_t setCount) = 0;
    virtual VrInputError GetDigitalActionData(uint64_t action, VrDigitalActionData* data, uint32_t size,
                                              uint64_t restrictToDevice) = 0;
    virtual VrInputError GetAnalogActionData(uint64_t action, VrAnalogActionData* data, uint32_t size,
                                             uint64_t restrictToDevice) = 0;
    virtual VrInputError GetPoseActionDataForNextFrame(uint64_t action, int32_t universe, VrInputPoseActionData* data,
                                                       uint32_t size, uint64_t restrictToDevice) = 0;
    virtual VrInputError GetOriginTrackedDeviceInfo(uint64_t origin, VrInputOriginInfo* info, uint32_t size) = 0;
    virtual VrInputError TriggerHapticVibrationAction(uint64_t action, float startSeconds, float durationSeconds,
                                                      float frequency, float amplitude, uint64_t restrictToDevice) = 0;

protected:
    ~IVRInput() = default;
};

// ---- Loader ----

// Starts the runtime (reading the settings file named by KRU_VR_SIM, if
// any) and returns a new init token; *error 0 or the configured init error.
uint32_t VR_InitInternal2(VrInitError* error, int32_t applicationType, const char* startupInfo);
// Stops the runtime; the token changes, so cached interfaces are dropped.
void VR_ShutdownInternal();
bool VR_IsInterfaceVersionValid(const char* version);
// The interface of that version, or null with *error set.
void* VR_GetGenericInterface(const char* version, VrInitError* error);
uint32_t VR_GetInitToken();
const char* VR_GetVRInitErrorAsEnglishDescription(VrInitError error);

// ---- The simulated headset's own controls ----

// Replaces the settings with those of a settings text (the file's format);
// false with the line and the reason on a malformed line. Takes effect at the
// next VR_InitInternal2, which then does not read the file.
bool vrSimUseSettingsText(const char* text, std::string* error);
// Back to the defaults, the settings file read again at the next init.
void vrSimReset();
// The frame the runtime is in: 1 until the first WaitGetPoses returns.
int vrSimFrame();
// Submit pairs made so far.
int vrSimSubmitCount();
// "<dump folder>/<stem>-NNNN.ppm" for the current frame when it is one to
// dump, else empty: the host dumps its companion window with it.
std::string vrSimDumpPath(const char* stem);

// Writes a binary PPM (P6) of width x height RGBA pixels, dropping alpha; rows
// are given bottom first (GL's order) when bottomFirst, and the file always
// starts with the top row. False when the file cannot be written.
bool writePpmImage(const char* path, int width, int height, const uint8_t* rgba, bool bottomFirst);
// The same pixels as an 8-bit RGB PNG (through libpng).
bool writePngImage(const char* path, int width, int height, const uint8_t* rgba, bool bottomFirst);
// A dumped frame's image: the PPM at ppmPath and, with the setting
// "dump_format png", a PNG of the same pixels beside it (the path's ".ppm"
// made ".png"). False when a file cannot be written.
bool writeDumpImage(const std::string& ppmPath, int width, int height, const uint8_t* rgba, bool bottomFirst);
