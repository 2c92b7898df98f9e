// Math natives: trigonometry and fractions, the table random sequence,
// dot products and areas, heading turns about the vertical axis, tangent
// bases, Euler conversions and combinations, matrices from angles,
// translations, bases and quaternions, inverses, quaternion arithmetic,
// inside tests, segment crossings, line-sphere tests, circumcentres, the
// greedy triangulation, colour packing into floats and the read-back of the
// result registers.
//
// A script matrix holds the transpose of the engine's Matrix4 in its fields;
// its fields are stored a11, a21, a31, a41, a12, ..., so its storage holds the
// engine matrix's floats in the engine's own order and the conversion is a
// plain copy. Every vector, matrix and quaternion argument is reached through
// nativeCellFloats: a cell without that much storage leaves the native with
// nothing done.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/matrix4.h"
#include "base/quaternion.h"
#include "base/random_table.h"
#include "mesh/mesh_orientation.h"
#include "natives/geometry.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/result_registers.h"
#include "render/device/render_device.h"
#include "scene/package_origin.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"

namespace {

// Held in double because headingDegrees multiplies a double atan2 result by it and narrows to
// float afterwards.
constexpr double kDegreesPerRadian = 180.0 / static_cast<double>(mathPi);

// ---- argument cells ----

ScriptFunction* running() { return nativeRunningFunction(); }

// n is the number of floats the caller is about to touch: 3 for a vector, 4 for a quaternion, 16
// for a matrix. The cell is resolved against the script function now running, and null has to be
// tested before the pointer is used.
float* floatsOf(ScriptVariable* p, int i, int n) { return nativeCellFloats(running(), &p[i], n); }

using objectnatives::readVector;
using objectnatives::vectorArg;
using objectnatives::writeVector;

// On false *m has not been written, so a caller must leave or skip its work instead of using the
// matrix.
bool readMatrix(ScriptVariable* p, int i, Matrix4* m)
{
    const float* f = floatsOf(p, i, 16);
    if (f == nullptr) return false;
    std::memcpy(m->m, f, sizeof(m->m));
    return true;
}

// Without storage for 16 floats the result is dropped silently; the natives built on this return 0
// either way.
void writeMatrix(ScriptVariable* p, int i, const Matrix4& m)
{
    if (float* f = floatsOf(p, i, 16)) std::memcpy(f, m.m, sizeof(m.m));
}

// Variadic cells: a structure of the wanted built-in kind, or a number.
float* structOf(ScriptVariable* p, int i, int kind)
{
    // The index is checked before the cell is read, since the variadic natives probe fixed
    // positions whatever the script passed. A cell of another kind gives null too, which lets a
    // native try one kind after another, as mulOperand does.
    if (i >= kScriptMaxParams || nativeCellStructKind(&p[i]) != kind) return nullptr;
    // The float count follows the kind: 3 for a vector, 16 for a matrix, 2 for a pixel and 4 for
    // what remains, such as a quaternion.
    return floatsOf(p, i, kind == kStructVector ? 3 : kind == kStructMatrix ? 16 : kind == kStructPixel ? 2 : 4);
}
float* quaternionOf(ScriptVariable* p, int i) { return structOf(p, i, kStructQuaternion); }
bool isNumber(const ScriptVariable* p, int i)
{
    // A negative structure kind marks a cell that is no built-in structure; it must then also be
    // an int or a float, so strings and other types are refused.
    return i < kScriptMaxParams && nativeCellStructKind(&p[i]) < 0 && (p[i].type == kVarInt || p[i].type == kVarFloat);
}
float numberOf(const ScriptVariable* p, int i)
{
    // Callers test isNumber first where a wrong type must stop the native, because the 0 returned
    // here looks the same as a real zero.
    if (!isNumber(p, i)) return 0.0f;
    return p[i].type == kVarInt ? static_cast<float>(p[i].intValue) : p[i].floatValue;
}

// The scalar part comes first in script storage: floats 0 to 3 are s, x, y, z. storeQuaternion
// writes the same order, and the two must change together.
Quaternion toQuaternion(const float* f) { return {f[0], f[1], f[2], f[3]}; }
void storeQuaternion(float* f, const Quaternion& q)
{
    f[0] = q.s;
    f[1] = q.x;
    f[2] = q.y;
    f[3] = q.z;
}

// ---- trigonometry, fractions, random ----

float acosNative(ScriptVariable* p) { return std::acos(p[0].floatValue); }
// As with acos, the result is in radians, and an argument outside -1 to 1 gives NaN, which goes to
// the script unchanged.
float asinNative(ScriptVariable* p) { return std::asin(p[0].floatValue); }
float atanNative(ScriptVariable* p) { return std::atan(p[0].floatValue); }
// The first argument is the numerator: the angle of the point (y, x).
float atan2Native(ScriptVariable* p) { return std::atan2(p[0].floatValue, p[1].floatValue); }

// x - trunc(x) for x > 0, else x + 1 - trunc(x): frc(0) = 1, frc(-0.25) = 0.75.
float fraction(float x) { return x > 0.0f ? x - std::trunc(x) : x + 1.0f - std::trunc(x); }
// Whole numbers at or below zero give 1, not 0: frc(-2) = -2 + 1 - (-2) = 1.
float frc(ScriptVariable* p) { return fraction(p[0].floatValue); }

// Dividing by 32767 instead of 32768 makes the upper end reachable: a draw of 32767 gives exactly
// 1. Each call moves the shared table sequence on by one.
float nextUnit() { return static_cast<float>(nextTableRandom()) / 32767.0f; }
float floatrand(ScriptVariable*) { return nextUnit(); }
float floatrandvalue(ScriptVariable* p) { return nextUnit() * p[0].floatValue; }
// Stretches the unit draw over -sc to sc: with sc = 10 a draw of 0.25 gives 0.25 * 10 * 2 - 10 =
// -5.
float floatrandvaluesign(ScriptVariable* p) { return nextUnit() * p[0].floatValue * 2.0f - p[0].floatValue; }

// The next value, extended by a second one when the range needs more than 15 bits.
uint32_t drawFor(uint32_t range)
{
    uint32_t v = static_cast<uint32_t>(nextTableRandom());
    // The second draw is placed above the 15 bits of the first: draws 5 and 2 give 5 + 2 * 32768 =
    // 65541. A large range thus uses up two table entries, which shifts the draws that follow.
    if (range > 32767u) v += static_cast<uint32_t>(nextTableRandom()) * 32768u;
    return v;
}

int32_t randNative(ScriptVariable* p)
{
    // A negative range is taken as its unsigned bit pattern, so it counts as larger than 32767 and
    // uses two draws.
    const uint32_t range = static_cast<uint32_t>(p[0].intValue);
    // The draw comes before the zero test, so rand(0) moves the table on as well; testing first
    // would change the sequence the later calls see.
    const uint32_t v = drawFor(range);
    return range == 0 ? 0 : static_cast<int32_t>(v % range);
}

// The result runs from -range to range - 1. With range 10, r is 20, and a draw of 37 gives 37 % 20
// - 10 = 7.
int32_t randsign(ScriptVariable* p)
{
    // 64 bits keep 2 * range and the final subtraction from overflowing a signed int for large
    // ranges.
    const int64_t range = p[0].intValue;
    const uint32_t r = static_cast<uint32_t>(2 * range);
    // Drawn ahead of the zero test for the same reason as in rand: a range of 0 still takes one
    // table entry.
    const uint32_t v = drawFor(r);
    if (r == 0) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(v % r) - range);
}

int32_t randomRAZ(ScriptVariable*)
{
    resetTableRandom();
    return 0;
}
// The mask stands in for a modulo and keeps the reported position inside the table; it is right
// only while kRandomTableSize is a power of two.
int32_t randomOffset(ScriptVariable*) { return randomIndex & (kRandomTableSize - 1); }

// n % m with the sign of n; 0 for m = 0 and for m = -1 (where INT_MIN % -1 traps).
int32_t modNative(ScriptVariable* p)
{
    const int32_t n = p[0].intValue, m = p[1].intValue;
    if (m == 0 || m == -1) return 0;
    return n % m;
}

// ---- vectors ----

float dotNative(ScriptVariable* p)
{
    const Vector3 a = vectorArg(p, 0), b = vectorArg(p, 1);
    return vec3Dot(&a, &b);
}

