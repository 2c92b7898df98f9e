// The math natives called from scripts, against independent references:
// libm for the trigonometry, the generator itself for the random sequence,
// rotation matrices and quaternion products computed in double precision
// here, an empty-circle test of the triangulation written here, and the
// cases the engine's conventions fix (frc edges, atan2's argument order,
// inclusive and exclusive inside tests, segment crossings, line-sphere).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "base/random_table.h"
#include "natives/geometry.h"
#include "natives/result_registers.h"
#include "render/device/render_device.h"
#include "scene/package_origin.h"
#include "scene/scene_context.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"

namespace {

// Every number the echo natives printed, in order; the type number that
// echoCells prints before each cell's values is dropped.
std::vector<double> numbersOf(const std::string& globals, const std::string& statements)
{
    // A failed run is recorded but does not stop here. Whatever was printed before the failure is
    // still parsed, so the caller usually reports a size mismatch as well.
    ScriptRunCapture r = runOpenBody(globals, statements);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    std::vector<double> out;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<double> values;
        // Reading stops at the first word that is not a number, and the rest of that line is
        // dropped without notice.
        double v;
        while (words >> v) values.push_back(v);
        // The number of values on a line tells the two kinds of echo apart. A line holding one
        // number is kept as it is, while a line such as "t 1 2 3" loses t and gives 1, 2, 3.
        if (values.size() > 1) values.erase(values.begin());  // echoCells: the type first
        // The boundaries between lines are lost here, so each expected list below is one flat run
        // in print order: three numbers for a vector, four for a quaternion, sixteen for a matrix.
        out.insert(out.end(), values.begin(), values.end());
    }
    return out;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tolerance,
                const std::string& what)
{
    // The size check must be fatal because the loop below indexes want by positions in got. In
    // gtest a fatal assertion leaves just the function it stands in, so the calling test carries
    // on with its remaining checks and with any restoring of globals.
    ASSERT_EQ(got.size(), want.size()) << what;
    // A tolerance of 0 is allowed and demands exact equality, which the integer cases use.
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], tolerance) << what << " value " << i;
}

// Two values of pi are kept apart on purpose: this one serves the angles expected from atan2, the
// float one the reference rotation matrices.
const double kPi = 3.14159265358979323846;
const double kFloatPi = 3.1415927;

TEST(MathNatives, TrigonometryMatchesLibm)
{
    // The math-library names resolve to the natives.
    const float values[] = {-1.0f, -0.5f, 0.0f, 0.25f, 0.9f, 1.0f};
    // The inputs cover the domain of acos and asin, -1 to 1, with both ends included.
    for (float v : values) {
        const std::string x = std::to_string(v);
        std::vector<double> got =
            numbersOf("", "echoFloat(acos(" + x + "));echoFloat(asin(" + x + "));echoFloat(atan(" + x + "));");
        expectNear(got, {std::acos(v), std::asin(v), std::atan(v)}, 1e-5, x);  // printed with 6 digits
    }
    // atan2's first argument is the numerator: the angle of the point (y, x).
    std::vector<double> got = numbersOf("",
                                        "echoFloat(atan2(1,0));echoFloat(atan2(0,1));echoFloat(atan2(1,-1));"
                                        "echoFloat(atan2(-2,1));");
    // The first two calls tell the argument orders apart: atan2(1,0) must be pi/2 and atan2(0,1)
    // must be 0, and swapped arguments would exchange them. The last two cover the second and
    // fourth quadrants, about 2.356 and -1.107.
    expectNear(got, {kPi / 2, 0.0, std::atan2(1.0, -1.0), std::atan2(-2.0, 1.0)}, 1e-5, "atan2");
}

TEST(MathNatives, FractionEdges)
{
    std::vector<double> got = numbersOf("",
                                        "echoFloat(frc(2.75));echoFloat(frc(0));echoFloat(frc(-1));"
                                        "echoFloat(frc(-0.25));echoFloat(frc(-1.75));echoFloat(frc(3));");
    // The edge is at zero. Above it the whole part is removed, so 2.75 gives 0.75 and 3 gives 0.
    // At zero and below, one more is added, so -0.25 gives 0.75, -1.75 gives 0.25, and both 0 and
    // -1 give 1 rather than 0.
    expectNear(got, {0.75, 1.0, 1.0, 0.75, 0.25, 0.0}, 1e-6, "frc");
}

// The table's values from the generator itself, independent of the table.
std::vector<int> generatorValues(int n)
{
    std::vector<int> out;
    // The state must be unsigned 32-bit, since the sequence relies on multiplication wrapping
    // modulo 2^32. From 1 the first state is 214013 + 2531011 = 2745024, and its upper half is 41.
    uint32_t state = 1;
    for (int i = 0; i < n; i++) {
        state = state * 214013u + 2531011u;
        // Bits 16 to 30 are kept, so each value lies in 0 to 32767. That is why the float checks
        // below divide by 32767.
        out.push_back(static_cast<int>((state >> 16) & 0x7FFF));
    }
    return out;
}

