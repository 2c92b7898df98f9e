// The simulated headset behind the VR runtime's loader and interfaces: its
// settings, its tracked devices and lenses, the timeline that drives the
// head and the controllers frame by frame, the pacing of WaitGetPoses, the
// call log and the dumps of submitted eyes.
#include "platform/vr_runtime.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <png.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/platform.h"

namespace {

// Imitates a headset runtime without hardware: settings text is parsed into the global rt, and
// three interface objects answer their calls from it. VR_InitInternal2 comes first; it loads the
// settings, rewinds the frame to 1 and forgets old handles. After that WaitGetPoses drives the
// loop: it applies the head entries that are due, fills the poses, waits and moves the frame
// number on. UpdateActionState applies the action entries and takes the snapshot that the action
// data calls read, and Submit writes the eye textures out on chosen frames. No lock guards rt, so
// these calls belong on one thread.
constexpr const char* kActionPrefix = "/actions/demo/in/";

// Head entries are applied by WaitGetPoses, the other three kinds by UpdateActionState.
enum class EntryKind { Head, Digital, Analog, Pose };

// One timeline entry: from its frame on, the head or an action has these values.
struct TimelineEntry {
    // The first frame at which the entry may apply; it takes effect in the next matching call at
    // or after that frame.
    int frame = 1;
    EntryKind kind = EntryKind::Head;
    std::string action;  // full action path
    // Cleared by the word "inactive" on an action's line; the action then keeps its earlier
    // values.
    bool active = true;
    bool state = false;         // digital
    float x = 0, y = 0, z = 0;  // analog x, y; head translation
    float yaw = 0;              // head, degrees about the vertical axis
    bool poseValid = false;
};

// The initial values are what a run without settings uses, and each parse starts from them, so a
// text only names what differs.
struct Settings {
    VrInitError initError = kVrInitNone;
    std::set<std::string> invalidInterfaces;
    bool nullCompositor = false;
    uint32_t eyeWidth = 1000, eyeHeight = 1000;
    // Tangents of the half angles, given as positive distances from the axis: 1.0 means 45 degrees
    // to that side.
    float tangents[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // left, right, up, down
    float ipd = 0.064f;
    // Only slot 0 is filled by default; the other slots start at 0.
    int32_t deviceClass[kVrMaxTrackedDevices] = {kVrClassHmd};
    std::map<std::pair<uint32_t, int32_t>, std::string> properties = {
        {{0, kVrPropTrackingSystemName}, "kru_simulated"},
        {{0, kVrPropSerialNumber}, "SIM-0001"},
    };
    int waitMs = 11;
    int endAfter = 0;  // 0: never
    std::string callLog;
    std::string dumpDir;
    std::set<int> dumpFrames;
    bool dumpPng = false;  // dump_format png: a PNG beside each PPM
    // Kept in the order of the text, not sorted by frame; applyTimeline depends on that order.
    std::vector<TimelineEntry> timeline;
};

// Digital and analog values share `active`, while poses have a flag of their own. An action
// without timeline entries therefore reads as active, released and centred, but its pose as
// inactive.
struct ActionState {
    bool active = true;
    bool state = false;
    float x = 0, y = 0;
    bool poseActive = false;
    bool poseValid = false;
};

struct Runtime {
    Settings settings;
    bool settingsGiven = false;  // by vrSimUseSettingsText: the file is not read
    std::string settingsError;   // why the settings file is not usable, for the error's description
    bool initialised = false;
    // Goes up at each start and each shutdown, so a caller that remembers it can tell that its
    // interface pointers belong to an earlier session.
    uint32_t token = 0;
    // Raised near the end of WaitGetPoses, so it already reads 2 when the eyes are submitted after
    // the first wait.
    int frame = 1;
    int submits = 0;
    int pendingEvents = 0;
    std::FILE* log = nullptr;
    // The two maps are inverses of each other; handleFor fills both, and VR_InitInternal2 clears
    // both.
    std::map<std::string, uint64_t> handles;  // actions, action sets and sources share one numbering
    std::map<uint64_t, std::string> handleNames;
    std::map<std::string, ActionState> current;  // as the timeline has set them so far
    std::map<std::string, ActionState> latched;  // as the last UpdateActionState saw them
    // The state last handed out by GetDigitalActionData, not the state of the last update.
    std::map<std::string, bool> lastDigital;     // for the changed flag
    // One flag per timeline entry, at the same index.
    std::vector<bool> applied;
    float head[4] = {0, 0, 0, 0};  // x, y, z, yaw
    std::string manifest;
};

Runtime rt;

// The attribute lets the compiler check arguments against the format. Lines begin with the current
// frame number, and without an open log the call does nothing.
void logCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logCall(const char* format, ...)
{
    if (!rt.log) return;
    std::fprintf(rt.log, "%d ", rt.frame);
    va_list args;
    va_start(args, format);
    std::vfprintf(rt.log, format, args);
    va_end(args);
    std::fputc('\n', rt.log);
    // Flushed line by line, so the log is complete up to the last call even if the process dies.
    std::fflush(rt.log);
}

// "grab" becomes "/actions/demo/in/grab"; a name that starts with a slash is taken as a full path.
std::string actionPath(const std::string& name) { return name.empty() || name[0] == '/' ? name : kActionPrefix + name; }

// Reads one setting per line into a local copy and stops at the first bad line. *out is written
// only after the whole text has passed, so a failed parse leaves the caller's settings as they
// were. Null text counts as empty and gives the defaults.
bool parseSettings(const char* text, Settings* out, std::string* error)
{
    Settings s;
    std::istringstream lines(text ? text : "");
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        number++;
        // A # starts a comment anywhere in the line, so a property value cannot contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key)) continue;
        if (key == "init_error") {
            if (!(in >> s.initError)) return fail("init_error needs a number");
        } else if (key == "invalid_interface") {
            std::string name;
            if (!(in >> name)) return fail("invalid_interface needs a version name");
            s.invalidInterfaces.insert(name);
        } else if (key == "null_compositor") {
            s.nullCompositor = true;
        } else if (key == "eye_size") {
            if (!(in >> s.eyeWidth >> s.eyeHeight) || s.eyeWidth == 0 || s.eyeHeight == 0 || s.eyeWidth > 8192 ||
                s.eyeHeight > 8192)
                return fail("eye_size needs a width and a height of 1 to 8192");
        } else if (key == "tangents") {
            float* t = s.tangents;
            // Only the sums must be positive, because the projection divides by them. A single
            // tangent may be negative: left -0.2 with right 1.0 sums to 0.8 and passes.
            if (!(in >> t[0] >> t[1] >> t[2] >> t[3]) || t[0] + t[1] <= 0 || t[2] + t[3] <= 0)
                return fail("tangents needs left, right, up and down with positive sums");
        } else if (key == "ipd") {
            if (!(in >> s.ipd)) return fail("ipd needs a distance");
        } else if (key == "device") {
            uint32_t index;
            int32_t cls;
            if (!(in >> index >> cls) || index >= kVrMaxTrackedDevices)
                return fail("device needs an index 0 to 63 and a class");
            s.deviceClass[index] = cls;
        } else if (key == "property" || key == "absent_property") {
            uint32_t index;
            int32_t property;
            if (!(in >> index >> property) || index >= kVrMaxTrackedDevices)
                return fail(key + " needs a device and a property");
            // Lines work in order: absent_property also removes a built-in default, and a later
            // property line can bring it back.
            if (key == "absent_property") {
                s.properties.erase({index, property});
            } else {
                std::string value;
                // The value is the rest of the line with its inner spaces; only leading blanks are
                // skipped. With nothing there, the property exists with an empty string.
                std::getline(in >> std::ws, value);
                s.properties[{index, property}] = value;
            }
        } else if (key == "wait_ms") {
            if (!(in >> s.waitMs) || s.waitMs < 0 || s.waitMs > 1000) return fail("wait_ms needs 0 to 1000");
        } else if (key == "end_after") {
            if (!(in >> s.endAfter) || s.endAfter < 0) return fail("end_after needs a frame count");
        } else if (key == "call_log") {
            // Read as one word, so the path cannot contain spaces; the same goes for dump_dir.
            if (!(in >> s.callLog)) return fail("call_log needs a path");
        } else if (key == "dump_dir") {
            if (!(in >> s.dumpDir)) return fail("dump_dir needs a folder");
        } else if (key == "dump_format") {
            std::string format;
            if (!(in >> format) || (format != "png" && format != "ppm")) return fail("dump_format needs png or ppm");
            s.dumpPng = format == "png";
        } else if (key == "dump_frames") {
            // Takes numbers until the line ends or something else appears. Repeated lines add to
            // the set.
            int f;
            while (in >> f) s.dumpFrames.insert(f);
        } else if (key == "at") {
            TimelineEntry e;
            std::string what;
            if (!(in >> e.frame >> what) || e.frame < 1) return fail("at needs a frame from 1 and a kind");
            if (what == "head") {
                e.kind = EntryKind::Head;
                if (!(in >> e.x >> e.y >> e.z)) return fail("head needs x, y and z");
                // The yaw may be left out: "at 30 head 0 1.7 0" looks straight ahead from frame 30
                // on.
                if (!(in >> e.yaw)) e.yaw = 0;
            } else if (what == "digital" || what == "analog" || what == "pose") {
                std::string name;
                if (!(in >> name)) return fail(what + " needs an action name");
                e.action = actionPath(name);
                std::string word;
                if (what == "digital") {
                    e.kind = EntryKind::Digital;
                    int v;
                    if (!(in >> v)) return fail("digital needs 0 or 1");
                    e.state = v != 0;
                } else if (what == "analog") {
                    e.kind = EntryKind::Analog;
                    if (!(in >> e.x >> e.y)) return fail("analog needs x and y");
                } else {
                    e.kind = EntryKind::Pose;
                    if (!(in >> word) || (word != "valid" && word != "invalid"))
                        return fail("pose needs valid or invalid");
                    e.poseValid = word == "valid";
                }
                // The value is read before this loop, so an inactive entry still has to give one,
                // as in "at 40 digital grab 0 inactive".
                while (in >> word) {
                    if (word == "inactive") e.active = false;
                    else return fail("unknown word " + word);
                }
            } else {
                return fail("unknown timeline kind " + what);
            }
            s.timeline.push_back(e);
        } else {
            return fail("unknown setting " + key);
        }
    }
    *out = s;
    return true;
}

// Gives a name the same handle for the whole session. Entries are not removed one by one, so the
// map size plus one is always free: the third new name gets 3.
uint64_t handleFor(const std::string& name)
{
    auto it = rt.handles.find(name);
    if (it != rt.handles.end()) return it->second;
    uint64_t h = rt.handles.size() + 1;  // stable and never 0
    rt.handles[name] = h;
    rt.handleNames[h] = name;
    return h;
}

// Returns null for an unknown handle, 0 included. The pointer leads into the map and holds until
// the next start clears it.
const std::string* nameOf(uint64_t handle)
{
    auto it = rt.handleNames.find(handle);
    return it == rt.handleNames.end() ? nullptr : &it->second;
}

// Applies the timeline entries of the kinds given up to the current frame.
void applyTimeline(bool head)
{
    // Goes through the entries in text order. If several for one action come due in the same call,
    // the later line wins: with frame 8 written before frame 5 and a first update at frame 9, the
    // values of the frame 5 line remain.
    for (size_t i = 0; i < rt.settings.timeline.size(); i++) {
        const TimelineEntry& e = rt.settings.timeline[i];
        // An entry is applied once and its values then stay in rt until another entry replaces
        // them. Entries of the other group are left for the call that handles them.
        if (rt.applied[i] || e.frame > rt.frame || (e.kind == EntryKind::Head) != head) continue;
        rt.applied[i] = true;
        if (e.kind == EntryKind::Head) {
            rt.head[0] = e.x;
            rt.head[1] = e.y;
            rt.head[2] = e.z;
            rt.head[3] = e.yaw;
            continue;
        }
        // The first entry for an action creates its state with the defaults.
        ActionState& a = rt.current[e.action];
        if (e.kind == EntryKind::Pose) {
            a.poseActive = e.active;
            // An inactive pose keeps its old validity; the reading side combines both flags.
            if (e.active) a.poseValid = e.poseValid;
            continue;
        }
        a.active = e.active;
        if (!e.active) continue;  // an inactive action reports nothing new
        if (e.kind == EntryKind::Digital) a.state = e.state;
        else a.x = e.x, a.y = e.y;
    }
}

// Rows hold the rotation, with the translation in the fourth column, here 0.
void setIdentity34(VrMatrix34* m)
{
    std::memset(m, 0, sizeof *m);
    m->m[0][0] = m->m[1][1] = m->m[2][2] = 1.0f;
}

// Reads level 0 of the texture back and writes it to disk. Returns before touching OpenGL unless
// the current frame is one to dump; otherwise a current context is needed on this thread.
void dumpTexture(const char* stem, uint32_t texture)
{
    std::string path = vrSimDumpPath(stem);
    if (path.empty() || !texture) return;
    // Every binding touched here is put back, so that the device's caches stay true.
    GLint activeUnit = 0, bound = 0, alignment = 4, rowLength = 0, packBuffer = 0;
    // The active unit is saved before switching to unit 0, because the binding query answers for
    // the active unit. For the same reason the end rebinds the texture first and switches the unit
    // back last.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    if (w > 0 && h > 0) {
        std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
        // Alignment 1 and row length 0 make the rows come tightly packed, exactly w * 4 bytes
        // each, as the vector is sized.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // With a pack buffer bound, glGetTexImage would take the pointer as an offset into that
        // buffer instead of writing to memory.
        if (packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // OpenGL returns the bottom row first, so the writer is told to turn the image over.
        if (!writeDumpImage(path, w, h, pixels.data(), true))
            std::fprintf(stderr, "Simulated headset: cannot write %s\n", path.c_str());
        if (packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(activeUnit));
}

class SimSystem final : public IVRSystem {
public:
    void GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height) override
    {
        *width = rt.settings.eyeWidth;
        *height = rt.settings.eyeHeight;
        logCall("GetRecommendedRenderTargetSize %u %u", *width, *height);
    }

    // Builds an off-centre OpenGL projection from the four tangents; the eye is only logged, so
    // both eyes get the same matrix. The near and far distances must differ, as their difference
    // is a divisor.
    VrMatrix44 GetProjectionMatrix(int32_t eye, float n, float f) override
    {
        const float* t = rt.settings.tangents;  // left, right, up, down
        float l = t[0], r = t[1], u = t[2], d = t[3];
        VrMatrix44 p;
        std::memset(&p, 0, sizeof p);
        // With left 1 and right 3 the scale and the offset are both 0.5: a point 3 to the right at
        // depth 1 gives 1.5 - 0.5 = 1, the right edge, and one 1 to the left gives -1.
        p.m[0][0] = 2.0f / (l + r);
        p.m[0][2] = (r - l) / (l + r);
        p.m[1][1] = 2.0f / (u + d);
        p.m[1][2] = (u - d) / (u + d);
        // These two terms map the near distance to -1 and the far distance to 1 after the division
        // by w, which the last row sets to -z.
        p.m[2][2] = -(f + n) / (f - n);
        p.m[2][3] = -2.0f * f * n / (f - n);
        p.m[3][2] = -1.0f;
        logCall("GetProjectionMatrix %d %g %g", eye, double(n), double(f));
        return p;
    }

    // Shifts each eye sideways by half the distance without turning it: 0.064 gives -0.032 for eye
    // 0 and 0.032 for any other value.
    VrMatrix34 GetEyeToHeadTransform(int32_t eye) override
    {
        VrMatrix34 m;
        setIdentity34(&m);
        m.m[0][3] = (eye == 0 ? -0.5f : 0.5f) * rt.settings.ipd;
        logCall("GetEyeToHeadTransform %d", eye);
        return m;
    }

    int32_t GetTrackedDeviceClass(uint32_t device) override
    {
        int32_t cls = device < kVrMaxTrackedDevices ? rt.settings.deviceClass[device] : kVrClassInvalid;
        logCall("GetTrackedDeviceClass %u -> %d", device, cls);
        return cls;
    }

    // Returns the size needed with its terminator even when the buffer is too small, so a caller
    // can ask with size 0, allocate and call again. "SIM-0001" needs 9 bytes; an unknown property
    // returns 0.
    uint32_t GetStringTrackedDeviceProperty(uint32_t device, int32_t property, char* buffer, uint32_t size,
                                            int32_t* error) override
    {
        auto it = rt.settings.properties.find({device, property});
        int32_t e = kVrPropertySuccess;
        uint32_t need = 0;
        if (it == rt.settings.properties.end()) {
            e = kVrPropertyUnknown;
        } else {
            need = uint32_t(it->second.size() + 1);
            if (!buffer || size < need) {
                e = kVrPropertyBufferTooSmall;
            } else {
                std::memcpy(buffer, it->second.c_str(), need);
            }
        }
        if (error) *error = e;
        logCall("GetStringTrackedDeviceProperty %u %d %u -> %u", device, property, size, need);
        return need;
    }

    bool PollNextEvent(VrEvent* event, uint32_t size) override
    {
        // A null event or a wrong size reports nothing and leaves the event pending.
        bool any = rt.pendingEvents > 0 && event && size == sizeof(VrEvent);
        if (any) {
            rt.pendingEvents--;
            std::memset(event, 0, sizeof *event);
            event->eventType = 100;  // a device-activity event: the host only drains them
        }
        logCall("PollNextEvent -> %d", any ? 1 : 0);
        return any;
    }
};

class SimCompositor final : public IVRCompositor {
public:
    // The poses belong to the frame number at entry; only after the wait does the frame move on.
    // With null poses the call still waits and counts. The second pose array is left untouched.
    int32_t WaitGetPoses(VrTrackedDevicePose* poses, uint32_t count, VrTrackedDevicePose*, uint32_t) override
    {
        logCall("WaitGetPoses %u", count);
        applyTimeline(true);
        for (uint32_t i = 0; poses && i < count; i++) {
            VrTrackedDevicePose& p = poses[i];
            std::memset(&p, 0, sizeof p);
            setIdentity34(&p.deviceToAbsoluteTracking);
            // Slots past the device limit are still filled in, as absent devices.
            bool present = i < kVrMaxTrackedDevices && rt.settings.deviceClass[i] != kVrClassInvalid;
            p.poseIsValid = present;
            p.deviceIsConnected = present;
            p.trackingResult = present ? 200 : 1;
            // Only slot 0 follows the timeline; other present devices stay at the origin without
            // rotation.
            if (i == 0 && present) {
                // Rotates about the y axis: at 90 degrees c is 0 and s is 1, so the forward
                // direction -z turns to -x, which is to the left.
                float yaw = rt.head[3] * 3.14159265f / 180.0f;
                float c = std::cos(yaw), s = std::sin(yaw);
                auto& m = p.deviceToAbsoluteTracking.m;
                m[0][0] = c;
                m[0][2] = s;
                m[2][0] = -s;
                m[2][2] = c;
                m[0][3] = rt.head[0];
                m[1][3] = rt.head[1];
                m[2][3] = rt.head[2];
            }
        }
        int wait = rt.settings.waitMs;
        // A test clock is moved on instead of sleeping, so a run is quick and repeatable.
        // Multiplying before dividing keeps waits below a second: 11 ms at 1,000,000 ticks per
        // second is 11,000 ticks.
        if (manualTestClockSet()) advanceManualTestClock(int64_t(wait) * platformCounterFrequency() / 1000);
        else if (wait > 0) platformSleep(wait);
        // Tested for equality so that the quit event is pushed once: end_after 3 pushes it during
        // the third wait.
        if (rt.settings.endAfter > 0 && rt.frame == rt.settings.endAfter) {
            SDL_Event quit;
            std::memset(&quit, 0, sizeof quit);
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);  // as if the window were closed
            logCall("end: quit pushed");
        }
        // What follows until the next wait counts as the new frame: log lines, action updates and
        // dumps alike.
        rt.frame++;
        // Set, not added to, so events that nobody polls do not pile up and a polling loop ends
        // after two.
        rt.pendingEvents = 2;
        return 0;
    }

