// Shadows in the player, end to end: a package written by kru-pack with the
// demo floor and cube turned upright (--demo-upright: the cube stands on the
// floor's upper face, the camera above them, the daylight falling along
// (0, 0.8, 0.6)), built for super render at load, played in the simulated
// headset with shadows on. Which floor points lie in the cube's shadow is
// computed here from the light and the cube's corners; where they show in
// the eye from the orbit camera, the lens and the virtual screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "base/math3d.h"
#include "scene/scene_context.h"
#include "tests/app/host/host_run.h"
#include "tests/app/host/orbit_eye_pixel.h"

namespace {

constexpr float kFloorTop = -0.5f;                 // the floor's upper face (the engine's y points down)
constexpr float kCubeTop = -2.5f;                  // the cube: x and z -1 to 1, y -2.5 to -0.5
constexpr Vector3 kDaylight = {0.0f, 0.8f, 0.6f};  // the daylight --demo-upright stores
const OrbitEye kCamera{-400.0f};

struct Point2 {
    float x, z;
};

// The cube's eight corners.
std::vector<Vector3> cubeCorners()
{
    std::vector<Vector3> out;
    for (int i = 0; i < 8; i++)
        out.push_back({(i & 1) ? 1.0f : -1.0f, (i & 2) ? kCubeTop : kFloorTop, (i & 4) ? 1.0f : -1.0f});
    return out;
}

float cross(Point2 o, Point2 a, Point2 b) { return (a.x - o.x) * (b.z - o.z) - (a.z - o.z) * (b.x - o.x); }

// The convex hull (counter-clockwise in x, z) of the points.
std::vector<Point2> hull(std::vector<Point2> p)
{
    std::sort(p.begin(), p.end(), [](Point2 a, Point2 b) { return a.x < b.x || (a.x == b.x && a.z < b.z); });
    std::vector<Point2> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); i++) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) k--;
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i > 0; i--) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) k--;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

// The signed distance of q inside the convex polygon (negative outside).
float inside(const std::vector<Point2>& polygon, Point2 q)
{
    float depth = 1e9f;
    for (size_t i = 0; i < polygon.size(); i++) {
        const Point2 a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        const float length = std::hypot(b.x - a.x, b.z - a.z);
        depth = std::min(depth, cross(a, b, q) / length);
    }
    return depth;
}

// The cube's shadow on the floor: its foot and its corners carried onto the
// floor's plane, along the daylight or away from a point light.
std::vector<Point2> daylightShadow(Vector3 d)
{
    std::vector<Point2> points;
    for (Vector3 c : cubeCorners()) {
        const float t = (kFloorTop - c.y) / d.y;
        points.push_back({c.x + t * d.x, c.z + t * d.z});
    }
    return hull(points);
}

std::vector<Point2> pointLightShadow(Vector3 light)
{
    std::vector<Point2> points;
    for (Vector3 c : cubeCorners()) {
        const float t = (kFloorTop - light.y) / (c.y - light.y);
        points.push_back({light.x + t * (c.x - light.x), light.z + t * (c.z - light.z)});
    }
    return hull(points);
}

// Whether the camera sees floor point q clear of the cube (the segment from
// the eye misses the cube's box grown by 0.2, a few pixels at this distance).
bool seen(Vector3 q)
{
    const Vector3 e = kCamera.eye();
    const float lo[3] = {-1.2f, kCubeTop - 0.2f, -1.2f}, hi[3] = {1.2f, kFloorTop + 0.2f, 1.2f};
    const float from[3] = {e.x, e.y, e.z}, dir[3] = {q.x - e.x, q.y - e.y, q.z - e.z};
    float t0 = 0.0f, t1 = 0.999f;
    for (int k = 0; k < 3; k++) {
        if (std::fabs(dir[k]) < 1e-6f) {
            if (from[k] < lo[k] || from[k] > hi[k]) return true;
            continue;
        }
        float a = (lo[k] - from[k]) / dir[k], b = (hi[k] - from[k]) / dir[k];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return true;
    }
    return false;
}

// A white 16 x 16 texture for slot 0: with a texture in use the load makes
// its flat bump map, which the lighting effects read.
bool writeWhiteTexture(const std::string& path)
{
    std::vector<unsigned char> pixels(16 * 16 * 4, 255);
    ImageBuffer image;
    image.pixels = pixels.data();
    image.width = image.height = 16;
    return savePNGRgbFile(path.c_str(), &image, 0) == 0;
}