float areaTriangleNative(ScriptVariable* p) { return triangleArea(vectorArg(p, 0), vectorArg(p, 1), vectorArg(p, 2)); }

// Works in place: argument 0 is both the input and the result.
int32_t normalizeNative(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return 0;
    vec3Normalize(&v);  // a zero vector stays zero
    writeVector(p, 0, v);
    return 0;
}

float valuenormalize(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return 0.0f;
    // The length has to be taken before the vector is normalised, or it would be about 1. For (3,
    // 4, 0) the native returns 5 and leaves (0.6, 0.8, 0) in the argument.
    const float length = vec3Length(&v);
    vec3Normalize(&v);
    writeVector(p, 0, v);
    return length;
}

float normNative(ScriptVariable* p)
{
    const Vector3 v = vectorArg(p, 0);
    return vec3Length(&v);
}

// Shared body of the basis natives: reads the direction from cell `from` and writes one of its two
// base vectors to cell `to`. `which` is 0 for the tangent and 1 for the binormal. When the
// direction cannot be read, the result cell keeps its old value.
void baseInto(ScriptVariable* p, int from, int to, int which)
{
    Vector3 n;
    if (!readVector(p, from, &n)) return;
    Vector3 out;
    vec3Base(&out, &n, which);
    writeVector(p, to, out);
}

int32_t base1(ScriptVariable* p)
{
    baseInto(p, 0, 1, 0);
    return 0;
}
int32_t base2(ScriptVariable* p)
{
    baseInto(p, 0, 1, 1);
    return 0;
}
// Gives both vectors in one call: the same results as tangent in cell 1 and binormal in cell 2.
int32_t baseFromNormal(ScriptVariable* p)
{
    baseInto(p, 0, 1, 0);
    baseInto(p, 0, 2, 1);
    return 0;
}
int32_t binormal(ScriptVariable* p)
{
    baseInto(p, 0, 1, 1);
    return 0;
}
int32_t tangentNative(ScriptVariable* p)
{
    baseInto(p, 0, 1, 0);
    return 0;
}

int32_t getVectorIntrinsics(ScriptVariable* p)
{
    // The axis number comes first here, so the direction is cell 1 and the result cell 2. Any axis
    // other than 0 selects the second base vector.
    baseInto(p, 1, 2, p[0].intValue == 0 ? 0 : 1);
    return 0;
}

// Linear and unclamped: t = 0 gives a, t = 1 gives b, and a t outside that range runs past them.
// With a.x = 2, b.x = 6 and t = 0.25 the result is 3.
int32_t interpolation(ScriptVariable* p)
{
    const Vector3 a = vectorArg(p, 1), b = vectorArg(p, 2);
    const float t = p[3].floatValue;
    writeVector(p, 0, {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t});
    return 0;
}

// ---- inside tests ----

int32_t insideSphere(ScriptVariable* p)
{
    const Vector3 a = vectorArg(p, 0), o = vectorArg(p, 1);
    const Vector3 d{a.x - o.x, a.y - o.y, a.z - o.z};
    // The comparison is strict, so a point exactly on the surface is outside and a radius of 0
    // contains nothing.
    return vec3Length(&d) < p[2].floatValue ? 1 : 0;
}

// The y difference is ignored, so the cylinder is vertical and has no top or bottom.
int32_t insideCylinder(ScriptVariable* p)
{
    const Vector3 a = vectorArg(p, 0), o = vectorArg(p, 1);
    const float dx = a.x - o.x, dz = a.z - o.z;
    return std::sqrt(dx * dx + dz * dz) < p[2].floatValue ? 1 : 0;
}

int32_t insideCylinderAxe(ScriptVariable* p)
{
    const Vector3 a = vectorArg(p, 0), o = vectorArg(p, 1);
    Vector3 axis = vectorArg(p, 2);
    vec3Normalize(&axis);
    const Vector3 d{o.x - a.x, o.y - a.y, o.z - a.z};
    return p[3].floatValue > vec3Dot(&d, &axis) ? 1 : 0;
}

// lx, ly and lz are half sizes measured from the centre O, and the faces count as inside: with lx
// = 2 the box is 4 wide and a point exactly 2 away in x passes.
int32_t insideCube(ScriptVariable* p)
{
    const Vector3 a = vectorArg(p, 0), o = vectorArg(p, 1);
    return std::fabs(a.x - o.x) <= p[2].floatValue && std::fabs(a.y - o.y) <= p[3].floatValue &&
                   std::fabs(a.z - o.z) <= p[4].floatValue
               ? 1
               : 0;
}

// Puts the line A + t(B - A) into the sphere equation and tests the discriminant of the quadratic
// in t. The roots are not computed, so the whole line through A and B is tested, not just the part
// between them.
int32_t testSphereVectorIntersect(ScriptVariable* p)
{
    const Vector3 a = vectorArg(p, 0), b = vectorArg(p, 1), o = vectorArg(p, 2);
    const float r = p[3].floatValue;
    const Vector3 d{b.x - a.x, b.y - a.y, b.z - a.z}, w{a.x - o.x, a.y - o.y, a.z - o.z};
    const float bq = 2.0f * vec3Dot(&d, &w);
    // Worked case: A = (0,0,0), B = (1,0,0), O = (5,1,0), R = 1 gives bq = -10 and 100 - 4 * 1 *
    // (26 - 1) = 0. The line touches the sphere, and because equality counts the answer is 1.
    return bq * bq - 4.0f * vec3Dot(&d, &d) * (vec3Dot(&w, &w) - r * r) >= 0.0f ? 1 : 0;
}

// ---- headings about the vertical axis ----

float angleRotateY(ScriptVariable* p) { return headingTowards(vectorArg(p, 0), p[1].floatValue, 0.75f, 0.25f, true); }

// t is the share of the old heading that is kept: t = 1 leaves the angle where it is and t = 0
// turns straight to the direction of v.
float angleRotateYInterpole(ScriptVariable* p)
{
    const float t = p[2].floatValue;
    return headingTowards(vectorArg(p, 0), p[1].floatValue, t, 1.0f - t, true);
}

// Takes no starting angle: headingOf always begins at heading 0 and works its way to v.
float angleRotateSetY(ScriptVariable* p) { return headingOf(vectorArg(p, 0)); }

// ---- Euler angles ----

Matrix4 eulersMatrixDegrees(const Vector3& a)
{
    Matrix4 m;
    // The Euler routine multiplies onto what the matrix already holds, so it has to start as the
    // identity. The same holds for the other mat4Mul calls in these natives.
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &a);
    return m;
}

Vector3 eulersDegreesOf(const Matrix4& m)
{
    Vector3 e;
    mat4ToEulersDegrees(&m, &e.x, &e.y, &e.z);
    return e;
}

int32_t combineEulers(ScriptVariable* p)
{
    Matrix4 m;
    mat4Identity(&m);
    const Vector3 a = vectorArg(p, 0), b = vectorArg(p, 1);
    // The order of the two products matters because rotations do not commute in general; swapping
    // a and b would give other angles.
    mat4MulEulersDegreesVec(&m, &a);
    mat4MulEulersDegreesVec(&m, &b);
    writeVector(p, 2, eulersDegreesOf(m));
    return 0;
}

// Same steps as combineEulers, with the radian routines used both for going in and for coming out,
// so the units of arguments and result agree.
int32_t combineEulersRadians(ScriptVariable* p)
{
    Matrix4 m;
    mat4Identity(&m);
    const Vector3 a = vectorArg(p, 0), b = vectorArg(p, 1);
    mat4MulEulersVec(&m, &a);
    mat4MulEulersVec(&m, &b);
    Vector3 e;
    mat4ToEulers(&m, &e.x, &e.y, &e.z);
    writeVector(p, 2, e);
    return 0;
}

int32_t convertMatrixToEulers(ScriptVariable* p)
{
    Matrix4 m;
    // An unreadable matrix leaves the output vector as it was.
    if (readMatrix(p, 0, &m)) writeVector(p, 1, eulersDegreesOf(m));
    return 0;
}

// Floats 12, 13 and 14 of the matrix as the script stores it: the translation.
int32_t convertMatrixToPosition(ScriptVariable* p)
{
    Matrix4 m;
    if (readMatrix(p, 0, &m)) writeVector(p, 1, {m.m[12], m.m[13], m.m[14]});
    return 0;
}

