// The gallery in the player: every scene script of app/demo/gallery/, packed
// by the build into build/demo/gallery/<name>.pak with its "// pack:" line's
// options, is played once in the real player in the simulated headset, and
// the rows of one table check what it shows in the left eye's images.
//
// A row names its scene, the frame it reads, one or two image regions, the
// check and its thresholds. A region is a rectangle of the eye image in eye
// pixels, stated one of three ways:
//   eyeRect(x0, y0, x1, y1)     eye pixels of the 1000 x 1000 eye directly;
//   screenRect(x0, y0, x1, y1)  pixels of the engine's offscreen image (the
//                               2457 x 1536 picture a script's 2D natives draw
//                               on, top left origin), as the headset's virtual
//                               screen shows them;
//   around(p, half)             the square of +-half eye pixels around p, where
//                               p is a world point as a camera shows it:
//                               OrbitEye{ydep, zoom}.pixel({x, y, z}) for the
//                               package's orbit camera, LookEye{from, target}
//                               .pixel({x, y, z}) for a script's own camera
//                               (tests/app/host/orbit_eye_pixel.h).
// x0, y0 are inside a rectangle, x1, y1 just past it. The eyes are 1000 x 1000
// with every lens tangent 1.5 and no eye distance, so the left eye sees what
// the right one does; the virtual screen spans eye columns 156 to 843 and rows
// 188 to 729.
//
// The checks (a colour matches when every channel is within `tolerance`):
//   Present   every colour of `colours` covers at least `amount` of region a
//             (a fraction 0 to 1; a tiny fraction says "some pixels");
//   Absent    no colour of `colours` covers more than `amount` of region a;
//   Darker    region a's mean luminance is below region b's by `amount` or more
//             (0 to 255); Brighter: above it;
//   Tinted    region a's mean colour leans towards colours[0]: its departure
//             from its own grey, along the colour's departure from its grey,
//             is `amount` or more (0 to 255); NotTinted: it is below `amount`;
//   Leans     the same lean measured as a share of the region's own grey,
//             in percent, so that a dim and a bright pixel of one hue lean
//             alike (the colour itself leans by the length of its departure
//             from its grey in percent of that grey: (230, 140, 40) 98,
//             (170, 190, 255) 30); NotLeans: it leans less than `amount`;
//   Differs   at least `amount` of region a's pixels change by more than
//             `tolerance` in some channel between `frame` and `frame2`;
//   Steady    at most `amount` of them do.
//
// A scene's script must not end before the last frame its rows read; the
// headset ends the run a few frames after it. With KRU_GALLERY_DUMPS=DIR the
// runs are kept in DIR/<scene>/ (left-NNNN.ppm and the player's output) to be
// looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_main.h"
#include "tests/app/host/host_run.h"
#include "tests/app/host/orbit_eye_pixel.h"