    // Rejects anything but an OpenGL texture for eye 0 or 1. The bounds are only logged; a dump
    // shows the whole texture.
    int32_t Submit(int32_t eye, const VrTexture* texture, const void* bounds, int32_t flags) override
    {
        if (!texture || texture->type != kVrTextureOpenGL || (eye != 0 && eye != 1)) {
            logCall("Submit %d rejected", eye);
            return 1;
        }
        // The handle field carries the OpenGL texture name itself in a pointer-sized value.
        uint32_t name = uint32_t(reinterpret_cast<uintptr_t>(texture->handle));
        logCall("Submit %d texture %u type %d colour %d bounds %d flags %d", eye, name, texture->type,
                texture->colourSpace, bounds ? 1 : 0, flags);
        dumpTexture(eye == 0 ? "left" : "right", name);
        // Counting the right eye alone makes a pair of submits count once.
        if (eye == 1) rt.submits++;
        return 0;
    }
};

// The size is checked before the handle. After a size error *name is not written, so callers set
// it to null first and can log it either way. A handle of an action set or source passes too, as
// they share one numbering.
VrInputError checkAction(uint64_t action, uint32_t size, uint32_t expected, const std::string** name)
{
    if (size != expected) return kVrInputInvalidSize;
    *name = nameOf(action);
    return *name ? kVrInputNone : kVrInputInvalidHandle;
}