// Treats the vector as a direction from the origin, lets `orientation` pick which of the three
// orient routines builds the rotation, and returns the Euler angles of that rotation in degrees.
int32_t convertVectorToEulers(ScriptVariable* p)
{
    Vector3 d = vectorArg(p, 0);
    vec3Normalize(&d);
    const Vector3 origin{0.0f, 0.0f, 0.0f};
    Matrix4 m;
    mat4Identity(&m);
    switch (p[1].intValue) {
    case 0: mat4MulOrientX(&m, &origin, &d); break;
    case 1: mat4MulOrientY(&m, &origin, &d); break;
    case 2: mat4MulOrientZ(&m, &origin, &d); break;
    // An orientation other than 0, 1 or 2 leaves the identity, so the angles written are those of
    // no rotation.
    default: break;
    }
    writeVector(p, 2, eulersDegreesOf(m));
    return 0;
}

// Goes from quaternion to matrix to Euler angles. The prototype is variadic, so the kinds of both
// cells are checked here, and nothing is written unless both fit.
int32_t eulersFromQuaternionIn(ScriptVariable* p, bool degrees)
{
    float* e = structOf(p, 0, kStructVector);
    const float* q = quaternionOf(p, 1);
    if (e == nullptr || q == nullptr) return 0;
    const Quaternion quat = toQuaternion(q);
    Matrix4 m;
    mat4Identity(&m);
    mat4MulQuaternion(&m, &quat);
    // The angles go straight into the script's vector; e has room for three floats because
    // structOf asked for them.
    if (degrees) mat4ToEulersDegrees(&m, &e[0], &e[1], &e[2]);
    else mat4ToEulers(&m, &e[0], &e[1], &e[2]);
    return 0;
}
int32_t eulersFromQuaternion(ScriptVariable* p) { return eulersFromQuaternionIn(p, false); }
int32_t eulersFromQuaternionDegrees(ScriptVariable* p) { return eulersFromQuaternionIn(p, true); }

// ---- matrices ----

int32_t matrixEulers(ScriptVariable* p)
{
    writeMatrix(p, 0, eulersMatrixDegrees({p[1].floatValue, p[2].floatValue, p[3].floatValue}));
    return 0;
}

int32_t matrixEulersTwo(ScriptVariable* p)
{
    Matrix4 m = eulersMatrixDegrees({p[1].floatValue, p[2].floatValue, p[3].floatValue});
    // The second set of angles is multiplied onto the first rotation, so this is the matrix
    // counterpart of combineEulers.
    mat4MulEulersDegrees(&m, p[4].floatValue, p[5].floatValue, p[6].floatValue);
    writeMatrix(p, 0, m);
    return 0;
}

int32_t matrixEulersPerso(ScriptVariable* p)
{
    // The single angle is a turn about y, applied first; the orientation vector is then multiplied
    // onto it. Exchanging the two would give another matrix.
    Matrix4 m = eulersMatrixDegrees({0.0f, p[1].floatValue, 0.0f});
    const Vector3 o = vectorArg(p, 2);
    mat4MulEulersDegreesVec(&m, &o);
    writeMatrix(p, 0, m);
    return 0;
}

int32_t matrixTransform(ScriptVariable* p)
{
    Matrix4 m = eulersMatrixDegrees({p[1].floatValue, p[2].floatValue, p[3].floatValue});
    // The matrix has no translation until here, so tx, ty and tz end up beside the finished
    // rotation.
    mat4AddTranslation(&m, p[4].floatValue, p[5].floatValue, p[6].floatValue);
    writeMatrix(p, 0, m);
    return 0;
}

int32_t matrixTranslate(ScriptVariable* p)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4AddTranslation(&m, p[1].floatValue, p[2].floatValue, p[3].floatValue);
    writeMatrix(p, 0, m);
    return 0;
}

int32_t tranposeMatrix(ScriptVariable* p)
{
    Matrix4 m, t;
    if (!readMatrix(p, 0, &m)) return 0;
    // Transposed into a second matrix and then written back over argument 0, so the script's
    // matrix is replaced.
    mat4Transpose(&t, &m);
    writeMatrix(p, 0, t);
    return 0;
}

// Scripts reach this as getMatrix; it reads nothing from the argument and fills it with the
// identity.
int32_t getMatrixIdentity(ScriptVariable* p)
{
    Matrix4 m;
    mat4Identity(&m);
    writeMatrix(p, 0, m);
    return 0;
}

// In place, like the transpose: the script's own matrix is overwritten by its inverse.
int32_t inverseMatrix(ScriptVariable* p)
{
    Matrix4 m, inv;
    if (!readMatrix(p, 0, &m)) return 0;
    mat4InverseOf(&m, &inv);
    writeMatrix(p, 0, inv);
    return 0;
}

int32_t inverse3x3Matrix(ScriptVariable* p)
{
    Matrix4 m, inv;
    if (!readMatrix(p, 0, &m)) return 0;
    mat4Inverse3x3Of(&m, &inv);
    writeMatrix(p, 0, inv);
    return 0;
}

// The engine matrix whose rows are the basis of ux and uz: X = ux, Z = uz made
// perpendicular to it, Y = Z x X.
Matrix4 basisMatrix(Vector3 ux, Vector3 uz)
{
    vec3Normalize(&ux);
    vec3Normalize(&uz);
    Vector3 y, z;
    // ux keeps its direction and uz gives way. With ux = (1,0,0) and uz along (1,0,1), the cross
    // product gives Y = (0,1,0), and the next one gives Z = (0,0,1). If the two inputs are
    // parallel, the cross product vanishes and Y and Z have no direction.
    vec3Cross(&y, &uz, &ux);
    vec3Normalize(&y);
    vec3Cross(&z, &ux, &y);
    vec3Normalize(&z);
    Matrix4 m;
    // Supplies the fourth row and column, which the loop below does not touch, including the zero
    // translation.
    mat4Identity(&m);
    const Vector3 rows[3] = {ux, y, z};
    for (int r = 0; r < 3; r++) {
        // Row r starts at float r * 4, so the Y axis fills floats 4, 5 and 6.
        m.m[r * 4 + 0] = rows[r].x;
        m.m[r * 4 + 1] = rows[r].y;
        m.m[r * 4 + 2] = rows[r].z;
    }
    return m;
}

int32_t getMatrixBaseVectors(ScriptVariable* p)
{
    writeMatrix(p, 2, basisMatrix(vectorArg(p, 0), vectorArg(p, 1)));
    return 0;
}

int32_t getMatrixBaseVectorsOrigin(ScriptVariable* p)
{
    Matrix4 m = basisMatrix(vectorArg(p, 1), vectorArg(p, 2));
    const Vector3 o = vectorArg(p, 0);
    // Floats 12 to 14 hold the translation, the same place convertMatrixToPosition reads;
    // basisMatrix left them at zero.
    m.m[12] = o.x;
    m.m[13] = o.y;
    m.m[14] = o.z;
    writeMatrix(p, 3, m);
    return 0;
}

// The same basis as getMatrixBaseVectors, handed back as Euler angles in degrees.
int32_t getEulersBaseVectors(ScriptVariable* p)
{
    writeVector(p, 2, eulersDegreesOf(basisMatrix(vectorArg(p, 0), vectorArg(p, 1))));
    return 0;
}

int32_t getEulersMatrix(ScriptVariable* p) { return convertMatrixToEulers(p); }

// (a14, a24, a34): floats 12 to 14 of the storage.
int32_t getTranslationMatrix(ScriptVariable* p) { return convertMatrixToPosition(p); }

int32_t planeMatrixProjection(ScriptVariable* p)
{
    const Vector3 base = vectorArg(p, 0);
    const Vector4 plane{p[1].floatValue, p[2].floatValue, p[3].floatValue, p[4].floatValue};
    // A w of 1 makes the light a point at `base` instead of a direction, so the projection spreads
    // out from that position.
    const Vector4 light{base.x, base.y, base.z, 1.0f};
    Matrix4 m;
    mat4PlanarShadow(&m, &plane, &light);
    writeMatrix(p, 5, m);
    return 0;
}

