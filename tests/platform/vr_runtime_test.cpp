// The simulated headset: settings, the loader and its token, the lens and
// eye transforms, device texts, the input timeline, and Submit's dump, which
// leaves every GL binding as it found it.
#include "platform/vr_runtime.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/render/device/gl_context.h"

namespace {

// Fixture for the cases that need no GL context. The simulated runtime is global, so each case
// ends by shutting it down and then dropping its settings; otherwise the next case would start
// with this one's timeline and devices.
class VrRuntime : public ::testing::Test {
protected:
    void TearDown() override
    {
        VR_ShutdownInternal();
        vrSimReset();
    }
    // Loads the settings first and then starts the runtime, which runs under them. A failed ASSERT
    // returns from this helper only, not from the test that called it.
    static void start(const char* settings)
    {
        std::string why;
        ASSERT_TRUE(vrSimUseSettingsText(settings, &why)) << why;
        // Starts at a value that is not success, so the check also proves that the call wrote its
        // result.
        VrInitError error = -1;
        VR_InitInternal2(&error, kVrApplicationScene, nullptr);
        ASSERT_EQ(error, kVrInitNone);
    }
    // Returns null when the runtime does not offer that version. The cast is unchecked, so T must
    // be the interface that the version text names.
    template <class T>
    static T* get(const char* version)
    {
        VrInitError error = -1;
        return static_cast<T*>(VR_GetGenericInterface(version, &error));
    }
};

TEST_F(VrRuntime, MalformedSettingsAreRefusedWithTheirLine)
{
    std::string why;
    // The first line is valid, which shows that the message counts lines from 1 and names the line
    // at fault.
    EXPECT_FALSE(vrSimUseSettingsText("eye_size 10 10\nwobble 3\n", &why));
    EXPECT_EQ(why, "line 2: unknown setting wobble");
    EXPECT_FALSE(vrSimUseSettingsText("eye_size 0 10\n", &why));
    // Timeline frames count from 1, so frame 0 is refused.
    EXPECT_FALSE(vrSimUseSettingsText("at 0 head 1 2 3\n", &why));
    EXPECT_FALSE(vrSimUseSettingsText("at 2 digital A 1 sleepy\n", &why));
    EXPECT_TRUE(vrSimUseSettingsText("# only a comment\n\n", &why));
}

TEST_F(VrRuntime, InitErrorTokenAndInterfaces)
{
    std::string why;
    // Makes the start-up fail with a chosen code. The call still hands out a token, but no
    // interface can be had, and asking for one reports that the runtime is not initialised.
    ASSERT_TRUE(vrSimUseSettingsText("init_error 108\n", &why));
    VrInitError error = 0;
    uint32_t token = VR_InitInternal2(&error, kVrApplicationScene, nullptr);
    EXPECT_EQ(error, 108);
    EXPECT_EQ(VR_GetInitToken(), token);
    EXPECT_STREQ(VR_GetVRInitErrorAsEnglishDescription(error), "No headset found (108)");
    EXPECT_EQ(VR_GetGenericInterface(kVrSystemVersion, &error), nullptr);
    EXPECT_EQ(error, kVrInitNotInitialised);

    // Starts again after the failed attempt and must get a new token. The two settings each take
    // one thing away: the compositor comes back null although the system interface is there, and
    // the input version is reported as invalid.
    start("null_compositor\ninvalid_interface IVRInput_010\n");
    EXPECT_NE(VR_GetInitToken(), token);
    EXPECT_NE(get<IVRSystem>(kVrSystemVersion), nullptr);
    EXPECT_EQ(get<IVRCompositor>(kVrCompositorVersion), nullptr);
    EXPECT_TRUE(VR_IsInterfaceVersionValid(kVrSystemVersion));
    EXPECT_FALSE(VR_IsInterfaceVersionValid(kVrInputVersion));
    EXPECT_FALSE(VR_IsInterfaceVersionValid("IVRSystem_021"));
    EXPECT_EQ(get<IVRSystem>("IVRSystem_021"), nullptr);
    uint32_t running = VR_GetInitToken();
    VR_ShutdownInternal();
    // Shutting down changes the token too, so a caller that compares it with the one stored beside
    // its cached pointers can tell that they are stale.
    EXPECT_NE(VR_GetInitToken(), running);  // cached interfaces are dropped
}

TEST_F(VrRuntime, LensEyesAndDeviceTexts)
{
    // The lens reaches 1 to the left and 3 to the right at depth 1, so it is off centre and a
    // projection that ignored the shift would fail the edge checks. Device 3 is given class 4,
    // property 1000 a text, and property 1002 is declared absent.
    start(
        "eye_size 640 480\ntangents 1 3 2 2\nipd 0.5\ndevice 3 4\nproperty 0 1000 Test System\n"
        "absent_property 0 1002\n");
    IVRSystem* system = get<IVRSystem>(kVrSystemVersion);
    uint32_t w = 0, h = 0;
    system->GetRecommendedRenderTargetSize(&w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    // A point on the right edge of the lens at depth 1 lands on x = +1, on the left edge at -1.
    VrMatrix44 p = system->GetProjectionMatrix(0, 0.1f, 100.0f);
    // Projects a point at depth 1, where z is -1 as the view looks down the negative axis. With
    // m[3][2] = -1, the edges -1 and 3 need m[0][0] = m[0][2] = 0.5: x = 3 gives 1.5 - 0.5 = 1,
    // and x = -1 gives -0.5 - 0.5 = -1.
    auto ndcX = [&](float x) { return (p.m[0][0] * x + p.m[0][2] * -1.0f) / (p.m[3][2] * -1.0f); };
    EXPECT_NEAR(ndcX(3.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(ndcX(-1.0f), -1.0f, 1e-6f);
    float nearW = -0.1f * p.m[3][2], nearZ = p.m[2][2] * -0.1f + p.m[2][3];
    // A point on the near plane must land on -1, the near end of OpenGL's depth range, and not on
    // 0.
    EXPECT_NEAR(nearZ / nearW, -1.0f, 1e-4f);
    // Each eye sits half of the distance of 0.5 from the middle, the left at -0.25 and the right
    // at +0.25.
    EXPECT_NEAR(system->GetEyeToHeadTransform(0).m[0][3], -0.25f, 1e-7f);
    EXPECT_NEAR(system->GetEyeToHeadTransform(1).m[0][3], 0.25f, 1e-7f);
    EXPECT_EQ(system->GetTrackedDeviceClass(0), kVrClassHmd);
    EXPECT_EQ(system->GetTrackedDeviceClass(3), kVrClassTrackingReference);
    EXPECT_EQ(system->GetTrackedDeviceClass(64), kVrClassInvalid);

    int32_t error = -1;
    // Asking with no buffer returns the size needed: 11 characters of "Test System" and the
    // closing zero make 12. The second call, with exactly that size, succeeds.
    EXPECT_EQ(system->GetStringTrackedDeviceProperty(0, kVrPropTrackingSystemName, nullptr, 0, &error), 12u);
    EXPECT_EQ(error, kVrPropertyBufferTooSmall);
    char text[12];
    EXPECT_EQ(system->GetStringTrackedDeviceProperty(0, kVrPropTrackingSystemName, text, sizeof text, &error), 12u);
    EXPECT_EQ(error, kVrPropertySuccess);
    EXPECT_STREQ(text, "Test System");
    // An absent property returns 0 with its own error, so callers can tell it from a buffer that
    // is too small.
    EXPECT_EQ(system->GetStringTrackedDeviceProperty(0, kVrPropSerialNumber, nullptr, 0, &error), 0u);
    EXPECT_EQ(error, kVrPropertyUnknown);
}

TEST_F(VrRuntime, TimelineLatchesAtUpdateAndInactiveActionsReportNothingNew)
{
    // The timeline says what happens at which frame. UpdateActionState latches the input of the
    // current frame for the getters, and WaitGetPoses moves on to the next frame, so each step
    // below is an update, some reads and a wait.
    start(
        "wait_ms 0\nat 1 digital A 1\nat 2 digital A 0 inactive\nat 2 analog Ljoy -0.5 0.5\n"
        "at 3 digital A 0\nat 3 pose handleft valid\n");
    IVRInput* input = get<IVRInput>(kVrInputVersion);
    IVRCompositor* compositor = get<IVRCompositor>(kVrCompositorVersion);
    uint64_t set = 0, a = 0, ljoy = 0, hand = 0;
    ASSERT_EQ(input->GetActionSetHandle("/actions/demo", &set), kVrInputNone);
    input->GetActionHandle("/actions/demo/in/A", &a);
    input->GetActionHandle("/actions/demo/in/Ljoy", &ljoy);
    input->GetActionHandle("/actions/demo/in/handleft", &hand);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, ljoy);
    uint64_t again = 0;
    // Asking for the same path again must give the same handle.
    input->GetActionHandle("/actions/demo/in/A", &again);
    EXPECT_EQ(again, a);

    VrActiveActionSet active = {set, 0, 0, 0, 0};
    VrDigitalActionData d;
    VrAnalogActionData s;
    VrInputPoseActionData pose;
    VrTrackedDevicePose poses[kVrMaxTrackedDevices];
    // The caller's structure size must match exactly; one byte less is refused here, and 4 bytes
    // more in the digital read below.
    EXPECT_EQ(input->UpdateActionState(&active, sizeof active - 1, 1), kVrInputInvalidSize);
    ASSERT_EQ(input->UpdateActionState(&active, sizeof active, 1), kVrInputNone);
    ASSERT_EQ(input->GetDigitalActionData(a, &d, sizeof d, 0), kVrInputNone);
    EXPECT_TRUE(d.active && d.state && d.changed);
    EXPECT_EQ(input->GetDigitalActionData(0, &d, sizeof d, 0), kVrInputInvalidHandle);
    EXPECT_EQ(input->GetDigitalActionData(a, &d, sizeof d + 4, 0), kVrInputInvalidSize);
    compositor->WaitGetPoses(poses, kVrMaxTrackedDevices, nullptr, 0);

    input->UpdateActionState(&active, sizeof active, 1);  // frame 2
    input->GetDigitalActionData(a, &d, sizeof d, 0);
    // A is already 0 in this frame, but inactive.
    EXPECT_FALSE(d.active);
    input->GetAnalogActionData(ljoy, &s, sizeof s, 0);
    EXPECT_TRUE(s.active);
    EXPECT_FLOAT_EQ(s.x, -0.5f);
    EXPECT_FLOAT_EQ(s.y, 0.5f);
    input->GetPoseActionDataForNextFrame(hand, kVrUniverseStanding, &pose, sizeof pose, 0);
    EXPECT_FALSE(pose.active);
    compositor->WaitGetPoses(poses, kVrMaxTrackedDevices, nullptr, 0);

    input->UpdateActionState(&active, sizeof active, 1);  // frame 3
    input->GetDigitalActionData(a, &d, sizeof d, 0);
    // The release is reported here, in the first frame where A is active again, even though its
    // value had gone to 0 while inactive.
    EXPECT_TRUE(d.active && !d.state && d.changed);
    input->GetPoseActionDataForNextFrame(hand, kVrUniverseStanding, &pose, sizeof pose, 0);
    EXPECT_TRUE(pose.active && pose.pose.poseIsValid);
    // Counting starts at 1 and two waits have passed.
    EXPECT_EQ(vrSimFrame(), 3);
}

TEST_F(VrRuntime, HeadPoseFromItsFrameAndOnlyConfiguredDevicesAreValid)
{
    // Device 1 is left out so its pose must be invalid, while the headset, device 0, is valid
    // without a device line.
    start("wait_ms 0\ndevice 2 2\nat 2 head 1 2 3\n");
    IVRCompositor* compositor = get<IVRCompositor>(kVrCompositorVersion);
    VrTrackedDevicePose poses[kVrMaxTrackedDevices];
    compositor->WaitGetPoses(poses, kVrMaxTrackedDevices, nullptr, 0);  // frame 1: still at the origin
    EXPECT_TRUE(poses[0].poseIsValid);
    EXPECT_FALSE(poses[1].poseIsValid);
    EXPECT_TRUE(poses[2].poseIsValid);
    EXPECT_EQ(poses[0].deviceToAbsoluteTracking.m[2][3], 0.0f);
    compositor->WaitGetPoses(poses, kVrMaxTrackedDevices, nullptr, 0);  // frame 2
    // The position is the last column of the matrix: x, y and z in rows 0 to 2.
    EXPECT_EQ(poses[0].deviceToAbsoluteTracking.m[0][3], 1.0f);
    EXPECT_EQ(poses[0].deviceToAbsoluteTracking.m[1][3], 2.0f);
    EXPECT_EQ(poses[0].deviceToAbsoluteTracking.m[2][3], 3.0f);
}

TEST_F(VrRuntime, ManifestMustBeAnAbsolutePathToAFile)
{
    start("");
    IVRInput* input = get<IVRInput>(kVrInputVersion);
    // A relative path is a bad parameter, while an absolute path to a file that does not exist
    // gives a different error.
    EXPECT_EQ(input->SetActionManifestPath("actions.json"), kVrInputInvalidParam);
    EXPECT_EQ(input->SetActionManifestPath("/nonexistent/actions.json"), kVrInputMismatchedActionManifest);
    std::string path = ::testing::TempDir() + "/actions.json";
    std::ofstream(path) << "{}";
    EXPECT_EQ(input->SetActionManifestPath(path.c_str()), kVrInputNone);
    EXPECT_EQ(input->TriggerHapticVibrationAction(0, 0, 1, 4, 1, 0), kVrInputInvalidHandle);
}

// Built on GlTest for its GL context, so it cannot share VrRuntime's clean-up and repeats it: shut
// the runtime down, then forget the settings.
class VrRuntimeGl : public GlTest {
protected:
    void TearDown() override
    {
        VR_ShutdownInternal();
        vrSimReset();
    }
};

TEST_F(VrRuntimeGl, SubmitDumpsTheEyeTopRowFirstAndRestoresEveryBinding)
{
    std::string dir = ::testing::TempDir();
    std::string why;
    ASSERT_TRUE(vrSimUseSettingsText(("dump_dir " + dir + "\ndump_frames 1\n").c_str(), &why)) << why;
    VrInitError error = -1;
    VR_InitInternal2(&error, kVrApplicationScene, nullptr);
    ASSERT_EQ(error, kVrInitNone);
    auto* compositor = static_cast<IVRCompositor*>(VR_GetGenericInterface(kVrCompositorVersion, &error));

    // A 2 x 2 eye texture: bottom row (GL row 0) red, top row blue.
    const uint8_t pixels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    GLuint eye = 0, other = 0, pack = 0;
    glGenTextures(1, &eye);
    glBindTexture(GL_TEXTURE_2D, eye);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glGenTextures(1, &other);
    // Sets up state that a read-back has to change and put back: another texture on unit 0, unit 3
    // active, an alignment of 8 and a bound pack buffer. Left alone, the last two would spoil the
    // dump: two RGB pixels are 6 bytes and would be padded to 8, and the pixels would go to the
    // buffer instead of to memory.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, other);
    glActiveTexture(GL_TEXTURE3);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glGenBuffers(1, &pack);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);

    // The handle field carries the GL texture number itself, widened to pointer size; it is not an
    // address.
    VrTexture texture = {reinterpret_cast<void*>(uintptr_t(eye)), kVrTextureOpenGL, kVrColourSpaceGamma};
    EXPECT_EQ(compositor->Submit(0, &texture, nullptr, 0), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    GLint value = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE3);
    // A texture binding is read from the active unit, so unit 0 is selected only after the active
    // unit has been checked.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), other);
    glGetIntegerv(GL_PACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 8);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &value);
    EXPECT_EQ(GLuint(value), pack);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);

    std::ifstream f(dir + "/left-0001.ppm", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string ppm = s.str();
    const std::string header = "P6\n2 2\n255\n";
    // The 2 x 2 image holds 3 bytes a pixel, 12 in all, after the text header; alpha is dropped.
    ASSERT_EQ(ppm.size(), header.size() + 12);
    EXPECT_EQ(ppm.substr(0, header.size()), header);
    // GL stores the bottom row first and the image file the top row first, so the rows must come
    // out swapped.
    const unsigned char expected[12] = {0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0};  // blue row first
    for (int k = 0; k < 12; k++) EXPECT_EQ((unsigned char)ppm[header.size() + k], expected[k]) << k;
    std::remove((dir + "/left-0001.ppm").c_str());
    glDeleteTextures(1, &eye);
    glDeleteTextures(1, &other);
    glDeleteBuffers(1, &pack);

    VrTexture wrong = {reinterpret_cast<void*>(uintptr_t(eye)), 0, kVrColourSpaceGamma};
    EXPECT_NE(compositor->Submit(1, &wrong, nullptr, 0), 0);
    // Neither the accepted left eye nor the refused right eye raises the count.
    EXPECT_EQ(vrSimSubmitCount(), 0);
}

}  // namespace