class SimInput final : public IVRInput {
public:
    // Checks only that the path is absolute and the file opens; its contents are not read. After a
    // failure the previously accepted path stays.
    VrInputError SetActionManifestPath(const char* path) override
    {
        VrInputError e = kVrInputNone;
        if (!path || path[0] != '/') {
            e = kVrInputInvalidParam;  // the runtime wants an absolute path
        } else {
            std::ifstream file(path);
            if (!file) e = kVrInputMismatchedActionManifest;
        }
        if (e == kVrInputNone) rt.manifest = path;
        logCall("SetActionManifestPath %s -> %d", path ? path : "(null)", e);
        return e;
    }

    VrInputError GetActionSetHandle(const char* name, uint64_t* handle) override
    {
        return lookUp("GetActionSetHandle", name, handle);
    }
    VrInputError GetActionHandle(const char* name, uint64_t* handle) override
    {
        return lookUp("GetActionHandle", name, handle);
    }
    VrInputError GetInputSourceHandle(const char* path, uint64_t* handle) override
    {
        return lookUp("GetInputSourceHandle", path, handle);
    }

    // Looks only at the first set. Entries that are due go into `current` even when the call is
    // refused, but `latched` then keeps its old values until the next accepted call.
    VrInputError UpdateActionState(VrActiveActionSet* sets, uint32_t setSize, uint32_t setCount) override
    {
        VrInputError e = kVrInputNone;
        if (setSize != sizeof(VrActiveActionSet)) e = kVrInputInvalidSize;
        else if (!sets || setCount == 0 || !nameOf(sets[0].actionSet)) e = kVrInputInvalidHandle;
        applyTimeline(false);
        // Copying everything at once makes the reads between two updates agree with each other.
        if (e == kVrInputNone) rt.latched = rt.current;
        logCall("UpdateActionState %llu %u -> %d", sets ? (unsigned long long)sets[0].actionSet : 0ull, setCount, e);
        return e;
    }