// The plane in front of the camera: the inverse of the device's view gives
// the camera position (its translation row) and the view direction n (its
// third row, normalised); the plane has normal n and passes through the
// camera position moved by near + 0.1 along n.
Vector4 cameraPlane(Vector3* cameraPosition)
{
    // The process device is preferred when there is one; otherwise the global renderDevice
    // supplies the view matrix and the near distance.
    const RenderDevice* device = processDevice != nullptr ? processDevice : &renderDevice;
    Matrix4 inverse;
    mat4Invert(&inverse, &device->matrices[kViewMatrix]);
    const Vector3 c{inverse.m[12], inverse.m[13], inverse.m[14]};
    Vector3 n{inverse.m[8], inverse.m[9], inverse.m[10]};
    vec3Normalize(&n);
    // The extra 0.1 puts the plane just beyond the near clipping distance instead of exactly on
    // it.
    const float along = device->nearPlane + 0.1f;
    const Vector3 point{c.x + n.x * along, c.y + n.y * along, c.z + n.z * along};
    // The position is an optional extra output; both natives that call this pass null.
    if (cameraPosition != nullptr) *cameraPosition = c;
    // The fourth term makes n . x + w zero at the point. With n = (0,0,1), the camera at z = 5 and
    // a near distance of 1, the point lies at z = 6.1 and w is -6.1.
    return {n.x, n.y, n.z, -vec3Dot(&n, &point)};
}

// The planar shadow of the light base onto the camera plane, the plane turned
// so that base lies on its positive side.
int32_t shadowMatrixProjection(ScriptVariable* p)
{
    const Vector3 base = vectorArg(p, 0);
    Vector4 plane = cameraPlane(nullptr);
    // Negating all four terms keeps the same plane and swaps its sides. For the plane (0,0,1,-6.1)
    // and a base at z = 2 the sum is -4.1, so it becomes (0,0,-1,6.1), where the base gives +4.1.
    if (plane.x * base.x + plane.y * base.y + plane.z * base.z + plane.w < 0.0f)
        plane = {-plane.x, -plane.y, -plane.z, -plane.w};
    const Vector4 light{base.x, base.y, base.z, 1.0f};
    Matrix4 m;
    mat4PlanarShadow(&m, &plane, &light);
    writeMatrix(p, 1, m);
    return 0;
}

// The same plane, unturned, with the current scene's camera position as the light.
int32_t frustumMatrixProjection(ScriptVariable* p)
{
    const Vector4 plane = cameraPlane(nullptr);
    // Without a current scene the light falls back to the origin, so the native still writes a
    // matrix.
    const Vector3 eye = currentScene != nullptr ? currentScene->cameraEye : Vector3{0.0f, 0.0f, 0.0f};
    const Vector4 light{eye.x, eye.y, eye.z, 1.0f};
    Matrix4 m;
    mat4PlanarShadow(&m, &plane, &light);
    writeMatrix(p, 0, m);
    return 0;
}

// Writes the matrix only when cell 0 is a matrix and cell 1 a quaternion; otherwise the script's
// matrix stays as it was.
int32_t matrixFromQuaternion(ScriptVariable* p)
{
    float* m = structOf(p, 0, kStructMatrix);
    const float* q = quaternionOf(p, 1);
    if (m == nullptr || q == nullptr) return 0;
    const Quaternion quat = toQuaternion(q);
    Matrix4 r;
    mat4Identity(&r);
    mat4MulQuaternion(&r, &quat);
    std::memcpy(m, r.m, sizeof(r.m));
    return 0;
}

// ---- quaternions ----

int32_t quaternionId(ScriptVariable* p)
{
    if (float* q = quaternionOf(p, 0)) storeQuaternion(q, {1.0f, 0.0f, 0.0f, 0.0f});
    return 0;
}

// Shared body of add and subtract: applies op to each pair of components. All three cells must be
// quaternions, or nothing is written. The result is built in a local array first, so r may be the
// same variable as a or b.
template <typename Op>
int32_t quaternionComponents(ScriptVariable* p, Op op)
{
    float* r = quaternionOf(p, 0);
    const float* a = quaternionOf(p, 1);
    const float* b = quaternionOf(p, 2);
    if (r == nullptr || a == nullptr || b == nullptr) return 0;
    float out[4];
    for (int i = 0; i < 4; i++) out[i] = op(a[i], b[i]);
    std::memcpy(r, out, sizeof(out));
    return 0;
}

int32_t quaternionAdd(ScriptVariable* p)
{
    return quaternionComponents(p, [](float a, float b) { return a + b; });
}
int32_t quaternionSub(ScriptVariable* p)
{
    return quaternionComponents(p, [](float a, float b) { return a - b; });
}

// Plain quaternion product with a on the left. Order matters: for a = (0,1,0,0) and b = (0,0,1,0)
// the result is (0,0,0,1), while the swapped product gives (0,0,0,-1).
Quaternion hamilton(const Quaternion& a, const Quaternion& b)
{
    return {a.s * b.s - (a.x * b.x + a.y * b.y + a.z * b.z), a.s * b.x + a.x * b.s + a.y * b.z - a.z * b.y,
            a.s * b.y + a.y * b.s + a.z * b.x - a.x * b.z, a.s * b.z + a.z * b.s + a.x * b.y - a.y * b.x};
}

// A quaternion operand of quaternionMul: a quaternion, or a vector as (0, v).
bool mulOperand(ScriptVariable* p, int i, Quaternion* q)
{
    if (const float* f = quaternionOf(p, i)) {
        *q = toQuaternion(f);
        return true;
    }
    // Tried after the quaternion; a scalar part of 0 lets hamilton handle a vector without a case
    // of its own.
    if (const float* v = structOf(p, i, kStructVector)) {
        *q = {0.0f, v[0], v[1], v[2]};
        return true;
    }
    // *q stays unset here, so quaternionMul uses an operand only after its flag or a quaternionOf
    // test has confirmed it.
    return false;
}

// Accepts quaternion by quaternion, quaternion by vector in either order, and quaternion by number
// in either order. Any other pairing leaves the result untouched.
int32_t quaternionMul(ScriptVariable* p)
{
    float* r = quaternionOf(p, 0);
    if (r == nullptr) return 0;
    Quaternion a, b, out;
    // Both operands are copied out before anything is stored, so the result variable may also be
    // one of the operands.
    const bool qa = mulOperand(p, 1, &a), qb = mulOperand(p, 2, &b);
    if (qa && qb) {
        // Each vector converts on its own, so this extra test is what refuses a pair of them.
        if (quaternionOf(p, 1) == nullptr && quaternionOf(p, 2) == nullptr) return 0;  // two vectors
        out = hamilton(a, b);
    } else if (quaternionOf(p, 1) != nullptr && isNumber(p, 2)) {
        const float k = numberOf(p, 2);
        out = {a.s * k, a.x * k, a.y * k, a.z * k};
    } else if (isNumber(p, 1) && quaternionOf(p, 2) != nullptr) {
        const float k = numberOf(p, 1);
        out = {b.s * k, b.x * k, b.y * k, b.z * k};
    } else {
        return 0;
    }
    storeQuaternion(r, out);
    return 0;
}

int32_t quaternionDiv(ScriptVariable* p)
{
    float* r = quaternionOf(p, 0);
    const float* a = quaternionOf(p, 1);
    // The divisor must be a number in cell 2; dividing by a quaternion is not offered, and that
    // takes quaternionInverse followed by quaternionMul.
    if (r == nullptr || a == nullptr || !isNumber(p, 2)) return 0;
    const float k = numberOf(p, 2);
    float out[4];
    for (int i = 0; i < 4; i++) out[i] = a[i] / k;
    std::memcpy(r, out, sizeof(out));
    return 0;
}