// The player's folder with the upright demo package in the render mode and
// the scene script around the loop's lines; empty on failure.
std::string shadowFolder(int mode, const std::string& open, const std::string& loop)
{
    std::string folder = newRunFolder();
    const std::string script = folder + "/main.kru", texture = folder + "/white.png";
    {
        std::ofstream f(script);
        f << "int frames;\n"
             "void OPEN()\n{\n    frames = 0;\n"
          << open
          << "    setShadows(1);\n}\n"
             "void LOOP()\n{\n    frames = frames + 1;\n"
          << loop
          << "    if (frames >= 12) stopKRU();\n}\n"
             "void CLOSE()\n{\n}\n";
    }
    if (!writeWhiteTexture(texture)) return "";
    std::string player = KRU_PLAYER;
    std::string command =
        "mkdir -p '" + folder + "/bin/data' && cp '" + player + "' '" KRU_SOURCE_DIR "/app/main/actions.json' '" +
        folder + "/bin/' && cp '" KRU_SOURCE_DIR "/app/main/player.conf' '" + folder +
        "/bin/data/' && '" KRU_PACK "' -o '" + folder + "/bin/data/demo.pak' --script '" + script +
        "' --texture '0=" + texture + "' --demo-geometry --demo-upright --super-render --render-mode " +
        std::to_string(mode) + " > /dev/null";
    if (std::system(command.c_str()) != 0) return "";
    return folder;
}

HostRun play(const std::string& folder, const std::string& frames)
{
    return runHost(
        "eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nipd 0\nwait_ms 11\nend_after 2000\n"
        "dump_frames " +
            frames + "\n",
        "", folder + "/bin/kru_player", folder);
}

int channel(const PpmImage& image, Vector3 q, int c)
{
    const EyePixel p = kCamera.pixel(q);
    return image.at(p.x, p.y, c);
}

// The floor points of a grid over the floor near the cube that the camera
// sees, on the screen, at least `margin` inside or outside each shadow.
std::vector<Vector3> floorSamples(const std::vector<std::vector<Point2>>& shadows, float margin)
{
    std::vector<Vector3> out;
    for (float x = -5.0f; x <= 5.0f; x += 0.25f)
        for (float z = -3.0f; z <= 3.0f; z += 0.25f) {
            const Vector3 q = {x, kFloorTop, z};
            bool clear = seen(q) && !(std::fabs(x) <= 1.0f && std::fabs(z) <= 1.0f);
            for (const auto& s : shadows) clear = clear && std::fabs(inside(s, {x, z})) >= margin;
            const EyePixel p = kCamera.pixel(q);
            if (clear && p.x > 170 && p.x < 830 && p.y > 200 && p.y < 715) out.push_back(q);
        }
    return out;
}

// The daylight's shadow of the cube in every render mode. The lit floor is
// Tex x Ambient + Tex x Color x clamp(2 n.l, 0, 1) with Tex white and the
// flat bump map: on the floor's upper face n.l = 0.8 (n = (0, -1, 0),
// l = -daylight), so the clamp is 1 and a lit pixel is 255 x min(Ambient +
// Color, 1) per channel; in the shadow the ambient term alone is left.
TEST(PlayerShadow, TheCubesDaylightShadowDarkensTheFloorInEveryRenderMode)
{
    SceneContextPtr defaults = makeSceneContext();  // the package's ambient and daylight colour
    ASSERT_TRUE(defaults);
    const float ambient[3] = {defaults->ambient.x, defaults->ambient.y, defaults->ambient.z};
    const float colour[3] = {defaults->dayLightColor.x, defaults->dayLightColor.y, defaults->dayLightColor.z};
    const std::vector<Point2> shadow = daylightShadow(kDaylight);
    // The shadow reaches 2 x 0.6 / 0.8 = 1.5 past the cube's front face.
    ASSERT_NEAR(inside(shadow, {0.0f, 2.4f}), 0.1f, 1e-4f);
    const std::vector<Vector3> samples = floorSamples({shadow}, 0.2f);
    int shadowed = 0, lit = 0;
    for (const Vector3& q : samples) (inside(shadow, {q.x, q.z}) > 0 ? shadowed : lit)++;
    ASSERT_GE(shadowed, 8);
    ASSERT_GE(lit, 100);
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        const std::string folder = shadowFolder(mode, "", "");
        ASSERT_FALSE(folder.empty());
        HostRun run = play(folder, "8");
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        PpmImage eye = readPpm(folder + "/left-0008.ppm");
        ASSERT_TRUE(eye.ok());
        for (const Vector3& q : samples) {
            const bool inShadow = inside(shadow, {q.x, q.z}) > 0;
            for (int c = 0; c < 3; c++) {
                const float expected = 255.0f * (inShadow ? ambient[c] : std::min(ambient[c] + colour[c], 1.0f));
                EXPECT_NEAR(channel(eye, q, c), expected, 4.0f)
                    << (inShadow ? "shadowed " : "lit ") << q.x << "," << q.z << " channel " << c;
            }
        }
    }
}