    VrInputError GetDigitalActionData(uint64_t action, VrDigitalActionData* data, uint32_t size, uint64_t) override
    {
        const std::string* name = nullptr;
        VrInputError e = checkAction(action, size, sizeof(VrDigitalActionData), &name);
        if (e == kVrInputNone && data) {
            // An action that the timeline has not touched gets a default state here: active and
            // released.
            const ActionState& a = rt.latched[*name];
            std::memset(data, 0, sizeof *data);
            data->active = a.active;
            data->state = a.state;
            bool& last = rt.lastDigital[*name];
            // The comparison is with the previous read: states 0, 1, 1 give changed false, true,
            // false, and a second read between updates gives false.
            data->changed = a.active && a.state != last;
            // While the action is inactive the remembered state stays, so a different state on its
            // return is still reported as a change.
            if (a.active) last = a.state;
        }
        logCall("GetDigitalActionData %s -> %d", name ? name->c_str() : "(none)", e);
        return e;
    }

    // Only the active flag and the two axes are set; anything else in the structure stays zero.
    VrInputError GetAnalogActionData(uint64_t action, VrAnalogActionData* data, uint32_t size, uint64_t) override
    {
        const std::string* name = nullptr;
        VrInputError e = checkAction(action, size, sizeof(VrAnalogActionData), &name);
        if (e == kVrInputNone && data) {
            const ActionState& a = rt.latched[*name];
            std::memset(data, 0, sizeof *data);
            data->active = a.active;
            data->x = a.x;
            data->y = a.y;
        }
        logCall("GetAnalogActionData %s -> %d", name ? name->c_str() : "(none)", e);
        return e;
    }

