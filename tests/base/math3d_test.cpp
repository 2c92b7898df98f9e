// Vector types, process-wide constants and the scalar approximations.
#include "base/math3d.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>

namespace {

// Pins down the shared vector types, constants and fast scalar approximations, exactly where
// callers depend on the bits and within a tolerance where rounding is expected. Hand-worked tables
// cover the special cases, and seeded random inputs are compared with double-precision formulas.
// bitsOf copies a float's bytes into an integer, which is a defined way to compare
// representations. upVector is process-wide state, so a test that changes it has to put (0, -1, 0)
// back before it ends.
uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

const double kPi = 3.14159265358979323846;

TEST(Math3dConstants, BitExactValues)
{
    EXPECT_EQ(bitsOf(toleranceSmall), 0x3727c5acu);
    EXPECT_EQ(bitsOf(mathPi), 0x40490fdbu);
    EXPECT_EQ(toleranceMedium, 0.001f);
    EXPECT_EQ(toleranceLarge, 0.01f);
    // These are 4 / pi and -4 / pi^2, the coefficients of the parabola that referenceFastSine
    // evaluates in double.
    EXPECT_EQ(fastSineLinear, 1.2732395f);
    EXPECT_EQ(fastSineQuadratic, -0.40528470f);
}

TEST(Math3dConstants, UpVectorPointsDown)
{
    EXPECT_EQ(upVector.x, 0.0f);
    EXPECT_EQ(upVector.y, -1.0f);
    EXPECT_EQ(upVector.z, 0.0f);
    setUpVector(1, 2, 3);
    EXPECT_EQ(upVector.x, 1.0f);
    EXPECT_EQ(upVector.y, 2.0f);
    EXPECT_EQ(upVector.z, 3.0f);
    // Later tests in the same process read upVector, so the default is restored. The EXPECT checks
    // above do not return on failure, so this line is still reached.
    setUpVector(0, -1, 0);
}

TEST(Math3dTypes, LayoutMatchesScriptStructs)
{
    Quaternion q = {1, 2, 3, 4};
    const float* f = reinterpret_cast<const float*>(&q);
    EXPECT_EQ(f[0], 1.0f);  // s first
    EXPECT_EQ(f[3], 4.0f);
    Matrix4 m;
    EXPECT_EQ(Matrix4_construct(&m), &m);
    // Index k = 4 * row + column is a multiple of 5 just on the diagonal: 0, 5, 10 and 15.
    for (int k = 0; k < 16; k++) EXPECT_EQ(m[k], (k % 5 == 0) ? 1.0f : 0.0f) << k;
    Vector4 v;
    Vector3 p = {1, 2, 3};
    vec4FromVec3(&v, &p);
    EXPECT_EQ(v.w, 1.0f);
    EXPECT_EQ(v.z, 3.0f);
}

// A zero vector comes back unchanged with a result of 0. Otherwise the result equals the
// normalised x, not the length: (3, 0, 4) gives 3 / 5 = 0.6. A result of 0 is therefore no sign of
// failure, as (0, -5) shows.
TEST(Math3dVector, NormalizeCases)
{
    Vector3 zero = {0, 0, 0};
    EXPECT_EQ(vec3Normalize(&zero), 0.0f);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);

    Vector3 v = {3, 0, 4};
    EXPECT_FLOAT_EQ(vec3Normalize(&v), 0.6f);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);

    Vector2 w = {0, -5};
    EXPECT_EQ(vec2Normalize(&w), 0.0f);
    EXPECT_EQ(w.y, -1.0f);
    Vector2 w0 = {0, 0};
    EXPECT_EQ(vec2Normalize(&w0), 0.0f);
    EXPECT_EQ(vec2Length(&w), 1.0f);
}

// A plane with a zero normal keeps its w. Otherwise w is divided by the normal's length along with
// x, y and z, so (0, 2, 0, 4) becomes (0, 1, 0, 2) and still describes the same plane.
TEST(Math3dVector, PlaneNormalizeCases)
{
    Vector4 p = {0, 0, 0, 5};
    planeNormalize(&p);
    EXPECT_EQ(p.w, 5.0f);
    EXPECT_EQ(p.x, 0.0f);

    Vector4 q = {0, 2, 0, 4};
    EXPECT_EQ(planeNormalize(&q), 0.0f);
    EXPECT_EQ(q.y, 1.0f);
    EXPECT_EQ(q.w, 2.0f);
    Vector3 pt = {7, -2, 9};
    EXPECT_EQ(planeDistance(&q, &pt), 0.0f);  // y = -2 lies on the plane y + 2 = 0
    pt.y = 1;
    EXPECT_EQ(planeDistance(&q, &pt), 3.0f);
}