namespace {

struct Rgb {
    int r, g, b;
};

struct Region {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

[[maybe_unused]] Region eyeRect(int x0, int y0, int x1, int y1) { return {x0, y0, x1, y1}; }

Region screenRect(int x0, int y0, int x1, int y1)
{
    const EyePixel a =
        offscreenToEyePixel(float(x0) / float(kScreenTargetWidth), float(y0) / float(kScreenTargetHeight));
    const EyePixel b =
        offscreenToEyePixel(float(x1) / float(kScreenTargetWidth), float(y1) / float(kScreenTargetHeight));
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

[[maybe_unused]] Region around(EyePixel p, int half)
{
    return {p.x - half, p.y - half, p.x + half + 1, p.y + half + 1};
}

enum class Check { Present, Absent, Darker, Brighter, Tinted, NotTinted, Leans, NotLeans, Differs, Steady };

struct Row {
    const char* scene;
    int frame;
    Check check;
    Region a;
    Region b = {};   // Darker, Brighter: the region a is compared with
    int frame2 = 0;  // Differs, Steady: the other frame
    std::vector<Rgb> colours = {};
    int tolerance = 0;
    float amount = 0.0f;
    const char* what = "";
};

// ---- the table ----

// The eye rectangle of the world rectangle from (x0, y0) to (x1, y1) in the
// plane z = 0, as the camera shows it.
Region lookRect(const LookEye& eye, Vector2 a, Vector2 b)
{
    const EyePixel p = eye.pixel({a.x, a.y, 0.0f}), q = eye.pixel({b.x, b.y, 0.0f});
    return {std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
}

const std::vector<Row>& galleryRows()
{
    // The camera of the textured scene (setCameraV, setTargetV).
    const LookEye textured{{2.6f, -3.2f, -4.2f}, {0.0f, -1.0f, 0.0f}};
    // The corner squares of the quad scene: a quarter of the offscreen image's
    // width (614) and height (384) each, read 20 pixels inside their edges.
    // The physics drop: the camera at (0, -3, 7) looks at (0, -0.5, 0). The
    // box (edge 1) starts with its centre at y = -4 and rests on the floor's
    // upper face y = 0 (the engine's y points down), its centre at y = -0.5;
    // its front face is z = 0.5.
    const LookEye dropCamera{{0.0f, -3.0f, 7.0f}, {0.0f, -0.5f, 0.0f}};
    const Region dropStart = around(dropCamera.pixel({0.0f, -4.0f, 0.5f}), 4);
    const Region dropRest = around(dropCamera.pixel({0.0f, -0.5f, 0.5f}), 4);
    const Region dropFoot = around(dropCamera.pixel({0.0f, -0.1f, 0.5f}), 2);  // the face's lowest tenth
    const Region dropHead = around(dropCamera.pixel({0.0f, -0.9f, 0.5f}), 2);  // its highest tenth
    // The walking figure: the camera at (3.5, -3, 5) looks at (3.5, -1.5, 0).
    // The figure's upper half (x 2.5 to 3.5, y -2.5 to -1.5, front face
    // z = 0.5) follows the hips alone: key 1 moves it by -0.5 along x (frame
    // 0, 60, ...: t = 0), key 2 by 1.5 (frame 30, 90, ...: t = 1).
    const LookEye walkCamera{{3.5f, -3.0f, 5.0f}, {3.5f, -1.5f, 0.0f}};
    const Region walkBack = around(walkCamera.pixel({2.5f, -2.0f, 0.5f}), 4);
    const Region walkAhead = around(walkCamera.pixel({4.5f, -2.0f, 0.5f}), 4);
    const Region walkPath = {std::min(walkBack.x0, walkAhead.x0) - 20, std::min(walkBack.y0, walkAhead.y0) - 20,
                             std::max(walkBack.x1, walkAhead.x1) + 20, std::max(walkBack.y1, walkAhead.y1) + 40};
    // The metaballs: the camera at (0, -3, 6) looks at (0, -1, 0). Balls of
    // radius 1 at x -1.2 and 1.2 (y -1), one of 0.7 at (0, -2, 0); the field
    // (the sum of R x 1000 / d^2) reaches the iso potential 1000 in front of
    // each big ball near z = 1.1, and stays below it under the small one at
    // (0, -0.1, 0), where the floor shows between the two.
    const LookEye blobCamera{{0.0f, -3.0f, 6.0f}, {0.0f, -1.0f, 0.0f}};
    const Region blobLeftBall = around(blobCamera.pixel({1.2f, -1.0f, 1.0f}), 4);
    const Region blobRightBall = around(blobCamera.pixel({-1.2f, -1.0f, 1.0f}), 4);
    const Region blobGap = around(blobCamera.pixel({0.0f, 0.1f, 0.0f}), 2);
    // The showcase (the bundled scene): the camera at (2.5, -3.5, 4.5) looks
    // at (0, -1, 0) over the upright demo floor (upper face y = -0.5) and
    // cube (x and z -1 to 1, y -2.5 to -0.5). The ball (radius 0.5, centre
    // y -1.5) circles at radius 3: at frame 60 a quarter turn from (0, 3)
    // to (x, z) = (3, 0), at frame 180 three quarters, at (-3, 0).
    const LookEye showCamera{{2.5f, -3.5f, 4.5f}, {0.0f, -1.0f, 0.0f}};
    const Region showCubeTop = around(showCamera.pixel({0.0f, -2.5f, 0.0f}), 5);
    const Region showFloor = around(showCamera.pixel({0.5f, -0.5f, 2.8f}), 8);
    const Region showBallLeft = around(showCamera.pixel({3.0f, -1.5f, 0.0f}), 4);
    const Region showBallRight = around(showCamera.pixel({-3.0f, -1.5f, 0.0f}), 3);
    const Region showBallPath = {
        std::min(showBallLeft.x0, showBallRight.x0), std::min(showBallLeft.y0, showBallRight.y0),
        std::max(showBallLeft.x1, showBallRight.x1), std::max(showBallLeft.y1, showBallRight.y1)};
    const std::vector<Rgb> cornerColours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    // The showcase's sun: rays along (-0.65, 0.75, -0.1), so a point h above
    // the floor casts h / 0.75 x (-0.65, -0.1) from its foot. The cube's top
    // (h 2) falls on x -2.73 to -0.73, z -1.27 to 0.73: (-2, 0.5) lies in its
    // shadow (0.23 inside), (-2, 2) in the sun. The ball's centre (h 1) at
    // frame 60 falls at (2.13, -0.13), its shadow a disc of about 0.5 round
    // it; (2.13, 1.5) lies in the sun.
    const Region showCubeShadow = around(showCamera.pixel({-2.0f, -0.5f, 0.5f}), 2);
    const Region showCubeSun = around(showCamera.pixel({-2.0f, -0.5f, 2.0f}), 2);
    const Region showBallShadow = around(showCamera.pixel({2.13f, -0.5f, -0.13f}), 3);
    const Region showBallSun = around(showCamera.pixel({2.13f, -0.5f, 1.5f}), 3);
    // The floor's upper face takes texture 0 along x only (u from 0 at x -10
    // to 1 at x 10, v 0): tiles.png's cells of 16 of its 64 texels make bands
    // 5 wide, terracotta from x -5 to 0, cream from 0 to 5.
    const Region showTerracotta = around(showCamera.pixel({-2.5f, -0.5f, 3.0f}), 4);
    const Region showCream = around(showCamera.pixel({2.5f, -0.5f, 3.0f}), 4);
    // The mirror: kru-pack's demo camera (ydep 100, zoom 8) sees the demo
    // cube (x and z -1 to 1, y 0 to 2) standing on the mirror's plane y = 2
    // (the engine's y points down), its front face z = 1. The face's centre
    // (0, 1, 1) shows in the mirror at its image in the plane, (0, 3, 1),
    // below the cube's foot; 0.6 past the cube's side, (-1.6, 3, 1), the
    // mirror shows the sky. The lamp (x 2.5) glints in the mirror's left
    // half; its right half, away from the glint, shows the sky through it
    // (the picture's lower band, the virtual screen's columns 156 to 843).
    const OrbitEye mirrorCamera{};
    const Region mirrorCubeFace = around(mirrorCamera.pixel({0.0f, 1.0f, 1.0f}), 10);
    const Region mirrorCubeImage = around(mirrorCamera.pixel({0.0f, 3.0f, 1.0f}), 10);
    const Region mirrorBesideImage = around(mirrorCamera.pixel({-1.6f, 3.0f, 1.0f}), 6);
    const Region mirrorRightHalf = eyeRect(580, 580, 840, 725);  // all mirror: it reaches past the camera
    // The point-light shadow scenes (shadow_scene.inc, one script a render
    // mode): the camera at (0, -6, 6.5) looks at (0, 0, 0.5); the floor's
    // upper face is y = 0 (the engine's y points down); the light is at
    // (0, -4, 0); the boxes, 2 high, stand at x -2 and x 2 (z -0.5 to 0.5)
    // and at z 2 (x -0.5 to 0.5). A box's upper corners, half-way from the
    // light to the floor, fall on the floor twice as far from the light's
    // foot as they stand: the box at x -2 shadows x -2.5 to -5, |z| up to
    // 0.5 + 0.5 (-x - 2.5) / 2.5 (0.74 at x -3.7); the box at z 2 shadows
    // z 2.5 to 5, |x| up to 0.72 at z 3.6; the box at x 2 mirrors the first.
    // Beside each shadow, at the same distance from the box's foot, the floor
    // is lit and no box is between it and the light. In a shadow the floor
    // is the ambient colour alone, 0.2 x white (51). Shadows are off until
    // frame 40: then the same places are lit.
    const LookEye shadowCamera{{0.0f, -6.0f, 6.5f}, {0.0f, 0.0f, 0.5f}};
    const Region shadowLeft = around(shadowCamera.pixel({-3.7f, 0.0f, 0.0f}), 5);
    const Region litBesideLeft = around(shadowCamera.pixel({-3.7f, 0.0f, -2.0f}), 5);
    const Region shadowRight = around(shadowCamera.pixel({3.7f, 0.0f, 0.0f}), 5);
    const Region litBesideRight = around(shadowCamera.pixel({3.7f, 0.0f, -2.0f}), 5);
    const Region shadowFront = around(shadowCamera.pixel({0.0f, 0.0f, 3.6f}), 5);
    const Region litBesideFront = around(shadowCamera.pixel({1.8f, 0.0f, 3.6f}), 5);
    const Rgb ambientOnly = {51, 51, 51};
    // The green square of the scenes' post-render function: (40, 40) to
    // (240, 160) of the offscreen image, read 10 pixels inside its edges.
    const Region shadowSceneMark = screenRect(50, 50, 230, 150);
    // The spot light: the camera at (0, -9, 9) looks at (0.5, 0, 0); the floor
    // y = 0 (stone, luminance 190.7 of 255), the spot at (0, -5, 0) straight
    // down with attenuation 0.5 and range 10, the ambient 0.1. The spot adds
    // Tex x Color x min(1, 2 x (5 / d) x (1 / 0.5) / d x f) at distance d
    // from it, f = 1 up to 0.7 x 10 and falling to 0 at 10: under it 0.8
    // (luminance 19 + 0.8 x 182 = 165), 4.6 to the side 0.43 (98), past
    // 8.66 to the side nothing (the ambient's 19). The box (edge 2, centre
    // (2.5, -1, 0)) shades the floor from x 3.5 out to 3.5 x 5 / 3 = 5.83
    // within z +-1.67 there: at (4.6, 0, 0) the ambient's 19 alone.
    const LookEye spotCamera{{0.0f, -9.0f, 9.0f}, {0.5f, 0.0f, 0.0f}};
    const Region spotUnder = around(spotCamera.pixel({0.0f, 0.0f, 0.0f}), 4);
    const Region spotOutside = around(spotCamera.pixel({-10.0f, 0.0f, 0.0f}), 4);
    const Region spotShadow = around(spotCamera.pixel({4.6f, 0.0f, 0.0f}), 4);
    const Region spotMirror = around(spotCamera.pixel({-4.6f, 0.0f, 0.0f}), 4);
    // The daylight: the camera at (0, -10, 10) looks at (0.5, 0, -0.5); the
    // sun's rays along (0.6, 0.768, -0.224) with colour (0.45, 0.45, 0.42),
    // the ambient (0.15, 0.15, 0.17). A box's top corner at height h falls
    // h / 0.768 x (0.6, -0.224) from its foot: the cube (x -4 to -2, z -1 to
    // 1, height 2) shades x -2.44 to -0.44, z -1.58 to 0.42 beyond its foot;
    // the tower (x 2.25 to 3.75, z -2.75 to -1.25, height 3) x 4.59 to 6.09,
    // z -3.63 to -2.13. Render mode 2 lights the floor with Tex x (min(1, 2
    // x 0.768 x Color) + Ambient): luminance 160 in the sun, Tex x Ambient
    // (29) in a shadow.
    const LookEye dayCamera{{0.0f, -10.0f, 10.0f}, {0.5f, 0.0f, -0.5f}};
    const Region dayCubeShadow = around(dayCamera.pixel({-1.2f, 0.0f, -0.6f}), 4);
    const Region dayCubeSun = around(dayCamera.pixel({-1.2f, 0.0f, 1.9f}), 4);
    const Region dayTowerShadow = around(dayCamera.pixel({5.3f, 0.0f, -2.9f}), 4);
    const Region dayTowerSun = around(dayCamera.pixel({5.3f, 0.0f, -0.3f}), 4);
    // The particle fountain's camera and a drop's colour; the 3D text's
    // camera and its lit gold (both explained at their rows).
    const LookEye fountainCamera{{0.0f, -2.5f, -5.5f}, {0.0f, -2.5f, 0.0f}};
    const Rgb drop = {85, 135, 165};
    const LookEye textCamera{{0.0f, -1.5f, -4.0f}, {0.0f, -1.5f, 0.0f}};
    const Rgb gold = {150, 105, 20};
    // clang-format off
    static const std::vector<Row> rows = {
        {.scene = "quads", .frame = 30, .check = Check::Present, .a = screenRect(20, 20, 594, 364),
         .colours = {{255, 0, 0}}, .tolerance = 2, .amount = 0.98f, .what = "red square top left"},
        {.scene = "quads", .frame = 30, .check = Check::Present, .a = screenRect(1863, 20, 2437, 364),
         .colours = {{0, 255, 0}}, .tolerance = 2, .amount = 0.98f, .what = "green square top right"},
        {.scene = "quads", .frame = 30, .check = Check::Present, .a = screenRect(20, 1172, 594, 1516),
         .colours = {{0, 0, 255}}, .tolerance = 2, .amount = 0.98f, .what = "blue square bottom left"},
        {.scene = "quads", .frame = 30, .check = Check::Present, .a = screenRect(1863, 1172, 2437, 1516),
         .colours = {{255, 255, 0}}, .tolerance = 2, .amount = 0.98f, .what = "yellow square bottom right"},
        {.scene = "quads", .frame = 30, .check = Check::Absent, .a = screenRect(654, 424, 1803, 1112),
         .colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}, .tolerance = 2, .amount = 0.0f,
         .what = "none of the squares' colours between them"},
        {.scene = "physics_drop", .frame = 2, .check = Check::Leans, .a = dropStart, .colours = {{220, 40, 30}},
         .amount = 80.0f, .what = "the red box where it starts"},
        {.scene = "physics_drop", .frame = 300, .check = Check::Leans, .a = dropStart, .colours = {{0, 0, 255}},
         .amount = 40.0f, .what = "sky where the box started"},
        {.scene = "physics_drop", .frame = 300, .check = Check::Leans, .a = dropRest, .colours = {{220, 40, 30}},
         .amount = 80.0f, .what = "the red box at rest on the floor"},
        {.scene = "physics_drop", .frame = 300, .check = Check::Leans, .a = dropFoot, .colours = {{220, 40, 30}},
         .amount = 80.0f, .what = "the box's face reaches down to the floor"},
        {.scene = "physics_drop", .frame = 300, .check = Check::Leans, .a = dropHead, .colours = {{220, 40, 30}},
         .amount = 80.0f, .what = "the box's face reaches up to y = -0.9"},
        {.scene = "figure_walk", .frame = 60, .check = Check::Leans, .a = walkBack, .colours = {{230, 140, 40}},
         .amount = 70.0f, .what = "the figure back at x 2.5"},
        {.scene = "figure_walk", .frame = 60, .check = Check::NotLeans, .a = walkAhead, .colours = {{230, 140, 40}},
         .amount = 60.0f, .what = "no figure ahead at x 4.5"},
        {.scene = "figure_walk", .frame = 90, .check = Check::Leans, .a = walkAhead, .colours = {{230, 140, 40}},
         .amount = 70.0f, .what = "the figure ahead at x 4.5"},
        {.scene = "figure_walk", .frame = 90, .check = Check::NotLeans, .a = walkBack, .colours = {{230, 140, 40}},
         .amount = 60.0f, .what = "no figure back at x 2.5"},
        {.scene = "figure_walk", .frame = 60, .check = Check::Differs, .a = walkPath, .frame2 = 75, .tolerance = 10,
         .amount = 0.05f, .what = "the figure moves between frames 60 and 75"},
        {.scene = "metaballs", .frame = 20, .check = Check::Leans, .a = blobLeftBall, .colours = {{60, 200, 80}},
         .amount = 60.0f, .what = "the ball at x 1.2"},
        {.scene = "metaballs", .frame = 20, .check = Check::Leans, .a = blobRightBall, .colours = {{60, 200, 80}},
         .amount = 60.0f, .what = "the ball at x -1.2"},
        {.scene = "metaballs", .frame = 20, .check = Check::NotLeans, .a = blobGap, .colours = {{60, 200, 80}},
         .amount = 20.0f, .what = "no surface between the two balls under the small one"},
        {.scene = "showcase", .frame = 60, .check = Check::Leans, .a = screenRect(0, 0, 2457, 300),
         .colours = {{0, 0, 255}}, .amount = 30.0f, .what = "sky above: the scene stands upright"},
        {.scene = "showcase", .frame = 60, .check = Check::NotLeans, .a = screenRect(0, 1236, 2457, 1536),
         .colours = {{0, 0, 255}}, .amount = 5.0f, .what = "floor below, no sky"},
        {.scene = "showcase", .frame = 60, .check = Check::Leans, .a = showCubeTop, .colours = {{85, 150, 70}},
         .amount = 40.0f, .what = "the moss cube's top face seen from above"},
        {.scene = "showcase", .frame = 60, .check = Check::NotLeans, .a = showFloor, .colours = {{85, 150, 70}},
         .amount = 10.0f, .what = "the tiled floor in front of the cube"},
        {.scene = "showcase", .frame = 60, .check = Check::Leans, .a = showBallLeft, .colours = {{230, 140, 40}},
         .amount = 60.0f, .what = "the ball at (3, -1.5, 0)"},
        {.scene = "showcase", .frame = 180, .check = Check::Leans, .a = showBallRight, .colours = {{230, 140, 40}},
         .amount = 60.0f, .what = "the ball at (-3, -1.5, 0)"},
        {.scene = "showcase", .frame = 180, .check = Check::NotLeans, .a = showBallLeft, .colours = {{230, 140, 40}},
         .amount = 40.0f, .what = "the ball gone from (3, -1.5, 0)"},
        {.scene = "showcase", .frame = 60, .check = Check::Differs, .a = showBallPath, .frame2 = 180, .tolerance = 10,
         .amount = 0.05f, .what = "the ball moves"},
        {.scene = "showcase", .frame = 60, .check = Check::Leans, .a = showTerracotta, .colours = {{175, 85, 55}},
         .amount = 50.0f, .what = "a terracotta band of the floor's tiles"},
        {.scene = "showcase", .frame = 60, .check = Check::NotLeans, .a = showCream, .colours = {{175, 85, 55}},
         .amount = 30.0f, .what = "a cream band beside it"},
        {.scene = "showcase", .frame = 60, .check = Check::Darker, .a = showCubeShadow, .b = showCubeSun,
         .amount = 25.0f, .what = "the cube's shadow darker than the sunlit floor"},
        {.scene = "showcase", .frame = 60, .check = Check::Darker, .a = showBallShadow, .b = showBallSun,
         .amount = 25.0f, .what = "the ball's shadow darker than the sunlit floor"},
        {.scene = "showcase", .frame = 60, .check = Check::Absent, .a = screenRect(0, 0, 614, 384),
         .colours = cornerColours, .tolerance = 2, .what = "no corner square top left"},
        {.scene = "showcase", .frame = 60, .check = Check::Absent, .a = screenRect(1843, 0, 2457, 384),
         .colours = cornerColours, .tolerance = 2, .what = "no corner square top right"},
        {.scene = "showcase", .frame = 60, .check = Check::Absent, .a = screenRect(0, 1152, 614, 1536),
         .colours = cornerColours, .tolerance = 2, .what = "no corner square bottom left"},
        {.scene = "showcase", .frame = 60, .check = Check::Absent, .a = screenRect(1843, 1152, 2457, 1536),
         .colours = cornerColours, .tolerance = 2, .what = "no corner square bottom right"},
        {.scene = "physics_drop", .frame = 250, .check = Check::Steady, .a = dropRest, .frame2 = 300, .tolerance = 3,
         .amount = 0.0f, .what = "the box lies still"},
        // The textured scene's checker (4 x 4 squares of yellow 240, 200, 40
        // and blue 40, 70, 200, checker.png) on the cube's face towards -z (x
        // and y from -1.2 to 1.2 about the cube's centre (0, -1.2, 0): squares
        // of 0.6) and on the floor (10 x 10 at y = 0: squares of 2.5), read in
        // the middle of two neighbouring squares each, which take the two
        // colours: a stand-in of one colour leaves one of each pair grey or
        // of the other colour.
        {.scene = "textured", .frame = 30, .check = Check::Tinted, .a = around(textured.pixel({-0.3f, -0.9f, -1.2f}), 4),
         .colours = {{240, 200, 40}}, .amount = 15.0f, .what = "a yellow square on the cube's face"},
        {.scene = "textured", .frame = 30, .check = Check::Tinted, .a = around(textured.pixel({0.3f, -0.9f, -1.2f}), 4),
         .colours = {{40, 70, 200}}, .amount = 15.0f, .what = "the blue square beside it"},
        {.scene = "textured", .frame = 120, .check = Check::Tinted, .a = around(textured.pixel({-0.3f, -1.5f, -1.2f}), 4),
         .colours = {{40, 70, 200}}, .amount = 15.0f, .what = "a blue square on the cube's face, later"},
        {.scene = "textured", .frame = 120, .check = Check::Tinted, .a = around(textured.pixel({0.3f, -1.5f, -1.2f}), 4),
         .colours = {{240, 200, 40}}, .amount = 15.0f, .what = "the yellow square beside it, later"},
        {.scene = "textured", .frame = 30, .check = Check::Tinted, .a = around(textured.pixel({-1.25f, 0.0f, -1.25f}), 10),
         .colours = {{240, 200, 40}}, .amount = 15.0f, .what = "a yellow square of the floor"},
        {.scene = "textured", .frame = 30, .check = Check::Tinted, .a = around(textured.pixel({-3.75f, 0.0f, -1.25f}), 10),
         .colours = {{40, 70, 200}}, .amount = 15.0f, .what = "the blue square beside it"},

        // The fog scene: light blue fog (setColorFog in percent: 67, 75, 100
        // is 170, 190, 255) from 5 to 30, 20 slices at 5 + 25 k / 20, each
        // laying the fog colour at alpha 0.15 over what lies behind it. The
        // near box (face 3.25 from the eye) is in front of every slice; the
        // middle one (10.75) behind 4 slices keeps 0.85^4 = 0.52 of its own
        // colour, the far one (18.25) behind 10 keeps 0.20, the floor 26
        // away behind 16 keeps 0.07. With the boxes a grey g near 163 that
        // leans 0, 30 and 50 and the floor 58 towards the fog colour.
        {.scene = "fog", .frame = 20, .check = Check::Absent,
         .a = around(LookEye{{0, -3, 6}, {0, -0.5, -20}}.pixel({-2.5f, -0.75f, 2.75f}), 12),
         .colours = {{170, 190, 255}}, .tolerance = 30, .amount = 0.0f, .what = "the near box clear of the fog"},
        {.scene = "fog", .frame = 20, .check = Check::Tinted,
         .a = around(LookEye{{0, -3, 6}, {0, -0.5, -20}}.pixel({3.0f, -1.25f, -4.75f}), 6),
         .colours = {{170, 190, 255}}, .amount = 18.0f, .what = "the middle box leaning towards the fog colour"},
        {.scene = "fog", .frame = 20, .check = Check::Tinted,
         .a = around(LookEye{{0, -3, 6}, {0, -0.5, -20}}.pixel({-4.0f, -1.75f, -12.25f}), 6),
         .colours = {{170, 190, 255}}, .amount = 35.0f, .what = "the far box leaning farther towards the fog colour"},
        {.scene = "fog", .frame = 20, .check = Check::Absent,
         .a = around(LookEye{{0, -3, 6}, {0, -0.5, -20}}.pixel({0.0f, 0.0f, 1.0f}), 12),
         .colours = {{170, 190, 255}}, .tolerance = 30, .amount = 0.0f, .what = "the near floor clear of the fog"},
        {.scene = "fog", .frame = 20, .check = Check::Tinted,
         .a = around(LookEye{{0, -3, 6}, {0, -0.5, -20}}.pixel({0.0f, 0.0f, -20.0f}), 3),
         .colours = {{170, 190, 255}}, .amount = 40.0f, .what = "the far floor nearly the fog colour"},
        // The super-render room: the lightmap texels are the ambient 0.1 plus,
        // per light reaching the point, cos / (0.8 x distance) x its colour
        // (warm 1, 0.85, 0.6 at (-2.5, -4, -1.5), cool 0.55, 0.7, 1 at
        // (2.5, -4, -1.5)), shown at twice their value on the white faces:
        // under the cool light the floor is 0.39, 0.42, 0.49, not white; in
        // the V of the two shadows in front of the box it is 0.27 from both
        // lights, in the shadow of the warm light 0.20, 0.22, 0.28 from the
        // cool one, where both shadows meet the ambient 0.1 alone. The box
        // side facing the cool light takes 0.18, 0.20, 0.24, its front, turned
        // from both lights, the ambient alone.
        {.scene = "super_render_room", .frame = 20, .check = Check::Absent,
         .a = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({2.5f, 0.0f, -1.5f}), 10),
         .colours = {{255, 255, 255}}, .tolerance = 10, .amount = 0.0f,
         .what = "the floor under the cool light not burnt white"},
        {.scene = "super_render_room", .frame = 20, .check = Check::Absent,
         .a = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({0.0f, 0.0f, 2.5f}), 30),
         .colours = {{255, 255, 255}, {0, 0, 0}}, .tolerance = 20, .amount = 0.0f,
         .what = "the floor in front of the box neither white nor black"},
        {.scene = "super_render_room", .frame = 20, .check = Check::Brighter,
         .a = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({1.0f, -1.0f, 0.0f}), 6),
         .b = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({0.0f, -1.0f, 1.0f}), 6), .amount = 15.0f,
         .what = "the side of the box facing the cool light brighter than its front turned from both"},
        {.scene = "super_render_room", .frame = 20, .check = Check::Darker,
         .a = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({0.0f, 0.0f, 1.4f}), 5),
         .b = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({0.0f, 0.0f, 3.3f}), 4), .amount = 40.0f,
         .what = "where both shadows of the box meet darker than the floor lit by both lights"},
        {.scene = "super_render_room", .frame = 20, .check = Check::Darker,
         .a = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({2.5f, 0.0f, 2.0f}), 8),
         .b = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({0.0f, 0.0f, 3.3f}), 4), .amount = 8.0f,
         .what = "the shadow of the box from the warm light darker than the floor lit by both"},
        {.scene = "super_render_room", .frame = 20, .check = Check::Tinted,
         .a = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({2.5f, 0.0f, 2.0f}), 8),
         .colours = {{140, 178, 255}}, .amount = 10.0f, .what = "the shadow of the warm light lit by the cool one"},
        {.scene = "super_render_room", .frame = 20, .check = Check::Tinted,
         .a = around(LookEye{{3, -4, 4.5f}, {0, -0.5f, 0}}.pixel({-2.5f, 0.0f, 2.0f}), 6),
         .colours = {{255, 217, 153}}, .amount = 10.0f, .what = "the shadow of the cool light lit by the warm one"},
        {.scene = "mirror", .frame = 60, .check = Check::Tinted, .a = mirrorCubeFace, .colours = {{255, 150, 60}},
         .amount = 15.0f, .what = "the cube's front face, lit by the warm lamp"},
        {.scene = "mirror", .frame = 60, .check = Check::Tinted, .a = mirrorCubeImage, .colours = {{255, 150, 60}},
         .amount = 15.0f, .what = "the cube's image in the mirror below its foot, lit by the lamp too"},
        {.scene = "mirror", .frame = 60, .check = Check::Tinted, .a = mirrorBesideImage, .colours = {{120, 160, 255}},
         .amount = 15.0f, .what = "the sky in the mirror beside the cube's image"},
        {.scene = "mirror", .frame = 60, .check = Check::Tinted, .a = mirrorRightHalf, .colours = {{120, 160, 255}},
         .amount = 15.0f, .what = "the mirror floor shows the sky through it"},
        {.scene = "mirror", .frame = 60, .check = Check::Absent, .a = mirrorRightHalf, .colours = {{255, 255, 255}},
         .tolerance = 10, .amount = 0.02f, .what = "the mirror floor is not burnt out white"},
        {.scene = "shadow_mode0", .frame = 60, .check = Check::Darker, .a = shadowLeft, .b = litBesideLeft,
         .amount = 120.0f, .what = "the left box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode0", .frame = 60, .check = Check::Darker, .a = shadowRight, .b = litBesideRight,
         .amount = 120.0f, .what = "the right box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode0", .frame = 60, .check = Check::Darker, .a = shadowFront, .b = litBesideFront,
         .amount = 120.0f, .what = "the front box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode0", .frame = 60, .check = Check::Present, .a = shadowLeft, .colours = {ambientOnly},
         .tolerance = 6, .amount = 0.9f, .what = "the ambient colour alone in the left box's shadow"},
        {.scene = "shadow_mode0", .frame = 20, .check = Check::Absent, .a = shadowLeft, .colours = {ambientOnly},
         .tolerance = 30, .amount = 0.0f, .what = "shadows off: the left box's shadow lit"},
        {.scene = "shadow_mode0", .frame = 20, .check = Check::Absent, .a = shadowFront, .colours = {ambientOnly},
         .tolerance = 30, .amount = 0.0f, .what = "shadows off: the front box's shadow lit"},
        {.scene = "shadow_mode0", .frame = 60, .check = Check::Present, .a = shadowSceneMark, .colours = {{0, 255, 0}},
         .tolerance = 2, .amount = 0.98f, .what = "the post-render function's green square"},
        {.scene = "shadow_mode1", .frame = 60, .check = Check::Darker, .a = shadowLeft, .b = litBesideLeft,
         .amount = 120.0f, .what = "the left box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode1", .frame = 60, .check = Check::Darker, .a = shadowRight, .b = litBesideRight,
         .amount = 120.0f, .what = "the right box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode1", .frame = 60, .check = Check::Darker, .a = shadowFront, .b = litBesideFront,
         .amount = 120.0f, .what = "the front box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode1", .frame = 60, .check = Check::Present, .a = shadowLeft, .colours = {ambientOnly},
         .tolerance = 6, .amount = 0.9f, .what = "the ambient colour alone in the left box's shadow"},
        {.scene = "shadow_mode1", .frame = 20, .check = Check::Absent, .a = shadowLeft, .colours = {ambientOnly},
         .tolerance = 30, .amount = 0.0f, .what = "shadows off: the left box's shadow lit"},
        {.scene = "shadow_mode1", .frame = 20, .check = Check::Absent, .a = shadowFront, .colours = {ambientOnly},
         .tolerance = 30, .amount = 0.0f, .what = "shadows off: the front box's shadow lit"},
        {.scene = "shadow_mode1", .frame = 60, .check = Check::Present, .a = shadowSceneMark, .colours = {{0, 255, 0}},
         .tolerance = 2, .amount = 0.98f, .what = "the post-render function's green square"},
        {.scene = "shadow_mode2", .frame = 60, .check = Check::Darker, .a = shadowLeft, .b = litBesideLeft,
         .amount = 120.0f, .what = "the left box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode2", .frame = 60, .check = Check::Darker, .a = shadowRight, .b = litBesideRight,
         .amount = 120.0f, .what = "the right box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode2", .frame = 60, .check = Check::Darker, .a = shadowFront, .b = litBesideFront,
         .amount = 120.0f, .what = "the front box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode2", .frame = 60, .check = Check::Present, .a = shadowLeft, .colours = {ambientOnly},
         .tolerance = 6, .amount = 0.9f, .what = "the ambient colour alone in the left box's shadow"},
        {.scene = "shadow_mode2", .frame = 20, .check = Check::Absent, .a = shadowLeft, .colours = {ambientOnly},
         .tolerance = 30, .amount = 0.0f, .what = "shadows off: the left box's shadow lit"},
        {.scene = "shadow_mode2", .frame = 20, .check = Check::Absent, .a = shadowFront, .colours = {ambientOnly},
         .tolerance = 30, .amount = 0.0f, .what = "shadows off: the front box's shadow lit"},
        {.scene = "shadow_mode2", .frame = 60, .check = Check::Present, .a = shadowSceneMark, .colours = {{0, 255, 0}},
         .tolerance = 2, .amount = 0.98f, .what = "the post-render function's green square"},
        {.scene = "shadow_mode3", .frame = 60, .check = Check::Darker, .a = shadowLeft, .b = litBesideLeft,
         .amount = 120.0f, .what = "the left box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode3", .frame = 60, .check = Check::Darker, .a = shadowRight, .b = litBesideRight,
         .amount = 120.0f, .what = "the right box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode3", .frame = 60, .check = Check::Darker, .a = shadowFront, .b = litBesideFront,
         .amount = 120.0f, .what = "the front box's shadow darker than the lit floor beside it"},
        {.scene = "shadow_mode3", .frame = 60, .check = Check::Present, .a = shadowLeft, .colours = {ambientOnly},
         .tolerance = 6, .amount = 0.9f, .what = "the ambient colour alone in the left box's shadow"},
        {.scene = "shadow_mode3", .frame = 20, .check = Check::Absent, .a = shadowLeft, .colours = {ambientOnly},
         .tolerance = 30, .amount = 0.0f, .what = "shadows off: the left box's shadow lit"},
        {.scene = "shadow_mode3", .frame = 20, .check = Check::Absent, .a = shadowFront, .colours = {ambientOnly},
         .tolerance = 30, .amount = 0.0f, .what = "shadows off: the front box's shadow lit"},
        {.scene = "shadow_mode3", .frame = 60, .check = Check::Present, .a = shadowSceneMark, .colours = {{0, 255, 0}},
         .tolerance = 2, .amount = 0.98f, .what = "the post-render function's green square"},
        {.scene = "spot_light", .frame = 30, .check = Check::Brighter, .a = spotUnder, .b = spotOutside,
         .amount = 100.0f, .what = "the spot's disc brighter than the floor beyond its range"},
        {.scene = "spot_light", .frame = 30, .check = Check::Brighter, .a = spotMirror, .b = spotOutside,
         .amount = 40.0f, .what = "the disc still lit 4.6 from its centre"},
        {.scene = "spot_light", .frame = 30, .check = Check::Darker, .a = spotShadow, .b = spotMirror,
         .amount = 40.0f, .what = "the box's shadow darker than the disc as far from the light on the other side"},
        {.scene = "daylight", .frame = 30, .check = Check::Darker, .a = dayCubeShadow, .b = dayCubeSun,
         .amount = 80.0f, .what = "the cube's shadow darker than the sunlit floor beside it"},
        {.scene = "daylight", .frame = 30, .check = Check::Darker, .a = dayTowerShadow, .b = dayTowerSun,
         .amount = 80.0f, .what = "the tower's shadow darker than the sunlit floor beside it"},

        // The fountain (camera at (0, -2.5, -5.5) looking along +z): drops
        // leave the pedestal's top (0, 0, 0) at 9.9 up and 2.2 out per step
        // of 0.035 (one a frame) and fall back at 9.81 per step: they rise to
        // y = -0.035 x 9.9^2 / (2 x 0.3434) = -5.0 and land 4.4 out 58 frames
        // later, so from then on the drops stand over the pedestal at the apex,
        // out on both flanks (3 out at y -4) and nowhere 4.5 units above the
        // apex. A drop is a soft spot of (0.45, 0.8, 1.0): over the dark sky
        // its core is about (85, 135, 165).
        {.scene = "particles", .frame = 120, .check = Check::Present, .a = around(fountainCamera.pixel({0, -5, 0}), 30),
         .colours = {drop}, .tolerance = 40, .amount = 0.02f, .what = "drops at the fountain's apex"},
        {.scene = "particles", .frame = 150, .check = Check::Present, .a = around(fountainCamera.pixel({-3, -4, 0}), 40),
         .colours = {drop}, .tolerance = 40, .amount = 0.01f, .what = "drops out on the left flank"},
        {.scene = "particles", .frame = 150, .check = Check::Present, .a = around(fountainCamera.pixel({3, -4, 0}), 40),
         .colours = {drop}, .tolerance = 40, .amount = 0.01f, .what = "drops out on the right flank"},
        {.scene = "particles", .frame = 150, .check = Check::Absent, .a = around(fountainCamera.pixel({0, -9.5f, 0}), 30),
         .colours = {drop}, .tolerance = 40, .amount = 0.0f, .what = "no drop 4.5 units above the apex"},
        {.scene = "particles", .frame = 120, .check = Check::Differs, .a = eyeRect(300, 330, 700, 560), .frame2 = 150,
         .tolerance = 20, .amount = 0.05f, .what = "the drops move between the frames"},

        // The 3D text "KRU 3D" (camera at (0, -1.5, -4) looking along +z),
        // one unit to the em, centred at (0, -1.5, 0) and stood up by 90
        // degrees about x: its capitals, 0.73 em high, span y -1.865 to
        // -1.135; a band of 0.4 around its middle, x -1.4 to -0.5 ("KR") and
        // 0.5 to 1.4 ("3D"), is partly gold, the wall beside it (x beyond
        // +-2.1, past the 3.3 em of the text) and above it not at all. Gold
        // that bright is the texture (230, 170, 40) in daylight; in the
        // ambient light alone it would be a quarter of it.
        {.scene = "text3d", .frame = 60, .check = Check::Present, .a = lookRect(textCamera, {-1.4f, -1.7f}, {-0.5f, -1.3f}),
         .colours = {gold}, .tolerance = 50, .amount = 0.1f, .what = "the gold letters KR"},
        {.scene = "text3d", .frame = 60, .check = Check::Present, .a = lookRect(textCamera, {0.5f, -1.7f}, {1.4f, -1.3f}),
         .colours = {gold}, .tolerance = 50, .amount = 0.1f, .what = "the gold letters 3D"},
        {.scene = "text3d", .frame = 60, .check = Check::Absent, .a = lookRect(textCamera, {-2.6f, -1.7f}, {-2.1f, -1.3f}),
         .colours = {gold}, .tolerance = 50, .amount = 0.0f, .what = "no gold left of the text"},
        {.scene = "text3d", .frame = 60, .check = Check::Absent, .a = lookRect(textCamera, {2.1f, -1.7f}, {2.6f, -1.3f}),
         .colours = {gold}, .tolerance = 50, .amount = 0.0f, .what = "no gold right of the text"},
        {.scene = "text3d", .frame = 60, .check = Check::Absent, .a = lookRect(textCamera, {-1.0f, -2.5f}, {1.0f, -2.1f}),
         .colours = {gold}, .tolerance = 50, .amount = 0.0f, .what = "no gold above the text"},
    };
    // clang-format on
    return rows;
}