    // The pose is valid only if it is both active and marked valid. It always sits at the origin
    // without rotation; the universe is only logged.
    VrInputError GetPoseActionDataForNextFrame(uint64_t action, int32_t universe, VrInputPoseActionData* data,
                                               uint32_t size, uint64_t) override
    {
        const std::string* name = nullptr;
        VrInputError e = checkAction(action, size, sizeof(VrInputPoseActionData), &name);
        if (e == kVrInputNone && data) {
            const ActionState& a = rt.latched[*name];
            std::memset(data, 0, sizeof *data);
            data->active = a.poseActive;
            data->pose.poseIsValid = a.poseActive && a.poseValid;
            setIdentity34(&data->pose.deviceToAbsoluteTracking);
        }
        logCall("GetPoseActionDataForNextFrame %s %d -> %d", name ? name->c_str() : "(none)", universe, e);
        return e;
    }

    VrInputError GetOriginTrackedDeviceInfo(uint64_t origin, VrInputOriginInfo* info, uint32_t size) override
    {
        // The call has no success path: a wrong size gives the size error, and any origin is an
        // invalid handle.
        VrInputError e = size != sizeof(VrInputOriginInfo) ? kVrInputInvalidSize : kVrInputInvalidHandle;
        if (info) std::memset(info, 0, sizeof *info);  // the simulated controllers report no origins
        logCall("GetOriginTrackedDeviceInfo %llu -> %d", (unsigned long long)origin, e);
        return e;
    }

