// The box visibility tests: one corner test shared by every box test, which
// differ only in their box, the box the eye is tested against, the centre
// step, the far limit and the screen limits.
#include "scene/visibility_tests.h"

#include <cmath>
#include <cstring>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace {

const RenderDevice* deviceOf(const SceneContext* scene) { return scene->device ? scene->device : &renderDevice; }

struct Box {
    float min[3], max[3];
};

Box cubeBox(Vector3 c, float s) { return {{c.x - s, c.y - s, c.z - s}, {c.x + s, c.y + s, c.z + s}}; }

bool strictlyInside(const Box& b, Vector3 p)
{
    return b.min[0] < p.x && p.x < b.max[0] && b.min[1] < p.y && p.y < b.max[1] && b.min[2] < p.z && p.z < b.max[2];
}

// A target taller than wide, or none recorded (-1 x -1), gives 1.
float addedAspect(const RenderDevice* d)
{
    const float aspect = (float)d->primaryTargetWidth / (float)d->primaryTargetHeight;
    return aspect > 1.0f ? aspect : 1.0f;
}

Box addedBox(const MeshObject* o, Vector3 p)
{
    const Vector3 c = {p.x + o->boundsCentre.x, p.y + o->boundsCentre.y, p.z + o->boundsCentre.z};
    return cubeBox(c, o->cullRadius);
}

Box worldBox(const MeshObject* o)
{
    const float* b = o->worldBox;
    return {{b[0], b[2], b[4]}, {b[1], b[3], b[5]}};
}

float worldLimit(const SceneContext* scene, int32_t selector)
{
    return selector == 666 ? scene->exteriorReflectionOcclusion : scene->clipping;
}

// p x m (row vector, w = 1): x, y and the view depth.
Vector3 toView(const Matrix4& m, float x, float y, float z)
{
    return {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
            x * m[2] + y * m[6] + z * m[10] + m[14]};
}

// Screen point of a view-space point: (v, 1) x projection over its w.
void toScreen(const Matrix4& p, Vector3 v, float* sx, float* sy)
{
    const float x = v.x * p[0] + v.y * p[4] + v.z * p[8] + p[12];
    const float y = v.x * p[1] + v.y * p[5] + v.z * p[9] + p[13];
    const float w = v.x * p[3] + v.y * p[7] + v.z * p[11] + p[15];
    *sx = x / w;
    *sy = y / w;
}

struct CornerTest {
    const Box* eyeBox = nullptr;  // the box the eye is tested against (the box itself when null)
    bool centreStep = false;
    Vector3 centre{};
    float half = 0;
    bool hasFar = false;
    float far = 0;
    float lx = 1, ly = 1;
};

// The corner walk: the box is out when all eight corners lie behind the
// eye, beyond the far limit, or past one screen side. Each corner clears the
// sides it does not lie past; once every side is cleared no later corner can
// make it out, so the walk stops (most boxes in view stop at their first
// corner).
enum : unsigned { kBehind = 1, kBeyond = 2, kRight = 4, kLeft = 8, kAbove = 16, kBelow = 32, kAll = 63 };

// Corners from to to - 1 of the walk, with the sides the earlier corners
// cleared: true as soon as every side is cleared.
bool cornerWalkPart(const Matrix4& view, const Matrix4& proj, const Box& box, const CornerTest& t, int from, int to,
                    unsigned& cleared)
{
    for (int i = from; i < to; ++i) {
        const Vector3 v = toView(view, (i & 1) ? box.max[0] : box.min[0], (i & 2) ? box.max[1] : box.min[1],
                                 (i & 4) ? box.max[2] : box.min[2]);
        if (t.hasFar && !(v.z > t.far)) cleared |= kBeyond;
        float x = 0, y = 0;
        if (!(v.z < 0)) {
            cleared |= kBehind;
            toScreen(proj, v, &x, &y);
        }
        if (!(x > t.lx)) cleared |= kRight;
        if (!(x < -t.lx)) cleared |= kLeft;
        if (!(y > t.ly)) cleared |= kAbove;
        if (!(y < -t.ly)) cleared |= kBelow;
        if (cleared == kAll) return true;
    }
    return false;
}