// ---- measuring ----

struct Measure {
    bool ok = false;
    std::string why;  // when not ok
};

bool matches(const PpmImage& image, int x, int y, Rgb c, int tolerance)
{
    return std::abs(image.at(x, y, 0) - c.r) <= tolerance && std::abs(image.at(x, y, 1) - c.g) <= tolerance &&
           std::abs(image.at(x, y, 2) - c.b) <= tolerance;
}

// The region clipped to the image; empty when nothing of it is left.
Region clipped(const PpmImage& image, Region r)
{
    return {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, image.width), std::min(r.y1, image.height)};
}

int pixelCount(Region r) { return std::max(r.x1 - r.x0, 0) * std::max(r.y1 - r.y0, 0); }

float coverage(const PpmImage& image, Region r, Rgb c, int tolerance)
{
    int hits = 0;
    for (int y = r.y0; y < r.y1; y++)
        for (int x = r.x0; x < r.x1; x++) hits += matches(image, x, y, c, tolerance);
    return float(hits) / float(pixelCount(r));
}

struct Mean {
    float r = 0, g = 0, b = 0;
    float luminance() const { return 0.299f * r + 0.587f * g + 0.114f * b; }
};

Mean meanOf(const PpmImage& image, Region reg)
{
    double s[3] = {0, 0, 0};
    for (int y = reg.y0; y < reg.y1; y++)
        for (int x = reg.x0; x < reg.x1; x++)
            for (int c = 0; c < 3; c++) s[c] += image.at(x, y, c);
    const double n = pixelCount(reg);
    return {float(s[0] / n), float(s[1] / n), float(s[2] / n)};
}