    // Vibrates nothing; it checks that the handle is known and logs the call.
    VrInputError TriggerHapticVibrationAction(uint64_t action, float, float, float, float, uint64_t) override
    {
        VrInputError e = nameOf(action) ? kVrInputNone : kVrInputInvalidHandle;
        logCall("TriggerHapticVibrationAction %llu -> %d", (unsigned long long)action, e);
        return e;
    }

private:
    // Shared by the three handle calls. Any non-empty name succeeds, even one the settings do not
    // mention, and a misspelt action simply reads as default. An empty or null name gives handle
    // 0, which nameOf does not know.
    VrInputError lookUp(const char* call, const char* name, uint64_t* handle)
    {
        VrInputError e = kVrInputNone;
        if (!name || !*name || !handle) {
            e = kVrInputNameNotFound;
            if (handle) *handle = 0;
        } else {
            *handle = handleFor(name);
        }
        logCall("%s %s -> %d", call, name ? name : "(null)", e);
        return e;
    }
};

// These objects hold no state of their own, so their pointers stay valid across shutdown and
// restart.
SimSystem simSystem;
SimCompositor simCompositor;
SimInput simInput;

}  // namespace

// Settings given as text win over the file named by the environment variable; with neither, the
// defaults apply. The token is returned on failure as well, so success has to be read from *error.
uint32_t VR_InitInternal2(VrInitError* error, int32_t applicationType, const char*)
{
    VrInitError e = kVrInitNone;
    if (!rt.settingsGiven) {
        Settings s;
        const char* path = std::getenv(kVrSimSetting);
        if (path && *path) {
            std::ifstream file(path);
            std::stringstream text;
            text << file.rdbuf();
            std::string why;
            // Said once, by the error's description (the host's start-up
            // failure shows it), not here as well.
            if (!file) {
                rt.settingsError = std::string("the simulated headset's settings file ") + path + " (" + kVrSimSetting +
                                   ") cannot be read";
                e = kVrInitSettingsFailed;
            } else if (!parseSettings(text.str().c_str(), &s, &why)) {
                rt.settingsError = std::string("the simulated headset's settings file ") + path + ", " + why;
                e = kVrInitSettingsFailed;
            }
        }
        // After a failed read or parse, s still holds the defaults, so no log path or timeline
        // from the bad file is used.
        rt.settings = s;
    }
    // Covers a second start without a shutdown between. Opening with "w" empties the previous log.
    if (rt.log) std::fclose(rt.log);
    rt.log = rt.settings.callLog.empty() ? nullptr : std::fopen(rt.settings.callLog.c_str(), "w");
    rt.frame = 1;
    rt.submits = 0;
    rt.pendingEvents = 2;
    rt.handles.clear();
    rt.handleNames.clear();
    rt.current.clear();
    rt.latched.clear();
    rt.lastDigital.clear();
    // applyTimeline indexes these flags with the timeline's index, so both must have the same
    // length.
    rt.applied.assign(rt.settings.timeline.size(), false);
    std::memset(rt.head, 0, sizeof rt.head);
    // A settings failure takes precedence over an error asked for by init_error.
    if (e == kVrInitNone) e = rt.settings.initError;
    rt.initialised = e == kVrInitNone;
    rt.token++;
    logCall("VR_InitInternal2 %d -> %d", applicationType, e);
    if (error) *error = e;
    return rt.token;
}