bool cornerWalk(const Matrix4& view, const Matrix4& proj, const Box& box, const CornerTest& t)
{
    unsigned cleared = t.hasFar ? 0u : unsigned(kBeyond);
    return cornerWalkPart(view, proj, box, t, 0, 8, cleared);
}

bool cornerTest(const SceneContext* scene, const Box& box, const CornerTest& t)
{
    if (strictlyInside(t.eyeBox ? *t.eyeBox : box, scene->cameraEye)) return true;
    if (strictlyInside(box, scene->cameraTarget)) return true;
    const RenderDevice* d = deviceOf(scene);
    const Matrix4& view = d->matrices[kViewMatrix];
    const Matrix4& proj = d->matrices[kProjectionMatrix];
    if (t.centreStep) {
        const Vector3 v = toView(view, t.centre.x, t.centre.y, t.centre.z);
        const float s = t.half;
        if (t.hasFar && v.z - s > t.far) return false;
        if (v.z + s < 0) return false;
        // A centre on or behind the camera plane whose cube still reaches in
        // front gives no usable screen margin: the corners decide.
        if (v.z > 0) {
            const float m = s * d->distanceToScreen / v.z;
            float x, y;
            toScreen(proj, v, &x, &y);
            const float c = scene->clipping;
            if (x + m < -c || y + m < -c || x - m > c || y - m > c) return false;
        }
    }
    return cornerWalk(view, proj, box, t);
}

bool cubeTest(const SceneContext* scene, Vector3 c, float s, bool step, bool far, float farDistance)
{
    if (!scene) return false;
    const Box box = cubeBox(c, s);
    CornerTest t;
    t.centreStep = step;
    t.centre = c;
    t.half = s;
    t.hasFar = far;
    t.far = kVisibilityFarFactor * farDistance;
    t.lx = t.ly = scene->clipping;
    return cornerTest(scene, box, t);
}

bool eyeMarginTest(const SceneContext* scene, Vector3 c, float s, float eye, bool far)
{
    if (!scene) return false;
    const Box box = cubeBox(c, s), eyeBox = cubeBox(c, eye);
    CornerTest t;
    t.eyeBox = &eyeBox;
    t.hasFar = far;
    t.far = kVisibilityFarFactor * scene->occlusionRange;
    t.lx = t.ly = scene->clipping;
    return cornerTest(scene, box, t);
}

// The bounding cube of an object placed at point p.
bool boundingCubeTest(const SceneContext* scene, const MeshObject* o, Vector3 p, float lx, float ly)
{
    const Box box = addedBox(o, p);
    CornerTest t;
    t.hasFar = true;
    t.far = kVisibilityFarFactor * scene->occlusionRange;
    t.lx = lx;
    t.ly = ly;
    return cornerTest(scene, box, t);
}

Vector3 translationOf(const Matrix4& m) { return {m[12], m[13], m[14]}; }

// The quick rejection's bounds. A corner's view coordinate is a sum of four
// single-precision terms (three products and the translation), as is each of
// its projected x, y and w; such a sum is off by at most 4u / (1 - 4u) of
// the sum of its terms' sizes (u = 2^-24), plus far less than kAbsoluteError
// where a product falls below the normal range. kRelativeError is some forty
// times that bound, which also covers this test's own double-precision
// rounding. The division x / w rounds by at most u, covered by widening the
// screen limits by kRelativeError and kAbsoluteError.
constexpr double kRelativeError = 1e-5;
constexpr double kAbsoluteError = 1e-30;
// Every sum the walk makes stays below this size, far below the largest
// float, so none of its values overflows.
constexpr double kLargestSum = 1e30;

// Two rows side by side (the compiler's vector type: one double-precision
// operation for both on most processors).
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