// The share of the region's pixels that change by more than `tolerance` in
// some channel between the two images.
float changed(const PpmImage& one, const PpmImage& two, Region r, int tolerance)
{
    int n = 0;
    for (int y = r.y0; y < r.y1; y++)
        for (int x = r.x0; x < r.x1; x++) {
            bool moved = false;
            for (int c = 0; c < 3; c++) moved = moved || std::abs(one.at(x, y, c) - two.at(x, y, c)) > tolerance;
            n += moved;
        }
    return float(n) / float(pixelCount(r));
}

std::string text(Region r)
{
    return "eye (" + std::to_string(r.x0) + "," + std::to_string(r.y0) + ")-(" + std::to_string(r.x1) + "," +
           std::to_string(r.y1) + ")";
}

std::string text(Mean m)
{
    std::ostringstream s;
    s.precision(4);
    s << "(" << m.r << ", " << m.g << ", " << m.b << ")";
    return s.str();
}

std::string text(Rgb c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// ---- playing a scene once ----

std::string leftEyeImage(const std::string& folder, int frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "/left-%04d.ppm", frame);
    return folder + name;
}

struct SceneRun {
    std::string folder;
    std::string failure;  // empty when the run ended as it should
    std::map<int, PpmImage> frames;
};

std::vector<std::string> sceneNames()
{
    std::vector<std::string> names;
    for (const Row& row : galleryRows())
        if (std::find(names.begin(), names.end(), row.scene) == names.end()) names.push_back(row.scene);
    return names;
}