TEST(MathNatives, RandomSequenceFromAKnownIndex)
{
    const std::vector<int> g = generatorValues(8);
    // Checks the reference itself before anything is compared with it: a wrong constant or shift
    // above would stop the test here.
    ASSERT_EQ(g[0], 41);
    std::vector<double> got = numbersOf("",
                                        "randomRAZ();echoFloat(floatrand());echoFloat(floatrandvalue(10));"
                                        "echoFloat(floatrandvaluesign(2));echoInt(randomOffset());"
                                        "randomRAZ();echoInt(rand(10));echoInt(randomOffset());randomRAZ();"
                                        "echoInt(rand(10));echoInt(rand(100000));echoInt(randomOffset());"
                                        "echoInt(rand(0));echoInt(randomOffset());");
    // The three float calls use entries 0, 1 and 2 in turn, which is why the offset echoed next is
    // 3. The ranges are 0 to 1, 0 to 10 and -2 to 2. With entries 41, 18467 and 6334 the results
    // are about 0.00125, 5.636 and -1.227.
    const double q0 = g[0] / 32767.0, q1 = g[1] / 32767.0 * 10, q2 = g[2] / 32767.0 * 2 * 2 - 2;
    // A bound above the 15-bit range takes two entries, the first as the low 15 bits and the
    // second above them. Here 18467 + 6334 * 32768 = 207570979, and the remainder by 100000 is
    // 70979. The sum is done unsigned so that large entries cannot overflow a signed int.
    const int wide = static_cast<int>((static_cast<uint32_t>(g[1]) + static_cast<uint32_t>(g[2]) * 32768u) % 100000u);
    // The offsets show how many entries each call uses: rand(10) one, rand(100000) two, so 3 after
    // both. rand(0) returns 0 yet still moves on by one, to 4.
    expectNear(got,
               {q0, q1, q2, 3, static_cast<double>(g[0] % 10), 1, static_cast<double>(g[0] % 10),
                static_cast<double>(wide), 3, 0, 4},
               1e-5, "random");
    // randsign(1) gives -1 or 0, evenly with the table's parity.
    got = numbersOf("",
                    "randomRAZ();echoInt(randsign(1));echoInt(randsign(1));echoInt(randsign(1));"
                    "echoInt(randsign(5));echoInt(randsign(0));");
    // For a bound n the result is the entry modulo 2n, less n, so it runs from -n to n - 1 and
    // never reaches n. Entries 41, 18467 and 6334 give 0, 0 and -1 for n = 1, and 26500 gives -5
    // for n = 5. A bound of 0 gives 0.
    expectNear(got, {g[0] % 2 - 1.0, g[1] % 2 - 1.0, g[2] % 2 - 1.0, g[3] % 10 - 5.0, 0}, 0, "randsign");
}

TEST(MathNatives, ModTrapsGiveZero)
{
    std::vector<double> got = numbersOf("",
                                        "echoInt(mod(7,3));echoInt(mod(-7,3));echoInt(mod(7,-3));echoInt(mod(5,0));"
                                        "echoInt(mod(9,-1));");
    // The remainder takes the sign of the dividend, as in C++: mod(-7,3) is -1 and mod(7,-3) is 1.
    // A divisor of 0 gives 0.
    expectNear(got, {1, -1, 1, 0, 0}, 0, "mod");
    // INT_MIN % -1 would trap: called through the record with the cells set here.
    const ScriptBinding* record = nativeRecordOf("int mod(int n,int m)");
    // Fatal, because the record is dereferenced below. The lookup goes by the full declaration
    // text, so changing the native's signature makes this line fail.
    ASSERT_NE(record, nullptr);
    // The array has the full parameter count and starts zeroed, so the cells after the two
    // arguments hold defined values.
    ScriptVariable cells[kScriptMaxParams] = {};
    cells[0].type = cells[1].type = kVarInt;
    cells[0].intValue = INT_MIN;
    cells[1].intValue = -1;
    EXPECT_EQ(record->intRoutine(cells), 0);
    // The first cell still holds INT_MIN, so this covers the zero divisor together with the
    // extreme dividend.
    cells[1].intValue = 0;
    EXPECT_EQ(record->intRoutine(cells), 0);
}

// Rotation Rx x Ry x Rz of the engine's builders (angles in degrees, pi the
// float pi), in double precision, as a row-major 4 x 4.
struct M4 {
    // Entry (row, col) is m[row * 4 + col]. A translation sits in the bottom row, m[12] to m[14],
    // so points are row vectors and the left factor of a product acts first.
    double m[16];
};
M4 identity()
{
    M4 r{};
    // Indices 0, 5, 10 and 15 are the diagonal; the braces above have already zeroed the other
    // entries.
    for (int i = 0; i < 4; i++) r.m[i * 5] = 1;
    return r;
}
M4 multiply(const M4& a, const M4& b)
{
    // The entries must start at zero because the loop adds to them.
    M4 r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++) r.m[i * 4 + j] += a.m[i * 4 + k] * b.m[k * 4 + j];
    return r;
}
M4 eulers(double xd, double yd, double zd)
{
    const double x = xd * kFloatPi / 180, y = yd * kFloatPi / 180, z = zd * kFloatPi / 180;
    const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y), cz = std::cos(z),
                 sz = std::sin(z);
    // Starting from the identity leaves the fourth row and column right for a pure rotation, as
    // the loop below writes just the upper 3 x 3.
    M4 r = identity();
    // The product Rx x Ry x Rz written out. With y = z = 0 its rows are (1, 0, 0), (0, cx, -sx)
    // and (0, sx, cx), which fixes the sign convention. The sine of y stands alone in the third
    // entry, so y can be read back from a matrix by an arcsine, within -90 to 90 degrees.
    const double rot[9] = {cz * cy,
                           -cy * sz,
                           sy,
                           sy * sx * cz + sz * cx,
                           cz * cx - sy * sx * sz,
                           -sx * cy,
                           sz * sx - sy * cx * cz,
                           sy * cx * sz + cz * sx,
                           cy * cx};
    // Moves from rows of three to rows of four: rot[5], for example, goes to m[6].
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) r.m[row * 4 + col] = rot[row * 3 + col];
    return r;
}
std::vector<double> asVector(const M4& m) { return std::vector<double>(m.m, m.m + 16); }

