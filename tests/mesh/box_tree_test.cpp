// Oriented boxes of a mesh's faces by tag, checked against Eigen's symmetric
// eigen solver.
#include "mesh/box_tree.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;
using meshtest::Tri;

// Each test builds a small mesh, passes the faces of one tag to buildBoxTree through build(), and
// checks the returned root box against numbers worked out by hand or against axes that Eigen finds
// for the same points. TreePtr owns the returned node and hands it to freeBoxTree, so the tree is
// released when a test leaves early too. project() gives the signed distance of a point from the
// box centre along one axis. The containment checks require that distance to stay within the half
// extent, plus a small slack for float rounding.
struct TreeDeleter {
    void operator()(BoxTreeNode* n) const { freeBoxTree(nullptr, n); }
};
using TreePtr = std::unique_ptr<BoxTreeNode, TreeDeleter>;

// Callers that don't look at the leaf count leave counter null and get a throwaway one that starts
// at zero and lives only for this call.
TreePtr build(MeshObject* mesh, int tag, BoxTreeCounter* counter = nullptr)
{
    BoxTreeCounter local{0, 0};
    return TreePtr(buildBoxTree(counter ? counter : &local, mesh, tag, 0));
}

// A mesh whose vertices are used by one face each, in order.
ObjectPtr cloud(const std::vector<Vector3>& points)
{
    std::vector<Tri> faces;
    // The test is written as i + 2 < size() because size() - 2 would wrap round for a list shorter
    // than two. One or two points left over at the end get no face. With 300 points there are 100
    // faces and every point is used once, so all points weigh the same in a fit.
    for (size_t i = 0; i + 2 < points.size(); i += 3) faces.push_back({int(i), int(i + 1), int(i + 2)});
    return meshtest::makeObject(points, faces);
}

float project(const Vector3& p, const BoxTreeNode& box, int k)
{
    const Vector3 d = {p.x - box.centre.x, p.y - box.centre.y, p.z - box.centre.z};
    return vec3Dot(&d, &box.axis[k]);
}

TEST(BoxTree, AxisAlignedBoxGivesItsCentreAndHalfSizes)
{
    // The 8 corners of a 2 x 4 x 6 box at (1, 2, 3), in triangles (i, i^1,
    // i^2) that use every corner three times: the covariance is diagonal.
    std::vector<Vector3> corners;
    std::vector<Tri> faces;
    for (int i = 0; i < 8; i++) {
        corners.push_back({(i & 1) ? 2.0f : 0.0f, (i & 2) ? 4.0f : 0.0f, (i & 4) ? 6.0f : 0.0f});
        // For i = 5 the face is 5, 4, 7. Corner 5 also turns up in faces 4 (4, 5, 6) and 7 (7, 6,
        // 5), which makes its three uses.
        faces.push_back({i, i ^ 1, i ^ 2});
    }
    ObjectPtr mesh = meshtest::makeObject(corners, faces);
    // The leaf count starts at a stale 7, so a build that failed to reset it would end at 8
    // instead of 1.
    BoxTreeCounter counter{0, 7};
    TreePtr box = build(mesh.get(), 0, &counter);
    EXPECT_EQ(box->kind, 2);
    EXPECT_FLOAT_EQ(box->centre.x, 1.0f);
    EXPECT_FLOAT_EQ(box->centre.y, 2.0f);
    EXPECT_FLOAT_EQ(box->centre.z, 3.0f);
    const float half[3] = {1.0f, 2.0f, 3.0f};
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(box->halfExtent[k], half[k]) << k;
        EXPECT_FLOAT_EQ(box->negHalfExtent[k], -half[k]) << k;
        // Reads the axis as three consecutive floats, which relies on x, y and z lying next to
        // each other in Vector3.
        const float* axis = &box->axis[k].x;
        for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(axis[c], c == k ? 1.0f : 0.0f) << k << c;
        EXPECT_EQ(box->children[k], nullptr);
    }
    EXPECT_EQ(counter.leafCount, 1);  // tag 0 starts the count again
    EXPECT_EQ(box->leafCount, 1);
}