// Logs before closing the file. The settings and handles remain until the next start replaces or
// clears them.
void VR_ShutdownInternal()
{
    logCall("VR_ShutdownInternal");
    rt.initialised = false;
    rt.token++;
    if (rt.log) std::fclose(rt.log);
    rt.log = nullptr;
}

bool VR_IsInterfaceVersionValid(const char* version)
{
    if (!version) return false;
    std::string v = version;
    bool known = v == kVrSystemVersion || v == kVrCompositorVersion || v == kVrInputVersion;
    // Needs no started runtime. A name listed under invalid_interface is refused although it is
    // known.
    bool valid = known && !rt.settings.invalidInterfaces.count(v);
    logCall("VR_IsInterfaceVersionValid %s -> %d", version, valid ? 1 : 0);
    return valid;
}

void* VR_GetGenericInterface(const char* version, VrInitError* error)
{
    VrInitError e = kVrInitNone;
    void* result = nullptr;
    std::string v = version ? version : "";
    // Before a successful start every name is refused. The casts to the interface type come before
    // the conversion to void*, because the caller can only cast the pointer back to that same
    // type.
    if (!rt.initialised) e = kVrInitNotInitialised;
    else if (v == kVrSystemVersion) result = static_cast<IVRSystem*>(&simSystem);
    else if (v == kVrCompositorVersion && !rt.settings.nullCompositor)
        result = static_cast<IVRCompositor*>(&simCompositor);
    else if (v == kVrInputVersion) result = static_cast<IVRInput*>(&simInput);
    else e = kVrInitInterfaceNotFound;
    logCall("VR_GetGenericInterface %s -> %d", v.c_str(), e);
    if (error) *error = e;
    return result;
}

uint32_t VR_GetInitToken() { return rt.token; }