TEST(MathNatives, EulerMatricesAndRoundTrips)
{
    // The cases go from no rotation through single axes to mixed angles. Every y lies strictly
    // between -90 and 90, so the angles read back are the ones put in.
    struct Case {
        double x, y, z;
    } cases[] = {{0, 0, 0}, {30, 0, 0}, {0, 45, 0}, {0, 0, 60}, {10, 20, 30}, {-35, 70, 125}, {170, -80, -5}};
    for (const Case& c : cases) {
        // This flag guards just the combined-rotation part. The matrix and round-trip checks run
        // for all the cases, including y = 70 and y = -80.
        const bool combine = std::fabs(c.y) <= 45;  // away from the poles the extraction gives the angles back
        const std::string angles = std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.z);
        // matrixEulers: the script matrix's storage holds the engine matrix.
        std::vector<double> got =
            numbersOf("", "matrix m;\nvector e;\nmatrixEulers(m," + angles +
                              ");echoCells(m);"
                              "convertMatrixToEulers(m,e);echoCells(e);getEulersMatrix(m,e);echoCells(e);");
        std::vector<double> want = asVector(eulers(c.x, c.y, c.z));
        // The angles are expected twice because two natives extract them from the same matrix.
        // With the matrix that makes 22 numbers.
        for (int i = 0; i < 2; i++) want.insert(want.end(), {c.x, c.y, c.z});
        // One tolerance serves matrix entries of at most 1 and angles of up to 170 degrees, so it
        // is wider than the one for the matrices alone.
        expectNear(got, want, 2e-3, "eulers " + angles);
        if (!combine) continue;
        // Two rotations combined.
        got = numbersOf("", "vector a;\nvector b;\nvector e;\nmatrix m;\na.x=" + std::to_string(c.x) +
                                ";a.y=" + std::to_string(c.y) + ";a.z=" + std::to_string(c.z) +
                                ";b.x=5;b.y=-10;b.z=15;combineEulers(a,b,e);matrixEulers(m,e.x,e.y,e.z);echoCells(m);"
                                "matrixEulersTwo(m," +
                                angles + ",5,-10,15);echoCells(m);");
        // The case's own rotation is the left factor, so swapping the operands of either native
        // would show for mixed angles. The combined angles are compared after being turned back
        // into a matrix, since different angle triples can describe the same rotation.
        const std::vector<double> two = asVector(multiply(eulers(c.x, c.y, c.z), eulers(5, -10, 15)));
        want = two;
        // Both routes, combining the angles first or building the matrix from six angles, must end
        // in the same matrix.
        want.insert(want.end(), two.begin(), two.end());
        expectNear(got, want, 2e-4, "combine " + angles);
    }
    // Radians throughout.
    std::vector<double> got = numbersOf("",
                                        "vector a;\nvector b;\nvector e;\na.x=0.5;b.y=0.25;combineEulersRadians(a,b,e);"
                                        "echoCells(e);");
    // With x only in the first rotation and y only in the second, the product already has the form
    // Rx x Ry x Rz with z = 0, so the angles come back unchanged.
    expectNear(got, {0.5, 0.25, 0.0}, 1e-5, "radians");
}

TEST(MathNatives, TranslationsTransposesAndBases)
{
    // matrixTranslate puts (1, 2, 3) in a14, a24, a34.
    std::vector<double> got = numbersOf("",
                                        "matrix m;\nvector p;\nmatrixTranslate(m,1,2,3);echoFloat(m.a14);"
                                        "echoFloat(m.a24);echoFloat(m.a34);echoFloat(m.a41);getTranslationMatrix(m,p);"
                                        "echoCells(p);convertMatrixToPosition(m,p);echoCells(p);tranposeMatrix(m);"
                                        "echoFloat(m.a41);echoFloat(m.a14);getMatrix(m);echoCells(m);");
    // In order: a14, a24, a34 and a41 after the translation, the position from each of the two
    // getters, then a41 and a14 after the transpose, which have changed places. The identity
    // appended below shows that getMatrix resets the matrix.
    std::vector<double> want = {1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 0};
    const std::vector<double> id = asVector(identity());
    want.insert(want.end(), id.begin(), id.end());
    expectNear(got, want, 1e-6, "translate");
    // matrixTransform: rotation then translation; matrixEulersPerso: R(0, ang, 0) x R(orient).
    got = numbersOf("",
                    "matrix m;\nvector o;\nmatrixTransform(m,10,20,30,4,5,6);echoCells(m);o.x=15;o.z=-20;"
                    "matrixEulersPerso(m,40,o);echoCells(m);");
    M4 t = eulers(10, 20, 30);
    // The translation goes in the bottom row here, while the script names the same cells a14, a24
    // and a34. Script names therefore put the engine's column number first and its row number
    // second.
    t.m[12] = 4;
    t.m[13] = 5;
    t.m[14] = 6;
    want = asVector(t);
    // The turn about y is the left factor. The script never sets o.y, so it counts as 0 here.
    const std::vector<double> perso = asVector(multiply(eulers(0, 40, 0), eulers(15, 0, -20)));
    want.insert(want.end(), perso.begin(), perso.end());
    expectNear(got, want, 2e-5, "transform");
    // Bases from two axes.
    got = numbersOf("",
                    "vector x;\nvector z;\nvector o;\nvector e;\nmatrix m;\nx.x=2;z.z=5;getMatrixBaseVectors(x,z,m);"
                    "echoCells(m);z.z=1;z.y=1;getMatrixBaseVectors(x,z,m);echoFloat(m.a12);echoFloat(m.a22);"
                    "echoFloat(m.a32);echoFloat(m.a13);echoFloat(m.a23);echoFloat(m.a33);o.x=7;o.y=8;o.z=9;"
                    "getMatrixBaseVectorsOrigin(o,x,z,m);echoFloat(m.a14);echoFloat(m.a24);echoFloat(m.a34);"
                    "echoFloat(m.a44);z.y=0;getEulersBaseVectors(x,z,e);echoCells(e);");
    want = id;
    // Rows Y and Z of the engine matrix are columns 2 and 3 of the script matrix.
    const double h = std::sqrt(0.5);
    // The axes are brought to unit length, so lengths 2 and 5 still gave the identity above. For x
    // = (1, 0, 0) and z = (0, h, h), the y axis is z cross x = (0, h, -h). After that come the
    // origin 7, 8, 9, the corner 1, and three zero angles once z is straight again.
    want.insert(want.end(), {0, h, -h, 0, h, h, 7, 8, 9, 1, 0, 0, 0});
    expectNear(got, want, 1e-5, "bases");
}