float quaternionDot(ScriptVariable* p)
{
    const float* a = quaternionOf(p, 0);
    const float* b = quaternionOf(p, 1);
    if (a == nullptr || b == nullptr) return 0.0f;
    // The scalar parts are included, so a quaternion dotted with itself gives its squared length.
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// Shared body of conjugate and inverse. The input is copied before op runs and the output is
// stored afterwards, so a script may pass one variable for both.
template <typename Op>
int32_t quaternionUnary(ScriptVariable* p, Op op)
{
    float* r = quaternionOf(p, 0);
    const float* a = quaternionOf(p, 1);
    if (r == nullptr || a == nullptr) return 0;
    const Quaternion in = toQuaternion(a);
    Quaternion out;
    op(&in, &out);
    storeQuaternion(r, out);
    return 0;
}

int32_t quaternionConjugate(ScriptVariable* p)
{
    return quaternionUnary(p, [](const Quaternion* a, Quaternion* out) { quatConjugate(a, out); });
}
int32_t quaternionInverse(ScriptVariable* p)
{
    return quaternionUnary(p, [](const Quaternion* a, Quaternion* out) { quatInverse(a, out); });
}

// Works in place on cell 0, unlike conjugate and inverse, which take a separate result cell.
int32_t quaternionNormalize(ScriptVariable* p)
{
    float* f = quaternionOf(p, 0);
    if (f == nullptr) return 0;
    Quaternion q = toQuaternion(f);
    if (quatLength(&q) > 0.0f) quatNormalize(&q);  // a zero quaternion stays zero
    storeQuaternion(f, q);
    return 0;
}

float quaternionNorm(ScriptVariable* p)
{
    const float* f = quaternionOf(p, 0);
    if (f == nullptr) return 0.0f;
    const Quaternion q = toQuaternion(f);
    return quatLength(&q);
}

int32_t quaternionFromAxisAngle(ScriptVariable* p)
{
    float* r = quaternionOf(p, 0);
    const float* v = structOf(p, 1, kStructVector);
    if (r == nullptr || v == nullptr || !isNumber(p, 2)) return 0;
    // The axis is passed on with the length the script gave it; nothing here normalises it.
    const Vector3 axis{v[0], v[1], v[2]};
    Quaternion q;
    quatFromAxisAngle(&q, &axis, numberOf(p, 2));
    storeQuaternion(r, q);
    return 0;
}

// One degree routine serves both natives, so `scale` brings the input to degrees: 180 / pi for
// radian input, turning pi / 2 into 90, and 1 for degrees.
int32_t quaternionFromEulersIn(ScriptVariable* p, float scale)
{
    float* r = quaternionOf(p, 0);
    const float* v = structOf(p, 1, kStructVector);
    if (r == nullptr || v == nullptr) return 0;
    Quaternion q;
    quatFromEulersDegrees(&q, v[0] * scale, v[1] * scale, v[2] * scale);
    storeQuaternion(r, q);
    return 0;
}
int32_t quaternionFromEulers(ScriptVariable* p) { return quaternionFromEulersIn(p, 180.0f / mathPi); }
int32_t quaternionFromEulersDegrees(ScriptVariable* p) { return quaternionFromEulersIn(p, 1.0f); }

int32_t quaternionFromMatrix(ScriptVariable* p)
{
    float* r = quaternionOf(p, 0);
    const float* m = structOf(p, 1, kStructMatrix);
    if (r == nullptr || m == nullptr) return 0;
    Matrix4 engine;
    std::memcpy(engine.m, m, sizeof(engine.m));
    Quaternion q;
    quatFromMatrix(&q, &engine);
    storeQuaternion(r, q);
    return 0;
}

int32_t quaternionSlerp(ScriptVariable* p)
{
    float* r = quaternionOf(p, 0);
    const float* a = quaternionOf(p, 1);
    const float* b = quaternionOf(p, 2);
    if (r == nullptr || a == nullptr || b == nullptr || !isNumber(p, 3)) return 0;
    // Copies of both ends are taken before the result is stored, so a script can write the blend
    // back over one of them.
    const Quaternion qa = toQuaternion(a), qb = toQuaternion(b);
    Quaternion q;
    quatSlerp(&q, &qa, &qb, numberOf(p, 3));
    storeQuaternion(r, q);
    return 0;
}

// ---- colour packing ----

float RGBToValue(ScriptVariable* p)
{
    // Each channel sits 256 times below the next, with a at full weight and r at the bottom. b =
    // 0.5 and a = 0.25 pack to 0.5 / 256 + 0.25 = 0.251953125. A float carries 24 significant
    // bits, so the lowest channels lose precision first.
    return p[0].floatValue / 16777216.0f + p[1].floatValue / 65536.0f + p[2].floatValue / 256.0f + p[3].floatValue;
}
float RGBToValue16(ScriptVariable* p) { return p[0].floatValue / 256.0f + p[1].floatValue; }

int32_t ValueToRGB(ScriptVariable* p)
{
    float* out = quaternionOf(p, 1);
    if (out == nullptr || !isNumber(p, 0)) return 0;
    const float f = numberOf(p, 0);
    // Undoes RGBToValue from the finest channel up: each scaling brings one channel to the
    // fraction, and the share of the channel below, already known, is subtracted. The lines must
    // keep this order. For 0.251953125, f * 256 is 64.5, so out[2] = 0.5, and out[3] = 0.251953125
    // - 0.5 / 256 = 0.25.
    out[0] = fraction(f * 16777216.0f);
    out[1] = fraction(f * 65536.0f) - out[0] / 256.0f;
    out[2] = fraction(f * 256.0f) - out[1] / 256.0f;
    out[3] = fraction(f) - out[2] / 256.0f;
    return 0;
}

int32_t Value16ToRGB(ScriptVariable* p)
{
    float* out = quaternionOf(p, 1);
    if (out == nullptr || !isNumber(p, 0)) return 0;
    // Undoes RGBToValue16: r = 0.5 and g = 0.25 pack to 0.251953125, which scales to 64.5 here.
    // The fraction 0.5 is r and 64 / 256 = 0.25 is g. Since g comes back in steps of 1 / 256,
    // other values are rounded down to such a step.
    const float a = numberOf(p, 0) * 256.0f;
    out[0] = fraction(a);
    out[1] = std::trunc(a) / 256.0f;
    // Two channels were packed, so the other two are cleared instead of keeping what the script's
    // variable held before.
    out[2] = 0.0f;
    out[3] = 0.0f;
    return 0;
}

// ---- segments, circumcentres, triangulation ----

float segmentX = 0.0f, segmentY = 0.0f;  // the last crossing found

// The crossing is kept in segmentX and segmentY for the two GetPoint natives. A miss leaves them
// alone, so they then still hold an earlier crossing; a script should read them after a result of
// 1 and before the next test.
int32_t intersectionSegment(ScriptVariable* p)
{
    float f[8];
    for (int i = 0; i < 8; i++) f[i] = p[i].floatValue;
    return segmentCrossing(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], &segmentX, &segmentY) ? 1 : 0;
}
float intersectionSegmentGetPointX(ScriptVariable*) { return segmentX; }
float intersectionSegmentGetPointY(ScriptVariable*) { return segmentY; }

// Cr := the circumcentre (the centroid when the points are collinear); the radius.
float circumCenter(ScriptVariable* p)
{
    const Vector3 a = vectorArg(p, 0), b = vectorArg(p, 1), c = vectorArg(p, 2);
    const float third = 0.33333334f;
    // The centroid is set up first because triangleCircumcentre returns without touching it when
    // the points are collinear; the native then writes it with a radius of 0.
    Vector3 centre{(a.x + b.x + c.x) * third, (a.y + b.y + c.y) * third, (a.z + b.z + c.z) * third};
    float r2 = 0.0f;
    if (!triangleCircumcentre(a, b, c, &centre, &r2)) {
        writeVector(p, 3, centre);
        return 0.0f;
    }
    writeVector(p, 3, centre);
    return std::sqrt(r2);
}

// Points from a float array, a vector or a structure variable (three floats
// each, as many as its storage holds); triangles into an int array.
int32_t delaunayTrianglesFromPoints(ScriptVariable* p)
{
    ScriptFunction* f = running();
    // The variables are given by name, so they are looked up in the running function. An unknown
    // name returns -1, while input that yields no triangles returns 0.
    ScriptVariable* points = nativeFindVariable(f, p[1].text);
    ScriptVariable* indices = nativeFindVariable(f, p[2].text);
    if (points == nullptr || indices == nullptr) return -1;
    if (p[0].intValue < 1) return 0;
    int64_t bytes = 0;
    const uint8_t* storage = nullptr;
    // Any other type leaves bytes at 0, so no points are available and the nb test below ends the
    // native before `storage` is used.
    if (points->type == kVarFloatArray || points->type == kVarStruct)
        storage = nativeVariableStorage(f, points, &bytes);
    // Whole points only: 100 bytes at 12 bytes each hold 8 points, and the 4 bytes left over are
    // ignored.
    const int64_t available = bytes / static_cast<int64_t>(sizeof(Vector3));
    // The script's count is cut to what the storage holds, so the copy below cannot read past its
    // end.
    const int32_t nb = static_cast<int32_t>(p[0].intValue < available ? p[0].intValue : available);
    if (nb < 1 || indices->type != kVarIntArray) return 0;
    std::vector<Vector3> list(static_cast<size_t>(nb));
    std::memcpy(list.data(), storage, list.size() * sizeof(Vector3));
    std::vector<int32_t> out;
    // The capacity of the int array goes to greedyTriangulation as its limit; it stops once
    // another three indices would not fit.
    const int64_t room = nativeElementCount(f, indices);
    out.resize(static_cast<size_t>(room));
    const int32_t made = greedyTriangulation(list.data(), nb, out.data(), room);
    // Three indices per triangle are written from the start of the array; elements after them keep
    // their old values.
    nativeWriteInts(indices, 0, out.data(), static_cast<int64_t>(made) * 3);
    return made;
}