// Rows 2h and 2h + 1 of a column.
Pair load(const double (&r)[4], int h)
{
    Pair v;
    std::memcpy(&v, r + 2 * h, sizeof v);
    return v;
}

// Row r of a pair of pairs.
double rowOf(const Pair (&p)[2], int r) { return p[r / 2][r % 2]; }

// The larger of two values (one of them when either is NaN).
double larger(double a, double b) { return a > b ? a : b; }

enum : int { kDepthRow = 0, kScreenXRow = 1, kScreenYRow = 2, kScreenWRow = 3 };

BoxTestView prepareView(const SceneContext* scene, float lx, float ly)
{
    BoxTestView b;
    if (!scene) return b;
    const RenderDevice* d = deviceOf(scene);
    b.scene = scene;
    b.view = &d->matrices[kViewMatrix];
    b.projection = &d->matrices[kProjectionMatrix];
    b.lx = lx;
    b.ly = ly;
    b.far = kVisibilityFarFactor * scene->occlusionRange;
    const Matrix4& V = *b.view;
    const Matrix4& P = *b.projection;
    // View coordinate j of a corner c: sum over i of c[i] V[4i + j], plus V[12 + j].
    double sizeSlope[3], sizeBase[3];  // bound of the sum of term sizes: slope * magnitude + base
    for (int j = 0; j < 3; ++j) {
        sizeSlope[j] = std::fabs(double(V[j])) + std::fabs(double(V[4 + j])) + std::fabs(double(V[8 + j]));
        sizeBase[j] = std::fabs(double(V[12 + j]));
    }
    double row[4][4];  // coefficients of the corner's x, y and z and the constant
    for (int i = 0; i < 3; ++i) row[kDepthRow][i] = V[4 * i + 2];
    row[kDepthRow][3] = V[14];
    b.errorSlope[kDepthRow] = kRelativeError * sizeSlope[2];
    b.errorBase[kDepthRow] = kRelativeError * sizeBase[2] + kAbsoluteError;
    b.sizeSlope = larger(sizeSlope[0], larger(sizeSlope[1], sizeSlope[2]));
    b.sizeBase = larger(sizeBase[0], larger(sizeBase[1], sizeBase[2]));
    // Projected k of the computed view point v: sum over j of v[j] P[4j + k],
    // plus P[12 + k]. |v[j]| is at most its terms' sizes plus its error.
    const int columns[3] = {0, 1, 3};
    for (int r = 0; r < 3; ++r) {
        const int k = columns[r];
        double* projected = row[kScreenXRow + r];
        for (int i = 0; i < 3; ++i)
            projected[i] = double(V[4 * i]) * P[k] + double(V[4 * i + 1]) * P[4 + k] + double(V[4 * i + 2]) * P[8 + k];
        projected[3] = double(V[12]) * P[k] + double(V[13]) * P[4 + k] + double(V[14]) * P[8 + k] + P[12 + k];
        double termSlope = 0, termBase = std::fabs(double(P[12 + k])), errorSlope = 0, errorBase = 0;
        for (int j = 0; j < 3; ++j) {
            const double p = std::fabs(double(P[4 * j + k]));
            termSlope += p * (1 + kRelativeError) * sizeSlope[j];
            termBase += p * ((1 + kRelativeError) * sizeBase[j] + kAbsoluteError);
            // The view coordinate's own error, carried through the projection.
            errorSlope += p * kRelativeError * sizeSlope[j];
            errorBase += p * (kRelativeError * sizeBase[j] + kAbsoluteError);
        }
        b.errorSlope[kScreenXRow + r] = errorSlope + kRelativeError * termSlope;
        b.errorBase[kScreenXRow + r] = errorBase + kRelativeError * termBase + kAbsoluteError;
        b.sizeSlope = larger(b.sizeSlope, termSlope);
        b.sizeBase = larger(b.sizeBase, termBase);
    }
    // A non-finite matrix entry: no box is rejected quickly.
    double entries = 0;
    for (int k = 0; k < 16; ++k) entries += double(V[k]) + double(P[k]);
    if (!std::isfinite(entries)) b.sizeSlope = b.sizeBase = kLargestSum;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 4; ++i) {
            b.column[i][r] = row[r][i];
            if (i < 3) b.absColumn[i][r] = std::fabs(row[r][i]);
        }
    b.limitX = double(lx) + std::fabs(double(lx)) * kRelativeError + kAbsoluteError;
    b.limitY = double(ly) + std::fabs(double(ly)) * kRelativeError + kAbsoluteError;
    return b;
}

