// What the headset sees, pixel by pixel: the virtual screen showing the
// engine's offscreen image over the floor grid, placed by the configured lens
// tangents, eye distance and head pose, and the companion window.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/app/host/host_run.h"

namespace {

// The scene as the host draws it: the screen's corners x +-8.25, y +-6.5
// lifted by 1, at z = -8; the floor at y = -8 + 1.
constexpr float kHalfWidth = 8.25f, kTop = 7.5f, kBottom = -5.5f, kScreenZ = -8.0f;

struct Lens {
    int width, height;
    float tangent;  // all four half-angle tangents
};

// First and last pixel whose centre lies inside [a, b) along an axis of n pixels.
void pixelSpan(float a, float b, int* first, int* last)
{
    *first = int(std::ceil(a - 0.5f));
    *last = int(std::ceil(b - 0.5f)) - 1;
}

// Columns of the screen for an eye whose view moves world x by dx and z by dz.
void expectedColumns(const Lens& lens, float dx, float dz, int* first, int* last)
{
    float depth = -(kScreenZ + dz);
    auto column = [&](float x) { return ((x + dx) / (depth * lens.tangent) + 1.0f) / 2.0f * float(lens.width); };
    pixelSpan(column(-kHalfWidth), column(kHalfWidth), first, last);
}

void expectedRows(const Lens& lens, float dz, int* first, int* last)
{
    float depth = -(kScreenZ + dz);
    auto row = [&](float y) { return (1.0f - y / (depth * lens.tangent)) / 2.0f * float(lens.height); };
    pixelSpan(row(kTop), row(kBottom), first, last);
}

bool patternColour(const PpmImage& image, int x, int y)
{
    return image.is(x, y, 255, 0, 0) || image.is(x, y, 0, 255, 0) || image.is(x, y, 0, 0, 255) ||
           image.is(x, y, 255, 255, 0);
}

// The screen's extent along row y and along column x, from the pattern's colours.
void measuredColumns(const PpmImage& image, int y, int* first, int* last)
{
    *first = *last = -1;
    for (int x = 0; x < image.width; x++)
        if (patternColour(image, x, y)) {
            if (*first < 0) *first = x;
            *last = x;
        }
}

void measuredRows(const PpmImage& image, int x, int* first, int* last)
{
    *first = *last = -1;
    for (int y = 0; y < image.height; y++)
        if (patternColour(image, x, y)) {
            if (*first < 0) *first = y;
            *last = y;
        }
}

HostRun runScene(const std::string& extra)
{
    return runHost("eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nwait_ms 11\nend_after 2\ndump_frames 1 2\n" + extra);
}

const Lens kReference = {1000, 1000, 1.5f};

TEST(PlayerScreenshot, VirtualScreenSkyAndFloorAtTheReferenceLens)
{
    HostRun run = runScene("ipd 0\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    PpmImage eye = readPpm(run.dir + "/left-0002.ppm");
    ASSERT_TRUE(eye.ok());
    ASSERT_EQ(eye.width, 1000);

    int first, last, wantFirst, wantLast;
    measuredColumns(eye, 400, &first, &last);
    expectedColumns(kReference, 0, 0, &wantFirst, &wantLast);
    EXPECT_NEAR(first, wantFirst, 1);
    EXPECT_NEAR(last, wantLast, 1);
    EXPECT_NEAR(first, 156, 1);
    EXPECT_NEAR(last, 843, 1);
    measuredRows(eye, 300, &first, &last);
    expectedRows(kReference, 0, &wantFirst, &wantLast);
    EXPECT_NEAR(first, wantFirst, 1);
    EXPECT_NEAR(last, wantLast, 1);
    EXPECT_NEAR(first, 188, 1);
    EXPECT_NEAR(last, 729, 1);

    // What the engine drew top-left shows top-left: the GL-top quadrants are at the top.
    EXPECT_TRUE(eye.is(300, 300, 255, 0, 0));
    EXPECT_TRUE(eye.is(700, 300, 0, 255, 0));
    EXPECT_TRUE(eye.is(300, 650, 0, 0, 255));
    EXPECT_TRUE(eye.is(700, 650, 255, 255, 0));

    // The sky is cleared to black; the floor never rises above the horizon.
    for (int y = 0; y <= 185; y++)
        for (int x = 0; x < eye.width; x++) ASSERT_TRUE(eye.is(x, y, 0, 0, 0)) << x << "," << y;

    // The major line x = 0 (grey 0.4 -> 102) runs down the middle below the
    // screen only: the screen, drawn later and nearer, covers the rest. It
    // lies on the boundary between columns 499 and 500.
    // Where a minor line crosses it, the minor line's grey 64 may win the tie.
    auto grey102 = [&](int y) { return eye.is(499, y, 102, 102, 102) || eye.is(500, y, 102, 102, 102); };
    auto grey64 = [&](int y) { return eye.is(499, y, 64, 64, 64) || eye.is(500, y, 64, 64, 64); };
    int crossings = 0;
    for (int y = 731; y < eye.height; y++) {
        EXPECT_TRUE(grey102(y) || grey64(y)) << y;
        crossings += !grey102(y);
    }
    EXPECT_LE(crossings, 8);
    for (int y = 0; y < 729; y++) EXPECT_FALSE(grey102(y)) << y;
    // A minor line (0.25 -> 64) crosses the floor left of the screen.
    int minor = 0;
    for (int y = 730; y < eye.height; y++) minor += eye.is(100, y, 64, 64, 64);
    EXPECT_GT(minor, 0);
}

TEST(PlayerScreenshot, EyeDistanceMovesEachEyesScreen)
{
    HostRun run = runScene("ipd 1.0\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    PpmImage left = readPpm(run.dir + "/left-0002.ppm"), right = readPpm(run.dir + "/right-0002.ppm");
    ASSERT_TRUE(left.ok() && right.ok());
    int first, last, wantFirst, wantLast;
    measuredColumns(left, 400, &first, &last);
    expectedColumns(kReference, 0.5f, 0, &wantFirst, &wantLast);  // the left eye sits at x = -0.5
    EXPECT_NEAR(first, wantFirst, 1);
    EXPECT_NEAR(last, wantLast, 1);
    EXPECT_NEAR(first, 177, 1);
    EXPECT_NEAR(last, 864, 1);
    measuredColumns(right, 400, &first, &last);
    expectedColumns(kReference, -0.5f, 0, &wantFirst, &wantLast);
    EXPECT_NEAR(first, wantFirst, 1);
    EXPECT_NEAR(last, wantLast, 1);
    EXPECT_NEAR(first, 135, 1);
    EXPECT_NEAR(last, 822, 1);
}

TEST(PlayerScreenshot, HeadPoseShowsOneFrameLate)
{
    HostRun run = runScene("ipd 0\nat 1 head 0 0 2\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    PpmImage frame1 = readPpm(run.dir + "/left-0001.ppm"), frame2 = readPpm(run.dir + "/left-0002.ppm");
    ASSERT_TRUE(frame1.ok() && frame2.ok());
    int first, last, wantFirst, wantLast;
    measuredColumns(frame1, 400, &first, &last);
    EXPECT_NEAR(first, 156, 1);  // still the identity head: its pose comes with frame 1's wait
    EXPECT_NEAR(last, 843, 1);
    measuredColumns(frame2, 450, &first, &last);
    expectedColumns(kReference, 0, -2.0f, &wantFirst, &wantLast);  // the head moved back by 2
    EXPECT_NEAR(first, wantFirst, 1);
    EXPECT_NEAR(last, wantLast, 1);
    EXPECT_NEAR(first, 225, 1);
    EXPECT_NEAR(last, 775, 1);
}

TEST(PlayerScreenshot, CompanionWindowIsTheLeftEyeAt640By512)
{
    HostRun run = runScene("ipd 1.0\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    PpmImage eye = readPpm(run.dir + "/left-0002.ppm"), companion = readPpm(run.dir + "/companion-0002.ppm");
    ASSERT_TRUE(eye.ok() && companion.ok());
    ASSERT_EQ(companion.width, 640);
    ASSERT_EQ(companion.height, 512);
    int compared = 0;
    for (int y = 4; y < 512; y += 8)
        for (int x = 4; x < 640; x += 8) {
            int ex = int((float(x) + 0.5f) * 1000.0f / 640.0f), ey = int((float(y) + 0.5f) * 1000.0f / 512.0f);
            bool uniform = true;  // only where the eye's colour does not change nearby
            for (int dy = -3; dy <= 3 && uniform; dy++)
                for (int dx = -3; dx <= 3 && uniform; dx++) {
                    int sx = std::min(std::max(ex + dx, 0), 999), sy = std::min(std::max(ey + dy, 0), 999);
                    for (int c = 0; c < 3; c++) uniform = uniform && eye.at(sx, sy, c) == eye.at(ex, ey, c);
                }
            if (!uniform) continue;
            compared++;
            for (int c = 0; c < 3; c++) ASSERT_NEAR(companion.at(x, y, c), eye.at(ex, ey, c), 2) << x << "," << y;
        }
    EXPECT_GT(compared, 3000);
}

}  // namespace