TEST(BoxTree, RotatedCloudsTakeTheEigenvectorsAndHoldEveryVertex)
{
    // A fixed seed makes the clouds the same on each run, so a failing trial number can be
    // reproduced.
    std::mt19937 random(70);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int trial = 0; trial < 20; trial++) {
        Matrix4 turn;
        mat4Identity(&turn);
        mat4MulEulersDegrees(&turn, 180.0f * unit(random), 180.0f * unit(random), 180.0f * unit(random));
        std::vector<Vector3> points;
        for (int i = 0; i < 300; i++) {
            // The half sizes 5, 2 and 0.5 give variances of about 8.3, 1.3 and 0.08. They must
            // stay well apart: with two nearly equal ones the eigenvectors would be poorly
            // determined and the comparison below would mean little.
            const Vector3 p = {5.0f * unit(random), 2.0f * unit(random), 0.5f * unit(random)};
            // The turn is applied by hand and a different offset is added to each coordinate, so a
            // covariance taken about the origin instead of the mean would give other axes.
            points.push_back({p.x * turn[0] + p.y * turn[4] + p.z * turn[8] + 10.0f,
                              p.x * turn[1] + p.y * turn[5] + p.z * turn[9] - 3.0f,
                              p.x * turn[2] + p.y * turn[6] + p.z * turn[10] + 7.0f});
        }
        ObjectPtr mesh = cloud(points);
        TreePtr box = build(mesh.get(), 0);

        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const Vector3& p : points) mean += Eigen::Vector3d(p.x, p.y, p.z);
        mean /= double(points.size());
        Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
        for (const Vector3& p : points) {
            const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - mean;
            cov += d * d.transpose();
        }
        // Dividing by n or by n - 1 would only scale the matrix and leave the eigenvectors as they
        // are.
        cov /= double(points.size());
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
        for (int e = 0; e < 3; e++) {
            const Eigen::Vector3d v = solver.eigenvectors().col(e);
            // Eigenvectors have no fixed sign, and the two solvers may order them differently, so
            // each one is matched with whichever box axis is nearest, by absolute dot product. A
            // value of 0.9999 allows an angle of about 0.8 degrees.
            double best = 0.0;
            for (int k = 0; k < 3; k++) {
                const Vector3& a = box->axis[k];
                best = std::max(best, std::fabs(v.x() * a.x + v.y() * a.y + v.z() * a.z));
            }
            EXPECT_GT(best, 0.9999) << "trial " << trial << " eigenvector " << e;
        }
        for (const Vector3& p : points) {
            for (int k = 0; k < 3; k++) {
                EXPECT_LE(std::fabs(project(p, *box, k)), box->halfExtent[k] + 1e-4f) << trial;
            }
        }
    }
}

TEST(BoxTree, EqualDiagonalStripGetsItsDiagonalAxis)
{
    // A thin strip along (1, 1, 0): the covariance has equal x and y
    // diagonal entries and its xy element as the largest off-diagonal one.
    std::vector<Vector3> points;
    for (int i = 0; i < 30; i++) {
        const float t = float(i) - 15.0f;
        // t moves a point along the diagonal and s across it. The three points of a face differ
        // only in s and so lie on one line: these faces have no area, and the expected box depends
        // on the vertices alone.
        for (float s : {-0.1f, 0.1f, 0.0f}) points.push_back({t - s, t + s, 0.0f});
    }
    ObjectPtr mesh = cloud(points);
    TreePtr box = build(mesh.get(), 0);
    const float r = 1.0f / std::sqrt(2.0f);
    bool diagonal = false;
    for (int k = 0; k < 3; k++) {
        const Vector3& a = box->axis[k];
        // For a unit axis the dot product with (r, r, 0) reaches 1 or -1 only along the diagonal,
        // so either sign is accepted.
        if (std::fabs(std::fabs(a.x * r + a.y * r) - 1.0f) < 1e-5f) diagonal = true;
    }
    EXPECT_TRUE(diagonal);
    for (const Vector3& p : points)
        for (int k = 0; k < 3; k++) EXPECT_LE(std::fabs(project(p, *box, k)), box->halfExtent[k] + 1e-4f);
    // Its long half size is the strip's half length, not the box of the axes.
    float longest = std::max({box->halfExtent[0], box->halfExtent[1], box->halfExtent[2]});
    // t runs from -15 to 14, so half its span is 14.5, and each unit of t is sqrt(2) long on the
    // diagonal: about 20.5. A box along x and y would give only 14.6.
    EXPECT_NEAR(longest, 14.5f * std::sqrt(2.0f), 1e-3f);
}