// Whether the corner walk of box with the view's limits (and the far limit
// when hasFar) must find it hidden. Every decision is a comparison that a NaN
// makes false, so a non-finite value leaves the box to the walk.
bool quickReject(const BoxTestView& b, const Box& box, bool hasFar)
{
    const double lo[3] = {box.min[0], box.min[1], box.min[2]}, hi[3] = {box.max[0], box.max[1], box.max[2]};
    double centre[3], half[3], magnitude = 0;
    for (int i = 0; i < 3; ++i) {
        centre[i] = 0.5 * (lo[i] + hi[i]);
        half[i] = 0.5 * std::fabs(hi[i] - lo[i]);
        const double a = std::fabs(lo[i]), c = std::fabs(hi[i]);
        magnitude = larger(magnitude, larger(a, c));
    }
    // An infinite coordinate fails this bound; a NaN one (which larger may
    // drop) makes every row's value NaN below, and so no decision.
    if (!(magnitude * b.sizeSlope + b.sizeBase < kLargestSum)) return false;
    // Every corner's computed value of row r lies in mid +- spread: the
    // reach of the affine value over the box plus the rounding bound.
    Pair mid[2], spread[2];
    for (int h = 0; h < 2; ++h) {
        mid[h] = centre[0] * load(b.column[0], h) + centre[1] * load(b.column[1], h) +
                 centre[2] * load(b.column[2], h) + load(b.column[3], h);
        spread[h] = half[0] * load(b.absColumn[0], h) + half[1] * load(b.absColumn[1], h) +
                    half[2] * load(b.absColumn[2], h) + magnitude * load(b.errorSlope, h) + load(b.errorBase, h);
    }
    const double z = rowOf(mid, kDepthRow), zSpread = rowOf(spread, kDepthRow);
    if (z + zSpread < 0) return true;                        // every corner behind the eye
    if (hasFar && z - zSpread > double(b.far)) return true;  // every corner beyond the far limit
    if (!(z - zSpread > 0)) return false;                    // the screen sides need every corner in front
    const double w = rowOf(mid, kScreenWRow), wSpread = rowOf(spread, kScreenWRow);
    const bool wPositive = w - wSpread > 0, wNegative = w + wSpread < 0;
    if (!wPositive && !wNegative) return false;
    // Past a side: +-s / w beyond limit L for every corner, that is
    // +-s - L w of w's sign, an affine value bounded over the box.
    auto past = [&](double s, double sSpread, double limit) {
        const double bound = sSpread + std::fabs(limit) * wSpread;
        const double value = s - limit * w;
        return wPositive ? value - bound > 0 : value + bound < 0;
    };
    const double x = rowOf(mid, kScreenXRow), xSpread = rowOf(spread, kScreenXRow);
    if (past(x, xSpread, b.limitX) || past(-x, xSpread, b.limitX)) return true;
    const double y = rowOf(mid, kScreenYRow), ySpread = rowOf(spread, kScreenYRow);
    return past(y, ySpread, b.limitY) || past(-y, ySpread, b.limitY);
}

