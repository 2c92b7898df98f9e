// Quaternions: construction, conversions and their agreement with the
// Matrix4 builders, interpolation and the small algebra.
#include "base/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/matrix4.h"

namespace {

const double kPi = 3.14159265358979323846;

// The mat4Mul builders multiply onto the matrix they are given, so a test must start them from the
// identity to get the bare rotation.
Matrix4 identity()
{
    Matrix4 m;
    mat4Identity(&m);
    return m;
}

// Compares sign as well as size, so q against -q fails here; use expectSameRotation where either
// sign will do. A tol of 0 demands exact equality.
void expectQuatNear(const Quaternion& q, double s, double x, double y, double z, double tol)
{
    EXPECT_NEAR(q.s, s, tol);
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
}

// q or -q: both are the same rotation.
void expectSameRotation(const Quaternion& a, const Quaternion& b, double tol)
{
    // A negative four-component dot means b has come out as the opposite copy, so b is flipped
    // before comparing: (0, 1, 0, 0) against (0, -1, 0, 0) gives -1 and then matches.
    double sign = (a.s * b.s + a.x * b.x + a.y * b.y + a.z * b.z) < 0 ? -1 : 1;
    expectQuatNear(a, sign * b.s, sign * b.x, sign * b.y, sign * b.z, tol);
}

// Four independent normal draws favour no direction, so after normalising the rotations are spread
// evenly; uniform draws would crowd towards the corners of the cube.
Quaternion randomUnit(std::mt19937& rng)
{
    std::normal_distribution<float> n(0.0f, 1.0f);
    Quaternion q = {n(rng), n(rng), n(rng), n(rng)};
    quatNormalize(&q);
    return q;
}

// Rotation angle of a unit quaternion, in degrees.
double turnDegrees(const Quaternion& q) { return 2 * std::acos(std::fmin(1.0, std::fabs(q.s))) * 180 / kPi; }

TEST(Quaternion, IdentityAndAxisAngle)
{
    Quaternion q;
    quatIdentity(&q);
    expectQuatNear(q, 1, 0, 0, 0, 0);
    Vector3 axis = {0, 0, 2};
    quatFromAxisAngle(&q, &axis, mathPi / 2);
    expectQuatNear(q, 0.70710678, 0, 0, 0.70710678, 1e-6);  // the axis is normalised first
    Vector3 zero = {0, 0, 0};
    quatFromAxisAngle(&q, &zero, 1.0f);  // not divided by a zero length
    EXPECT_TRUE(std::isfinite(q.x));
    EXPECT_EQ(q.x, 0.0f);
    // The scalar is still the cosine of half the angle, about 0.8776, so a zero axis does not fall
    // back to the identity.
    EXPECT_NEAR(q.s, std::cos(0.5), 1e-6);
}

// A positive Euler angle turns the opposite way from a positive axis angle: 90 about z gives z =
// -0.7071 here, where quatFromAxisAngle gives +0.7071. Row 0 of the matrix is then (0, -1, 0).
TEST(Quaternion, EulersNegateTheAngles)
{
    Quaternion q;
    quatFromEulersDegrees(&q, 0, 0, 90);
    expectQuatNear(q, 0.70710678, 0, 0, -0.70710678, 1e-6);
    Matrix4 m;
    EXPECT_EQ(quatToMatrix(&q, &m), &m);
    EXPECT_NEAR(m[0], 0, 1e-6);
    EXPECT_NEAR(m[1], -1, 1e-6);
    EXPECT_NEAR(m[2], 0, 1e-6);
}

// Random angles on all three axes also pin the order in which the turns are combined, which a
// single-axis case cannot show.
TEST(Quaternion, EulerMatrixAgreesWithBuilder)
{
    std::mt19937 rng(101);
    std::uniform_real_distribution<float> deg(-360.0f, 360.0f);
    for (int n = 0; n < 1000; n++) {
        float x = deg(rng), y = deg(rng), z = deg(rng);
        Quaternion q;
        quatFromEulersDegrees(&q, x, y, z);
        Matrix4 fromQuat, fromEuler = identity();
        quatToMatrix(&q, &fromQuat);
        mat4MulEulersDegrees(&fromEuler, x, y, z);
        for (int k = 0; k < 16; k++) EXPECT_NEAR(fromQuat[k], fromEuler[k], 1e-5) << x << " " << y << " " << z;
    }
}

TEST(Quaternion, AxisAngleMatrixAgreesWithBuilder)
{
    std::mt19937 rng(202);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int n = 0; n < 1000; n++) {
        Vector3 axis = {d(rng), d(rng), d(rng)};
        // A very short axis is skipped, since normalising it would magnify its rounding error.
        if (vec3Length(&axis) < 0.05f) continue;
        vec3Normalize(&axis);
        // Up to 7 radians either way, a little over a full turn (6.283), so half angles past pi
        // are covered too.
        float angle = d(rng) * 7.0f;
        Quaternion q;
        quatFromAxisAngle(&q, &axis, angle);
        Matrix4 fromQuat, fromAxis = identity();
        quatToMatrix(&q, &fromQuat);
        mat4MulAxisAngle(&fromAxis, &axis, angle);
        for (int k = 0; k < 16; k++) EXPECT_NEAR(fromQuat[k], fromAxis[k], 1e-5);
        // Independent check in double: the rotated X axis, v' = v + 2s (u x v) + 2 u x (u x v).
        double s = q.s, u[3] = {q.x, q.y, q.z}, v[3] = {1, 0, 0};
        // c1 is u x v and c2 is u x c1. For a quarter turn about Z, s = u[2] = 0.7071, c1 = (0,
        // 0.7071, 0) and c2 = (-0.5, 0, 0), so the X axis lands on (0, 1, 0).
        double c1[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        double c2[3] = {u[1] * c1[2] - u[2] * c1[1], u[2] * c1[0] - u[0] * c1[2], u[0] * c1[1] - u[1] * c1[0]};
        // Row 0 of the matrix is that image (row vectors: p' = p x M).
        for (int j = 0; j < 3; j++) EXPECT_NEAR(fromQuat[j], v[j] + 2 * s * c1[j] + 2 * c2[j], 1e-5);
    }
}

// quatToEulersDegrees does not undo quatFromEulersDegrees: it reports the angles with the opposite
// sign, so the round trip below expects -ax, -ay and -az.
TEST(Quaternion, EulerDegreesOppositeSign)
{
    Quaternion q = {0.70710678f, 0, 0, 0.70710678f};
    float x, y, z;
    quatToEulersDegrees(&q, &x, &y, &z);
    EXPECT_NEAR(x, 0, 1e-4);
    EXPECT_NEAR(y, 0, 1e-4);
    EXPECT_NEAR(z, 90, 1e-4);

    Quaternion big = {1, 0, 1, 0};  // not unit: t = 2, clamped
    quatToEulersDegrees(&big, &x, &y, &z);
    EXPECT_EQ(y, 90.0f);

    std::mt19937 rng(303);
    // At a pitch of 90 degrees the x and z turns share one axis and cannot be told apart, so pitch
    // stops at 85. The other two stay clear of 180, where an angle may come back as -180.
    std::uniform_real_distribution<float> ang(-170.0f, 170.0f), pitch(-85.0f, 85.0f);
    for (int n = 0; n < 1000; n++) {
        float ax = ang(rng), ay = pitch(rng), az = ang(rng);
        quatFromEulersDegrees(&q, ax, ay, az);
        quatToEulersDegrees(&q, &x, &y, &z);
        EXPECT_NEAR(x, -ax, 2e-3);
        EXPECT_NEAR(y, -ay, 2e-3);
        EXPECT_NEAR(z, -az, 2e-3);
    }
}

TEST(Quaternion, FromMatrixCases)
{
    Matrix4 m = identity();
    Quaternion q;
    EXPECT_FLOAT_EQ(quatFromMatrix(&q, &m), 1.0f);
    expectQuatNear(q, 1, 0, 0, 0, 0);

    // With s = 0 the diagonal is 0.28, -0.28, -1, so m0 + 1 + m5 + m10 is 0 and the scalar cannot
    // serve as divisor. The signs are checked strictly here.
    Quaternion half = {0, 0.8f, 0.6f, 0};
    quatToMatrix(&half, &m);
    quatFromMatrix(&q, &m);
    expectQuatNear(q, 0, 0.8, 0.6, 0, 1e-6);  // no flipped component

    // Half turns about each axis reach each of the three fallback branches.
    const Quaternion halfTurns[] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0.6f, 0.8f}};
    for (const Quaternion& h : halfTurns) {
        quatToMatrix(&h, &m);
        quatFromMatrix(&q, &m);
        expectSameRotation(q, h, 1e-6);
    }
}