// ---- result registers ----

int32_t pointI(ScriptVariable* p)
{
    // The result-register natives copy what the register holds at the moment of the call and
    // compute nothing, so a script has to read them before another native overwrites the value.
    writeVector(p, 0, nativeResults.intersectionPoint);
    return 0;
}
int32_t normalI(ScriptVariable* p)
{
    writeVector(p, 0, nativeResults.intersectionNormal);
    return 0;
}
int32_t resultI(ScriptVariable* p)
{
    writeVector(p, 0, nativeResults.intersectionResult);
    return 0;
}
int32_t worldI(ScriptVariable*) { return nativeResults.intersectionWorldObject; }

// The selected object turned inside out: face corners swapped, face and
// vertex normals negated.
int32_t inverseOrientation(ScriptVariable*)
{
    // Returns -1 with no selection, or when the object counts faces or vertices but has no array
    // for them; this keeps the inversion from running over a null pointer.
    MeshObject* o = selectedObject;
    if (o == nullptr || (o->faceCount > 0 && o->faces == nullptr) || (o->vertexCount > 0 && o->vertices == nullptr))
        return -1;
    inverseObjectOrientation(o);
    return 0;
}

// isBasePackage in the main scene; 0 in a secondary scene.
int32_t isBaseKRU(ScriptVariable*) { return currentScene == &mainScene ? isBasePackage : 0; }
int32_t point3DQuadPoint(ScriptVariable* p)
{
    writeVector(p, 0, nativeResults.quadPoint);
    return 0;
}
int32_t point3DQuadNorm(ScriptVariable* p)
{
    writeVector(p, 0, nativeResults.quadNormal);
    return 0;
}
int32_t point3DQuadTangent(ScriptVariable* p)
{
    writeVector(p, 0, nativeResults.quadTangent);
    return 0;
}
int32_t point3DQuadCotangent(ScriptVariable* p)
{
    writeVector(p, 0, nativeResults.quadCotangent);
    return 0;
}

// Pairs each script prototype with its body. Natives returning int use the first pointer and those
// returning float the second; the last is null throughout this table. Entries with "(...)" get no
// typed arguments, so their bodies check each cell with structOf or isNumber. Some script names
// differ from the body's, as with normalise and getMatrix.
const NativeBody kMathBodies[] = {
    {"float acos(float f)", nullptr, acosNative, nullptr},
    {"float asin(float f)", nullptr, asinNative, nullptr},
    {"float atan(float f)", nullptr, atanNative, nullptr},
    {"float atan2(float x,float y)", nullptr, atan2Native, nullptr},
    {"float frc(float x)", nullptr, frc, nullptr},
    {"float floatrand()", nullptr, floatrand, nullptr},
    {"float floatrandvalue(float sc)", nullptr, floatrandvalue, nullptr},
    {"float floatrandvaluesign(float sc)", nullptr, floatrandvaluesign, nullptr},
    {"int rand(int range)", randNative, nullptr, nullptr},
    {"int randsign(int range)", randsign, nullptr, nullptr},
    {"int randomRAZ()", randomRAZ, nullptr, nullptr},
    {"int randomOffset()", randomOffset, nullptr, nullptr},
    {"int mod(int n,int m)", modNative, nullptr, nullptr},
    {"float dot(vector a,vector b)", nullptr, dotNative, nullptr},
    {"float areaTriangle(vector A,vector B,vector C)", nullptr, areaTriangleNative, nullptr},
    {"int normalise(vector v)", normalizeNative, nullptr, nullptr},
    {"float valuenormalize(vector v)", nullptr, valuenormalize, nullptr},
    {"float norm(vector v)", nullptr, normNative, nullptr},
    {"int base1(vector v,vector res)", base1, nullptr, nullptr},
    {"int base2(vector v,vector res)", base2, nullptr, nullptr},
    {"int baseFromNormal(vector N,vector T,vector B)", baseFromNormal, nullptr, nullptr},
    {"int binormal(vector N,vector B)", binormal, nullptr, nullptr},
    {"int tangent(vector N,vector T)", tangentNative, nullptr, nullptr},
    {"int getVectorIntrinsics(int axe,vector dir,vector res)", getVectorIntrinsics, nullptr, nullptr},
    {"int interpolation(vector res,vector a,vector b,float t)", interpolation, nullptr, nullptr},
    {"int insideSphere(vector p,vector O,float R)", insideSphere, nullptr, nullptr},
    {"int insideCylinder(vector p,vector O,float R)", insideCylinder, nullptr, nullptr},
    {"int insideCylinderAxe(vector p,vector O,vector axe,float R)", insideCylinderAxe, nullptr, nullptr},
    {"int insideCube(vector p,vector O,float lx,float ly,float lz)", insideCube, nullptr, nullptr},
    {"int testSphereVectorIntersect(vector A,vector B,vector O,float R)", testSphereVectorIntersect, nullptr, nullptr},
    {"float angleRotateY(vector v,float angle)", nullptr, angleRotateY, nullptr},
    {"float angleRotateYInterpole(vector v,float angle,float t)", nullptr, angleRotateYInterpole, nullptr},
    {"float angleRotateSetY(vector v)", nullptr, angleRotateSetY, nullptr},
    {"int combineEulers(vector ang1,vector ang2,vector eulers)", combineEulers, nullptr, nullptr},
    {"int combineEulersRadians(vector ang1,vector ang2,vector eulers)", combineEulersRadians, nullptr, nullptr},
    {"int convertMatrixToEulers(matrix m,vector eulers)", convertMatrixToEulers, nullptr, nullptr},
    {"int convertMatrixToPosition(matrix m,vector p)", convertMatrixToPosition, nullptr, nullptr},
    {"int convertVectorToEulers(vector m,int orientation,vector eulers)", convertVectorToEulers, nullptr, nullptr},
    {"int eulersFromQuaternion(...)", eulersFromQuaternion, nullptr, nullptr},
    {"int eulersFromQuaternionDegrees(...)", eulersFromQuaternionDegrees, nullptr, nullptr},
    {"int matrixEulers(matrix m,float rx,float ry,float rz)", matrixEulers, nullptr, nullptr},
    {"int matrixEulersTwo(matrix m,float rx,float ry,float rz,float rx2,float ry2,float rz2)", matrixEulersTwo, nullptr,
     nullptr},
    {"int matrixEulersPerso(matrix m,float ang,vector orient)", matrixEulersPerso, nullptr, nullptr},
    {"int matrixTransform(matrix m,float rx,float ry,float rz,float tx,float ty,float tz)", matrixTransform, nullptr,
     nullptr},
    {"int matrixTranslate(matrix m,float tx,float ty,float tz)", matrixTranslate, nullptr, nullptr},
    {"int tranposeMatrix(matrix m)", tranposeMatrix, nullptr, nullptr},
    {"int getMatrix(matrix m)", getMatrixIdentity, nullptr, nullptr},
    {"int inverseMatrix(matrix m)", inverseMatrix, nullptr, nullptr},
    {"int inverse3x3Matrix(matrix m)", inverse3x3Matrix, nullptr, nullptr},
    {"int getMatrixBaseVectors(vector ux,vector uz,matrix m)", getMatrixBaseVectors, nullptr, nullptr},
    {"int getMatrixBaseVectorsOrigin(vector o,vector ux,vector uz,matrix m)", getMatrixBaseVectorsOrigin, nullptr,
     nullptr},
    {"int getEulersBaseVectors(vector ux,vector uz,vector e)", getEulersBaseVectors, nullptr, nullptr},
    {"int getEulersMatrix(matrix m,vector eulers)", getEulersMatrix, nullptr, nullptr},
    {"int getTranslationMatrix(matrix m,vector trans)", getTranslationMatrix, nullptr, nullptr},
    {"int planeMatrixProjection(vector base,float a,float b,float c,float d,matrix result)", planeMatrixProjection,
     nullptr, nullptr},
    {"int shadowMatrixProjection(vector base,matrix result)", shadowMatrixProjection, nullptr, nullptr},
    {"int frustumMatrixProjection(matrix result)", frustumMatrixProjection, nullptr, nullptr},
    {"int matrixFromQuaternion(...)", matrixFromQuaternion, nullptr, nullptr},
    {"int quaternionId(...)", quaternionId, nullptr, nullptr},
    {"int quaternionAdd(...)", quaternionAdd, nullptr, nullptr},
    {"int quaternionSub(...)", quaternionSub, nullptr, nullptr},
    {"int quaternionMul(...)", quaternionMul, nullptr, nullptr},
    {"int quaternionDiv(...)", quaternionDiv, nullptr, nullptr},
    {"float quaternionDot(...)", nullptr, quaternionDot, nullptr},
    {"int quaternionConjugate(...)", quaternionConjugate, nullptr, nullptr},
    {"int quaternionInverse(...)", quaternionInverse, nullptr, nullptr},
    {"int quaternionNormalize(...)", quaternionNormalize, nullptr, nullptr},
    {"float quaternionNorm(...)", nullptr, quaternionNorm, nullptr},
    {"int quaternionFromAxisAngle(...)", quaternionFromAxisAngle, nullptr, nullptr},
    {"int quaternionFromEulers(...)", quaternionFromEulers, nullptr, nullptr},
    {"int quaternionFromEulersDegrees(...)", quaternionFromEulersDegrees, nullptr, nullptr},
    {"int quaternionFromMatrix(...)", quaternionFromMatrix, nullptr, nullptr},
    {"int quaternionSlerp(...)", quaternionSlerp, nullptr, nullptr},
    {"float RGBToValue(float r,float g,float b,float a)", nullptr, RGBToValue, nullptr},
    {"float RGBToValue16(float r,float g)", nullptr, RGBToValue16, nullptr},
    {"int ValueToRGB(...)", ValueToRGB, nullptr, nullptr},
    {"int Value16ToRGB(...)", Value16ToRGB, nullptr, nullptr},
    {"int intersectionSegment(float ax1,float ay1,float ax2,float ay2,float bx1,float by1,float bx2,float by2)",
     intersectionSegment, nullptr, nullptr},
    {"float intersectionSegmentGetPointX()", nullptr, intersectionSegmentGetPointX, nullptr},
    {"float intersectionSegmentGetPointY()", nullptr, intersectionSegmentGetPointY, nullptr},
    {"float circumCenter(vector A,vector B,vector C,vector Cr)", nullptr, circumCenter, nullptr},
    {"int delaunayTrianglesFromPoints(int nb,char * varvectors,char * varindices)", delaunayTrianglesFromPoints,
     nullptr, nullptr},
    {"int pointI(vector v)", pointI, nullptr, nullptr},
    {"int normalI(vector v)", normalI, nullptr, nullptr},
    {"int resultI(vector v)", resultI, nullptr, nullptr},
    {"int worldI()", worldI, nullptr, nullptr},
    {"int isBaseKRU()", isBaseKRU, nullptr, nullptr},
    {"int point3DQuadPoint(vector res)", point3DQuadPoint, nullptr, nullptr},
    {"int point3DQuadNorm(vector res)", point3DQuadNorm, nullptr, nullptr},
    {"int point3DQuadTangent(vector res)", point3DQuadTangent, nullptr, nullptr},
    {"int point3DQuadCotangent(vector res)", point3DQuadCotangent, nullptr, nullptr},
    {"int inverseOrientation()", inverseOrientation, nullptr, nullptr},
};

}  // namespace