// The corner test of a prepared view: the eye and target first, then the
// walk's first corner (which settles most boxes in view), the quick
// rejection, and the rest of the walk.
bool preparedTest(const BoxTestView& b, const Box& box)
{
    const SceneContext* scene = b.scene;
    if (strictlyInside(box, scene->cameraEye) || strictlyInside(box, scene->cameraTarget)) return true;
    CornerTest t;
    t.hasFar = true;
    t.far = b.far;
    t.lx = b.lx;
    t.ly = b.ly;
    unsigned cleared = 0;
    if (cornerWalkPart(*b.view, *b.projection, box, t, 0, 1, cleared)) return true;
    if (quickReject(b, box, true)) return false;
    return cornerWalkPart(*b.view, *b.projection, box, t, 1, 8, cleared);
}

}  // namespace

bool testOcclusionCube(const SceneContext* scene, Vector3 centre, float half)
{
    return cubeTest(scene, centre, half, true, true, scene ? scene->occlusionRange : 0);
}

bool testOcclusionCubeNoFar(const SceneContext* scene, Vector3 centre, float half)
{
    return cubeTest(scene, centre, half, true, false, 0);
}

bool testOcclusionShadowCube(const SceneContext* scene, Vector3 centre, float half)
{
    return cubeTest(scene, centre, half, false, true, scene ? scene->occlusionRangeSecond : 0);
}

bool testOcclusionCubeEyeMargin(const SceneContext* scene, Vector3 centre, float half, float eyeHalf)
{
    return eyeMarginTest(scene, centre, half, eyeHalf, true);
}

bool testOcclusionCubeEyeMarginNoFar(const SceneContext* scene, Vector3 centre, float half, float eyeHalf)
{
    return eyeMarginTest(scene, centre, half, eyeHalf, false);
}

bool testOcclusionAddedObject(const SceneContext* scene, int32_t n)
{
    const MeshObject* o = scene ? sceneAddedObject(scene, n) : nullptr;
    if (!o) return false;
    return boundingCubeTest(scene, o, o->options == 512 ? translationOf(o->worldMatrix) : o->position,
                            addedAspect(deviceOf(scene)), 1.0f);
}

bool testOcclusionAddedMatrix(const SceneContext* scene, const MeshObject* o)
{
    if (!scene || !o) return false;
    return boundingCubeTest(scene, o, translationOf(o->worldMatrix), scene->clipping, scene->clipping);
}

bool testOcclusionWorldObject(const SceneContext* scene, int32_t n, int32_t selector)
{
    const MeshObject* o = scene ? sceneWorldObject(scene, n) : nullptr;
    if (!o) return false;
    CornerTest t;
    t.hasFar = true;
    t.far = kVisibilityFarFactor * scene->occlusionRange;
    t.lx = t.ly = worldLimit(scene, selector);
    return cornerTest(scene, worldBox(o), t);
}

bool isPointWithinZFar(const SceneContext* scene, Vector3 p, const Matrix4& m)
{
    const float depth = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
    return !(depth > kVisibilityFarFactor * scene->occlusionRangeSecond);
}

BoxTestView prepareWorldObjectTests(const SceneContext* scene, int32_t selector)
{
    if (!scene) return BoxTestView{};
    const float limit = worldLimit(scene, selector);
    return prepareView(scene, limit, limit);
}

BoxTestView prepareAddedObjectTests(const SceneContext* scene)
{
    if (!scene) return BoxTestView{};
    return prepareView(scene, addedAspect(deviceOf(scene)), 1.0f);
}

bool testOcclusionWorldObject(const BoxTestView& view, int32_t n)
{
    const MeshObject* o = view.scene ? sceneWorldObject(view.scene, n) : nullptr;
    return o && preparedTest(view, worldBox(o));
}

bool testOcclusionAddedObject(const BoxTestView& view, const MeshObject* o)
{
    if (!view.scene || !o) return false;
    return preparedTest(view, addedBox(o, o->options == 512 ? translationOf(o->worldMatrix) : o->position));
}

bool boxRejectedQuickly(const BoxTestView& view, const float lo[3], const float hi[3])
{
    if (!view.scene) return false;
    const Box box = {{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
    return quickReject(view, box, true);
}