TEST(MathNatives, InversesOfMatrices)
{
    std::vector<double> got = numbersOf("",
                                        "matrix m;\nmatrix k;\nmatrixTransform(m,10,20,30,4,5,6);k=m;inverseMatrix(k);"
                                        "m=m*k;echoCells(m);");
    // The script inverts a copy and multiplies the original by it, so rotation and translation
    // must both cancel.
    expectNear(got, asVector(identity()), 1e-5, "inverse");
    // inverse3x3Matrix: cofactors over the determinant, the translation
    // dropped. For a rotation that is the rotation itself; for a scale its
    // reciprocal.
    got = numbersOf("",
                    "matrix k;\nmatrixTransform(k,10,20,30,4,5,6);inverse3x3Matrix(k);echoCells(k);getMatrix(k);"
                    "k.a11=2;k.a22=4;k.a33=5;k.a14=9;inverse3x3Matrix(k);echoCells(k);");
    // No transpose is involved, so a rotation comes back as itself, and its translation 4, 5, 6
    // must read as zeros.
    std::vector<double> want = asVector(eulers(10, 20, 30));
    M4 scale = identity();
    // For the diagonal 2, 4, 5 the determinant is 40 and the cofactors are 20, 10 and 8, giving
    // 0.5, 0.25 and 0.2. The 9 put in a14 must be gone.
    scale.m[0] = 0.5;
    scale.m[5] = 0.25;
    scale.m[10] = 0.2;
    const std::vector<double> s = asVector(scale);
    want.insert(want.end(), s.begin(), s.end());
    expectNear(got, want, 1e-5, "inverse3x3");
}

TEST(MathNatives, QuaternionProducts)
{
    // Hamilton products computed here.
    auto hamilton = [](const double a[4], const double b[4], double out[4]) {
        // Index 0 is the scalar part, matching the order in which the script's s, x, y, z are
        // echoed. For a and b below it is 0.75 - (-0.5 - 1.5 + 0.75) = 2.
        out[0] = a[0] * b[0] - (a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
        out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
        out[2] = a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3];
        out[3] = a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1];
    };
    // The script's vector v enters the products as a quaternion with scalar part 0.
    const double a[4] = {0.5, -1, 2, 0.25}, b[4] = {1.5, 0.5, -0.75, 3}, v[4] = {0, 1, -2, 0.5};
    double ab[4], av[4], va[4];
    hamilton(a, b, ab);
    hamilton(a, v, av);
    // Both orders are needed: the cross-product terms change sign when the factors are swapped, so
    // a native that ignored the order would pass one and fail the other.
    hamilton(v, a, va);
    const std::string setup =
        "quaternion a;\nquaternion b;\nquaternion r;\nvector v;\n"
        "a.s=0.5;a.x=-1;a.y=2;a.z=0.25;b.s=1.5;b.x=0.5;b.y=-0.75;b.z=3;v.x=1;v.y=-2;v.z=0.5;";
    std::vector<double> got =
        numbersOf("", setup +
                          "quaternionMul(r,a,b);echoCells(r);quaternionMul(r,a,v);echoCells(r);"
                          "quaternionMul(r,v,a);echoCells(r);quaternionId(r);quaternionMul(r,r,b);"
                          "echoCells(r);quaternionMul(r,a,2);echoCells(r);quaternionMul(r,0.5,b);"
                          "echoCells(r);");
    std::vector<double> want(ab, ab + 4);
    want.insert(want.end(), av, av + 4);
    want.insert(want.end(), va, va + 4);
    // Identity times b, with r as both destination and left operand, so the native must cope with
    // writing over its own input.
    want.insert(want.end(), b, b + 4);
    // Scaling by a number works with the number on either side: a times 2, then 0.5 times b.
    want.insert(want.end(), {1, -2, 4, 0.5, 0.75, 0.25, -0.375, 1.5});
    expectNear(got, want, 1e-5, "mul");
    // Sums, differences, division, dot, conjugate, inverse, norm, normalise.
    got = numbersOf("", setup +
                            "quaternionAdd(r,a,b);echoCells(r);quaternionSub(r,a,b);echoCells(r);"
                            "quaternionDiv(r,a,2);echoCells(r);echoFloat(quaternionDot(a,b));quaternionConjugate(r,a);"
                            "echoCells(r);echoFloat(quaternionNorm(a));quaternionInverse(r,a);quaternionMul(r,r,a);"
                            "echoFloat(r.s);quaternionMul(r,a,1);quaternionNormalize(r);echoFloat(quaternionNorm(r));");
    const double norm = std::sqrt(0.25 + 1 + 4 + 0.0625);
    // The length appears twice. The first is quaternionNorm(a); the second is the scalar part of
    // inverse times a, which is the squared length over the length, since this inverse divides by
    // the length and not by its square. It would be 1 just for a unit quaternion.
    want = {2,   -0.5, 1.25, 3.25,  -1,   -1.5, 2.75, -2.75, 0.25, -0.5, 1, 0.125, 0.75 - 0.5 - 1.5 + 0.75,
            0.5, 1,    -2,   -0.25, norm, norm, 1};  // the inverse is the conjugate over the length
    expectNear(got, want, 1e-5, "algebra");
    // Wrong kinds change nothing.
    got = numbersOf(
        "", setup +
                "quaternionMul(r,b,1);quaternionAdd(r,a,v);quaternionMul(r,v,v);quaternionDiv(r,a,v);quaternionId(v);"
                "echoCells(r);echoCells(v);echoFloat(quaternionDot(a,v));echoFloat(quaternionNorm(v));");
    // r was set to b by the first call, and the calls with mismatched kinds must leave it so. v
    // also keeps its values, and the dot product and norm return 0.
    want.assign(b, b + 4);
    want.insert(want.end(), {1, -2, 0.5, 0, 0});
    expectNear(got, want, 1e-6, "wrong kinds");
}