// ---- geometry ----

float triangleArea(const Vector3& a, const Vector3& b, const Vector3& c)
{
    // Half the length of the cross product of two edges, which works for any placement in space:
    // (0,0,0), (2,0,0), (0,2,0) gives a cross product of length 4 and an area of 2. Collinear or
    // repeated points give 0, and the result carries no winding sign.
    const Vector3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    Vector3 n;
    vec3Cross(&n, &u, &v);
    return 0.5f * vec3Length(&n);
}

// The circumcentre is where three planes meet: the plane of the triangle and the planes that halve
// the edges ab and ac at right angles. For (0,0,0), (2,0,0), (0,2,0) those are z = 0, x = 1 and y
// = 1, so the centre is (1,1,0) and the squared radius 2.
bool triangleCircumcentre(const Vector3& a, const Vector3& b, const Vector3& c, Vector3* centre, float* radiusSquared)
{
    const double ab[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, ac[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double l1 = std::sqrt(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
    const double l2 = std::sqrt(ac[0] * ac[0] + ac[1] * ac[1] + ac[2] * ac[2]);
    // Written as "not greater" so that NaN fails too. Collinear points have a zero normal and
    // coinciding points a zero edge; both leave before the divisions, with the outputs unwritten.
    if (!(nl > 0.0) || !(l1 > 0.0) || !(l2 > 0.0)) return false;
    double rows[3][3], rhs[3];
    for (int i = 0; i < 3; i++) {
        // Rows of unit length keep the determinant below independent of the triangle's size.
        rows[0][i] = n[i] / nl;
        rows[1][i] = ab[i] / l1;
        rows[2][i] = ac[i] / l2;
    }
    // One known point on each plane: the corner a for the triangle's plane and the two edge
    // midpoints for the halving planes. Their dot products with the rows give the right-hand side.
    const double pa[3] = {a.x, a.y, a.z}, mab[3] = {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5},
                 mac[3] = {(a.x + c.x) * 0.5, (a.y + c.y) * 0.5, (a.z + c.z) * 0.5};
    rhs[0] = rows[0][0] * pa[0] + rows[0][1] * pa[1] + rows[0][2] * pa[2];
    rhs[1] = rows[1][0] * mab[0] + rows[1][1] * mab[1] + rows[1][2] * mab[2];
    rhs[2] = rows[2][0] * mac[0] + rows[2][1] * mac[1] + rows[2][2] * mac[2];
    auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det(rows);
    // With unit rows the determinant is the sine of the angle at a, so this refuses triangles that
    // are flat to within rounding.
    if (!(std::fabs(d) > 1e-12)) return false;
    double solution[3];
    // Cramer's rule: the right-hand side replaces one column at a time, and the ratio of
    // determinants gives that coordinate.
    for (int col = 0; col < 3; col++) {
        double m[3][3];
        std::memcpy(m, rows, sizeof(m));
        for (int r = 0; r < 3; r++) m[r][col] = rhs[r];
        solution[col] = det(m) / d;
    }
    *centre = {static_cast<float>(solution[0]), static_cast<float>(solution[1]), static_cast<float>(solution[2])};
    // The radius is measured to the centre after its rounding to float, so it matches the centre
    // the caller receives.
    const Vector3 r{a.x - centre->x, a.y - centre->y, a.z - centre->z};
    *radiusSquared = vec3LengthSquared(&r);
    // Catches a radius too large for a float. Both outputs have been written by then, so on false
    // a caller should not count on their old contents.
    return std::isfinite(*radiusSquared);
}

// On each pass, searches all ordered triples for the smallest triangle that passes every test,
// adds it and marks its edges. Returns the number of triangles, not of indices. A pass costs about
// count cubed triples, some with a further scan over all points, so time grows very quickly with
// count.
int32_t greedyTriangulation(const Vector3* points, int32_t count, int32_t* indices, int64_t indexRoom)
{
    if (count < 1 || points == nullptr) return 0;
    // Bounds both the count * count edge table and the search; points beyond the limit are
    // ignored.
    count = std::min(count, kGreedyTriangulationMaxPoints);
    // Edges are directed, with from * count + to as the index. Triangle (0,1,2) takes 0-1, 1-2 and
    // 2-0, and a neighbour across 1-2 can still use 2-1. Each direction is used once at most, so
    // neighbours sharing an edge get matching winding.
    std::vector<uint8_t> usedEdge(static_cast<size_t>(count) * static_cast<size_t>(count), 0);
    auto used = [&](int from, int to) { return usedEdge[static_cast<size_t>(from) * count + to] != 0; };
    auto unit = [](Vector3 v) {
        vec3Normalize(&v);
        return v;
    };
    int32_t made = 0;
    // Room is checked before the search, so the writes below cannot overrun: with space for 7
    // indices the loop stops after 2 triangles.
    while (static_cast<int64_t>(made + 1) * 3 <= indexRoom) {
        // The starting value is also an upper limit: a triangle with an area of 100000 or more is
        // never chosen.
        float best = 100000.0f;
        int bj = -1, bk = -1, bl = -1;
        for (int j = 0; j < count; j++) {
            for (int k = 0; k < count; k++) {
                if (k == j || used(j, k)) continue;
                for (int l = 0; l < count; l++) {
                    // Checks the two remaining edges, including the closing one from l back to j,
                    // so all three directions must still be free.
                    if (l == j || l == k || used(k, l) || used(l, j)) continue;
                    const Vector3 &pj = points[j], &pk = points[k], &pl = points[l];
                    const float area = triangleArea(pj, pk, pl);
                    // The negated comparisons drop a NaN area as well. Areas below 0.01 are
                    // refused, which covers repeated and collinear points, and on equal areas the
                    // triple found first stays.
                    if (!(area >= 0.01f) || !(area < best)) continue;
                    const Vector3 d1 = unit({pk.x - pj.x, pk.y - pj.y, pk.z - pj.z});
                    const Vector3 d2 = unit({pl.x - pj.x, pl.y - pj.y, pl.z - pj.z});
                    const Vector3 d3 = unit({pl.x - pk.x, pl.y - pk.y, pl.z - pk.z});
                    // A cosine beyond 0.9 in size means two edges are within about 26 degrees of
                    // being parallel, so the triangle is a sliver.
                    const bool thin = std::fabs(vec3Dot(&d1, &d2)) > 0.9f || std::fabs(vec3Dot(&d1, &d3)) > 0.9f ||
                                      std::fabs(vec3Dot(&d2, &d3)) > 0.9f;
                    // Slivers are accepted in one winding only: the cross product of the first two
                    // directions, seen in the x-y plane, must not be negative. Other triangles
                    // skip this test.
                    if (thin && d1.x * d2.y - d1.y * d2.x < 0.0f) continue;
                    Vector3 c;
                    float r2 = 0.0f;
                    if (!triangleCircumcentre(pj, pk, pl, &c, &r2)) continue;
                    bool empty = true;
                    for (int q = 0; q < count && empty; q++) {
                        const Vector3 d{points[q].x - c.x, points[q].y - c.y, points[q].z - c.z};
                        // The factor 0.94 on the squared radius shrinks the sphere to about 0.97
                        // of its radius. The triangle's own corners lie on the full sphere and
                        // would otherwise fail through rounding; points almost on it are tolerated
                        // too.
                        if (vec3LengthSquared(&d) < 0.94f * r2) empty = false;
                    }
                    if (!empty) continue;
                    // Lowered only after every test has passed; doing it earlier would let a
                    // rejected triangle shut out larger valid ones.
                    best = area;
                    bj = j;
                    bk = k;
                    bl = l;
                }
            }
        }
        // No triple qualified, and since edges are never released a further pass would find
        // nothing either.
        if (bj < 0) break;
        indices[made * 3 + 0] = bj;
        indices[made * 3 + 1] = bk;
        indices[made * 3 + 2] = bl;
        // The marks use the order in which the indices were stored, j to k to l to j, matching the
        // directions tested in the search.
        usedEdge[static_cast<size_t>(bj) * count + bk] = 1;
        usedEdge[static_cast<size_t>(bk) * count + bl] = 1;
        usedEdge[static_cast<size_t>(bl) * count + bj] = 1;
        made++;
    }
    return made;
}

// Finds where each segment meets the line of the other, as a fraction of its length, and needs
// both fractions between 0 and 1. For (0,0)-(4,0) and (1,-1)-(1,3) both come out as 0.25 and the
// crossing is (1,0). *x and *y are written only on success.
bool segmentCrossing(float ax1, float ay1, float ax2, float ay2, float bx1, float by1, float bx2, float by2, float* x,
                     float* y)
{
    Vector2 na{ay1 - ay2, ax2 - ax1};
    vec2Normalize(&na);
    const float da = na.x * ax1 + na.y * ay1;
    // Signed distances of b's two ends from the line through a; opposite signs mean b passes
    // through that line.
    const float s1 = na.x * bx1 + na.y * by1 - da, s2 = na.x * bx2 + na.y * by2 - da;
    const float tb = s1 / (s1 - s2);
    // Parallel lines make the divisor 0 and the fraction infinite or NaN, and this form of the
    // test turns both away. Overlapping segments on one line therefore count as not crossing,
    // while touching at an end counts as a crossing.
    if (!(tb >= 0.0f && tb <= 1.0f)) return false;
    Vector2 nb{by1 - by2, bx2 - bx1};
    vec2Normalize(&nb);
    const float db = nb.x * bx1 + nb.y * by1;
    const float r1 = nb.x * ax1 + nb.y * ay1 - db, r2 = nb.x * ax2 + nb.y * ay2 - db;
    const float ta = r1 / (r1 - r2);
    if (!(ta >= 0.0f && ta <= 1.0f)) return false;
    *x = ax1 + (ax2 - ax1) * ta;
    *y = ay1 + (ay2 - ay1) * ta;
    return true;
}

namespace {

// atan2(m.z, m.x) in degrees, or +-90 by the sign of u.z when m.x is about 0.
float headingDegrees(double mx, double mz, const Vector3& u)
{
    // Near the vertical the small x part is not trusted for the angle, and the side is taken from
    // the target direction instead; a u.z of 0 gives +90.
    if (std::fabs(mx) > 0.00001) return static_cast<float>(std::atan2(mz, mx) * kDegreesPerRadian);
    return u.z < 0.0f ? -90.0f : 90.0f;
}

Vector3 flatUnit(const Vector3& v)
{
    // Height is dropped before normalising so a steep v pulls as strongly as a level one. A v
    // pointing straight up or down becomes the zero vector and pulls nowhere.
    Vector3 u{v.x, 0.0f, v.z};
    vec3Normalize(&u);
    return u;
}

}  // namespace

// The heading `angle` turned towards the direction of v in the x-z plane:
// m = weightOfHeading (cos a, 0, sin a) + weightOfV u (u the flat unit v);
// angleRotateY weighs 3/4 and 1/4, angleRotateYInterpole t and 1 - t; m is
// normalised before its angle is taken.
float headingTowards(const Vector3& v, float angle, float weightOfHeading, float weightOfV, bool normalise)
{
    const Vector3 u = flatUnit(v);
    const double a = static_cast<double>(angle) * static_cast<double>(mathPi) / 180.0;
    // Blending directions instead of angles avoids trouble where 360 wraps to 0. From heading 0
    // towards v = (0,0,1) with weights 0.75 and 0.25, m is (0.75, 0.25) and the new heading about
    // 18.4 degrees.
    double mx = weightOfHeading * std::cos(a) + weightOfV * u.x;
    double mz = weightOfHeading * std::sin(a) + weightOfV * u.z;
    if (normalise) {
        // Scaling does not change the angle itself; it makes the 0.00001 limit in headingDegrees
        // independent of the weights. If heading and target cancel out, the length is 0 and the
        // division is skipped.
        const double l = std::sqrt(mx * mx + mz * mz);
        if (l > 0.0) {
            mx /= l;
            mz /= l;
        }
    }
    return headingDegrees(mx, mz, u);
}

// 32 quarter turns from heading 0 towards v: converges to the heading of v.
float headingOf(const Vector3& v)
{
    const Vector3 u = flatUnit(v);
    float result = 0.0f;
    for (int i = 0; i < 32; i++) {
        const double a = static_cast<double>(result) * static_cast<double>(mathPi) / 180.0;
        // The same 3/4 and 1/4 blend as angleRotateY, without the normalising step. Each round
        // starts from the heading of the one before, so the remaining angle shrinks round by
        // round.
        const double mx = (3.0 * std::cos(a) + u.x) * 0.25, mz = (3.0 * std::sin(a) + u.z) * 0.25;
        result = headingDegrees(mx, mz, u);
    }
    return result;
}

// The entry count is worked out from the table, so adding a native to kMathBodies needs no change
// here.
const NativeFamily mathNativeFamily = {"natives/math.cpp", kMathBodies,
                                       (int)(sizeof(kMathBodies) / sizeof(kMathBodies[0]))};