std::string keptFolder(const std::string& scene)
{
    const char* keep = std::getenv("KRU_GALLERY_DUMPS");
    if (!keep || !*keep) return newRunFolder();
    const std::string folder = std::string(keep) + "/" + scene;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Plays the scene's package once in the player, dumping every frame its rows
// read; later calls give the same run.
const SceneRun& played(const std::string& scene)
{
    static std::map<std::string, SceneRun> runs;
    auto found = runs.find(scene);
    if (found != runs.end()) return found->second;
    SceneRun& run = runs[scene];
    std::set<int> frames;
    for (const Row& row : galleryRows())
        if (scene == row.scene) {
            frames.insert(row.frame);
            if (row.check == Check::Differs || row.check == Check::Steady) frames.insert(row.frame2);
        }
    run.folder = keptFolder(scene);
    const std::string package = std::string(KRU_GALLERY_DIR) + "/" + scene + ".pak";
    // The player is linked into the folder where it can be (it finds its
    // files beside itself), copied elsewhere.
    const std::string bin = run.folder + "/bin/";
    const std::string command = "mkdir -p '" + bin + "data' && { ln -f '" KRU_PLAYER "' '" + bin +
                                "' 2> /dev/null || cp '" KRU_PLAYER "' '" + bin +
                                "'; } && cp '" KRU_SOURCE_DIR "/app/main/actions.json' '" + bin +
                                "' && cp '" KRU_SOURCE_DIR "/app/main/player.conf' '" + bin + "data/' && cp '" +
                                package + "' '" + bin + "data/demo.pak'";
    if (std::system(command.c_str()) != 0) {
        run.failure = "cannot set up the player's folder with " + package;
        return run;
    }
    std::string dumps;
    for (int f : frames) dumps += " " + std::to_string(f);
    const HostRun host = runHost("eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nipd 0\nwait_ms 11\nend_after " +
                                     std::to_string(*frames.rbegin() + 10) + "\ndump_frames" + dumps + "\n",
                                 "", run.folder + "/bin/kru_player", run.folder);
    if (host.exitCode != 0) run.failure = "the player exited " + std::to_string(host.exitCode);
    else if (host.err.find("In line ") != std::string::npos) run.failure = "the script does not compile cleanly";
    if (!run.failure.empty()) {
        run.failure += "\n" + host.out + host.err;
        return run;
    }
    for (int f : frames) {
        PpmImage image = readPpm(leftEyeImage(run.folder, f));
        if (!image.ok()) {
            run.failure = "no left eye image of frame " + std::to_string(f) + " (did the scene stop before it?)";
            return run;
        }
        run.frames[f] = std::move(image);
    }
    return run;
}

// ---- one row ----

Measure checkRow(const Row& row, const SceneRun& run)
{
    Measure m;
    const PpmImage& image = run.frames.at(row.frame);
    const Region a = clipped(image, row.a);
    if (pixelCount(a) == 0) return {false, "region a " + text(row.a) + " is outside the image"};
    std::ostringstream why;
    why.precision(4);
    switch (row.check) {
    case Check::Present:
    case Check::Absent: {
        m.ok = !row.colours.empty();
        for (Rgb c : row.colours) {
            const float share = coverage(image, a, c, row.tolerance);
            const bool good = row.check == Check::Present ? share >= row.amount : share <= row.amount;
            why << text(c) << " covers " << share << " of " << text(a) << (good ? "; " : " (wrong); ");
            m.ok = m.ok && good;
        }
        break;
    }
    case Check::Darker:
    case Check::Brighter: {
        const Region b = clipped(image, row.b);
        if (pixelCount(b) == 0) return {false, "region b " + text(row.b) + " is outside the image"};
        const Mean ma = meanOf(image, a), mb = meanOf(image, b);
        const float by = row.check == Check::Darker ? mb.luminance() - ma.luminance() : ma.luminance() - mb.luminance();
        m.ok = by >= row.amount;
        why << "a " << text(a) << " mean " << text(ma) << " luminance " << ma.luminance() << ", b " << text(b)
            << " mean " << text(mb) << " luminance " << mb.luminance();
        break;
    }
    case Check::Tinted:
    case Check::NotTinted:
    case Check::Leans:
    case Check::NotLeans: {
        if (row.colours.empty()) return {false, "no colour to be tinted towards"};
        const Mean ma = meanOf(image, a);
        const Rgb c = row.colours[0];
        const float grey = (ma.r + ma.g + ma.b) / 3.0f, cGrey = float(c.r + c.g + c.b) / 3.0f;
        const bool relative = row.check == Check::Leans || row.check == Check::NotLeans;
        if (relative && cGrey <= 0.0f) return {false, "the colour " + text(c) + " is black: no tint to lean towards"};
        // Leans takes each departure from grey as a share of that grey.
        const float base = relative ? std::max(grey, 1.0f) / 100.0f : 1.0f;
        const float colourBase = relative ? cGrey : 1.0f;
        const float d[3] = {(ma.r - grey) / base, (ma.g - grey) / base, (ma.b - grey) / base};
        const float e[3] = {(c.r - cGrey) / colourBase, (c.g - cGrey) / colourBase, (c.b - cGrey) / colourBase};
        const float length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        if (length <= 0.0f) return {false, "the colour " + text(c) + " is grey: no tint to lean towards"};
        const float towards = (d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / length;
        const bool towardsWanted = row.check == Check::Tinted || row.check == Check::Leans;
        m.ok = towardsWanted ? towards >= row.amount : towards < row.amount;
        why << text(a) << " mean " << text(ma) << " leans " << towards << (relative ? "% " : " ") << "towards "
            << text(c);
        break;
    }
    case Check::Differs:
    case Check::Steady: {
        const PpmImage& other = run.frames.at(row.frame2);
        const float share = changed(image, other, a, row.tolerance);
        m.ok = row.check == Check::Differs ? share >= row.amount : share <= row.amount;
        why << share << " of " << text(a) << " changes between frames " << row.frame << " and " << row.frame2;
        break;
    }
    }
    m.why = why.str();
    return m;
}

// ---- the tests ----

class PlayerGallery : public ::testing::TestWithParam<std::string> {};

// One test a scene: it is played once and each of its rows read from that run.
TEST_P(PlayerGallery, ShowsWhatItsRowsExpect)
{
    const std::string scene = GetParam();
    const SceneRun& run = played(scene);
    ASSERT_TRUE(run.failure.empty()) << scene << ": " << run.failure;
    for (const Row& row : galleryRows()) {
        if (scene != row.scene) continue;
        const Measure m = checkRow(row, run);
        // Each row's reading is printed, so that thresholds can be judged.
        std::printf("%s frame %d: %s: %s\n", scene.c_str(), row.frame, row.what, m.why.c_str());
        EXPECT_TRUE(m.ok) << scene << " frame " << row.frame << ": " << row.what << ": " << m.why << " (images in "
                          << run.folder << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, PlayerGallery, ::testing::ValuesIn(sceneNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Every script of the gallery is packed by the build and has rows, and says
// in its first two lines what it shows; every row's scene has a script.
TEST(PlayerGalleryTable, EveryScriptIsPackedAndChecked)
{
    const std::filesystem::path folder = std::filesystem::path(KRU_SOURCE_DIR) / "app/demo/gallery";
    std::set<std::string> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".kru") scripts.insert(entry.path().stem().string());
    ASSERT_FALSE(scripts.empty());
    const std::vector<std::string> checked = sceneNames();
    for (const std::string& name : scripts) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(checked.begin(), checked.end(), name), checked.end()) << "no row checks it";
        EXPECT_TRUE(std::filesystem::exists(std::string(KRU_GALLERY_DIR) + "/" + name + ".pak"));
        std::ifstream f(folder / (name + ".kru"));
        std::string first, second;
        std::getline(f, first);
        std::getline(f, second);
        const bool header = first.rfind("// ", 0) == 0 && second.rfind("// ", 0) == 0 &&
                            first.rfind("// pack:", 0) != 0 && second.rfind("// pack:", 0) != 0;
        EXPECT_TRUE(header) << "no two-line header";
    }
    for (const std::string& name : checked) EXPECT_TRUE(scripts.count(name)) << name << " has rows but no script";
}

}  // namespace
