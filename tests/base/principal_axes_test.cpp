// Jacobi eigenvectors of symmetric 3 x 3 matrices against numpy's eigh
// (tests/base/make_eigen_reference.py writes the reference).
#include "base/principal_axes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/matrix4.h"

namespace {

struct Case {
    double m[9];
    double values[3];
    double vectors[3][3];
};

std::vector<Case> loadCases()
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/eigen_reference.txt");
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        Case c;
        for (double& x : c.m) s >> x;
        for (double& x : c.values) s >> x;
        for (auto& v : c.vectors) {
            for (double& x : v) s >> x;
        }
        if (s) cases.push_back(c);
    }
    return cases;
}

Matrix4 toMatrix(const Case& c)
{
    Matrix4 a;
    mat4Identity(&a);
    for (int r = 0; r < 3; r++) {
        for (int k = 0; k < 3; k++) a.m[4 * r + k] = static_cast<float>(c.m[3 * r + k]);
    }
    return a;
}

// Every row of the result is a unit eigenvector: it matches one of numpy's
// up to sign, and its Rayleigh quotient is that eigenvalue.
void expectMatches(const Matrix4& out, const Case& c, int index)
{
    for (int r = 0; r < 3; r++) {
        const double v[3] = {out.m[4 * r], out.m[4 * r + 1], out.m[4 * r + 2]};
        EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-4) << index;
        double av[3];
        for (int i = 0; i < 3; i++) av[i] = c.m[3 * i] * v[0] + c.m[3 * i + 1] * v[1] + c.m[3 * i + 2] * v[2];
        const double lambda = v[0] * av[0] + v[1] * av[1] + v[2] * av[2];
        int best = 0;
        for (int k = 1; k < 3; k++) {
            if (std::fabs(c.values[k] - lambda) < std::fabs(c.values[best] - lambda)) best = k;
        }
        EXPECT_NEAR(lambda, c.values[best], 1e-4 * (1.0 + std::fabs(c.values[best]))) << index << " row " << r;
        // With well-separated eigenvalues the direction is unique.
        double gap = 1e9;
        for (int k = 0; k < 3; k++) {
            if (k != best) gap = std::fmin(gap, std::fabs(c.values[k] - c.values[best]));
        }
        if (gap > 1e-2) {
            const double* e = c.vectors[best];
            const double dot = v[0] * e[0] + v[1] * e[1] + v[2] * e[2];
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-4) << index << " row " << r;
        }
    }
}

TEST(PrincipalAxes, AgreesWithNumpyEigh)
{
    const std::vector<Case> cases = loadCases();
    ASSERT_GE(cases.size(), 40u);
    for (size_t i = 0; i < cases.size(); i++) {
        const Matrix4 a = toMatrix(cases[i]);
        Matrix4 out, again;
        symmetricEigenvectors(&out, &a);
        expectMatches(out, cases[i], static_cast<int>(i));
        // Both names are one routine.
        computePrincipalAxes(&again, &a);
        for (int k = 0; k < 16; k++) EXPECT_EQ(out.m[k], again.m[k]);
    }
}

TEST(PrincipalAxes, EqualDiagonalTakesTheQuarterTurn)
{
    // diag (2, 2, 3) with a 1 between the equal entries: a turn of 0 would
    // leave the identity axes; the answer is (1, 1, 0) / sqrt 2 and (1, -1, 0) / sqrt 2.
    Matrix4 a, out;
    mat4Identity(&a);
    a.m[0] = 2.0f;
    a.m[5] = 2.0f;
    a.m[10] = 3.0f;
    a.m[1] = a.m[4] = 1.0f;
    symmetricEigenvectors(&out, &a);
    EXPECT_NEAR(std::fabs(out.m[0]), std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(std::fabs(out.m[1]), std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(std::fabs(out.m[10]), 1.0f, 1e-4f);
    // The input is read, not changed.
    EXPECT_EQ(a.m[1], 1.0f);
}

TEST(PrincipalAxes, DiagonalMatrixGivesTheIdentity)
{
    Matrix4 a, out;
    mat4Identity(&a);
    a.m[0] = 5.0f;
    a.m[5] = -1.0f;
    a.m[10] = 2.0f;
    symmetricEigenvectors(&out, &a);
    for (int r = 0; r < 3; r++) {
        for (int k = 0; k < 3; k++) EXPECT_NEAR(out.m[4 * r + k], r == k ? 1.0f : 0.0f, 1e-6f);
    }
}

}  // namespace