TEST(Math3dVector, CrossDotAndAliasing)
{
    Vector3 a = {1, 2, 3}, b = {-4, 5, 0.5f};
    Vector3 c;
    vec3Cross(&c, &a, &b);
    EXPECT_FLOAT_EQ(c.x, 2 * 0.5f - 3 * 5);
    EXPECT_FLOAT_EQ(c.y, 3 * -4 - 1 * 0.5f);
    EXPECT_FLOAT_EQ(c.z, 1 * 5 - 2 * -4);
    EXPECT_NEAR(vec3Dot(&c, &a), 0.0f, 1e-5);
    Vector3 alias = a;
    // The inputs must be read before out is written. If x = -14 were stored first, y would come
    // out as 3 * -4 - (-14) * 0.5 = -5 instead of -12.5.
    vec3Cross(&alias, &alias, &b);  // out is also the first input
    EXPECT_EQ(alias.x, c.x);
    EXPECT_EQ(alias.y, c.y);
    EXPECT_EQ(alias.z, c.z);
    EXPECT_EQ(vec3LengthSquared(&a), 14.0f);
    vec3Negate(&a);
    EXPECT_EQ(a.z, -3.0f);
    Vector4 p = {1, 2, 3, 4}, q = {5, 6, 7, 8};
    EXPECT_EQ(vec4Dot(&p, &q), 70.0f);
}

TEST(Math3dScalar, Absolutes)
{
    EXPECT_EQ(absFloat(-2.5f), 2.5f);
    EXPECT_EQ(absInt(-7), 7);
    EXPECT_EQ(absInt(7), 7);
    EXPECT_EQ(absInt(INT_MIN), INT_MIN);  // wraps as the processor does
}

struct SineCase {
    float x;
    float expected;
};

// At 3 pi / 2 one whole half-turn is removed, the remaining pi / 2 gives 1 on the parabola, and
// the odd count flips it to -1. At 5 pi / 2 the count is 2 and the sign stays.
TEST(Math3dScalar, FastSineTable)
{
    const float pi = mathPi;
    const SineCase cases[] = {
        {0.0f, 0.0f},        {pi / 2, 1.0f}, {-pi / 2, -1.0f},   {3 * pi / 2, -1.0f},
        {-3 * pi / 2, 1.0f}, {pi, 0.0f},     {5 * pi / 2, 1.0f}, {-5 * pi / 2, -1.0f},
    };
    for (const SineCase& c : cases) EXPECT_NEAR(fastSine(c.x), c.expected, 2e-6) << c.x;
}

// The algorithm recomputed in double: range reduction by truncation to whole
// half-turns, the parabola, and a sign flip on odd half-turns.
double referenceFastSine(float x)
{
    // The float constant is widened rather than replaced by a more exact pi, so that the reduction
    // uses the same period as mathPi.
    double pi = static_cast<double>(mathPi);
    double t = static_cast<double>(x) / pi;
    // Truncation goes toward zero, so y keeps the sign of x. For x = 4, k is 1, y is 0.8584 and
    // the parabola gives 0.7943; the flip makes it -0.7943, against a true sine of -0.7568.
    long k = static_cast<long>(std::trunc(t));
    double y = (t - k) * pi;
    double r = 4 / pi * y - 4 / (pi * pi) * y * std::fabs(y);
    // The remainder of a negative odd k is -1 in C++, so the test is against 0 and not 1.
    return (k % 2 != 0) ? -r : r;
}

TEST(Math3dScalar, FastSineMatchesItsFormulaAndTracksSine)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> dist(-50.0f, 50.0f);
    for (int i = 0; i < 20000; i++) {
        float x = dist(rng);
        float r = fastSine(x);
        EXPECT_NEAR(r, referenceFastSine(x), 2e-5) << x;
        EXPECT_NEAR(r, std::sin(static_cast<double>(x)), 0.06) << x;  // the parabola's own error
    }
}

// For 1e30 the squared term is near 1e60, far above the float maximum of about 3.4e38, and its
// negative coefficient makes the infinity negative.
TEST(Math3dScalar, FastSineOfHugeOrNaNIsDefined)
{
    // Beyond the int range the half-turn count is the integer indefinite value.
    // The count is then even and the parabola overflows, without undefined behaviour.
    EXPECT_EQ(fastSine(1e30f), -INFINITY);
    EXPECT_TRUE(std::isnan(fastSine(NAN)));
}