TEST(MathNatives, QuaternionConversionsRoundTrip)
{
    std::vector<double> got =
        numbersOf("",
                  "quaternion q;\nquaternion r;\nvector e;\nvector d;\nmatrix m;\n"
                  "e.x=20;e.y=-30;e.z=40;quaternionFromEulersDegrees(q,e);"
                  "eulersFromQuaternionDegrees(d,q);echoCells(d);matrixFromQuaternion(m,q);echoCells(m);"
                  "quaternionFromMatrix(r,m);echoFloat(quaternionDot(q,r)*quaternionDot(q,r));"
                  "e.x=0.5;e.y=0;e.z=0;quaternionFromEulers(q,e);eulersFromQuaternion(d,q);echoCells(d);"
                  "d.x=0;d.y=0;d.z=2;quaternionFromAxisAngle(q,d,1.5);echoCells(q);"
                  "quaternionId(r);quaternionSlerp(q,r,q,0.5);echoCells(q);");
    std::vector<double> want = {20, -30, 40};
    const std::vector<double> m = asVector(eulers(20, -30, 40));
    want.insert(want.end(), m.begin(), m.end());
    // The squared dot product is 1 for q and for -q, which are the same rotation. The axis (0, 0,
    // 2) is brought to unit length, so the angle 1.5 gives cos 0.75 and sin 0.75 with no factor 2,
    // and going halfway from the identity halves the angle again, to 0.375.
    want.insert(want.end(),
                {1, 0.5, 0, 0, std::cos(0.75), 0, 0, std::sin(0.75), std::cos(0.375), 0, 0, std::sin(0.375)});
    // Fatal because the loop indexes both lists, and because got.size() - 8 is unsigned and would
    // wrap for a short list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        // Rotations about z: the sign of the vector part follows the builder's convention.
        if (i >= got.size() - 8) {
            // These are the last eight numbers, the two echoed quaternions. Absolute values are
            // compared, so a change of sign would pass here.
            EXPECT_NEAR(std::fabs(got[i]), std::fabs(want[i]), 1e-4) << i;
        } else EXPECT_NEAR(got[i], want[i], 2e-3) << i;
    }
    // Wrong kinds: nothing happens.
    got = numbersOf("",
                    "vector e;\nquaternion q;\ne.x=1;eulersFromQuaternion(q,e);eulersFromQuaternionDegrees(e,e);"
                    "echoCells(e);");
    expectNear(got, {1, 0, 0}, 0, "kinds");
}

TEST(MathNatives, VectorsBasesAndInsideTests)
{
    // The expected bases come from the engine's own vec3Base, so this checks that the script names
    // agree with it, not the bases themselves.
    Vector3 n{0, 1, 0}, t, b;
    vec3Base(&t, &n, 0);
    vec3Base(&b, &n, 1);
    std::vector<double> got =
        numbersOf("",
                  "vector n;\nvector t;\nvector b;\nn.y=1;base1(n,t);base2(n,b);echoCells(t,b);"
                  "baseFromNormal(n,t,b);echoCells(t,b);tangent(n,t);binormal(n,b);echoCells(t,b);"
                  "getVectorIntrinsics(0,n,t);getVectorIntrinsics(3,n,b);echoCells(t,b);");
    std::vector<double> want;
    // Four pairs of natives must each give the same two vectors: base1 with base2, baseFromNormal,
    // tangent with binormal, and getVectorIntrinsics with selectors 0 and 3.
    for (int i = 0; i < 4; i++) want.insert(want.end(), {t.x, t.y, t.z, b.x, b.y, b.z});
    expectNear(got, want, 1e-6, "bases");

    got = numbersOf("",
                    "vector a;\nvector b;\nvector c;\nvector r;\na.x=3;a.y=4;echoFloat(norm(a));echoFloat(norme(a));"
                    "echoFloat(valuenormalize(a));echoCells(a);b.x=3;b.y=4;normalize(b);echoCells(b);c.x=2;"
                    "echoFloat(dot(b,c));a.x=0;a.y=0;a.z=0;b.x=1;b.y=0;b.z=0;c.x=0;c.y=1;c.z=0;"
                    "echoFloat(areaTriangle(a,b,c));b.x=2;b.y=4;interpolation(r,c,b,2);echoCells(r);normalise(a);"
                    "echoCells(a);");
    // valuenormalize returns the old length, 5, and also scales its argument. The interpolation
    // factor is not clamped: from (0, 1, 0) towards (2, 4, 0) by 2 gives (4, 7, 0). Normalising a
    // zero vector leaves zeros instead of dividing by its length.
    expectNear(got, {5, 5, 5, 0.6, 0.8, 0, 0.6, 0.8, 0, 1.2, 0.5, 4, 7, 0, 0, 0, 0}, 1e-6, "vectors");

    struct Inside {
        const char* call;
        int expected;
    } inside[] = {
        {"insideSphere(p,o,1)", 0},                                                // p at distance 1: exclusive
        {"insideSphere(p,o,1.001)", 1},     {"insideCube(p,o,1,0,0)", 1},          // on the face: inclusive
        {"insideCube(p,o,0.999,1,1)", 0},   {"insideCylinder(q,o,1)", 1},          // y is ignored
        {"insideCylinder(p,o,1)", 0},       {"insideCylinderAxe(p,o,x,-0.5)", 1},  // (O - p) . axis = -1 < R
        {"insideCylinderAxe(p,o,x,-1)", 0},
    };
    // Each call runs with p = (1, 0, 0), o at the origin, q = (0.5, 100, 0) and x = (3, 0, 0). The
    // axis x counts as a unit vector: left at length 3 the dot product would be -3, and the last
    // case would give 1 instead of 0.
    for (const Inside& c : inside) {
        got = numbersOf(
            "", std::string("vector p;\nvector o;\nvector q;\nvector x;\np.x=1;q.x=0.5;q.y=100;x.x=3;echoInt(") +
                    c.call + ");");
        expectNear(got, {static_cast<double>(c.expected)}, 0, c.call);
    }
}

TEST(MathNatives, HeadingsAboutTheVerticalAxis)
{
    // A heading is measured from +x towards +z, so v = (0, 0, 1) points to 90. The old and new
    // directions are mixed as vectors: angleRotateY keeps 0.75 of the old one, giving (0.75,
    // 0.25), about 18.4 degrees. The last argument of angleRotateYInterpole is the old direction's
    // share: 0.5 gives 45, and 0 gives the new heading at once.
    std::vector<double> got =
        numbersOf("",
                  "vector v;\nv.z=1;echoFloat(angleRotateY(v,0));echoFloat(angleRotateYInterpole(v,0,0.5));"
                  "v.x=1;echoFloat(angleRotateSetY(v));v.x=0;v.z=-1;echoFloat(angleRotateYInterpole(v,90,0));"
                  "v.x=1;v.z=-1;echoFloat(angleRotateSetY(v));");
    // angleRotateSetY closes a quarter of the gap per step: 32 steps leave under 0.01 degree.
    expectNear(got, {std::atan2(0.25, 0.75) * 180 / kPi, 45, 45, -90, -45}, 1e-2, "headings");
}