TEST(Quaternion, MatrixRoundTrip)
{
    std::mt19937 rng(404);
    for (int n = 0; n < 2000; n++) {
        Quaternion q = randomUnit(rng), back;
        Matrix4 m;
        quatToMatrix(&q, &m);
        float len = quatFromMatrix(&back, &m);
        EXPECT_GT(len, 0.0f);
        // Matrix entries are products of two components, so q and -q give the same matrix and
        // either may come back.
        expectSameRotation(back, q, 2e-5);
        EXPECT_NEAR(quatLength(&back), 1.0f, 1e-6);
        if (std::fabs(q.s) > 0.01f) {
            EXPECT_GE(back.s, 0.0f);  // away from half turns the scalar comes out positive
        }
    }
}

TEST(Quaternion, MatrixRoundTripNearHalfTurns)
{
    // Near a half turn the trace m0 + 1 + m5 + m10 is a few rounding steps;
    // the matrix must still come back as the same rotation.
    std::mt19937 rng(405);
    // The trace equals 4s², so it fades fast: s = 5e-4 leaves 1e-6, about eight float rounding
    // steps beside 1, and smaller scales leave nothing usable.
    for (float scale : {1e-2f, 1e-3f, 1e-4f, 1e-5f, 1e-7f}) {
        for (int n = 0; n < 2000; n++) {
            Quaternion q = randomUnit(rng), back;
            q.s *= scale;
            quatNormalize(&q);
            Matrix4 m, again;
            quatToMatrix(&q, &m);
            quatFromMatrix(&back, &m);
            expectSameRotation(back, q, 2e-5);
            quatToMatrix(&back, &again);
            for (int k = 0; k < 16; k++) EXPECT_NEAR(again[k], m[k], 1e-5);
            // Stops at the first bad case instead of reporting up to 10,000 of them.
            if (HasFailure()) return;
        }
    }
    Quaternion tiny = {1e-5f, 0.6f, 0.8f, 0}, back;
    quatNormalize(&tiny);
    Matrix4 m;
    quatToMatrix(&tiny, &m);
    quatFromMatrix(&back, &m);
    expectQuatNear(back, tiny.s, tiny.x, tiny.y, tiny.z, 2e-5);
}