// A point light the script draws each frame with shadows moves from one side
// of the cube to the other (daylight colour 0): before the move the floor is
// dark in the shadow computed from the first position and lit in the one of
// the second, after it the other way round. Modes 1 to 3 (the light's four
// maps, read by its effects or, in mode 1, resolved into the stencil on the
// world objects they were drawn around; in mode 0 its stencil volumes are
// cast by added objects, clones and skinned objects only, and the demo cube
// is a world object).
TEST(PlayerShadow, AScriptLightsShadowMovesWithTheLight)
{
    SceneContextPtr defaults = makeSceneContext();
    ASSERT_TRUE(defaults);
    const float ambient = 255.0f * defaults->ambient.x;
    const Vector3 before = {-2.5f, -4.5f, 0.0f}, after = {2.5f, -4.5f, 0.0f};
    const std::vector<Point2> first = pointLightShadow(before), second = pointLightShadow(after);
    // The top corners fall twice as far from the light as they stand: the
    // first shadow reaches x = -2.5 + 2 x 3.5 = 4.5.
    ASSERT_NEAR(inside(first, {4.4f, 0.0f}), 0.1f, 1e-4f);
    const std::vector<Vector3> samples = floorSamples({first, second}, 0.3f);
    std::vector<Vector3> onlyFirst, onlySecond;
    for (const Vector3& q : samples) {
        const bool a = inside(first, {q.x, q.z}) > 0, b = inside(second, {q.x, q.z}) > 0;
        if (a && !b) onlyFirst.push_back(q);
        if (b && !a) onlySecond.push_back(q);
    }
    ASSERT_GE(onlyFirst.size(), 20u);
    ASSERT_GE(onlySecond.size(), 20u);
    const std::string open = "    vector black = {0, 0, 0};\n    setDayLightColor(black);\n";
    const std::string loop =
        "    vector c = {1, 1, 1};\n"
        "    vector a = {-2.5, -4.5, 0};\n"
        "    vector b = {2.5, -4.5, 0};\n"
        "    if (frames < 6) drawLight(a, c, 0.1, 1);\n"
        "    else drawLight(b, c, 0.1, 1);\n";
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        const std::string folder = shadowFolder(mode, open, loop);
        ASSERT_FALSE(folder.empty());
        HostRun run = play(folder, "3 11");
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        PpmImage early = readPpm(folder + "/left-0003.ppm"), late = readPpm(folder + "/left-0011.ppm");
        ASSERT_TRUE(early.ok() && late.ok());
        // In a shadow the ambient term alone; lit by the light, far above it.
        auto dark = [&](const PpmImage& image, Vector3 q) { return std::fabs(channel(image, q, 0) - ambient) <= 4.0f; };
        auto bright = [&](const PpmImage& image, Vector3 q) { return channel(image, q, 0) > ambient + 100.0f; };
        for (const Vector3& q : onlyFirst) {
            EXPECT_TRUE(dark(early, q)) << "first shadow, before: " << q.x << "," << q.z;
            EXPECT_TRUE(bright(late, q)) << "first shadow, after: " << q.x << "," << q.z;
        }
        for (const Vector3& q : onlySecond) {
            EXPECT_TRUE(bright(early, q)) << "second shadow, before: " << q.x << "," << q.z;
            EXPECT_TRUE(dark(late, q)) << "second shadow, after: " << q.x << "," << q.z;
        }
    }
}

}  // namespace