TEST(MathNatives, SegmentCrossingsAndLineSphere)
{
    // Each expected list is the last call's result followed by x and y of the stored crossing
    // point. Where a miss is expected, an earlier call first stores (1, 1), which the miss must
    // leave in place.
    struct Case {
        const char* call;
        std::vector<double> expected;
    } cases[] = {
        {"echoInt(intersectionSegment(0,0,2,2,0,2,2,0));", {1, 1, 1}},
        {"intersectionSegment(0,0,2,2,0,2,2,0);echoInt(intersectionSegment(0,0,2,2,3,3,4,4));", {0, 1, 1}},
        {"echoInt(intersectionSegment(0,0,1,0,1,0,1,1));", {1, 1, 0}},  // touching at an end
        {"intersectionSegment(0,0,2,2,0,2,2,0);echoInt(intersectionSegment(0,0,1,0,0,1,1,1));", {0, 1, 1}},  // parallel
        {"intersectionSegment(0,0,2,2,0,2,2,0);echoInt(intersectionSegment(0,0,0,0,0,1,1,1));", {0, 1, 1}},  // a point
        {"echoInt(intersectionSegment(0,0,4,0,1,-1,1,3));", {1, 1, 0}},
    };
    for (const Case& c : cases) {
        std::vector<double> got = numbersOf("", std::string(c.call) +
                                                    "echoFloat(intersectionSegmentGetPointX());"
                                                    "echoFloat(intersectionSegmentGetPointY());");
        expectNear(got, c.expected, 1e-6, c.call);
    }
    // The infinite line through A and B against the sphere (O, R).
    std::vector<double> got = numbersOf("",
                                        "vector a;\nvector b;\nvector o;\na.x=5;a.y=0.5;b.x=6;b.y=0.5;"
                                        "echoInt(testSphereVectorIntersect(a,b,o,1));a.y=2;b.y=2;"
                                        "echoInt(testSphereVectorIntersect(a,b,o,1));a.y=1;b.y=1;"
                                        "echoInt(testSphereVectorIntersect(a,b,o,1));");
    // The points a and b lie outside the sphere at x = 5 and 6, yet the first line hits, so
    // nothing is limited to the segment. At height 2 it misses; at height 1 it just touches, and
    // touching counts.
    expectNear(got, {1, 0, 1}, 0, "line-sphere");
}

TEST(MathNatives, Circumcentres)
{
    std::vector<double> got =
        numbersOf("",
                  "vector a;\nvector b;\nvector c;\nvector r;\nb.x=2;c.y=2;"
                  "echoFloat(circumCenter(a,b,c,r));echoCells(r);a.z=3;b.z=3;c.z=3;b.x=4;c.y=0;c.x=1;c.z=7;"
                  "echoFloat(circumCenter(a,b,c,r));echoCells(r);c.x=8;c.z=3;"
                  "echoFloat(circumCenter(a,b,c,r));echoCells(r);");
    // The second triangle lies in the plane y = 0: centre (2, 0, z) equidistant from (0,0,3), (4,0,3), (1,0,7).
    const double z = 37 / 8.0;  // from |P-A|^2 = |P-C|^2 with x = 2
    // This is the radius itself, about 2.577, not its square; the native returns the radius and
    // writes the centre to its last argument.
    const double r2 = std::sqrt(4 + (z - 3) * (z - 3));
    // Collinear points: the centroid and 0.
    expectNear(got, {std::sqrt(2.0), 1, 1, 0, r2, 2, 0, z, 0, 4, 0, 3}, 1e-4, "circumcentre");
}

// An independent check of a triangulation: every triangle has area at least
// 0.01, uses each directed edge once, and no point lies well inside its
// circumcircle (within the routine's factor 0.94).
void checkTriangulation(const std::vector<Vector3>& pts, const std::vector<int>& tri)
{
    std::vector<std::pair<int, int>> edges;
    for (size_t t = 0; t + 2 < tri.size(); t += 3) {
        const int ids[3] = {tri[t], tri[t + 1], tri[t + 2]};
        for (int i = 0; i < 3; i++) {
            // The index checks are fatal because the indices are used on pts just below.
            ASSERT_GE(ids[i], 0);
            ASSERT_LT(ids[i], static_cast<int>(pts.size()));
            // Edges carry a direction. Two neighbouring triangles of the same winding run along
            // their shared edge in opposite directions, so (a, b) and (b, a) may both occur, but
            // neither twice.
            std::pair<int, int> e{ids[i], ids[(i + 1) % 3]};
            for (const auto& seen : edges) EXPECT_FALSE(seen == e) << "edge reused";
            edges.push_back(e);
        }
        const double ax = pts[ids[0]].x, ay = pts[ids[0]].y, bx = pts[ids[1]].x, by = pts[ids[1]].y, cx = pts[ids[2]].x,
                     cy = pts[ids[2]].y;
        // This is four times the signed area. For (0,0), (1,0), (0,1) it is 2, so the area check
        // below sees 0.5. The sign follows the winding and cancels in the two divisions that give
        // the centre.
        const double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
        EXPECT_GE(std::fabs(d) / 4, 0.01) << "area";
        // The circumcentre, equally far from the three corners; for the same example triangle both
        // coordinates come to 0.5.
        const double ux =
            ((ax * ax + ay * ay) * (by - cy) + (bx * bx + by * by) * (cy - ay) + (cx * cx + cy * cy) * (ay - by)) / d;
        const double uy =
            ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by * by) * (ax - cx) + (cx * cx + cy * cy) * (bx - ax)) / d;
        const double r2 = (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy);
        for (const Vector3& p : pts) {
            const double q = (p.x - ux) * (p.x - ux) + (p.y - uy) * (p.y - uy);
            // The triangle's own corners are among the points, but they lie at the full radius and
            // pass. The factor applies to squared distances, so a point may lie inside by about 3
            // percent of the radius; the small constant absorbs rounding.
            EXPECT_GE(q, 0.94 * r2 - 1e-4) << "a point inside a circumcircle";
        }
    }
}