TEST(Quaternion, SlerpShortArc)
{
    Quaternion q1 = {1, 0, 0, 0};
    double a = 150 * kPi / 180;
    // The dot with q1 is cos 150 = -0.866, so the short way leads to -q2 = (0.866, 0, 0, -0.5), a
    // 60-degree turn. Halfway is 30 degrees and a tenth is 6.
    Quaternion q2 = {static_cast<float>(std::cos(a)), 0, 0, static_cast<float>(std::sin(a))};  // a 300-degree turn
    Quaternion out;
    quatSlerp(&out, &q1, &q2, 0.5f);
    EXPECT_NEAR(turnDegrees(out), 30, 1e-3);
    quatSlerp(&out, &q1, &q2, 0.1f);
    EXPECT_NEAR(turnDegrees(out), 6, 1e-3);
    quatSlerp(&out, &q1, &q2, 1.0f);
    expectQuatNear(out, -q2.s, 0, 0, -q2.z, 1e-6);
    quatSlerp(&out, &q1, &q2, 0.0f);
    expectQuatNear(out, 1, 0, 0, 0, 1e-6);
}

// The sine of the angle between the inputs is 0 or nearly so, and the usual slerp weights divide
// by it; the result must still be q for each t.
TEST(Quaternion, SlerpSelfAndOpposite)
{
    std::mt19937 rng(505);
    for (int n = 0; n < 200; n++) {
        Quaternion q = randomUnit(rng), neg = {-q.s, -q.x, -q.y, -q.z}, out;
        for (float t : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
            quatSlerp(&out, &q, &q, t);
            expectQuatNear(out, q.s, q.x, q.y, q.z, 1e-5);
            quatSlerp(&out, &q, &neg, t);
            expectQuatNear(out, q.s, q.x, q.y, q.z, 1e-5);
        }
    }
}

TEST(Quaternion, SlerpUniformSpeedAgainstDouble)
{
    std::mt19937 rng(606);
    std::uniform_real_distribution<float> tt(0.0f, 1.0f);
    for (int n = 0; n < 500; n++) {
        Quaternion a = randomUnit(rng), b = randomUnit(rng), out;
        float t = tt(rng);
        float len = quatSlerp(&out, &a, &b, t);
        EXPECT_GT(len, 0.0f);
        // Independent: in double, the angle from a to out is t times the angle
        // from a to b (shorter arc).
        double d = std::fabs(static_cast<double>(a.s) * b.s + static_cast<double>(a.x) * b.x +
                             static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z);
        double total = std::acos(std::fmin(1.0, d));
        // No fabs here: out must lie on a's side, so a result with its sign reversed fails.
        double dOut = static_cast<double>(a.s) * out.s + static_cast<double>(a.x) * out.x +
                      static_cast<double>(a.y) * out.y + static_cast<double>(a.z) * out.z;
        // The tolerance is wide because acos is steep near 1: a dot off by 1e-7 already moves the
        // angle by about 4.5e-4.
        EXPECT_NEAR(std::acos(std::fmin(1.0, dOut)), t * total, 2e-3);
    }
}

TEST(Quaternion, Algebra)
{
    Quaternion q = {2, 0, 0, 0}, out;
    EXPECT_EQ(quatInverse(&q, &out), &out);
    expectQuatNear(out, 1, 0, 0, 0, 0);  // conjugate made unit, not 1 / |q|^2

    Quaternion p = {1, 2, 3, 4};
    EXPECT_EQ(quatConjugate(&p, &out), &out);
    expectQuatNear(out, 1, -2, -3, -4, 0);
    EXPECT_FLOAT_EQ(quatLength(&p), std::sqrt(30.0f));
    EXPECT_EQ(vec4Dot(&p, &p), 30.0f);
    Quaternion n = p;
    // Normalising works in place and returns the length from before, here the root of 1 + 4 + 9 +
    // 16.
    EXPECT_FLOAT_EQ(quatNormalize(&n), std::sqrt(30.0f));
    EXPECT_NEAR(quatLength(&n), 1.0f, 1e-6);

    // A zero quaternion returns 0 and leaves a scalar that is not finite, so the returned length
    // is what a caller can test.
    Quaternion zero = {0, 0, 0, 0};
    EXPECT_EQ(quatNormalize(&zero), 0.0f);
    EXPECT_FALSE(std::isfinite(zero.s));
}

}  // namespace