TEST(Math3dScalar, FastInverseSqrt)
{
    EXPECT_NEAR(fastInverseSqrt(4.0f), 0.5f, 1e-5);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> e(-20.0f, 20.0f);
    for (int i = 0; i < 5000; i++) {
        // Drawing the exponent uniformly spreads the inputs evenly over the magnitudes from 2^-20
        // to 2^20. The error is therefore checked as a ratio and not as a difference.
        float x = std::exp2(e(rng));
        double want = 1.0 / std::sqrt(static_cast<double>(x));
        EXPECT_NEAR(fastInverseSqrt(x) / want, 1.0, 1e-5) << x;
    }
}

struct BaseCase {
    Vector3 n;
    int which;
    Vector3 expected;
};

// With which 0 the result leans toward (0, -1, 0), and for a normal along Y it is a unit X vector.
// With which 1 it is the normal crossed with that vector: (1, 0, 0) x (0, -1, 0) = (0, 0, -1). The
// length of the normal does not matter, as (0, -5, 0) shows.
TEST(Math3dVector, BaseTable)
{
    const BaseCase cases[] = {
        {{0, -1, 0}, 0, {1, 0, 0}}, {{0, 1, 0}, 0, {-1, 0, 0}}, {{1, 0, 0}, 0, {0, -1, 0}}, {{1, 0, 0}, 1, {0, 0, -1}},
        {{0, -5, 0}, 0, {1, 0, 0}}, {{0, 0, 2}, 0, {0, -1, 0}}, {{0, 0, 2}, 1, {1, 0, 0}},
    };
    for (const BaseCase& c : cases) {
        Vector3 out;
        vec3Base(&out, &c.n, c.which);
        EXPECT_NEAR(out.x, c.expected.x, 1e-6) << c.n.x << " " << c.n.y << " " << c.n.z << " " << c.which;
        EXPECT_NEAR(out.y, c.expected.y, 1e-6) << c.n.x << " " << c.n.y << " " << c.n.z << " " << c.which;
        EXPECT_NEAR(out.z, c.expected.z, 1e-6) << c.n.x << " " << c.n.y << " " << c.n.z << " " << c.which;
    }
}

TEST(Math3dVector, BaseIgnoresUpVectorAndGivesAFrame)
{
    // An up vector along X would change the frames if vec3Base read it.
    setUpVector(1, 0, 0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int i = 0; i < 1000; i++) {
        Vector3 n = {d(rng), d(rng), d(rng)};
        if (vec3Length(&n) < 0.01f) continue;
        Vector3 t, b, unit = n;
        vec3Base(&t, &n, 0);
        vec3Base(&b, &n, 1);
        vec3Normalize(&unit);
        EXPECT_NEAR(vec3Length(&t), 1.0f, 1e-5);
        EXPECT_NEAR(vec3Length(&b), 1.0f, 1e-5);
        EXPECT_NEAR(vec3Dot(&t, &unit), 0.0f, 1e-5);
        EXPECT_NEAR(vec3Dot(&b, &unit), 0.0f, 1e-5);
        EXPECT_NEAR(vec3Dot(&t, &b), 0.0f, 1e-5);
        // t leans toward (0, -1, 0) whatever upVector says.
        if (std::fabs(unit.y) < 0.99f) {
            // Normals close to the Y axis are left out, because there the first vector can be
            // horizontal with y equal to 0, as in BaseTable.
            EXPECT_LT(t.y, 0.0f);
        }
    }
    setUpVector(0, -1, 0);
}

TEST(Math3dText, Vec3ToText)
{
    Vector3 v = {1, 2, 3};
    EXPECT_STREQ(vec3ToText(&v), "xyz: 1.00000 2.00000 3.00000");
    Vector3 big = {-3.4e38f, 3.4e38f, -0.5f};
    const char* t = vec3ToText(&big);  // widest floats still fit the buffer
    // z is printed last, so finding its text shows that the two long numbers before it did not cut
    // the string short.
    EXPECT_NE(std::strstr(t, "-0.50000"), nullptr);
    // t now shows the newer text: a caller that needs a result for longer must copy it before the
    // next call.
    EXPECT_EQ(vec3ToText(&v), t);  // one static buffer, overwritten
    EXPECT_STREQ(t, "xyz: 1.00000 2.00000 3.00000");
}

}  // namespace