// Points beyond the limit take no part: 2,000 points give the triangles of
// the first ones alone, in seconds (every pass tries every triple of points
// against every point).
TEST(MathNatives, GreedyTriangulationTakesTheFirstPointsOnly)
{
    std::vector<Vector3> points;
    // Rows of seven points 0.9 apart, with x shifted by a pattern of period five so that the rows
    // do not line up. Point 8, for example, lies at (1.39, 0.9).
    for (int i = 0; i < 2000; i++) points.push_back({float(i % 7) + 0.13f * float(i % 5), float(i / 7) * 0.9f, 0.0f});
    const int room = 3 * 4096;
    // Both arrays start at -1, so comparing them whole also shows a difference in how far each run
    // wrote.
    std::vector<int32_t> all(room, -1), first(room, -1);
    const auto start = std::chrono::steady_clock::now();
    const int32_t made = greedyTriangulation(points.data(), int32_t(points.size()), all.data(), room);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(greedyTriangulation(points.data(), kGreedyTriangulationMaxPoints, first.data(), room), made);
    // Rules out an empty or tiny result, which would satisfy the comparisons without showing
    // anything.
    EXPECT_GT(made, kGreedyTriangulationMaxPoints / 2);
    EXPECT_EQ(all, first);
    for (int i = 0; i < 3 * made; i++) EXPECT_LT(all[size_t(i)], kGreedyTriangulationMaxPoints);
}

TEST(MathNatives, GreedyTriangulation)
{
    // Three points: one triangle per winding.
    std::vector<double> got =
        numbersOf("float pts[9];\nint tri[12];\n",
                  "pts[3]=1;pts[7]=1;echoInt(delaunayTrianglesFromPoints(3,\"pts\",\"tri\"));"
                  "echoInt(tri[0]);echoInt(tri[1]);echoInt(tri[2]);echoInt(tri[3]);echoInt(tri[4]);echoInt(tri[5]);");
    // Both windings of one triangle are accepted, 0 1 2 and 0 2 1, because they share no directed
    // edge.
    expectNear(got, {2, 0, 1, 2, 0, 2, 1}, 0, "three points");
    // Collinear points, missing variables, no points.
    got = numbersOf("float pts[9];\nint tri[12];\n",
                    "pts[3]=1;pts[6]=2;echoInt(delaunayTrianglesFromPoints(3,\"pts\",\"tri\"));"
                    "echoInt(delaunayTrianglesFromPoints(3,\"none\",\"tri\"));echoInt(delaunayTrianglesFromPoints(3,"
                    "\"pts\",\"none\"));"
                    "echoInt(delaunayTrianglesFromPoints(0,\"pts\",\"tri\"));");
    // Collinear points form no triangle and give 0, as does a count of 0. A missing point or index
    // variable gives -1, so a caller can tell the two apart.
    expectNear(got, {0, -1, -1, 0}, 0, "degenerate");
    // A small set: a square with its centre and a point off to one side.
    const std::vector<Vector3> pts = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1.2f, 0}, {3.5f, 0.7f, 0}};
    // The script array holds three floats per point, hence the index i * 3. Just x and y are
    // assigned, since z is 0 for all the points.
    std::string setup;
    for (size_t i = 0; i < pts.size(); i++) {
        setup += "pts[" + std::to_string(i * 3) + "]=" + std::to_string(pts[i].x) + ";pts[" +
                 std::to_string(i * 3 + 1) + "]=" + std::to_string(pts[i].y) + ";";
    }
    std::string echo = "echoInt(n);";
    for (int i = 0; i < 90; i++) echo += "echoInt(tri[" + std::to_string(i) + "]);";
    got = numbersOf("float pts[18];\nint tri[90];\n",
                    "int n;\n" + setup + "n=delaunayTrianglesFromPoints(6,\"pts\",\"tri\");" + echo);
    // One count and 90 indices. Fatal because the count is read from the first entry and the
    // indices after it are used next.
    ASSERT_EQ(got.size(), 91u);
    const int made = static_cast<int>(got[0]);
    EXPECT_GT(made, 4);
    // Thirty triangles fill the 90 entries, so a larger count would send the loop below past the
    // end of got.
    EXPECT_LE(made, 30);
    std::vector<int> tri;
    for (int i = 0; i < made * 3; i++) tri.push_back(static_cast<int>(got[1 + i]));
    checkTriangulation(pts, tri);
    // An index array too small for every triangle: filled, not overrun.
    got = numbersOf("float pts[18];\nint tri[4];\n",
                    "int n;\n" + setup + "n=delaunayTrianglesFromPoints(6,\"pts\",\"tri\");echoInt(n);");
    // Four entries hold one whole triangle, and the count returned covers just the triangles that
    // were stored.
    expectNear(got, {1}, 0, "small array");
    // More points asked for than the variable holds: only those it holds.
    got = numbersOf("float pts[9];\nint tri[12];\n",
                    "pts[3]=1;pts[7]=1;echoInt(delaunayTrianglesFromPoints(1000,\"pts\",\"tri\"));");
    // Nine floats are three points, so the request for 1000 gives the same two triangles as
    // before.
    expectNear(got, {2}, 0, "clamped count");
}

TEST(MathNatives, ColourPacking)
{
    std::vector<double> got =
        numbersOf("",
                  "quaternion q;\nvector v;\nechoFloat(RGBToValue(0,0,128,2));"
                  "echoFloat(RGBToValue16(64,3));ValueToRGB(0,q);echoCells(q);Value16ToRGB(1.5,q);"
                  "echoCells(q);v.x=5;ValueToRGB(0.5,v);echoCells(v);");
    // F(0) = 1, so each channel is 1 less the previous one over 256.
    const double o1 = 1 - 1.0 / 256, o2 = 1 - o1 / 256, o3 = 1 - o2 / 256;
    // Packing adds the last channel, in 256ths, to the number: 128/256 + 2 = 2.5 and 64/256 + 3 =
    // 3.25. Unpacking fills the four cells of a quaternion; given a vector it does nothing, so 5,
    // 0, 0 stays.
    expectNear(got, {2.5, 3.25, 1, o1, o2, o3, 0, 1.5, 0, 0, 5, 0, 0}, 1e-6, "packing");
}