TEST(BoxTree, TagWithoutFacesGivesAZeroBoxAtTheBoundsCentre)
{
    ObjectPtr mesh = meshtest::cube8();
    // The shift moves the bounds centre away from the origin, so a centre left at zero can't pass
    // for the right answer.
    for (int i = 0; i < mesh->vertexCount; i++) mesh->vertices[i].pos.x += 4.0f;  // x from 3 to 5
    for (int i = 0; i < mesh->faceCount; i++) mesh->faces[i].tag = 5;
    BoxTreeCounter counter{0, 3};
    TreePtr box = build(mesh.get(), 2, &counter);
    EXPECT_EQ(box->centre.x, 4.0f);
    EXPECT_EQ(box->centre.y, 0.0f);
    EXPECT_EQ(box->centre.z, 0.0f);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(box->halfExtent[k], 0.0f);
        // A NaN in one component carries through the sum, so one check covers all three. An
        // average over no vertices would be 0 / 0.
        EXPECT_FALSE(std::isnan(box->axis[k].x + box->axis[k].y + box->axis[k].z));
    }
    EXPECT_EQ(box->axis[0].x, 1.0f);
    EXPECT_EQ(box->axis[1].y, 1.0f);
    EXPECT_EQ(box->axis[2].z, 1.0f);
    EXPECT_EQ(counter.leafCount, 4);  // another tag keeps the earlier count and adds one
    // The node's own count stays 0 although the counter moved from 3 to 4; the box with faces in
    // the first test reports 1.
    EXPECT_EQ(box->leafCount, 0);
    for (int i = 0; i < mesh->vertexCount; i++) EXPECT_EQ(mesh->vertices[i].mark, 0);
}

TEST(BoxTree, MarksTheVerticesOfTheTagsFaces)
{
    ObjectPtr mesh = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}},
                                          {{0, 1, 2}, {3, 4, 5}});
    mesh->faces[1].tag = 3;
    // A stale 9 on every vertex shows that the build writes both values: 1 on the tag's vertices
    // and 0 on the others.
    for (int i = 0; i < mesh->vertexCount; i++) mesh->vertices[i].mark = 9;
    TreePtr box = build(mesh.get(), 3);
    for (int i = 0; i < 6; i++) EXPECT_EQ(mesh->vertices[i].mark, i >= 3 ? 1 : 0) << i;
    // The box is the tag's triangle alone, far from the origin.
    for (int i = 3; i < 6; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_LE(std::fabs(project(mesh->vertices[i].pos, *box, k)), box->halfExtent[k] + 1e-5f);
    // The tagged triangle lies in the plane z = 5. Averaging in the other triangle, at z = 0,
    // would pull the centre down to about 2.5.
    EXPECT_GT(box->centre.z, 4.9f);
}

TEST(BoxTree, FarMeshGetsATightBox)
{
    // Vertices more than 10,000 units from their mean still bound the box.
    ObjectPtr mesh = meshtest::makeObject({{-30000, 0, 0}, {30000, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    TreePtr box = build(mesh.get(), 0);
    const float longest = std::max({box->halfExtent[0], box->halfExtent[1], box->halfExtent[2]});
    EXPECT_NEAR(longest, 30000.0f, 1.0f);
    // A small triangle 50,000 units out, wholly on one side of the start
    // values: its box is its own, 1 by 1 about (50000.5, 50000.5, 50000).
    ObjectPtr out =
        meshtest::makeObject({{50000, 50000, 50000}, {50001, 50000, 50000}, {50000, 50001, 50000}}, {{0, 1, 2}});
    TreePtr small = build(out.get(), 0);
    // Floats near 50,000 are about 0.004 apart, so the slack here is 0.01 instead of the 1e-5 used
    // close to the origin.
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_LE(std::fabs(project(out->vertices[i].pos, *small, k)), small->halfExtent[k] + 0.01f) << i;
    // No two points of the triangle are more than sqrt(2) apart, so a tight half size is at most
    // about 0.71 whichever axes are chosen.
    EXPECT_LT(std::max({small->halfExtent[0], small->halfExtent[1], small->halfExtent[2]}), 1.0f);
    EXPECT_NEAR(small->centre.z, 50000.0f, 0.01f);
}

}  // namespace