const char* VR_GetVRInitErrorAsEnglishDescription(VrInitError error)
{
    switch (error) {
    case kVrInitNone: return "No error (0)";
    case kVrInitNotInitialised: return "The runtime is not initialised (1)";
    case kVrInitInterfaceNotFound: return "Interface not found (105)";
    case kVrInitNoHeadset: return "No headset found (108)";
    case kVrInitSettingsFailed: {
        // Static, so the returned pointer outlives the call; the next request for this error
        // overwrites the text.
        static std::string text;
        text = (rt.settingsError.empty() ? std::string("The runtime's settings cannot be used") : rt.settingsError) +
               " (118)";
        return text.c_str();
    }
    default: return "Unknown error";
    }
}

// A bad text changes nothing. Call it before VR_InitInternal2, which opens the log and sizes the
// timeline flags from these settings.
bool vrSimUseSettingsText(const char* text, std::string* error)
{
    Settings s;
    if (!parseSettings(text, &s, error)) return false;
    rt.settings = s;
    rt.settingsGiven = true;
    return true;
}

// Goes back to the defaults and lets the next start read the settings file again; the frame and
// the submit count stay as they are.
void vrSimReset()
{
    rt.settings = Settings();
    rt.settingsGiven = false;
}

int vrSimFrame() { return rt.frame; }

int vrSimSubmitCount() { return rt.submits; }

std::string vrSimDumpPath(const char* stem)
{
    // An empty result means that this frame is not dumped. As the frame has already moved on,
    // dump_frames 2 selects the submits after the first wait.
    if (rt.settings.dumpDir.empty() || !rt.settings.dumpFrames.count(rt.frame)) return std::string();
    char name[64];
    // Stem "left" at frame 12 gives "/left-0012.ppm"; frames above 9999 just take more digits.
    std::snprintf(name, sizeof name, "/%s-%04d.ppm", stem, rt.frame);
    return rt.settings.dumpDir + name;
}

namespace {

// Row y of an RGBA image as RGB bytes (rows stored bottom first are read from
// the end), for the PPM and PNG writers.
void rgbRowOf(uint8_t* row, const uint8_t* rgba, int width, int height, int y, bool bottomFirst)
{
    // With height 480 and rows stored bottom first, y 0 reads row 479. The casts to size_t keep
    // the product from overflowing an int on large images.
    const uint8_t* src = rgba + size_t(bottomFirst ? height - 1 - y : y) * size_t(width) * 4;
    for (int x = 0; x < width; x++) {
        row[size_t(x) * 3 + 0] = src[size_t(x) * 4 + 0];
        row[size_t(x) * 3 + 1] = src[size_t(x) * 4 + 1];
        row[size_t(x) * 3 + 2] = src[size_t(x) * 4 + 2];
    }
}

}  // namespace

bool writeDumpImage(const std::string& ppmPath, int width, int height, const uint8_t* rgba, bool bottomFirst)
{
    // The PPM is written in either format; if it fails, no PNG is tried.
    if (!writePpmImage(ppmPath.c_str(), width, height, rgba, bottomFirst)) return false;
    if (!rt.settings.dumpPng) return true;
    std::string png = ppmPath;
    // "left-0012.ppm" becomes "left-0012.png"; a path with another ending keeps it and has ".png"
    // appended.
    if (png.size() > 4 && png.compare(png.size() - 4, 4, ".ppm") == 0) png.resize(png.size() - 4);
    return writePngImage((png + ".png").c_str(), width, height, rgba, bottomFirst);
}

bool writePngImage(const char* path, int width, int height, const uint8_t* rgba, bool bottomFirst)
{
    if (width <= 0 || height <= 0 || !rgba) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    // With no error handler given, libpng's own one is used; it prints a message and jumps to the
    // setjmp point below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Reached when either structure could not be made; the destroy call copes with a null one.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        return false;
    }
    std::vector<uint8_t> row(size_t(width) * 3);
    // libpng reports a failed write by a jump back here: nothing with a
    // destructor is made between here and the end of the writing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    // Eight bits in each of three channels, matching the width * 3 bytes of a row; alpha is
    // dropped.
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        rgbRowOf(row.data(), rgba, width, height, y, bottomFirst);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only on closing, so a full disk can first show here.
    return std::fclose(f) == 0;
}

bool writePpmImage(const char* path, int width, int height, const uint8_t* rgba, bool bottomFirst)
{
    if (width <= 0 || height <= 0 || !rgba) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    // The text header is followed directly by the pixel bytes, without padding between rows: 640
    // by 480 makes 15 header bytes and 921,600 pixel bytes.
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; y++) {
        rgbRowOf(row.data(), rgba, width, height, y, bottomFirst);
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}