TEST(MathNatives, ResultRegistersAreReadBack)
{
    // The registers are filled directly, and no two vectors are alike, so a getter that reads the
    // wrong register cannot pass.
    nativeResults.intersectionPoint = {1, 2, 3};
    nativeResults.intersectionNormal = {0, -1, 0};
    nativeResults.intersectionResult = {4, 5, 6};
    nativeResults.intersectionWorldObject = 17;
    nativeResults.quadPoint = {7, 8, 9};
    nativeResults.quadNormal = {0, 0, 1};
    nativeResults.quadTangent = {1, 0, 0};
    nativeResults.quadCotangent = {0, 1, 0};
    std::vector<double> got =
        numbersOf("",
                  "vector v;\npointI(v);echoCells(v);normalI(v);echoCells(v);resultI(v);echoCells(v);"
                  "echoInt(worldI());point3DQuadPoint(v);echoCells(v);point3DQuadNorm(v);echoCells(v);"
                  "point3DQuadTangent(v);echoCells(v);point3DQuadCotangent(v);echoCells(v);");
    expectNear(got, {1, 2, 3, 0, -1, 0, 4, 5, 6, 17, 7, 8, 9, 0, 0, 1, 1, 0, 0, 0, 1, 0}, 0, "registers");
    // The registers are global, so they are cleared for the tests that follow.
    nativeResults = {};
}

TEST(MathNatives, PlanarProjection)
{
    // The projection from a light at (0, -10, 0) onto the plane y = 0 sends
    // (1, -5, 0) to (2, 0, 0).
    std::vector<double> got =
        numbersOf("",
                  "vector b;\nvector p;\nmatrix m;\nb.y=-10;planeMatrixProjection(b,0,1,0,0,m);"
                  "p.x=1;p.y=-5;echoFloat((p.x*m.a11+p.y*m.a21+p.z*m.a31+m.a41)/(p.x*m.a14+p.y*m.a24+p.z*m.a34+m.a44));"
                  "echoFloat((p.x*m.a12+p.y*m.a22+p.z*m.a32+m.a42)/(p.x*m.a14+p.y*m.a24+p.z*m.a34+m.a44));");
    // The script weights x, y, z by a11, a21, a31 and adds a41, which is the first row of the
    // engine matrix: the point is a column vector here, unlike with the rotations. Dividing by the
    // fourth component completes the projection.
    expectNear(got, {2, 0}, 1e-5, "projection");
}

}  // namespace

namespace {

// The camera plane of the shadow and frustum projections: with the view at
// the identity the camera sits at the origin looking along +z, so the plane
// is z = near + 0.1.
TEST(MathNatives, CameraPlaneProjections)
{
    // The process device is used when there is one, otherwise the global device. Its view matrix
    // and near plane are shared state, so both are saved before being changed and put back at the
    // end.
    RenderDevice& device = processDevice != nullptr ? *processDevice : renderDevice;
    const Matrix4 savedView = device.matrices[kViewMatrix];
    const float savedNear = device.nearPlane;
    mat4Identity(&device.matrices[kViewMatrix]);
    device.nearPlane = 1.0f;
    SceneContextPtr scene = makeSceneContext();
    SceneContext* savedScene = currentScene;
    // currentScene is a plain pointer into an object owned by this function, so it must be
    // restored before the function returns.
    currentScene = scene.get();
    scene->cameraEye = {0, 0, -1};
    // The projected x of p through the column form of the engine matrix.
    const std::string project =
        "echoFloat((p.x*m.a11+p.y*m.a21+p.z*m.a31+m.a41)/(p.x*m.a14+p.y*m.a24+p.z*m.a34+m.a44));"
        "echoFloat((p.x*m.a13+p.y*m.a23+p.z*m.a33+m.a43)/(p.x*m.a14+p.y*m.a24+p.z*m.a34+m.a44));";
    std::vector<double> got = numbersOf(
        "", "vector b;\nvector p;\nmatrix m;\nb.z=5;shadowMatrixProjection(b,m);p.x=1;p.z=3;" + project +
                "b.z=-5;shadowMatrixProjection(b,m);p.z=-3;" + project + "frustumMatrixProjection(m);p.z=0;" + project);
    // The plane is z = 1.1. From the light at z = 5 through (1, 0, 3), x grows by 3.9 / 2 = 1.95;
    // from z = -5 through (1, 0, -3), by 6.1 / 2 = 3.05. The frustum projection starts at the eye,
    // z = -1, and through (1, 0, 0) gives 2.1.
    expectNear(got, {1.95, 1.1, 3.05, 1.1, 2.1, 1.1}, 1e-4, "camera plane");
    currentScene = savedScene;
    device.matrices[kViewMatrix] = savedView;
    device.nearPlane = savedNear;
}

}  // namespace

namespace {

TEST(MathNatives, BasePackageInTheMainSceneOnly)
{
    // The scene pointer and the flag are global and restored at the end. The checks between are
    // non-fatal, so a failed comparison still reaches the restoring lines.
    SceneContext* saved = currentScene;
    const int32_t savedBase = isBasePackage;
    currentScene = &mainScene;
    isBasePackage = 1;  // as a first load leaves it (a later load may have run before)
    EXPECT_EQ(numbersOf("", "echoInt(isBaseKRU());"), std::vector<double>{1});
    isBasePackage = 0;
    EXPECT_EQ(numbersOf("", "echoInt(isBaseKRU());"), std::vector<double>{0});
    // The flag is set again so that the 0 expected next can come just from the scene being a
    // secondary one.
    isBasePackage = 1;
    SceneContextPtr secondary = makeSceneContext();
    currentScene = secondary.get();
    EXPECT_EQ(numbersOf("", "echoInt(isBaseKRU());"), std::vector<double>{0});
    // Must come before the secondary scene is released at the end of the function, or currentScene
    // would point to a destroyed object.
    currentScene = saved;
    isBasePackage = savedBase;
}

}  // namespace
